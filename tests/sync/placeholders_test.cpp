// Placeholder substitution: the three words, their order, and the edge cases of each step.
#include "sync/placeholders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ortanvel {
namespace {

struct PlaceholderCase {
  const char* name;
  std::string text;
  bool with_credentials;
  std::string password;
  std::string dictionary;
  std::string expected;
};

void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.name; }

const PlaceholderCase kPlaceholderCases[] = {
    {"NoPlaceholdersUnchanged", "SELECT * FROM T WHERE A = 'x'", true, "pw", "DIC",
     "SELECT * FROM T WHERE A = 'x'"},
    {"EmptyText", "", true, "pw", "DIC", ""},
    {"AllThreeWithCredentials",
     "EXEC sp_addlogin 'QLM_LOCAL_USUARIO', 'QLM_LOCAL_SENHA', 'QLM_LOCAL_BANCO_DICIONARIO'", true,
     "S3cr#t!", "QLM_DIC", "EXEC sp_addlogin 'caldrim.sync', 'S3cr#t!', 'QLM_DIC'"},
    {"WithoutCredentialsKeepsUserAndPassword",
     "QLM_LOCAL_USUARIO QLM_LOCAL_SENHA QLM_LOCAL_BANCO_DICIONARIO..INSTRUCOES_SQL", false,
     "S3cr#t!", "QLM_DIC", "QLM_LOCAL_USUARIO QLM_LOCAL_SENHA QLM_DIC..INSTRUCOES_SQL"},
    {"LowerCaseIsNotAPlaceholder", "qlm_local_usuario Qlm_Local_Senha", true, "pw", "DIC",
     "qlm_local_usuario Qlm_Local_Senha"},
    {"ThreeOccurrencesReplacedThrice", "QLM_LOCAL_SENHA,QLM_LOCAL_SENHA QLM_LOCAL_SENHA", true,
     "pw", "DIC", "pw,pw pw"},
    {"AdjacentOccurrences", "QLM_LOCAL_USUARIOQLM_LOCAL_USUARIO", true, "pw", "DIC",
     "caldrim.synccaldrim.sync"},
    {"EmptyDictionaryNameRemovesEveryOccurrence",
     "SELECT 1 FROM QLM_LOCAL_BANCO_DICIONARIO..T, QLM_LOCAL_BANCO_DICIONARIO..U", true, "pw", "",
     "SELECT 1 FROM ..T, ..U"},
    {"DictionaryNameHoldingThePlaceholderInsertedOnce",
     "A QLM_LOCAL_BANCO_DICIONARIO B QLM_LOCAL_BANCO_DICIONARIO", false, "",
     "XQLM_LOCAL_BANCO_DICIONARIOX",
     "A XQLM_LOCAL_BANCO_DICIONARIOX B XQLM_LOCAL_BANCO_DICIONARIOX"},
    {"PasswordHoldingLaterPlaceholderReplacedByLaterStep", "pwd=QLM_LOCAL_SENHA", true,
     "a-QLM_LOCAL_BANCO_DICIONARIO-b", "DIC", "pwd=a-DIC-b"},
    {"PasswordHoldingEarlierPlaceholderStays", "pwd=QLM_LOCAL_SENHA", true, "QLM_LOCAL_USUARIO",
     "DIC", "pwd=QLM_LOCAL_USUARIO"},
    {"PasswordHoldingItsOwnPlaceholderNotReplacedAgain", "QLM_LOCAL_SENHA", true,
     "QLM_LOCAL_SENHAQLM_LOCAL_SENHA", "DIC", "QLM_LOCAL_SENHAQLM_LOCAL_SENHA"},
    {"PartialPlaceholderAtEndUntouched", "x QLM_LOCAL_SENH", true, "pw", "DIC", "x QLM_LOCAL_SENH"},
    {"OverlappingPrefixFound", "QLM_LOCAL_QLM_LOCAL_SENHA", true, "pw", "DIC", "QLM_LOCAL_pw"},
    {"PasswordEndJoinsTextIntoLaterPlaceholder", "QLM_LOCAL_SENHA_DICIONARIO", true,
     "xQLM_LOCAL_BANCO", "DIC", "xDIC"},
    {"PasswordStartJoinsTextIntoLaterPlaceholder", "QLM_LOCAL_BANCO_DICIONQLM_LOCAL_SENHA", true,
     "ARIO!", "DIC", "DIC!"},
    {"EmptyPasswordJoinsNeighboursIntoLaterPlaceholder",
     "QLM_LOCAL_BANCOQLM_LOCAL_SENHA_DICIONARIO", true, "", "DIC", "DIC"},
    {"AccentsAndPunctuationInPasswordKept", "QLM_LOCAL_SENHA", true, "çã'\";--%", "DIC",
     "çã'\";--%"},
};

class Placeholders : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(Placeholders, Substitutes) {
  const PlaceholderCase& c = GetParam();
  EXPECT_EQ(SubstitutePlaceholders(c.text, c.with_credentials, c.password, c.dictionary),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Placeholders, ::testing::ValuesIn(kPlaceholderCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReplaceAll, EveryOccurrenceOnceAndNoLimit) {
  EXPECT_EQ(ReplaceAll("aXbXc", "X", "XX"), "aXXbXXc");
  EXPECT_EQ(ReplaceAll("abc", "", "Z"), "abc");
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "a"), "aa");

  // Short and long values: the result's length is bounded one way or the other.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "QLM_LOCAL_SENHA Q ";
  for (const std::string& value : {std::string("0123456789abcdefghijk"), std::string(100, 'v')}) {
    const std::string out = ReplaceAll(big, "QLM_LOCAL_SENHA", value);
    EXPECT_EQ(out.size(), big.size() + 200000u * (value.size() - 15u));
    EXPECT_EQ(out.find("QLM_LOCAL_SENHA"), std::string::npos);
    EXPECT_EQ(out.substr(0, value.size() + 3), value + " Q ");
    EXPECT_EQ(out.substr(out.size() - value.size() - 3), value + " Q ");
  }
}

// The three steps one after the other, each over the whole result of the one before: whatever
// the text and the password, the substitution must give exactly this.
TEST(SubstitutePlaceholders, SameAsThreeStepsInTurn) {
  const std::vector<std::string> pieces = {"QLM_LOCAL_USUARIO",
                                           "QLM_LOCAL_SENHA",
                                           "QLM_LOCAL_BANCO_DICIONARIO",
                                           "QLM_LOCAL_",
                                           "Q",
                                           "QLM_LOCAL_BANCO",
                                           "_DICIONARIO",
                                           "O",
                                           "x",
                                           "SENHA",
                                           "'",
                                           ";",
                                           "caldrim.sync"};
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  const auto random_text = [&](std::size_t max_pieces) {
    std::string text;
    const std::size_t count = next() % (max_pieces + 1);
    for (std::size_t i = 0; i < count; ++i) text += pieces[next() % pieces.size()];
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(12);
    const std::string password = random_text(3);
    const std::string dictionary = random_text(2);
    const std::string expected =
        ReplaceAll(ReplaceAll(ReplaceAll(text, "QLM_LOCAL_USUARIO", "caldrim.sync"),
                              "QLM_LOCAL_SENHA", password),
                   "QLM_LOCAL_BANCO_DICIONARIO", dictionary);
    ASSERT_EQ(SubstitutePlaceholders(text, true, password, dictionary), expected)
        << "text [" << text << "] password [" << password << "] dictionary [" << dictionary << "]";
  }
}

}  // namespace
}  // namespace ortanvel
