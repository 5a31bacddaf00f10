// Bracket quoting of identifiers: every text stays one name, and the data layer quotes as the
// schema statements do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sql_identifier.h"
#include "sync/ddl_text.h"

namespace ortanvel {
namespace {

struct QuoteCase {
  std::string name;
  std::string quoted;
};

// A closing bracket inside the name is doubled and the whole is then wrapped, so the name ]
// becomes []]]. An opening bracket stays single. The name with a zero byte is built with its
// length, 4, because a plain literal would end at that byte.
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
};

TEST(BracketQuote, DoublesEveryClosingBracketAsTheSchemaStatementsDo) {
  for (const QuoteCase& c : kQuoteCases) {
    EXPECT_EQ(BracketQuote(c.name), c.quoted) << c.name;
    EXPECT_EQ(BracketQuote(c.name), ddl::QuoteName(c.name)) << c.name;
  }
  // Every byte, alone and doubled.
  for (int b = 0; b < 256; ++b) {
    // For byte 93, the closing bracket, the name ]] must come out as []]]]].
    const std::string name = {static_cast<char>(b), static_cast<char>(b)};
    EXPECT_EQ(BracketQuote(name), ddl::QuoteName(name)) << b;
  }
}

TEST(BracketQuote, PartsKeepAnEmptyPartEmpty) {
  // An empty part writes nothing between its dots, so DB..T still means the default schema;
  // BracketQuote alone would give [] there.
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
