// Placeholder words in stored instruction texts and their values.
#pragma once

#include <string>
#include <string_view>

namespace ortanvel {

// Every occurrence, exact and case-sensitive; the inserted value is never searched again.
std::string ReplaceAll(std::string_view text, std::string_view placeholder, std::string_view value);

// With credentials: QLM_LOCAL_USUARIO, then QLM_LOCAL_SENHA; always QLM_LOCAL_BANCO_DICIONARIO.
std::string SubstitutePlaceholders(std::string_view text, bool with_credentials,
                                   std::string_view sync_password,
                                   std::string_view dictionary_database);

}  // namespace ortanvel
