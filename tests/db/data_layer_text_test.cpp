// The data layer's text work that needs no server: connection strings and their quoting, driver
// choice, parameter markers, the FROM table of a post, numbers as text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "db/ascii.h"
#include "db/odbc/connection.h"
#include "db/odbc/diagnostics.h"
#include "db/odbc/error.h"
#include "db/odbc/login_plan.h"
#include "db/odbc/query.h"
#include "db/tsql/identifier.h"
#include "db/tsql/row_update.h"
#include "db/tsql/statement_text.h"
#include "tests/support/password_cases.h"
#include "tests/support/scratch_locale.h"

namespace ortanvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- connection strings -------------------------------------------------------------------------

detail::LoginRequest Request(std::string driver, std::string server, std::string database,
                             std::string password) {
  // Only the four values that the cases vary are parameters. The user, setting name and
  // application stay fixed, which is why every row of kStringCases ends up with the same UID and
  // APP. The options keep their defaults, so these rows expect no encryption keyword.
  detail::LoginRequest r;
  r.driver = std::move(driver);
  r.server = std::move(server);
  r.database = std::move(database);
  r.username = "CALDRIM";
  r.password = std::move(password);
  // This is the name an error quotes in place of the password itself; the refusal tests below look
  // for "site_password" in the message.
  r.password_setting = "site_password";
  // The accented letters are deliberate: the expected strings repeat them unchanged, so the
  // application name has to pass through as UTF-8 bytes.
  r.application = "Sincronização QLM_LOCAL";
  return r;
}

// One row: a request and the whole connection string it must give. The name becomes part of the
// test's name, so it must be unique in its table and hold only letters, digits and underscores.
struct StringCase {
  const char* name;
  detail::LoginRequest request;
  std::string expected;
};

const std::vector<StringCase> kStringCases = {
    {"FreeTdsHostPort", Request("FreeTDS", "127.0.0.1,1433", "DADOS", "secret7"),
     "DRIVER={FreeTDS};Server={127.0.0.1};Port=1433;Database={DADOS};UID={CALDRIM};PWD={secret7};"
     "APP={Sincronização QLM_LOCAL};TDS_Version=7.4;ClientCharset=UTF-8"},
    {"FreeTdsInstance", Request("FreeTDS", "srv\\SQLEXPRESS", "DADOS", "secret7"),
     "DRIVER={FreeTDS};Server={srv\\SQLEXPRESS};Database={DADOS};UID={CALDRIM};PWD={secret7};"
     "APP={Sincronização QLM_LOCAL};TDS_Version=7.4;ClientCharset=UTF-8"},
    {"FreeTdsHostOnly", Request("FreeTDS", "srv", "D", "p!x"),
     "DRIVER={FreeTDS};Server={srv};Database={D};UID={CALDRIM};PWD={p!x};"
     "APP={Sincronização QLM_LOCAL};TDS_Version=7.4;ClientCharset=UTF-8"},
    {"FreeTdsCommaWithoutDigitsStaysInTheName", Request("FreeTDS", "srv,abc", "D", "p"),
     "DRIVER={FreeTDS};Server={srv,abc};Database={D};UID={CALDRIM};PWD={p};"
     "APP={Sincronização QLM_LOCAL};TDS_Version=7.4;ClientCharset=UTF-8"},
    {"FreeTdsValuesThatWouldAddAttributes",
     Request("FreeTDS", "srv;Database=master", "D}x=1;UID=sa", "p"),
     "DRIVER={FreeTDS};Server={srv;Database=master};Database={D}x=1;UID=sa};UID={CALDRIM};PWD={p};"
     "APP={Sincronização QLM_LOCAL};TDS_Version=7.4;ClientCharset=UTF-8"},
    {"FreeTdsLibraryPath", Request("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", "h", "D", "p"),
     "DRIVER={/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so};Server={h};Database={D};UID={CALDRIM};"
     "PWD={p};APP={Sincronização QLM_LOCAL};TDS_Version=7.4;ClientCharset=UTF-8"},
    {"MicrosoftQuotesEverything",
     Request("ODBC Driver 18 for SQL Server", "srv,1433", "D;x", "a;b}c{"),
     "DRIVER={ODBC Driver 18 for SQL Server};Server={srv,1433};Database={D;x};UID={CALDRIM};"
     "PWD={a;b}}c{};APP={Sincronização QLM_LOCAL}"},
};

class ConnectionStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(ConnectionStrings, AreBuiltInTheDriversOwnForm) {
  // The second argument allows a temporary data source. Passing true and still expecting
  // through_dsn to be false shows that these values do not need one.
  const auto plan = detail::PlanLogin(GetParam().request, true);
  EXPECT_FALSE(plan.through_dsn);
  EXPECT_EQ(plan.connection_string, GetParam().expected);
}

// The generator turns the row's name into the test's suffix, so a failure reads as a case and not
// as an index. GoogleTest rejects duplicate names within one instantiation.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionStrings, ::testing::ValuesIn(kStringCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The two setting words as a user may write them, for one driver, and the end that the connection
// string must have.
struct EncryptCase {
  const char* name;
  const char* driver;
  const char* encrypt;
  const char* trust;
  const char* expected_tail;  // nullptr: refused
};

// The same word maps to other keywords in each family: "yes" is Encrypt=yes for Microsoft and
// Encryption=require for FreeTDS. "Strict" comes out in lower case, and empty settings add
// nothing, so MsNothing ends right after APP. An unknown word in either setting is refused, as is
// "strict" with FreeTDS. FreeTdsYes asks for trust too, yet its tail holds no keyword for it.
const std::vector<EncryptCase> kEncryptCases = {
    {"MsYesTrust", "ODBC Driver 18 for SQL Server", "yes", "yes",
     ";Encrypt=yes;TrustServerCertificate=yes"},
    {"MsNo", "ODBC Driver 18 for SQL Server", "no", "", ";Encrypt=no"},
    {"MsStrict", "ODBC Driver 18 for SQL Server", "Strict", "no",
     ";Encrypt=strict;TrustServerCertificate=no"},
    {"MsNothing", "ODBC Driver 17 for SQL Server", "", "", "APP={app}"},
    {"MsUnknownWord", "ODBC Driver 18 for SQL Server", "maybe", "", nullptr},
    {"MsUnknownTrust", "ODBC Driver 18 for SQL Server", "", "sometimes", nullptr},
    {"FreeTdsYes", "FreeTDS", "yes", "yes", "ClientCharset=UTF-8;Encryption=require"},
    {"FreeTdsNo", "FreeTDS", "no", "", "ClientCharset=UTF-8;Encryption=off"},
    {"FreeTdsRequest", "FreeTDS", "request", "", "ClientCharset=UTF-8;Encryption=request"},
    {"FreeTdsStrictRefused", "FreeTDS", "strict", "", nullptr},
};

class EncryptionWords : public ::testing::TestWithParam<EncryptCase> {};

