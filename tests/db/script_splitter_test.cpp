// The script splitter: delimiters, routine bodies, and everything inside literals and comments
// that must not end a statement.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "db/tsql/splitter.h"

namespace ortanvel {
namespace {

// Serves two tables: in kSplitCases the expected list holds single statements, in kBatchCases
// whole batches.
struct SplitCase {
  const char* name;
  std::string script;
  // Compared byte for byte. A ";" that splits is dropped, but the blanks after it open the next
  // statement: "SELECT 1; SELECT 2" gives "SELECT 1" and " SELECT 2". The line break before a GO
  // line stays with the statement above, while the GO line goes together with its own break.
  std::vector<std::string> statements;
};

// Keeps failure output to the case's name, since the scripts can run over many lines.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// The body cases follow a nesting level. AS, BEGIN and CASE each raise it, END lowers it, and a
// ";" splits only at level zero; a BEGIN directly after AS, comments aside, shares its level. "AS
// BEGIN SELECT 1; END;" goes 1, 0 and splits at the last ";". "AS SET NOCOUNT ON; BEGIN SELECT 1;
// END;" goes 1, 2, 1 and does not. A column alias counts as an AS too, so "SELECT A AS B FROM T;
// SELECT 2" stays whole until GO. A GO line ends the statement even at an open level, but not
// inside a literal or comment.
const SplitCase kSplitCases[] = {
    // Delimiters.
    {"Semicolons", "SELECT 1; SELECT 2", {"SELECT 1", " SELECT 2"}},
    {"EmptyStatementsSkipped", "SELECT 1;;  ;\r\n\t;", {"SELECT 1"}},
    {"EmptyText", "", {}},
    {"TextEndingWithoutDelimiter", "INSERT INTO T VALUES (1)", {"INSERT INTO T VALUES (1)"}},
    {"GoLineLf", "SELECT 1\nGO\nSELECT 2\n", {"SELECT 1\n", "SELECT 2\n"}},
    {"GoLineCrLf", "SELECT 1\r\nGO\r\nSELECT 2", {"SELECT 1\r\n", "SELECT 2"}},
    {"GoAnyCaseWithBlanksAndTrailingComment",
     "SELECT 1\n  go \t-- next batch; GO\nSELECT 2",
     {"SELECT 1\n", "SELECT 2"}},
    {"GoWithCommentWithoutBlank", "SELECT 1\r\nGo--x\r\nSELECT 2", {"SELECT 1\r\n", "SELECT 2"}},
    {"GoAtEndOfText", "SELECT 1\nGO", {"SELECT 1\n"}},
    {"GoAtStartOfText", "GO\nSELECT 1\nGO\nGO\n", {"SELECT 1\n"}},
    {"GoNotAloneOnItsLine", "SELECT 1 GO\nSELECT 2", {"SELECT 1 GO\nSELECT 2"}},
    {"GoWithCountIsNotADelimiter", "SELECT 1\nGO 2\n", {"SELECT 1\nGO 2\n"}},
    {"GotoIsNotGo", "GOTO L\nL: SELECT 1", {"GOTO L\nL: SELECT 1"}},
    {"GoAfterLineComment", "SELECT 1 -- x\nGO\nSELECT 2", {"SELECT 1 -- x\n", "SELECT 2"}},
    {"SlashLine", "SELECT 1\n/\nSELECT 2", {"SELECT 1\n", "SELECT 2"}},
    {"SlashLineWithBlanksCrLf", "SELECT 1\r\n  /  \r\nSELECT 2", {"SELECT 1\r\n", "SELECT 2"}},
    {"DivisionAtLineStart", "SELECT 4\n/ 2; SELECT 2", {"SELECT 4\n/ 2", " SELECT 2"}},
    {"DivisionInLine", "SELECT 4 / 2\n/2", {"SELECT 4 / 2\n/2"}},

    // Literals, identifiers and comments.
    {"SemicolonInString",
     "INSERT INTO T VALUES ('a;b'); SELECT 2",
     {"INSERT INTO T VALUES ('a;b')", " SELECT 2"}},
    {"DoubledQuoteInString",
     "SELECT 'it''s; here'; SELECT 2",
     {"SELECT 'it''s; here'", " SELECT 2"}},
    {"NationalString", "SELECT N'a;GO'; SELECT 2", {"SELECT N'a;GO'", " SELECT 2"}},
    {"GoLineInsideString", "SELECT 'x\nGO\ny'\nGO\nSELECT 2", {"SELECT 'x\nGO\ny'\n", "SELECT 2"}},
    {"QuotedIdentifier",
     "SELECT \"a;\"\"b\" FROM T; SELECT 2",
     {"SELECT \"a;\"\"b\" FROM T", " SELECT 2"}},
    {"BracketedIdentifier",
     "SELECT [a]];b] FROM T; SELECT 2",
     {"SELECT [a]];b] FROM T", " SELECT 2"}},
    {"LineComment", "SELECT 1 -- a; b\n; SELECT 2", {"SELECT 1 -- a; b\n", " SELECT 2"}},
    {"ApostropheInLineComment",
     "SELECT 1 -- it's\n; SELECT 2",
     {"SELECT 1 -- it's\n", " SELECT 2"}},
    {"BlockCommentWithGoLine",
     "SELECT 1 /* ;\nGO\n */; SELECT 2",
     {"SELECT 1 /* ;\nGO\n */", " SELECT 2"}},
    {"NestedBlockComment",
     "SELECT 1 /* a /* b */ ; c */; SELECT 2",
     {"SELECT 1 /* a /* b */ ; c */", " SELECT 2"}},
    {"CommentOnlyStatementsSkipped", "SELECT 1;\n-- trailing note\n/* and */", {"SELECT 1"}},
    {"UnterminatedStringRunsToEnd", "SELECT 'abc; GO", {"SELECT 'abc; GO"}},
    {"UnterminatedCommentRunsToEnd", "SELECT 1 /* ; \nGO\n", {"SELECT 1 /* ; \nGO\n"}},
    {"KeywordsInLiteralsAndCommentsDoNotCount",
     "SELECT 'AS', [BEGIN], \"CASE\" /* DECLARE */ -- AS\n; SELECT 2",
     {"SELECT 'AS', [BEGIN], \"CASE\" /* DECLARE */ -- AS\n", " SELECT 2"}},
    {"KeywordsAreWholeWordsOnly",
     "SELECT CATEGORY, BEGINNING, ENDED, @AS, AS_OF FROM T ORDER BY X ASC; SELECT 2",
     {"SELECT CATEGORY, BEGINNING, ENDED, @AS, AS_OF FROM T ORDER BY X ASC", " SELECT 2"}},

    // Routine bodies and nesting.
    {"ProcedureBodyWithSemicolonsInBeginEndAndCaseEnd",
     "CREATE PROCEDURE P AS\nBEGIN\n  SELECT CASE WHEN 1 = 1 THEN 'a' ELSE 'b' END;\n"
     "  UPDATE T SET A = 1;\nEND;\nSELECT 2",
     {"CREATE PROCEDURE P AS\nBEGIN\n  SELECT CASE WHEN 1 = 1 THEN 'a' ELSE 'b' END;\n"
      "  UPDATE T SET A = 1;\nEND",
      "\nSELECT 2"}},
    {"LowerCaseBody",
     "create procedure p as begin select 1; end; select 2",
     {"create procedure p as begin select 1; end", " select 2"}},
    {"BodyWithoutBeginRunsUntilGo",
     "CREATE PROC P AS\nSELECT 1;\nSELECT 2;\nGO\nSELECT 3",
     {"CREATE PROC P AS\nSELECT 1;\nSELECT 2;\n", "SELECT 3"}},
    {"BodyRunsToEndOfText",
     "ALTER PROCEDURE P AS SELECT 1; SELECT 2",
     {"ALTER PROCEDURE P AS SELECT 1; SELECT 2"}},
    {"AsThenCommentThenBeginCountsOnce",
     "CREATE TRIGGER TR ON T FOR INSERT AS /* c */ -- d\n BEGIN SELECT 1; END; SELECT 2",
     {"CREATE TRIGGER TR ON T FOR INSERT AS /* c */ -- d\n BEGIN SELECT 1; END", " SELECT 2"}},
    {"AsNotDirectlyFollowedByBeginCountsTwice",
     "CREATE PROCEDURE P AS SET NOCOUNT ON; BEGIN SELECT 1; END; SELECT 2",
     {"CREATE PROCEDURE P AS SET NOCOUNT ON; BEGIN SELECT 1; END; SELECT 2"}},
    {"FunctionBodyEndedByGo",
     "CREATE FUNCTION F() RETURNS INT AS BEGIN RETURN 1; END\nGO\nSELECT 2",
     {"CREATE FUNCTION F() RETURNS INT AS BEGIN RETURN 1; END\n", "SELECT 2"}},
    {"TryCatchBlocks",
     "BEGIN TRY SELECT 1; END TRY BEGIN CATCH SELECT 2; END CATCH; SELECT 3",
     {"BEGIN TRY SELECT 1; END TRY BEGIN CATCH SELECT 2; END CATCH", " SELECT 3"}},
    {"DeclareAtDepthZeroEndsAtSemicolon",
     "DECLARE @X INT; SET @X = 1; SELECT @X",
     {"DECLARE @X INT", " SET @X = 1", " SELECT @X"}},
    {"CaseEndInPlainStatement",
     "UPDATE T SET A = CASE WHEN B = 1 THEN 2 END; SELECT 2",
     {"UPDATE T SET A = CASE WHEN B = 1 THEN 2 END", " SELECT 2"}},
    {"CreateTableIsNoBody",
     "CREATE TABLE T (A INT); SELECT 2",
     {"CREATE TABLE T (A INT)", " SELECT 2"}},
    {"AliasAsOpensALevel",
     "SELECT A AS B FROM T; SELECT 2\nGO\nSELECT 3",
     {"SELECT A AS B FROM T; SELECT 2\n", "SELECT 3"}},
};

class ScriptSplitter : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ScriptSplitter, Splits) {
  const SplitCase& c = GetParam();
  const std::vector<std::string_view> got = SplitScript(c.script);
  // Copied into strings because a vector of string_view cannot be compared with the expected
  // vector of strings.
  std::vector<std::string> statements(got.begin(), got.end());
  EXPECT_EQ(statements, c.statements);
}

// The case name becomes the end of the test's name, so it must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ScriptSplitter, ::testing::ValuesIn(kSplitCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What the script leaves open, with the line it opens on; the statements stay as SplitScript
// gives them.
// Batches: the statements up to each GO or "/" line in one request, joined by the ";" that ended
// each; what must open its batch alone.
const SplitCase kBatchCases[] = {
    {"SemicolonsJoinedUpToGo",
     "INSERT INTO T VALUES (1);\r\nINSERT INTO T VALUES (2);\r\nGO\r\nSELECT 3; SELECT 4",
     {"INSERT INTO T VALUES (1);\r\nINSERT INTO T VALUES (2)", "SELECT 3; SELECT 4"}},
    {"EmptyStatementsLeaveNoGap", "SELECT 1;; ;\nSELECT 2;\n;", {"SELECT 1;\nSELECT 2"}},
    {"GoRightAfterSemicolon", "SELECT 1;\nGO\nSELECT 2;\nGO\n", {"SELECT 1", "SELECT 2"}},
    {"SlashLineEndsABatch",
     "SELECT 1; SELECT 2\n/\nSELECT 3",
     {"SELECT 1; SELECT 2\n", "SELECT 3"}},
    {"ProcedureAloneBetweenStatements",
     "SELECT 1;\nCREATE PROCEDURE P AS BEGIN SELECT 2; END\nGO\nSELECT 3",
     {"SELECT 1", "\nCREATE PROCEDURE P AS BEGIN SELECT 2; END\n", "SELECT 3"}},
    {"ViewTriggerFunctionAlone",
     "SELECT 1;\nCREATE VIEW V AS SELECT 2\nGO\nSELECT 3;\n/* t */ ALTER TRIGGER TR ON T AFTER "
     "INSERT AS SELECT 4\nGO\nSELECT 5;\nCREATE FUNCTION F() RETURNS INT AS BEGIN RETURN 1 END",
     {"SELECT 1", "\nCREATE VIEW V AS SELECT 2\n", "SELECT 3",
      "\n/* t */ ALTER TRIGGER TR ON T AFTER INSERT AS SELECT 4\n", "SELECT 5",
      "\nCREATE FUNCTION F() RETURNS INT AS BEGIN RETURN 1 END"}},
    {"CreateOrAlterAlone",
     "SELECT 1;\nCREATE OR ALTER PROC P AS SELECT 2\nGO\n",
     {"SELECT 1", "\nCREATE OR ALTER PROC P AS SELECT 2\n"}},
    {"SchemaAlone",
     "SELECT 1; CREATE SCHEMA S; SELECT 2",
     {"SELECT 1", " CREATE SCHEMA S", " SELECT 2"}},
    {"ProcedureCalledByNameAlone",
     "SELECT 1;\nsp_who;\nSELECT 2",
     {"SELECT 1", "\nsp_who", "\nSELECT 2"}},
    {"OtherObjectsJoined",
     "CREATE TABLE T (A INT);\nALTER TABLE T ADD B INT;\nDROP VIEW V",
     {"CREATE TABLE T (A INT);\nALTER TABLE T ADD B INT;\nDROP VIEW V"}},
    {"OnlyGoLines", "GO\n\nGO\n", {}},
};

// Statements that must open their batch, such as CREATE VIEW, CREATE SCHEMA or a procedure called
// by its bare name, split the run around them: "SELECT 1;\nsp_who;\nSELECT 2" gives three batches
// with no GO in it. CREATE TABLE, ALTER TABLE and DROP VIEW are joined like plain statements.
class ScriptBatches : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ScriptBatches, Groups) {
  const SplitCase& c = GetParam();
  // The qualified name is needed because the plain one means the fixture here. A batch need not be
  // one stretch of the script: "SELECT 1;; ;\nSELECT 2;\n;" gives "SELECT 1;\nSELECT 2", with the
  // empty statements cut out of the middle and the final \";\" dropped.
  EXPECT_EQ(ortanvel::ScriptBatches(c.script), c.statements);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptBatches, ::testing::ValuesIn(kBatchCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct OpenCase {
  const char* name;
  std::string script;
  std::optional<tsql::Unterminated> unterminated;
};
// Prints the name alone, as for the other case tables.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

const OpenCase kOpenCases[] = {
    {"NothingOpen", "SELECT 'a' -- b\n/* c */ SELECT [d]; SELECT \"e\"", std::nullopt},
    {"String", "SELECT 1;\nSELECT 'abc; GO", tsql::Unterminated{tsql::PieceKind::kString, 2}},
    {"NationalString", "SELECT N'x\n\ny", tsql::Unterminated{tsql::PieceKind::kString, 1}},
    {"QuotedIdentifier", "SELECT 1\nGO\nSELECT \"a\"\"b",
     tsql::Unterminated{tsql::PieceKind::kQuotedIdentifier, 3}},
    {"BracketedIdentifier", "SELECT [a]]",
     tsql::Unterminated{tsql::PieceKind::kBracketedIdentifier, 1}},
    {"BlockComment", "SELECT 1 /* ; \nGO\n", tsql::Unterminated{tsql::PieceKind::kBlockComment, 1}},
    {"NestedBlockComment", "SELECT 1\n/* a /* b */\n",
     tsql::Unterminated{tsql::PieceKind::kBlockComment, 2}},
    {"InsideARoutineBody", "CREATE PROCEDURE P AS\nBEGIN\n  SELECT 'x;\nEND",
     tsql::Unterminated{tsql::PieceKind::kString, 3}},
    {"LineCommentAtTheEndIsClosed", "SELECT 1 -- note", std::nullopt},
};  // namespace ortanvel

class ScriptSplitterOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ScriptSplitterOpen, ReportsWhatIsLeftOpen) {
  const OpenCase& c = GetParam();
  const ScriptSplit split = SplitScriptChecked(c.script);
  EXPECT_EQ(split.unterminated, c.unterminated);
  // An open literal must not change the split: the unfinished tail is still returned as the last
  // statement. Comparing with SplitScript leaves the expected statements to the first table.
  EXPECT_EQ(split.statements, SplitScript(c.script));
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptSplitterOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The scanner reads the text in blocks: every token must be found, and every word read whole,
// wherever it falls in a block.
TEST(ScriptSplitterBlocks, TokensAtEveryOffset) {
  // Each pass lengthens every filler by one byte, and the shifts add up along the script. The
  // first ";" moves from offset 17 to 156 one byte at a time, while the block comment's opening
  // moves three bytes a pass, the procedure's AS six and the GO line seven.
  for (std::size_t pad = 0; pad < 140; ++pad) {
    // At least one x is needed: with an empty filler the first statement would read "SELECT AS
    // FROM T", where AS is a word of its own, opens a level and keeps the following ";" from
    // splitting.
    const std::string filler(pad + 1, 'x');
    // The decoys are each a ";" that must not split: in a string, in a block comment, in a line
    // comment and in a routine body. In the procedure AS BEGIN raises the level to 1, CASE to 2,
    // the first END returns it to 1, so both inner semicolons stay, and the last END brings it to
    // 0 for the ";" that follows.
    const std::vector<std::string> expected = {
        "SELECT " + filler + "AS FROM T",  // a word ending in AS is no keyword
        " SELECT '" + filler + ";' FROM [" + filler + "]]" + "]",
        " SELECT 1 /* " + filler + " ; */ -- " + filler + ";\n",
        " CREATE PROCEDURE " + filler +
            " AS BEGIN SELECT CASE WHEN 1 = 1 THEN 2 END; SELECT 3; END",
        "\nSELECT " + filler + "\n",
        "SELECT 3",
    };
    // Puts the delimiters back. The third statement ends in a line break so that the ";" after it
    // falls outside its line comment, and the fifth ends in one so that GO stands alone on its
    // line without a ";" before it.
    std::string script = expected[0] + ";" + expected[1] + ";" + expected[2] + ";" + expected[3] +
                         ";" + expected[4] + "GO\n" + expected[5];
    // The script is a named variable because string_views own no text, so it has to live until
    // they have been copied for the comparison.
    const std::vector<std::string_view> got = SplitScript(script);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), expected) << "pad " << pad;
  }
}

}  // namespace
}  // namespace ortanvel
