// The dictionary database name (argument 2) is spliced into statement texts, so it must be empty
// or a plain SQL Server identifier before any phase uses it.
#pragma once

#include <string_view>

namespace ortanvel {

// A SQL Server regular identifier in UTF-8: a letter, "_", "@" or "#" first, then letters,
// decimal digits, "_", "@", "#", "$"; 1 to 128 characters. Letters and digits are those of the
// Unicode 3.2 database in the Basic Multilingual Plane (SQL Server's own reference for
// identifiers), less the spacing modifier letters (U+02B0..U+02FF), which a code page's best fit
// turns into quotes and colons. Nothing in that set can end the name inside a statement; invalid
// UTF-8 is refused.
bool IsPlainIdentifier(std::string_view name);

// Throws std::runtime_error naming the refused value unless the name is empty or a plain
// identifier.
void CheckDictionaryDatabaseName(std::string_view name);

}  // namespace ortanvel
