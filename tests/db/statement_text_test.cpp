// Statement text without a server: parameter markers, literals written in for a statement shown,
// the FROM table of a post, which statements must open their batch, numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "db/odbc/query.h"
#include "db/tsql/identifier.h"
#include "db/tsql/statement_text.h"

namespace ortanvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- parameter markers
// ----------------------------------------------------------------------------

struct ParamCase {
  const char* name;
  std::string sql;
  std::string text;
  // The names without their colon, one for each ? in text and in the same order. A repeated name
  // is listed again, so values can be bound by position.
  std::vector<std::string> names;
};

const std::vector<ParamCase> kParamCases = {
    {"Plain",
     "SELECT * FROM CAMPOS WHERE TABELA = :TABELA AND CAMPO <> 'ROWVERSION'",
     "SELECT * FROM CAMPOS WHERE TABELA = ? AND CAMPO <> 'ROWVERSION'",
     {"TABELA"}},
    {"SeveralAndRepeated",
     "VALUES ( :EMPRESA , :LOG , :ERRO, :LOG )",
     "VALUES ( ? , ? , ?, ? )",
     {"EMPRESA", "LOG", "ERRO", "LOG"}},
    {"InsideLiteral",
     "SELECT ':X', 'it''s :Y' WHERE A = :Z",
     "SELECT ':X', 'it''s :Y' WHERE A = ?",
     {"Z"}},
    {"InsideIdentifiers",
     "SELECT [a:B], \"c:D\" FROM T WHERE [x]]:y] = :P",
     "SELECT [a:B], \"c:D\" FROM T WHERE [x]]:y] = ?",
     {"P"}},
    {"InsideComments",
     "SELECT 1 -- :A\r\n/* :B /* :C */ :D */ WHERE X = :E",
     "SELECT 1 -- :A\r\n/* :B /* :C */ :D */ WHERE X = ?",
     {"E"}},
    {"DoubleColon",
     "SELECT geometry::Point(1, 2, 0), :P",
     "SELECT geometry::Point(1, 2, 0), ?",
     {"P"}},
    {"LoneColon", "SELECT a : b, :", "SELECT a : b, :", {}},
    {"UnclosedLiteral", "SELECT ':A", "SELECT ':A", {}},
    {"NameEndsAtPunctuation", "WHERE A=:A1_x)", "WHERE A=?)", {"A1_x"}},
};

