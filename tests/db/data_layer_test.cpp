// The ODBC data layer against the stand-in, through unixODBC and the FreeTDS driver: logins,
// statements, parameters, results, errors, edit and post.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/query.h"
#include "tests/support/password_cases.h"
#include "tests/support/scratch_locale.h"
#include "tests/support/standin_fixture.h"

namespace ortanvel {
namespace {

using ::testing::HasSubstr;
using testing::JournalEntry;
using ::testing::Not;
using testing::Standin;
using testing::StandinConfig;

// 31 characters of the shipped form; distinctive enough to scan any text for.
constexpr const char* kPassword = "Qz7vK2mW9pR4tX8nB3cL6hJ1dF5gS0!";
// The accented letters are part of the check: the tests compare this name with the one in the
// server's login record, so a wrong character conversion on the way shows up as a different
// string.
constexpr const char* kApplication = "Sincronização QLM_LOCAL";

std::vector<std::string> UpdateTexts(const Standin& standin);
std::vector<std::string> CountTexts(const Standin& standin);
std::vector<std::string> TransactionOps(const Standin& standin);

std::vector<JournalEntry> Events(const Standin& standin, const std::string& event) {
  std::vector<JournalEntry> out;
  for (auto& e : standin.Journal())
    if (e.event == event) out.push_back(std::move(e));
  return out;
}

// Matches the start of the text, so a request that carries an UPDATE further on is left out.
// CachedPosts therefore searches the journal texts itself, since it has to count several updates
// within one request.
std::vector<std::string> UpdateTexts(const Standin& standin) {
  std::vector<std::string> out;
  for (const auto& e : Events(standin, "rpc"))
    if (e.text.starts_with("UPDATE")) out.push_back(e.text);
  return out;
}

// The counts a post made of the rows its condition matches.
std::vector<std::string> CountTexts(const Standin& standin) {
  std::vector<std::string> out;
  for (const auto& e : Events(standin, "rpc"))
    if (e.text.starts_with("SELECT COUNT(*)")) out.push_back(e.text);
  return out;
}

// What the driver asked of the server's transactions (begin, commit, rollback).
std::vector<std::string> TransactionOps(const Standin& standin) {
  std::vector<std::string> out;
  for (const auto& e : Events(standin, "tm")) out.push_back(e.op);
  return out;
}

// Sets the connection up without opening it: the login comes with Connect or with the first query,
// so tests can still change any setting beforehand. Passing nullopt as the password stands for a
// setting that is not there, which is different from leaving the argument out.
void Configure(Connection& c, const Standin& standin, const std::string& database,
               std::optional<std::string> password = std::string(kPassword)) {
  c.SetServer(standin.server());
  c.SetDatabase(database);
  c.SetUsername("CALDRIM");
  // The second argument is the name of the setting the password comes from. It reaches the user in
  // the error raised when there is no password.
  c.SetPassword(std::move(password), "site_password");
  c.SetApplicationName(kApplication);
  // The same value is the default of LockTimeoutCase::timeout and is written out in the SET texts
  // expected there, so the three have to change together.
  c.SetLockTimeout(20000);
}

class DataLayer : public ::testing::Test {
 protected:
  DataLayer() : standin_(StandinConfig{{{"CALDRIM", kPassword}}, {"DADOS"}, {}}) {
    Configure(connection_, standin_, "DADOS");
  }
  // A query on the test's connection, opened (or executed) on `sql`.
  std::unique_ptr<Query> Opened(const std::string& sql) {
    // An error while opening leaves here as an OdbcError, so a returned query is open and stands
    // on its first row, if there is one. Being a local of the test body, it is destroyed before
    // the fixture's connection.
    auto q = std::make_unique<Query>(connection_);
    q->SetSQL(sql);
    q->Open();
    return q;
  }
  // Runs in the session under test, so a setting such as SET NOCOUNT ON stays in force for the
  // statements that follow on connection_. Calling standin_.Exec instead goes past that connection
  // and plays the part of somebody else changing the data.
  void Exec(const std::string& sql) {
    Query q(connection_);
    q.SetSQL(sql);
    q.Execute();
  }
  std::vector<std::vector<std::optional<std::string>>> Rows(const std::string& select) {
    return standin_.Rows("DADOS", select);
  }

