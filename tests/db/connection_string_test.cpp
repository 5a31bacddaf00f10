// The connection strings of a login, without a server: the driver's own form and its quoting,
// the encryption words, passwords handed over unchanged, refused values, the driver choice; names,
// keywords and setting words folded as ASCII under any locale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "db/ascii.h"
#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/login_plan.h"
#include "db/odbc/query.h"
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
  // The user name, password setting and application are the same in each request, so the cases
  // vary just the driver, server, database and password. The application holds non-ASCII letters,
  // so the expected strings also show those bytes passing through unchanged.
  detail::LoginRequest r;
  r.driver = std::move(driver);
  r.server = std::move(server);
  r.database = std::move(database);
  r.username = "CALDRIM";
  r.password = std::move(password);
  // This is the name by which error messages refer to the password; the refusal tests look for it
  // in place of the value.
  r.password_setting = "site_password";
  r.application = "Sincronização QLM_LOCAL";
  return r;
}

// The name becomes the suffix of the generated test name, so it must be unique in the table and
// hold just letters, digits and underscores.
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

// The plain TESTs further down share this suite name but not this fixture. GoogleTest runs the
// parameterized ones as Cases/ConnectionStrings, so the two kinds do not clash, and a filter has
// to cover both names.
class ConnectionStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(ConnectionStrings, AreBuiltInTheDriversOwnForm) {
  // The second argument allows a temporary data source. through_dsn must still be false, which
  // shows that the permission alone does not lead to one, not even for the Microsoft password that
  // holds a ';'.
  const auto plan = detail::PlanLogin(GetParam().request, true);
  EXPECT_FALSE(plan.through_dsn);
  EXPECT_EQ(plan.connection_string, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionStrings, ::testing::ValuesIn(kStringCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The tail is compared with the end of the connection string, so a case fixes both the keywords
// and their position after all other attributes.
struct EncryptCase {
  const char* name;
  const char* driver;
  const char* encrypt;
  const char* trust;
  const char* expected_tail;  // nullptr: refused
};

// An empty word adds no keyword, so MsNothing ends with the application name. Words match in any
// case but are written in lower case: "Strict" gives Encrypt=strict. FreeTDS has its own words,
// yes becoming require and no becoming off, and its trust setting leaves no keyword behind.
// "strict" is valid for the Microsoft drivers and refused for FreeTDS.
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
  // A short name keeps the tail of the case without encryption words readable as APP={app}.
  request.application = "app";
  request.options.encrypt = GetParam().encrypt;
  request.options.trust_server_certificate = GetParam().trust;
  // The refused cases must return here, because the code below builds a string_view from
  // expected_tail, which is undefined for a null pointer.
  if (GetParam().expected_tail == nullptr) {
    EXPECT_THROW(detail::PlanLogin(request, true), OdbcError);
    return;
  }
  const auto plan = detail::PlanLogin(request, true);
  EXPECT_TRUE(plan.connection_string.ends_with(GetParam().expected_tail)) << plan.connection_string;
  // The certificate is trusted only where the expected keywords say so.
  if (std::string_view(GetParam().expected_tail).find("Trust") == std::string_view::npos) {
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
  // The server "h,1" carries a port so that the data source attributes below can show it split
  // into Server and Port.
  const auto plan = detail::PlanLogin(Request("FreeTDS", "h,1", "D", c.password), true);
  EXPECT_EQ(plan.through_dsn, !c.in_connection_string);
  if (c.in_connection_string) {
    // The surrounding ";PWD={" and "};" pin the whole value: a doubled brace or a cut password
    // would not match.
    EXPECT_THAT(plan.connection_string, HasSubstr(";PWD={" + c.password + "};"));
    return;
  }
  // The plan uses one way or the other: with a data source the connection string stays empty, so
  // nothing of the login can show up in a trace of it.
  EXPECT_EQ(plan.connection_string, "");
  for (const auto& [key, value] : plan.dsn_attributes)
    EXPECT_THAT(value, Not(HasSubstr(c.password))) << key;
  // The comparison covers the order as well as the content. The list has no user, password or
  // application entry, so adding an attribute to the data source means changing it here too.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Driver", "FreeTDS"}, {"Server", "h"},        {"Port", "1"},
      {"Database", "D"},     {"TDS_Version", "7.4"}, {"ClientCharset", "UTF-8"}};
  EXPECT_EQ(plan.dsn_attributes, expected);
  // Without a temporary data source the refusal names the setting, never the value.
  try {
    // With false the data source is not allowed, and as this password cannot go into the
    // connection string, the plan has to be refused.
    detail::PlanLogin(Request("FreeTDS", "h", "D", c.password), false);
    ADD_FAILURE() << "no error";
  } catch (const OdbcError& e) {
    EXPECT_THAT(e.what(), HasSubstr("site_password"));
    EXPECT_THAT(e.what(), Not(HasSubstr(c.password)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeTdsPasswords, ::testing::ValuesIn(testing::PasswordCases()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ConnectionStrings, RefuseNulAndNameTheValueNever) {
  // The explicit length is needed because a string built from the literal alone would end at the
  // NUL and hold just "pa". The 17 characters are "pa", the NUL, "ss-" and "distinctive". The same
  // goes for the lengths 5 and 2 below.
  const std::string secret("pa\0ss-distinctive", 17);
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
      // ADD_FAILURE records the missing error and lets the loop go on to the remaining cases,
      // where FAIL would leave the test.
      ADD_FAILURE() << c.named;
    } catch (const OdbcError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.named));
      EXPECT_THAT(e.what(), Not(HasSubstr("distinctive")));
    }
  }
}

// Put between braces unchanged, the database "D};Database={master" would read as
// {D};Database={master}, that is, database D followed by a second Database attribute. FreeTDS has
// no escape for this, so the value is refused, while the Microsoft form can write "D};x" as
// {D}};x}.
TEST(ConnectionStrings, FreeTdsRefusesTheEndOfABracedValueInsideOne) {
  // FreeTDS ends a braced value at "};" whatever comes before it.
  for (auto request : {Request("FreeTDS", "srv", "D};Database={master", "p"),
                       Request("FreeTDS", "srv};Database={master", "D", "p")}) {
    EXPECT_THROW(detail::PlanLogin(request, true), OdbcError);
  }
  // The Microsoft drivers read doubled braces.
  EXPECT_NO_THROW(
      detail::PlanLogin(Request("ODBC Driver 18 for SQL Server", "srv", "D};x", "p"), true));
}

// Values longer than a connection string may be: a clear error, not a length that wraps around.
TEST(ConnectionStrings, OverlongValuesAreNamedWithTheirLength) {
  // 40000 is above the limit of 32767, the largest signed 16-bit length, which the message must
  // quote too. The 30000 characters of the last check leave room for the other attributes.
  const std::string huge(40000, 'x');
  // The marker at the front makes a leaked password easy to spot in a message. Its 11 letters and
  // the 40000 that follow give the 40011 expected below.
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
      EXPECT_THAT(e.what(), HasSubstr(c.named));
      EXPECT_THAT(e.what(), HasSubstr("32767"));
      EXPECT_THAT(e.what(), Not(HasSubstr("Distinctive")));
    }
  }
  // Up to the limit the string is built.
  EXPECT_NO_THROW(detail::PlanLogin(Request("FreeTDS", std::string(30000, 'x'), "D", "p"), true));
}

