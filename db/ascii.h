// ASCII letters, digits and case, whatever the process locale: SQL keywords, identifiers, driver
// names and setting names are compared by these rules, never by <cctype> under a locale (where a
// Turkish "i" upper-cases to a dotted capital, and bytes of UTF-8 may count as letters).
#pragma once

#include <string>
#include <string_view>

namespace ortanvel::ascii {

constexpr bool IsUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool IsLetter(char c) noexcept { return IsUpper(c) || IsLower(c); }
constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool IsAlnum(char c) noexcept { return IsLetter(c) || IsDigit(c); }
// Blank, tab, LF, VT, FF, CR.
constexpr bool IsSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only A-Z and a-z change; every other byte (UTF-8 included) stays as it is.
constexpr char ToUpper(char c) noexcept {
  return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char ToLower(char c) noexcept {
  return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpper(c);
  return out;
}
inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToUpper(a[i]) != ToUpper(b[i])) return false;
  return true;
}

}  // namespace ortanvel::ascii
