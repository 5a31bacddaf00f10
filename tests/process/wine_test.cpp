// The Windows build under Wine: a run that shows no window but a tray icon, its panes, its log
// files in the ANSI code page, its login through FreeTDS, the tray icon's behaviour, a second
// start, options, and the time stamps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/contract.h"
#include "tests/support/silent_listener.h"
#include "tests/support/standin_fixture.h"
#include "tests/support/test_process.h"
#include "tests/support/wine.h"

namespace ortanvel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessResult;
using testing::ReadFileText;
using testing::ScratchDir;
using testing::SilentListener;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::WindowsPath;
using testing::WindowsProgram;
using testing::WineProbe;
using testing::WineSession;

// The log files' fixed texts as the ANSI code page (1252) writes them.
const std::string kHeaderBytes = "Compat\xEDvel com a vers\xE3o 8.xxxxx do QLM";
const std::string kG0Bytes = "Erro Durante a Conex\xE3o com QLM_CONFIG do Servidor Local ";
// The line after it: without the site row the report has no server to go to.
const std::string kNoReportBytes =
    "Relat\xF3rio da Sincroniza\xE7\xE3o N\xE3o Enviado ao SYNC_QLM_LOCAL do Servidor Remoto: the "
    "site row was not read, so neither the local nor the remote data server is known.";
const std::string kConnecting = "Conectando ao QLM_CONFIG";
constexpr const char* kConfigPassword = "Wn7Cfg-Qx4Lm9Tz2";

// A log file as its header plus entries: an entry starts at a time-stamped line (en-US: short date,
// then the long time unless at midnight) and takes the following unstamped lines with it.
struct LogFile {
  std::string header;
  std::vector<std::string> entries;
};

LogFile ParseLog(const std::string& text) {
  static const std::regex stamp(R"(^\d{1,2}/\d{1,2}/\d{4}( \d{1,2}:\d\d:\d\d [AP]M)? )");
  LogFile log;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    auto end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    std::smatch m;
    if (first) {
      log.header = line;
      first = false;
    } else if (std::regex_search(line, m, stamp)) {
      log.entries.push_back(m.suffix());
    } else if (!log.entries.empty()) {
      log.entries.back() += "\r\n" + line;
    } else {
      log.entries.push_back("<unstamped> " + line);
    }
  }
  return log;
}

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = testing::WineSkipReason(); !reason.empty())
      GTEST_SKIP() << reason;
    ASSERT_TRUE(std::filesystem::exists(WindowsProgram())) << WindowsProgram();
    ASSERT_TRUE(std::filesystem::exists(WineProbe())) << WineProbe();
    session_ = std::make_unique<WineSession>();
    settings_ =
        scratch_.Write("settings/ortanvel.conf", std::string("config_password = ") +
                                                     kConfigPassword + "\r\ndriver = FreeTDS\r\n");
  }

  std::filesystem::path WorkDir(const std::string& name) const {
    const auto dir = scratch_.path() / name;
    std::filesystem::create_directories(dir);
    return dir;
  }

  std::unique_ptr<testing::WineProcess> StartProgram(const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& cwd) const {
    return session_->Start(WindowsProgram(), arguments, cwd,
                           {{"ORTANVEL_SETTINGS", WindowsPath(settings_)}});
  }

  std::unique_ptr<testing::WineProcess> StartProbe(
      const std::vector<std::string>& arguments) const {
    return session_->Start(WineProbe(), arguments, scratch_.path());
  }

  // The probe's watch, already looking when this returns.
  std::unique_ptr<testing::WineProcess> StartWatch(std::vector<std::string> arguments) const {
    const auto ready = scratch_.path() / ("watch-ready-" + std::to_string(++watches_));
    arguments.insert(arguments.begin(), "watch");
    arguments.insert(arguments.end(), {"--ready-file", WindowsPath(ready)});
    auto probe = StartProbe(arguments);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(std::filesystem::exists(ready)) << "the probe did not start";
    return probe;
  }

  std::map<std::string, std::string> Probe(const std::vector<std::string>& arguments) const {
    ProcessResult result = StartProbe(arguments)->Wait();
    // The probe never exits with 1: a 1 with nothing written is Wine failing to start it (seen
    // once on a busy machine), and the probe's question is asked again once.
    if (result.exit_code == 1 && result.out.empty() && result.err.empty())
      result = StartProbe(arguments)->Wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return WineSession::ProbeValues(result.out);
  }

  // Waits for the probe to see the application window before the caller goes on.
  void ExpectApplicationWindowWithin(std::chrono::milliseconds wait) const {
    const auto values = Probe({"find", "--wait-ms", std::to_string(wait.count())});
    ASSERT_EQ(values.count("app_window") ? values.at("app_window") : "", "1");
  }

  ScratchDir scratch_;
  std::unique_ptr<WineSession> session_;
  std::filesystem::path settings_;
  mutable int watches_ = 0;
};

