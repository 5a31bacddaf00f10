// What the fuzz targets share: a failed property aborts with its description, so that libFuzzer
// keeps the input; inputs made of several fields are cut at a separator byte.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace ortanvel::fuzz {

// Fields of a multi-value input are separated by this byte (ASCII record separator); the last
// field takes the rest of the input, separators included.
inline constexpr char kSeparator = '\x1e';

inline std::vector<std::string_view> Fields(std::string_view input, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    out.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  out.push_back(input);
  while (out.size() < count) out.emplace_back();
  return out;
}

// Printable form of a byte string for the failure report.
inline std::string Shown(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  return out + "\"";
}

[[noreturn]] inline void Fail(const char* property, const std::string& detail) {
  std::fprintf(stderr, "\nProperty failed: %s\n%s\n", property, detail.c_str());
  std::abort();
}

inline void Require(bool holds, const char* property, const std::string& detail = {}) {
  if (!holds) Fail(property, detail);
}

}  // namespace ortanvel::fuzz
