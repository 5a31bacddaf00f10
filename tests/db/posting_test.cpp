// Edit and post against the stand-in, through unixODBC and the FreeTDS driver: the row a post
// changes, by key or by its values, its count, cached posts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/query.h"
#include "tests/support/connection_fixture.h"
#include "tests/support/standin_fixture.h"

namespace ortanvel {
namespace {

using testing::CountTexts;
using testing::Events;
using ::testing::HasSubstr;
using testing::PostsCarried;
using testing::TransactionOps;
using testing::UpdateTexts;

using PostingTest = testing::ConnectionFixture;

// ---- edit and post
// --------------------------------------------------------------------------------

TEST_F(PostingTest, PostWithAPrimaryKeyChangesThatRow) {
  standin_.Exec(
      "DADOS",
      "CREATE TABLE INSTRUCOES_SQL (ID INT PRIMARY KEY, SQL VARCHAR(50), INSTRUCOES NTEXT)\n"
      "GO\nINSERT INTO INSTRUCOES_SQL VALUES (1, 'SYNC_A', N'velho a')\nGO\n"
      "INSERT INTO INSTRUCOES_SQL VALUES (2, 'SYNC_B', N'velho b')");
  auto q = Opened("SELECT * FROM DADOS..INSTRUCOES_SQL WITH(NOLOCK) ORDER BY ID");
  q->Next();
  q->Edit();
  q->FieldByName("INSTRUCOES").SetAsString("novo ção b");
  EXPECT_EQ(q->FieldByName("INSTRUCOES").AsString(), "novo ção b");
  q->Post();
  EXPECT_EQ(q->FieldByName("INSTRUCOES").AsString(), "novo ção b");
  const auto rows = Rows("SELECT ID, INSTRUCOES FROM INSTRUCOES_SQL ORDER BY ID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "velho a");
  EXPECT_EQ(rows[1][1], "novo ção b");
  // By the key alone, with the count of changed rows read right after it, in a transaction of its
  // own; switching autocommit back on is the last (empty) rollback.
  EXPECT_EQ(UpdateTexts(standin_), std::vector<std::string>{"UPDATE [DADOS]..[INSTRUCOES_SQL] SET "
                                                            "[INSTRUCOES] = @P1 WHERE [ID] = @P2; "
                                                            "SELECT @@ROWCOUNT"});
  EXPECT_THAT(CountTexts(standin_), ::testing::IsEmpty()) << "a key matches one row at most";
  EXPECT_EQ(TransactionOps(standin_), (std::vector<std::string>{"begin", "commit", "rollback"}));
}

TEST_F(PostingTest, PostWithoutAKeyKeepsNamesakesApart) {
  standin_.Exec("DADOS",
                "CREATE TABLE INSTRUCOES_SQL (SQL VARCHAR(50), INSTRUCOES NTEXT)\nGO\n"
                "INSERT INTO INSTRUCOES_SQL VALUES ('SYNC_X', N'texto um')\nGO\n"
                "INSERT INTO INSTRUCOES_SQL VALUES ('SYNC_X', N'texto dois')\nGO\n"
                "INSERT INTO INSTRUCOES_SQL VALUES ('SYNC_Y', NULL)");
  auto q = Opened("SELECT * FROM INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL LIKE 'SYNC_%'");
  ASSERT_EQ(q->RecordCount(), 3u);
  for (q->First(); !q->Eof(); q->Next()) {
    const std::string old = q->FieldByName("INSTRUCOES").AsString();
    q->Edit();
    q->FieldByName("INSTRUCOES").SetAsString("novo: " + old);
    q->Post();
  }
  const auto rows =
      Rows("SELECT SQL, INSTRUCOES FROM INSTRUCOES_SQL ORDER BY CAST(INSTRUCOES AS NVARCHAR(MAX))");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "novo: ");
  EXPECT_EQ(rows[1][1], "novo: texto dois");
  EXPECT_EQ(rows[2][1], "novo: texto um");
  // Identified by every selected column, long text compared as NVARCHAR(MAX); the rows matching
  // are counted first.
  const std::string by_value =
      "UPDATE [INSTRUCOES_SQL] SET [INSTRUCOES] = @P1 WHERE [SQL] = @P2 AND "
      "CAST([INSTRUCOES] AS NVARCHAR(MAX)) = @P3; SELECT @@ROWCOUNT";
  const std::string by_null =
      "UPDATE [INSTRUCOES_SQL] SET [INSTRUCOES] = @P1 WHERE [SQL] = @P2 AND [INSTRUCOES] IS NULL; "
      "SELECT @@ROWCOUNT";
  const auto updates = UpdateTexts(standin_);
  EXPECT_EQ(std::count(updates.begin(), updates.end(), by_value), 2);
  EXPECT_EQ(std::count(updates.begin(), updates.end(), by_null), 1);
  const auto counts = CountTexts(standin_);
  EXPECT_EQ(std::count(counts.begin(), counts.end(),
                       "SELECT COUNT(*) FROM [INSTRUCOES_SQL] WHERE [SQL] = @P1 AND "
                       "CAST([INSTRUCOES] AS NVARCHAR(MAX)) = @P2"),
            2);
}

// By its key: the update's own count (none) says the row is gone, under either NOCOUNT.
TEST_F(PostingTest, PostByKeyOfAVanishedRowThrowsAndChangesNothing) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT PRIMARY KEY, TEXTO NTEXT)\nGO\n"
                "INSERT INTO T VALUES (1, N'um')\nGO\nINSERT INTO T VALUES (2, N'dois')");
  for (const char* nocount : {"SET NOCOUNT OFF", "SET NOCOUNT ON"}) {
    Exec(nocount);
    auto q = Opened("SELECT * FROM T ORDER BY ID");
    standin_.Exec("DADOS", "DELETE FROM T WHERE ID = 1");
    q->Edit();
    q->FieldByName("TEXTO").SetAsString("meu");
    try {
      q->Post();
      ADD_FAILURE() << nocount << ": posted";
    } catch (const OdbcError& e) {
      EXPECT_STREQ(e.what(), "The row to update was not found in T.") << nocount;
    }
    EXPECT_EQ(Rows("SELECT ID, CAST(TEXTO AS NVARCHAR(MAX)) FROM T ORDER BY ID"),
              (std::vector<std::vector<std::optional<std::string>>>{{"2", "dois"}}))
        << nocount;
    standin_.Exec("DADOS", "INSERT INTO T VALUES (1, N'um')");
  }
}