// Memo1 above, Memo2 docked at the bottom at 126 px, both across the client area ("W,H"); both
// read-only, multi-line, with a vertical scroll bar, word-wrapped, with the text limit lifted.
std::string ExpectedPanes(const std::string& client) {
  const auto comma = client.find(',');
  if (comma == std::string::npos) return "<no client area>";
  const int width = std::stoi(client.substr(0, comma));
  const int height = std::stoi(client.substr(comma + 1));
  const std::string traits = " ro ml vs wrap unlimited";
  return "0,0," + std::to_string(width) + "," + std::to_string(height - 126) + traits + "\n0," +
         std::to_string(height - 126) + "," + std::to_string(width) + ",126" + traits;
}

struct UnreachableCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string message_start;  // FreeTDS's own words, first in the message
};

void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.name; }

class WineUnreachableConfigurationTest : public WineTest,
                                         public ::testing::WithParamInterface<UnreachableCase> {};

// The whole life of a run seen from outside: hidden windows, the tray icon while it runs and gone
// after, no window shown at any moment, exit code 0, the two log files in code page 1252.
TEST_P(WineUnreachableConfigurationTest, RunsUnseenWithATrayIconAndLogsTheFailure) {
  const auto work = WorkDir("work");
  auto probe = StartWatch({"--timeout-ms", "30000"});
  const ProcessResult run = StartProgram(GetParam().arguments, work)->Wait();
  const ProcessResult watched = probe->Wait();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");

  const auto seen = WineSession::ProbeValues(watched.out);
  const auto value = [&](const std::string& key) {
    return seen.count(key) ? seen.at(key) : "<missing " + key + ">";
  };
  EXPECT_EQ(value("app_window"), "1") << watched.out;
  EXPECT_EQ(value("form_window"), "1");
  EXPECT_EQ(value("form_same_process"), "1");
  EXPECT_EQ(value("form_owner_is_app"), "1") << "no taskbar button of its own while hidden";
  EXPECT_EQ(value("app_toolwindow"), "1") << "the application window never has a button";
  EXPECT_EQ(value("tray_icon"), "1");
  EXPECT_THAT(value("pane"), ::testing::StrEq(ExpectedPanes(value("form_client"))));
  EXPECT_EQ(value("app_window_gone"), "1");
  EXPECT_EQ(value("visible_windows"), "0") << watched.out;

  const auto log_text = ReadFileText(work / "Ortanvel.LOG");
  const auto err_text = ReadFileText(work / "Ortanvel.ERR");
  ASSERT_TRUE(log_text && err_text);
  EXPECT_THAT(*log_text, StartsWith(kHeaderBytes + "\r\n")) << "code page 1252, CR LF";
  const LogFile log = ParseLog(*log_text);
  const LogFile err = ParseLog(*err_text);
  EXPECT_EQ(log.header, kHeaderBytes);
  EXPECT_EQ(err.header, kHeaderBytes);
  ASSERT_THAT(log.entries, SizeIs(3)) << *log_text;
  EXPECT_EQ(log.entries[2], kNoReportBytes);
  EXPECT_EQ(log.entries[0], kConnecting);
  EXPECT_THAT(log.entries[1], StartsWith(kG0Bytes));
  // The Windows build reached the host's FreeTDS through Wine's odbc32: its own words, without the
  // driver's bracketed prefixes.
  EXPECT_THAT(log.entries[1], StartsWith(kG0Bytes + GetParam().message_start));
  EXPECT_THAT(err.entries, ElementsAre(log.entries[1], log.entries[2]));
  EXPECT_EQ((*log_text + *err_text + run.out + run.err).find(kConfigPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Starts, WineUnreachableConfigurationTest,
                         ::testing::Values(UnreachableCase{"PortNine",
                                                           {"127.0.0.1,9", "DICT"},
                                                           "Unable to connect: Adaptive Server"},
                                           // No server to try: the line says where the
                                           // task's arguments come from.
                                           UnreachableCase{"NoArguments",
                                                           {},
                                                           "No configuration server: argument 1 "
                                                           "(CONFIG_SERVER) is empty; the "
                                                           "scheduled task takes them from the "
                                                           "<Arguments> of its action"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A settings file every user may read is refused by its access list (Wine grants Everyone what
// the file's mode grants others), with the file and the icacls fix named; no login is tried.
TEST_F(WineTest, SettingsFileReadableByEveryoneIsRefused) {
  const auto loose = scratch_.Write(
      "loose/ortanvel.conf", std::string("config_password = ") + kConfigPassword + "\r\n", 0644);
  const auto work = WorkDir("work");
  const ProcessResult run = session_
                                ->Start(WindowsProgram(), {"127.0.0.1,9", "DICT"}, work,
                                        {{"ORTANVEL_SETTINGS", WindowsPath(loose)}})
                                ->Wait();
  EXPECT_EQ(run.exit_code, 0);
  const LogFile log = ParseLog(ReadFileText(work / "Ortanvel.LOG").value_or(""));
  ASSERT_THAT(log.entries, SizeIs(3));
  EXPECT_EQ(log.entries[2], kNoReportBytes);
  EXPECT_THAT(log.entries[1], StartsWith(kG0Bytes + "Settings file " + WindowsPath(loose) +
                                         ": refused: readable by Everyone"));
  EXPECT_THAT(log.entries[1], HasSubstr("icacls \"" + WindowsPath(loose) + "\" /inheritance:r"));
  EXPECT_THAT(log.entries[1], Not(HasSubstr("[FreeTDS]"))) << "a login was tried";
}

// The Windows build reaches a real TDS peer through Wine's odbc32, the host's unixODBC and FreeTDS:
// the configuration login and its statements as the stand-in received them.
TEST_F(WineTest, ConfigurationLoginReachesTheServerThroughFreeTds) {
  testing::Standin standin(
      {{{std::string(contract::kSiteLogin), kConfigPassword}}, {"QLM_CONFIG"}, {}});
  const auto work = WorkDir("work");
  const ProcessResult run = StartProgram({standin.server(), "DICT"}, work)->Wait();
  EXPECT_EQ(run.exit_code, 0);

  const auto journal = standin.Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].event, "login");
  EXPECT_TRUE(journal[0].ok) << journal[0].raw;
  EXPECT_EQ(journal[0].user, contract::kSiteLogin);
  EXPECT_EQ(journal[0].database, "QLM_CONFIG");
  EXPECT_THAT(journal[0].app, HasSubstr("Ortanvel"));
  std::string batches;
  for (const auto& entry : journal) {
    if (entry.event == "batch" || entry.event == "rpc") batches += entry.text + "\n";
  }
  EXPECT_THAT(batches, HasSubstr("SET LOCK_TIMEOUT"));
  EXPECT_THAT(batches, HasSubstr("ACESSOS"));

  // The stand-in has no ACESSOS table: the site lookup fails inside the outermost guard.
  const LogFile log = ParseLog(ReadFileText(work / "Ortanvel.LOG").value_or(""));
  ASSERT_THAT(log.entries, SizeIs(3));
  EXPECT_EQ(log.entries[2], kNoReportBytes);
  EXPECT_EQ(log.entries[0], kConnecting);
  EXPECT_THAT(log.entries[1], StartsWith(kG0Bytes));
  EXPECT_THAT(log.entries[1], HasSubstr("Invalid object name 'ACESSOS'."));
}

// Double-click on the icon shows the form at its place, in front; minimizing hides it again;
// a re-created taskbar gets the icon back; log-off removes it; closing the form in the first
// second ends the program before any run.
TEST_F(WineTest, TrayIconShowsTheFormAndTheFormClosesBeforeTheRun) {
  // The probe's actions must all land in the program's first second, before the start timer's
  // tick. On a loaded machine they may not; a run that happened (its log files exist) means the
  // window was missed, not that the program failed, so the scenario is tried again.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    const auto work = WorkDir("work" + std::to_string(attempt));
    auto probe = StartWatch({"--recreate-taskbar", "--double-click", "--end-session",
                             "--close-early", "--timeout-ms", "30000"});
    const ProcessResult run = StartProgram({"127.0.0.1,9", "DICT"}, work)->Wait();
    const ProcessResult watched = probe->Wait();
    if (!std::filesystem::is_empty(work) && attempt < kAttempts) continue;
    EXPECT_EQ(run.exit_code, 0);

    const auto seen = WineSession::ProbeValues(watched.out);
    const auto value = [&](const std::string& key) {
      return seen.count(key) ? seen.at(key) : "<missing " + key + ">";
    };
    EXPECT_EQ(value("tray_icon"), "1") << watched.out;
    EXPECT_EQ(value("tray_icon_after_delete"), "0");
    EXPECT_EQ(value("tray_icon_readded"), "1") << "TaskbarCreated adds the icon again";
    EXPECT_EQ(value("form_shown"), "1");
    EXPECT_EQ(value("form_rect"), "338,233,578,273");
    EXPECT_EQ(value("form_caption"), "Sincronização Local");
    EXPECT_EQ(value("form_foreground"), "1");
    EXPECT_EQ(value("form_hidden_after_minimize"), "1");
    EXPECT_EQ(value("tray_icon_after_end_session"), "0") << "log-off removes the icon";
    EXPECT_EQ(value("app_window_gone"), "1");
    EXPECT_TRUE(std::filesystem::is_empty(work))
        << "closed before the first tick: no run, no file (probe took " << value("actions_ms")
        << " ms)";
    break;
  }
}

// A second start while the first one runs (held in its login by a silent server) ends at once
// with exit code 0, leaves no file in its own directory and no line in the first one's log.
TEST_F(WineTest, SecondStartWhileTheFirstRunsEndsAtOnce) {
  SilentListener silent;
  const auto first_dir = WorkDir("first");
  const auto second_dir = WorkDir("second");
  auto first = StartProgram({silent.server(), "DICT"}, first_dir);
  ExpectApplicationWindowWithin(30s);

  // The first copy is inside its run, waiting for the server's answer.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ReadFileText(first_dir / "Ortanvel.LOG").value_or("").find(kConnecting) ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_THAT(ReadFileText(first_dir / "Ortanvel.LOG").value_or(""), HasSubstr(kConnecting));

  const ProcessResult second = StartProgram({"127.0.0.1,9", "DICT"}, second_dir)->Wait();
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(second_dir)) << "a refused start leaves no file";
  ExpectApplicationWindowWithin(0ms);  // the first copy is still there

  silent.Close();
  const ProcessResult result = first->Wait();
  EXPECT_EQ(result.exit_code, 0);
  const LogFile log = ParseLog(ReadFileText(first_dir / "Ortanvel.LOG").value_or(""));
  ASSERT_THAT(log.entries, SizeIs(3));
  EXPECT_EQ(log.entries[2], kNoReportBytes);
  EXPECT_EQ(log.entries[0], kConnecting);
  EXPECT_THAT(log.entries[1], StartsWith(kG0Bytes));
}

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string output_holds;
  int exit_code = 0;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class WineOptionTest : public WineTest, public ::testing::WithParamInterface<OptionCase> {};

// A GUI program still answers on standard output, without a window or a log file: the options,
// and a preview (whose server here cannot be reached).
TEST_P(WineOptionTest, PrintsToStandardOutputWithoutARun) {
  const auto work = WorkDir("work");
  auto probe = StartWatch({"--timeout-ms", "3000"});
  const ProcessResult result = StartProgram(GetParam().arguments, work)->Wait();
  EXPECT_EQ(result.exit_code, GetParam().exit_code);
  EXPECT_THAT(result.out, HasSubstr(GetParam().output_holds));
  EXPECT_TRUE(std::filesystem::is_empty(work)) << "no log file for an option";
  const auto seen = WineSession::ProbeValues(probe->Wait().out);
  EXPECT_EQ(seen.count("app_window") ? seen.at("app_window") : "", "0") << "no window at all";
}

INSTANTIATE_TEST_SUITE_P(
    Options, WineOptionTest,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, "Usage: ortanvel"},
        OptionCase{"HelpTheWindowsWay", {"/?"}, "Usage: ortanvel"},
        // A /word is a flag in the Windows convention: a typo is a usage error before any run.
        OptionCase{"SlashTypo", {"/dry-run", "127.0.0.1,9", "DICT"}, "", 64},
        OptionCase{"Version", {"--version"}, "Ortanvel " ORTANVEL_VERSION},
        // Its server unreachable: the script's heading alone, and the status
        // of a run that could not connect.
        OptionCase{"DryRun", {"--dry-run", "127.0.0.1,9", "DICT"}, "-- Ortanvel preview: ", 2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The Windows time stamps in the classic locale (en-US): short date, long time, and no time at
// 00:00:00 (to the second, as the stamp shows it).
TEST_F(WineTest, TimestampsLeaveOutTheTimeAtMidnightOnly) {
  struct Case {
    std::vector<std::string> local_time;  // Y M D h m s ms
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"2026", "12", "18", "0", "0", "0", "0"}, "12/18/2026"},
      {{"2026", "12", "18", "0", "0", "0", "500"}, "12/18/2026"},
      {{"2026", "12", "18", "0", "0", "1", "0"}, "12/18/2026 12:00:01 AM"},
      {{"2026", "12", "18", "13", "5", "9", "0"}, "12/18/2026 1:05:09 PM"},
      {{"2027", "1", "2", "23", "59", "59", "999"}, "1/2/2027 11:59:59 PM"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"timestamp"};
    arguments.insert(arguments.end(), c.local_time.begin(), c.local_time.end());
    const auto values = Probe(arguments);
    EXPECT_EQ(values.count("timestamp") ? values.at("timestamp") : "<none>", c.expected)
        << ::testing::PrintToString(c.local_time);
  }
}

}  // namespace
}  // namespace ortanvel
