// Queries against the stand-in, through unixODBC and the FreeTDS driver: statements and their
// results, errors and messages, parameters, long text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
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

using testing::Events;
using ::testing::HasSubstr;

using QueryTest = testing::ConnectionFixture;

// ---- statements and results
// -----------------------------------------------------------------------

TEST_F(QueryTest, OpenReadsEveryRowWithTypesAndNulls) {
  // Each GO line ends a batch. The second INSERT gives a value for ID alone, so the other six
  // columns of that row are NULL, which the checks on row 2 rely on.
  standin_.Exec(
      "DADOS",
      "CREATE TABLE T (ID INT, NOME VARCHAR(50), WIDE NVARCHAR(50), TEXTO NTEXT, "
      "V FLOAT, N NUMERIC(15,2), B BINARY(4))\nGO\n"
      "INSERT INTO T VALUES (1, 'Mária', N'Ação', N'çãõ long', 1.5, 12345.67, 0x0102FF00)\n"
      "GO\nINSERT INTO T (ID) VALUES (2)");
  auto q = Opened("SELECT * FROM T WITH(NOLOCK) ORDER BY ID");
  ASSERT_EQ(q->RecordCount(), 2u);
  ASSERT_EQ(q->FieldCount(), 7u);
  EXPECT_EQ(q->Fields(1).Name(), "NOME");
  // The column is NOME and the lookup says "nome": field names are found without regard to case.
  EXPECT_EQ(q->FieldByName("nome").AsString(), "Mária");
  EXPECT_EQ(q->FieldByName("WIDE").AsString(), "Ação");
  EXPECT_EQ(q->FieldByName("TEXTO").AsString(), "çãõ long");
  EXPECT_EQ(q->FieldByName("V").AsFloat(), 1.5);
  EXPECT_EQ(q->FieldByName("V").AsString(), "1.5");
  // This is exact equality on doubles: the NUMERIC has to come out as the same double the literal
  // 12345.67 gives, not merely close to it.
  EXPECT_EQ(q->FieldByName("N").AsFloat(), 12345.67);
  // The length 4 is needed because the value ends in a zero byte. Built from the bare literal, the
  // string would stop after three bytes.
  EXPECT_EQ(q->FieldByName("B").AsString(), std::string("\x01\x02\xff\x00", 4));
  EXPECT_FALSE(q->FieldByName("TEXTO").IsNull());
  q->Next();
  // Standing on the last row is not yet the end. Eof turns true with the Next() that moves past
  // it.
  EXPECT_FALSE(q->Eof());
  EXPECT_EQ(q->FieldByName("ID").AsFloat(), 2);
  // Starts at 1 because field 0 is ID, which has the value 2 in this row.
  for (std::size_t i = 1; i < q->FieldCount(); ++i) EXPECT_TRUE(q->Fields(i).IsNull()) << i;
  // A null field converts to 0 or to an empty string without an error, so IsNull() has to be asked
  // to tell it from a stored 0 or ''.
  EXPECT_EQ(q->FieldByName("V").AsFloat(), 0);
  EXPECT_EQ(q->FieldByName("NOME").AsString(), "");
  q->Next();
  EXPECT_TRUE(q->Eof());
  // At the end every field reads as null.
  EXPECT_TRUE(q->FieldByName("ID").IsNull());
  // Going back from past the end works without opening the query again: the row read is ID 1.
  q->First();
  EXPECT_EQ(q->FieldByName("ID").AsString(), "1");
}

TEST_F(QueryTest, EmptyResultIsOpenWithNullFields) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT)");
  auto q = Opened("SELECT ID FROM T");
  EXPECT_TRUE(q->Active());
  // No rows is not a failure: the query is active, at its end from the start, and its columns can
  // be looked up and read as null instead of throwing.
  EXPECT_EQ(q->RecordCount(), 0u);
  EXPECT_TRUE(q->Eof());
  EXPECT_TRUE(q->FieldByName("ID").IsNull());
}

