// The settings file (format, faults, the permission check) and the environment overrides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/settings/settings.h"
#include "tests/support/password_cases.h"
#include "tests/support/test_process.h"

namespace ortanvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks ParseSettings on text held in memory, then LoadSettings on files that ORTANVEL_SETTINGS
// names, with the other variables laid over them. ParseSettings throws on a fault, while
// LoadSettings describes it in problem and sets refused for a file that exists but may not be
// used. The environment belongs to the whole process, so the fixture clears the variables listed
// here before each test and restores them afterwards; one missing from the list would leak between
// tests. Files and variables must be in place before LoadSettings is called.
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
  // nullopt means the key was missing or had an empty value; the plain strings below use "" for
  // both.
  std::optional<std::string> config_password, site_password, site_password_alternate, sync_password;
  std::string driver, encrypt, trust_server_certificate;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// `utf8` (ASCII, Latin-1 letters and one astral character are enough here) as UTF-16 with its
// byte order mark.
std::string Utf16(const std::string& utf8, bool little_endian) {
  std::u16string units;
  // The index moves on by a whole UTF-8 sequence at the end of the body, so the header has no
  // increment.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = b;
    std::size_t n = 1;
    // The lead byte gives the length of the sequence. The largest bound has to be tested first,
    // because 0xF0 would also pass the tests for three and two bytes.
    if (b >= 0xF0) {
      cp = b & 0x07u, n = 4;
    } else if (b >= 0xE0) {
      cp = b & 0x0Fu, n = 3;
    } else if (b >= 0xC0) {
      cp = b & 0x1Fu, n = 2;
    }
    // Each following byte adds its low six bits: 'ç' is C3 A7, so 0x03 << 6 | 0x27 gives 0xE7. The
    // text must be well-formed UTF-8, as the sequence is read without checking its following
    // bytes.
    for (std::size_t k = 1; k < n; ++k)
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += n;
    if (cp >= 0x10000) {
      // Code points beyond 16 bits become a surrogate pair. For U+1F511 the remainder is 0xF511:
      // its upper bits 0x3D give D83D and its lower ten bits 0x111 give DD11.
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  // The mark is U+FEFF written in the chosen byte order, which is how a reader tells the two
  // orders apart.
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t u : units) {
    const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
    // ASCII characters have a zero high byte. Building the pair from a list of two characters
    // keeps that zero, where a C string would end at it.
    bytes += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

// The first = on a line separates key and value, and later ones belong to the value:
// config_password=x#y ; z= gives "x#y ; z=". A # starts a comment only when it is the first
// character on its line that is not a blank.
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
    // Notepad's "Unicode" and "Unicode big endian".
    {"Utf16LittleEndian", Utf16("site_password = Senha-ção\r\nencrypt = yes\r\n", true),
     std::nullopt, "Senha-ção", std::nullopt, std::nullopt, "", "yes", ""},
    {"Utf16BigEndian", Utf16("driver = FreeTDS\nsync_password = \xF0\x9F\x94\x91k\n", false),
     std::nullopt, std::nullopt, std::nullopt, "\xF0\x9F\x94\x91k", "FreeTDS", "", ""},
};

class ParseSettingsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettingsTest, ReadsEveryKey) {
  const ParseCase& c = GetParam();
  // The second argument comes back as source, and the fault cases below look for it in messages
  // too.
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
  // Each piece has to occur somewhere in the message; their order is not checked.
  std::vector<std::string> message_holds;
  std::string secret;  // must not appear in the message
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FaultCase> kFaultCases = {
    // A near miss of a key is no secret: it is named, with the key meant.
    {"NearMissOfAKeyNamesItAndTheKeyMeant",
     "site_password = Secret1=x\n# c\nsite_pasword = Secret2=x\n",
     {"test.conf", "line 3", "unknown key 'site_pasword'; did you mean site_password?"},
     "Secret2"},
    {"TransposedLettersAndDashes",
     "exit-satuts = errors\n",
     {"line 1", "unknown key 'exit-satuts'; did you mean exit_status?"},
     "errors"},
    // A password pasted where a key belongs: a name of key characters, echoed it would be out.
    {"PastedPasswordBeforeEqualsNotEchoed",
     "config_password = a\nHunter2_Secret.x = more\n",
     {"test.conf", "line 2", "unknown key (not shown",
      "the keys are config_password, site_password, site_password_alternate, sync_password"},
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
    {"KeysAreCaseSensitive",
     "SITE_PASSWORD = SecretC\n",
     {"line 1", "unknown key 'SITE_PASSWORD'; did you mean site_password?"},
     "SecretC"},
    {"UnknownExitStatus",
     "driver = x\nexit_status = SecretD\n",
     {"line 2", "exit_status", "always-zero", "errors"},
     "SecretD"},
    {"UnknownSummaryWord", "summary = SecretE\n", {"line 1", "summary", "yes or no"}, "SecretE"},
    {"TimeLimitNotANumber",
     "run_time_limit_minutes = SecretF\n",
     {"line 1", "run_time_limit_minutes"},
     "SecretF"},
    {"RetryNotWholeSeconds",
     "login_retry_seconds = 1.5Secret\n",
     {"line 1", "login_retry_seconds", "whole number of seconds"},
     "Secret"},
    {"ReportWaitBeyondADay",
     "report_lock_timeout_seconds = 86401\n",
     {"line 1", "report_lock_timeout_seconds", "86400"},
     "86401"},
};

class SettingsFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SettingsFaultTest, NamesTheLineNeverTheValue) {
  const FaultCase& c = GetParam();
  try {
    ParseSettings(c.text, "test.conf");
    // Reached only when nothing was thrown; FAIL also returns from the test. An exception of a
    // type not derived from std::runtime_error passes the catch below, and GoogleTest reports it
    // as a failure.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    for (const std::string& piece : c.message_holds) EXPECT_THAT(message, HasSubstr(piece));
    // Comparing positions means a failure here prints a number and not the message itself.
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
      // The value is copied into a string before the variable is unset, because the pointer from
      // getenv may not outlive that change. A variable that was not set is not recorded.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // Everything is cleared first, so a variable that a test set but that was unset before does
    // not survive; only then are the recorded values put back.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Writes the file with the given mode, points ORTANVEL_SETTINGS at it and returns its path for
  // comparison with source and problem. The file name is fixed, so a second call in the same test
  // replaces the settings of the first.
  std::string WriteSettings(const std::string& text, unsigned mode) {
    const auto path = dir_.Write("ortanvel.conf", text, mode);
    ::setenv("ORTANVEL_SETTINGS", path.c_str(), 1);
    return path.string();
  }

  // GoogleTest builds a new fixture object for each test, so each one has its own ScratchDir.
  testing::ScratchDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(LoadSettingsTest, ReadsAPrivateFile) {
  // The password ends in ;= to show that a file read from disk is split at the first = only, as
  // text in memory is.
  const std::string path = WriteSettings("config_password = C0nfig;=\nencrypt = no\n", 0600);
  const Settings s = LoadSettings();
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(s.source, path);
  EXPECT_EQ(s.config_password, "C0nfig;=");
  EXPECT_EQ(s.encrypt, "no");
  EXPECT_EQ(s.site_password, std::nullopt);
}

TEST_F(LoadSettingsTest, OwnerReadOnlyFileIsAccepted) {
  // Only the bits for group and others count against a file; the owner does not need the right to
  // write it.
  WriteSettings("site_password = p\n", 0400);
  EXPECT_EQ(LoadSettings().site_password, "p");
}

// The mode check is the program's own, so it holds for root as well.
class SettingsModeTest : public LoadSettingsTest, public ::testing::WithParamInterface<unsigned> {};

// Each mode leaves group or others at least one right. 0620 and 0602 give writing without reading,
// which has to be refused as well.
TEST_P(SettingsModeTest, FileOpenToGroupOrOthersIsRefused) {
  const unsigned mode = GetParam();
  const std::string path = WriteSettings("site_password = Exposed1\n", mode);
  const Settings s = LoadSettings();
  EXPECT_EQ(s.site_password, std::nullopt);
  EXPECT_THAT(s.problem, HasSubstr(path));
  char octal[8];
  // The mode is expected as four octal digits, so 0640 gives "0640"; with the closing zero that
  // takes five of the eight bytes.
  std::snprintf(octal, sizeof octal, "%04o", mode);
  EXPECT_THAT(s.problem, HasSubstr(std::string("mode ") + octal));
  EXPECT_THAT(s.problem, HasSubstr("group or others"));
  // The explanation may name the file and its mode but must not quote what the file holds.
  EXPECT_THAT(s.problem, Not(HasSubstr("Exposed1")));
}

INSTANTIATE_TEST_SUITE_P(Modes, SettingsModeTest,
                         ::testing::Values(0640u, 0604u, 0620u, 0602u, 0644u, 0666u));

TEST_F(LoadSettingsTest, MissingFileIsAProblemNotACrash) {
  // The file is never created. Its path must still come back in source and in the message, so the
  // user can see where the program looked.
  const std::string path = (dir_.path() / "absent.conf").string();
  ::setenv("ORTANVEL_SETTINGS", path.c_str(), 1);
  const Settings s = LoadSettings();
  EXPECT_EQ(s.source, path);
  EXPECT_THAT(s.problem, HasSubstr(path));
  EXPECT_THAT(s.problem, HasSubstr("not found"));
  EXPECT_EQ(s.config_password, std::nullopt);
}

TEST_F(LoadSettingsTest, FaultyFileIsNotUsedAtAll) {
  // The first line is valid, but the fault on the second discards it as well: settings are taken
  // whole or not at all. The key bogus is not close to a known one, so the message gives its line
  // without repeating it.
  WriteSettings("config_password = Good1\nbogus = x\n", 0600);
  const Settings s = LoadSettings();
  EXPECT_EQ(s.config_password, std::nullopt);
  EXPECT_THAT(s.problem, HasSubstr("unknown key"));
  EXPECT_THAT(s.problem, Not(HasSubstr("bogus")));
  EXPECT_THAT(s.problem, HasSubstr("line 2"));
}

// On Linux a directory can be opened for reading, so the program cannot count on a failed open to
// notice one.
TEST_F(LoadSettingsTest, DirectoryIsRefused) {
  ::setenv("ORTANVEL_SETTINGS", dir_.path().c_str(), 1);
  const Settings s = LoadSettings();
  EXPECT_THAT(s.problem, HasSubstr(dir_.path().string()));
}

// Each key has its own number in both sources, so two variables mixed up would show. That e6 and
// e7 come through also shows that LoadSettings does not hold encrypt and trust_server_certificate
// to yes or no.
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

// A refused file is not replaced by what the environment offers: the run must not go on with
// other settings (no encryption, another password) than the file meant to give.
TEST_F(LoadSettingsTest, EnvironmentIsNotUsedWhenTheFileIsRefused) {
  // The text is valid and only mode 0644 causes the refusal, so a password taken from either
  // source would be an error in the access check.
  const std::string path = WriteSettings("site_password = f\nencrypt = yes\n", 0644);
  ::setenv("ORTANVEL_SITE_PASSWORD", " kept as given; {=} ", 1);
  ::setenv("ORTANVEL_CONFIG_PASSWORD", "from-the-environment", 1);
  const Settings s = LoadSettings();
  // This flag separates a file that exists but may not be used from one that is missing, which
  // leaves it false.
  EXPECT_TRUE(s.refused);
  EXPECT_EQ(s.site_password, std::nullopt);
  EXPECT_EQ(s.config_password, std::nullopt);
  EXPECT_THAT(s.problem, HasSubstr("group or others"));
  EXPECT_THAT(s.problem, HasSubstr(path));
}

TEST_F(LoadSettingsTest, MissingFileLetsTheEnvironmentSupplyEverything) {
  ::setenv("ORTANVEL_SETTINGS", (dir_.path() / "absent.conf").c_str(), 1);
  ::setenv("ORTANVEL_CONFIG_PASSWORD", "from-the-environment", 1);
  // A missing file expresses no wishes that the environment could contradict, so the variables
  // apply here, unlike after a refusal.
  const Settings s = LoadSettings();
  EXPECT_FALSE(s.refused);
  EXPECT_EQ(s.config_password, "from-the-environment");
}

// ---- who may have written the file --------------------------------------------------------------

uid_t Nobody() {
  const passwd* entry = ::getpwnam("nobody");
  // getpwnam returns null when the system has no such account; 65534 is the customary number for
  // nobody on Linux.
  return entry != nullptr ? entry->pw_uid : 65534;
}

void Chown(const std::filesystem::path& path, uid_t uid) {
  // lchown acts on a symbolic link itself and not on its target. A group of -1 leaves the group
  // unchanged.
  if (::lchown(path.c_str(), uid, static_cast<gid_t>(-1)) != 0)
    throw std::runtime_error("chown " + path.string());
}

void Chmod(const std::filesystem::path& path, unsigned mode) {
  // chmod is not subject to the umask, so the file or folder gets exactly the bits asked for. A
  // failure throws, because a test run on the wrong permissions would prove nothing.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    throw std::runtime_error("chmod " + path.string());
}

// One arrangement of files and the verdict expected on it. The test calls make with its own
// scratch directory, and problem_holds then decides whether acceptance or refusal is checked.
struct FileCase {
  const char* name;
  bool needs_root;  // makes files another user owns
  // Prepares the scratch directory and returns the path to name in ORTANVEL_SETTINGS.
  std::function<std::filesystem::path(const testing::ScratchDir&)> make;
  std::vector<std::string> problem_holds;  // empty: the file is accepted
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// The text is valid, so a refusal can come only from the owner, mode or kind of the file or its
// folders. Its value is distinctive enough to be searched for in the message.
const std::string kFileText = "site_password = Hidden-Value-1\n";

// The acceptable starting point: mode 0600, in a folder given as part of the name. The cases below
// then spoil one thing at a time, so each refusal has a single cause.
std::filesystem::path Private(const testing::ScratchDir& dir, const std::string& name) {
  return dir.Write(name, kFileText, 0600);
}

// Accepted here are regular files of the running user in folders that others cannot change. The
// folder holding the file may not be writable by group or others even when sticky; a folder higher
// up may be if it is sticky.
const std::vector<FileCase> kFileCases = {
    {"OwnedByTheRunningUser", false, [](const auto& d) { return Private(d, "conf/o.conf"); }, {}},
    {"OwnedByAnotherUser",
     true,
     [](const auto& d) {
       const auto file = Private(d, "conf/o.conf");
       // The test runs as root in this case, so root's ability to read the file must not be
       // enough: the owner has to match.
       Chown(file, Nobody());
       return file;
     },
     // The fix is to run as the owner: a chown to this user would take the file from the service.
     {"owned by", "nobody", "run the program as nobody (sudo -u nobody ortanvel",
      "systemctl start ortanvel"}},
    {"FolderWritableByGroup",
     false,
     [](const auto& d) {
       const auto file = Private(d, "shared/o.conf");
       // 0775 adds only the group's right to write. The file keeps mode 0600, so the folder alone
       // causes the refusal.
       Chmod(file.parent_path(), 0775);
       return file;
     },
     {"folder", "shared", "0775", "chmod go-w"}},
    {"FolderWritableByOthersEvenWhenSticky",
     false,
     [](const auto& d) {
       const auto file = Private(d, "sticky/o.conf");
       // The sticky bit stops others from renaming or deleting files that are not theirs, but they
       // can still create new ones in the folder.
       Chmod(file.parent_path(), 01777);
       return file;
     },
     {"folder", "sticky", "1777"}},
    {"FolderOwnedByAnotherUser",
     true,
     [](const auto& d) {
       const auto file = Private(d, "theirs/o.conf");
       // Whoever owns a folder can replace the files in it, whatever the mode of those files.
       Chown(file.parent_path(), Nobody());
       return file;
     },
     {"folder", "theirs", "nobody"}},
    {"FolderAboveWritableByOthers",
     false,
     [](const auto& d) {
       const auto file = Private(d, "open/conf/o.conf");
       // The open folder is two levels above the file. Someone who can write there can rename conf
       // and put another folder in its place, so checking the direct parent would not be enough.
       Chmod(d.path() / "open", 0777);
       return file;
     },
     {"folder", "open", "0777"}},
    {"StickyFolderAboveIsAccepted",
     false,
     [](const auto& d) {
       const auto file = Private(d, "tmp/conf/o.conf");
       // Same layout with the sticky bit: now only the owner of conf, the owner of the folder
       // above or root can rename conf. System temporary folders are usually set up this way.
       Chmod(d.path() / "tmp", 01777);
       return file;
     },
     {}},
    {"SymbolicLinkToAPrivateFile",
     false,
     [](const auto& d) {
       const auto target = Private(d, "conf/real.conf");
       // The target would be accepted if named directly, so the link is the only reason for
       // refusal.
       std::filesystem::create_symlink(target, d.path() / "conf/link.conf");
       return d.path() / "conf/link.conf";
     },
     {"symbolic link"}},
    {"Fifo",
     false,
     [](const auto& d) {
       std::filesystem::create_directories(d.path() / "conf");
       const auto fifo = d.path() / "conf/fifo.conf";
       // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
       // does here.
       if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
       return fifo;
     },
     {"not a regular file"}},
    {"Device",
     false,
     [](const auto&) { return std::filesystem::path("/dev/null"); },
     {"not a regular file"}},
};

class SettingsFileTest : public LoadSettingsTest, public ::testing::WithParamInterface<FileCase> {};

// The password variable is set in every case. An accepted file must let it override the file's
// value, and a refused one must keep it from being used.
TEST_P(SettingsFileTest, UsedOnlyWhenNoOtherUserCouldHaveWrittenIt) {
  const FileCase& c = GetParam();
  // Only root can give a file to another user; without root the case is skipped and does not fail.
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const std::filesystem::path path = c.make(dir_);
  ::setenv("ORTANVEL_SETTINGS", path.c_str(), 1);
  ::setenv("ORTANVEL_SITE_PASSWORD", "from-the-environment", 1);
  const Settings s = LoadSettings();  // a FIFO must not block here
  if (c.problem_holds.empty()) {
    EXPECT_EQ(s.problem, "");
    EXPECT_FALSE(s.refused);
    EXPECT_EQ(s.site_password, "from-the-environment");
    return;
  }
  EXPECT_TRUE(s.refused);
  EXPECT_EQ(s.site_password, std::nullopt);
  // The path is expected as the variable gave it, so for a symbolic link it is the link's path and
  // not the target's.
  EXPECT_THAT(s.problem, HasSubstr(path.string()));
  for (const std::string& piece : c.problem_holds) EXPECT_THAT(s.problem, HasSubstr(piece));
  EXPECT_THAT(s.problem, Not(HasSubstr("Hidden-Value")));
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsFileTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A driver named by its library path is loaded into the process: the same rules apply to it.
struct DriverLibraryCase {
  const char* name;
  bool needs_root;
  std::function<std::filesystem::path(const testing::ScratchDir&)> make;
  std::vector<std::string> problem_holds;  // empty: accepted
};
void PrintTo(const DriverLibraryCase& c, std::ostream* os) { *os << c.name; }

// The content is plain text on purpose. Such a file is accepted below when its permissions are
// right, so the verdict rests on who could change it and not on what it holds.
std::filesystem::path Library(const testing::ScratchDir& d, const std::string& name,
                              unsigned mode) {
  return d.Write(name, "not really a library", mode);
}

// A library differs from the settings file in two ways: it may be readable by everyone, as with
// 0755, and it may be reached through a link. What must hold is that no other user could have
// written it or swapped it.
const std::vector<DriverLibraryCase> kDriverLibraryCases = {
    {"SystemLibrary",
     false,
     [](const auto&) {
       // This path exists only on some systems; elsewhere the test skips the case. The file
       // normally belongs to root, so running the tests as another user also shows that root's
       // files are accepted.
       return std::filesystem::path("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
     },
     {}},
    {"PrivateLibrary", false, [](const auto& d) { return Library(d, "lib/evil.so", 0755); }, {}},
    {"LibraryOfAnotherUser",
     true,
     [](const auto& d) {
       const auto file = Library(d, "lib/evil.so", 0755);
       Chown(file, Nobody());
       return file;
     },
     {"Driver library", "nobody", "chown"}},
    {"LibraryWritableByOthers",
     false,
     [](const auto& d) { return Library(d, "lib/evil.so", 0757); },
     {"Driver library", "0757"}},
    {"LibraryInAnOpenFolder",
     false,
     [](const auto& d) {
       const auto file = Library(d, "drop/evil.so", 0755);
       Chmod(file.parent_path(), 0777);
       return file;
     },
     {"Driver library", "drop", "0777"}},
    {"LinkToALibraryInAnOpenFolder",
     false,
     [](const auto& d) {
       const auto file = Library(d, "drop/evil.so", 0755);
       Chmod(file.parent_path(), 0777);
       std::filesystem::create_directories(d.path() / "lib");
       // The link lies in a closed folder and its target in an open one. The message has to name
       // drop, so the check must follow the link to the folder where the library really is.
       std::filesystem::create_symlink(file, d.path() / "lib/driver.so");
       return d.path() / "lib/driver.so";
     },
     {"Driver library", "drop", "0777"}},
};

class DriverLibraryTest : public LoadSettingsTest,
                          public ::testing::WithParamInterface<DriverLibraryCase> {};

TEST_P(DriverLibraryTest, RefusedWhenAnotherUserCouldHavePlantedIt) {
  const DriverLibraryCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const std::filesystem::path library = c.make(dir_);
  // exists follows links, so a link whose target is missing would be skipped too.
  if (!std::filesystem::exists(library)) GTEST_SKIP() << library << " is not installed";
  // A library path can arrive by two routes, and both must meet the same check.
  for (const bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "named in the file" : "named in the environment");
    ::unsetenv("ORTANVEL_DRIVER");
    // The file is rewritten on each pass. On the second it has no driver line, so the path can
    // come only from the variable set below.
    WriteSettings(from_file ? "site_password = p\ndriver = " + library.string() + "\n"
                            : "site_password = p\n",
                  0600);
    if (!from_file) ::setenv("ORTANVEL_DRIVER", library.c_str(), 1);
    const Settings s = LoadSettings();
    if (c.problem_holds.empty()) {
      EXPECT_EQ(s.problem, "");
      EXPECT_EQ(s.driver, library.string());
      // Goes on to the other route; a return here would leave the environment unchecked.
      continue;
    }
    EXPECT_TRUE(s.refused);
    // The settings file itself is private and valid, yet a refused library empties the driver and
    // withholds the password, just as a refused file does.
    EXPECT_EQ(s.driver, "");
    EXPECT_EQ(s.site_password, std::nullopt);
    for (const std::string& piece : c.problem_holds) EXPECT_THAT(s.problem, HasSubstr(piece));
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, DriverLibraryTest, ::testing::ValuesIn(kDriverLibraryCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The passwords of the connection-string tests, from the file (its blanks around a value are not
// part of it) and from the environment (taken exactly as given).
class SettingsPasswordTest : public LoadSettingsTest,
                             public ::testing::WithParamInterface<testing::PasswordCase> {};

TEST_P(SettingsPasswordTest, ReadBackUnchanged) {
  const std::string& password = GetParam().password;
  WriteSettings("site_password = " + password + "\nsync_password=" + password + "\n", 0600);
  // Works out what the parser should leave: for " a b " first is 1 and last is 3, so three
  // characters remain. Each password needs a character other than blank and tab, as otherwise
  // first is npos and substr throws.
  const auto first = password.find_first_not_of(" \t");
  const auto last = password.find_last_not_of(" \t");
  const std::string trimmed = password.substr(first, last - first + 1);
  Settings s = LoadSettings();
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(s.site_password, trimmed);
  EXPECT_EQ(s.sync_password, trimmed);
  ::setenv("ORTANVEL_SITE_PASSWORD", password.c_str(), 1);
  // The second load sees the same file plus one variable. site_password now keeps its surrounding
  // blanks, while sync_password still comes from the file and stays trimmed.
  s = LoadSettings();
  EXPECT_EQ(s.site_password, password);
  EXPECT_EQ(s.sync_password, trimmed);
}

INSTANTIATE_TEST_SUITE_P(Passwords, SettingsPasswordTest,
                         ::testing::ValuesIn(testing::PasswordCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A variable set to nothing counts as not set, so the environment cannot be used to blank a
// password from the file.
TEST_F(LoadSettingsTest, EmptyEnvironmentValueDoesNotOverride) {
  WriteSettings("site_password = fromfile\n", 0600);
  ::setenv("ORTANVEL_SITE_PASSWORD", "", 1);
  EXPECT_EQ(LoadSettings().site_password, "fromfile");
}

}  // namespace
}  // namespace ortanvel
