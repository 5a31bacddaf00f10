// The row update of a post: one UPDATE with its parameters, and the count that shares its
// condition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "db/tsql/row_update.h"

namespace ortanvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- the row update of a post -------------------------------------------------------------------

using Kind = detail::ColumnKind;
using Type = detail::UpdateParameter::Type;

// The name parts, SET values and WHERE values go in; the text and parameters that must come back
// are compared for exact equality.
struct RowUpdateCase {
  const char* name;
  // One to three name parts. An empty middle part keeps its dot, so {"DB", "", "T"} becomes
  // [DB]..[T], while {"ITENS"} is just [ITENS].
  std::vector<std::string> table;
  std::vector<detail::RowValue> set, where;
  std::string sql;
  // In placeholder order: SET values first, then WHERE values. A null has no entry, because it is
  // written as NULL or IS NULL. A float travels in the number with an empty text: "2.5" becomes
  // {kFloat, "", 2.5}.
  std::vector<detail::UpdateParameter> parameters;
};
// GoogleTest finds this by argument-dependent lookup and then shows a failing case by its name
// instead of dumping the struct's bytes.
void PrintTo(const RowUpdateCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

namespace detail {
// Must stay in the namespace of UpdateParameter, or GoogleTest's lookup would miss it.
// PrintToString escapes the value, so binary bytes such as \x00 stay readable in a failure.
void PrintTo(const UpdateParameter& p, std::ostream* os) {
  *os << "{type " << static_cast<int>(p.type) << ", " << ::testing::PrintToString(p.value) << ", "
      << p.number << "}";
}
}  // namespace detail

namespace {

// A CAST follows the column's kind, not the value's length: the 4001-character key binds as
// kLongText yet is compared as plain [K] = ?, and 4000 characters still bind as kText. Each ] in a
// name is doubled, so A]B becomes [A]]B]. The binary value with a zero byte needs its explicit
// length 2, since a bare literal would end at that byte.
const std::vector<RowUpdateCase> kRowUpdateCases = {
    {"PrimaryKey",
     {"ITENS"},
     {{"DESCRICAO", Kind::kText, "nova"}},
     {{"ID", Kind::kText, "7"}},
     "UPDATE [ITENS] SET [DESCRICAO] = ? WHERE [ID] = ?",
     {{Type::kText, "nova", 0}, {Type::kText, "7", 0}}},
    {"SeveralColumnsAndKeyParts",
     {"DB", "dbo", "T"},
     {{"A", Kind::kText, "1"}, {"B", Kind::kLongText, "2"}},
     {{"K1", Kind::kText, "x"}, {"K2", Kind::kText, "y"}},
     "UPDATE [DB].[dbo].[T] SET [A] = ?, [B] = ? WHERE [K1] = ? AND [K2] = ?",
     {{Type::kText, "1", 0},
      {Type::kLongText, "2", 0},
      {Type::kText, "x", 0},
      {Type::kText, "y", 0}}},
    {"OriginalValuesOfEveryKind",
     {"DB", "", "T"},
     {{"V", Kind::kText, "new"}},
     {{"T", Kind::kLongText, "long"},
      {"I", Kind::kLongBinary, std::string("\x00\xFF", 2)},
      {"B", Kind::kBinary, "\x01"},
      {"F", Kind::kFloat, "2.5"},
      {"N", Kind::kText, std::nullopt},
      {"D", Kind::kText, "2024-01-02 03:04:05.000"}},
     "UPDATE [DB]..[T] SET [V] = ? WHERE CAST([T] AS NVARCHAR(MAX)) = ? AND "
     "CAST([I] AS VARBINARY(MAX)) = ? AND [B] = ? AND [F] = ? AND [N] IS NULL AND [D] = ?",
     {{Type::kText, "new", 0},
      {Type::kLongText, "long", 0},
      {Type::kLongVarBinary, std::string("\x00\xFF", 2), 0},
      {Type::kVarBinary, "\x01", 0},
      {Type::kFloat, "", 2.5},
      {Type::kText, "2024-01-02 03:04:05.000", 0}}},
    {"NamesWithBracketsAndBlanks",
     {"A]B"},
     {{"x]] y", Kind::kText, "v"}},
     {{"[k]", Kind::kText, "w"}},
     "UPDATE [A]]B] SET [x]]]] y] = ? WHERE [[k]]] = ?",
     {{Type::kText, "v", 0}, {Type::kText, "w", 0}}},
    {"LongValuesBindAsLongText",
     {"T"},
     {{"C", Kind::kText, std::string(4001, 'a')}},
     {{"K", Kind::kText, std::string(4001, 'b')}, {"S", Kind::kText, std::string(4000, 'c')}},
     "UPDATE [T] SET [C] = ? WHERE [K] = ? AND [S] = ?",
     {{Type::kLongText, std::string(4001, 'a'), 0},
      {Type::kLongText, std::string(4001, 'b'), 0},
      {Type::kText, std::string(4000, 'c'), 0}}},
    {"NewNullIsNull",
     {"T"},
     {{"C", Kind::kText, std::nullopt}, {"D", Kind::kText, ""}},
     {{"K", Kind::kText, "1"}},
     "UPDATE [T] SET [C] = NULL, [D] = ? WHERE [K] = ?",
     {{Type::kText, "", 0}, {Type::kText, "1", 0}}},
};

// Inside its tests the plain name means this fixture, so the type being tested has to be written
// detail::RowUpdate.
class RowUpdate : public ::testing::TestWithParam<RowUpdateCase> {};

TEST_P(RowUpdate, IsOneStatementWithItsParameters) {
  const RowUpdateCase& c = GetParam();
  const detail::RowUpdate update = detail::BuildRowUpdate(c.table, c.set, c.where);
  EXPECT_EQ(update.sql, c.sql);
  EXPECT_EQ(update.parameters, c.parameters);
  // Counts every question mark in the text, so a case with one inside a table or column name would
  // fail here even if its SQL were right.
  EXPECT_EQ(static_cast<std::size_t>(std::count(update.sql.begin(), update.sql.end(), '?')),
            update.parameters.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, RowUpdate, ::testing::ValuesIn(kRowUpdateCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The count of matching rows shares the update's condition and the condition's parameters; the
// batch reads the update's own count right after it.
TEST(RowUpdate, CountSharesTheCondition) {
  // One null on each side: W and N must both drop out of the parameters.
  const detail::RowUpdate update = detail::BuildRowUpdate(
      {"DB", "", "T"}, {{"V", Kind::kText, "new"}, {"W", Kind::kText, std::nullopt}},
      {{"T", Kind::kLongText, "long"}, {"N", Kind::kText, std::nullopt}, {"F", Kind::kFloat, "2"}});
  EXPECT_EQ(update.count_sql,
            "SELECT COUNT(*) FROM [DB]..[T] WHERE CAST([T] AS NVARCHAR(MAX)) = ? AND [N] IS NULL "
            "AND [F] = ?");
  // The value "new" belongs to SET and N is tested with IS NULL, which leaves two parameters for
  // the two placeholders.
  EXPECT_EQ(update.count_parameters, (std::vector<detail::UpdateParameter>{
                                         {Type::kLongText, "long", 0}, {Type::kFloat, "", 2}}));
  // The SELECT has to follow the UPDATE directly, because @@ROWCOUNT speaks only of the statement
  // just before it.
  EXPECT_EQ(detail::CountedUpdateBatch(update),
            "UPDATE [DB]..[T] SET [V] = ?, [W] = NULL WHERE CAST([T] AS NVARCHAR(MAX)) = ? AND [N] "
            "IS NULL AND [F] = ?; SELECT @@ROWCOUNT");
}

}  // namespace
}  // namespace ortanvel
