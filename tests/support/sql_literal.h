// A text as a T-SQL Unicode string literal, for the scripts the test support writes.
#pragma once

#include <string>
#include <string_view>

namespace ortanvel::testing {

// N'...' with every quote doubled: "it's" -> "N'it''s'".
inline std::string NLiteral(std::string_view text) {
  std::string out = "N'";
  for (const char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

}  // namespace ortanvel::testing
