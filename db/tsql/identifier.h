// Identifiers written into generated T-SQL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ortanvel {

// `[name]` with every `]` doubled: any text, brackets, quotes and NULs included, stays one name.
std::string BracketQuote(std::string_view identifier);

// Each part bracket-quoted, joined by '.'; an empty part stays empty ({"DB", "", "T"} ->
// [DB]..[T]).
std::string BracketQuoteParts(const std::vector<std::string>& parts);

}  // namespace ortanvel
