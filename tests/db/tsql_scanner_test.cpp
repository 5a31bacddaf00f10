// The T-SQL text scanner: the pieces of a text, what is left open and on which line, and the
// properties every text keeps (the pieces give it back in order).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "db/tsql/scanner.h"

namespace ortanvel {
namespace {

using tsql::PieceKind;

constexpr PieceKind kCode = PieceKind::kCode;
constexpr PieceKind kString = PieceKind::kString;
constexpr PieceKind kQuoted = PieceKind::kQuotedIdentifier;
constexpr PieceKind kBracketed = PieceKind::kBracketedIdentifier;
constexpr PieceKind kLine = PieceKind::kLineComment;
constexpr PieceKind kBlock = PieceKind::kBlockComment;

// One text and the exact cut expected of it. A piece's text keeps its delimiters and a string's N
// prefix, so the expected pieces joined together are the input again.
struct ScanCase {
  const char* name;
  std::string text;
  std::vector<std::pair<PieceKind, std::string>> pieces;
  // Empty when every construct closes, and the table writes that as either std::nullopt or {}.
  // Otherwise it holds the kind left open and the line, counted from 1, where that construct
  // starts, not where the text ends.
  std::optional<tsql::Unterminated> unterminated;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

const ScanCase kScanCases[] = {
    {"Empty", "", {}, std::nullopt},
    {"CodeOnly", "SELECT 1", {{kCode, "SELECT 1"}}, std::nullopt},
    {"String", "SELECT 'a;b' X", {{kCode, "SELECT "}, {kString, "'a;b'"}, {kCode, " X"}}, {}},
    {"DoubledQuote", "'it''s'", {{kString, "'it''s'"}}, std::nullopt},
    {"EmptyStrings", "'''' ''", {{kString, "''''"}, {kCode, " "}, {kString, "''"}}, {}},
    {"NationalString",
     "SELECT N'x',n'y'",
     {{kCode, "SELECT "}, {kString, "N'x'"}, {kCode, ","}, {kString, "n'y'"}},
     std::nullopt},
    {"NEndingAWordIsCode", "IN'x'", {{kCode, "IN"}, {kString, "'x'"}}, std::nullopt},
    {"QuotedIdentifier", "\"a\"\"b\".c", {{kQuoted, "\"a\"\"b\""}, {kCode, ".c"}}, std::nullopt},
    {"BracketedIdentifier", "[a]]b]]]x", {{kBracketed, "[a]]b]]]"}, {kCode, "x"}}, std::nullopt},
    {"QuotesInsideOthersAreText",
     "['\"]'[\"\"'",
     {{kBracketed, "['\"]"}, {kString, "'[\"\"'"}},
     std::nullopt},
    {"LineCommentStopsBeforeItsLf",
     "A -- x 'y\nB",
     {{kCode, "A "}, {kLine, "-- x 'y"}, {kCode, "\nB"}},
     std::nullopt},
    {"LineCommentAtTheEnd", "--", {{kLine, "--"}}, std::nullopt},
    {"NestedBlockComment",
     "/* a /* b */ c */d",
     {{kBlock, "/* a /* b */ c */"}, {kCode, "d"}},
     std::nullopt},
    {"BlockCommentHoldsQuotes",
     "/* ' \" [ -- */'x'",
     {{kBlock, "/* ' \" [ -- */"}, {kString, "'x'"}},
     std::nullopt},
    {"SlashStarSlashIsNoClose", "/*/ x */", {{kBlock, "/*/ x */"}}, std::nullopt},
    {"SingleMinusAndSlashAreCode", "4 - 2 / 1", {{kCode, "4 - 2 / 1"}}, std::nullopt},
    {"UnterminatedString",
     "A\nB 'c\nd",
     {{kCode, "A\nB "}, {kString, "'c\nd"}},
     tsql::Unterminated{kString, 2}},
    {"UnterminatedByADoubledQuote",
     "x ''' y",
     {{kCode, "x "}, {kString, "''' y"}},
     tsql::Unterminated{kString, 1}},
    {"UnterminatedQuotedIdentifier",
     "\n\n\"a",
     {{kCode, "\n\n"}, {kQuoted, "\"a"}},
     tsql::Unterminated{kQuoted, 3}},
    {"UnterminatedBracket", "[a]]", {{kBracketed, "[a]]"}}, tsql::Unterminated{kBracketed, 1}},
    {"UnterminatedNestedComment",
     "x\r\n/* /* */\n",
     {{kCode, "x\r\n"}, {kBlock, "/* /* */\n"}},
     tsql::Unterminated{kBlock, 2}},
    {"LinesCountAfterMultiLinePieces",
     "'a\nb' /*\n*/ [\nc",
     {{kString, "'a\nb'"}, {kCode, " "}, {kBlock, "/*\n*/"}, {kCode, " "}, {kBracketed, "[\nc"}},
     tsql::Unterminated{kBracketed, 3}},
};

class TsqlScanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(TsqlScanner, CutsTheTextIntoPieces) {
  const ScanCase& c = GetParam();
  const tsql::ScanResult result = tsql::Scan(c.text);
  std::vector<std::pair<PieceKind, std::string>> pieces;
  // The piece's text is copied into a string of its own so that the pairs compare by content with
  // the table's.
  for (const tsql::Piece& p : result.pieces) pieces.emplace_back(p.kind, std::string(p.text));
  EXPECT_EQ(pieces, c.pieces);
  EXPECT_EQ(result.unterminated, c.unterminated);
}

// The case name becomes part of the test name, so each must be unique and made of characters
// GoogleTest accepts there, without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Table, TsqlScanner, ::testing::ValuesIn(kScanCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What every text keeps: the pieces give it back in order, none is empty, no two code pieces
// follow each other, each starts on the line it says, each construct ends where ScanConstruct
// says, and only the last one may be left open.
void ExpectProperties(const std::string& text) {
  const tsql::ScanResult result = tsql::Scan(text);
  std::string joined;
  std::size_t offset = 0;
  for (std::size_t k = 0; k < result.pieces.size(); ++k) {
    const tsql::Piece& p = result.pieces[k];
    ASSERT_FALSE(p.text.empty()) << text;
    // Comparing addresses, not content, shows that the piece is a view into the text itself and
    // starts where the previous one ended. The text must therefore outlive the scan result.
    ASSERT_EQ(p.text.data(), text.data() + offset) << text;
    // The line is counted afresh from the start offset, as a check on the one the scanner carried
    // along.
    EXPECT_EQ(p.line, tsql::LineAt(text, offset)) << text;
    if (k > 0 && p.kind == kCode) {
      EXPECT_NE(result.pieces[k - 1].kind, kCode) << text;
    }
    if (p.kind != kCode) {
      const tsql::Construct construct = tsql::ScanConstruct(text, offset);
      EXPECT_EQ(construct.kind, p.kind) << text;
      // The end is a position in the whole text, not a length: in SELECT 'a;b' X the string starts
      // at 7, is 5 long and ends at 12.
      EXPECT_EQ(construct.end, offset + p.text.size()) << text;
      if (!construct.terminated) {
        EXPECT_EQ(k + 1, result.pieces.size()) << text;
        EXPECT_EQ(result.unterminated, (tsql::Unterminated{p.kind, p.line})) << text;
      }
    }
    joined += p.text;
    offset += p.text.size();
  }
  // The address check finds a gap before a piece but not text dropped after the last one; this
  // comparison does.
  EXPECT_EQ(joined, text);
  // The converse of the check in the loop: an open construct that is reported must be of the last
  // piece's kind. The assertion keeps back() off an empty list.
  if (result.unterminated) {
    ASSERT_FALSE(result.pieces.empty());
    EXPECT_EQ(result.unterminated->kind, result.pieces.back().kind) << text;
  }
}

TEST(TsqlScannerProperties, HoldForTheTable) {
  for (const ScanCase& c : kScanCases) ExpectProperties(c.text);
}

// Texts drawn from the characters that open, close or escape a construct, so that every
// combination of them turns up: a fixed seed keeps the run repeatable.
TEST(TsqlScannerProperties, HoldForTextsOfTheSpecialCharacters) {
  // A braced list of characters has no terminating null, so sizeof is exactly the number of
  // choices.
  constexpr char kAlphabet[] = {'\'', '"', '[', ']', '-', '/', '*', '\n', 'N', 'x', ' ', ';'};
  std::uint32_t state = 12345;
  auto next = [&state] {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    state = state * 1664525u + 1013904223u;
    // The multiplier and the increment are both odd, so the lowest bit of the state merely
    // alternates. Without the shift, the picks would alternate between even and odd positions of
    // the alphabet.
    return state >> 8;
  };
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 23, so the empty text is drawn too.
    std::string text(next() % 24, ' ');
    for (char& c : text) c = kAlphabet[next() % sizeof kAlphabet];
    ExpectProperties(text);
    // A failed assertion leaves only ExpectProperties, not this loop. Stopping here keeps the
    // output to the first text that fails.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace ortanvel