// Rows identical in every column of a table without a key take the new values together, as
// posting each of them would give them; the result's copies follow, so posting the next one
// finds them again.
TEST_F(PostingTest, PostOfIdenticalRowsChangesThemTogether) {
  standin_.Exec("DADOS",
                "CREATE TABLE INSTRUCOES_SQL (SQL VARCHAR(50), INSTRUCOES NTEXT)\nGO\n"
                "INSERT INTO INSTRUCOES_SQL VALUES ('LOOKUP_USUARIOS', N'de QLM_X')\nGO\n"
                "INSERT INTO INSTRUCOES_SQL VALUES ('LOOKUP_USUARIOS', N'de QLM_X')\nGO\n"
                "INSERT INTO INSTRUCOES_SQL VALUES ('LOOKUP_OUTRO', N'de QLM_X')");
  auto q = Opened(
      "SELECT INSTRUCOES , SQL FROM INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL LIKE "
      "'LOOKUP_%' ORDER BY SQL DESC");
  ASSERT_EQ(q->RecordCount(), 3u);
  for (q->First(); !q->Eof(); q->Next()) {
    q->Edit();
    Field& text = q->FieldByName("INSTRUCOES");
    std::string rewritten = text.AsString();
    if (const auto at = rewritten.find("QLM_X"); at != std::string::npos)
      rewritten.replace(at, 5, "DIC");
    text.SetAsString(rewritten);
    q->Post();
    EXPECT_EQ(q->FieldByName("INSTRUCOES").AsString(), "de DIC");
  }
  EXPECT_EQ(Rows("SELECT SQL, CAST(INSTRUCOES AS NVARCHAR(MAX)) FROM INSTRUCOES_SQL ORDER BY SQL"),
            (std::vector<std::vector<std::optional<std::string>>>{{"LOOKUP_OUTRO", "de DIC"},
                                                                  {"LOOKUP_USUARIOS", "de DIC"},
                                                                  {"LOOKUP_USUARIOS", "de DIC"}}));
  // Every post committed.
  const auto ops = TransactionOps(standin_);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "commit"), 3);
}