  // Declared before connection_ because members are destroyed in reverse order: the connection
  // goes first, while its server is still there.
  Standin standin_;
  Connection connection_{"Dados"};
};

// ---- connect and disconnect
// -----------------------------------------------------------------------

TEST_F(DataLayer, ConnectAndDisconnectAreNoOpsInTheirState) {
  connection_.Disconnect();  // not connected: nothing happens
  EXPECT_FALSE(connection_.Connected());
  connection_.Connect();
  connection_.Connect();
  EXPECT_TRUE(connection_.Connected());
  connection_.Disconnect();
  connection_.Disconnect();
  EXPECT_FALSE(connection_.Connected());
  // Two Connect calls gave one login, so the second found the session open and left it alone.
  EXPECT_EQ(Events(standin_, "login").size(), 1u);
}

TEST_F(DataLayer, LoginAnnouncesTheApplication) {
  connection_.Connect();
  // Kept in a local because the iterator found below points into it and has to stay valid for the
  // rest of the test.
  const auto journal = standin_.Journal();
  const auto login = std::find_if(journal.begin(), journal.end(),
                                  [](const JournalEntry& e) { return e.event == "login"; });
  // Has to stop the test on failure: the lines below dereference the iterator, which is undefined
  // at end().
  ASSERT_NE(login, journal.end());
  EXPECT_TRUE(login->ok);
  EXPECT_EQ(login->user, "CALDRIM");
  EXPECT_EQ(login->app, kApplication);
  EXPECT_EQ(login->database, "DADOS");
  // A new session is in autocommit mode already: the login costs no request of its own.
  EXPECT_TRUE(Events(standin_, "batch").empty());
  EXPECT_TRUE(Events(standin_, "tm").empty());
}

// The session's lock time-out travels with its first request that can carry it, and is in effect
// for every statement after it.
struct LockTimeoutCase {
  const char* name;
  std::string first;                  // the session's first statement
  bool stored = false;                // sent as a stored text
  std::vector<std::string> requests;  // what the server received, the check included
  bool fails = false;                 // the first statement is refused
  int timeout = 20000;                // the connection's lock time-out (0: the server's own)
};

// Texts given by SetSQL arrive as lines ending in \r\n, stored texts exactly as written. The SET
// shares a request with the statement, except before CREATE PROCEDURE and CREATE VIEW, which SQL
// Server accepts only as the first statement of a batch; there it goes ahead in a request of its
// own, giving three requests instead of two. The last entry of each list belongs to the check the
// test makes afterwards.
const std::vector<LockTimeoutCase> kLockTimeoutCases = {
    {.name = "PlainBatchCarriesIt",
     .first = "SELECT 1 AS A",
     .requests = {"SET LOCK_TIMEOUT 20000; SELECT 1 AS A\r\n", "SELECT @@LOCK_TIMEOUT AS T\r\n"}},
    {.name = "StoredTextCarriesIt",
     .first = "-- antes\nSELECT 1 AS A",
     .stored = true,
     .requests = {"SET LOCK_TIMEOUT 20000; -- antes\nSELECT 1 AS A",
                  "SELECT @@LOCK_TIMEOUT AS T\r\n"}},
    {// Inside sp_executesql a SET lasts only as long as the call: the next request carries it too.
     .name = "ParameterizedStatementCarriesItAndPassesItOn",
     .first = "SELECT :X AS A",
     .requests = {"SET LOCK_TIMEOUT 20000; SELECT @P1 AS A\r\n",
                  "SET LOCK_TIMEOUT 20000; SELECT @@LOCK_TIMEOUT AS T\r\n"}},
    {.name = "ProcedureMustOpenItsBatch",
     .first = "CREATE PROCEDURE P1 AS SELECT 1 AS A",
     .stored = true,
     .requests = {"SET LOCK_TIMEOUT 20000", "CREATE PROCEDURE P1 AS SELECT 1 AS A",
                  "SELECT @@LOCK_TIMEOUT AS T\r\n"}},
    {.name = "ViewMustOpenItsBatch",
     .first = "/* v */ CREATE VIEW V1 AS SELECT 1 AS A",
     .stored = true,
     .requests = {"SET LOCK_TIMEOUT 20000", "/* v */ CREATE VIEW V1 AS SELECT 1 AS A",
                  "SELECT @@LOCK_TIMEOUT AS T\r\n"}},
    {// A failed batch may not have run it: the next request carries it again.
     .name = "FailedBatchPassesItOn",
     .first = "SELECT * FROM TABELA_QUE_NAO_EXISTE",
     .requests = {"SET LOCK_TIMEOUT 20000; SELECT * FROM TABELA_QUE_NAO_EXISTE\r\n",
                  "SET LOCK_TIMEOUT 20000; SELECT @@LOCK_TIMEOUT AS T\r\n"},
     .fails = true},
    {// No time-out of its own: not one request carries a SET.
     .name = "ZeroSendsNone",
     .first = "SELECT 1 AS A",
     .requests = {"SELECT 1 AS A\r\n", "SELECT @@LOCK_TIMEOUT AS T\r\n"},
     .timeout = 0},
};

class LockTimeout : public DataLayer, public ::testing::WithParamInterface<LockTimeoutCase> {};

TEST_P(LockTimeout, TravelsWithTheFirstRequestAndHolds) {
  const LockTimeoutCase& c = GetParam();
  const std::string& first = c.first;
  // Nothing has logged in yet, so this value is in place when the first statement opens the
  // session.
  connection_.SetLockTimeout(c.timeout);
  Query q(connection_);
  if (c.stored) {
    q.SetStoredText(first);
  } else {
    q.SetSQL(first);
    // ParamByName throws for a name the text does not hold, so a value is set just for the case
    // that has :X. That parameter is also what turns the request from a plain batch into an rpc.
    if (first.find(":X") != std::string::npos) q.ParamByName("X").SetAsFloat(1);
  }
  bool failed = false;
  try {
    q.Execute();
  } catch (const OdbcError&) {
    failed = true;
  }
  EXPECT_EQ(failed, c.fails);
  // A second statement in the same session: its result shows the time-out in effect, and its own
  // text shows whether the SET had to be sent again. After a parameterized or failed first
  // statement it had to be.
  auto check = Opened("SELECT @@LOCK_TIMEOUT AS T");
  // With none of its own the session keeps whatever the server gives it.
  if (c.timeout != 0) {
    EXPECT_EQ(check->FieldByName("T").AsString(), std::to_string(c.timeout));
  }

  std::vector<std::string> received;
  // Plain texts are logged as batch and parameterized ones as rpc. Both are gathered in one pass
  // so that the list keeps the order in which the server received them.
  for (const auto& e : standin_.Journal())
    if (e.event == "batch" || e.event == "rpc") received.push_back(e.text);
  EXPECT_EQ(received, c.requests);
  EXPECT_TRUE(Events(standin_, "tm").empty());
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Without it a failure would print the raw bytes of the struct instead of the case's
// name.
void PrintTo(const LockTimeoutCase& c, std::ostream* os) { *os << c.name; }

// The case name becomes part of the test's name, so names have to be unique within the table and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, LockTimeout, ::testing::ValuesIn(kLockTimeoutCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(DataLayer, QueryOnAClosedConnectionConnectsItFirst) {
  ASSERT_FALSE(connection_.Connected());
  auto q = Opened("SELECT 1 AS ONE");
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(q->FieldByName("ONE").AsString(), "1");
  EXPECT_EQ(Events(standin_, "login").size(), 1u);
}

TEST_F(DataLayer, RefusedLoginCarriesTheServerMessageAndNoPassword) {
  // Long and unlike any normal wording, so finding it in the error text could not be a
  // coincidence.
  const std::string wrong = "Wr0ngButDistinctivePassw0rd4242x";
  connection_.SetPassword(wrong, "site_password");
  try {
    connection_.Connect();
    FAIL() << "login accepted";
  } catch (const OdbcError& e) {
    // 18456 is SQL Server's number for a failed login, so the refusal came from the server and not
    // from the driver or the driver manager.
    EXPECT_EQ(e.native_error(), 18456);
    EXPECT_THAT(e.what(), HasSubstr("Login failed for user 'CALDRIM'."));
    EXPECT_THAT(e.what(), Not(HasSubstr(wrong)));
    // With the next check, looks for remains of the connection string: its password keyword, and
    // the server value still followed by the separator. The message may hold the server's words
    // but none of the string used to log in.
    EXPECT_THAT(e.what(), Not(HasSubstr("PWD")));
    EXPECT_THAT(e.what(), Not(HasSubstr("127.0.0.1;")));
  }
  EXPECT_FALSE(connection_.Connected());
  // The same connection logs in once it has the right password.
  connection_.SetPassword(std::string(kPassword), "site_password");
  connection_.Connect();
  EXPECT_TRUE(connection_.Connected());
}

TEST_F(DataLayer, MissingPasswordNamesTheSettingAndWhereSettingsComeFrom) {
  // The name differs from the one Configure passed, so the test shows that the message follows
  // this argument. The environment variable it mentions is the setting in upper case behind a
  // prefix: site_password_alternate becomes ORTANVEL_SITE_PASSWORD_ALTERNATE. The empty login list
  // at the end shows that the server was not contacted.
  connection_.SetPassword(std::nullopt, "site_password_alternate");
  try {
    connection_.Connect();
    FAIL() << "connected without a password";
  } catch (const OdbcError& e) {
    EXPECT_THAT(e.what(), HasSubstr("The setting site_password_alternate is not set."));
    EXPECT_THAT(e.what(), HasSubstr("ORTANVEL_SETTINGS"));
    EXPECT_THAT(e.what(), HasSubstr("ORTANVEL_SITE_PASSWORD_ALTERNATE"));
  }
  EXPECT_TRUE(Events(standin_, "login").empty());
}

// A server or database value from the site row holding ';', '=' or '}' stays one value: it can
// neither reach another database nor add an attribute to the login.
struct HostileCase {
  const char* name;
  std::string server_suffix;  // appended to the stand-in's server
  std::string database;
  std::optional<std::string> login_database;  // what a login attempt asks for; none: no attempt
};

// Most values reach the server in one login that still asks for a single database:
// "DADOS;Database=master" arrives as that whole name, not as master. The two that hold "};"
// followed by another attribute are refused before any login, which nullopt stands for. Connect
// throws in both situations.
const std::vector<HostileCase> kHostileCases = {
    {"DatabaseWithAttribute", "", "DADOS;Database=master", "DADOS;Database=master"},
    {"DatabaseWithBraces", "", "DA}DO{S", "DA}DO{S"},
    {"DatabaseWithEquals", "", "DADOS=1", "DADOS=1"},
    {"DatabaseClosingItsBraces", "", "DADOS};Database={master", std::nullopt},
    {"ServerWithAttribute", ";Database=master", "DADOS", "DADOS"},
    {"ServerClosingItsBraces", "};Database={master", "DADOS", std::nullopt},
};

class HostileValues : public DataLayer, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileValues, ConnectToNothingElse) {
  const auto& c = GetParam();
  connection_.SetServer(standin_.server() + c.server_suffix);
  connection_.SetDatabase(c.database);
  EXPECT_THROW(connection_.Connect(), OdbcError);
  EXPECT_FALSE(connection_.Connected());
  const auto logins = Events(standin_, "login");
  if (!c.login_database) {
    EXPECT_TRUE(logins.empty());
    return;
  }
  // Stops the test before logins[0] is read from a list that may be empty.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].database, *c.login_database);
  EXPECT_FALSE(logins[0].ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileValues, ::testing::ValuesIn(kHostileCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Every password of the shared table logs in unchanged; one through a temporary data source
// announces no application name.
class ShippedPasswords : public ::testing::TestWithParam<testing::PasswordCase> {};

TEST_P(ShippedPasswords, LogInUnchanged) {
  const auto& c = GetParam();
  Standin standin(StandinConfig{{{"CALDRIM", c.password}}, {"DADOS"}, {}});
  Connection connection("Dados");
  Configure(connection, standin, "DADOS", c.password);
  connection.Connect();
  const auto logins = Events(standin, "login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0].ok);
  EXPECT_EQ(logins[0].database, "DADOS");
  EXPECT_EQ(logins[0].app, c.in_connection_string ? kApplication : "");
  // A login alone does not show which database the session ended up in, so the server is asked for
  // it over the same connection.
  Query q(connection);
  q.SetSQL("SELECT DB_NAME() AS NAME");
  q.Open();
  EXPECT_EQ(q.FieldByName("NAME").AsString(), "DADOS");
}

INSTANTIATE_TEST_SUITE_P(Cases, ShippedPasswords, ::testing::ValuesIn(testing::PasswordCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// Under a Turkish locale the case-insensitive keyword match of the driver manager folds 'i' and
// 'I' apart: every login form still reaches the server with its database, application name and
// character set.
struct TurkishLoginCase {
  const char* name;
  const char* charmap;
  std::string password;  // ';' goes through a temporary data source
};
void PrintTo(const TurkishLoginCase& c, std::ostream* os) { *os << c.name; }

class TurkishLogin : public ::testing::TestWithParam<TurkishLoginCase> {};

TEST_P(TurkishLogin, EveryLoginFormStillWorks) {
  const TurkishLoginCase& c = GetParam();
  Standin standin(StandinConfig{{{"CALDRIM", c.password}}, {"DADOS"}, {}});
  // Written before the locale changes, so the stored text does not depend on it. It holds the four
  // Turkish forms of the letter i besides other letters outside ASCII.
  standin.Exec("DADOS", "CREATE TABLE T (TEXTO NTEXT)\nGO\nINSERT INTO T VALUES (N'Iİıi çğş')\n");
  {
    // The inner block limits the locale to the part under test. The connection and the query are
    // declared after it and so are destroyed before it, which means that disconnecting happens
    // under the Turkish locale as well.
    testing::ScratchLocale turkish("tr_TR", c.charmap);
    // Depends on what the machine can build, so a missing locale skips the case and does not fail
    // it. Skipping also returns from the test, before a connection is made.
    if (!turkish.active())
      GTEST_SKIP() << "no tr_TR." << c.charmap << " locale could be built here";
    Connection connection("Dados");
    Configure(connection, standin, "DADOS", c.password);
    connection.Connect();
    Query q(connection);
    q.SetSQL("SELECT TEXTO FROM T");
    q.Open();
    // The same bytes are expected under UTF-8 and ISO-8859-9: the locale's character map must not
    // leak into the text that fields return.
    EXPECT_EQ(q.FieldByName("TEXTO").AsString(), "Iİıi çğş");
  }
  const auto logins = Events(standin, "login");  // the journal is read under the usual locale
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].database, "DADOS");
  EXPECT_EQ(logins[0].app, c.password.find(';') == std::string::npos ? kApplication : "");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TurkishLogin,
    ::testing::Values(
        TurkishLoginCase{"ConnectionStringUtf8", "UTF-8", kPassword},
        TurkishLoginCase{"ConnectionStringIso88599", "ISO-8859-9", kPassword},
        TurkishLoginCase{"DataSourceUtf8", "UTF-8", "Qz7vK2mW9pR4;X8nB3cL6hJ1dF5gS0a"},
        TurkishLoginCase{"DataSourceIso88599", "ISO-8859-9", "Qz7vK2mW9pR4;X8nB3cL6hJ1dF5gS0a"}),
    [](const auto& i) { return std::string(i.param.name); });

// The driver setting: a registered name or a driver library; the FreeTDS forms follow either.
struct DriverSettingCase {
  const char* name;
  std::string driver;
  bool connects;
};

const std::vector<DriverSettingCase> kDriverSettingCases = {
    {"Newest", "", true},
    {"RegisteredName", "FreeTDS", true},
    {"LibraryPath", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", true},
    {"Unknown", "No Such Driver 99", false},
};

class DriverSetting : public DataLayer, public ::testing::WithParamInterface<DriverSettingCase> {};

TEST_P(DriverSetting, ChoosesTheDriver) {
  connection_.SetDriverOptions({GetParam().driver, "", ""});
  if (!GetParam().connects) {
    try {
      connection_.Connect();
      FAIL() << "connected";
    } catch (const OdbcError& e) {
      EXPECT_THAT(e.what(), Not(HasSubstr(kPassword)));
    }
    EXPECT_TRUE(Events(standin_, "login").empty());
    return;
  }
  connection_.Connect();
  const auto logins = Events(standin_, "login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0].ok);
  EXPECT_EQ(logins[0].app, kApplication);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverSetting, ::testing::ValuesIn(kDriverSettingCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DataLayerLink, LostLinkIsOpenedAgainByTheNextUse) {
  // The stand-in drops the connection on its second request.
  Standin standin(StandinConfig{{{"CALDRIM", kPassword}}, {"DADOS"}, {"--drop-after", "2"}});
  Connection connection("Dados");
  Configure(connection, standin, "DADOS");
  // The same Query object is used before, during and after the loss, which shows that its text
  // survives the broken link and can be opened again as it stands.
  Query q(connection);
  q.SetSQL("SELECT 1 AS ONE");
  q.Open();
  EXPECT_THROW(q.Open(), OdbcError);
  EXPECT_FALSE(connection.Connected());
  q.Open();
  EXPECT_EQ(q.FieldByName("ONE").AsString(), "1");
  EXPECT_EQ(Events(standin, "login").size(), 2u);
}

// ---- statements and results
// -----------------------------------------------------------------------

TEST_F(DataLayer, OpenReadsEveryRowWithTypesAndNulls) {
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
  // Field names match without regard to case: "nome" finds the column NOME.
  EXPECT_EQ(q->FieldByName("nome").AsString(), "Mária");
  EXPECT_EQ(q->FieldByName("WIDE").AsString(), "Ação");
  EXPECT_EQ(q->FieldByName("TEXTO").AsString(), "çãõ long");
  EXPECT_EQ(q->FieldByName("V").AsFloat(), 1.5);
  EXPECT_EQ(q->FieldByName("V").AsString(), "1.5");
  EXPECT_EQ(q->FieldByName("N").AsFloat(), 12345.67);
  // The length is given because the value ends in a zero byte: built from the literal alone, the
  // string would stop there and hold three bytes instead of four.
  EXPECT_EQ(q->FieldByName("B").AsString(), std::string("\x01\x02\xff\x00", 4));
  EXPECT_FALSE(q->FieldByName("TEXTO").IsNull());
  q->Next();
  EXPECT_FALSE(q->Eof());
  EXPECT_EQ(q->FieldByName("ID").AsFloat(), 2);
  // Starts at 1 because column 0 is ID, the one column the second INSERT filled.
  for (std::size_t i = 1; i < q->FieldCount(); ++i) EXPECT_TRUE(q->Fields(i).IsNull()) << i;
  // A null has a value in either form: 0 as a number and an empty text as a string. Code that has
  // to tell a null from these must ask IsNull.
  EXPECT_EQ(q->FieldByName("V").AsFloat(), 0);
  EXPECT_EQ(q->FieldByName("NOME").AsString(), "");
  q->Next();
  EXPECT_TRUE(q->Eof());
  // At the end every field reads as null.
  EXPECT_TRUE(q->FieldByName("ID").IsNull());
  // Moving past the end is not final: the rows are kept, and First goes back to them without
  // another request to write here.
  q->First();
  EXPECT_EQ(q->FieldByName("ID").AsString(), "1");
}

TEST_F(DataLayer, EmptyResultIsOpenWithNullFields) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT)");
  // The columns are known even though no row came, so FieldByName finds ID and gives a null field.
  // It would throw for a name that is not in the result.
  auto q = Opened("SELECT ID FROM T");
  EXPECT_TRUE(q->Active());
  EXPECT_EQ(q->RecordCount(), 0u);
  EXPECT_TRUE(q->Eof());
  EXPECT_TRUE(q->FieldByName("ID").IsNull());
}

TEST_F(DataLayer, FieldMistakesNameTheField) {
  // Has a text but was not opened, so it has no fields yet. Looking one up raises an error that
  // names the field, and does not open the query.
  Query closed(connection_);
  closed.SetSQL("SELECT 1 AS ONE");
  try {
    closed.FieldByName("ONE");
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
    // The text converts on demand, so the mistake surfaces here and not when the row is read. A
    // null would give 0 instead of an error.
    q->FieldByName("WORD").AsFloat();
    FAIL();
  } catch (const OdbcError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
  }
}

TEST_F(DataLayer, ExecuteOpensATextThatReturnsRows) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT, NOME VARCHAR(20))");
  Query q(connection_);
  q.SetSQL("INSERT INTO T VALUES (1, 'um')");
  q.Execute();
  EXPECT_FALSE(q.Active());
  // SetSQL replaces the text and AddLine extends it, so both statements go out as one batch. The
  // INSERT gives no columns and is passed over; the SELECT after it is the result that Execute
  // leaves open.
  q.SetSQL("INSERT INTO T VALUES (2, 'dois')");
  q.AddLine("SELECT NOME FROM T ORDER BY ID");
  q.Execute();
  ASSERT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 2u);
  EXPECT_EQ(q.FieldByName("NOME").AsString(), "um");
  q.Close();
  EXPECT_FALSE(q.Active());
}

// SetSQL and AddLine each end their line with \r\n, so two calls make two lines. The braces would
// be an ODBC escape sequence if something on the way translated them, and in the stored text :P
// and :X would be parameters; both have to arrive untouched.
TEST_F(DataLayer, TextIsSentAsLinesAndStoredTextExactly) {
  Query q(connection_);
  q.SetSQL("SELECT 1 AS A");
  q.AddLine("-- {fn NOW()} stays for the server");
  EXPECT_EQ(q.Text(), "SELECT 1 AS A\r\n-- {fn NOW()} stays for the server\r\n");
  q.Execute();
  const std::string stored = "SELECT ':P' AS A -- {d '2024-01-01'} :X";
  q.SetStoredText(stored);
  q.Execute();
  const auto batches = Events(standin_, "batch");
  // Makes sure there are two entries, since size() - 2 would wrap around for a shorter list.
  ASSERT_GE(batches.size(), 2u);
  // This was the session's first request, so it also carried the lock time-out, which is taken off
  // before comparing. The stored text that follows is compared as it is, because the SET was
  // already done.
  EXPECT_EQ(testing::WithoutLockTimeout(batches[batches.size() - 2].text),
            "SELECT 1 AS A\r\n-- {fn NOW()} stays for the server\r\n");
  EXPECT_EQ(batches.back().text, stored);
}

TEST_F(DataLayer, EveryErrorOfTheBatchIsRaised) {
  std::string long_message;
  // Each piece holds the length reached so far ("problem 0 ", then "problem 10 "), so no two
  // pieces are alike and a part lost, repeated or out of order in the message would be noticed.
  // The "end" added afterwards shows that the tail was not cut.
  while (long_message.size() < 2040)
    long_message += "problem " + std::to_string(long_message.size()) + " ";
  const std::string kLongMessage = long_message + "end";
  struct Case {
    std::string sql;
    // In the order the server raised them. The text of the exception joins them with \r\n, while
    // records() holds one entry for each, still with the driver's prefix in front.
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
  for (const auto& c : cases) {
    Query q(connection_);
    q.SetStoredText(c.sql);
    try {
      q.Execute();
      ADD_FAILURE() << c.sql;
    } catch (const OdbcError& e) {
      std::string expected;
      for (const auto& m : c.messages) expected += (expected.empty() ? "" : "\r\n") + m;
      EXPECT_EQ(std::string(e.what()), expected) << c.sql;
      // The records keep what the driver gave.
      ASSERT_EQ(e.records().size(), c.messages.size()) << c.sql;
      for (std::size_t i = 0; i < c.messages.size(); ++i)
        EXPECT_EQ(e.records()[i].message, "[FreeTDS][SQL Server]" + c.messages[i]);
    }
    // Holds for "SELECT 1; RAISERROR(...)" too: the rows that came before the error are dropped,
    // so the caller is not left with half a result that looks complete.
    EXPECT_FALSE(q.Active());
  }
  // The connection stays usable.
  EXPECT_EQ(Opened("SELECT 2 AS TWO")->FieldByName("TWO").AsString(), "2");
}

// CHAR and NCHAR values arrive without the server's padding, trailing blanks only; VARCHAR and
// NVARCHAR exactly as stored.
TEST_F(DataLayer, FixedWidthTextArrivesWithoutItsPadding) {
  // Each value is stored both in a fixed and in a variable column. 'SRV' in CHAR(8) is padded to
  // eight characters and has to read as "SRV", while 'SRV  ' in VARCHAR keeps the two blanks it
  // was given. Row 2 shows that leading blanks survive in both kinds, and row 4 that a null does
  // not turn into an empty text.
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT, C CHAR(8), N NCHAR(6), V VARCHAR(8), W NVARCHAR(6))\nGO\n"
                "INSERT INTO T VALUES (1, 'SRV', N'ção', 'SRV  ', N'ção ')\nGO\n"
                "INSERT INTO T VALUES (2, '  a b', N' x', '  a b', N' x')\nGO\n"
                "INSERT INTO T VALUES (3, '', N'', '', N'')\nGO\n"
                "INSERT INTO T VALUES (4, NULL, NULL, NULL, NULL)");
  auto q = Opened("SELECT C, N, V, W FROM T ORDER BY ID");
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
  // The loop above left the query past its last row, so this also shows that Locate does not
  // search only from the current row onwards. It puts the query on the row with ID 1, which Edit
  // needs.
  EXPECT_TRUE(q->Locate("C", "SRV"));
  // A padded column still finds its row for a post.
  q->Edit();
  // The table has no key, so the row is found by its old values, with C compared as the shortened
  // "SRV". SQL Server ignores trailing blanks when it compares with =, so the padded column still
  // matches.
  q->FieldByName("W").SetAsString("novo");
  q->Post();
  EXPECT_EQ(Rows("SELECT W FROM T WHERE ID = 1")[0][0], "novo");
}

// PRINT and RAISERROR of severity 10 or less are informational: never an error, neither alone nor
// beside one.
TEST_F(DataLayer, InformationalMessagesAreNoErrors) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT)");
  struct Case {
    std::string sql;
    std::optional<std::string> error;  // the whole text raised; none: it runs
    // Runs up over the cases, since the table is not emptied between them. In the last case the
    // INSERT stands although a later statement of the same batch fails, so the count goes from 2
    // to 3.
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
      // Reached when nothing was thrown, so a case that expects an error fails here.
      EXPECT_FALSE(c.error) << c.sql;
    } catch (const OdbcError& e) {
      EXPECT_EQ(std::optional<std::string>(e.what()), c.error) << c.sql;
    }
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM T")[0][0], std::to_string(c.rows_after)) << c.sql;
  }
}