TEST_P(EncryptionWords, BecomeTheDriversKeywords) {
  auto request = Request(GetParam().driver, "h", "D", "p");
  // A short name replaces the usual one so that the tail "APP={app}" of MsNothing can show that
  // nothing comes after the application.
  request.application = "app";
  request.options.encrypt = GetParam().encrypt;
  request.options.trust_server_certificate = GetParam().trust;
  // The refused rows must leave here: the checks below would build a string_view from the null
  // pointer.
  if (GetParam().expected_tail == nullptr) {
    EXPECT_THROW(detail::PlanLogin(request, true), OdbcError);
    return;
  }
  const auto plan = detail::PlanLogin(request, true);
  // Matching the end also proves that no further attribute follows the expected ones. The string
  // is added to the message because a failed ends_with alone prints only true or false.
  EXPECT_TRUE(plan.connection_string.ends_with(GetParam().expected_tail)) << plan.connection_string;
  // The certificate is trusted only where the expected keywords say so.
  if (std::string_view(GetParam().expected_tail).find("Trust") == std::string_view::npos) {
    // The check of the tail would miss a trust keyword placed earlier, so the whole string is
    // searched. No value of these requests contains "Trust", so a match could come only from a
    // keyword.
    EXPECT_THAT(plan.connection_string, Not(HasSubstr("Trust"))) << "only where asked for";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EncryptionWords, ::testing::ValuesIn(kEncryptCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Every password of the shipped form reaches FreeTDS unchanged. FreeTDS ends a braced value at
// the first "};" and keeps everything before it, braces included, and a trace of the connection
// string shows what follows a ';': a password holding ';' goes through a temporary data source
// instead (never inside the connection string).
class FreeTdsPasswords : public ::testing::TestWithParam<testing::PasswordCase> {};

TEST_P(FreeTdsPasswords, AreHandedOverUnchanged) {
  const auto& c = GetParam();
  // The server carries a port so that the data source branch can check the split too: "h,1" must
  // become Server h and Port 1.
  const auto plan = detail::PlanLogin(Request("FreeTDS", "h,1", "D", c.password), true);
  EXPECT_EQ(plan.through_dsn, !c.in_connection_string);
  if (c.in_connection_string) {
    // The password must stand between the braces byte for byte, with no doubling. The trailing
    // "};" belongs to the pattern, so extra characters after the password would fail as well.
    EXPECT_THAT(plan.connection_string, HasSubstr(";PWD={" + c.password + "};"));
    return;
  }
  // With a data source the plan leaves the connection string empty, so a trace of it has nothing
  // to show.
  EXPECT_EQ(plan.connection_string, "");
  for (const auto& [key, value] : plan.dsn_attributes)
    EXPECT_THAT(value, Not(HasSubstr(c.password))) << key;
  // The comparison covers order as well as content, since both sides are vectors of pairs. User,
  // password and application are absent from the list, so adding any of them to the attributes
  // fails here.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Driver", "FreeTDS"}, {"Server", "h"},        {"Port", "1"},
      {"Database", "D"},     {"TDS_Version", "7.4"}, {"ClientCharset", "UTF-8"}};
  EXPECT_EQ(plan.dsn_attributes, expected);
  // Without a temporary data source the refusal names the setting, never the value.
  try {
    // The same kind of password with the data source disallowed: PlanLogin must throw and not fall
    // back to a connection string that FreeTDS would cut short or a trace would show.
    detail::PlanLogin(Request("FreeTDS", "h", "D", c.password), false);
    // Reached only when nothing was thrown. Without this line a missing refusal would let the test
    // pass.
    ADD_FAILURE() << "no error";
  } catch (const OdbcError& e) {
    EXPECT_THAT(e.what(), HasSubstr("site_password"));
    EXPECT_THAT(e.what(), Not(HasSubstr(c.password)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeTdsPasswords, ::testing::ValuesIn(testing::PasswordCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// The parameterized tests register under "Cases/ConnectionStrings", so a plain TEST may reuse the
// suite name without mixing two fixture classes in one suite.
TEST(ConnectionStrings, RefuseNulAndNameTheValueNever) {
  // The length has to be given: built from the bare literal, the string would stop at the NUL and
  // hold just "pa". The count is 2 letters, the NUL, "ss-" and the 11 letters of "distinctive", 17
  // in all.
  const std::string secret("pa\0ss-distinctive", 17);
  // One NUL in each of three values. The server and database errors name the value in words, the
  // password's names its setting.
  struct {
    detail::LoginRequest request;
    const char* named;
  } cases[] = {
      {Request("FreeTDS", std::string("srv\0x", 5), "D", "p"), "server name"},
      {Request("FreeTDS", "srv", std::string("D\0", 2), "p"), "database name"},
      {Request("ODBC Driver 18 for SQL Server", "srv", "D", secret), "site_password"},
  };
  for (const auto& c : cases) {
    try {
      detail::PlanLogin(c.request, true);
      ADD_FAILURE() << c.named;
    } catch (const OdbcError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.named));
      // "distinctive" occurs in the secret alone and lies behind the NUL, so finding it would mean
      // that the message copied the password by its full length.
      EXPECT_THAT(e.what(), Not(HasSubstr("distinctive")));
    }
  }
}

TEST(ConnectionStrings, FreeTdsRefusesTheEndOfABracedValueInsideOne) {
  // FreeTDS ends a braced value at "};" whatever comes before it.
  for (auto request : {Request("FreeTDS", "srv", "D};Database={master", "p"),
                       Request("FreeTDS", "srv};Database={master", "D", "p")}) {
    // Put between braces, the first value would read {D};Database={master}: a finished D followed
    // by a second Database attribute. As the brace cannot be escaped for FreeTDS, PlanLogin has to
    // throw; the second request tries the same through the server.
    EXPECT_THROW(detail::PlanLogin(request, true), OdbcError);
  }
  // The Microsoft drivers read doubled braces.
  EXPECT_NO_THROW(
      detail::PlanLogin(Request("ODBC Driver 18 for SQL Server", "srv", "D};x", "p"), true));
}

// Values longer than a connection string may be: a clear error, not a length that wraps around.
TEST(ConnectionStrings, OverlongValuesAreNamedWithTheirLength) {
  // 40000 is above the limit of 32767, the largest signed 16-bit number. ODBC passes the length of
  // a connection string in such a type, where 40000 would wrap to 40000 - 65536 = -25536.
  const std::string huge(40000, 'x');
  // The 11 letters of the marker word and 40000 more give the 40011 that the message must state,
  // and the marker makes a leaked password easy to find.
  const std::string huge_secret = "Distinctive" + std::string(40000, 'p');
  struct {
    detail::LoginRequest request;
    std::string named;
  } cases[] = {
      {Request("FreeTDS", huge, "D", "p"), "The server name is 40000 characters long"},
      {Request("ODBC Driver 18 for SQL Server", huge, "D", "p"),
       "The server name is 40000 characters long"},
      {Request("FreeTDS", "srv,1433", huge, "p"), "The database name is 40000 characters long"},
      {Request("ODBC Driver 18 for SQL Server", "srv", "D", huge_secret),
       "The password of the setting site_password is 40011 characters long"},
  };
  for (const auto& c : cases) {
    try {
      detail::PlanLogin(c.request, true);
      ADD_FAILURE() << c.named;
    } catch (const OdbcError& e) {
      // The message must give the value's own length, not that of the finished string, so the user
      // can tell which setting to shorten.
      EXPECT_THAT(e.what(), HasSubstr(c.named));
      EXPECT_THAT(e.what(), HasSubstr("32767"));
      EXPECT_THAT(e.what(), Not(HasSubstr("Distinctive")));
    }
  }
  // Up to the limit the string is built.
  EXPECT_NO_THROW(detail::PlanLogin(Request("FreeTDS", std::string(30000, 'x'), "D", "p"), true));
}

// The password "a};b" is there to force the data source: it holds a ';', and so cannot go into a
// FreeTDS connection string. With the server's line break the file would gain a line "Database =
// master" of its own.
TEST(ConnectionStrings, TemporaryDataSourceRefusesLineBreaks) {
  // A line break would start a new key in the data source file.
  EXPECT_THROW(detail::PlanLogin(Request("FreeTDS", "srv\nDatabase = master", "D", "a};b"), true),
               OdbcError);
}

// ---- driver choice
// --------------------------------------------------------------------------------

struct DriverCase {
  const char* name;
  // The driver names as registered on the machine. Their order carries no preference; several rows
  // list the older driver first to prove it.
  std::vector<std::string> installed;
  bool windows;
  // Empty when no installed driver is on the platform's list.
  std::optional<std::string> chosen;
};

// The answer is the installed spelling, not the one of the preference list: "freetds" comes back
// as "freetds". The lists differ by platform: "SQL Server" is the last resort on Windows but is
// not taken on Linux, and FreeTDS is the last resort on Linux but is not taken on Windows.
const std::vector<DriverCase> kDriverCases = {
    {"LinuxPrefers18",
     {"FreeTDS", "ODBC Driver 17 for SQL Server", "ODBC Driver 18 for SQL Server"},
     false,
     "ODBC Driver 18 for SQL Server"},
    {"LinuxFreeTdsLast", {"PostgreSQL", "FreeTDS"}, false, "FreeTDS"},
    {"LinuxCaseInsensitive", {"freetds"}, false, "freetds"},
    {"LinuxNone", {"PostgreSQL", "SQL Server"}, false, std::nullopt},
    {"WindowsNativeClientBeforeOld",
     {"SQL Server", "SQL Server Native Client 10.0"},
     true,
     "SQL Server Native Client 10.0"},
    {"Windows13Before11",
     {"ODBC Driver 11 for SQL Server", "ODBC Driver 13 for SQL Server"},
     true,
     "ODBC Driver 13 for SQL Server"},
    {"WindowsOldestLast", {"Microsoft Access Driver (*.mdb)", "SQL Server"}, true, "SQL Server"},
    {"WindowsNoFreeTds", {"FreeTDS"}, true, std::nullopt},
};

class DriverChoice : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverChoice, TakesTheNewestInstalled) {
  const auto& c = GetParam();
  // The row picks the preference list, not the platform the test was built for, so the Windows
  // choices are checked on Linux too and the other way round.
  EXPECT_EQ(detail::NewestInstalledDriver(c.installed, c.windows ? detail::kWindowsDriverPreference
                                                                 : detail::kLinuxDriverPreference),
            c.chosen);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverChoice, ::testing::ValuesIn(kDriverCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DriverChoice, FamilyFromNameOrLibrary) {
  // A driver may be given by its registered name or by the path of its library, so both spellings
  // must lead to the same family.
  EXPECT_EQ(detail::FamilyOf("FreeTDS"), detail::DriverFamily::FreeTds);
  EXPECT_EQ(detail::FamilyOf("/usr/lib/odbc/libtdsodbc.so"), detail::DriverFamily::FreeTds);
  EXPECT_EQ(detail::FamilyOf("ODBC Driver 18 for SQL Server"), detail::DriverFamily::Microsoft);
  EXPECT_EQ(detail::FamilyOf("/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.3.so.2.1"),
            detail::DriverFamily::Microsoft);
}

// The library a registration names decides over the name it is registered under.
TEST(DriverChoice, FamilyFromTheRegisteredLibrary) {
  // The first three rows have a name and a library that point to different families, and the
  // library wins. With an empty library the name is all there is to decide by.
  const struct {
    const char* name;
    const char* library;
    detail::DriverFamily family;
  } cases[] = {
      {"SQL Server", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", detail::DriverFamily::FreeTds},
      {"ODBC Driver 17 for SQL Server", "libtdsodbc.so", detail::DriverFamily::FreeTds},
      {"FreeTDS", "/opt/microsoft/msodbcsql17/lib64/libmsodbcsql-17.10.so.5.1",
       detail::DriverFamily::Microsoft},
      {"ODBC Driver 18 for SQL Server", "", detail::DriverFamily::Microsoft},
      {"FreeTDS", "", detail::DriverFamily::FreeTds},
      {"SQL Server", "C:\\Windows\\system32\\SQLSRV32.dll", detail::DriverFamily::Microsoft},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::FamilyOf(c.name, c.library), c.family) << c.name << " " << c.library;
  // The connection form follows: FreeTDS's own under a Microsoft name.
  auto request = Request("SQL Server", "127.0.0.1,1433", "D", "p");
  request.driver_library = "libtdsodbc.so";
  EXPECT_THAT(detail::PlanLogin(request, true).connection_string,
              HasSubstr("Server={127.0.0.1};Port=1433;"));
}

// ---- the message text of a diagnostic -----------------------------------------------------------

struct MessageCase {
  const char* name;
  std::string message;  // as the driver manager hands it over
  std::string text;     // what the log line carries
};

// Known prefixes are removed from the front one after the other, and removal stops at the first
// bracket that is not one. So "[FreeTDS][SQL Server][dbo].[T] is locked" keeps "[dbo].[T] is
// locked". The blank after the driver manager's prefix goes too. A message with an unknown vendor
// stays as it is, and one made of prefixes alone stays whole, so the log line never becomes empty.
const std::vector<MessageCase> kMessageCases = {
    {"FreeTdsServer", "[FreeTDS][SQL Server]Login failed for user 'CALDRIM'.",
     "Login failed for user 'CALDRIM'."},
    {"FreeTdsDriver", "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable",
     "Unable to connect: Adaptive Server is unavailable"},
    {"MicrosoftServer",
     "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Cannot open database \"X\" requested "
     "by the login.",
     "Cannot open database \"X\" requested by the login."},
    {"MicrosoftDriver", "[Microsoft][ODBC Driver 17 for SQL Server]Login timeout expired",
     "Login timeout expired"},
    {"MicrosoftNetwork",
     "[Microsoft][ODBC Driver 18 for SQL Server]TCP Provider: Error code 0x2749",
     "TCP Provider: Error code 0x2749"},
    {"MicrosoftDriverManager",
     "[Microsoft][ODBC Driver Manager] Data source name not found and no default driver specified",
     "Data source name not found and no default driver specified"},
    {"NativeClient",
     "[Microsoft][SQL Server Native Client 11.0][SQL Server]Invalid object name 'T'.",
     "Invalid object name 'T'."},
    {"OldWindowsDriverNetwork",
     "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied.",
     "SQL Server does not exist or access denied."},
    {"UnixOdbcDriverManager",
     "[unixODBC][Driver Manager]Data source name not found and no default driver specified",
     "Data source name not found and no default driver specified"},
    {"UnixOdbcBeforeFreeTds", "[unixODBC][FreeTDS][SQL Server]Invalid column name 'X'.",
     "Invalid column name 'X'."},
    {"UnixOdbcBeforeMicrosoft",
     "[unixODBC][Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Incorrect syntax near 'X'.",
     "Incorrect syntax near 'X'."},
    // Brackets of the message itself stay.
    {"FreeTdsServerTextInBrackets", "[FreeTDS][SQL Server][dbo].[T] is locked",
     "[dbo].[T] is locked"},
    {"MicrosoftServerTextInBrackets",
     "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server][ok] done", "[ok] done"},
    {"NoPrefix", "Login failed for user 'CALDRIM'.", "Login failed for user 'CALDRIM'."},
    {"UnknownVendorStays", "[Other][Driver]text", "[Other][Driver]text"},
    {"OnlyPrefixesStayWhole", "[FreeTDS][SQL Server]", "[FreeTDS][SQL Server]"},
    {"Unclosed", "[FreeTDS", "[FreeTDS"},
};

class MessageTexts : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTexts, LoseTheDriversPrefixesOnly) {
  EXPECT_EQ(MessageText(GetParam().message), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageTexts, ::testing::ValuesIn(kMessageCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The state and native number come from the first record, while the text joins the messages of
// both with a line break, without their prefixes. The records keep the driver's full message for
// whoever needs the source.
TEST(MessageTexts, ErrorJoinsTheTextsAndKeepsEveryRecordWhole) {
  const std::vector<DiagnosticRecord> records = {
      {"42S02", 208, "[FreeTDS][SQL Server]Invalid object name 'T'."},
      {"42000", 8180, "[FreeTDS][SQL Server]Statement(s) could not be prepared."},
  };
  // The second argument is the text for an empty list of records; "unused" must therefore not show
  // up in what().
  const OdbcError error = ErrorFromRecords(records, "unused");
  EXPECT_STREQ(error.what(), "Invalid object name 'T'.\r\nStatement(s) could not be prepared.");
  EXPECT_EQ(error.sqlstate(), "42S02");
  EXPECT_EQ(error.native_error(), 208);
  // ASSERT stops the test here if the count is wrong, since the next lines index the second
  // record.
  ASSERT_EQ(error.records().size(), 2u);
  EXPECT_EQ(error.records()[1].message, records[1].message);
  EXPECT_EQ(error.records()[1].native_error, 8180);
  EXPECT_STREQ(ErrorFromRecords({}, "The statement failed.").what(), "The statement failed.");
}

// ---- parameter markers
// ----------------------------------------------------------------------------

struct ParamCase {
  const char* name;
  std::string sql;
  std::string text;
  // The names without their colon, one entry for each marker in the order of the text. A repeated
  // name is repeated here.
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
  // Entry i must name the value for the i-th question mark, so the order and the repetitions count
  // as much as the names.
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

// Markers are recognized by the same rules as parameters: a question mark in a literal, identifier
// or comment is no marker. Text already filled in is not scanned again, or the "N'?'" given for A
// would swallow the literal meant for B. When the literals run out, the remaining markers stay.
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
  EXPECT_EQ(detail::TextLiteral(""), "N''");
  // Each inner quote is doubled, so the text ends in three: two for the quote after x and one that
  // closes the literal.
  EXPECT_EQ(detail::TextLiteral("it's 'x'"), "N'it''s ''x'''");
  EXPECT_EQ(detail::TextLiteral("Balcão\r\n"), "N'Balcão\r\n'");
  // The length is given because the first byte is a NUL, which would otherwise end the string at
  // once. Each byte takes two capital hex digits, leading zero included.
  EXPECT_EQ(detail::BinaryLiteral(std::string("\x00\x9f\xff", 3)), "0x009FFF");
}

// ---- the FROM table of a post
// ----------------------------------------------------------------------

struct FromCase {
  const char* name;
  std::string sql;
  std::vector<std::string> parts;
  std::string quoted;
};

// An omitted schema keeps its place as an empty part, so "DB..T" is quoted as [DB]..[T] and the
// database is not mistaken for a schema. Parts are stored unescaped: [My]]Table] is read as
// "My]Table" and the bracket is doubled again when quoted. A FROM inside parentheses, a literal or
// a comment does not count, nor does a longer word that merely begins with it, such as FROMAGE.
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
  // A statement without FROM gives no parts, so there is nothing to quote, and that row's empty
  // "quoted" is not compared.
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
  std::optional<double> value;
};

// Blanks around the number and a leading plus are accepted; a decimal comma, a second number or
// any other leftover refuses the whole text. "inf" and "0x10" are listed because strtod would take
// both. Comparing doubles exactly is fine here: the parsed value and the literal round to the same
// nearest double.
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

// The decision rests on the first words after blanks and comments. CREATE or ALTER leads to true
// only before a routine, view, trigger, schema, default or rule, not before a table or index. A
// first word that starts no known statement is read as a procedure's name, which T-SQL accepts
// without EXEC only at the start of a batch; so a statement keyword missing from the known ones
// would be sent alone. "fim:" differs from such a name by its colon.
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
};

TEST(MustOpenItsBatch, OnlyRoutinesAndProceduresCalledByName) {
  for (const auto& c : kOpenerCases)
    EXPECT_EQ(detail::MustOpenItsBatch(c.sql), c.must_open) << c.sql;
}

// Which batches hold a TRY block (they run with XACT_ABORT OFF).
TEST(HoldsTryBlock, OnlyBeginTryInCode) {
  // BEGIN and TRY must be two whole words of code with only blanks or comments between them,
  // anywhere in the batch. [BEGIN] is an identifier, and TRY_CONVERT is one longer word, so
  // neither counts.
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
  // A line comment is no obstacle because it ends with its line, which holds as long as the
  // trailer starts on a new one. An open literal, bracket or block comment has no such end and
  // would swallow the trailer. Text after CREATE PROCEDURE would become part of the body.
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
  for (const auto& c : kFloatCases) EXPECT_EQ(detail::ParseFloatText(c.text), c.value) << c.text;
}

// ---- the case fold ------------------------------------------------------------------------------

TEST(AsciiFold, ChangesOnlyAsciiLetters) {
  // The counter is an int because a char could never reach 256 and the loop would not end. Going
  // through every byte value also covers those above 127, which are negative where char is signed.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool lower = b >= 'a' && b <= 'z';
    const bool upper = b >= 'A' && b <= 'Z';
    EXPECT_EQ(ascii::ToUpper(c), lower ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(ascii::ToLower(c), upper ? static_cast<char>(b + 32) : c) << b;
  }
  // The bytes of the UTF-8 letters stay as they are, so only the plain letters change: "çağ"
  // becomes "çAğ".
  EXPECT_EQ(ascii::ToUpper("id, çağ, İı"), "ID, çAğ, İı");
  EXPECT_TRUE(ascii::EqualsNoCase("Freetds", "FREETDS"));
  EXPECT_FALSE(ascii::EqualsNoCase("\xC3\xA7", "\xC3\x87"));  // ç and Ç are no ASCII pair
}

// Under a Turkish locale <cctype> folds i to a dotted capital (or leaves it alone, in UTF-8),
// and I to a dotless small i: names, keywords and setting words still match as in any other.
class TurkishLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(TurkishLocale, NamesKeywordsAndWordsFoldAsAscii) {
  testing::ScratchLocale turkish("tr_TR", GetParam());
  // Many machines have no Turkish locale. Skipping says so in the result, where carrying on would
  // pass without having tested the fold.
  if (!turkish.active()) GTEST_SKIP() << "no tr_TR." << GetParam() << " locale could be built here";

  EXPECT_EQ(ascii::ToUpper("id_cliente"), "ID_CLIENTE");
  EXPECT_EQ(ascii::ToLower("REQUIRED"), "required");

  // The connection is never opened; the query needs it only to be constructed, and finding
  // parameters is work on the text alone.
  Connection connection("Dados");
  Query q(connection);
  // One parameter is written in capitals and one in small letters, and each is then asked for in
  // the other case. Both names contain an i, the letter a Turkish fold would change, so the
  // lookups would fail if the locale were used.
  q.SetSQL("select * from ITENS where id = :ID and tipo = :tipo");
  EXPECT_NO_THROW(q.ParamByName("id"));
  EXPECT_NO_THROW(q.ParamByName("TIPO"));
  EXPECT_EQ(detail::ParseFromTable("select * from itens where x = 1"),
            std::vector<std::string>{"itens"});

  EXPECT_EQ(detail::FamilyOf("/usr/lib/LIBTDSODBC.SO"), detail::DriverFamily::FreeTds);
  EXPECT_EQ(detail::NewestInstalledDriver({"FREETDS"}, detail::kLinuxDriverPreference), "FREETDS");
  auto request = Request("FreeTDS", "h", "D", "p");
  request.options.encrypt = "REQUIRED";
  request.options.trust_server_certificate = "TRUE";
  EXPECT_THAT(detail::PlanLogin(request, true).connection_string, HasSubstr(";Encryption=require"));
}

INSTANTIATE_TEST_SUITE_P(Charmaps, TurkishLocale, ::testing::Values("ISO-8859-9", "UTF-8"),
                         [](const auto& i) {
                           // A hyphen is not allowed in a test name, so the two suffixes become
                           // ISO88599 and UTF8.
                           std::string name = i.param;
                           std::erase(name, '-');
                           return name;
                         });

// ---- the row update of a post -------------------------------------------------------------------

using Kind = detail::ColumnKind;
using Type = detail::UpdateParameter::Type;

// "set" holds the new values and "where" the columns that identify the row; a value of
// std::nullopt stands for NULL. The parameters are listed in the order of the question marks,
// those of SET before those of WHERE.
struct RowUpdateCase {
  const char* name;
  std::vector<std::string> table;
  std::vector<detail::RowValue> set, where;
  std::string sql;
  std::vector<detail::UpdateParameter> parameters;
};
// GoogleTest finds PrintTo through the namespace of its argument and uses it to describe a row.
// The case name is enough; otherwise the raw bytes of the struct would be printed.
void PrintTo(const RowUpdateCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

namespace detail {
// UpdateParameter belongs to ortanvel::detail, so its printer must be there to be found, and the
// unnamed namespace is closed around it for that reason. PrintToString shows NUL and other binary
// bytes as escapes, so a failing binary value stays readable.
void PrintTo(const UpdateParameter& p, std::ostream* os) {
  *os << "{type " << static_cast<int>(p.type) << ", " << ::testing::PrintToString(p.value) << ", "
      << p.number << "}";
}
}  // namespace detail

namespace {

// A NULL takes no parameter: SET writes "= NULL" and WHERE writes "IS NULL", because "= NULL" is
// never true in SQL. Long text and long binary columns are cast in WHERE only, since the old text
// and image types cannot be compared with "=". A float travels as a number with empty text: "2.5"
// becomes {kFloat, "", 2.5}. Text of 4001 characters binds as long text and 4000 still as plain
// text, but that adds no cast, which depends on the column's kind.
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

// This fixture has the same name as the type under test, so the tests must write detail::RowUpdate
// to reach the latter.
class RowUpdate : public ::testing::TestWithParam<RowUpdateCase> {};

TEST_P(RowUpdate, IsOneStatementWithItsParameters) {
  const RowUpdateCase& c = GetParam();
  const detail::RowUpdate update = detail::BuildRowUpdate(c.table, c.set, c.where);
  EXPECT_EQ(update.sql, c.sql);
  EXPECT_EQ(update.parameters, c.parameters);
  // One marker too many or too few would shift every later binding. Counting characters works
  // because no table or column name in these cases contains a question mark and the values never
  // enter the text.
  EXPECT_EQ(static_cast<std::size_t>(std::count(update.sql.begin(), update.sql.end(), '?')),
            update.parameters.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, RowUpdate, ::testing::ValuesIn(kRowUpdateCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The count of matching rows shares the update's condition and the condition's parameters; the
// batch reads the update's own count right after it.
TEST(RowUpdate, CountSharesTheCondition) {
  // The row mixes what makes the two parameter lists differ: a new value that only the update
  // needs, a NULL on each side that binds nothing, and two condition values that both statements
  // share.
  const detail::RowUpdate update = detail::BuildRowUpdate(
      {"DB", "", "T"}, {{"V", Kind::kText, "new"}, {"W", Kind::kText, std::nullopt}},
      {{"T", Kind::kLongText, "long"}, {"N", Kind::kText, std::nullopt}, {"F", Kind::kFloat, "2"}});
  EXPECT_EQ(update.count_sql,
            "SELECT COUNT(*) FROM [DB]..[T] WHERE CAST([T] AS NVARCHAR(MAX)) = ? AND [N] IS NULL "
            "AND [F] = ?");
  // "new" belongs to SET and must be absent here. The batch below has three markers, these two and
  // the new value before them.
  EXPECT_EQ(update.count_parameters, (std::vector<detail::UpdateParameter>{
                                         {Type::kLongText, "long", 0}, {Type::kFloat, "", 2}}));
  // The SELECT has to follow the UPDATE directly and in the same batch: @@ROWCOUNT tells the rows
  // of the last statement, so anything in between would replace the number.
  EXPECT_EQ(detail::CountedUpdateBatch(update),
            "UPDATE [DB]..[T] SET [V] = ?, [W] = NULL WHERE CAST([T] AS NVARCHAR(MAX)) = ? AND [N] "
            "IS NULL AND [F] = ?; SELECT @@ROWCOUNT");
}

}  // namespace
}  // namespace ortanvel