// The count is the update's own, whatever the connection's SET NOCOUNT says.
TEST_F(PostingTest, PostCountsItsRowsUnderNocount) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT PRIMARY KEY, TEXTO NTEXT)\nGO\n"
                "INSERT INTO T VALUES (1, N'um')\nGO\nCREATE TABLE U (NOME VARCHAR(9), TEXTO NTEXT)"
                "\nGO\nINSERT INTO U VALUES ('a', N'um')\nGO\nINSERT INTO U VALUES ('a', N'um')");
  Exec("SET NOCOUNT ON");
  for (const char* table : {"T", "U"}) {
    auto q = Opened(std::string("SELECT * FROM ") + table);
    q->Edit();
    q->FieldByName("TEXTO").SetAsString("dois");
    EXPECT_NO_THROW(q->Post()) << table;
  }
  EXPECT_EQ(Rows("SELECT CAST(TEXTO AS NVARCHAR(MAX)) FROM T")[0][0], "dois");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM U WHERE CAST(TEXTO AS NVARCHAR(MAX)) = 'dois'")[0][0], "2");
}

// A null field set to the empty text it reads as stays null; any other text replaces the null.
TEST_F(PostingTest, PostKeepsANullThatReadsAsTheNewText) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT PRIMARY KEY, TEXTO NTEXT, NOME VARCHAR(9))\nGO\n"
                "INSERT INTO T VALUES (1, NULL, NULL)\nGO\nINSERT INTO T VALUES (2, NULL, 'x')");
  auto q = Opened("SELECT * FROM T ORDER BY ID");
  q->Edit();
  q->FieldByName("TEXTO").SetAsString("");
  q->FieldByName("NOME").SetAsString("");
  q->Post();
  EXPECT_TRUE(q->FieldByName("TEXTO").IsNull());
  q->Next();
  q->Edit();
  q->FieldByName("TEXTO").SetAsString("agora");
  q->FieldByName("NOME").SetAsString("");
  q->Post();
  EXPECT_EQ(Rows("SELECT ID, CAST(TEXTO AS NVARCHAR(MAX)), NOME FROM T ORDER BY ID"),
            (std::vector<std::vector<std::optional<std::string>>>{{"1", std::nullopt, std::nullopt},
                                                                  {"2", "agora", ""}}));
}

TEST_F(PostingTest, PostThatFindsNoRowThrowsAndChangesNothing) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (NOME VARCHAR(50), TEXTO NTEXT)\nGO\n"
                "INSERT INTO T VALUES ('A', N'um')");
  auto q = Opened("SELECT * FROM T");
  standin_.Exec("DADOS", "UPDATE T SET TEXTO = N'mudado por outro'");
  q->Edit();
  q->FieldByName("TEXTO").SetAsString("meu");
  try {
    q->Post();
    FAIL() << "posted";
  } catch (const OdbcError& e) {
    EXPECT_STREQ(e.what(), "The row to update was not found in T.");
  }
  EXPECT_EQ(Rows("SELECT TEXTO FROM T")[0][0], "mudado por outro");
  EXPECT_EQ(TransactionOps(standin_), (std::vector<std::string>{"begin", "rollback", "rollback"}));
  // Autocommit is on again: a plain statement takes effect at once.
  Exec("INSERT INTO T VALUES ('B', N'dois')");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T")[0][0], "2");
}

// Kept posts written back in requests of up to a hundred rows, the rows of a request by their
// values in one set-based update; the first row that fails ends them (rows before it written, it
// and those after it not). A request the server declines goes again with its rows each on its
// own, which finds the failing row as posting them one after the other would.
struct CachedPostCase {
  const char* name;
  int rows = 250;
  int failing = 0;  // 1-based row whose post fails (or that gets a twin); 0: none
  enum class Fault { None, TooLong, Gone, Twin } fault = Fault::None;
  int post_requests;       // requests carrying posts
  int posts_sent;          // the posts they carry together
  std::string error = {};  // the error ApplyUpdates raises; empty: none
};