TEST_F(DataLayer, LocateIsExactAndCaseSensitive) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT, NOME VARCHAR(20))\nGO\n"
                "INSERT INTO T VALUES (1, 'Campo')\nGO\nINSERT INTO T VALUES (2, 'CAMPO')\nGO\n"
                "INSERT INTO T VALUES (3, 'Campo2')");
  auto q = Opened("SELECT * FROM T ORDER BY ID");
  struct {
    const char* value;
    std::optional<int> id;
  } cases[] = {{"CAMPO", 2},           {"Campo", 1},
               {"Campo2", 3},          {"campo", std::nullopt},
               {"Camp", std::nullopt}, {"Campo ", std::nullopt}};
  for (const auto& c : cases) {
    // Puts each search on the same footing, whatever row the previous one ended on.
    q->First();
    // Unlike = on the server, the match respects case and trailing blanks: "Campo " does not find
    // 'Campo', and "Camp" does not match as a beginning of it.
    EXPECT_EQ(q->Locate("NOME", c.value), c.id.has_value()) << c.value;
    if (c.id) {
      EXPECT_EQ(q->FieldByName("ID").AsFloat(), *c.id) << c.value;
    }
  }
}

// ---- parameters
// -----------------------------------------------------------------------------------

TEST_F(DataLayer, ParametersAreBoundByTheirValuesType) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID FLOAT, NOME NVARCHAR(100), TEXTO NTEXT, V VARCHAR(20))");
  Query q(connection_);
  q.SetSQL("INSERT INTO T ( ID , NOME , TEXTO , V ) VALUES ( :ID , :NOME , :TEXTO , :V )");
  q.ParamByName("ID").SetAsFloat(7.25);
  q.ParamByName("nome").SetAsString("Ação ünïcødé 😀");
  q.ParamByName("TEXTO").SetAsLongText("çã");
  q.ParamByName("V").SetNull();
  q.Execute();
  const auto rpcs = Events(standin_, "rpc");
  ASSERT_EQ(rpcs.size(), 1u);
  ASSERT_EQ(rpcs[0].params.size(), 4u);
  EXPECT_EQ(rpcs[0].params[0].type, "FLOAT");
  // The length is counted in UTF-16 units, not in bytes or characters: four letters, a blank,
  // seven letters, a blank and an emoji of two units make 15.
  EXPECT_EQ(rpcs[0].params[1].type, "NVARCHAR(15)");
  // The setter decides and not the length: a long text goes as MAX even with two characters.
  EXPECT_EQ(rpcs[0].params[2].type, "NVARCHAR(MAX)");
  EXPECT_TRUE(rpcs[0].params[3].null);
  // Opened gives :NOME no value and the statement still runs. The query serves just to show that
  // asking for a parameter the text does not have is an error.
  auto back = Opened("SELECT * FROM T WHERE NOME = :NOME");
  EXPECT_THROW(back->ParamByName("NOPE"), OdbcError);
  Query r(connection_);
  r.SetSQL("SELECT * FROM T WHERE NOME = :NOME");
  r.ParamByName("NOME").SetAsString("Ação ünïcødé 😀");
  r.Open();
  ASSERT_EQ(r.RecordCount(), 1u);
  EXPECT_EQ(r.FieldByName("ID").AsFloat(), 7.25);
  EXPECT_EQ(r.FieldByName("NOME").AsString(), "Ação ünïcødé 😀");
  EXPECT_EQ(r.FieldByName("TEXTO").AsString(), "çã");
  EXPECT_TRUE(r.FieldByName("V").IsNull());
}