TEST_F(QueryTest, FieldMistakesNameTheField) {
  // This query is never opened, so it has no fields yet. The lookup fails although the text does
  // name a column ONE.
  Query closed(connection_);
  closed.SetSQL("SELECT 1 AS ONE");
  try {
    closed.FieldByName("ONE");
    // Without FAIL() here a lookup that threw nothing would let the test pass, since the checks
    // sit in the catch block.
    FAIL();
  } catch (const OdbcError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'ONE'"));
  }
  auto q = Opened("SELECT 'abc' AS WORD");
  try {
    q->FieldByName("MISSING");
    FAIL();
  } catch (const OdbcError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'MISSING'"));
  }
  try {
    // The column exists, so the lookup succeeds and the conversion is what throws. Its message
    // quotes the value 'abc', not the column WORD.
    q->FieldByName("WORD").AsFloat();
    FAIL();
  } catch (const OdbcError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
  }
}

TEST_F(QueryTest, ExecuteOpensATextThatReturnsRows) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT, NOME VARCHAR(20))");
  Query q(connection_);
  q.SetSQL("INSERT INTO T VALUES (1, 'um')");
  q.Execute();
  // An INSERT gives no result set, so after Execute() there is nothing open to read.
  EXPECT_FALSE(q.Active());
  // SetSQL replaces the earlier text and AddLine adds to the new one. Execute has to go past the
  // INSERT, which returns no rows, to reach the SELECT's result. Two rows are expected because the
  // INSERT of the same batch has already run by then.
  q.SetSQL("INSERT INTO T VALUES (2, 'dois')");
  q.AddLine("SELECT NOME FROM T ORDER BY ID");
  q.Execute();
  ASSERT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 2u);
  EXPECT_EQ(q.FieldByName("NOME").AsString(), "um");
  q.Close();
  EXPECT_FALSE(q.Active());
}

TEST_F(QueryTest, TextIsSentAsLinesAndStoredTextExactly) {
  Query q(connection_);
  q.SetSQL("SELECT 1 AS A");
  q.AddLine("-- {fn NOW()} stays for the server");
  // Every line ends in CR LF, the last one too. The {fn ...} part has the form of an ODBC escape
  // and must come through untranslated.
  EXPECT_EQ(q.Text(), "SELECT 1 AS A\r\n-- {fn NOW()} stays for the server\r\n");
  q.Execute();
  // This text holds what other handling might change: names after a colon, inside a literal and in
  // a comment, and an ODBC date escape. It must arrive byte for byte, also without a line end
  // added.
  const std::string stored = "SELECT ':P' AS A -- {d '2024-01-01'} :X";
  q.SetStoredText(stored);
  q.Execute();
  const auto batches = Events(standin_, "batch");
  // The log may begin with batches from before this test's two, so these are counted from the end.
  // The assertion also keeps size() - 2 from wrapping below zero.
  ASSERT_GE(batches.size(), 2u);
  // WithoutLockTimeout is applied to the SetSQL text only. The stored text below is compared as it
  // was logged, so nothing may be put before or after it.
  EXPECT_EQ(testing::WithoutLockTimeout(batches[batches.size() - 2].text),
            "SELECT 1 AS A\r\n-- {fn NOW()} stays for the server\r\n");
  EXPECT_EQ(batches.back().text, stored);
}