// The password "a};b" holds a ';' and so forces the way through a temporary data source; with a
// plain password this test would not reach it.
TEST(ConnectionStrings, TemporaryDataSourceRefusesLineBreaks) {
  // A line break would start a new key in the data source file.
  EXPECT_THROW(detail::PlanLogin(Request("FreeTDS", "srv\nDatabase = master", "D", "a};b"), true),
               OdbcError);
}

// ---- driver choice
// --------------------------------------------------------------------------------

struct DriverCase {
  const char* name;
  std::vector<std::string> installed;
  bool windows;
  // No value means that no installed driver is in the preference list of the platform.
  std::optional<std::string> chosen;
};

// The preference list decides, not the order of installation: 17 stands before 18 in the first
// case and 18 is chosen. The result keeps the installed spelling, as "freetds" shows. "SQL Server"
// is the last resort on Windows and is not taken on Linux, while FreeTDS is taken on Linux and not
// on Windows.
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
  // The flag picks the list, so both platforms' choices are tested wherever the test runs.
  EXPECT_EQ(detail::NewestInstalledDriver(c.installed, c.windows ? detail::kWindowsDriverPreference
                                                                 : detail::kLinuxDriverPreference),
            c.chosen);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverChoice, ::testing::ValuesIn(kDriverCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DriverChoice, FamilyFromNameOrLibrary) {
  // The single argument may be a registered name or the path of a library, as the driver setting
  // accepts both.
  EXPECT_EQ(detail::FamilyOf("FreeTDS"), detail::DriverFamily::FreeTds);
  EXPECT_EQ(detail::FamilyOf("/usr/lib/odbc/libtdsodbc.so"), detail::DriverFamily::FreeTds);
  EXPECT_EQ(detail::FamilyOf("ODBC Driver 18 for SQL Server"), detail::DriverFamily::Microsoft);
  EXPECT_EQ(detail::FamilyOf("/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.3.so.2.1"),
            detail::DriverFamily::Microsoft);
}