TEST_F(DataLayer, LongTextArrivesWhole) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT, TEXTO NTEXT)");
  std::string megabyte;
  // Numbered lines, so a block that was lost, doubled or moved would change the text. The limit
  // counts bytes, and the last line may go a little past it.
  for (int i = 0; megabyte.size() < 1024 * 1024; ++i)
    megabyte += "linha " + std::to_string(i) + " ção\r\n";
  // Set below with SetAsString and not as a long text. NVARCHAR(n) ends at 4000 characters, so
  // 5000 have to go as NVARCHAR(MAX), or the value would be cut.
  const std::string short_long(5000, 'x');  // over 4000: never cut
  Query q(connection_);
  q.SetSQL("INSERT INTO T VALUES ( 1 , :TEXTO )");
  q.ParamByName("TEXTO").SetAsLongText(megabyte);
  q.Execute();
  q.SetSQL("INSERT INTO T VALUES ( 2 , :TEXTO )");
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
TEST_F(DataLayer, LongTextSplitsNoCharacterBetweenChunks) {
  standin_.Exec("DADOS", "CREATE TABLE T (ID INT, TEXTO NTEXT)");
  std::string emoji;
  for (int i = 0; i < 3000; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  std::vector<std::string> values;
  // One x is one unit, so the prefix decides where the two-unit pairs fall. Counting from 0, with
  // 4095 the first emoji takes units 4095 and 4096 and a boundary after 4096 units cuts through
  // it; with 4096 it starts right behind that boundary. The 3000 emoji cover 6000 units, so both
  // even and odd positions are tried over a long stretch.
  for (const std::size_t prefix : {4093u, 4094u, 4095u, 4096u, 8189u, 8190u})
    values.push_back(std::string(prefix, 'x') + emoji + " fim ção");
  Query insert(connection_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The position in values becomes the ID, so reading ordered by ID gives the texts back in the
    // order they are compared below.
    insert.SetSQL("INSERT INTO T VALUES ( " + std::to_string(i) + " , :TEXTO )");
    insert.ParamByName("TEXTO").SetAsLongText(values[i]);
    insert.Execute();
  }
  auto back = Opened("SELECT TEXTO FROM T ORDER BY ID");
  for (const auto& value : values) {
    ASSERT_FALSE(back->Eof());
    EXPECT_EQ(back->FieldByName("TEXTO").AsString(), value);
    back->Next();
  }
  EXPECT_TRUE(back->Eof());
}

// A result of short columns only is read many rows per fetch, one with a long column row by row:
// both read every value alike (NULLs, padding, numbers, dates, bytes), across every block of rows.
TEST_F(DataLayer, ShortColumnsReadAsARowAtATimeWouldReadThem) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT, BIG BIGINT, S SMALLINT, TI TINYINT, B BIT, V VARCHAR(20), "
                "W NVARCHAR(30), C CHAR(6), NC NCHAR(4), F FLOAT, N NUMERIC(15,2), D DATETIME, "
                "BI BINARY(3), VB VARBINARY(5), TEXTO NTEXT)");
  constexpr int kRows = 700;
  // The literal is built by the caller even when NULL is used instead, which is harmless for plain
  // text.
  const auto null_or = [](bool null, const std::string& literal) {
    return null ? std::string("NULL") : literal;
  };
  std::string script;
  for (int i = 0; i < kRows; ++i) {
    // A new INSERT begins at each hundredth row, with GO between them, so 700 rows make seven
    // batches of 100.
    if (i % 100 == 0) script += (i > 0 ? "\nGO\n" : "") + std::string("INSERT INTO T VALUES ");
    const std::string n = std::to_string(i);
    // Two hexadecimal digits and the terminating zero; i % 256 keeps the value from needing a
    // third.
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02X", i % 256);
    // Each nullable column is null at its own interval (V every 7 rows, W every 5, C every 4), so
    // nulls and values mix differently from row to row and a length or null mark taken from a
    // neighbouring row or column would show. VB also has empty values: rows 0 and 12 get 0x, while
    // rows 6 and 18 get NULL.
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
  // Takes the first columns of the result only, so the extra TEXTO of the second query is fetched
  // but not compared.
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
  // Both selects ask for the same 14 columns in the same order. Adding TEXTO to the second is what
  // makes it read row by row, so any difference between the tables comes from the way of reading.
  const Table in_blocks = read("SELECT " + columns + " FROM T ORDER BY ID", 14);
  const Table by_rows = read("SELECT " + columns + ", TEXTO FROM T ORDER BY ID", 14);
  ASSERT_EQ(in_blocks.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(in_blocks, by_rows);

  // Worked out from the script for i = 3: odd, so BIG is -3 * 1000003; S is 3 - 150; V gets two
  // blanks because 3 divides by 3; N shows both decimals of its scale; BI is 0x0003FF and VB
  // 0x010203. The date is taken from the result itself, and its beginning is checked further down.
  // This ties the values to what was written, as two equal tables could both be wrong.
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
  EXPECT_EQ(in_blocks[6][13], std::nullopt);
  EXPECT_EQ(in_blocks[699][0], "699");
  EXPECT_EQ(in_blocks[699][6], "Ação 😀 699");
  // Has to hold before the value is dereferenced in the next line.
  ASSERT_TRUE(in_blocks[3][11]);
  EXPECT_THAT(*in_blocks[3][11], ::testing::StartsWith("2024-01-02 03:04:13"));
}

// ---- edit and post
// --------------------------------------------------------------------------------

TEST_F(DataLayer, PostWithAPrimaryKeyChangesThatRow) {
  standin_.Exec(
      "DADOS",
      "CREATE TABLE INSTRUCOES_SQL (ID INT PRIMARY KEY, SQL VARCHAR(50), INSTRUCOES NTEXT)\n"
      "GO\nINSERT INTO INSTRUCOES_SQL VALUES (1, 'SYNC_A', N'velho a')\nGO\n"
      "INSERT INTO INSTRUCOES_SQL VALUES (2, 'SYNC_B', N'velho b')");
  // The table is named with its database, and the UPDATE expected below names it the same way, as
  // [DADOS]..[INSTRUCOES_SQL].
  auto q = Opened("SELECT * FROM DADOS..INSTRUCOES_SQL WITH(NOLOCK) ORDER BY ID");
  q->Next();
  q->Edit();
  q->FieldByName("INSTRUCOES").SetAsString("novo ção b");
  // The new value is visible in the row at once, before Post has sent anything, and stays there
  // after it.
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

TEST_F(DataLayer, PostWithoutAKeyKeepsNamesakesApart) {
  standin_.Exec("DADOS",
                "CREATE TABLE INSTRUCOES_SQL (SQL VARCHAR(50), INSTRUCOES NTEXT)\nGO\n"
                "INSERT INTO INSTRUCOES_SQL VALUES ('SYNC_X', N'texto um')\nGO\n"
                "INSERT INTO INSTRUCOES_SQL VALUES ('SYNC_X', N'texto dois')\nGO\n"
                "INSERT INTO INSTRUCOES_SQL VALUES ('SYNC_Y', NULL)");
  auto q = Opened("SELECT * FROM INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL LIKE 'SYNC_%'");
  ASSERT_EQ(q->RecordCount(), 3u);
  for (q->First(); !q->Eof(); q->Next()) {
    // The two SYNC_X rows differ only in this text, so carrying it into the new one shows which
    // row each post reached. For the null it reads as empty, which gives "novo: " alone.
    const std::string old = q->FieldByName("INSTRUCOES").AsString();
    q->Edit();
    q->FieldByName("INSTRUCOES").SetAsString("novo: " + old);
    q->Post();
  }
  // NTEXT cannot be sorted on the server, hence the cast. The order then follows from the texts:
  // "novo: " comes before "novo: texto dois", and that before "novo: texto um".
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
  // A comparison with NULL by = is never true in SQL, so a null column needs IS NULL, and the
  // condition then has one parameter fewer.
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
TEST_F(DataLayer, PostByKeyOfAVanishedRowThrowsAndChangesNothing) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT PRIMARY KEY, TEXTO NTEXT)\nGO\n"
                "INSERT INTO T VALUES (1, N'um')\nGO\nINSERT INTO T VALUES (2, N'dois')");
  for (const char* nocount : {"SET NOCOUNT OFF", "SET NOCOUNT ON"}) {
    Exec(nocount);
    auto q = Opened("SELECT * FROM T ORDER BY ID");
    // Deleted after the result was read, so the query still shows the row and lets it be edited.
    // Only Post can find out that it is gone.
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
    // Puts the row back for the second round. Without it the first row there would be ID 2, and
    // its post would succeed.
    standin_.Exec("DADOS", "INSERT INTO T VALUES (1, N'um')");
  }
}

