// Placeholder substitution in stored instruction texts: the three words and their values.
#include "sync/placeholders.h"

#include <optional>

#include "app/POrtanvel.h"
#include "db/contract.h"

namespace ortanvel {
namespace {

constexpr std::string_view kUser = "QLM_LOCAL_USUARIO";
constexpr std::string_view kPassword = "QLM_LOCAL_SENHA";
constexpr std::string_view kDictionary = "QLM_LOCAL_BANCO_DICIONARIO";

// string_view::find runs memchr on the first byte ("Q", rare in SQL text) and compares only there.
std::size_t FindFrom(std::string_view text, std::string_view placeholder, std::size_t from) {
  return text.find(placeholder, from);
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view placeholder,
                       std::string_view value) {
  std::string result;
  if (placeholder.empty()) {
    result.assign(text);
    return result;
  }
  std::size_t hit = FindFrom(text, placeholder, 0);
  if (hit == std::string_view::npos) {
    result.assign(text);
    return result;
  }
  // A longer value needs the count first, so the result is allocated once.
  std::size_t size = text.size();
  if (value.size() > placeholder.size()) {
    std::size_t count = 0;
    for (std::size_t at = hit; at != std::string_view::npos;
         at = FindFrom(text, placeholder, at + placeholder.size())) {
      ++count;
    }
    size += count * (value.size() - placeholder.size());
  }
  result.reserve(size);
  std::size_t from = 0;
  while (hit != std::string_view::npos) {
    result.append(text.data() + from, hit - from);
    result.append(value);
    from = hit + placeholder.size();
    hit = FindFrom(text, placeholder, from);
  }
  result.append(text.data() + from, text.size() - from);
  return result;
}

std::string SubstitutePlaceholders(std::string_view text, bool with_credentials,
                                   std::string_view sync_password,
                                   std::string_view dictionary_database) {
  if (!with_credentials) return ReplaceAll(text, kDictionary, dictionary_database);
  const std::string user = ReplaceAll(text, kUser, contract::kSyncLogin);
  const std::string password = ReplaceAll(user, kPassword, sync_password);
  return ReplaceAll(password, kDictionary, dictionary_database);
}

std::string SubstitutePlaceholders(const TFOrtanvel& form, std::string_view text,
                                   bool with_credentials) {
  const std::optional<std::string>& password = form.settings().sync_password;
  return SubstitutePlaceholders(text, with_credentials,
                                password ? std::string_view(*password) : std::string_view(),
                                form.DictionaryDatabase);
}

}  // namespace ortanvel
