// The real program as a process: exit codes, the log files of a run whose configuration server
// cannot be reached, options, one run among concurrent starts and the lock file's refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/silent_listener.h"
#include "tests/support/form_fixture.h"
#include "tests/support/standin_fixture.h"
#include "tests/support/test_process.h"

namespace ortanvel {
namespace {

using testing::ChildProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ProcessResult;
using testing::ProcessSpec;
using testing::ReadFileText;
using testing::ScratchDir;
using ::testing::SizeIs;
using ::testing::StartsWith;

const std::string kHeader = "Compatível com a versão 8.xxxxx do QLM";
const std::string kG0 = "Erro Durante a Conexão com QLM_CONFIG do Servidor Local ";
// A run that never read its site row has no server to report to, and says so.
const std::string kNoReport =
    "Relatório da Sincronização Não Enviado ao SYNC_QLM_LOCAL do Servidor Remoto: the site row was "
    "not read, so neither the local nor the remote data server is known.";

// A log file as its header plus entries: an entry starts at a time-stamped line and takes the
// following unstamped lines (a message of several diagnostics) with it.
struct LogFile {
  std::string header;
  std::vector<std::string> entries;  // without their stamps
};

LogFile ParseLog(const std::string& text) {
  // The classic locale's "%x %X" (the time left out at midnight).
  static const std::regex stamp(R"(^\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)? )");
  LogFile log;
  const auto lines = testing::SplitCrLfLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (i == 0) {
      log.header = lines[0];
    } else if (std::regex_search(lines[i], m, stamp)) {
      log.entries.push_back(m.suffix());
    } else if (!log.entries.empty()) {
      log.entries.back() += "\r\n" + lines[i];
    } else {
      log.entries.push_back("<unstamped> " + lines[i]);
    }
  }
  return log;
}

class ProgramProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = scratch_.Write("settings/ortanvel.conf", "config_password = Cfg-0600\n", 0600);
    std::filesystem::create_directory(scratch_.path() / "runtime");
  }

  ProcessSpec Spec(std::vector<std::string> arguments, const std::filesystem::path& cwd) const {
    ProcessSpec spec;
    spec.program = ORTANVEL_PROGRAM_PATH;
    spec.arguments = std::move(arguments);
    spec.working_dir = cwd;
    spec.environment = {{"ORTANVEL_SETTINGS", settings_.string()},
                        {"XDG_RUNTIME_DIR", (scratch_.path() / "runtime").string()},
                        {"LC_ALL", "C"},
                        {"LANG", std::nullopt},
                        {"TZ", "UTC"}};
    return spec;
  }

  std::filesystem::path WorkDir(const std::string& name) const {
    const auto dir = scratch_.path() / name;
    std::filesystem::create_directories(dir);
    return dir;
  }

  ScratchDir scratch_;
  std::filesystem::path settings_;
};

struct UnreachableCase {
  const char* name;
  std::vector<std::string> arguments;
};
void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.name; }

class UnreachableConfigurationTest : public ProgramProcessTest,
                                     public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableConfigurationTest, LogsOnlyTheConfigurationFailureAndExitsZero) {
  const auto work = WorkDir("work");
  const ProcessResult result = testing::RunProcess(Spec(GetParam().arguments, work));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  const auto log_text = ReadFileText(work / "Ortanvel.LOG");
  const auto err_text = ReadFileText(work / "Ortanvel.ERR");
  ASSERT_TRUE(log_text && err_text);
  const LogFile log = ParseLog(*log_text);
  const LogFile err = ParseLog(*err_text);
  EXPECT_EQ(log.header, kHeader);
  EXPECT_EQ(err.header, kHeader);
  // The configuration's line, then why the report could not go anywhere.
  ASSERT_THAT(log.entries, SizeIs(3)) << *log_text;
  EXPECT_EQ(log.entries[0], "Conectando ao QLM_CONFIG");
  EXPECT_THAT(log.entries[1], StartsWith(kG0));
  EXPECT_GT(log.entries[1].size(), kG0.size()) << "the line carries the driver's message";
  EXPECT_EQ(log.entries[2], kNoReport);
  EXPECT_THAT(err.entries, ElementsAre(log.entries[1], log.entries[2]));
}

