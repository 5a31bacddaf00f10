// The check of the dictionary database name before it is spliced into a statement.
#include "sync/dictionary_name.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>

#include "db/text.h"

namespace ortanvel {
namespace {

constexpr std::size_t kMaxIdentifierLength = 128;

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "sync/identifier_tables.inc"

template <std::size_t N>
bool InRanges(const CodeRange (&table)[N], char32_t c) {
  const auto* after = std::upper_bound(std::begin(table), std::end(table), c,
                                       [](char32_t v, const CodeRange& r) { return v < r.first; });
  return after != std::begin(table) && c <= (after - 1)->last;
}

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
  // SQL Server measures and reads a name in UTF-16 code units. Invalid UTF-8 becomes U+FFFD and
  // a character beyond the Basic Multilingual Plane two surrogates: neither is in the tables.
  const std::u16string units = ToUtf16(name);
  if (units.empty() || units.size() > kMaxIdentifierLength) return false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t c = units[i];
    const bool first_ok = InRanges(kIdentifierLetters, c) || c == U'_' || c == U'@' || c == U'#';
    const bool next_ok = first_ok || InRanges(kIdentifierDigits, c) || c == U'$';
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
