// The pieces of generated DDL: the general number format and the type-code table.
#include "sync/ddl_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scratch_locale.h"

namespace ortanvel {
namespace {

struct NumberCase {
  const char* name;
  double value;
  std::string separator, text;
};

const NumberCase kNumberCases[] = {
    {"Integral", 15, ".", "15"},
    {"IntegralUnderComma", 15, ",", "15"},
    {"Zero", 0, ",", "0"},
    {"NegativeZero", -0.0, ",", "0"},
    {"FractionPoint", 2.5, ".", "2.5"},
    {"FractionComma", 2.5, ",", "2,5"},
    {"MultiByteSeparator", 2.5, "\xC2\xB7",
     "2\xC2\xB7"
     "5"},
    {"Negative", -7.25, ",", "-7,25"},
    {"ShortestText", 0.1, ".", "0.1"},
    {"FifteenSignificantDigits", 1.0 / 3.0, ",", "0,333333333333333"},
    {"LargestFixed", 123456789012345.0, ",", "123456789012345"},
    {"LargeInExponentForm", 1e15, ",", "1E15"},
    {"SmallFixed", 0.0001, ".", "0.0001"},
    {"SmallInExponentForm", 0.00001, ",", "1E-5"},
    {"FractionalExponentForm", 1.5e-7, ",", "1,5E-7"},
    {"RoundsToFifteenDigits", 2.0000000000000004, ".", "2"},
};

class GeneralNumberFormat : public ::testing::TestWithParam<NumberCase> {};

TEST_P(GeneralNumberFormat, WritesTheValue) {
  EXPECT_EQ(ddl::FormatGeneral(GetParam().value, GetParam().separator), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, GeneralNumberFormat, ::testing::ValuesIn(kNumberCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct TypeCase {
  const char* name;
  std::string tipo;
  double tamanho, decimal;
  std::string separator, text;
};

const TypeCase kTypeCases[] = {
    {"Memo", "M", 0, 0, ".", " NTEXT"},
    {"Text", "T", 10, 2, ".", " NTEXT"},
    {"Alpha", "A", 50, 0, ".", " VARCHAR(50)"},
    {"Lookup", "L", 10, 3, ".", " VARCHAR(10)"},
    {"Numeric", "N", 15, 2, ".", " NUMERIC(15,2)"},
    {"NumericWithoutScale", "N", 6, 0, ".", " NUMERIC(6,0)"},
    {"NumericFractionalSizes", "N", 12.5, 2.25, ",", " NUMERIC(12,5,2,25)"},
    {"Identity", "+", 15, 4, ".", " NUMERIC(15) IDENTITY"},
    {"Float", "F", 8, 2, ".", " FLOAT"},
    {"Date", "D", 8, 0, ".", " DATETIME"},
    {"Hour", "H", 0, 0, ".", " DATETIME"},
    {"RowVersion", "R", 0, 0, ".", " BINARY(8)"},
    {"Unknown", "X", 50, 0, ".", ""},
    {"LowerCaseIsUnknown", "a", 50, 0, ".", ""},
    {"Empty", "", 50, 0, ".", ""},
    {"LongerThanOneLetter", "AA", 50, 0, ".", ""},
    {"TrailingBlank", "A ", 50, 0, ".", ""},
};

class TypeText : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeText, FollowsTheTypeCode) {
  const TypeCase& c = GetParam();
  EXPECT_EQ(ddl::TypeText(c.tipo, c.tamanho, c.decimal, c.separator), c.text);
}

INSTANTIATE_TEST_SUITE_P(Codes, TypeText, ::testing::ValuesIn(kTypeCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SystemDecimalSeparator, FollowsTheProcessLocale) {
  EXPECT_EQ(ddl::SystemDecimalSeparator(), ".");
  {
    testing::ScratchLocale german("de_DE", "UTF-8", LC_NUMERIC);
    if (!german.active()) GTEST_SKIP() << "no de_DE locale could be built here";
    EXPECT_EQ(ddl::SystemDecimalSeparator(), ",");
    EXPECT_EQ(ddl::TypeText("N", 12.5, 2, ddl::SystemDecimalSeparator()), " NUMERIC(12,5,2)");
  }
  EXPECT_EQ(ddl::SystemDecimalSeparator(), ".");
}

}  // namespace
}  // namespace ortanvel