TEST_F(QueryTest, EveryErrorOfTheBatchIsRaised) {
  std::string long_message;
  // Each piece carries the length reached so far ("problem 0 problem 10 problem 21 ..."), so no
  // two are equal and a lost or repeated stretch shows in the comparison. The "end" added below
  // shows whether the tail arrived.
  while (long_message.size() < 2040)
    long_message += "problem " + std::to_string(long_message.size()) + " ";
  const std::string kLongMessage = long_message + "end";
  // The messages are listed in the order they are raised. The cases put an error before a result
  // set, after one and in place of one, so finding them all means reading the batch to its end.
  struct Case {
    std::string sql;
    std::vector<std::string> messages;
  } cases[] = {
      {"RAISERROR('first problem',16,1); RAISERROR('second problem',16,2); SELECT 1",
       {"first problem", "second problem"}},
      {"SELECT 1; RAISERROR('late problem',16,1)", {"late problem"}},
      {"SELECT * FROM MISSING_TABLE", {"Invalid object name 'MISSING_TABLE'."}},
      // Messages longer than any fixed buffer, from the driver manager and from the rest of a
      // batch read in the driver itself.
      {"RAISERROR('" + kLongMessage + "',16,1)", {kLongMessage}},
      {"RAISERROR('first problem',16,1); RAISERROR('" + kLongMessage + "',16,1)",
       {"first problem", kLongMessage}},
  };
  // Each case has a new query but shares the connection, so a failed batch must also leave it fit
  // for the next case.
  for (const auto& c : cases) {
    Query q(connection_);
    q.SetStoredText(c.sql);
    try {
      q.Execute();
      // ADD_FAILURE notes the failure and lets the remaining cases run, where FAIL() would leave
      // the test.
      ADD_FAILURE() << c.sql;
    } catch (const OdbcError& e) {
      std::string expected;
      // Several errors become one text joined by CR LF: the first case expects "first problem", CR
      // LF, "second problem".
      for (const auto& m : c.messages) expected += (expected.empty() ? "" : "\r\n") + m;
      EXPECT_EQ(std::string(e.what()), expected) << c.sql;
      // The records keep what the driver gave.
      ASSERT_EQ(e.records().size(), c.messages.size()) << c.sql;
      // The records still have the driver's prefix, which what() leaves out. The size assertion
      // above keeps the index within both lists.
      for (std::size_t i = 0; i < c.messages.size(); ++i)
        EXPECT_EQ(e.records()[i].message, "[FreeTDS][SQL Server]" + c.messages[i]);
    }
    // This also holds for "SELECT 1; RAISERROR(...)": a result that came before the error is not
    // left open.
    EXPECT_FALSE(q.Active());
  }
  // The connection stays usable.
  EXPECT_EQ(Opened("SELECT 2 AS TWO")->FieldByName("TWO").AsString(), "2");
}

// CHAR and NCHAR values arrive without the server's padding, trailing blanks only; VARCHAR and
// NVARCHAR exactly as stored.
TEST_F(QueryTest, FixedWidthTextArrivesWithoutItsPadding) {
  // In row 1 the CHAR(8) value 'SRV' is padded with five blanks by the server, while 'SRV  ' in
  // the VARCHAR owns its two. Row 2 has leading blanks, which must stay in all four columns. In
  // row 3 the fixed-width values are nothing but padding.
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT, C CHAR(8), N NCHAR(6), V VARCHAR(8), W NVARCHAR(6))\nGO\n"
                "INSERT INTO T VALUES (1, 'SRV', N'ção', 'SRV  ', N'ção ')\nGO\n"
                "INSERT INTO T VALUES (2, '  a b', N' x', '  a b', N' x')\nGO\n"
                "INSERT INTO T VALUES (3, '', N'', '', N'')\nGO\n"
                "INSERT INTO T VALUES (4, NULL, NULL, NULL, NULL)");
  auto q = Opened("SELECT C, N, V, W FROM T ORDER BY ID");
  // One line per row, in the order C, N, V, W. An absent value stands for NULL, so the empty
  // strings of row 3 and the NULLs of row 4 cannot pass for each other.
  const std::vector<std::vector<std::optional<std::string>>> expected = {
      {"SRV", "ção", "SRV  ", "ção "},
      {"  a b", " x", "  a b", " x"},
      {"", "", "", ""},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  std::vector<std::vector<std::optional<std::string>>> read;
  for (q->First(); !q->Eof(); q->Next()) {
    auto& row = read.emplace_back();
    for (std::size_t c = 0; c < q->FieldCount(); ++c)
      row.push_back(q->Fields(c).IsNull() ? std::nullopt
                                          : std::optional<std::string>(q->Fields(c).AsString()));
  }
  EXPECT_EQ(read, expected);
  // Locate compares with the value as the field reads it, so the search text needs no padding
  // either.
  EXPECT_TRUE(q->Locate("C", "SRV"));
  // A padded column still finds its row for a post.
  q->Edit();
  // The result has no ID column, and the values read from C and N lack the padding stored on the
  // server. The post still has to reach row 1, which the query below checks by its ID.
  q->FieldByName("W").SetAsString("novo");
  q->Post();
  EXPECT_EQ(Rows("SELECT W FROM T WHERE ID = 1")[0][0], "novo");
}

