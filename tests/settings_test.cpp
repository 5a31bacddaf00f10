// The settings file (format, faults, the permission check) and the environment overrides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "db/settings.h"
#include "tests/support/test_process.h"

namespace ortanvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The variables the fixture clears before a test and restores after it. A variable LoadSettings
// reads but this list lacks would let the developer's own environment reach the tests.
constexpr const char* kVariables[] = {
    "ORTANVEL_SETTINGS",      "ORTANVEL_CONFIG_PASSWORD",
    "ORTANVEL_SITE_PASSWORD", "ORTANVEL_SITE_PASSWORD_ALTERNATE",
    "ORTANVEL_SYNC_PASSWORD", "ORTANVEL_DRIVER",
    "ORTANVEL_ENCRYPT",       "ORTANVEL_TRUST_SERVER_CERTIFICATE",
};

// ---- the format ---------------------------------------------------------------------------------

struct ParseCase {
  const char* name;
  std::string text;
  // std::nullopt means the key was absent or its value empty, which the password fields keep apart
  // from a text; the three fields below use an empty string for the same state.
  std::optional<std::string> config_password, site_password, site_password_alternate, sync_password;
  std::string driver, encrypt, trust_server_certificate;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The value runs from the first = to the end of its line: config_password=x#y ; z= gives x#y ; z=,
// so a # or a second = belongs to the value. A # opens a comment when it is the first character of
// a line after blanks. The three bytes before site_password in ByteOrderMark must be dropped, or
// they would become part of the key.
const std::vector<ParseCase> kParseCases = {
    {"AllKeys",
     "config_password = c1\nsite_password = s1\nsite_password_alternate = a1\n"
     "sync_password = y1\ndriver = FreeTDS\nencrypt = no\ntrust_server_certificate = yes\n",
     "c1", "s1", "a1", "y1", "FreeTDS", "no", "yes"},
    {"PunctuationKeptInsideValues", "site_password = Ab=c;d{e}f#g\nconfig_password=x#y ; z=\n",
     "x#y ; z=", "Ab=c;d{e}f#g", std::nullopt, std::nullopt, "", "", ""},
    {"OnlySurroundingBlanksTrimmed", "site_password = \t  in ner \t \n", std::nullopt, "in ner",
     std::nullopt, std::nullopt, "", "", ""},
    {"CommentsAndBlankLines",
     "# a comment\n\n   # indented comment = not a key\n\t\nsite_password = p # not a comment\n",
     std::nullopt, "p # not a comment", std::nullopt, std::nullopt, "", "", ""},
    {"CrLfLinesAndNoFinalNewline", "driver = ODBC Driver 18 for SQL Server\r\nencrypt = yes",
     std::nullopt, std::nullopt, std::nullopt, std::nullopt, "ODBC Driver 18 for SQL Server", "yes",
     ""},
    {"ByteOrderMark", "\xEF\xBB\xBFsite_password = p\n", std::nullopt, "p", std::nullopt,
     std::nullopt, "", "", ""},
    {"EmptyValueLeavesUnset", "config_password =\nsite_password =   \ndriver =\n", std::nullopt,
     std::nullopt, std::nullopt, std::nullopt, "", "", ""},
    {"EmptyText", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "", ""},
    {"BracesAndAccents", "sync_password = {Senha}ção}}\n", std::nullopt, std::nullopt, std::nullopt,
     "{Senha}ção}}", "", "", ""},
};

class ParseSettingsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettingsTest, ReadsEveryKey) {
  const ParseCase& c = GetParam();
  const Settings s = ParseSettings(c.text, "test.conf");
  EXPECT_EQ(s.config_password, c.config_password);
  EXPECT_EQ(s.site_password, c.site_password);
  EXPECT_EQ(s.site_password_alternate, c.site_password_alternate);
  EXPECT_EQ(s.sync_password, c.sync_password);
  EXPECT_EQ(s.driver, c.driver);
  EXPECT_EQ(s.encrypt, c.encrypt);
  EXPECT_EQ(s.trust_server_certificate, c.trust_server_certificate);
  EXPECT_EQ(s.source, "test.conf");
  EXPECT_EQ(s.problem, "");
}