// Rows identical in every column of a table without a key take the new values together, as
// posting each of them would give them; the result's copies follow, so posting the next one
// finds them again.
TEST_F(DataLayer, PostOfIdenticalRowsChangesThemTogether) {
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
    // The first post changes both LOOKUP_USUARIOS rows, and the second row's copy then already
    // reads "de DIC". Nothing is found to replace there, so the same text is set again; that post
    // still has to find its rows and commit, which makes the three commits counted below.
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
TEST_F(DataLayer, PostCountsItsRowsUnderNocount) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT PRIMARY KEY, TEXTO NTEXT)\nGO\n"
                "INSERT INTO T VALUES (1, N'um')\nGO\nCREATE TABLE U (NOME VARCHAR(9), TEXTO NTEXT)"
                "\nGO\nINSERT INTO U VALUES ('a', N'um')\nGO\nINSERT INTO U VALUES ('a', N'um')");
  Exec("SET NOCOUNT ON");
  // T is updated by its key and U, which has none, by its values. In U both rows are identical, so
  // one post changes two rows and must accept that number.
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
TEST_F(DataLayer, PostKeepsANullThatReadsAsTheNewText) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT PRIMARY KEY, TEXTO NTEXT, NOME VARCHAR(9))\nGO\n"
                "INSERT INTO T VALUES (1, NULL, NULL)\nGO\nINSERT INTO T VALUES (2, NULL, 'x')");
  auto q = Opened("SELECT * FROM T ORDER BY ID");
  // The row is edited without First, as a query just opened already stands on its first row.
  q->Edit();
  q->FieldByName("TEXTO").SetAsString("");
  q->FieldByName("NOME").SetAsString("");
  q->Post();
  EXPECT_TRUE(q->FieldByName("TEXTO").IsNull());
  q->Next();
  q->Edit();
  q->FieldByName("TEXTO").SetAsString("agora");
  // This field held 'x' and not a null, so the empty text is a real change and is stored as empty.
  q->FieldByName("NOME").SetAsString("");
  q->Post();
  EXPECT_EQ(Rows("SELECT ID, CAST(TEXTO AS NVARCHAR(MAX)), NOME FROM T ORDER BY ID"),
            (std::vector<std::vector<std::optional<std::string>>>{{"1", std::nullopt, std::nullopt},
                                                                  {"2", "agora", ""}}));
}