// PRINT and RAISERROR of severity 10 or less are informational: never an error, neither alone nor
// beside one.
TEST_F(QueryTest, InformationalMessagesAreNoErrors) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT)");
  struct Case {
    std::string sql;
    std::optional<std::string> error;  // the whole text raised; none: it runs
    // A running total, because the table is kept from case to case: 1, 2, 2, 2, 3. In the last
    // case the INSERT comes before the failing SELECT and its row stays.
    int rows_after;
  } cases[] = {
      {"PRINT 'começo'\nINSERT INTO T VALUES (1)\nPRINT 'fim'", std::nullopt, 1},
      {"RAISERROR('aviso', 10, 1)\nINSERT INTO T VALUES (2)", std::nullopt, 2},
      {"RAISERROR('nota', 0, 1)", std::nullopt, 2},
      {"PRINT 'antes'\nRAISERROR('problema', 16, 1)\nPRINT 'depois'", "problema", 2},
      {"INSERT INTO T VALUES (3)\nPRINT 'x'\nSELECT * FROM NADA", "Invalid object name 'NADA'.", 3},
  };
  for (const auto& c : cases) {
    Query q(connection_);
    q.SetStoredText(c.sql);
    try {
      q.Execute();
      // Reached only if nothing was raised, so a case that expects an error fails here.
      EXPECT_FALSE(c.error) << c.sql;
    } catch (const OdbcError& e) {
      // The whole text is compared, so a PRINT message mixed into the error would fail. An error
      // in a case that expects none fails too, as c.error is then empty.
      EXPECT_EQ(std::optional<std::string>(e.what()), c.error) << c.sql;
    }
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM T")[0][0], std::to_string(c.rows_after)) << c.sql;
  }
}

// A value taken out of the result is the value the field reads, whether it is the last one read
// (handed over whole) or one before it, and the query is closed after it.
TEST_F(QueryTest, TakeTextGivesTheFieldsValueAndCloses) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT, V FLOAT, TEXTO NTEXT)\nGO\n"
                "INSERT INTO T VALUES (1, 2.5, N'primeira ação')\nGO\n"
                "INSERT INTO T VALUES (2, NULL, N'última ação, a mais longa de todas')\nGO\n"
                "INSERT INTO T (ID) VALUES (3)");
  // Row and field both count from 0: {1, 2} is TEXTO of the second row.
  const struct {
    std::size_t row;
    std::size_t field;
    std::string text;
  } cases[] = {
      {0, 2, "primeira ação"},                       // a text with rows read after it
      {1, 2, "última ação, a mais longa de todas"},  // the last text read
      {0, 1, "2.5"},                                 // a number
      {1, 1, ""},                                    // a null number
      {2, 2, ""},                                    // a null text, the last value read
      {2, 0, "3"},
  };
  for (const auto& c : cases) {
    // Opened anew for each case because TakeText closes the query. TEXTO is selected last, so the
    // final value read is the NULL of row 3, and the last actual text is that of row 2.
    auto q = Opened("SELECT ID , V , TEXTO FROM T ORDER BY ID");
    for (std::size_t r = 0; r < c.row; ++r) q->Next();
    EXPECT_EQ(q->TakeText(c.field), c.text) << c.row << "," << c.field;
    EXPECT_FALSE(q->Active()) << c.row << "," << c.field;
  }
  auto q = Opened("SELECT ID FROM T WHERE ID = 0");
  // With no current row TakeText throws, unlike AsStringView, which reads as an empty string past
  // the last row.
  EXPECT_THROW(q->TakeText(0), OdbcError);
}

