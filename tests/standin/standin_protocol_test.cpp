// The stand-in as a TDS peer, reached through the real driver (unixODBC + FreeTDS): logins, the
// column types, bound parameters, errors, transactions, attention, the journal and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/catalogue_sql.h"
#include "tests/support/odbc_client.h"
#include "tests/support/standin_fixture.h"

namespace ortanvel::testing {
namespace {

using K = OdbcParam::Kind;

// Keeps the journal's own order, so tests may index the result or compare it as a sequence. The
// entries are copies: a result taken earlier does not grow when the server journals more. An event
// name that does not occur gives an empty vector, which is why callers assert the size before
// indexing.
std::vector<JournalEntry> Events(const Standin& s, const std::string& event) {
  std::vector<JournalEntry> out;
  for (auto& e : s.Journal())
    if (e.event == event) out.push_back(e);
  return out;
}

// The number must match exactly but the text only as a part, because ODBC drivers put bracketed
// prefixes in front of the server's message. Both must be in the same record: a right number in
// one and the right text in another do not count.
bool HasRecord(const OdbcFailure& f, int native, const std::string& text) {
  return std::any_of(f.records().begin(), f.records().end(), [&](const DiagRecord& r) {
    return r.native == native && r.message.find(text) != std::string::npos;
  });
}

// Puts one record on a line for the failure output, so a failed expectation shows what the driver
// did report.
std::string Natives(const OdbcFailure& f) {
  std::string out;
  for (const auto& r : f.records()) out += std::to_string(r.native) + " " + r.message + "\n";
  return out;
}

// Accented text in three scripts of Latin: CP1252 holds all of it.
const std::string kAccented = "Mária Ação über façade";

// --- logins ---

struct LoginCase {
  // Becomes the last part of the test's name through the lambda of the instantiation, so within a
  // table it must be unique and made of letters, digits or underscores.
  const char* name;
  std::string user;
  std::string password;
  // The spelling the client sends. The journal must keep it as sent, while the driver must report
  // the catalogued spelling: "STOCK" is journaled as STOCK and reported as Stock.
  std::string database;
  std::vector<std::string> extra_args;
  bool comma_server = false;  // Server=host,port: FreeTDS puts a NUL in the login's server name
  // Expected: empty = login succeeds; else each (native, text) must be among the records.
  std::vector<std::pair<int, std::string>> errors;
};
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of the
// type. Without it, a failing case would be printed as a dump of bytes.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

// The errors of a case are in the order the server journals them, since the test compares them by
// index: an unknown database gives 4060 first and then 18456.
const std::vector<LoginCase> kLoginCases = {
    {"Good", kTesterUser, kTesterPassword, "sales", {}, false, {}},
    {"SecondLoginOtherDatabase", "other", "other-secret", "STOCK", {}, false, {}},
    {"WrongPassword",
     kTesterUser,
     "wrong",
     "Sales",
     {},
     false,
     {{18456, "Login failed for user 'tester'."}}},
    {"UnknownUser",
     "nobody",
     kTesterPassword,
     "Sales",
     {},
     false,
     {{18456, "Login failed for user 'nobody'."}}},
    {"PasswordOfAnotherLogin",
     kTesterUser,
     "other-secret",
     "Sales",
     {},
     false,
     {{18456, "Login failed for user 'tester'."}}},
    {"UnknownDatabase",
     kTesterUser,
     kTesterPassword,
     "NoSuchDb",
     {},
     false,
     {{4060, "Cannot open database \"NoSuchDb\" requested by the login. The login failed."},
      {18456, "Login failed for user 'tester'."}}},
    {"RefuseLoginsFault",
     kTesterUser,
     kTesterPassword,
     "Sales",
     {"--refuse-logins"},
     false,
     {{18456, "Login failed for user 'tester'."}}},
    {"ServerNameWithNul",
     kTesterUser,
     kTesterPassword,
     "Sales",
     {},
     true,
     {{18456, "Login failed for user 'tester'."}}},
};

class Logins : public ::testing::TestWithParam<LoginCase> {};

// The outcome is checked from two sides: what the driver reports to the client, then what the
// server journaled. A fresh server for each case means the journal holds this one login and the
// errors it caused.
TEST_P(Logins, AnswerAsSqlServerDoes) {
  const LoginCase& c = GetParam();
  Standin s(TesterConfig(c.extra_args));
  std::string cs = FreeTdsConnectionString(s, c.user, c.password, c.database, "login-probe");
  if (c.comma_server) {
    const std::string port = ";Port=" + std::to_string(s.port());
    cs.replace(cs.find(port), port.size(), "");
    cs.replace(cs.find("Server=127.0.0.1"), 16, "Server=" + s.server());
  }
  if (c.errors.empty()) {
    // The constructor logs in and throws OdbcFailure on a refusal. Here nothing catches it, so a
    // refused login fails the test by itself.
    OdbcClient client(cs);
    EXPECT_EQ(client.Info(SQL_DBMS_NAME), "Microsoft SQL Server");
    EXPECT_EQ(client.Info(SQL_DBMS_VER), "12.00.2000");
    // The catalogued spelling, whatever case the login asked for.
    const std::string expected_db = c.database == "STOCK" ? "Stock" : "Sales";
    EXPECT_EQ(client.Info(SQL_DATABASE_NAME), expected_db);
    const auto rows = client.Execute("SELECT 1 AS ONE");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rows.at(0).at(0), "1");
  } else {
    try {
      OdbcClient client(cs);
      // Records the failure without leaving the test, so the journal checks below still run and
      // help to explain it.
      ADD_FAILURE() << "the login was accepted";
    } catch (const OdbcFailure& f) {
      // The driver may add records of its own, so this asks only that the expected ones are
      // present. The exact number and order are checked on the journal.
      for (const auto& [native, text] : c.errors)
        EXPECT_TRUE(HasRecord(f, native, text)) << native << " " << text << "\n" << Natives(f);
    }
  }
  // The server is stopped before its journal is read, so nothing is still being served while the
  // entries are counted.
  s.Stop();
  const auto logins = Events(s, "login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, c.user);
  EXPECT_EQ(logins[0].app, "login-probe");
  EXPECT_EQ(logins[0].database, c.database);
  EXPECT_EQ(logins[0].ok, c.errors.empty());
  const auto errors = Events(s, "error");
  // Fatal on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(errors.size(), c.errors.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].number, c.errors[i].first);
    EXPECT_EQ(errors[i].message, c.errors[i].second);
  }
  // The journal never holds a login password.
  std::ifstream in(s.journal_path());
  // The extra parentheses around the first iterator matter: without them this line would declare a
  // function, not a string.
  const std::string journal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searches the raw file and not the parsed entries, so that a password in a field JournalEntry
  // does not expose would be found too.
  EXPECT_EQ(journal.find(kTesterPassword), std::string::npos);
  EXPECT_EQ(journal.find("other-secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Standin, Logins, ::testing::ValuesIn(kLoginCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- column types ---

struct TypeCase {
  const char* name;
  std::string declaration;  // the column's type in CREATE TABLE
  std::string literal;      // the value in the INSERT
  std::string expected;     // as the driver returns it as text
  // The SQL type the driver must report for the column, which is separate from the text it
  // returns: NTEXT and NVARCHAR give the same kind of text but SQL_WLONGVARCHAR and SQL_WVARCHAR.
  SQLSMALLINT odbc_type;
  std::string stored;  // as the engine holds it ("" = same as expected)
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

// Some values test a rule of their type. BINARY(4) pads on the right, so 0x0102 comes back as
// 0x01020000, while VARBINARY keeps its two bytes. DATETIME counts in 1/300 s, and .123 is a value
// it can hold (37 ticks, 123.3 ms), so it returns unchanged. 1.5 is exact in binary, so FLOAT has
// no rounding to show.
const std::vector<TypeCase> kTypeCases = {
    {"VarChar", "VARCHAR(40)", "'" + kAccented + "'", kAccented, SQL_VARCHAR, ""},
    {"NVarChar", "NVARCHAR(40)", "N'" + kAccented + " ção'", kAccented + " ção", SQL_WVARCHAR, ""},
    {"NText", "NTEXT", "N'" + kAccented + "'", kAccented, SQL_WLONGVARCHAR, ""},
    {"Int", "INT", "-123456", "-123456", SQL_INTEGER, ""},
    {"SmallInt", "SMALLINT", "-2", "-2", SQL_SMALLINT, ""},
    {"TinyInt", "TINYINT", "200", "200", SQL_TINYINT, ""},
    {"Bit", "BIT", "1", "1", SQL_BIT, ""},
    {"NumericWithScale", "NUMERIC(15,2)", "12345.67", "12345.67", SQL_NUMERIC, ""},
    {"NegativeNumeric", "NUMERIC(15,4)", "-0.0512", "-0.0512", SQL_NUMERIC, ""},
    {"WideNumeric", "NUMERIC(28,4)", "12345678901.2345", "12345678901.2345", SQL_NUMERIC, ""},
    {"Float", "FLOAT", "1.5", "1.5", SQL_DOUBLE, ""},
    {"DateTime", "DATETIME", "'2024-02-29 13:45:01.123'", "2024-02-29 13:45:01.123",
     SQL_TYPE_TIMESTAMP, ""},
    {"Binary", "BINARY(4)", "0x0102", "0x01020000", SQL_BINARY, ""},
    {"VarBinary", "VARBINARY(16)", "0xCAFE", "0xCAFE", SQL_VARBINARY, ""},
};

class ColumnTypes : public ::testing::TestWithParam<TypeCase> {};

// Writes one value and one NULL as literals in the SQL text, reads both back through the driver,
// then looks at the value in the engine itself. Parameters are left to the BoundParameters tests.
TEST_P(ColumnTypes, RoundTripThroughTheDriverWithNulls) {
  const TypeCase& c = GetParam();
  Standin s(TesterConfig());
  OdbcClient client(TesterConnection(s));
  client.Execute("CREATE TABLE TYPED (ID INT NOT NULL PRIMARY KEY, V " + c.declaration + " NULL)");
  const auto inserted = client.Execute("INSERT INTO TYPED (ID, V) VALUES (1, " + c.literal + ")");
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].row_count, 1);
  client.Execute("INSERT INTO TYPED (ID, V) VALUES (2, NULL)");

  // The order fixes which row is which: the value (ID 1) comes first and the NULL (ID 2) second.
  const auto read = client.Execute("SELECT V FROM TYPED ORDER BY ID");
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(read[0].columns.size(), 1u);
  EXPECT_EQ(read[0].columns[0].name, "V");
  EXPECT_EQ(read[0].columns[0].type, c.odbc_type);
  ASSERT_EQ(read[0].rows.size(), 2u);
  EXPECT_EQ(read[0].rows[0][0], c.expected);
  // A cell is an optional string, so NULL is told apart from an empty string.
  EXPECT_EQ(read[0].rows[1][0], std::nullopt);

  // Reads past the driver. Text garbled on the way in and garbled back on the way out would pass
  // the check above, but not this one.
  const auto stored = s.Rows("Sales", "SELECT V FROM TYPED WHERE ID = 1");
  ASSERT_EQ(stored.size(), 1u);
  // For these types the engine's own text is not compared with the driver's form, so for them the
  // check ends at the row being there.
  if (c.odbc_type != SQL_BINARY && c.odbc_type != SQL_VARBINARY && c.odbc_type != SQL_DOUBLE &&
      c.odbc_type != SQL_TYPE_TIMESTAMP) {
    EXPECT_EQ(stored[0][0], c.stored.empty() ? c.expected : c.stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Standin, ColumnTypes, ::testing::ValuesIn(kTypeCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Long text both ways: 1 MiB of UTF-16 on the wire, hundreds of packets each way.
std::string LongText() {
  // The loop stops at 104857 pieces, which are 733999 bytes of UTF-8 and 524285 characters. "fim"
  // adds three, giving exactly 524288 characters, so 1048576 bytes in UTF-16. The different ending
  // also makes a lost tail visible.
  std::string text;
  const std::string piece = "ação-";  // 5 characters, 7 bytes of UTF-8
  while (text.size() < 7u * (524288 / 5)) text += piece;
  return text + "fim";
}

struct LongCase {
  const char* name;
  std::string column;  // type of the column
  // How the client binds the text, whatever the column's type is. It decides the declared type:
  // WideLongText arrives as NVARCHAR(MAX), LongText as VARCHAR(MAX), even when the column is
  // NTEXT.
  K binding;
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongValues : public ::testing::TestWithParam<LongCase> {};

// Sends the text as a parameter, so the request is as long as the later reply, and compares it in
// three places: as the driver returns it, as the engine holds it and as the journal recorded it.
TEST_P(LongValues, MegabyteParameterInAndOut) {
  const LongCase& c = GetParam();
  Standin s(TesterConfig());
  OdbcClient client(TesterConnection(s));
  client.Execute("CREATE TABLE LONGS (ID INT NOT NULL, V " + c.column + " NULL)");
  const std::string text = LongText();
  const auto inserted =
      client.Execute("INSERT INTO LONGS (ID, V) VALUES (?, ?)",
                     {OdbcParam::Of(K::Int, "7"), OdbcParam::Of(c.binding, text)});
  EXPECT_EQ(inserted.at(0).row_count, 1);

  const auto read =
      client.Execute("SELECT V FROM LONGS WHERE ID = ?", {OdbcParam::Of(K::Int, "7")});
  ASSERT_EQ(read.at(0).rows.size(), 1u);
  const auto& got = read[0].rows[0][0];
  // Fatal when the cell is NULL, because the next lines dereference it.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), text.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two long texts. The size check
  // before it tells a cut value from a garbled one.
  EXPECT_TRUE(*got == text);

  const auto stored = s.Rows("Sales", "SELECT V FROM LONGS");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0][0] == text);

  // The first entry is the INSERT, the first statement sent with parameters; CREATE TABLE has none
  // and goes as a batch.
  const auto rpc = Events(s, "rpc");
  ASSERT_FALSE(rpc.empty());
  EXPECT_EQ(rpc[0].proc, "sp_executesql");
  ASSERT_EQ(rpc[0].params.size(), 2u);
  EXPECT_EQ(rpc[0].params[1].type, c.binding == K::WideLongText ? "NVARCHAR(MAX)" : "VARCHAR(MAX)");
  // The journal must hold the whole value, not a shortened one. Its size is counted in bytes of
  // UTF-8, as in the text that was sent.
  EXPECT_EQ(rpc[0].params[1].value.size(), text.size());
}

INSTANTIATE_TEST_SUITE_P(Standin, LongValues,
                         ::testing::Values(LongCase{"NTextWide", "NTEXT", K::WideLongText},
                                           LongCase{"NVarCharMaxWide", "NVARCHAR(MAX)",
                                                    K::WideLongText},
                                           LongCase{"NTextNarrow", "NTEXT", K::LongText}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- bound parameters ---

struct ParamCase {
  const char* name;
  std::string column;
  OdbcParam param;
  std::string declared;  // the declaration FreeTDS sends in @params
  // No value means the parameter is NULL, and both the row read back and the journal must show it
  // as NULL.
  std::optional<std::string> expected;
};
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

// The last argument of Of is the bound size, and the declaration follows it: 50 gives VARCHAR(50),
// 8 gives VARBINARY(8). The binary value is built with an explicit length of 4 because its third
// byte is zero, where a plain C string would end. A timestamp is declared DATETIME2 though the
// column is DATETIME; .997 is the last tick of a second there, so rounding up would carry into the
// next one. A NULL still declares its type.
const std::vector<ParamCase> kParamCases = {
    {"Int", "INT", OdbcParam::Of(K::Int, "-42"), "INT", "-42"},
    {"VarCharAccented", "VARCHAR(50)", OdbcParam::Of(K::Text, kAccented, 50), "VARCHAR(50)",
     kAccented},
    {"NVarCharAccented", "NVARCHAR(50)", OdbcParam::Of(K::WideText, kAccented + " ção", 50),
     "NVARCHAR(50)", kAccented + " ção"},
    {"Float", "FLOAT", OdbcParam::Of(K::Double, "2.25"), "FLOAT", "2.25"},
    {"DateTime", "DATETIME", OdbcParam::Of(K::Timestamp, "2023-12-31 23:59:58.997"), "DATETIME2",
     "2023-12-31 23:59:58.997"},
    {"VarBinary", "VARBINARY(8)", OdbcParam::Of(K::Binary, std::string("\xCA\xFE\x00\x01", 4), 8),
     "VARBINARY(8)", "0xCAFE0001"},
    {"NullText", "NVARCHAR(50)", OdbcParam::Of(K::WideText, std::nullopt, 50), "NVARCHAR(50)",
     std::nullopt},
    {"NullInt", "INT", OdbcParam::Of(K::Int, std::nullopt), "INT", std::nullopt},
};

class BoundParameters : public ::testing::TestWithParam<ParamCase> {};

// Takes one value through an INSERT and a SELECT, then checks in the journal how the driver
// described it to the server.
TEST_P(BoundParameters, InsertSelectAndJournal) {
  const ParamCase& c = GetParam();
  Standin s(TesterConfig());
  OdbcClient client(TesterConnection(s));
  client.Execute("CREATE TABLE P (ID INT NOT NULL, V " + c.column + " NULL)");
  const auto inserted =
      client.Execute("INSERT INTO P (ID, V) VALUES (?, ?)", {OdbcParam::Of(K::Int, "1"), c.param});
  EXPECT_EQ(inserted.at(0).row_count, 1);
  const auto read =
      client.Execute("SELECT ID, V FROM P WHERE ID = ?", {OdbcParam::Of(K::Int, "1")});
  ASSERT_EQ(read.at(0).rows.size(), 1u);
  EXPECT_EQ(read[0].rows[0][1], c.expected);

  const auto rpc = Events(s, "rpc");
  // One call for the INSERT and one for the SELECT. The checks below look at the first.
  ASSERT_GE(rpc.size(), 2u);
  EXPECT_EQ(rpc[0].proc, "sp_executesql");
  // The client wrote question marks; the driver numbers them @P1, @P2 before sending, and the
  // journal shows the text as sent.
  EXPECT_EQ(rpc[0].text, "INSERT INTO P (ID, V) VALUES (@P1, @P2)");
  ASSERT_EQ(rpc[0].params.size(), 2u);
  EXPECT_EQ(rpc[0].params[0].name, "@P1");
  EXPECT_EQ(rpc[0].params[0].type, "INT");
  EXPECT_EQ(rpc[0].params[0].value, "1");
  EXPECT_EQ(rpc[0].params[1].name, "@P2");
  EXPECT_EQ(rpc[0].params[1].type, c.declared);
  EXPECT_EQ(rpc[0].params[1].null, !c.expected.has_value());
  // Binary and float parameters are left out because their journaled text is not compared with the
  // driver's form. For the rest the two must be the same string.
  if (c.expected && c.param.kind != K::Binary && c.param.kind != K::Double) {
    EXPECT_EQ(rpc[0].params[1].value, *c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Standin, BoundParameters, ::testing::ValuesIn(kParamCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The first execution prepares and runs in a single sp_prepexec, which hands back a handle. The
// later ones send sp_execute with that handle, and sp_unprepare releases it at the end.
TEST(StandinPrepared, PrepareOnceExecuteTwiceUsesTheHandle) {
  Standin s(TesterConfig());
  s.Exec("Sales",
         "CREATE TABLE ITEMS (ID INT NOT NULL PRIMARY KEY, NAME NVARCHAR(20) NULL)\nGO\n"
         "INSERT INTO ITEMS (ID, NAME) VALUES (1, N'um')\nGO\n"
         "INSERT INTO ITEMS (ID, NAME) VALUES (2, N'dois')\n");
  OdbcClient client(TesterConnection(s));
  // The IDs run 2, 1, 3, out of table order, so a result left over from an earlier execution would
  // show. No row has ID 3.
  const auto runs = client.ExecutePrepared(
      "SELECT NAME FROM ITEMS WHERE ID = ?",
      {{OdbcParam::Of(K::Int, "2")}, {OdbcParam::Of(K::Int, "1")}, {OdbcParam::Of(K::Int, "3")}});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].at(0).rows, (std::vector<std::vector<Cell>>{{"dois"}}));
  EXPECT_EQ(runs[1].at(0).rows, (std::vector<std::vector<Cell>>{{"um"}}));
  // No match still gives a result set, only without rows: at(0) would throw if the result itself
  // were absent.
  EXPECT_TRUE(runs[2].at(0).rows.empty());

  std::vector<std::string> procs;
  for (const auto& e : Events(s, "rpc")) {
    procs.push_back(e.proc);
    // An sp_execute carries a handle and no SQL, so the server has to look up the prepared text
    // for these entries. The release is exempt from the check.
    if (e.proc != "sp_unprepare") {
      EXPECT_EQ(e.text, "SELECT NAME FROM ITEMS WHERE ID = @P1");
    }
  }
  EXPECT_EQ(procs,
            (std::vector<std::string>{"sp_prepexec", "sp_execute", "sp_execute", "sp_unprepare"}));
}

TEST(StandinProcedures, PrimaryKeysByNameThroughSpPkeys) {
  Standin s(TesterConfig());
  s.Exec("Sales", "CREATE TABLE KEYED (CODIGO INT NOT NULL PRIMARY KEY, NOME VARCHAR(10) NULL)");
  OdbcClient client(TesterConnection(s));
  const auto keys = client.PrimaryKeys("KEYED");
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(keys[0].rows.size(), 1u);
  // The name is read from the fourth column, which is where ODBC's SQLPrimaryKeys puts it, after
  // catalogue, schema and table.
  ASSERT_GE(keys[0].columns.size(), 4u);
  EXPECT_EQ(keys[0].columns[3].name, "COLUMN_NAME");
  EXPECT_EQ(keys[0].rows[0][3], "CODIGO");
  const auto rpc = Events(s, "rpc");
  // The catalogue call must reach the server as this single procedure call.
  ASSERT_EQ(rpc.size(), 1u);
  EXPECT_EQ(rpc[0].proc, "sp_pkeys");
  ASSERT_FALSE(rpc[0].params.empty());
  EXPECT_EQ(rpc[0].params[0].name, "@table_name");
  EXPECT_EQ(rpc[0].params[0].value, "KEYED");
}

// --- statements ---

TEST(StandinStatements, CrossDatabaseNames) {
  Standin s(TesterConfig());
  // The table is made in Stock while the client logs in to Sales, so a qualifier that was ignored
  // would end in a missing table.
  s.Exec("Stock", "CREATE TABLE PARTS (ID INT NOT NULL, NAME VARCHAR(20) NULL)");
  OdbcClient client(TesterConnection(s, "Sales"));
  // Two dots leave out the schema, which then defaults to dbo. This row and the next must land in
  // the same table.
  client.Execute("INSERT INTO Stock..PARTS (ID, NAME) VALUES (1, 'bolt')");
  client.Execute("INSERT INTO STOCK.dbo.PARTS (ID, NAME) VALUES (2, 'nut')");
  const auto a = client.Execute("SELECT NAME FROM Stock..PARTS WITH(NOLOCK) ORDER BY ID");
  EXPECT_EQ(a.at(0).rows, (std::vector<std::vector<Cell>>{{"bolt"}, {"nut"}}));
  // Lower-case names must find the table, and 'B%' must match 'bolt': both names and text compare
  // without regard to case. 'nut' does not match, so the count is 1.
  const auto b = client.Execute("SELECT COUNT(*) FROM stock.dbo.parts WHERE NAME LIKE 'B%'");
  EXPECT_EQ(b.at(0).rows.at(0).at(0), "1");
  EXPECT_EQ(s.Rows("Stock", "SELECT ID FROM PARTS ORDER BY ID"),
            (std::vector<std::vector<std::optional<std::string>>>{{"1"}, {"2"}}));
}

TEST(StandinStatements, SeveralResultsInOneBatch) {
  Standin s(TesterConfig());
  OdbcClient client(TesterConnection(s));
  client.Execute("CREATE TABLE MU (ID INT NOT NULL)");
  const auto results = client.Execute(
      "SELECT 1 AS FIRST_SET; INSERT INTO MU (ID) VALUES (1); INSERT INTO MU (ID) VALUES (2); "
      "SELECT ID AS SECOND_SET FROM MU ORDER BY ID");
  // Four statements give four results. An INSERT is a result of its own, with a row count and no
  // columns, so the last SELECT is at index 3.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].columns.at(0).name, "FIRST_SET");
  EXPECT_EQ(results[1].row_count, 1);
  EXPECT_TRUE(results[1].columns.empty());
  EXPECT_EQ(results[3].rows, (std::vector<std::vector<Cell>>{{"1"}, {"2"}}));
  // A statement without rows or count ends in SQL_NO_DATA.
  EXPECT_TRUE(client.Execute("SET LOCK_TIMEOUT 20000").empty());
}

TEST(StandinStatements, CatalogueViewsOnATableWithDefaults) {
  Standin s(TesterConfig());
  s.Exec("Sales",
         "CREATE TABLE CLIENTES (CODIGO NUMERIC(10,0) NOT NULL PRIMARY KEY, "
         "NOME VARCHAR(40) NOT NULL DEFAULT ('sem nome'), SALDO NUMERIC(15,2) NULL DEFAULT 0, "
         "NASCIMENTO DATETIME NULL, NOTAS NTEXT NULL)");
  OdbcClient client(TesterConnection(s));
  std::string sql(kColumnCatalogueSql);
  // The catalogue query names its parameter, but ODBC knows only the question mark. 7 is the
  // length of ":TABELA"; if the name were not in the query, replace would throw.
  sql.replace(sql.find(":TABELA"), 7, "?");
  const auto result = client.Execute(sql, {OdbcParam::Of(K::WideText, "CLIENTES", 128)});
  ASSERT_EQ(result.size(), 1u);
  std::vector<std::string> names;
  for (const auto& c : result[0].columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ORDEM", "CAMPO", "TIPO", "TAMANHO", "DECIMAL",
                                             "REQUERIDO", "VALOR_PADRAO"}));
  // REQUERIDO is S for the NOT NULL columns and N for the others. The text default comes back
  // without quotes or parentheses, while DEFAULT 0 comes back as "(0)". NTEXT has neither TIPO nor
  // TAMANHO in this query, so both are NULL and not zero or empty.
  const std::vector<std::vector<Cell>> expected = {
      {"1", "CODIGO", "N", "10", "0", "S", std::nullopt},
      {"2", "NOME", "A", "40", "0", "S", "sem nome"},
      {"3", "SALDO", "N", "15", "2", "N", "(0)"},
      {"4", "NASCIMENTO", "D", "8", "0", "N", std::nullopt},
      {"5", "NOTAS", std::nullopt, std::nullopt, "0", "N", std::nullopt},
  };
  EXPECT_EQ(result[0].rows, expected);
  const auto rpc = Events(s, "rpc");
  ASSERT_EQ(rpc.size(), 1u);
  EXPECT_EQ(rpc[0].params.at(0).value, "CLIENTES");
}

struct ErrorCase {
  const char* name;
  std::string sql;              // sent as a batch
  std::string bound_sql;        // the same fault with a bound parameter (an RPC); "" = none
  int native;                   // 0 = any number
  std::string sqlstate;         // as FreeTDS maps the number
  std::string text;             // a part of the message
  std::size_t errors_sent = 1;  // ERROR tokens per execution (the driver reports the first)
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// All of these run against the table T1 (ID INT) that the test creates, which is why adding ID is
// a duplicate. RAISERROR at severity 16 does not end a batch, so the last case sends two errors
// per run, though the driver reports the first.
const std::vector<ErrorCase> kErrorCases = {
    {"MissingTable", "SELECT * FROM NOPE", "SELECT * FROM NOPE WHERE ID = ?", 208, "42S02",
     "Invalid object name 'NOPE'."},
    {"MissingColumn", "SELECT NOPE FROM T1", "SELECT NOPE FROM T1 WHERE ID = ?", 207, "42S22",
     "Invalid column name 'NOPE'."},
    {"Syntax", "SELEC 1", "SELEC ?", 102, "42000", "Incorrect syntax near"},
    {"DuplicateColumn", "ALTER TABLE T1 ADD ID INT", "", 2705, "42000",
     "Column names in each table must be unique"},
    {"Unsupported", "MERGE INTO T1 USING T1 AS S ON 1 = 1 WHEN MATCHED THEN DELETE;",
     "MERGE INTO T1 USING T1 AS S ON S.ID = ? WHEN MATCHED THEN DELETE;", 0, "42000", "MERGE"},
    {"ErrorsDoNotStopTheBatch",
     "RAISERROR('first problem',16,1); RAISERROR('second problem',16,2); SELECT 1",
     "RAISERROR('first problem',16,1); RAISERROR('second problem',16,2); SELECT ? AS X", 50000,
     "42000", "first problem", 2},
};

class StatementErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs the statement as a batch and then, where the case has one, as a call with a bound
// parameter. The two reach the server by different requests and must fail with the same state,
// number and text.
TEST_P(StatementErrors, ComeBackAsServerErrors) {
  const ErrorCase& c = GetParam();
  Standin s(TesterConfig());
  s.Exec("Sales", "CREATE TABLE T1 (ID INT NOT NULL)");
  OdbcClient client(TesterConnection(s));
  std::size_t sent = 0;
  for (bool bound : {false, true}) {
    if (bound && c.bound_sql.empty()) continue;
    // Counted before the statement runs, since a run that fails as expected leaves through the
    // exception.
    ++sent;
    try {
      if (bound)
        client.Execute(c.bound_sql, {OdbcParam::Of(K::Int, "1")});
      else
        client.Execute(c.sql);
      ADD_FAILURE() << (bound ? c.bound_sql : c.sql) << " succeeded";
    } catch (const OdbcFailure& f) {
      EXPECT_EQ(f.sqlstate(), c.sqlstate) << Natives(f);
      if (c.native != 0) {
        EXPECT_EQ(f.native(), c.native) << Natives(f);
      }
      EXPECT_NE(f.records().at(0).message.find(c.text), std::string::npos) << Natives(f);
    }
  }
  // The connection is still usable.
  EXPECT_EQ(client.Execute("SELECT COUNT(*) FROM T1").at(0).rows.at(0).at(0), "0");
  const auto errors = Events(s, "error");
  // A case without bound SQL runs once and journals one error. The RAISERROR case runs twice with
  // two errors each, so four.
  ASSERT_EQ(errors.size(), sent * c.errors_sent);
  for (const auto& e : errors) {
    if (c.native != 0) {
      EXPECT_EQ(e.number, c.native);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Standin, StatementErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- transactions and attention ---

TEST(StandinTransactions, CommitKeepsAndRollbackUndoes) {
  Standin s(TesterConfig());
  s.Exec("Sales", "CREATE TABLE TX (ID INT NOT NULL)");
  {
    OdbcClient client(TesterConnection(s));
    // With autocommit off the client does not ask for a transaction itself; one is open by the
    // time the first INSERT runs.
    client.SetAutocommit(false);
    client.Execute("INSERT INTO TX (ID) VALUES (1)");
    client.Rollback();
    client.Execute("INSERT INTO TX (ID) VALUES (2)");
    client.Commit();
    client.Execute("INSERT INTO TX (ID) VALUES (3)");
    client.Rollback();
    client.Execute("INSERT INTO TX (ID) VALUES (4)");
    // Closing the connection with a transaction open rolls it back.
  }
  // Waits for the server to finish with the closed connection, whose open transaction is undone on
  // that side, before the table is read.
  s.Stop();
  EXPECT_EQ(s.Rows("Sales", "SELECT ID FROM TX ORDER BY ID"),
            (std::vector<std::vector<std::optional<std::string>>>{{"2"}}));
  std::vector<std::string> ops;
  for (const auto& e : Events(s, "tm")) ops.push_back(e.op);
  // There is one begin for several transactions, yet row 3 is undone by the second rollback. So a
  // commit or rollback must also open the next transaction. The rollback at the close of the
  // connection comes from no request and is not in the list.
  EXPECT_EQ(ops, (std::vector<std::string>{"begin", "rollback", "commit", "rollback"}));
}

TEST(StandinAttention, AnsweredAfterACompleteReply) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "SQLCancel" : "statement freed with results pending");
    // A new server for each way of abandoning, so the count of attentions starts from zero.
    Standin s(TesterConfig());
    OdbcClient client(TesterConnection(s));
    client.ExecuteAndAbandon("SELECT 1 AS A; SELECT 2 AS B", cancel);
    // The same connection must give the answer to this statement, not what was left of the
    // abandoned one.
    EXPECT_EQ(client.Execute("SELECT 3 AS C").at(0).rows.at(0).at(0), "3");
    EXPECT_EQ(Events(s, "attention").size(), 1u);
  }
}

// --- faults ---

TEST(StandinFaults, LatencyLetsTheQueryTimeOutAndTheConnectionSurvive) {
  // The latency is longer than the client's time-out of 1 s, so the reply cannot arrive in time.
  Standin s(TesterConfig({"--latency-ms", "3000"}));
  OdbcClient client(TesterConnection(s));
  client.SetQueryTimeout(1);
  try {
    client.Execute("SELECT 1 AS SLOW");
    ADD_FAILURE() << "no time-out";
  } catch (const OdbcFailure& f) {
    EXPECT_EQ(f.sqlstate(), "HYT00") << f.what();
  }
  // Zero means no time-out in ODBC. It is needed because the next statement also waits the 3 s.
  client.SetQueryTimeout(0);
  EXPECT_EQ(client.Execute("SELECT 2 AS LATE").at(0).rows.at(0).at(0), "2");
  EXPECT_EQ(Events(s, "attention").size(), 1u);
  // The cancelled request is journaled as received, like every other.
  std::vector<std::string> texts;
  for (const auto& e : Events(s, "batch")) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"SELECT 1 AS SLOW", "SELECT 2 AS LATE"}));
}

// Every exchange waits the latency (a login three of them: the TCP connect, the prelogin and the
// login itself) and its bytes' time on the link, and is journaled with the bytes each way.
TEST(StandinFaults, LatencyAndBandwidthOnEveryExchange) {
  using std::chrono::milliseconds;
  // 8000 kbit/s are 8000 bits, or 1000 bytes, per millisecond. That makes the transfer of the
  // large reply about twice as long as the latency, so both show in the measured time.
  Standin s(TesterConfig({"--latency-ms", "100", "--bandwidth-kbit", "8000", "--journal-wire"}));
  s.Exec("Sales", "CREATE TABLE BIG ( T NTEXT )\nGO\nINSERT INTO BIG ( T ) VALUES ( N'" +
                      std::string(100000, 'x') + "' )");
  const auto t0 = std::chrono::steady_clock::now();
  OdbcClient client(TesterConnection(s));
  const auto login = std::chrono::steady_clock::now() - t0;
  const auto logins = Events(s, "wire");
  ASSERT_EQ(logins.size(), 2u);  // the prelogin and the login
  // The product is zero if either count is, so one check covers both directions.
  for (const auto& e : logins) EXPECT_GT(e.bytes_in * e.bytes_out, 0) << e.raw;
  EXPECT_GE(login, milliseconds(300));

  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Execute("SELECT T FROM BIG").at(0).rows.at(0).at(0)->size(), 100000u);
  const auto select = std::chrono::steady_clock::now() - t1;
  const auto wires = Events(s, "wire");
  ASSERT_GT(wires.size(), 2u);
  // UTF-16 on the wire, and every packet's header.
  const JournalEntry& reply = wires.back();
  // 100000 characters are 200000 bytes in UTF-16. Packets of 4096 bytes with headers of 8 add 8 *
  // 200000 / 4096 = 390, so the reply must be over 200390 bytes.
  EXPECT_GT(reply.bytes_out, 200000 + 8 * 200000 / 4096);
  // Bits divided by 8000 give milliseconds: a reply of 200400 bytes needs 200 ms, so with the
  // latency at least 300 ms. This is a lower bound only, since a busy machine may take longer.
  EXPECT_GE(select, milliseconds(100 + reply.bytes_out * 8 / 8000));
}

TEST(StandinFaults, DropAfterClosesTheNthRequestOnce) {
  // The login does not count as a request: the first INSERT is number 1 and is answered, the
  // second is number 2 and is dropped.
  Standin s(TesterConfig({"--drop-after", "2"}));
  s.Exec("Sales", "CREATE TABLE D (ID INT NOT NULL)");
  {
    OdbcClient client(TesterConnection(s));
    client.Execute("INSERT INTO D (ID) VALUES (1)");
    try {
      client.Execute("INSERT INTO D (ID) VALUES (2)");
      ADD_FAILURE() << "the second request was answered";
    } catch (const OdbcFailure& f) {
      // FreeTDS: "Unexpected EOF from the server", then the link counts as lost.
      EXPECT_EQ(f.native(), 20017) << f.what();
    }
    try {
      client.Execute("INSERT INTO D (ID) VALUES (2)");
      ADD_FAILURE() << "the connection survived the drop";
    } catch (const OdbcFailure& f) {
      EXPECT_EQ(f.sqlstate(), "08S01") << f.what();
    }
  }
  // The drop happens once for the server, not once per connection, so a new connection works
  // normally.
  OdbcClient again(TesterConnection(s));
  again.Execute("INSERT INTO D (ID) VALUES (3)");
  // Row 2 is absent after two attempts: the dropped request was not run, and the second attempt
  // had no link to go through.
  EXPECT_EQ(s.Rows("Sales", "SELECT ID FROM D ORDER BY ID"),
            (std::vector<std::vector<std::optional<std::string>>>{{"1"}, {"3"}}));
  EXPECT_EQ(Events(s, "drop").size(), 1u);
}

TEST(StandinFaults, FailPatternRefusesMatchingStatementsOnly) {
  // The pattern allows runs of spaces, so it matches the batch below with its two spaces and the
  // text of the call with a bound parameter.
  Standin s(TesterConfig({"--fail-pattern", "DELETE\\s+FROM\\s+KEEP"}));
  s.Exec("Sales", "CREATE TABLE KEEP (ID INT NOT NULL)\nGO\nINSERT INTO KEEP (ID) VALUES (1)");
  OdbcClient client(TesterConnection(s));
  const std::string message = "Stand-in fault: the statement matches the failure pattern.";
  for (bool bound : {false, true}) {
    try {
      if (bound)
        client.Execute("DELETE FROM KEEP WHERE ID = ?", {OdbcParam::Of(K::Int, "1")});
      else
        client.Execute("DELETE  FROM KEEP");
      ADD_FAILURE() << "the statement ran";
    } catch (const OdbcFailure& f) {
      EXPECT_EQ(f.native(), 50000);
      EXPECT_NE(f.records().at(0).message.find(message), std::string::npos) << f.what();
    }
  }
  client.Execute("INSERT INTO KEEP (ID) VALUES (2)");
  // Row 1 is still there, so the refused deletes did not run, and row 2 shows that other
  // statements go through on the same connection.
  EXPECT_EQ(s.Rows("Sales", "SELECT ID FROM KEEP ORDER BY ID"),
            (std::vector<std::vector<std::optional<std::string>>>{{"1"}, {"2"}}));
  const auto errors = Events(s, "error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].number, 50000);
  EXPECT_EQ(errors[0].message, message);
}

TEST(StandinFaults, MaxConnectionsRefusesTheLoginPastTheLimitUntilASlotIsFree) {
  Standin s(TesterConfig({"--max-connections", "2", "--journal-times"}));
  // Held by pointer so that the test can close this connection while the others stay open.
  auto first = std::make_unique<OdbcClient>(TesterConnection(s));
  // Logs in to another database, yet the next login is refused: the limit is on the whole server,
  // not on a database.
  OdbcClient second(TesterConnection(s, "Stock"));
  const std::string message =
      "Could not connect because the maximum number of '2' user connections has already been "
      "reached.";
  try {
    OdbcClient third(TesterConnection(s));
    ADD_FAILURE() << "a third login was accepted";
  } catch (const OdbcFailure& f) {
    EXPECT_TRUE(HasRecord(f, 17809, message)) << Natives(f);
  }
  first.reset();
  // The slot of a closed connection is free again once the server has seen it close (its close
  // event follows); the refused login took none.
  for (int i = 0; i < 500 && Events(s, "close").size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  OdbcClient fourth(TesterConnection(s));
  EXPECT_EQ(fourth.Execute("SELECT 4 AS N").at(0).rows.at(0).at(0), "4");
  s.Stop();
  std::vector<bool> outcomes;
  for (const auto& e : Events(s, "login")) {
    outcomes.push_back(e.ok);
    EXPECT_NE(e.raw.find("\"ms\":"), std::string::npos) << e.raw;
  }
  // In order: the first and second accepted, the third refused, the fourth accepted in the freed
  // slot.
  EXPECT_EQ(outcomes, (std::vector<bool>{true, true, false, true}));
  const auto errors = Events(s, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].number, 17809);
}

TEST(StandinFaults, HeldTableWaitsForItsLockUpToTheSessionsLockTimeout) {
  // The hold on HELD must outlast both attempts made on it, while the one on BRIEF must end within
  // the 5000 ms lock time-out set further down.
  Standin s(TesterConfig({"--hold-lock", "HELD=120", "--hold-lock", "BRIEF=1"}));
  s.Exec("Sales",
         "CREATE TABLE HELD (ID INT NOT NULL)\nGO\nCREATE TABLE HELD_NOT (ID INT NOT NULL)\nGO\n"
         "CREATE TABLE BRIEF (ID INT NOT NULL)");
  OdbcClient client(TesterConnection(s));
  // A name that only begins like the held one is not held.
  client.Execute("INSERT INTO HELD_NOT (ID) VALUES (1)");
  // The order matters: the first statement sets the session's lock time-out to 300 ms and the
  // second relies on it still being set. Together they show that reads wait as well as writes, and
  // that the name matches in another case or with its schema.
  for (const std::string statement :
       {"SET LOCK_TIMEOUT 300; INSERT INTO held (ID) VALUES (1)", "SELECT ID FROM dbo.HELD"}) {
    try {
      client.Execute(statement);
      ADD_FAILURE() << statement << " ran while its table was held";
    } catch (const OdbcFailure& f) {
      EXPECT_TRUE(HasRecord(f, 1222, "Lock request time out period exceeded.")) << Natives(f);
    }
  }
  // Within the lock time-out the statement waits for the hold to end and then runs.
  client.Execute("SET LOCK_TIMEOUT 5000");
  client.Execute("INSERT INTO BRIEF (ID) VALUES (2)");
  // Read straight from the engine, which the hold does not delay. The table is empty because the
  // INSERT timed out without running.
  EXPECT_EQ(s.Rows("Sales", "SELECT ID FROM HELD"), (std::vector<std::vector<Cell>>{}));
  EXPECT_EQ(s.Rows("Sales", "SELECT ID FROM BRIEF"), (std::vector<std::vector<Cell>>{{"2"}}));
}

TEST(StandinFaults, DeadlockVictimIsChosenForTheFirstMatchingStatementsAndRollsBack) {
  // The first two statements that match are chosen as victims and the third runs, so a client that
  // retries gets through.
  Standin s(TesterConfig({"--deadlock-pattern", "UPDATE SHARED", "--deadlock-times", "2"}));
  s.Exec("Sales", "CREATE TABLE SHARED (N INT NOT NULL)\nGO\nINSERT INTO SHARED (N) VALUES (0)");
  OdbcClient client(TesterConnection(s));
  const std::string victim = "has been chosen as the deadlock victim. Rerun the transaction.";
  // Inside a transaction the victim's whole transaction is undone.
  client.SetAutocommit(false);
  client.Execute("INSERT INTO SHARED (N) VALUES (10)");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      client.Execute("UPDATE SHARED SET N = N + 1");
      ADD_FAILURE() << "attempt " << attempt << " was not chosen";
    } catch (const OdbcFailure& f) {
      EXPECT_TRUE(HasRecord(f, 1205, victim)) << Natives(f);
    }
    // Attempt 0 runs inside the open transaction and takes the row with 10 down with it. From here
    // on each statement is its own transaction, so attempt 1 is refused with nothing else to undo.
    client.SetAutocommit(true);
  }
  client.Execute("UPDATE SHARED SET N = N + 1");
  // One row, raised once from 0 to 1. Had the insert survived the deadlock, there would be a
  // second row with 11; had a refused update run, N would be above 1.
  EXPECT_EQ(s.Rows("Sales", "SELECT N FROM SHARED"), (std::vector<std::vector<Cell>>{{"1"}}));
}

// --- the journal ---

TEST(StandinJournal, RecordsWhatWasSentPerConnection) {
  Standin s(TesterConfig());
  {
    // The first client has logged in and run its statement before the second connects, so the
    // connection numbers and the first four entries have a fixed order. Both close at the end of
    // the block.
    OdbcClient first(
        FreeTdsConnectionString(s, kTesterUser, kTesterPassword, "Sales", "first-app"));
    first.Execute("SELECT 'Olá' AS GREETING");
    OdbcClient second(
        FreeTdsConnectionString(s, kTesterUser, kTesterPassword, "Stock", "second-app"));
    second.Execute("SELECT ? AS ECHO", {OdbcParam::Of(K::WideText, "ção", 10)});
  }
  s.Stop();
  const auto journal = s.Journal();
  std::vector<std::string> events;
  for (const auto& e : journal) events.push_back(std::to_string(e.conn) + ":" + e.event);
  // The two closes are written by two server threads, in either order.
  ASSERT_EQ(events.size(), 6u);
  // Sorts the last two entries only, leaving the order of the first four under test. The size
  // check above guarantees that begin() + 4 is in range.
  std::sort(events.begin() + 4, events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"1:login", "1:batch", "2:login", "2:rpc", "1:close",
                                              "2:close"}));
  // Indexes the unsorted journal, which is sound for entries 0 to 3 because their order was just
  // checked.
  EXPECT_EQ(journal[0].app, "first-app");
  EXPECT_EQ(journal[1].text, "SELECT 'Olá' AS GREETING");
  EXPECT_EQ(journal[2].app, "second-app");
  EXPECT_EQ(journal[2].database, "Stock");
  EXPECT_EQ(journal[3].text, "SELECT @P1 AS ECHO");
  ASSERT_EQ(journal[3].params.size(), 1u);
  EXPECT_EQ(journal[3].params[0].name, "@P1");
  // The length comes from the bound size of 10, not from the value, which has three characters.
  EXPECT_EQ(journal[3].params[0].type, "NVARCHAR(10)");
  EXPECT_EQ(journal[3].params[0].value, "ção");
}

}  // namespace
}  // namespace ortanvel::testing
