// Bracket quoting of identifiers.
#include "db/tsql/identifier.h"

#include <algorithm>

namespace ortanvel {

// Wraps a name in brackets with each closing one doubled, after counting them to reserve the exact
// length: a]b takes 3 + 2 + 1 = 6 characters, [a]]b]. Joined parts keep the dots around an empty
// one.
std::string BracketQuote(std::string_view identifier) {
  std::string out;
  out.reserve(identifier.size() + 2 +
              static_cast<std::size_t>(std::count(identifier.begin(), identifier.end(), ']')));
  out += '[';
  for (const char c : identifier) {
    out += c;
    if (c == ']') out += ']';
  }
  out += ']';
  return out;
}

std::string BracketQuoteParts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '.';
    if (!parts[k].empty()) out += BracketQuote(parts[k]);
  }
  return out;
}

}  // namespace ortanvel