// A field read as a view reads what it reads as a copy: texts, numbers, nulls, an edited value,
// past the last row; a number's view is of the caller's scratch.
TEST_F(QueryTest, AsStringViewReadsAsAsString) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT, V FLOAT, W NVARCHAR(20), C NCHAR(6))\nGO\n"
                "INSERT INTO T VALUES (1, 2.5, N'ação 😀', N'ç')\nGO\n"
                "INSERT INTO T VALUES (2, NULL, NULL, NULL)");
  auto q = Opened("SELECT ID , V , W , C FROM T ORDER BY ID");
  // The caller owns this buffer. A view that points into it is good only while the buffer lives
  // and is unchanged, so each view here is compared before the next call.
  std::string scratch;
  const std::vector<std::vector<std::string>> expected = {{"1", "2.5", "ação 😀", "ç"},
                                                          {"2", "", "", ""}};
  for (const auto& row : expected) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      EXPECT_EQ(q->Fields(c).AsStringView(scratch), row[c]) << row[0] << "," << c;
      EXPECT_EQ(q->Fields(c).AsString(), row[c]) << row[0] << "," << c;
    }
    q->Next();
  }
  // The loop's last Next() has moved past row 2, so there is no current row here.
  EXPECT_EQ(q->Fields(0).AsStringView(scratch), "");  // past the last row
  q->First();
  EXPECT_EQ(q->Fields(1).AsStringView(scratch), "2.5");
  // The number's text was written into scratch, which is what its view refers to.
  EXPECT_EQ(scratch, "2.5");
  q->Edit();
  q->FieldByName("W").SetAsString("novo");
  // The new value is read before any Post(): the field gives the edited value, not the fetched
  // one.
  EXPECT_EQ(q->FieldByName("W").AsStringView(scratch), "novo");
}

TEST_F(QueryTest, LocateIsExactAndCaseSensitive) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT, NOME VARCHAR(20))\nGO\n"
                "INSERT INTO T VALUES (1, 'Campo')\nGO\nINSERT INTO T VALUES (2, 'CAMPO')\nGO\n"
                "INSERT INTO T VALUES (3, 'Campo2')");
  auto q = Opened("SELECT * FROM T ORDER BY ID");
  // No id means no match. A search that ignored case would stop at row 1 for "CAMPO" instead of
  // row 2. "Camp" rules out prefix matches, and "Campo " must fail although SQL Server itself
  // ignores trailing blanks when it compares.
  struct {
    const char* value;
    std::optional<int> id;
  } cases[] = {{"CAMPO", 2},           {"Campo", 1},
               {"Campo2", 3},          {"campo", std::nullopt},
               {"Camp", std::nullopt}, {"Campo ", std::nullopt}};
  for (const auto& c : cases) {
    // Every search starts with the first row current, so no case depends on where the one before
    // it stopped.
    q->First();
    EXPECT_EQ(q->Locate("NOME", c.value), c.id.has_value()) << c.value;
    if (c.id) {
      EXPECT_EQ(q->FieldByName("ID").AsFloat(), *c.id) << c.value;
    }
  }
}

// ---- parameters
// -----------------------------------------------------------------------------------

TEST_F(QueryTest, ParametersAreBoundByTheirValuesType) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID FLOAT, NOME NVARCHAR(100), TEXTO NTEXT, V VARCHAR(20))");
  Query q(connection_);
  q.SetSQL("INSERT INTO T ( ID , NOME , TEXTO , V ) VALUES ( :ID , :NOME , :TEXTO , :V )");
  q.ParamByName("ID").SetAsFloat(7.25);
  // Parameter names, like field names, are found without regard to case: "nome" sets :NOME.
  q.ParamByName("nome").SetAsString("Ação ünïcødé 😀");
  q.ParamByName("TEXTO").SetAsLongText("çã");
  q.ParamByName("V").SetNull();
  q.Execute();
  // With parameters the statement arrives as one rpc event instead of a batch, its parameters in
  // the order of the text.
  const auto rpcs = Events(standin_, "rpc");
  ASSERT_EQ(rpcs.size(), 1u);
  ASSERT_EQ(rpcs[0].params.size(), 4u);
  EXPECT_EQ(rpcs[0].params[0].type, "FLOAT");
  // The length counts UTF-16 units: the text has 14 characters, and the emoji takes two units,
  // which makes 15.
  EXPECT_EQ(rpcs[0].params[1].type, "NVARCHAR(15)");
  // The value is two characters long, so it is SetAsLongText that makes this MAX, not the length.
  EXPECT_EQ(rpcs[0].params[2].type, "NVARCHAR(MAX)");
  EXPECT_TRUE(rpcs[0].params[3].null);
  // NOME is never given a value here, and the query opens all the same. The point is that a name
  // the text does not contain is refused.
  auto back = Opened("SELECT * FROM T WHERE NOME = :NOME");
  EXPECT_THROW(back->ParamByName("NOPE"), OdbcError);
  Query r(connection_);
  r.SetSQL("SELECT * FROM T WHERE NOME = :NOME");
  r.ParamByName("NOME").SetAsString("Ação ünïcødé 😀");
  r.Open();
  // Finding the row by its own text shows that the value was stored and compared without loss, the
  // emoji included.
  ASSERT_EQ(r.RecordCount(), 1u);
  EXPECT_EQ(r.FieldByName("ID").AsFloat(), 7.25);
  EXPECT_EQ(r.FieldByName("NOME").AsString(), "Ação ünïcødé 😀");
  EXPECT_EQ(r.FieldByName("TEXTO").AsString(), "çã");
  EXPECT_TRUE(r.FieldByName("V").IsNull());
}

