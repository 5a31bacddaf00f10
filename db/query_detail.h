// Statement-text parsing behind Query, as free functions the tests can reach.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ortanvel::detail {

struct ParsedStatement {
  std::string text;                     // each `:NAME` replaced by `?`
  std::vector<std::string> parameters;  // the names, in the order of their markers
};

// `:NAME` outside '...' literals, "..." and [...] identifiers and comments is a parameter;
// `::` is not.
ParsedStatement ParseParameters(std::string_view sql);

// The parts of the table name after the first top-level FROM: "DB..T" -> {"DB", "", "T"},
// "[A]]B]" -> {"A]B"}. Empty when the text has no FROM clause.
std::vector<std::string> ParseFromTable(std::string_view sql);

// A number written as text: blanks around it, an optional sign, digits with an optional
// decimal point and exponent. nullopt for anything else.
std::optional<double> ParseFloatText(std::string_view text);

}  // namespace ortanvel::detail