INSTANTIATE_TEST_SUITE_P(Format, ParseSettingsTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct FaultCase {
  const char* name;
  std::string text;
  std::vector<std::string> message_holds;
  std::string secret;  // must not appear in the message
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FaultCase> kFaultCases = {
    {"UnknownKeyReportedByItsLineOnly",
     "site_password = Secret1=x\n# c\nsite_pasword = Secret2=x\n",
     {"test.conf", "line 3", "unknown key"},
     "site_pasword"},
    // A password pasted where a key belongs: a name of key characters, echoed it would be out.
    {"PastedPasswordBeforeEqualsNotEchoed",
     "config_password = a\nHunter2_Secret.x = more\n",
     {"test.conf", "line 2", "unknown key"},
     "Hunter2"},
    {"LineWithoutEquals",
     "\n\nHunter2;Secret\n",
     {"test.conf", "line 3", "key = value"},
     "Hunter2"},
    {"PastedValueIsNotEchoedAsAKey",
     "config_password = a\nXy{Secret};w = more\n",
     {"line 2", "key = value"},
     "Secret"},
    {"KeyGivenTwice",
     "site_password = SecretA\nsite_password = SecretB\n",
     {"line 2", "site_password", "line 1"},
     "Secret"},
    {"KeysAreCaseSensitive", "SITE_PASSWORD = SecretC\n", {"line 1", "unknown key"}, "SITE_"},
};

class SettingsFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SettingsFaultTest, NamesTheLineNeverTheValue) {
  const FaultCase& c = GetParam();
  // ParseSettings throws on a fault, unlike LoadSettings, which reports a faulty file through
  // problem and returns. Each expected piece must be in the message, and the secret must not.
  try {
    ParseSettings(c.text, "test.conf");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    for (const std::string& piece : c.message_holds) EXPECT_THAT(message, HasSubstr(piece));
    EXPECT_EQ(message.find(c.secret), std::string::npos) << "the message holds a value";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, SettingsFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- the file and the environment ---------------------------------------------------------------

class LoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // The value is copied before unsetenv, since the pointer from getenv may not outlive a
      // change of the environment.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // Clearing the whole list first removes what a test set itself; a variable that was unset
    // before has no entry in saved_ and would otherwise leak into the next test.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Writes the file with the given mode and points ORTANVEL_SETTINGS at it, so a call of
  // LoadSettings after this one reads it.
  std::string WriteSettings(const std::string& text, unsigned mode) {
    const auto path = dir_.Write("ortanvel.conf", text, mode);
    ::setenv("ORTANVEL_SETTINGS", path.c_str(), 1);
    return path.string();
  }

  testing::ScratchDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(LoadSettingsTest, ReadsAPrivateFile) {
  const std::string path = WriteSettings("config_password = C0nfig;=\nencrypt = no\n", 0600);
  const Settings s = LoadSettings();
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(s.source, path);
  EXPECT_EQ(s.config_password, "C0nfig;=");
  EXPECT_EQ(s.encrypt, "no");
  EXPECT_EQ(s.site_password, std::nullopt);
}

// 0400 has no bits for group or others, which is what the check looks at; the missing write bit of
// the owner does not matter.
TEST_F(LoadSettingsTest, OwnerReadOnlyFileIsAccepted) {
  WriteSettings("site_password = p\n", 0400);
  EXPECT_EQ(LoadSettings().site_password, "p");
}

// The mode check is the program's own, so it holds for root as well.
class SettingsModeTest : public LoadSettingsTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SettingsModeTest, FileOpenToGroupOrOthersIsRefused) {
  const unsigned mode = GetParam();
  const std::string path = WriteSettings("site_password = Exposed1\n", mode);
  const Settings s = LoadSettings();
  EXPECT_EQ(s.site_password, std::nullopt);
  EXPECT_THAT(s.problem, HasSubstr(path));
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  EXPECT_THAT(s.problem, HasSubstr(std::string("mode ") + octal));
  EXPECT_THAT(s.problem, HasSubstr("group or others"));
  EXPECT_THAT(s.problem, Not(HasSubstr("Exposed1")));
}

// Read and write bits for group and for others are tried one at a time first (0640, 0604, 0620,
// 0602), so a check that misses one of them fails here.
INSTANTIATE_TEST_SUITE_P(Modes, SettingsModeTest,
                         ::testing::Values(0640u, 0604u, 0620u, 0602u, 0644u, 0666u));

TEST_F(LoadSettingsTest, MissingFileIsAProblemNotACrash) {
  const std::string path = (dir_.path() / "absent.conf").string();
  ::setenv("ORTANVEL_SETTINGS", path.c_str(), 1);
  const Settings s = LoadSettings();
  EXPECT_EQ(s.source, path);
  EXPECT_THAT(s.problem, HasSubstr(path));
  EXPECT_THAT(s.problem, HasSubstr("not found"));
  EXPECT_EQ(s.config_password, std::nullopt);
}

TEST_F(LoadSettingsTest, FaultyFileIsNotUsedAtAll) {
  WriteSettings("config_password = Good1\nbogus = x\n", 0600);
  const Settings s = LoadSettings();
  EXPECT_EQ(s.config_password, std::nullopt);
  EXPECT_THAT(s.problem, HasSubstr("unknown key"));
  EXPECT_THAT(s.problem, Not(HasSubstr("bogus")));
  EXPECT_THAT(s.problem, HasSubstr("line 2"));
}

TEST_F(LoadSettingsTest, DirectoryIsRefused) {
  ::setenv("ORTANVEL_SETTINGS", dir_.path().c_str(), 1);
  const Settings s = LoadSettings();
  EXPECT_THAT(s.problem, HasSubstr(dir_.path().string()));
}

// The file and the environment give each key a value of its own, f1 to f7 against e1 to e7, so a
// variable mapped to the wrong key shows up as well as one that is ignored.
TEST_F(LoadSettingsTest, EnvironmentOverridesEveryKey) {
  WriteSettings(
      "config_password = f1\nsite_password = f2\nsite_password_alternate = f3\n"
      "sync_password = f4\ndriver = f5\nencrypt = f6\ntrust_server_certificate = f7\n",
      0600);
  ::setenv("ORTANVEL_CONFIG_PASSWORD", "e1", 1);
  ::setenv("ORTANVEL_SITE_PASSWORD", "e2", 1);
  ::setenv("ORTANVEL_SITE_PASSWORD_ALTERNATE", "e3", 1);
  ::setenv("ORTANVEL_SYNC_PASSWORD", "e4", 1);
  ::setenv("ORTANVEL_DRIVER", "e5", 1);
  ::setenv("ORTANVEL_ENCRYPT", "e6", 1);
  ::setenv("ORTANVEL_TRUST_SERVER_CERTIFICATE", "e7", 1);
  const Settings s = LoadSettings();
  EXPECT_EQ(s.config_password, "e1");
  EXPECT_EQ(s.site_password, "e2");
  EXPECT_EQ(s.site_password_alternate, "e3");
  EXPECT_EQ(s.sync_password, "e4");
  EXPECT_EQ(s.driver, "e5");
  EXPECT_EQ(s.encrypt, "e6");
  EXPECT_EQ(s.trust_server_certificate, "e7");
}

TEST_F(LoadSettingsTest, EnvironmentFillsInWhenTheFileIsRefused) {
  WriteSettings("site_password = f\n", 0644);
  ::setenv("ORTANVEL_SITE_PASSWORD", " kept as given; {=} ", 1);
  const Settings s = LoadSettings();
  // The refused file does not stop the overrides, and the problem stays reported beside them. The
  // value keeps its outer blanks, whereas blanks around a value in the file are trimmed.
  EXPECT_EQ(s.site_password, " kept as given; {=} ");
  EXPECT_THAT(s.problem, HasSubstr("group or others"));
}

TEST_F(LoadSettingsTest, EmptyEnvironmentValueDoesNotOverride) {
  WriteSettings("site_password = fromfile\n", 0600);
  ::setenv("ORTANVEL_SITE_PASSWORD", "", 1);
  // An empty variable counts as unset, so the file's value stands.
  EXPECT_EQ(LoadSettings().site_password, "fromfile");
}

}  // namespace
}  // namespace ortanvel
