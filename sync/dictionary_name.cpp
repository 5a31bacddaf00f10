// The check of the dictionary database name before it is spliced into a statement.
#include "sync/dictionary_name.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace ortanvel {
namespace {

constexpr std::size_t kMaxIdentifierLength = 128;

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One line in the log whatever the value holds: control bytes are shown as \xNN.
std::string Printable(std::string_view value) {
  std::string shown;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += ch;
    }
  }
  return shown;
}

}  // namespace

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifierLength) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool first_ok = IsAsciiLetter(c) || c == '_' || c == '@' || c == '#';
    const bool next_ok = first_ok || (c >= '0' && c <= '9') || c == '$';
    if (!(i == 0 ? first_ok : next_ok)) return false;
  }
  return true;
}

void CheckDictionaryDatabaseName(std::string_view name) {
  if (name.empty() || IsPlainIdentifier(name)) return;
  throw std::runtime_error(
      "dictionary database name refused, it must be empty or a plain "
      "identifier: \"" +
      Printable(name) + "\"");
}

}  // namespace ortanvel