TEST_F(DataLayer, PostThatFindsNoRowThrowsAndChangesNothing) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (NOME VARCHAR(50), TEXTO NTEXT)\nGO\n"
                "INSERT INTO T VALUES ('A', N'um')");
  auto q = Opened("SELECT * FROM T");
  // Changes the very value the post will look for: without a key the condition holds the old text
  // N'um', which no longer matches. The other change is therefore kept and not overwritten.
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
  // The first rollback ends the failed post, the second is the empty one that comes with switching
  // autocommit back on. No commit may appear.
  EXPECT_EQ(TransactionOps(standin_), (std::vector<std::string>{"begin", "rollback", "rollback"}));
  // Autocommit is on again: a plain statement takes effect at once.
  Exec("INSERT INTO T VALUES ('B', N'dois')");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T")[0][0], "2");
}

// Kept posts written back in requests of up to a hundred rows, each row in a transaction of its
// own; the first row that fails ends them (rows before it written, it and those after it not).
struct CachedPostCase {
  // What a case does to one row and what must come of it. Fault says how the row goes wrong:
  // TooLong is refused by the server, Gone was deleted in the meantime, and Twin is no failure but
  // a second row with the same values. post_requests has no default, so each case states it.
  const char* name;
  int rows = 250;
  int failing = 0;  // 1-based row whose post fails (or that gets a twin); 0: none
  enum class Fault { None, TooLong, Gone, Twin } fault = Fault::None;
  int post_requests;       // requests carrying UPDATEs
  std::string error = {};  // the error ApplyUpdates raises; empty: none
};