TEST_F(QueryTest, LongTextArrivesWhole) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT, TEXTO NTEXT)");
  std::string megabyte;
  // The lines are numbered, so a piece dropped, repeated or out of place changes the text, and
  // each line has two-byte characters that a cut could split.
  for (int i = 0; megabyte.size() < 1024 * 1024; ++i)
    megabyte += "linha " + std::to_string(i) + " ção\r\n";
  // NVARCHAR(n) ends at n = 4000, so this text cannot be sent with its own length as its type.
  const std::string short_long(5000, 'x');  // over 4000: never cut
  Query q(connection_);
  q.SetSQL("INSERT INTO T VALUES ( 1 , :TEXTO )");
  q.ParamByName("TEXTO").SetAsLongText(megabyte);
  q.Execute();
  q.SetSQL("INSERT INTO T VALUES ( 2 , :TEXTO )");
  // Set with SetAsString on purpose: here the length alone has to turn the type into
  // NVARCHAR(MAX), where a short text was sent as NVARCHAR(15) above.
  q.ParamByName("TEXTO").SetAsString(short_long);
  q.Execute();
  const auto rows = Rows("SELECT TEXTO FROM T ORDER BY ID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], megabyte);
  EXPECT_EQ(rows[1][0], short_long);
  const auto rpcs = Events(standin_, "rpc");
  ASSERT_EQ(rpcs.size(), 2u);
  EXPECT_EQ(rpcs[0].params[0].type, "NVARCHAR(MAX)");
  EXPECT_EQ(rpcs[1].params[0].type, "NVARCHAR(MAX)");
  // And it reads back whole.
  auto back = Opened("SELECT TEXTO FROM T ORDER BY ID");
  EXPECT_EQ(back->FieldByName("TEXTO").AsString(), megabyte);
}

// A long text is read in chunks of UTF-16 units: a character outside the BMP (two units) may fall
// across any boundary between chunks and still reads back whole, in every row.
TEST_F(QueryTest, LongTextSplitsNoCharacterBetweenChunks) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT, TEXTO NTEXT)");
  std::string emoji;
  for (int i = 0; i < 3000; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  std::vector<std::string> values;
  // The prefix decides where the pairs begin. With 4095 the first emoji takes units 4095 and 4096,
  // counted from 0, so a boundary after 4096 units cuts it. With 4094 it takes 4094 and 4095, and
  // a boundary after 4095 units does. Odd and even prefixes together cover both parities, and the
  // 6000 units of emoji reach over later boundaries as well.
  for (const std::size_t prefix : {4093u, 4094u, 4095u, 4096u, 8189u, 8190u})
    values.push_back(std::string(prefix, 'x') + emoji + " fim ção");
  Query insert(connection_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    insert.SetSQL("INSERT INTO T VALUES ( " + std::to_string(i) + " , :TEXTO )");
    insert.ParamByName("TEXTO").SetAsLongText(values[i]);
    insert.Execute();
  }
  auto back = Opened("SELECT TEXTO FROM T ORDER BY ID");
  for (const auto& value : values) {
    // Rows come in the order of their IDs, which are the indexes into values. The assertion ends
    // the test if a row is missing.
    ASSERT_FALSE(back->Eof());
    EXPECT_EQ(back->FieldByName("TEXTO").AsString(), value);
    back->Next();
  }
  EXPECT_TRUE(back->Eof());
}

