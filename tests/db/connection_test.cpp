// The connection against the stand-in, through unixODBC and the FreeTDS driver: connect and
// disconnect, the login and what it announces, the lock time-out, refused and hostile logins, the
// driver setting, a lost link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/query.h"
#include "tests/support/password_cases.h"
#include "tests/support/scratch_locale.h"
#include "tests/support/connection_fixture.h"
#include "tests/support/standin_fixture.h"

namespace ortanvel {
namespace {

using testing::Configure;
using testing::Events;
using ::testing::HasSubstr;
using testing::JournalEntry;
using testing::kApplication;
using testing::kPassword;
using ::testing::Not;
using testing::Standin;
using testing::StandinConfig;

using ConnectionTest = testing::ConnectionFixture;

// ---- connect and disconnect
// -----------------------------------------------------------------------

TEST_F(ConnectionTest, ConnectAndDisconnectAreNoOpsInTheirState) {
  connection_.Disconnect();  // not connected: nothing happens
  EXPECT_FALSE(connection_.Connected());
  connection_.Connect();
  connection_.Connect();
  EXPECT_TRUE(connection_.Connected());
  connection_.Disconnect();
  connection_.Disconnect();
  EXPECT_FALSE(connection_.Connected());
  EXPECT_EQ(Events(standin_, "login").size(), 1u);
}

TEST_F(ConnectionTest, LoginAnnouncesTheApplication) {
  connection_.Connect();
  const auto journal = standin_.Journal();
  const auto login = std::find_if(journal.begin(), journal.end(),
                                  [](const JournalEntry& e) { return e.event == "login"; });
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

class LockTimeout : public testing::ConnectionFixture,
                    public ::testing::WithParamInterface<LockTimeoutCase> {};

TEST_P(LockTimeout, TravelsWithTheFirstRequestAndHolds) {
  const LockTimeoutCase& c = GetParam();
  const std::string& first = c.first;
  connection_.SetLockTimeout(c.timeout);
  Query q(connection_);
  if (c.stored) {
    q.SetStoredText(first);
  } else {
    q.SetSQL(first);
    if (first.find(":X") != std::string::npos) q.ParamByName("X").SetAsFloat(1);
  }
  bool failed = false;
  try {
    q.Execute();
  } catch (const OdbcError&) {
    failed = true;
  }
  EXPECT_EQ(failed, c.fails);
  auto check = Opened("SELECT @@LOCK_TIMEOUT AS T");
  // With none of its own the session keeps whatever the server gives it.
  if (c.timeout != 0) {
    EXPECT_EQ(check->FieldByName("T").AsString(), std::to_string(c.timeout));
  }

  std::vector<std::string> received;
  for (const auto& e : standin_.Journal())
    if (e.event == "batch" || e.event == "rpc") received.push_back(e.text);
  EXPECT_EQ(received, c.requests);
  EXPECT_TRUE(Events(standin_, "tm").empty());
}

void PrintTo(const LockTimeoutCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, LockTimeout, ::testing::ValuesIn(kLockTimeoutCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ConnectionTest, QueryOnAClosedConnectionConnectsItFirst) {
  ASSERT_FALSE(connection_.Connected());
  auto q = Opened("SELECT 1 AS ONE");
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(q->FieldByName("ONE").AsString(), "1");
  EXPECT_EQ(Events(standin_, "login").size(), 1u);
}

TEST_F(ConnectionTest, RefusedLoginCarriesTheServerMessageAndNoPassword) {
  const std::string wrong = "Wr0ngButDistinctivePassw0rd4242x";
  connection_.SetPassword(wrong, "site_password");
  try {
    connection_.Connect();
    FAIL() << "login accepted";
  } catch (const OdbcError& e) {
    EXPECT_EQ(e.native_error(), 18456);
    EXPECT_THAT(e.what(), HasSubstr("Login failed for user 'CALDRIM'."));
    EXPECT_THAT(e.what(), Not(HasSubstr(wrong)));
    EXPECT_THAT(e.what(), Not(HasSubstr("PWD")));
    EXPECT_THAT(e.what(), Not(HasSubstr("127.0.0.1;")));
  }
  EXPECT_FALSE(connection_.Connected());
  // The same connection logs in once it has the right password.
  connection_.SetPassword(std::string(kPassword), "site_password");
  connection_.Connect();
  EXPECT_TRUE(connection_.Connected());
}

TEST_F(ConnectionTest, MissingPasswordNamesTheSettingAndWhereSettingsComeFrom) {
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

const std::vector<HostileCase> kHostileCases = {
    {"DatabaseWithAttribute", "", "DADOS;Database=master", "DADOS;Database=master"},
    {"DatabaseWithBraces", "", "DA}DO{S", "DA}DO{S"},
    {"DatabaseWithEquals", "", "DADOS=1", "DADOS=1"},
    {"DatabaseClosingItsBraces", "", "DADOS};Database={master", std::nullopt},
    {"ServerWithAttribute", ";Database=master", "DADOS", "DADOS"},
    {"ServerClosingItsBraces", "};Database={master", "DADOS", std::nullopt},
};

class HostileValues : public testing::ConnectionFixture,
                      public ::testing::WithParamInterface<HostileCase> {};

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
  standin.Exec("DADOS", "CREATE TABLE T (TEXTO NTEXT)\nGO\nINSERT INTO T VALUES (N'Iİıi çğş')\n");
  {
    testing::ScratchLocale turkish("tr_TR", c.charmap);
    if (!turkish.active())
      GTEST_SKIP() << "no tr_TR." << c.charmap << " locale could be built here";
    Connection connection("Dados");
    Configure(connection, standin, "DADOS", c.password);
    connection.Connect();
    Query q(connection);
    q.SetSQL("SELECT TEXTO FROM T");
    q.Open();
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

class DriverSetting : public testing::ConnectionFixture,
                      public ::testing::WithParamInterface<DriverSettingCase> {};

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

TEST(ConnectionLink, LostLinkIsOpenedAgainByTheNextUse) {
  // The stand-in drops the connection on its second request.
  Standin standin(StandinConfig{{{"CALDRIM", kPassword}}, {"DADOS"}, {"--drop-after", "2"}});
  Connection connection("Dados");
  Configure(connection, standin, "DADOS");
  Query q(connection);
  q.SetSQL("SELECT 1 AS ONE");
  q.Open();
  EXPECT_THROW(q.Open(), OdbcError);
  EXPECT_FALSE(connection.Connected());
  q.Open();
  EXPECT_EQ(q.FieldByName("ONE").AsString(), "1");
  EXPECT_EQ(Events(standin, "login").size(), 2u);
}

}  // namespace
}  // namespace ortanvel