// The request counts follow from a hundred rows each: 250 rows go as 100, 100 and 50, which is
// three requests. Row 150 fails in the second, so the third is not sent. Row 101 is the first row
// of the second request, which tests the edge where the one before it was written completely.
const std::vector<CachedPostCase> kCachedPostCases = {
    {.name = "AllRowsInRequestsOfAHundred", .post_requests = 3},
    {.name = "FewRowsInOneRequest", .rows = 7, .post_requests = 1},
    {.name = "ServerErrorStopsAtThatRow",
     .failing = 150,
     .fault = CachedPostCase::Fault::TooLong,
     .post_requests = 2,
     .error = "String or binary data would be truncated"},
    {.name = "FirstRowFails",
     .failing = 1,
     .fault = CachedPostCase::Fault::TooLong,
     .post_requests = 1,
     .error = "String or binary data would be truncated"},
    {.name = "RowGoneStopsAtThatRow",
     .failing = 101,
     .fault = CachedPostCase::Fault::Gone,
     .post_requests = 2,
     .error = "The row to update was not found in T."},
    {// Without a key, rows identical in every selected column take the new values together.
     .name = "IdenticalRowsWrittenTogether",
     .failing = 250,
     .fault = CachedPostCase::Fault::Twin,
     .post_requests = 3},
};