const std::vector<CachedPostCase> kCachedPostCases = {
    {.name = "AllRowsInRequestsOfAHundred", .post_requests = 3, .posts_sent = 250},
    {.name = "FewRowsInOneRequest", .rows = 7, .post_requests = 1, .posts_sent = 7},
    {// The second request is declined and sent again row by row.
     .name = "ServerErrorStopsAtThatRow",
     .failing = 150,
     .fault = CachedPostCase::Fault::TooLong,
     .post_requests = 3,
     .posts_sent = 300,
     .error = "String or binary data would be truncated"},
    {.name = "FirstRowFails",
     .failing = 1,
     .fault = CachedPostCase::Fault::TooLong,
     .post_requests = 2,
     .posts_sent = 200,
     .error = "String or binary data would be truncated"},
    {.name = "RowGoneStopsAtThatRow",
     .failing = 101,
     .fault = CachedPostCase::Fault::Gone,
     .post_requests = 3,
     .posts_sent = 300,
     .error = "The row to update was not found in T."},
    {// Without a key, rows identical in every selected column take the new values together.
     .name = "IdenticalRowsWrittenTogether",
     .failing = 250,
     .fault = CachedPostCase::Fault::Twin,
     .post_requests = 3,
     .posts_sent = 250},
};

void PrintTo(const CachedPostCase& c, std::ostream* os) { *os << c.name; }

class CachedPosts : public testing::ConnectionFixture,
                    public ::testing::WithParamInterface<CachedPostCase> {};

TEST_P(CachedPosts, WrittenInFewRequestsUpToTheFirstFailure) {
  const CachedPostCase& c = GetParam();
  // Without a key: each row is found by its original values.
  std::string script = "CREATE TABLE T (ID INT, NOME VARCHAR(8))";
  for (int id = 1; id <= c.rows; ++id)
    script += "\nGO\nINSERT INTO T VALUES (" + std::to_string(id) + ", 'velho')";
  standin_.Exec("DADOS", script);
  auto q = Opened("SELECT ID, NOME FROM T ORDER BY ID");
  q->SetCachedUpdates(true);
  for (q->First(); !q->Eof(); q->Next()) {
    const int id = std::stoi(q->FieldByName("ID").AsString());
    q->Edit();
    const bool fails = id == c.failing;
    q->FieldByName("NOME").SetAsString(
        fails && c.fault == CachedPostCase::Fault::TooLong ? "longo demais" : "novo");
    q->Post();
  }
  const std::string failing = std::to_string(c.failing);
  if (c.fault == CachedPostCase::Fault::Gone)
    standin_.Exec("DADOS", "DELETE FROM T WHERE ID = " + failing);
  if (c.fault == CachedPostCase::Fault::Twin)
    standin_.Exec("DADOS", "INSERT INTO T VALUES (" + failing + ", 'velho')");
  const std::size_t before = standin_.Journal().size();

  std::string error;
  try {
    q->ApplyUpdates();
  } catch (const OdbcError& e) {
    error = e.what();
  }
  if (c.error.empty())
    EXPECT_EQ(error, "");
  else
    EXPECT_THAT(error, HasSubstr(c.error));

  // Every row before the failing one written, none from it on.
  const bool fails = c.failing != 0 && c.fault != CachedPostCase::Fault::Twin;
  const int written = fails ? c.failing - 1 : c.rows;
  const auto rows = Rows("SELECT ID, NOME FROM T ORDER BY ID, NOME");
  for (const auto& row : rows) {
    const int id = std::stoi(*row[0]);
    EXPECT_EQ(*row[1], id <= written ? "novo" : "velho") << "row " << id;
  }
  // The cached rows show what was written.
  q->First();
  EXPECT_EQ(q->FieldByName("NOME").AsString(), written >= 1 ? "novo" : "velho");

  // No row after the failing one's request is sent.
  int post_requests = 0, posts_sent = 0;
  const auto journal = standin_.Journal();
  for (std::size_t k = before; k < journal.size(); ++k) {
    const int posts = PostsCarried(journal[k].text);
    post_requests += posts > 0;
    posts_sent += posts;
  }
  EXPECT_EQ(post_requests, c.post_requests);
  EXPECT_EQ(posts_sent, c.posts_sent);
  // The transactions are the batch's own: the driver was asked for none.
  EXPECT_TRUE(Events(standin_, "tm").empty());
  // Nothing stays open: a plain statement takes effect at once.
  Exec("INSERT INTO T VALUES (999, 'depois')");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE ID = 999")[0][0], "1");
}