// A result of short columns only is read many rows per fetch, one with a long column row by row:
// both read every value alike (NULLs, padding, numbers, dates, bytes), across every block of rows.
TEST_F(QueryTest, ShortColumnsReadAsARowAtATimeWouldReadThem) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT, BIG BIGINT, S SMALLINT, TI TINYINT, B BIT, V VARCHAR(20), "
                "W NVARCHAR(30), C CHAR(6), NC NCHAR(4), F FLOAT, N NUMERIC(15,2), D DATETIME, "
                "BI BINARY(3), VB VARBINARY(5), TEXTO NTEXT)");
  constexpr int kRows = 700;
  // Each column goes NULL at its own interval, so NULLs and values mix differently from row to
  // row. Row 0 is NULL wherever this is used, except in VB, where the empty value is chosen first.
  const auto null_or = [](bool null, const std::string& literal) {
    return null ? std::string("NULL") : literal;
  };
  std::string script;
  for (int i = 0; i < kRows; ++i) {
    // Each hundredth row starts a new batch with its own INSERT, so the 700 rows go in as seven
    // statements.
    if (i % 100 == 0) script += (i > 0 ? "\nGO\n" : "") + std::string("INSERT INTO T VALUES ");
    const std::string n = std::to_string(i);
    // Room for two hex digits and the terminator. The remainder by 256 keeps the number to two
    // digits.
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02X", i % 256);
    // The values stay within their types: TINYINT runs from 0 to 255, SMALLINT from -150 to 149,
    // and the seconds from 10 to 59, so they need no leading zero. BIG changes sign with odd rows:
    // row 3 has -3 * 1000003 = -3000009. V ends in two blanks in every third row. VB is empty in
    // every twelfth row, tested before the NULL of every sixth, so row 0 is empty and row 6 is
    // NULL.
    script += (i % 100 == 0 ? "( " : " , ( ") + n + " , " +
              std::to_string((i % 2 ? -1LL : 1LL) * i * 1000003LL) + " , " +
              std::to_string(i % 300 - 150) + " , " + std::to_string(i % 256) + " , " +
              std::to_string(i % 2) + " , " +
              null_or(i % 7 == 0, "'v" + n + (i % 3 == 0 ? "  '" : "'")) + " , " +
              null_or(i % 5 == 0, "N'Ação 😀 " + n + "'") + " , " +
              null_or(i % 4 == 0, "' c" + std::to_string(i % 10) + "'") + " , " +
              null_or(i % 6 == 0, "N'ç" + std::to_string(i % 10) + "'") + " , " +
              null_or(i % 9 == 0, n + ".25") + " , " + null_or(i % 8 == 0, n + ".5") + " , " +
              null_or(i % 10 == 0, "'2024-01-02 03:04:" + std::to_string(10 + i % 50) + "'") +
              " , " + null_or(i % 11 == 0, "0x00" + std::string(byte) + "FF") + " , " +
              (i % 12 == 0 ? "0x" : null_or(i % 6 == 0, "0x0102" + std::string(byte))) +
              " , N'longo " + n + "' )";
  }
  standin_.Exec("DADOS", script);

  using Table = std::vector<std::vector<std::optional<std::string>>>;
  // The number of columns is passed in so that TEXTO, when selected, is fetched but left out of
  // the table. Otherwise the two results could not be compared.
  const auto read = [&](const std::string& sql, std::size_t columns) {
    auto q = Opened(sql);
    Table table;
    for (q->First(); !q->Eof(); q->Next()) {
      auto& row = table.emplace_back();
      for (std::size_t c = 0; c < columns; ++c)
        row.push_back(q->Fields(c).IsNull() ? std::nullopt
                                            : std::optional<std::string>(q->Fields(c).AsString()));
    }
    return table;
  };
  const std::string columns = "ID, BIG, S, TI, B, V, W, C, NC, F, N, D, BI, VB";
  const Table in_blocks = read("SELECT " + columns + " FROM T ORDER BY ID", 14);
  // TEXTO is added only to bring about the row-by-row read; the 14 compared columns are the same.
  const Table by_rows = read("SELECT " + columns + ", TEXTO FROM T ORDER BY ID", 14);
  // Two empty tables would be equal too, so the count comes first. It also guards the fixed
  // indexes used below, up to 699.
  ASSERT_EQ(in_blocks.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(in_blocks, by_rows);

  // Fixed values for one row, since both reads could agree and still be wrong. N keeps its two
  // decimals, "3.50". The date is taken from the result itself and has its own check at the end.
  const std::vector<std::optional<std::string>> row3 = {"3",
                                                        "-3000009",
                                                        "-147",
                                                        "3",
                                                        "1",
                                                        "v3  ",
                                                        "Ação 😀 3",
                                                        " c3",
                                                        "ç3",
                                                        "3.25",
                                                        "3.50",
                                                        in_blocks[3][11],
                                                        std::string("\x00\x03\xff", 3),
                                                        std::string("\x01\x02\x03", 3)};
  EXPECT_EQ(in_blocks[3], row3);
  const std::vector<std::optional<std::string>> row0 = {"0",          "0",
                                                        "-150",       "0",
                                                        "0",          std::nullopt,
                                                        std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt,
                                                        std::nullopt, ""};
  EXPECT_EQ(in_blocks[0], row0);  // an empty binary value is not NULL
  // 6 divides by 6 but not by 12, so this value is NULL and not empty.
  EXPECT_EQ(in_blocks[6][13], std::nullopt);
  // The last row of all, where a miscounted final block would show.
  EXPECT_EQ(in_blocks[699][0], "699");
  EXPECT_EQ(in_blocks[699][6], "Ação 😀 699");
  // Asserted first because the next line dereferences the value. The seconds are 10 + 3 = 13; only
  // the start is compared, leaving open what follows them.
  ASSERT_TRUE(in_blocks[3][11]);
  EXPECT_THAT(*in_blocks[3][11], ::testing::StartsWith("2024-01-02 03:04:13"));
}