INSTANTIATE_TEST_SUITE_P(Starts, UnreachableConfigurationTest,
                         ::testing::Values(UnreachableCase{"PortNine", {"127.0.0.1,9", "DICT"}},
                                           UnreachableCase{"NoArguments", {}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A settings file that exists but is refused stops every connection with its reason, however
// complete the environment is: no login is tried (the line carries no driver message).
struct RefusedSettingsCase {
  const char* name;
  std::string text;
  unsigned mode;
  std::vector<std::string> reason_holds;
};
void PrintTo(const RefusedSettingsCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettingsTest : public ProgramProcessTest,
                            public ::testing::WithParamInterface<RefusedSettingsCase> {};

TEST_P(RefusedSettingsTest, EveryConnectionFailsWithTheReason) {
  const RefusedSettingsCase& c = GetParam();
  const auto refused = scratch_.Write("refused/ortanvel.conf", c.text, c.mode);
  const auto work = WorkDir("work");
  ProcessSpec spec = Spec({"127.0.0.1,9", "DICT"}, work);
  spec.environment["ORTANVEL_SETTINGS"] = refused.string();
  spec.environment["ORTANVEL_CONFIG_PASSWORD"] = "Env-Config-Pass";
  spec.environment["ORTANVEL_SITE_PASSWORD"] = "Env-Site-Pass";
  spec.environment["ORTANVEL_ENCRYPT"] = "no";
  // How the run ends comes from the flag or the environment, never from the refused file.
  for (const auto& [flag, environment, exit_code] :
       std::vector<std::tuple<std::string, std::string, int>>{
           {"", "", 0}, {"--exit-status", "", 2}, {"", "errors", 2}, {"--exit-status", "x", 2}}) {
    SCOPED_TRACE(flag + " ORTANVEL_EXIT_STATUS=" + environment);
    ProcessSpec with = spec;
    if (!flag.empty()) with.arguments.push_back(flag);
    if (!environment.empty()) with.environment["ORTANVEL_EXIT_STATUS"] = environment;
    EXPECT_EQ(testing::RunProcess(with).exit_code, exit_code);
    const auto summary =
        nlohmann::json::parse(ReadFileText(work / "Ortanvel.json").value_or("null"));
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary.at("exit_status"), 2);
  }
  const ProcessResult result = testing::RunProcess(spec);
  EXPECT_EQ(result.exit_code, 0);
  const LogFile log = ParseLog(ReadFileText(work / "Ortanvel.LOG").value_or(""));
  ASSERT_THAT(log.entries, SizeIs(3));
  EXPECT_EQ(log.entries[2], kNoReport);
  const std::string expected_start = kG0 + "Settings file " + refused.string();
  EXPECT_THAT(log.entries[1], StartsWith(expected_start));
  for (const std::string& piece : c.reason_holds) EXPECT_THAT(log.entries[1], HasSubstr(piece));
  EXPECT_THAT(log.entries[1], Not(HasSubstr("FreeTDS"))) << "a login was tried";
  EXPECT_THAT(log.entries[1], Not(HasSubstr("connect"))) << "a login was tried";
  const std::string everything = ReadFileText(work / "Ortanvel.LOG").value_or("") +
                                 ReadFileText(work / "Ortanvel.ERR").value_or("") + result.out +
                                 result.err;
  EXPECT_EQ(everything.find("Loose-0644"), std::string::npos) << "the password leaked";
  EXPECT_EQ(everything.find("Env-"), std::string::npos) << "a password leaked";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedSettingsTest,
    ::testing::Values(
        RefusedSettingsCase{
            "ReadableByOthers", "config_password = Loose-0644\n", 0644, {"0644", "chmod 600"}},
        RefusedSettingsCase{"OneTypoLine", "encrypt = yes\nencrypt_typo = yes\n", 0600, {"line 2"}},
        RefusedSettingsCase{"NearMissOfAKey",
                            "encrypt = yes\nexit_satus = errors\n",
                            0600,
                            {"line 2: unknown key 'exit_satus'; did you mean exit_status?"}},
        RefusedSettingsCase{
            "NotKeyValue", "encrypt = yes\nLoose-0644\n", 0600, {"line 2", "key = value"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ProgramProcessTest, OverlongServerArgumentIsAClearError) {
  const auto work = WorkDir("work");
  const ProcessResult result = testing::RunProcess(Spec({std::string(40000, 's'), "DICT"}, work));
  EXPECT_EQ(result.exit_code, 0);
  const LogFile log = ParseLog(ReadFileText(work / "Ortanvel.LOG").value_or(""));
  ASSERT_THAT(log.entries, SizeIs(3));
  EXPECT_THAT(log.entries[1], StartsWith(kG0 + "The server name is 40000 characters long"));
  EXPECT_EQ(log.entries[2], kNoReport);
  EXPECT_THAT(log.entries[1], HasSubstr("more than the 32767 that ODBC allows"));
}

// A FIFO in the log file's place neither blocks the run nor takes its lines; the program says so
// once on standard error.
TEST_F(ProgramProcessTest, FifoAsTheLogFileIsNotedOnceAndTheRunEnds) {
  const auto work = WorkDir("work");
  ASSERT_EQ(::mkfifo((work / "Ortanvel.LOG").c_str(), 0600), 0);
  const ProcessResult result = testing::RunProcess(Spec({"127.0.0.1,9", "DICT"}, work));
  EXPECT_EQ(result.exit_code, 0);
  const std::string note = "Ortanvel: Ortanvel.LOG is not a regular file";
  EXPECT_THAT(result.err, StartsWith(note));
  EXPECT_EQ(result.err.find(note, 1), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(work / "Ortanvel.ERR"));
}

struct OptionCase {
  const char* name;
  std::string option;
  std::string output_holds;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ProgramOptionTest : public ProgramProcessTest,
                          public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ProgramOptionTest, PrintsAndExitsWithoutARun) {
  const auto work = WorkDir("work");
  const ProcessResult result = testing::RunProcess(Spec({GetParam().option}, work));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.out, HasSubstr(GetParam().output_holds));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(work)) << "no log file for an option";
}

INSTANTIATE_TEST_SUITE_P(Options, ProgramOptionTest,
                         ::testing::Values(OptionCase{"Help", "--help", "Usage: ortanvel"},
                                           OptionCase{"Version", "--version", "Ortanvel "}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The lock file in the working directory: starts there at the same moment make one run, which
// alone writes the log files.
TEST_F(ProgramProcessTest, ConcurrentStartsInOneDirectoryMakeOneRun) {
  // A configuration server slow to refuse every login keeps the run going while the others start.
  testing::Standin config({.logins = {},
                           .databases = {"QLM_CONFIG"},
                           .extra_args = {"--refuse-logins", "--latency-ms", "1500"}});
  constexpr int kStarts = 4;
  const auto work = WorkDir("work");
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kStarts; ++i) {
    // As from cron and from an ssh shell: their runtime and temporary directories differ.
    ProcessSpec spec = Spec({config.server(), "DICT"}, work);
    if (i % 2 == 1) spec.environment["XDG_RUNTIME_DIR"] = std::nullopt;
    spec.environment["TMPDIR"] = WorkDir("tmp" + std::to_string(i)).string();
    children.push_back(std::make_unique<ChildProcess>(spec));
  }
  for (auto& child : children) {
    const ProcessResult result = child->Wait();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out + result.err, "");
  }
  int logins = 0;
  for (const auto& entry : config.Journal()) logins += entry.event == "login" ? 1 : 0;
  EXPECT_EQ(logins, 1);
  const auto log_text = ReadFileText(work / "Ortanvel.LOG");
  ASSERT_TRUE(log_text);
  EXPECT_THAT(ParseLog(*log_text).entries, SizeIs(3)) << *log_text;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_THAT(files, ElementsAre("Ortanvel.ERR", "Ortanvel.LOG", "Ortanvel.json", "Ortanvel.lock"));
}

// A lock file that cannot be trusted ends the start at once: the reason on the standard error,
// no log file, nothing written through the link.
TEST_F(ProgramProcessTest, SymbolicLinkAsLockFileIsRefused) {
  const auto work = WorkDir("work");
  const auto target = scratch_.Write("elsewhere/precious", "keep", 0600);
  std::filesystem::create_symlink(target, work / "Ortanvel.lock");
  const ProcessResult result = testing::RunProcess(Spec({"127.0.0.1,9", "DICT"}, work));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr((work / "Ortanvel.lock").string() + " is a symbolic link"));
  EXPECT_FALSE(std::filesystem::exists(work / "Ortanvel.LOG"));
  EXPECT_FALSE(std::filesystem::exists(work / "Ortanvel.ERR"));
  EXPECT_EQ(ReadFileText(target), "keep");
}

// The library of the system's FreeTDS registration, as its odbcinst.ini names it.
std::string FreeTdsLibrary() {
  const char* dir = std::getenv("ODBCSYSINI");
  std::ifstream in(std::string(dir != nullptr ? dir : "/etc") + "/odbcinst.ini");
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) in_section = line == "[FreeTDS]";
    if (in_section && line.starts_with("Driver")) {
      const auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "libtdsodbc.so";
}

struct RegisteredNameCase {
  const char* name;
  std::string setting;  // the settings file's driver line; empty: the newest installed is chosen
};
void PrintTo(const RegisteredNameCase& c, std::ostream* os) { *os << c.name; }

class FreeTdsUnderAnotherNameTest : public ProgramProcessTest,
                                    public ::testing::WithParamInterface<RegisteredNameCase> {};

// FreeTDS registered under Microsoft's driver names, and a configuration server that takes the
// connection and never answers: the login gives up after its time-out and the run ends with its
// outermost line. Given Microsoft's connection form, FreeTDS would try again on its own and never
// end, and the run would hang.
TEST_P(FreeTdsUnderAnotherNameTest, RunEndsAfterTheLoginTimeOut) {
  const std::string library = FreeTdsLibrary();
  const auto ini =
      scratch_.Write("odbc/odbcinst.ini",
                     "[SQL Server]\nDriver = " + library +
                         "\n\n[ODBC Driver 17 for SQL Server]\nDriver = " + library + "\n",
                     0644);
  // One login only: a timed-out login is otherwise tried again for up to two minutes.
  const auto settings = scratch_.Write(
      "settings/registered.conf",
      "config_password = Cfg-0600\nlogin_retry_seconds = 0\n" + GetParam().setting, 0600);
  testing::SilentListener silent;
  const auto work = WorkDir("work");
  ProcessSpec spec = Spec({silent.server(), "DICT"}, work);
  spec.environment["ORTANVEL_SETTINGS"] = settings.string();
  spec.environment["ODBCSYSINI"] = ini.parent_path().string();
  spec.environment["ODBCINSTINI"] = "odbcinst.ini";
  ChildProcess run(spec);
  // Far beyond the 15 s login time-out: this catches a run that never ends, it measures nothing.
  const auto result = run.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(result) << "the run did not end";
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->out + result->err, "");
  const LogFile log = ParseLog(ReadFileText(work / "Ortanvel.LOG").value_or(""));
  ASSERT_THAT(log.entries, SizeIs(3));
  EXPECT_EQ(log.entries[0], "Conectando ao QLM_CONFIG");
  EXPECT_THAT(log.entries[1], StartsWith(kG0));
  EXPECT_GT(log.entries[1].size(), kG0.size()) << "the line carries the driver's message";
  EXPECT_EQ(log.entries[2], kNoReport);
}

INSTANTIATE_TEST_SUITE_P(Registrations, FreeTdsUnderAnotherNameTest,
                         ::testing::Values(RegisteredNameCase{"NamedInTheSettings",
                                                              "driver = SQL Server\n"},
                                           RegisteredNameCase{"ChosenAsNewestInstalled", ""}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ProgramProcessTest, StartAfterARunEndedRunsAgain) {
  const auto first = WorkDir("first");
  const auto second = WorkDir("second");
  EXPECT_EQ(testing::RunProcess(Spec({"127.0.0.1,9"}, first)).exit_code, 0);
  EXPECT_EQ(testing::RunProcess(Spec({"127.0.0.1,9"}, second)).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(first / "Ortanvel.LOG"));
  EXPECT_TRUE(std::filesystem::exists(second / "Ortanvel.LOG"));
}

}  // namespace
}  // namespace ortanvel
