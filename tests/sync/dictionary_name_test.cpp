// The dictionary database name check: SQL Server's regular identifiers in UTF-8, Unicode letters
// included, and everything that could end or bend the name inside a statement refused.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "sync/dictionary_name.h"

namespace ortanvel {
namespace {

struct NameCase {
  const char* label;
  std::string name;
  bool accepted;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

std::string Times(int n, const std::string& piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

const NameCase kNames[] = {
    {"Ascii", "QLM_DICIONARIO", true},
    {"AccentedLatin", "QLM_DICIONÁRIO", true},
    {"DigitsAfterTheFirst", "DIC_2024", true},
    {"UnderscoreFirst", "_DIC", true},
    {"AtFirst", "@DIC", true},
    {"NumberSignFirst", "#DIC", true},
    {"DollarAfterTheFirst", "D$1", true},
    {"Greek", "Λεξικό", true},
    {"Cyrillic", "Словарь_1", true},
    {"Hebrew", "מילון", true},
    {"Ideographs", "辞書", true},
    {"Hangul", "사전", true},
    {"NationalDigitAfterTheFirst", "DIC\u0663", true},  // ARABIC-INDIC DIGIT THREE
    {"FullwidthLetters", "\uFF24\uFF29\uFF23", true},
    {"FeminineOrdinalIsALetter", "N\u00AA1", true},
    {"OneCharacter", "D", true},
    {"128AsciiCharacters", Times(128, "D"), true},
    {"128AccentedCharacters", Times(128, "Á"), true},  // 256 bytes, 128 UTF-16 units
    {"129AsciiCharacters", Times(129, "D"), false},
    {"129AccentedCharacters", Times(129, "Á"), false},
    {"DigitFirst", "2024_DIC", false},
    {"NationalDigitFirst", "\u0663DIC", false},
    {"DollarFirst", "$DIC", false},
    {"Blank", "QLM DICIONARIO", false},
    {"NoBreakSpace", "QLM\u00A0DIC", false},
    {"IdeographicSpace", "QLM\u3000DIC", false},
    {"Semicolon", "X;DROP", false},
    {"Quote", "X'", false},
    {"ClosingBracket", "X]", false},
    {"Dot", "QLM..X", false},
    {"Hyphen", "QLM-DIC", false},
    {"MiddleDot", "QLM\u00B7DIC", false},
    {"FullwidthApostrophe", "X\uFF07", false},
    // Letters to Unicode, yet a code page's best fit makes them ' and :.
    {"ModifierLetterApostrophe", "X\u02BC", false},
    {"ModifierLetterTriangularColon", "X\u02D0", false},
    // SQL Server reads surrogate pairs as two code units that are no letters.
    {"SupplementaryLetter", "X\U0001D400", false},
    {"TruncatedSequence", "X\xC3", false},
    {"OverlongSlash", "X\xC0\xAF", false},
    {"EncodedSurrogate", "X\xED\xA0\x80", false},
    {"Latin1Byte", "DICION\xC1RIO", false},
    {"EmbeddedNul", std::string("X\0Y", 3), false},
    {"Empty", "", false},
};

class DictionaryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DictionaryName, AcceptsExactlyTheRegularIdentifiers) {
  const NameCase& c = GetParam();
  EXPECT_EQ(IsPlainIdentifier(c.name), c.accepted);
  if (c.accepted) {
    EXPECT_NO_THROW(CheckDictionaryDatabaseName(c.name));
  } else if (!c.name.empty()) {
    EXPECT_THROW(CheckDictionaryDatabaseName(c.name), std::runtime_error);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, DictionaryName, ::testing::ValuesIn(kNames),
                         [](const auto& i) { return std::string(i.param.label); });

// An empty name means "no dictionary database": it is spliced as nothing.
TEST(DictionaryNameCheck, EmptyNameIsNoError) { EXPECT_NO_THROW(CheckDictionaryDatabaseName("")); }

// The refusal names the value on one line: control bytes are escaped.
TEST(DictionaryNameCheck, RefusalShowsTheValueOnOneLine) {
  try {
    CheckDictionaryDatabaseName("QLM\r\nDIC\x01");
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "dictionary database name refused, it must be empty or a plain identifier: "
              "\"QLM\\x0D\\x0ADIC\\x01\"");
  }
}

}  // namespace
}  // namespace ortanvel