// Wide values as long as their columns allow, read in blocks as row by row (beside a long
// column): whole, with no unit lost at the end of the room a block gives each value.
TEST_F(QueryTest, WideValuesAsLongAsTheirColumnsReadWhole) {
  // The columns take the extremes: W has the greatest length NVARCHAR(n) allows, ONE the smallest,
  // and NC is filled to its full width, so it has no padding to remove.
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT, W NVARCHAR(4000), ONE NVARCHAR(1), NC NCHAR(10), "
                "TEXTO NTEXT)");
  std::string full, pairs;
  // Both texts fill W with exactly 4000 units but differ in UTF-8 size: full has 6000 bytes, pairs
  // 8000. If the last unit were lost, full would miss its final ç and pairs would end in half a
  // character.
  for (int i = 0; i < 4000; ++i) full += i % 2 ? "\xC3\xA7" : "a";  // ç and a
  for (int i = 0; i < 2000; ++i) pairs += "\xF0\x9F\x98\x80";       // two units each
  const std::vector<std::string> values = {full, pairs};
  Query insert(connection_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    insert.SetSQL("INSERT INTO T VALUES ( " + std::to_string(i) +
                  " , :W , N'\xC3\xA7' , N'0123456789' , N'x' )");
    insert.ParamByName("W").SetAsString(values[i]);
    insert.Execute();
  }
  // The first pass selects short columns only and reads in blocks. The second adds TEXTO and reads
  // row by row, and the same values are expected of both.
  for (const std::string extra : {"", " , TEXTO"}) {
    SCOPED_TRACE(extra);
    auto q = Opened("SELECT W , ONE , NC" + extra + " FROM T ORDER BY ID");
    for (const auto& value : values) {
      ASSERT_FALSE(q->Eof());
      EXPECT_EQ(q->FieldByName("W").AsString(), value);
      EXPECT_EQ(q->FieldByName("ONE").AsString(), "\xC3\xA7");
      EXPECT_EQ(q->FieldByName("NC").AsString(), "0123456789");
      q->Next();
    }
  }
}

}  // namespace
}  // namespace ortanvel