// The library a registration names decides over the name it is registered under.
TEST(DriverChoice, FamilyFromTheRegisteredLibrary) {
  // The first three cases have a name and a library that disagree or a bare file name, and the
  // library wins. An empty library leaves the decision to the name.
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

// ---- the case fold ------------------------------------------------------------------------------

TEST(AsciiFold, ChangesOnlyAsciiLetters) {
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, the bytes from 128 up turn negative here, so the range checks use b
    // and not c.
    const char c = static_cast<char>(b);
    const bool lower = b >= 'a' && b <= 'z';
    const bool upper = b >= 'A' && b <= 'Z';
    // The two cases of an ASCII letter lie 32 apart: 'a' is 97 and 'A' is 65. Any other byte must
    // come back as it was.
    EXPECT_EQ(ascii::ToUpper(c), lower ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(ascii::ToLower(c), upper ? static_cast<char>(b + 32) : c) << b;
  }
  // In UTF-8 the accented letters consist of bytes above 127, so they stay, while the plain "a"
  // inside "çağ" is still raised.
  EXPECT_EQ(ascii::ToUpper("id, çağ, İı"), "ID, çAğ, İı");
  EXPECT_TRUE(ascii::EqualsNoCase("Freetds", "FREETDS"));
  // The second bytes, A7 and 87, differ by 32 just like an ASCII pair, so a comparison that merely
  // ignored that bit would wrongly call them equal.
  EXPECT_FALSE(ascii::EqualsNoCase("\xC3\xA7", "\xC3\x87"));  // ç and Ç are no ASCII pair
}

// Under a Turkish locale <cctype> folds i to a dotted capital (or leaves it alone, in UTF-8),
// and I to a dotless small i: names, keywords and setting words still match as in any other.
class TurkishLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(TurkishLocale, NamesKeywordsAndWordsFoldAsAscii) {
  // The object lives to the end of the test, so the checks below run under the Turkish locale.
  // Where it cannot be built the test is skipped, since the checks would prove nothing under
  // another one.
  testing::ScratchLocale turkish("tr_TR", GetParam());
  if (!turkish.active()) GTEST_SKIP() << "no tr_TR." << GetParam() << " locale could be built here";

  EXPECT_EQ(ascii::ToUpper("id_cliente"), "ID_CLIENTE");
  EXPECT_EQ(ascii::ToLower("REQUIRED"), "required");

  Connection connection("Dados");
  Query q(connection);
  // Each parameter is looked up in the opposite case to the one written here, and both names hold
  // an i, the letter that the locale would fold differently.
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
                           // GoogleTest allows no hyphen in a test name, so "ISO-8859-9" becomes
                           // "ISO88599".
                           std::string name = i.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace ortanvel
