// Placeholder words in stored instruction texts and their values.
#pragma once

#include <string>
#include <string_view>

namespace ortanvel {

class RunServices;

// Every occurrence, exact and case-sensitive; the inserted value is never searched again.
std::string ReplaceAll(std::string_view text, std::string_view placeholder, std::string_view value);

// With credentials: QLM_LOCAL_USUARIO, then QLM_LOCAL_SENHA; always QLM_LOCAL_BANCO_DICIONARIO.
std::string SubstitutePlaceholders(std::string_view text, bool with_credentials,
                                   std::string_view sync_password,
                                   std::string_view dictionary_database);

// The same with the run's values: the `sync_password` setting (an unset one reads as "", so a
// caller that needs it checks first, see sync/sync_password.h) and the dictionary database name.
std::string SubstitutePlaceholders(const RunServices& context, std::string_view text,
                                   bool with_credentials);

}  // namespace ortanvel
