// The dictionary database name (argument 2) is spliced into statement texts, so it must be empty
// or a plain SQL Server identifier before any phase uses it.
#pragma once

#include <string_view>

namespace ortanvel {

// A letter, "_", "@" or "#" first, then letters, digits, "_", "@", "#", "$"; 1 to 128 characters.
// Letters are ASCII only: nothing outside that set can end the name inside a statement.
bool IsPlainIdentifier(std::string_view name);

// Throws std::runtime_error naming the refused value unless the name is empty or a plain
// identifier.
void CheckDictionaryDatabaseName(std::string_view name);

}  // namespace ortanvel
