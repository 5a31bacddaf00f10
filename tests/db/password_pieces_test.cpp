// Hiding password pieces in foreign text: which runs are hidden, which are left, how masks join.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/settings/password_pieces.h"

namespace ortanvel {
namespace {

struct PieceCase {
  const char* name;
  // Several passwords are searched for in the same text; an empty list leaves the text as it is.
  std::vector<std::string> passwords;
  std::string text;
  std::string hidden;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// whole struct, so it has to stay in the struct's namespace.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

// The cases cut pieces from this by offset, so changing its length or characters shifts what they
// test: substr(20, 6) is exactly its last six characters.
const std::string kLong = "Snc8Kw2Rt6Yp4Mz0Qv5X!Ab9Cd";  // 26 characters

// Unquoted text needs a run of six characters of a password, or the whole of a shorter one: five
// from the middle stay, while the five-letter Local is masked even inside Locale. Runs that touch
// share one mask. Length counts characters, not bytes: in x-çãoáy the matching run is five
// characters but eight bytes, so it stays. Case is ignored for letters only; × and ÷ are distinct
// signs and never match each other. Between closed quotes three characters suffice, compared after
// a doubled quote is read as one, so 'b''cd' matches b'cd.
const std::vector<PieceCase> kCases = {
    {"WholePassword", {kLong}, "near '" + kLong + "'.", "near '****'."},
    {"TruncatedToTwenty",
     {kLong},
     "would be truncated: '" + kLong.substr(0, 20) + "'",
     "would be truncated: '****'"},
    {"TailAfterAQuote", {kLong}, "near '" + kLong.substr(14) + "'", "near '****'"},
    {"SixFromTheMiddle", {kLong}, "x" + kLong.substr(7, 6) + "y", "x****y"},
    {"FiveAreLeft", {kLong}, "x" + kLong.substr(7, 5) + "y", "x" + kLong.substr(7, 5) + "y"},
    {"TwoPiecesTwoMasks",
     {kLong},
     kLong.substr(0, 6) + " and " + kLong.substr(20, 6),
     "**** and ****"},
    {"OverlappingPiecesOneMask", {kLong}, kLong.substr(0, 10) + kLong.substr(5, 10), "****"},
    {"EveryOccurrence", {kLong}, kLong + "|" + kLong, "****|****"},
    {"ShortPasswordWhole", {"Local"}, "Banco Local, Locale", "Banco ****, ****e"},
    {"ShortPasswordPieceLeft", {"Local"}, "Loca", "Loca"},
    {"SixIsAWindowOfItself", {"Abc123"}, "xAbc123y Abc12", "x****y Abc12"},
    // A server may echo a value in another case (lower-cased names and values).
    {"UpperCaseEcho", {kLong}, "SNC8KW2RT6YP4", "****"},
    {"LowerCaseEcho", {kLong}, "near 'snc8kw2rt6yp4mz0qv5x!ab9cd'.", "near '****'."},
    {"LowerCaseQuotedPiece", {kLong}, "Truncated value: 'snc'.", "Truncated value: '****'."},
    {"AccentedLettersInEitherCase", {"ção-çãoáé1"}, "x ÇÃOÁÉ1 y", "x **** y"},
    {"ShortPasswordInAnyCase", {"Local"}, "LOCAL local", "**** ****"},
    {"NotALetterLeftAsItIs", {"Abc×12"}, "abc÷12 ABC×12", "abc÷12 ****"},
    {"SeveralPasswords",
     {"Cfg4Qz8Wm2Lk6Xp0", "Ste7Hn2Bq9Wd4Zr6"},
     "a Qz8Wm2 b Bq9Wd4Z c",
     "a **** b **** c"},
    {"CharactersNotBytes", {"ção-çãoáé1"}, "x-çãoáy çãoáé1", "x-çãoáy ****"},
    {"NoPasswords", {}, "Login failed for user 'CALDRIM'.", "Login failed for user 'CALDRIM'."},
    {"EmptyText", {kLong}, "", ""},
    // A quoted value of a server's message that is a piece of a password, from three characters.
    {"QuotedPieceOfThree", {kLong}, "Truncated value: 'Snc'.", "Truncated value: '****'."},
    {"QuotedPieceOfFive",
     {kLong},
     "Truncated value: '" + kLong.substr(9, 5) + "'.",
     "Truncated value: '****'."},
    {"QuotedPieceOfTwoLeft", {kLong}, "Truncated value: 'Sn'.", "Truncated value: 'Sn'."},
    {"QuotedValueNotAPieceLeft",
     {kLong},
     "Invalid object name 'Snx'.",
     "Invalid object name 'Snx'."},
    {"QuotedPieceWithADoubledQuote", {"Ab'cdE9"}, "value: 'b''cd'", "value: '****'"},
    {"QuotedPieceOfAShortPassword", {"Local"}, "near 'oca' and 'Loc'", "near '****' and '****'"},
    {"UnclosedQuoteLeft", {kLong}, "near 'Snc", "near 'Snc"},
};

class HidePieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(HidePieces, HidesEveryRunOfSixAndShortPasswordsWhole) {
  const PieceCase& c = GetParam();
  // Compares the complete output, so text masked needlessly fails a case just as a piece left
  // visible does.
  EXPECT_EQ(HidePasswordPieces(c.text, c.passwords), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(Texts, HidePieces, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The result is compared as an ordered list: the config password comes before the alternate site
// one, the password set to empty adds no entry, and the driver name is not taken.
TEST(ConfiguredPasswords, TakesEverySetPasswordOnly) {
  Settings settings;
  settings.config_password = "c";
  settings.site_password_alternate = "a";
  settings.sync_password = "";
  settings.driver = "FreeTDS";
  EXPECT_EQ(ConfiguredPasswords(settings), (std::vector<std::string>{"c", "a"}));
}

}  // namespace
}  // namespace ortanvel
