// Bracket quoting of identifiers: every text stays one name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/tsql/identifier.h"

namespace ortanvel {
namespace {

// Compares BracketQuote and BracketQuoteParts with the bracketed T-SQL names they should give. A
// closing bracket inside a name is doubled so that it cannot end the name early, and other
// characters, zero bytes included, pass unchanged. A table holds chosen names and a loop tries
// every byte value; a second test joins quoted parts with dots.
struct QuoteCase {
  std::string name;
  std::string quoted;
};

const std::vector<QuoteCase> kQuoteCases = {
    {"", "[]"},
    {"ITENS", "[ITENS]"},
    {"]", "[]]]"},
    {"]]", "[]]]]]"},
    {"[", "[[]"},
    {"[x]", "[[x]]]"},
    {"a]b]", "[a]]b]]]"},
    {"x]; DROP TABLE T; --", "[x]]; DROP TABLE T; --]"},
    {"it's \"q\"", "[it's \"q\"]"},
    {"Descrição ação", "[Descrição ação]"},
    {"  blanks  ", "[  blanks  ]"},
    {"a.b", "[a.b]"},
    {std::string("n\0ul", 4), std::string("[n\0ul]", 6)},
    {"line\r\nbreak", "[line\r\nbreak]"},
    {"Nome Completo", "[Nome Completo]"},
    {"SELECT", "[SELECT]"},
    {"[X", "[[X]"},
};

TEST(BracketQuote, DoublesEveryClosingBracket) {
  for (const QuoteCase& c : kQuoteCases) EXPECT_EQ(BracketQuote(c.name), c.quoted) << c.name;
  // Every byte, alone and doubled: only ']' is doubled, everything else kept.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Two closing brackets become four, and the outer pair is added around them.
    const std::string inner = c == ']' ? "]]]]" : std::string{c, c};
    EXPECT_EQ(BracketQuote(std::string{c, c}), "[" + inner + "]") << b;
  }
}

// An empty part leaves nothing between its dots, as in [DB]..[T], although BracketQuote alone
// turns "" into [].
TEST(BracketQuote, PartsKeepAnEmptyPartEmpty) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"T"}, "[T]"},
      {{"DB", "", "T"}, "[DB]..[T]"},
      {{"DB", "dbo", "T]x"}, "[DB].[dbo].[T]]x]"},
      {{"srv", "DB", "dbo", "T"}, "[srv].[DB].[dbo].[T]"},
      {{}, ""},
  };
  for (const auto& [parts, quoted] : cases) EXPECT_EQ(BracketQuoteParts(parts), quoted) << quoted;
}

}  // namespace
}  // namespace ortanvel