INSTANTIATE_TEST_SUITE_P(Cases, CachedPosts, ::testing::ValuesIn(kCachedPostCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Kept posts by their values go in one set-based update only where that changes what posting
// them one after the other would: duplicates, a row changed or added by someone else before the
// posts are written, rows that are namesakes only under the server's collation (which ignores
// case), a post meeting the values an earlier one wrote. Each case's rows are what the posts one
// after the other give; the requests show when the server declined the update and the posts went
// again on their own.
struct SetPostCase {
  const char* name;
  std::vector<std::pair<std::string, std::optional<std::string>>> rows;  // NOME, TEXTO
  std::vector<std::optional<std::string>> edits;  // the new TEXTO of each row; nullopt: none
  std::string between = {};  // run by another session before the posts are written
  std::vector<std::vector<std::optional<std::string>>> after;  // NOME, TEXTO by ORD
  std::string error = {};
  // Per request: "<posts in set-based updates> set / <posts on their own> alone".
  std::vector<std::string> requests;
};

const std::vector<SetPostCase> kSetPostCases = {
    {.name = "DistinctRowsInOneUpdate",
     .rows = {{"a", "1"}, {"b", "2"}, {"c", std::nullopt}, {"d", "4"}},
     .edits = {"x1", "x2", "x3", "x4"},
     .after = {{"a", "x1"}, {"b", "x2"}, {"c", "x3"}, {"d", "x4"}},
     // The row with a NULL has a condition of its own shape: an update of its own.
     .requests = {"4 set / 0 alone"}},
    {// The second duplicate's post writes what the first one wrote: on its own.
     .name = "DuplicatesTogether",
     .rows = {{"a", "1"}, {"a", "1"}, {"b", "2"}},
     .edits = {"1!", "1!", "2!"},
     .after = {{"a", "1!"}, {"a", "1!"}, {"b", "2!"}},
     .requests = {"2 set / 1 alone"}},
    {.name = "RowChangedInBetween",
     .rows = {{"a", "1"}, {"b", "2"}, {"c", "3"}},
     .edits = {"x1", "x2", "x3"},
     .between = "UPDATE T SET TEXTO = 'z' WHERE NOME = 'b'",
     .after = {{"a", "x1"}, {"b", "z"}, {"c", "3"}},
     .error = "The row to update was not found in T.",
     .requests = {"3 set / 0 alone", "0 set / 3 alone"}},
    {.name = "DuplicateAddedInBetween",
     .rows = {{"a", "1"}, {"b", "2"}},
     .edits = {"x1", "x2"},
     .between = "INSERT INTO T VALUES (9, 'a', '1')",
     .after = {{"a", "x1"}, {"b", "x2"}, {"a", "x1"}},
     .requests = {"2 set / 0 alone"}},
    {// The first post matches both rows, so the second one finds neither.
     .name = "NamesakesUnderTheCollation",
     .rows = {{"a", "1"}, {"A", "1"}},
     .edits = {"xa", "xA"},
     .after = {{"a", "xa"}, {"A", "xa"}},
     .error = "The row to update was not found in T.",
     .requests = {"2 set / 0 alone", "0 set / 2 alone"}},
    {// What the first post writes meets the second one's condition only under the collation.
     .name = "WrittenValueMeetsALaterPostUnderTheCollation",
     .rows = {{"a", "p"}, {"a", "Q"}},
     .edits = {"q", "r"},
     .after = {{"a", "r"}, {"a", "r"}},
     .requests = {"2 set / 0 alone", "0 set / 2 alone"}},
    {// The same exactly: the second post starts an update of its own.
     .name = "WrittenValueMeetsALaterPost",
     .rows = {{"a", "p"}, {"a", "q"}},
     .edits = {"q", "r"},
     .after = {{"a", "r"}, {"a", "r"}},
     .requests = {"2 set / 0 alone"}},
    {.name = "OnlyEditedRows",
     .rows = {{"a", "1"}, {"b", "2"}, {"c", "3"}},
     .edits = {std::nullopt, "x2", std::nullopt},
     .after = {{"a", "1"}, {"b", "x2"}, {"c", "3"}},
     .requests = {"1 set / 0 alone"}},
};

void PrintTo(const SetPostCase& c, std::ostream* os) { *os << c.name; }

class SetPosts : public testing::ConnectionFixture,
                 public ::testing::WithParamInterface<SetPostCase> {};

TEST_P(SetPosts, WriteWhatPostsOneAfterTheOtherWould) {
  const SetPostCase& c = GetParam();
  std::string script = "CREATE TABLE T (ORD INT, NOME VARCHAR(20), TEXTO VARCHAR(20))";
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    const auto& [name, text] = c.rows[k];
    script += "\nGO\nINSERT INTO T VALUES (" + std::to_string(k + 1) + ", '" + name + "', " +
              (text ? "'" + *text + "'" : std::string("NULL")) + ")";
  }
  standin_.Exec("DADOS", script);
  auto q = Opened("SELECT NOME, TEXTO FROM T ORDER BY ORD");
  q->SetCachedUpdates(true);
  std::size_t k = 0;
  for (q->First(); !q->Eof(); q->Next(), ++k) {
    if (!c.edits[k]) continue;
    q->Edit();
    q->FieldByName("TEXTO").SetAsString(*c.edits[k]);
    q->Post();
  }
  if (!c.between.empty()) standin_.Exec("DADOS", c.between);
  const std::size_t before = standin_.Journal().size();

  std::string error;
  try {
    q->ApplyUpdates();
  } catch (const OdbcError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(Rows("SELECT NOME, TEXTO FROM T ORDER BY ORD"), c.after);
  std::vector<std::string> requests;
  const auto journal = standin_.Journal();
  for (std::size_t j = before; j < journal.size(); ++j) {
    const int posts = PostsCarried(journal[j].text);
    if (posts == 0) continue;
    int alone = 0;
    for (auto at = journal[j].text.find("UPDATE [T]"); at != std::string::npos;
         at = journal[j].text.find("UPDATE [T]", at + 1))
      ++alone;
    requests.push_back(std::to_string(posts - alone) + " set / " + std::to_string(alone) +
                       " alone");
  }
  EXPECT_EQ(requests, c.requests);
  // Nothing stays open: a plain statement takes effect at once.
  Exec("INSERT INTO T VALUES (999, 'depois', NULL)");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE ORD = 999")[0][0], "1");
}

INSTANTIATE_TEST_SUITE_P(Cases, SetPosts, ::testing::ValuesIn(kSetPostCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PostingTest, CachedPostsLookUpTheKeyOnce) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT PRIMARY KEY, NOME VARCHAR(8))\nGO\n"
                "INSERT INTO T VALUES (1, 'a')\nGO\nINSERT INTO T VALUES (2, 'b')");
  auto q = Opened("SELECT ID, NOME FROM T ORDER BY ID");
  q->SetCachedUpdates(true);
  for (int round = 0; round < 2; ++round) {
    for (q->First(); !q->Eof(); q->Next()) {
      q->Edit();
      q->FieldByName("NOME").SetAsString("r" + std::to_string(round));
      q->Post();
    }
    q->ApplyUpdates();
    q->ApplyUpdates();  // nothing kept: nothing sent
  }
  EXPECT_EQ(Rows("SELECT NOME FROM T ORDER BY ID"),
            (std::vector<std::vector<std::optional<std::string>>>{{"r1"}, {"r1"}}));
  int key_lookups = 0, post_requests = 0;
  for (const auto& e : Events(standin_, "rpc")) {
    if (e.proc == "sp_pkeys") ++key_lookups;
    if (e.text.find("UPDATE [T] SET [NOME] = @P1 WHERE [ID] = @P2") != std::string::npos)
      ++post_requests;
  }
  EXPECT_EQ(key_lookups, 1);
  EXPECT_EQ(post_requests, 2);
}

}  // namespace
}  // namespace ortanvel