class ParameterMarkers : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParameterMarkers, BecomeQuestionMarks) {
  const auto parsed = detail::ParseParameters(GetParam().sql);
  EXPECT_EQ(parsed.text, GetParam().text);
  // The names are compared as well as the text, since a marker lost or swapped would bind values
  // to the wrong ?.
  EXPECT_EQ(parsed.parameters, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParameterMarkers, ::testing::ValuesIn(kParamCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- parameters written in as literals, for a statement shown and not sent
// -----------------------------------

struct FillCase {
  const char* name;
  std::string text;
  std::vector<std::string> literals;
  std::string filled;
};

// Markers are filled in one pass over the original text. A literal just written in is not searched
// again: N'?' goes to A and N'z' still reaches B. When the literals run out, the remaining markers
// stay as ?.
const std::vector<FillCase> kFillCases = {
    {"InOrder", "VALUES ( ? , ? )", {"1207", "N'a'"}, "VALUES ( 1207 , N'a' )"},
    {"NotInsideLiteralsIdentifiersOrComments",
     "SELECT '?', [a?b], \"c?\" -- ?\r\n/* ? */ WHERE A = ?",
     {"N'x'"},
     "SELECT '?', [a?b], \"c?\" -- ?\r\n/* ? */ WHERE A = N'x'"},
    {"LiteralHoldingAMarkerIsNotFilledAgain",
     "SET A = ? WHERE B = ?",
     {"N'?'", "N'z'"},
     "SET A = N'?' WHERE B = N'z'"},
    {"MoreMarkersThanLiterals", "? ?", {"1"}, "1 ?"},
};

class FilledMarkers : public ::testing::TestWithParam<FillCase> {};

TEST_P(FilledMarkers, TakeTheLiteralsInOrder) {
  EXPECT_EQ(detail::FillMarkers(GetParam().text, GetParam().literals), GetParam().filled);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilledMarkers, ::testing::ValuesIn(kFillCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Literals, QuoteTextAndWriteBytesInHex) {
  // Empty text must still give a complete literal. Inside one, each single quote is doubled, while
  // line breaks and accents are written as they are.
  EXPECT_EQ(detail::TextLiteral(""), "N''");
  EXPECT_EQ(detail::TextLiteral("it's 'x'"), "N'it''s ''x'''");
  EXPECT_EQ(detail::TextLiteral("Balcão\r\n"), "N'Balcão\r\n'");
  // The length is given because the bytes begin with a zero, where a C string would end and leave
  // nothing to convert.
  EXPECT_EQ(detail::BinaryLiteral(std::string("\x00\x9f\xff", 3)), "0x009FFF");
}

// ---- the FROM table of a post
// ----------------------------------------------------------------------

struct FromCase {
  const char* name;
  std::string sql;
  // The name's parts with their brackets removed, so [My]]Table] is held as My]Table. Two dots in
  // a row give an empty part in the middle.
  std::vector<std::string> parts;
  std::string quoted;
};

// Only a FROM of the outer statement counts: the one in parentheses, and those in a literal or
// comment, are passed over. The word must match whole, so FROMAGE is not taken for it. Hints and
// aliases after the table are left out.
const std::vector<FromCase> kFromCases = {
    {"TwoDots",
     "SELECT * FROM QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL LIKE 'S%'",
     {"QLM_LOCAL_DICIONARIO", "", "INSTRUCOES_SQL"},
     "[QLM_LOCAL_DICIONARIO]..[INSTRUCOES_SQL]"},
    {"ThreeParts", "select sql, instrucoes from DB.dbo.T", {"DB", "dbo", "T"}, "[DB].[dbo].[T]"},
    {"Plain", "SELECT A.* FROM ACESSOS A WITH(NOLOCK)", {"ACESSOS"}, "[ACESSOS]"},
    {"Bracketed", "SELECT * FROM [My]]Table] WITH (NOLOCK)", {"My]Table"}, "[My]]Table]"},
    {"Lines", "SELECT *\r\nFROM\r\n  T\r\nWHERE 1=1\r\n", {"T"}, "[T]"},
    {"SubqueryInSelectList", "SELECT (SELECT MAX(X) FROM U), * FROM T", {"T"}, "[T]"},
    {"FromInLiteralAndComment", "SELECT 'FROM X' -- FROM Y\n FROM T", {"T"}, "[T]"},
    {"ColumnNamedLikeKeyword", "SELECT FROMAGE FROM T", {"T"}, "[T]"},
    {"NoFrom", "SELECT 1", {}, ""},
};

class FromTable : public ::testing::TestWithParam<FromCase> {};

TEST_P(FromTable, IsFoundAndQuoted) {
  const auto parts = detail::ParseFromTable(GetParam().sql);
  EXPECT_EQ(parts, GetParam().parts);
  // A statement without FROM gives no parts, which the comparison above has already checked.
  if (!parts.empty()) {
    EXPECT_EQ(BracketQuoteParts(parts), GetParam().quoted);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FromTable, ::testing::ValuesIn(kFromCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- numbers as text
// -------------------------------------------------------------------------------

struct FloatCase {
  const char* text;
  // nullopt marks text that must be rejected, which keeps it apart from a valid zero.
  std::optional<double> value;
};

// The whole text must be one decimal number, with blanks allowed only around it. A decimal comma,
// a second number, inf and 0x10 are refused, although strtod accepts the last two.
const std::vector<FloatCase> kFloatCases = {
    {"12345.67", 12345.67}, {"-3", -3.0},           {"+2.5", 2.5},         {"  42  ", 42.0},
    {"1E3", 1000.0},        {"0.1", 0.1},           {".5", 0.5},           {"abc", std::nullopt},
    {"", std::nullopt},     {"12,5", std::nullopt}, {"1 2", std::nullopt}, {"inf", std::nullopt},
    {"--1", std::nullopt},  {"0x10", std::nullopt},
};

// Which statements must open their batch; every other one rides with the statements around it.
struct OpenerCase {
  const char* sql;
  bool must_open;
};

// The first word decides, read whole after blanks and comments: SELECTED_P is not SELECT and
// counts as a procedure call, while a colon after the name makes it a label. After CREATE or ALTER
// the kind of object decides, so TABLE and INDEX may share a batch but PROCEDURE, VIEW or SCHEMA
// may not.
const OpenerCase kOpenerCases[] = {
    {"SELECT 1", false},
    {"  -- comentário\r\n/* bloco /* aninhado */ */ insert into T values (1)", false},
    {"DECLARE @X INT; SET @X = 1", false},
    {"CREATE TABLE T ( A INT )", false},
    {"ALTER TABLE T ADD B INT", false},
    {"CREATE INDEX I ON T ( A )", false},
    {"(SELECT 1)", false},
    // Statements of a batch's own that no list of "what may follow" ever held.
    {"OPEN @c", false},
    {"FETCH NEXT FROM c INTO @v", false},
    {"CLOSE c", false},
    {"DEALLOCATE c", false},
    {"THROW 50001, 'falhou', 1", false},
    {"SAVE TRANSACTION ponto", false},
    {"RETURN", false},
    {"GRANT SELECT ON T TO public", false},
    {"REVOKE SELECT ON T FROM public", false},
    {"DENY SELECT ON T TO public", false},
    {"BREAK", false},
    {"GOTO fim", false},
    {"fim:", false},  // a label
    {"CHECKPOINT", false},
    {"DBCC CHECKIDENT ( 'T' )", false},
    {"BULK INSERT T FROM 'x'", false},
    {"ENABLE TRIGGER TR ON T", false},
    {"KILL 52", false},
    {"", false},
    // What must go alone.
    {"CREATE PROCEDURE P AS SELECT 1", true},
    {"create proc P as select 1", true},
    {"ALTER FUNCTION F() RETURNS INT AS BEGIN RETURN 1 END", true},
    {"CREATE OR ALTER VIEW V AS SELECT 1 AS A", true},
    {"CREATE TRIGGER TR ON T AFTER UPDATE AS SELECT 1", true},
    {"CREATE SCHEMA S", true},
    {"CREATE DEFAULT D AS 0", true},
    {"CREATE RULE R AS @v > 0", true},
    {"sp_who", true},  // a procedure named alone runs only at the head of its batch
    {"dbo.P_SYNC 1, 2", true},
    {"[dbo].[P_SYNC] 1", true},
    {"P_ATUALIZA @A = 1", true},
    {"Atualização_Preços 1", true},
    {"Ação:", false},  // a label of a non-ASCII name
    {"SELECTED_P", true},
};

TEST(MustOpenItsBatch, OnlyRoutinesAndProceduresCalledByName) {
  for (const auto& c : kOpenerCases)
    EXPECT_EQ(detail::MustOpenItsBatch(c.sql), c.must_open) << c.sql;
}

// Which batches hold a TRY block (they run with XACT_ABORT OFF).
TEST(HoldsTryBlock, OnlyBeginTryInCode) {
  // BEGIN and TRY must be neighbouring words, with nothing but blanks, line breaks or comments
  // between them. [BEGIN] is an identifier, and TRY_CONVERT is a longer word that merely starts
  // the same way.
  const struct {
    const char* sql;
    bool holds;
  } cases[] = {
      {"BEGIN TRY SELECT 1 END TRY BEGIN CATCH END CATCH", true},
      {"INSERT INTO T VALUES (1);\r\nbegin /* comentário */\r\n  try\r\nSELECT 1", true},
      {"SELECT 'BEGIN TRY'", false},
      {"-- BEGIN TRY\r\nSELECT 1", false},
      {"SELECT [BEGIN] TRY", false},
      {"BEGIN TRANSACTION", false},
      {"BEGIN SELECT TRY_CONVERT(INT, '1') END", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::HoldsTryBlock(c.sql), c.holds) << c.sql;
}

// A statement followed in its request by a statement of the program's own: never into a routine's
// body, nor into a literal, identifier or comment the statement leaves open.
TEST(MayCarryTrailer, OnlyWhereTheTrailerStaysAStatementOfItsOwn) {
  // The body of CREATE PROCEDURE runs to the end of its batch, so a trailer would become part of
  // it. An open literal, bracket or block comment would swallow the trailer. A line comment ends
  // with its line, so it is allowed, provided that the trailer starts on a new one.
  const struct {
    const char* sql;
    bool may_carry;
  } cases[] = {
      {"INSERT INTO T VALUES (1)", true},
      {"UPDATE T SET A = 1 -- the rest of the line", true},
      {"CREATE PROCEDURE P AS SELECT 1", false},
      {"P_SYNC 1, 2", false},
      {"INSERT INTO T VALUES ('open", false},
      {"INSERT INTO T VALUES (1) /* open", false},
      {"SELECT [open", false},
      {"SELECT 1 /* closed */", true},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::MayCarryTrailer(c.sql), c.may_carry) << c.sql;
}

TEST(FloatText, ParsesNumbersOnly) {
  // The values are compared exactly, without a tolerance, so "0.1" has to give the same double as
  // the constant 0.1 in the table.
  for (const auto& c : kFloatCases) EXPECT_EQ(detail::ParseFloatText(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace ortanvel