void PrintTo(const CachedPostCase& c, std::ostream* os) { *os << c.name; }

class CachedPosts : public DataLayer, public ::testing::WithParamInterface<CachedPostCase> {};

TEST_P(CachedPosts, WrittenInFewRequestsUpToTheFirstFailure) {
  const CachedPostCase& c = GetParam();
  // Without a key: each row is found by its original values.
  std::string script = "CREATE TABLE T (ID INT, NOME VARCHAR(8))";
  for (int id = 1; id <= c.rows; ++id)
    script += "\nGO\nINSERT INTO T VALUES (" + std::to_string(id) + ", 'velho')";
  standin_.Exec("DADOS", script);
  auto q = Opened("SELECT ID, NOME FROM T ORDER BY ID");
  // From here on Post keeps the change in the query, and the server hears of it with ApplyUpdates.
  // Set after this loop, each row would have been sent at once.
  q->SetCachedUpdates(true);
  for (q->First(); !q->Eof(); q->Next()) {
    const int id = std::stoi(q->FieldByName("ID").AsString());
    q->Edit();
    const bool fails = id == c.failing;
    // "longo demais" has 12 characters and the column takes 8. Post accepts it, as the server is
    // the one that refuses it later.
    q->FieldByName("NOME").SetAsString(
        fails && c.fault == CachedPostCase::Fault::TooLong ? "longo demais" : "novo");
    q->Post();
  }
  const std::string failing = std::to_string(c.failing);
  // Done after the rows were read and their changes kept, so ApplyUpdates works with old values
  // that no longer fit the table.
  if (c.fault == CachedPostCase::Fault::Gone)
    standin_.Exec("DADOS", "DELETE FROM T WHERE ID = " + failing);
  if (c.fault == CachedPostCase::Fault::Twin)
    standin_.Exec("DADOS", "INSERT INTO T VALUES (" + failing + ", 'velho')");
  // Marks where the journal stands, so the counts below cover what ApplyUpdates and later steps
  // sent and not the preparation.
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
  // With row 150 failing, 149 rows are written, including the 49 that shared its request: each row
  // has its own transaction, so the failure does not undo them. A twin is no failure, and then
  // each row counts as written.
  const int written = fails ? c.failing - 1 : c.rows;
  const auto rows = Rows("SELECT ID, NOME FROM T ORDER BY ID, NOME");
  for (const auto& row : rows) {
    const int id = std::stoi(*row[0]);
    EXPECT_EQ(*row[1], id <= written ? "novo" : "velho") << "row " << id;
  }
  // The cached rows show what was written.
  q->First();
  // When the first row fails, nothing was written, and the query shows its old value again and not
  // the one that was set.
  EXPECT_EQ(q->FieldByName("NOME").AsString(), written >= 1 ? "novo" : "velho");

  int post_requests = 0, updates = 0;
  const auto journal = standin_.Journal();
  for (std::size_t k = before; k < journal.size(); ++k) {
    const std::string& text = journal[k].text;
    // Searched anywhere in the text, because a request carries many updates together with the
    // statements around them. The loop below counts them one by one.
    if (text.find("UPDATE [T]") == std::string::npos) continue;
    ++post_requests;
    for (std::size_t at = text.find("UPDATE [T]"); at != std::string::npos;
         at = text.find("UPDATE [T]", at + 1))
      ++updates;
  }
  EXPECT_EQ(post_requests, c.post_requests);
  // No row after the failing one's request is sent.
  const int last_sent = fails ? std::min(c.rows, (c.failing + 99) / 100 * 100) : c.rows;
  // Rounds the failing row up to the end of its request: 150 and 101 both give 200, and 1 gives
  // 100, since the rows behind the failing one travel with it although they are not written. The
  // minimum covers a last request that is not full.
  EXPECT_EQ(updates, last_sent);
  // The transactions are the batch's own: the driver was asked for none.
  EXPECT_TRUE(Events(standin_, "tm").empty());
  // Nothing stays open: a plain statement takes effect at once.
  Exec("INSERT INTO T VALUES (999, 'depois')");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE ID = 999")[0][0], "1");
}

INSTANTIATE_TEST_SUITE_P(Cases, CachedPosts, ::testing::ValuesIn(kCachedPostCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(DataLayer, CachedPostsLookUpTheKeyOnce) {
  standin_.Exec("DADOS",
                "CREATE TABLE T (ID INT PRIMARY KEY, NOME VARCHAR(8))\nGO\n"
                "INSERT INTO T VALUES (1, 'a')\nGO\nINSERT INTO T VALUES (2, 'b')");
  auto q = Opened("SELECT ID, NOME FROM T ORDER BY ID");
  q->SetCachedUpdates(true);
  // The second round edits rows that the first one wrote, so it needs the copies in the query to
  // have followed and the key found earlier to be still known.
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
    // sp_pkeys is SQL Server's procedure for listing the columns of a primary key. One call for
    // four posted rows in two rounds shows that its answer is kept by the query.
    if (e.proc == "sp_pkeys") ++key_lookups;
    if (e.text.find("UPDATE [T] SET [NOME] = @P1 WHERE [ID] = @P2") != std::string::npos)
      ++post_requests;
  }
  EXPECT_EQ(key_lookups, 1);
  // Two rows fit in one request, so each round costs one. The repeated ApplyUpdates adds none, as
  // the first had already used up the kept posts.
  EXPECT_EQ(post_requests, 2);
}

}  // namespace
}  // namespace ortanvel
