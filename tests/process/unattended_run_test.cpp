// Unattended runs as a scheduler and a monitor see them: the exit status, the run summary
// (Ortanvel.json), the metrics file and the terminal view, the real program on a whole site.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "app/terminal.h"
#include "db/settings/settings.h"
#include "tests/support/each_server.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Refers to the sync password, which the server echoes in its message: a failing statement whose
// line must show the password hidden.
const std::string kFailingInstruction = "UPDATE [QLM_LOCAL_SENHA] SET X = 1";
// SQL Server notation, the port after a comma. Tests put it in place of the first program
// argument, the configuration server, so the run's first connection fails.
const std::string kUnreachable = "127.0.0.1,9";

// regex_match needs the pattern to cover the whole line, not a part of it. "Script .* Executado
// com Sucesso" therefore skips "Sincronismo X Executado com Sucesso", and a pattern whose message
// goes on after its fixed words has to end in ".*", as the one for failed scripts does.
std::size_t CountMatching(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, re); }));
}

// Holds the lock of a working directory, as a run in progress there does.
class HeldInstanceLock {
 public:
  // Creates the lock file if it is missing, with mode 0600, because the program refuses a lock
  // that is open to other users (the LockOpenToOthers case). O_CLOEXEC keeps the descriptor out of
  // the program the test starts: a flock belongs to the open file, so an inherited descriptor
  // would share the lock held here.
  explicit HeldInstanceLock(const std::filesystem::path& dir)
      : fd_(::open((dir / "Ortanvel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // LOCK_NB turns a lock that is already taken into an exception at once instead of a test that
    // waits for it.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("lock");
  }
  // Closing the one descriptor releases the flock, so no explicit unlock is needed. The file
  // itself stays in the directory.
  ~HeldInstanceLock() { ::close(fd_); }
  // A copy would close the same descriptor a second time, and by then its number could belong to
  // another open file.
  HeldInstanceLock(const HeldInstanceLock&) = delete;
  HeldInstanceLock& operator=(const HeldInstanceLock&) = delete;

 private:
  // Valid for the whole life of the object, since the constructor throws when it cannot open or
  // lock the file.
  int fd_;
};

// ---- exit status --------------------------------------------------------------------------------

struct ExitCase {
  // The fields after the name have defaults, so a row of the table states just what departs from a
  // plain run, and a row that gives no exit_code expects 0.
  const char* name;
  SiteOptions site = {};
  // Adds the instruction SYNC_FALHA, which fails while the rest of the run goes on: the result is
  // an error line, not a stopped run.
  bool failing_instruction = false;
  // Replaces the first argument with kUnreachable, so the run cannot get past its configuration.
  bool unreachable_configuration = false;
  // The test itself holds Ortanvel.lock in the working directory before the program starts.
  bool another_run = false;
  // Lines for the settings file. When they are empty and neither a flag nor the environment sets
  // the mode, the exit status stays 0 whatever happened, which is what the "ByDefault" cases pin
  // down.
  std::string settings_lines = {};
  std::vector<std::string> flags = {};
  bool flags_first = false;  // the flags before the two arguments, not after them
  std::map<std::string, std::optional<std::string>> environment = {};
  int exit_code = 0;
};
// GoogleTest finds this overload through the namespace of the type, so a printed case reads as its
// name and not as a dump of its bytes. It has to stay in the same namespace as the struct.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// With the mode "errors" the statuses are 0 for a clean run, 1 for a run that logged an error, 2
// when the configuration or a site connection cannot be had and 3 when another run holds the lock.
// Without it the same faults give 0. The rows also fix where the mode may come from: a settings
// line, the environment or a flag, the flag winning over the settings line, as
// FlagOverridesSetting shows with "errors" in the file and 0 expected.
const std::vector<ExitCase> kExitCases = {
    {.name = "CleanRun", .settings_lines = "exit_status = errors\n", .exit_code = 0},
    {.name = "ErrorLine",
     .failing_instruction = true,
     .settings_lines = "exit_status = errors\n",
     .exit_code = 1},
    {.name = "ErrorLineByDefault", .failing_instruction = true, .exit_code = 0},
    {.name = "ErrorLineAlwaysZero",
     .failing_instruction = true,
     .settings_lines = "exit_status = always-zero\n",
     .exit_code = 0},
    {.name = "ConfigurationUnreachable",
     .unreachable_configuration = true,
     .settings_lines = "exit_status = errors\n",
     .exit_code = 2},
    {.name = "ConfigurationUnreachableByDefault",
     .unreachable_configuration = true,
     .exit_code = 0},
    {.name = "SiteConnectionRefused",
     .site = {.remote_switches = {"--refuse-logins"}},
     .settings_lines = "exit_status = errors\n",
     .exit_code = 2},
    {.name = "AnotherRun",
     .another_run = true,
     .settings_lines = "exit_status = errors\n",
     .exit_code = 3},
    {.name = "AnotherRunByDefault", .another_run = true, .exit_code = 0},
    {.name = "FlagAlone", .failing_instruction = true, .flags = {"--exit-status"}, .exit_code = 1},
    {.name = "FlagWithMode",
     .failing_instruction = true,
     .flags = {"--exit-status=errors"},
     .exit_code = 1},
    {.name = "FlagOverridesSetting",
     .failing_instruction = true,
     .settings_lines = "exit_status = errors\n",
     .flags = {"--exit-status=always-zero"},
     .exit_code = 0},
    {.name = "FlagBeforeTheArguments",
     .unreachable_configuration = true,
     .flags = {"--exit-status"},
     .flags_first = true,
     .exit_code = 2},
    {.name = "FromTheEnvironment",
     .failing_instruction = true,
     .environment = {{"ORTANVEL_EXIT_STATUS", "errors"}},
     .exit_code = 1},
};

class ExitStatusTest : public CaseOnEachServer<ExitCase> {};

// The fault is set up first (instruction, argument, lock), then the program runs once, and the
// exit status is checked apart from the error file. That separation matters because a case such as
// ErrorLineByDefault ends with 0 and still has to log its error.
TEST_P(ExitStatusTest, TellsTheSchedulerHowTheRunWent) {
  const ExitCase& c = test_case();
  Site site(Options(c.site));
  if (c.failing_instruction) site.AddLocalInstruction("SYNC_FALHA", kFailingInstruction);
  ScratchDir work;
  ProgramSpec spec;
  spec.settings_lines = c.settings_lines;
  spec.environment = c.environment;
  std::vector<std::string> arguments = site.Arguments();
  if (c.unreachable_configuration) arguments[0] = kUnreachable;
  spec.arguments = c.flags;
  // spec.arguments already holds the flags here, so the place where the two positional arguments
  // go decides the order. Inserted at the end they follow the flags ("--exit-status", server,
  // dictionary); inserted at the beginning they push the flags behind them.
  spec.arguments.insert(c.flags_first ? spec.arguments.end() : spec.arguments.begin(),
                        arguments.begin(), arguments.end());
  // An optional, since the lock can be neither copied nor moved and is wanted in some cases only;
  // emplace builds it in place. It lives to the end of the test and so is held for as long as the
  // program runs.
  std::optional<HeldInstanceLock> lock;
  if (c.another_run) lock.emplace(work.path());

  const ProgramRun run = RunProgram(site, work.path(), spec);
  EXPECT_EQ(run.process.exit_code, c.exit_code) << run.log.value_or("");
  // Both streams are checked at once: even a failing run prints nothing to captured output, and
  // the exit status and the files have to tell what went wrong.
  EXPECT_EQ(run.process.out + run.process.err, "");
  if (c.another_run) {
    // The lock file found here was made by HeldInstanceLock, so the refused program must have
    // added nothing beside it: no log, no error file, no summary.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
      files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"Ortanvel.lock"}) << "a refused start leaves no file";
    return;
  }
  // Whatever the exit status, the run itself went as always: both files, the report attempted.
  ASSERT_TRUE(run.log && run.err);
  // Built from the faults of the case and not from its exit code, because the default and
  // always-zero modes give 0 for runs that did log errors. Cases with another run have already
  // returned above.
  const bool faulty =
      c.failing_instruction || c.unreachable_configuration || !c.site.remote_switches.empty();
  EXPECT_EQ(LogMessages(*run.err).empty(), !faulty) << *run.err;
}

// On a real server the cases whose run reaches the site's servers and needs no stand-in switch.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExitStatusTest,
    ::testing::ValuesIn(CasesOnEachServer(kExitCases,
                                          [](const ExitCase& c) {
                                            return c.site.remote_switches.empty() &&
                                                   !c.unreachable_configuration && !c.another_run;
                                          })),
    CaseAndServerName{});

// Which of the two runs gets the site lock is left open, so the test accepts either order: it
// compares the exit codes sorted and then finds the stopped run by its status 3.
TEST(ExitStatusOption, SiteLockHeldByAnotherRunGivesThree) {
  // Slow answers from the local server keep one run going while the other one starts; each in a
  // directory of its own, so only the site lock on the server stands between them.
  Site site({.local_switches = {"--latency-ms", "20"}});
  ScratchDir dirs[2];
  ProgramSpec spec;
  spec.settings_lines = "exit_status = errors\n";
  // Each thread writes to its own element and both are joined before anything is read, so no
  // further locking is needed.
  ProgramRun runs[2];
  std::thread first([&] { runs[0] = RunProgram(site, dirs[0].path(), spec); });
  std::thread second([&] { runs[1] = RunProgram(site, dirs[1].path(), spec); });
  first.join();
  second.join();
  std::vector<int> codes = {runs[0].process.exit_code, runs[1].process.exit_code};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{0, 3}));
  // Index 0 if the first run was the one stopped, otherwise 1. The index is valid even when the
  // expectation above has failed, so the checks below can still run and say more.
  const std::size_t stopped = runs[0].process.exit_code == 3 ? 0 : 1;
  // A missing file becomes the text "null", which parses to a JSON null. The is_object assertion
  // then fails with a clear message, where parsing an empty text would throw.
  const auto summary =
      nlohmann::json::parse(ReadFileText(dirs[stopped].path() / "Ortanvel.json").value_or("null"));
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary.at("exit_status"), 3);
  EXPECT_EQ(summary.at("another_run_in_progress"), true);
  EXPECT_EQ(summary.at("report_sent"), false);
  // The site lock lives on the server, so the stopped run had to connect before it could be
  // refused: connect is "ok". The work phases and the report are "skipped", not "failed", and
  // close still takes place.
  std::map<std::string, std::string> statuses;
  for (const auto& phase : summary.at("phases")) statuses[phase.at("name")] = phase.at("status");
  EXPECT_EQ(statuses["connect"], "ok");
  EXPECT_EQ(statuses["dictionary"], "skipped");
  EXPECT_EQ(statuses["report"], "skipped");
  EXPECT_EQ(statuses["close"], "ok");
}

// Starts the program directly, with no site behind it: the bad mode has to be found while the
// arguments are read, before anything is connected or written.
TEST(ExitStatusOption, UnknownModeIsAUsageErrorWithoutARun) {
  ScratchDir work;
  ProcessSpec spec;
  spec.program = ORTANVEL_PROGRAM_PATH;
  spec.arguments = {"--exit-status=sometimes", kUnreachable};
  spec.working_dir = work.path();
  const ProcessResult result = RunProcess(spec);
  // A usage error has a status of its own, apart from the 0 to 3 that describe runs, so a
  // scheduler can tell a mistyped flag from a failed synchronization.
  EXPECT_EQ(result.exit_code, 64);
  EXPECT_THAT(result.err, HasSubstr("--exit-status"));
  // Not even the lock file was made, which shows the arguments are checked before the working
  // directory is touched.
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

// ---- files the run cannot use
// ---------------------------------------------------------------------

struct NoRunCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> plant;  // into the working directory
  std::string says;                                         // what the one stderr line holds
  // True where the lock file itself is refused but the directory is the user's own; false where
  // the directory or the log belongs to someone else, and the reason then stands on standard error
  // alone.
  bool summary;  // Ortanvel.json written (in a directory of this user's)
};
void PrintTo(const NoRunCase& c, std::ostream* os) { *os << c.name; }

// Serves as both user and group id. The setpriv arguments of RootsLeftoverIsToBeRemoved spell out
// the same number, and the expected messages call the user "nobody", so the three have to change
// together.
constexpr uid_t kNobody = 65534;

// Each plant function leaves exactly one thing wrong in an otherwise fresh directory, so the
// message on standard error can be tied to that one cause.
const std::vector<NoRunCase> kNoRunCases = {
    {"LockIsASymbolicLink",
     [](const auto& dir) { std::filesystem::create_symlink("/etc/passwd", dir / "Ortanvel.lock"); },
     "is a symbolic link", true},
    {"LockIsAFifo", [](const auto& dir) { ::mkfifo((dir / "Ortanvel.lock").c_str(), 0600); },
     "is not a regular file", true},
    {"LockIsADirectory",
     [](const auto& dir) { std::filesystem::create_directory(dir / "Ortanvel.lock"); },
     "is not a regular file", true},
    {"LockOpenToOthers",
     [](const auto& dir) {
       // The temporary stream creates the empty file and closes it at the end of its statement.
       // The mode is set by chmod afterwards, since the mode a new file gets depends on the umask
       // of the test process.
       const auto lock = dir / "Ortanvel.lock";
       std::ofstream{lock};
       ::chmod(lock.c_str(), 0644);
     },
     "is open to other users (mode 0644)", true},
    // Left by the service's user: a run by hand as another user is told to run as that one.
    {"LogOfAnotherUser",
     [](const auto& dir) {
       // The file changes hands while the directory stays with the user who runs the test, so the
       // log is the one foreign thing the program can object to.
       std::ofstream{dir / "Ortanvel.LOG"};
       ::chown((dir / "Ortanvel.LOG").c_str(), kNobody, kNobody);
     },
     "The file Ortanvel.LOG belongs to the user nobody", false},
    {"DirectoryOfAnotherUser", [](const auto& dir) { ::chown(dir.c_str(), kNobody, kNobody); },
     "The working directory belongs to the user nobody", false},
};

class NoRunTest : public ::testing::TestWithParam<NoRunCase> {};

// A working directory the run cannot trust or must not leave files in: no run, status 3 with
// --exit-status, one line on standard error saying why and what to do.
TEST_P(NoRunTest, EndsWithThreeAndTheReason) {
  const NoRunCase& c = GetParam();
  // The skip goes by the name: cases that change an owner carry "Another" in it. A new case that
  // calls chown needs the word too, or it will fail instead of being skipped when the tests run as
  // an ordinary user.
  if (::geteuid() != 0 && std::string(c.name).find("Another") != std::string::npos)
    GTEST_SKIP() << "only root can give a file to another user";
  Site site;
  ScratchDir work;
  c.plant(work.path());
  ProgramSpec spec;
  spec.arguments = site.Arguments();
  spec.arguments.push_back("--exit-status");
  const ProgramRun run = RunProgram(site, work.path(), spec);
  EXPECT_EQ(run.process.exit_code, 3);
  EXPECT_THAT(run.process.err, HasSubstr(c.says));
  // Counting line feeds is how "one line" is checked: two messages, or one message without its
  // line end, would both fail.
  EXPECT_EQ(std::count(run.process.err.begin(), run.process.err.end(), '\n'), 1) << run.process.err;
  // Where the owner is someone else, the advice has to be to run as that user. Suggesting chown
  // would have the reader take files away from the service that uses them.
  if (!c.summary) {
    EXPECT_THAT(run.process.err, HasSubstr("sudo -u nobody"));
    EXPECT_THAT(run.process.err, Not(HasSubstr("chown")));
  }
  // No login in either journal means the directory is checked before the first connection, so a
  // refused start leaves no trace on the servers.
  for (const Standin* standin : {&site.local(), &site.remote()}) {
    for (const auto& entry : standin->Journal()) EXPECT_NE(entry.event, "login");
  }
  // Only the error file is checked here, because one of the cases plants an Ortanvel.LOG of its
  // own.
  EXPECT_FALSE(std::filesystem::exists(work.path() / "Ortanvel.ERR"));
  const auto text = ReadFileText(work.path() / "Ortanvel.json");
  // Fatal on purpose: past this point text is read for the cases with a summary, and it must not
  // be empty then.
  ASSERT_EQ(text.has_value(), c.summary);
  if (!c.summary) return;
  const auto summary = nlohmann::json::parse(*text);
  EXPECT_EQ(summary.at("exit_status"), 3);
  EXPECT_EQ(summary.at("lock_file_refused"), true);
  EXPECT_EQ(summary.at("report_sent"), false);
  ASSERT_EQ(summary.at("error_lines").size(), 1u);
  EXPECT_THAT(summary.at("error_lines")[0].get<std::string>(), HasSubstr(c.says));
  // Matters for the symbolic link case, whose lock name points at this file: nothing the program
  // writes may have gone through the link. For the other cases it holds anyway.
  EXPECT_EQ(ReadFileText("/etc/passwd").value_or("").find("Ortanvel"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Directories, NoRunTest, ::testing::ValuesIn(kNoRunCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A run by hand as root left its lock file in the service's directory: the service's next run
// does not run, ends with 3, and says to remove the file, not to run as root.
TEST(NoRunAsTheService, RootsLeftoverIsToBeRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  Site site;
  ScratchDir work;
  // Made by the test, which runs as root here, so the file belongs to root. The directory is
  // handed over afterwards, which leaves the lock file as the single thing with the wrong owner.
  std::ofstream{work.path() / "Ortanvel.lock"};
  ASSERT_EQ(::chown(work.path().c_str(), kNobody, kNobody), 0);
  ProgramSpec spec;
  // setpriv changes user and group, drops the extra groups and then executes the program in its
  // own place, so the exit status seen by the test is the program's.
  spec.program = "/usr/bin/setpriv";
  spec.arguments = {"--reuid=65534",       "--regid=65534",     "--clear-groups",
                    ORTANVEL_PROGRAM_PATH, site.Arguments()[0], site.Arguments()[1],
                    "--exit-status"};
  const ProgramRun run = RunProgram(site, work.path(), spec);
  EXPECT_EQ(run.process.exit_code, 3) << run.process.err;
  EXPECT_THAT(run.process.err,
              HasSubstr("The file Ortanvel.lock belongs to root, not to nobody who started this "
                        "run: a run by hand as root left it; no run. Remove it, and run the "
                        "program as nobody (sudo -u nobody"));
  // The refusal comes before the log is opened, so the next start finds the directory as it was
  // apart from the file it has to remove.
  EXPECT_FALSE(std::filesystem::exists(work.path() / "Ortanvel.LOG"));
}

// Whatever stands at the names of the summary and the metrics file (a link to a file of someone
// else's, a FIFO at the name an older version wrote through) is replaced or left alone, never
// written through or waited on; the summary is for its owner, the metrics for every reader.
TEST(RecordFiles, PlantedNamesAreNotWrittenThrough) {
  Site site;
  ScratchDir work, metrics, elsewhere;
  // The two targets live in a third directory with known contents. If the program followed a link,
  // the text read back at the end would no longer be what is written here.
  const auto victim = elsewhere.Write("victim", "keep me\n", 0644);
  const auto metrics_victim = elsewhere.Write("metrics-victim", "keep me too\n", 0644);
  std::filesystem::create_symlink(victim, work.path() / "Ortanvel.json");
  std::filesystem::create_symlink(metrics_victim, metrics.path() / "ortanvel.prom");
  // Opening a FIFO for writing blocks until someone reads from it, and nobody does here. A program
  // that still used these fixed temporary names would hang instead of failing an expectation.
  ASSERT_EQ(::mkfifo((work.path() / "Ortanvel.json.tmp").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((metrics.path() / "ortanvel.prom.tmp").c_str(), 0600), 0);
  ProgramSpec spec;
  spec.settings_lines = "metrics_file = " + (metrics.path() / "ortanvel.prom").string() + "\n";
  const ProgramRun run = RunProgram(site, work.path(), spec);
  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(ReadFileText(victim), "keep me\n");
  EXPECT_EQ(ReadFileText(metrics_victim), "keep me too\n");
  for (const auto& [file, mode] :
       {std::pair{work.path() / "Ortanvel.json", 0600}, {metrics.path() / "ortanvel.prom", 0644}}) {
    // lstat looks at the name itself. With stat, a link left in place would pass as the regular
    // file it points to.
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID
    // and sticky, so a stray special bit fails the comparison as well.
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode)) << file;
  }
  // accept reports bad JSON by returning false instead of throwing. A missing file reads as an
  // empty text, which is not valid JSON either, so it fails here too.
  EXPECT_TRUE(nlohmann::json::accept(ReadFileText(work.path() / "Ortanvel.json").value_or("")));
  // The FIFOs are still there, untouched, and no temporary file is left behind.
  for (const auto& dir : {work.path(), metrics.path()}) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    // A directory listing comes in no fixed order. Sorted by bytes, capitals come before small
    // letters, hence ERR and LOG ahead of json and lock in the expected list.
    std::sort(names.begin(), names.end());
    // Five names in the working directory: the two log files, the new summary, the FIFO that was
    // planted and the lock file, which stays after the run has ended. A temporary file under some
    // other name would show up as an extra entry.
    if (dir == work.path()) {
      EXPECT_THAT(names, ElementsAreArray({"Ortanvel.ERR", "Ortanvel.LOG", "Ortanvel.json",
                                           "Ortanvel.json.tmp", "Ortanvel.lock"}));
    } else {
      EXPECT_THAT(names, ElementsAreArray({"ortanvel.prom", "ortanvel.prom.tmp"}));
    }
  }
}

struct RecordFailureCase {
  // Each row sets exactly one of the two flags. The test relies on it when it picks the file name
  // the error line must hold.
  const char* name;
  bool summary_blocked;  // a directory where Ortanvel.json goes
  bool metrics_blocked;  // the metrics file in a folder that does not exist
  std::string line;      // the error line's start
};
void PrintTo(const RecordFailureCase& c, std::ostream* os) { *os << c.name; }

class RecordFailureTest : public ::testing::TestWithParam<RecordFailureCase> {};

// A file the run could not write is a failure the scheduler and the monitor see, and the local log
// says which file and why.
TEST_P(RecordFailureTest, IsLoggedAndFailsTheRun) {
  const RecordFailureCase& c = GetParam();
  Site site;
  ScratchDir work, metrics;
  // The inner "x" keeps the directory from being empty, so it can neither be replaced by renaming
  // a file onto it nor be removed by a plain rmdir.
  if (c.summary_blocked) std::filesystem::create_directories(work.path() / "Ortanvel.json" / "x");
  // The program is not expected to create the missing folder; naming a file inside it is what
  // makes the write fail.
  const auto metrics_file =
      (c.metrics_blocked ? metrics.path() / "missing" : metrics.path()) / "ortanvel.prom";
  ProgramSpec spec;
  spec.settings_lines = "exit_status = errors\nmetrics_file = " + metrics_file.string() + "\n";
  const ProgramRun run = RunProgram(site, work.path(), spec);
  EXPECT_EQ(run.process.exit_code, 1);
  const auto err = LogMessages(run.err.value_or(""));
  ASSERT_FALSE(err.empty());
  // The records are written at the end of the run, so their failure has to be the last line of the
  // error file.
  EXPECT_THAT(err.back(), ::testing::StartsWith(c.line));
  EXPECT_THAT(err.back(), HasSubstr(c.summary_blocked ? "Ortanvel.json" : metrics_file.string()));
  if (!c.metrics_blocked) {
    EXPECT_THAT(ReadFileText(metrics_file).value_or(""),
                HasSubstr("\nortanvel_last_run_success 0\n"));
  }
  // With the metrics file blocked the summary is still written, and it has to be complete: the
  // failure of the metrics file is both counted in its status and listed as its last error line.
  if (!c.summary_blocked) {
    const auto summary =
        nlohmann::json::parse(ReadFileText(work.path() / "Ortanvel.json").value_or("null"));
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary.at("exit_status"), 1);
    ASSERT_FALSE(summary.at("error_lines").empty());
    EXPECT_THAT(summary.at("error_lines").back().get<std::string>(), HasSubstr(c.line));
  }
  // One report at the remote server shows the synchronization itself finished, so the status 1
  // above comes from the file that could not be written.
  EXPECT_EQ(site.Reports().size(), 1u) << "the run itself went as always";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecordFailureTest,
    ::testing::Values(RecordFailureCase{"Summary", true, false,
                                        "Resumo da Execução (Ortanvel.json) Não Gravado: "},
                      RecordFailureCase{"Metrics", false, true,
                                        "Arquivo de Métricas Não Gravado: "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- nothing changes without the new settings ---------------------------------------------------

// The texts of two sites alike compare once their servers' addresses read the same.
std::vector<std::string> SiteNeutral(std::vector<std::string> texts, Site& site) {
  // Works on its own copy of the texts and swaps each server address for a fixed placeholder, so
  // that "connected to A" on one site and "connected to B" on the other both read "connected to
  // <local>".
  for (std::string& text : texts) {
    for (const auto& [server, name] : {std::pair{site.local().server(), "<local>"},
                                       std::pair{site.remote().server(), "<remote>"}}) {
      // The search starts again from the beginning after each replacement. It comes to an end
      // because the placeholder does not contain the address; the address must not be empty, since
      // an empty text is found at position 0 each time.
      for (std::size_t at; (at = text.find(server)) != std::string::npos;)
        text.replace(at, server.size(), name);
    }
  }
  return texts;
}

TEST(OperatingSettings, LeaveTheLogAndWhatTheServersReceiveAsTheyWere) {
  // Two sites alike: one run with every operating setting and flag, one with none.
  Site plain, operated;
  // Both sites get the same failing instruction, so the error file and the ERRO part of the report
  // have something to compare and are not just empty on both sides.
  plain.AddLocalInstruction("SYNC_FALHA", kFailingInstruction);
  operated.AddLocalInstruction("SYNC_FALHA", kFailingInstruction);
  ScratchDir plain_work, operated_work;
  const ProgramRun before = RunProgram(plain, plain_work.path());
  ProgramSpec spec;
  spec.arguments = operated.Arguments();
  spec.arguments.push_back("--quiet");
  spec.settings_lines =
      "exit_status = errors\nsummary = no\nrun_time_limit_minutes = 60\nrun_record = no\n"
      "run_record_spool = 5\n"
      "metrics_file = " +
      (operated_work.path() / "ortanvel.prom").string() + "\n";
  const ProgramRun after = RunProgram(operated, operated_work.path(), spec);

  // The same failing statement gives 0 without settings and 1 with exit_status = errors. This is
  // the one place where the two runs are meant to differ in their outcome.
  EXPECT_EQ(before.process.exit_code, 0);
  EXPECT_EQ(after.process.exit_code, 1);
  const auto neutral = [&](Site& site, std::vector<std::string> texts) {
    return SiteNeutral(std::move(texts), site);
  };
  EXPECT_EQ(neutral(operated, LogMessages(after.log.value_or(""))),
            neutral(plain, LogMessages(before.log.value_or(""))));
  EXPECT_EQ(neutral(operated, LogMessages(after.err.value_or(""))),
            neutral(plain, LogMessages(before.err.value_or(""))));
  // The statements are compared database by database, the configuration and the two local ones on
  // the local server, then the two on the remote one. A setting that added, dropped or reordered a
  // statement would show up under the database's name.
  for (const std::string_view database :
       {Site::kConfig, Site::kLocalData, Site::kLocalDictionary}) {
    EXPECT_EQ(neutral(operated, StatementsOn(operated.local(), database)),
              neutral(plain, StatementsOn(plain.local(), database)))
        << database;
  }
  for (const std::string_view database : {Site::kRemoteData, Site::kDictionaryName}) {
    EXPECT_EQ(neutral(operated, StatementsOn(operated.remote(), database)),
              neutral(plain, StatementsOn(plain.remote(), database)))
        << database;
  }
  const auto reports_before = plain.Reports();
  const auto reports_after = operated.Reports();
  // Both sizes are asserted before the first element is read, since indexing an empty vector would
  // be undefined behaviour.
  ASSERT_EQ(reports_after.size(), 1u);
  ASSERT_EQ(reports_before.size(), 1u);
  EXPECT_EQ(neutral(operated, PaneMessages(reports_after[0].LOG.value_or(""))),
            neutral(plain, PaneMessages(reports_before[0].LOG.value_or(""))));
  EXPECT_EQ(neutral(operated, PaneMessages(reports_after[0].ERRO.value_or(""))),
            neutral(plain, PaneMessages(reports_before[0].ERRO.value_or(""))));
  // The missing summary and the present metrics file show the settings were really read. Without
  // this, equal logs could simply mean the settings had been ignored.
  EXPECT_FALSE(std::filesystem::exists(operated_work.path() / "Ortanvel.json"));
  EXPECT_TRUE(std::filesystem::exists(operated_work.path() / "ortanvel.prom"));
}

// ---- the run summary ----------------------------------------------------------------------------

class RunSummaryTest : public OnEachServer {
 protected:
  // A skip in the base SetUp returns from that function alone, so this one has to ask IsSkipped
  // itself. Otherwise it would go on to build a site after the base had already given up.
  void SetUp() override {
    OnEachServer::SetUp();
    if (IsSkipped()) return;
    site_.emplace(Options());
    site_->AddLocalInstruction("SYNC_FALHA", kFailingInstruction);
  }

  // Filled in SetUp, because the options come from the fixture and a skipped test must not create
  // a site at all. The test bodies may use it freely, as GoogleTest does not run them after a skip
  // in SetUp.
  std::optional<Site> site_;
  ScratchDir work_;
};

// Checks the summary against three independent sources: the log and error files, the instruction
// rows before and after the run, and the fixed list of phases. The counts are worked out again
// here, not copied from the program.
TEST_P(RunSummaryTest, HoldsTheRunsOutcomeBesideTheLogFiles) {
  // Read before the run because the run rewrites some of the stored texts; the comparison further
  // down needs the originals.
  const auto instructions_before = site_->LocalInstructions();
  const ProgramRun run = RunProgram(*site_, work_.path());
  ASSERT_EQ(run.process.exit_code, 0);
  const auto text = ReadFileText(work_.path() / "Ortanvel.json");
  ASSERT_TRUE(text);
  const nlohmann::json summary = nlohmann::json::parse(*text);
  const auto log = LogMessages(run.log.value_or(""));
  const auto err = LogMessages(run.err.value_or(""));

  EXPECT_EQ(summary.at("version"), ORTANVEL_VERSION);
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(summary.at("start").get<std::string>(), iso)) << summary["start"];
  EXPECT_TRUE(std::regex_match(summary.at("end").get<std::string>(), iso)) << summary["end"];
  // Comparing the two as text gives the order in time, because both have fixed width and the same
  // zone and go from the year down to the milliseconds.
  EXPECT_LE(summary.at("start").get<std::string>(), summary.at("end").get<std::string>());
  EXPECT_GE(summary.at("duration_seconds").get<double>(), 0.0);
  EXPECT_EQ(summary.at("arguments").get<std::vector<std::string>>(), site_->Arguments());
  EXPECT_EQ(summary.at("exit_status"), 1) << "the status errors would give";
  EXPECT_EQ(summary.at("report_sent"), true);
  EXPECT_EQ(summary.at("another_run_in_progress"), false);
  EXPECT_EQ(summary.at("time_limit_reached"), false);

  // Every error line in full, as the error file has it.
  std::vector<std::string> error_lines;
  // The summary's lines carry a timestamp that has to be taken off before they can be matched with
  // the messages read from the error file.
  for (const auto& line : summary.at("error_lines"))
    error_lines.push_back(WithoutTimestamp(line.get<std::string>()));
  EXPECT_THAT(error_lines, ElementsAreArray(err));
  // Looks through the raw text of the whole file, not just the error lines, so a password in any
  // other field would be found too.
  EXPECT_THAT(LeakedPasswords(site_->passwords(), *text), IsEmpty());
  // Babelfish echoes the relation's name lower-cased: hidden all the same.
  EXPECT_THAT(*text, HasSubstr("****")) << "the echoed password is hidden, the line kept";

  // The phases in their order, each with its status and the counts the log shows.
  const std::vector<std::pair<std::string, std::string>> statuses = {{"connect", "ok"},
                                                                     {"dictionary", "ok"},
                                                                     {"users", "ok"},
                                                                     {"schema", "ok"},
                                                                     {"scripts", "ok"},
                                                                     {"rewrite", "ok"},
                                                                     {"sync_statements", "failed"},
                                                                     {"report", "ok"},
                                                                     {"close", "ok"}};
  const auto& phases = summary.at("phases");
  // Fatal, because the loop below indexes the phases by the length of the expected list. It also
  // means a new phase has to be added to that list.
  ASSERT_EQ(phases.size(), statuses.size());
  std::map<std::string, nlohmann::json> by_name;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(phases[i].at("name"), statuses[i].first);
    EXPECT_EQ(phases[i].at("status"), statuses[i].second) << statuses[i].first;
    by_name[phases[i].at("name")] = phases[i];
  }
  EXPECT_EQ(by_name["schema"].at("tables_created"),
            CountMatching(log, "Criação da Tabela .* Concluída com Sucesso"));
  // The two spaces before "Sucesso" belong to the logged message. With one space the pattern would
  // match nothing and the expected count would be 0.
  EXPECT_EQ(by_name["schema"].at("columns_added"),
            CountMatching(log, "Tabela .* Atualizada com  Sucesso"));
  EXPECT_EQ(by_name["scripts"].at("scripts_run"),
            CountMatching(log, "Script .* Executado com Sucesso"));
  EXPECT_EQ(by_name["scripts"].at("scripts_failed"),
            CountMatching(log, "Erro na Execução do Script .*"));
  EXPECT_EQ(by_name["sync_statements"].at("statements_run"),
            CountMatching(log, "Sincronismo .* Executado com Sucesso"));
  // Exactly one: SYNC_FALHA, added in SetUp, is the one statement expected to fail.
  EXPECT_EQ(by_name["sync_statements"].at("statements_failed"), 1);
  // The instructions whose stored text the run changed, matched by name: a server may return
  // the rows in another order once some of them are rewritten (Babelfish: heap order).
  std::map<std::string, std::string> texts_before;
  // Keyed by the SQL column, which names the instruction, so the order of the rows plays no part.
  for (const auto& row : instructions_before) texts_before[row.SQL] = row.INSTRUCOES;
  const auto instructions_after = site_->LocalInstructions();
  ASSERT_EQ(instructions_after.size(), instructions_before.size());
  std::size_t rewritten = 0;
  for (const auto& row : instructions_after) {
    // Checked before the lookup, because operator[] on an unknown name would insert an empty text
    // and the row would then count as rewritten.
    ASSERT_TRUE(texts_before.count(row.SQL)) << row.SQL;
    if (row.INSTRUCOES != texts_before[row.SQL]) ++rewritten;
  }
  // Without this the next expectation could pass as 0 equal to 0 and show nothing about the count.
  EXPECT_GT(rewritten, 0u);
  EXPECT_EQ(by_name["rewrite"].at("instructions_rewritten"), rewritten);
  EXPECT_GT(by_name["schema"].at("tables_created").get<int>() +
                by_name["scripts"].at("scripts_run").get<int>(),
            0)
      << "the demo site's first run has work to count";

  // The summary must be complete under its final name with nothing left under the temporary one.
  EXPECT_FALSE(std::filesystem::exists(work_.path() / "Ortanvel.json.tmp"));
}

TEST_P(RunSummaryTest, ConfigurationFailureIsSummarisedToo) {
  ProgramSpec spec;
  spec.arguments = {kUnreachable, std::string(Site::kDictionaryName)};
  const ProgramRun run = RunProgram(*site_, work_.path(), spec);
  const nlohmann::json summary =
      nlohmann::json::parse(ReadFileText(work_.path() / "Ortanvel.json").value_or("null"));
  ASSERT_TRUE(summary.is_object());
  // No exit_status is set here, and the summary still records 2: it holds the status the mode
  // "errors" would give, whatever the process itself returns.
  EXPECT_EQ(summary.at("exit_status"), 2);
  EXPECT_EQ(summary.at("report_sent"), false);
  std::map<std::string, std::string> statuses;
  for (const auto& phase : summary.at("phases")) statuses[phase.at("name")] = phase.at("status");
  // The whole map is compared, so a missing or additional phase fails too. The report is "failed"
  // here because it was tried and could not be delivered, unlike the run stopped by the site lock,
  // whose report is "skipped".
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"connect", "failed"},
                                                          {"dictionary", "skipped"},
                                                          {"users", "skipped"},
                                                          {"schema", "skipped"},
                                                          {"scripts", "skipped"},
                                                          {"rewrite", "skipped"},
                                                          {"sync_statements", "skipped"},
                                                          {"report", "failed"},
                                                          {"close", "ok"}}));
  // The configuration's line, then why no report was delivered: as the error file has them.
  std::vector<std::string> error_lines;
  for (const auto& line : summary.at("error_lines"))
    error_lines.push_back(WithoutTimestamp(line.get<std::string>()));
  EXPECT_EQ(error_lines, LogMessages(run.err.value_or("")));
  // Fatal, since the next line reads the second element.
  ASSERT_EQ(error_lines.size(), 2u);
  EXPECT_THAT(error_lines[1],
              ::testing::StartsWith("Relatório da Sincronização Não Enviado ao SYNC_QLM_LOCAL"));
}

TEST_P(RunSummaryTest, ReplacesTheLastRunsSummaryAndCanBeTurnedOff) {
  // A complete, valid JSON object, so the check that the file parses would not notice if it were
  // left in place; the search for "older run" does.
  work_.Write("Ortanvel.json", "{\"left\": \"by an older run\"}", 0644);
  RunProgram(*site_, work_.path());
  const auto replaced = ReadFileText(work_.path() / "Ortanvel.json").value_or("");
  EXPECT_THAT(replaced, Not(HasSubstr("older run")));
  EXPECT_TRUE(nlohmann::json::accept(replaced)) << replaced;

  // A fresh directory, since the first one already holds a summary and its absence could not be
  // shown there. The log file proves that the second run took place.
  ScratchDir off;
  ProgramSpec spec;
  spec.settings_lines = "summary = no\n";
  RunProgram(*site_, off.path(), spec);
  EXPECT_TRUE(std::filesystem::exists(off.path() / "Ortanvel.LOG"));
  EXPECT_FALSE(std::filesystem::exists(off.path() / "Ortanvel.json"));
}

INSTANTIATE_ON_EACH_SERVER(RunSummaryTest);

// ---- the metrics file ---------------------------------------------------------------------------

// One sample of the Prometheus text format.
struct Sample {
  std::string name;
  // The values as they stand between the quotes: the escapes for backslash, quote and line feed
  // are checked by the parser but not decoded.
  std::map<std::string, std::string> labels;
  double value = 0;
};

// Parses the text format by its rules and fails the test on any breach: metric and label names,
// quoted label values, HELP and TYPE once per metric and before its samples, a known TYPE, a value
// that is a number, one sample per series, a line feed after the last line.
std::vector<Sample> ParseExposition(const std::string& text) {
  // The four patterns are static, so they are compiled once although the parser is called many
  // times. A line is tried as HELP, then as TYPE, then as a sample; whatever fits none of them, an
  // empty line or another comment included, fails the test.
  static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*))");
  static const std::regex type(
      R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
  // Group 1 is the name, group 3 the text between the braces and group 4 the value. The value must
  // end the line, so a sample with a timestamp after it is not accepted.
  static const std::regex sample(R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+))");
  // The raw string has the delimiter "re" because the pattern itself contains a parenthesis
  // followed by a quote, which would end a plain raw string. A value is made of ordinary
  // characters or one of three escapes, and must be followed by a comma or the end of the set.
  static const std::regex label(R"re(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)"(,|$))re");
  EXPECT_TRUE(!text.empty() && text.back() == '\n') << "the last line ends";
  std::set<std::string> helped, typed, seen_samples_of;
  std::set<std::pair<std::string, std::map<std::string, std::string>>> series;
  std::vector<Sample> samples;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed is still parsed, so its own faults are reported beside the
    // missing line end. For "a 1\nb 2" the second line runs from 4 to 7, start becomes 8 and the
    // loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      EXPECT_TRUE(helped.insert(m[1]).second) << "HELP twice: " << line;
      EXPECT_FALSE(seen_samples_of.count(m[1])) << "HELP after samples: " << line;
    } else if (std::regex_match(line, m, type)) {
      EXPECT_TRUE(typed.insert(m[1]).second) << "TYPE twice: " << line;
      EXPECT_FALSE(seen_samples_of.count(m[1])) << "TYPE after samples: " << line;
    } else if (std::regex_match(line, m, sample)) {
      Sample s;
      s.name = m[1];
      // Empty when the sample has no braces, because an unmatched group reads as an empty text;
      // the loop below is then skipped.
      std::string labels = m[3];
      // Takes one label off the front in each round. From phase="a",x="b" the first round stores
      // phase and leaves x="b", and the second leaves nothing. The test for position 0 is needed
      // because regex_search would otherwise skip over stray text to reach the next label.
      for (std::smatch l; !labels.empty(); labels = l.suffix()) {
        if (!std::regex_search(labels, l, label) || l.position(0) != 0) {
          ADD_FAILURE() << "label set: " << line;
          break;
        }
        EXPECT_TRUE(s.labels.emplace(l[1], l[2]).second) << "label twice: " << line;
      }
      std::size_t used = 0;
      // stod stops at the first character that does not fit and stores in used how many it took.
      // For "1.5x" that is 3 of 4, so the next line reports it.
      s.value = std::stod(m[4], &used);
      EXPECT_EQ(used, m[4].length()) << "value: " << line;
      EXPECT_TRUE(typed.count(s.name)) << "sample without TYPE: " << line;
      // A series is its name together with its labels. The labels sit in a sorted map, so the same
      // pairs written in another order count as the same series.
      EXPECT_TRUE(series.emplace(s.name, s.labels).second) << "second sample: " << line;
      seen_samples_of.insert(s.name);
      samples.push_back(std::move(s));
    } else {
      ADD_FAILURE() << "not a line of the format: '" << line << "'";
    }
  }
  // Catches a metric that has only one of the two lines, which the checks inside the loop cannot
  // see.
  EXPECT_EQ(helped, typed) << "every metric has HELP and TYPE";
  return samples;
}

struct MetricsCase {
  const char* name;
  bool failing_instruction;
  bool unreachable_configuration;
  // A double, like the sample values it is compared with; 1 for success and 0 for failure.
  double success;
  // In alphabetical order, because the test compares it with a sorted list.
  std::vector<std::string> failed_phases;
};
void PrintTo(const MetricsCase& c, std::ostream* os) { *os << c.name; }

class MetricsFileTest : public CaseOnEachServer<MetricsCase> {};

// The local data database's tables and the "TABLE.COLUMN" of each of their columns, from the
// server's catalogue. Babelfish departs from SQL Server there: its SYSOBJECTS and SYSCOLUMNS hold
// the names in lower case, so on a real server the names come from INFORMATION_SCHEMA.COLUMNS
// (SQL Server's too), which keeps their case.
struct LocalSchema {
  // A table is known through its columns: each row of the catalogue query names both, and the set
  // folds the repeated table names into one.
  std::set<std::string> tables, columns;
};
LocalSchema ReadLocalSchema(Site& site) {
  LocalSchema schema;
  // Both queries return the table name first and the column name second, so the loop below serves
  // either server.
  const std::string catalogue =
      site.real_server() != nullptr
          ? "SELECT CAST(TABLE_NAME AS NVARCHAR(128)) , CAST(COLUMN_NAME AS NVARCHAR(128)) FROM "
            "INFORMATION_SCHEMA.COLUMNS"
          : "SELECT CAST(O.NAME AS NVARCHAR(128)) , CAST(C.NAME AS NVARCHAR(128)) FROM SYSOBJECTS "
            "O JOIN SYSCOLUMNS C ON C.ID = O.ID";
  for (const auto& row : site.local_server().Rows(std::string(Site::kLocalData), catalogue)) {
    schema.tables.insert(row.at(0).value_or(""));
    schema.columns.insert(row.at(0).value_or("") + "." + row.at(1).value_or(""));
  }
  return schema;
}

// Counts the rows of the journal table. The result is a double so that the difference of two calls
// compares directly with a metric.
double ScriptsJournaled(Site& site) {
  return static_cast<double>(
      site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS").size());
}

TEST_P(MetricsFileTest, FollowsTheTextFormatAndTellsTheRun) {
  const MetricsCase& c = test_case();
  Site site(Options({}));
  if (c.failing_instruction) site.AddLocalInstruction("SYNC_FALHA", kFailingInstruction);
  ScratchDir work, metrics;
  const auto path = metrics.path() / "ortanvel.prom";
  ProgramSpec spec;
  spec.settings_lines = "metrics_file = " + path.string() + "\n";
  spec.arguments = site.Arguments();
  if (c.unreachable_configuration) spec.arguments[0] = kUnreachable;
  // The state of the database is read before and after the run, and the difference between the two
  // is what the metrics are held against.
  const LocalSchema schema_before = ReadLocalSchema(site);
  const double scripts_before = ScriptsJournaled(site);
  // The wall clock is for the timestamp metric, the steady clock for the duration: the wall clock
  // may be set while the run is going on, which would spoil a measured interval.
  const auto before = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram(site, work.path(), spec);
  // Taken directly after the run and before the database is read again, so that it is a close
  // upper bound for the duration the program reports.
  const double wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const LocalSchema schema_after = ReadLocalSchema(site);
  const auto text = ReadFileText(path);
  ASSERT_TRUE(text);
  EXPECT_FALSE(std::filesystem::exists(metrics.path() / "ortanvel.prom.tmp"));

  std::map<std::string, double> values;
  std::map<std::string, double> phase_failed;
  bool build_info = false;
  // Sorts the samples into three groups: one per phase, the build information, and the plain
  // metrics. The plain ones must carry no labels, since they are stored by name alone and labelled
  // ones would overwrite each other.
  for (const Sample& s : ParseExposition(*text)) {
    if (s.name == "ortanvel_last_run_phase_failed") {
      ASSERT_EQ(s.labels.size(), 1u);
      phase_failed[s.labels.at("phase")] = s.value;
    } else if (s.name == "ortanvel_build_info") {
      EXPECT_EQ(s.labels, (std::map<std::string, std::string>{{"version", ORTANVEL_VERSION}}));
      EXPECT_EQ(s.value, 1);
      build_info = true;
    } else {
      EXPECT_TRUE(s.labels.empty()) << s.name;
      values[s.name] = s.value;
    }
  }
  const auto summary =
      nlohmann::json::parse(ReadFileText(work.path() / "Ortanvel.json").value_or("null"));
  ASSERT_TRUE(summary.is_object());
  std::map<std::string, nlohmann::json> phases;
  for (const auto& phase : summary.at("phases")) phases[phase.at("name")] = phase;

  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The second allowed on each side lets a timestamp in whole seconds pass: for a run starting at
  // 10.7 a value of 10 is still above the bound of 9.7.
  EXPECT_GE(values.at("ortanvel_last_run_timestamp_seconds"),
            std::chrono::duration<double>(before.time_since_epoch()).count() - 1);
  EXPECT_LE(values.at("ortanvel_last_run_timestamp_seconds"), now + 1);
  // The run's own time: some of the time the process took, never more.
  EXPECT_GT(values.at("ortanvel_last_run_duration_seconds"), 0);
  EXPECT_LE(values.at("ortanvel_last_run_duration_seconds"), wall_seconds);
  EXPECT_EQ(values.at("ortanvel_last_run_success"), c.success);
  EXPECT_EQ(values.at("ortanvel_last_run_error_lines"),
            static_cast<double>(LogMessages(run.err.value_or("")).size()));
  // The counts are what the run did to the local data database.
  double tables_created = 0, columns_added = 0;
  for (const auto& table : schema_after.tables)
    tables_created += schema_before.tables.count(table) ? 0 : 1;
  // A column counts as added only if its table was there before. A new table with three columns
  // gives one table created and no column added; an existing table that gains one column gives one
  // column added.
  for (const auto& column : schema_after.columns) {
    const std::string table = column.substr(0, column.find('.'));
    if (schema_before.tables.count(table) && !schema_before.columns.count(column)) ++columns_added;
  }
  EXPECT_EQ(values.at("ortanvel_last_run_scripts_run"), ScriptsJournaled(site) - scripts_before);
  EXPECT_EQ(values.at("ortanvel_last_run_tables_created"), tables_created);
  EXPECT_EQ(values.at("ortanvel_last_run_columns_added"), columns_added);
  // And the summary beside them says the same.
  EXPECT_EQ(values.at("ortanvel_last_run_scripts_run"),
            phases["scripts"].at("scripts_run").get<double>());
  EXPECT_EQ(values.at("ortanvel_last_run_tables_created"),
            phases["schema"].at("tables_created").get<double>());
  EXPECT_EQ(values.at("ortanvel_last_run_columns_added"),
            phases["schema"].at("columns_added").get<double>());
  EXPECT_EQ(values.at("ortanvel_last_run_scripts_failed"),
            phases["scripts"].at("scripts_failed").get<double>());
  EXPECT_EQ(values.at("ortanvel_last_run_report_sent"), summary.at("report_sent") ? 1 : 0);
  // A first run: the last success is this run's end, or none yet.
  if (c.success == 1) {
    EXPECT_EQ(values.at("ortanvel_last_success_timestamp_seconds"),
              values.at("ortanvel_last_run_timestamp_seconds"));
  } else {
    // The metric has to be absent, not 0, which would read as a success at the start of the epoch.
    EXPECT_EQ(values.count("ortanvel_last_success_timestamp_seconds"), 0u);
  }
  EXPECT_TRUE(build_info);
  // Nine plain metrics are read by name above, and the time of the last success makes ten after a
  // successful run. A new unlabelled metric has to be counted here; the labelled ones are not in
  // this map.
  EXPECT_EQ(values.size(), c.success == 1 ? 10u : 9u) << *text;
  std::vector<std::string> failed;
  for (const auto& [phase, value] : phase_failed) {
    EXPECT_TRUE(phases.count(phase)) << phase;
    if (value == 1) failed.push_back(phase);
    EXPECT_TRUE(value == 0 || value == 1) << phase;
  }
  // Together with the lookup in the loop this means one sample for each phase of the summary, the
  // skipped ones included.
  EXPECT_EQ(phase_failed.size(), phases.size());
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, c.failed_phases);
}

// A failing run keeps the time of the last successful one, so "no success in an hour" holds
// across runs.
TEST(MetricsFile, LastSuccessOutlivesAFailingRun) {
  Site site;
  ScratchDir work, metrics;
  const auto path = metrics.path() / "ortanvel.prom";
  ProgramSpec spec;
  spec.settings_lines = "metrics_file = " + path.string() + "\n";
  // Reads and parses the file anew at each call, so it gives the value after the latest run and
  // checks the format as well. A missing metric gives -1, which none of the values compared here
  // can be.
  const auto value = [&](std::string_view name) {
    for (const Sample& s : ParseExposition(ReadFileText(path).value_or("")))
      if (s.name == name) return s.value;
    return -1.0;
  };
  RunProgram(site, work.path(), spec);
  const double first_end = value("ortanvel_last_run_timestamp_seconds");
  EXPECT_EQ(value("ortanvel_last_success_timestamp_seconds"), first_end);
  site.AddLocalInstruction("SYNC_FALHA", kFailingInstruction);
  // Uses the same working and metrics directories as the first run, so the earlier success is
  // there for the program to carry over.
  RunProgram(site, work.path(), spec);
  EXPECT_EQ(value("ortanvel_last_run_success"), 0);
  EXPECT_GT(value("ortanvel_last_run_timestamp_seconds"), first_end);
  EXPECT_EQ(value("ortanvel_last_success_timestamp_seconds"), first_end);
}

// On a real server the runs that reach it.
INSTANTIATE_TEST_SUITE_P(
    Runs, MetricsFileTest,
    ::testing::ValuesIn(CasesOnEachServer(
        std::vector<MetricsCase>{
            {"Clean", false, false, 1, {}},
            {"FailingStatement", true, false, 0, {"sync_statements"}},
            {"ConfigurationUnreachable", false, true, 0, {"connect", "report"}}},
        [](const MetricsCase& c) { return !c.unreachable_configuration; })),
    CaseAndServerName{});

// ---- the terminal view --------------------------------------------------------------------------

struct PtyResult {
  // Stays -1 when the program was ended by a signal instead of exiting by itself.
  int exit_code = -1;
  std::string out;  // what the terminal received, its CR LF read as LF
};

// The program with its standard output (and input and error) on a new pseudo-terminal.
PtyResult RunOnTerminal(const Site& site, const std::filesystem::path& work,
                        const std::vector<std::string>& flags,
                        const std::map<std::string, std::string>& environment) {
  // The settings file lives outside the working directory, readable by its owner alone, so it does
  // not mix with the files the run leaves behind.
  ScratchDir private_dir;
  const auto settings = private_dir.Write("ortanvel.conf", site.SettingsFileText(), 0600);
  std::vector<std::string> arguments = {ORTANVEL_PROGRAM_PATH};
  for (const auto& a : site.Arguments()) arguments.push_back(a);
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  // These pointers lead into the strings of arguments, so that vector must not change from here
  // until execv. They are prepared before the fork, which leaves the child little to do.
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1;
  // The child gets the new terminal as its standard input, output and error; the parent reads what
  // it prints from master. Name, terminal settings and window size are left at their defaults.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    // The child leaves through _exit, so it does not flush the test program's buffers or run its
    // exit handlers a second time. 126 marks a directory that could not be entered, 127 a program
    // that could not be started.
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    ::unsetenv("NO_COLOR");
    ::setenv("ORTANVEL_SETTINGS", settings.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", private_dir.path().c_str(), 1);
    ::setenv("LC_ALL", "C", 1);
    ::setenv("TZ", "UTC", 1);
    // Applied last and with overwriting on, so a case can override the settings above: NO_COLOR is
    // first removed and then set again by the cases that ask for it.
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  PtyResult result;
  char buffer[4096];
  // The output is read to its end before the child is waited for. The other way round, a program
  // with more output than the terminal buffers would block in its write while the test blocked in
  // waitpid.
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program and its terminal are gone
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The terminal puts a carriage return before each line feed. This takes off exactly one per
  // line, turning "a\r\nb" into "a\nb", so that a carriage return printed by the program itself
  // would stay visible.
  for (std::size_t at = 0; (at = result.out.find("\r\n", at)) != std::string::npos;)
    result.out.erase(at, 1);
  return result;
}

// "a\nb\n" gives two lines and "a\n\n" gives "a" and an empty line. Text after the last line feed
// counts as a line, and an empty text gives none.
std::vector<std::string> SplitLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The log file's lines as the terminal shows them (a message of several parts on several lines).
std::vector<std::string> LogFileLines(const std::string& log_text) {
  // Turns both kinds of line end into a single line feed: a carriage return before a line feed is
  // dropped, one standing alone is replaced. "a\rb\r\nc" becomes three lines.
  std::string text = log_text;
  for (std::size_t at = 0; (at = text.find('\r', at)) != std::string::npos;) {
    // The length is checked first, so a carriage return at the very end of the text is treated as
    // one standing alone and nothing past the end is read.
    if (at + 1 < text.size() && text[at + 1] == '\n') {
      text.erase(at, 1);
    } else {
      text[at] = '\n';
    }
  }
  auto lines = SplitLf(text);
  lines.erase(lines.begin());  // the header is the file's, not a logged line
  return lines;
}

const std::string kRed = "\x1b[31m";
const std::string kReset = "\x1b[0m";

struct TerminalCase {
  const char* name;
  std::vector<std::string> flags;
  std::map<std::string, std::string> environment;
  bool shown;
  // Has a meaning only where shown is true: a quiet run returns before the colours are checked.
  bool colour;
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class TerminalViewTest : public ::testing::TestWithParam<TerminalCase> {};

// Compares the terminal with the file: the colour codes are counted, then removed, and what
// remains has to equal the log line by line, timestamps included.
TEST_P(TerminalViewTest, ShowsEveryLineAsLogged) {
  const TerminalCase& c = GetParam();
  Site site;
  site.AddLocalInstruction("SYNC_FALHA", kFailingInstruction);
  ScratchDir work;
  const PtyResult result = RunOnTerminal(site, work.path(), c.flags, c.environment);
  EXPECT_EQ(result.exit_code, 0);
  const auto log = ReadFileText(work.path() / "Ortanvel.LOG");
  const auto err = ReadFileText(work.path() / "Ortanvel.ERR");
  ASSERT_TRUE(log && err);
  // The two files were already asserted above, so "--quiet" is shown to silence the terminal
  // without touching the log.
  if (!c.shown) {
    EXPECT_EQ(result.out, "");
    return;
  }
  // The terminal holds the log's lines in order; the error ones between the colour codes.
  std::string shown = result.out;
  // Counts the places where red is switched on, one for each logged error message. The expected
  // number is that of messages, not of lines, because one message may take several lines on the
  // terminal.
  const std::size_t reds = [&] {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = shown.find(kRed, at)) != std::string::npos; ++at) ++n;
    return n;
  }();
  EXPECT_EQ(reds, c.colour ? LogMessages(*err).size() : 0u);
  if (c.colour) {
    EXPECT_THAT(shown, HasSubstr(kRed + LogFileLines(*err).at(0)));
  } else {
    EXPECT_THAT(shown, Not(HasSubstr("\x1b")));
  }
  // Both codes are removed by searching again from the start until none is left. The copy is
  // changed here; the check for passwords further down uses the output as it was received.
  for (const std::string& code : {kRed, kReset}) {
    for (std::size_t at; (at = shown.find(code)) != std::string::npos;)
      shown.erase(at, code.size());
  }
  EXPECT_EQ(SplitLf(shown), LogFileLines(*log));
  EXPECT_THAT(shown, HasSubstr("****"));
  EXPECT_THAT(LeakedPasswords(site.passwords(), result.out), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TerminalViewTest,
    ::testing::Values(TerminalCase{"Coloured", {}, {}, true, true},
                      TerminalCase{"NoColor", {}, {{"NO_COLOR", "1"}}, true, false},
                      TerminalCase{"EmptyNoColorStillColours", {}, {{"NO_COLOR", ""}}, true, true},
                      TerminalCase{"Quiet", {"--quiet"}, {}, false, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- the journal's view under systemd
// -------------------------------------------------------------

struct JournalCase {
  const char* name;
  std::string stream;  // JOURNAL_STREAM: "stdout" names the stream standard output is
  std::vector<std::string> flags;
  // False wherever the variable does not name the program's own standard output, and also under
  // "--quiet"; the program must then print nothing.
  bool shown;
};
void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class JournalViewTest : public ::testing::TestWithParam<JournalCase> {};

// systemd connects standard output to the journal and says so in JOURNAL_STREAM (device:inode);
// a shell sets it for the pipe the test reads, as systemd would for its stream.
TEST_P(JournalViewTest, EveryLineWithItsPriority) {
  const JournalCase& c = GetParam();
  Site site;
  site.AddLocalInstruction("SYNC_FALHA", kFailingInstruction);
  ScratchDir work;
  ProgramSpec spec;
  spec.program = "/bin/sh";
  // The command substitution runs with a pipe of its own as standard output, so stat has to ask
  // for descriptor 1 of the outer shell through $$. The -L follows the /proc link to the stream
  // itself and prints its device and inode. Other values are quoted and passed as they are.
  const std::string stream =
      c.stream == "stdout" ? "$(stat -L -c %d:%i /proc/$$/fd/1)" : "'" + c.stream + "'";
  // After "-c" and the command, the shell takes the next argument as $0, which is the program
  // path, and the rest as "$@". exec replaces the shell without changing descriptor 1, so the
  // value just computed still names the program's output.
  spec.arguments = {"-c", "JOURNAL_STREAM=" + stream + " exec \"$0\" \"$@\"",
                    ORTANVEL_PROGRAM_PATH};
  for (const std::string& argument : site.Arguments()) spec.arguments.push_back(argument);
  for (const std::string& flag : c.flags) spec.arguments.push_back(flag);
  const ProgramRun run = RunProgram(site, work.path(), spec);
  EXPECT_EQ(run.process.exit_code, 0);
  if (!c.shown) {
    EXPECT_EQ(run.process.out, "");
    return;
  }
  const std::vector<std::string> log = LogFileLines(run.log.value_or(""));
  const std::vector<std::string> errors = LogFileLines(run.err.value_or(""));
  // Makes sure at least one line is expected with the error priority; otherwise the comparison
  // could pass with "<6>" alone.
  ASSERT_FALSE(errors.empty());
  std::vector<std::string> expected;
  for (const std::string& line : log) {
    // An error line stands in both files with the same text, so finding it in the error file tells
    // its priority. 3 and 6 are the syslog levels for errors and for information.
    const bool error = std::find(errors.begin(), errors.end(), line) != errors.end();
    expected.push_back((error ? "<3>" : "<6>") + line);
  }
  EXPECT_EQ(SplitLf(run.process.out), expected);
  EXPECT_THAT(LeakedPasswords(site.passwords(), run.process.out), IsEmpty());
}

// "8:1234" has the right form but names another stream, as when a process inherits the variable
// and has its output sent elsewhere. "journal" does not have the form at all. Both have to be
// treated like no journal.
INSTANTIATE_TEST_SUITE_P(Runs, JournalViewTest,
                         ::testing::Values(JournalCase{"UnderSystemd", "stdout", {}, true},
                                           JournalCase{
                                               "InheritedFromAnotherStream", "8:1234", {}, false},
                                           JournalCase{"Malformed", "journal", {}, false},
                                           JournalCase{"Quiet", "stdout", {"--quiet"}, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(JournalLine, HeadsEachPartWithThePriority) {
  // Each part needs its own prefix because the journal reads its input line by line; without it
  // the second line would lose its priority. CR LF counts as one break, so no empty line appears
  // between the parts.
  EXPECT_EQ(JournalLine("a\r\nb", true), "<3>a\n<3>b\n");
  EXPECT_EQ(JournalLine("ok", false), "<6>ok\n");
  // The escape byte becomes the four characters \x1b, so the text cannot carry a control sequence
  // into the journal.
  EXPECT_EQ(JournalLine("x\x1b[31m", false), "<6>x\\x1b[31m\n");
}

TEST(TerminalLine, EndsEachPartOfAMessageOnItsOwnLine) {
  EXPECT_EQ(TerminalLine("a\rb\r\nc", false, true), "a\nb\nc\n");
  // The reset comes before the line feed, so the colour ends on the line it began on.
  EXPECT_EQ(TerminalLine("err", true, true), kRed + "err" + kReset + "\n");
  EXPECT_EQ(TerminalLine("err", true, false), "err\n");
  // A carriage return at the end closes the first part and leaves an empty second one, which gets
  // a line of its own: two line feeds in all.
  EXPECT_EQ(TerminalLine("line\r", false, false), "line\n\n");
}

TEST(TerminalLine, ShowsControlCharactersOfForeignTextEscaped) {
  // The NUL is appended as a string of its own, since a literal would end there. The "csi" text is
  // split in two because a hex escape takes in as many hex digits as follow and would swallow the
  // "2". Its two bytes are U+009B, a control character that needs no escape byte, while U+00A0 in
  // the last row is ordinary text and passes unchanged, as do tab and line feed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SCRIPT_\x1b]0;x\x07", "SCRIPT_\\x1b]0;x\\x07\n"},
      {"a\x1b[2Jb", "a\\x1b[2Jb\n"},
      {"del\x7f nul" + std::string(1, '\0'), "del\\x7f nul\\x00\n"},
      {"csi \xc2\x9b"
       "2J",
       "csi \\u009b2J\n"},
      {"tab\tand\nfeed", "tab\tand\nfeed\n"},
      {"ação São João \xc2\xa0", "ação São João \xc2\xa0\n"},
  };
  for (const auto& [line, shown] : cases)
    EXPECT_EQ(TerminalLine(line, false, false), shown) << line;
  // The program's own colour codes go out as they are while the escape byte inside the message is
  // turned into text, so the escaping has to be done before the colour is added.
  EXPECT_EQ(TerminalLine("e\x1b", true, true), kRed + "e\\x1b" + kReset + "\n");
}

// A name from the central dictionary holding escape sequences reaches the terminal as text.
TEST(TerminalViewForeignText, CannotRetitleOrClearTheTerminal) {
  Site site({.content = SiteContent::Bare});
  // Holds a sequence that sets the window title, ended by the bell character, and one that clears
  // the screen.
  const std::string name = "SCRIPT_\x1b]0;owned\x07\x1b[2JH";
  site.AddRemoteInstruction(name, "PRINT 'x'");
  ScratchDir work;
  // Colours are off, so an escape byte found in the output can come from nowhere but the name.
  const PtyResult result = RunOnTerminal(site, work.path(), {}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.out, HasSubstr("Executando o Script SCRIPT_\\x1b]0;owned\\x07\\x1b[2JH"));
  EXPECT_THAT(result.out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(result.out, Not(HasSubstr("\x07")));
  // The log file keeps the name as it is.
  EXPECT_THAT(ReadFileText(work.path() / "Ortanvel.LOG").value_or(""), HasSubstr(name));
}

// ---- the settings -------------------------------------------------------------------------------

struct LimitCase {
  // Kept as text, because the spelling is what is being tested: ".5" and "0.5" would be the same
  // number.
  std::string value;
  std::optional<double> minutes;  // nullopt: refused
};

TEST(RunTimeLimitSetting, TakesPositiveMinutesWithDecimals) {
  // A limit must be greater than zero. Digits may be missing before the point (".5" gives 0.5) but
  // not after it ("1." is refused), and exponents, signs, a decimal comma and a value as large as
  // 9999999 are refused too.
  const std::vector<LimitCase> cases = {
      {"240", 240},          {"0.1", 0.1},          {"1.5", 1.5},
      {".5", 0.5},           {"0", std::nullopt},   {"0.0", std::nullopt},
      {"-1", std::nullopt},  {"1.", std::nullopt},  {"1e3", std::nullopt},
      {"ten", std::nullopt}, {"1,5", std::nullopt}, {"9999999", std::nullopt}};
  for (const LimitCase& c : cases) {
    const std::string text = "run_time_limit_minutes = " + c.value + "\n";
    if (!c.minutes) {
      // A bad value makes the parsing of the whole file throw, so it is found when the settings
      // are read and not later when the limit is asked for.
      EXPECT_THROW(ParseSettings(text, "t.conf"), std::runtime_error) << c.value;
      continue;
    }
    const Settings settings = ParseSettings(text, "t.conf");
    ASSERT_TRUE(RunTimeLimitMinutes(settings)) << c.value;
    EXPECT_DOUBLE_EQ(*RunTimeLimitMinutes(settings), *c.minutes) << c.value;
  }
  // Without the setting there is no limit at all, which is told apart from any number of minutes.
  EXPECT_EQ(RunTimeLimitMinutes(ParseSettings("", "t.conf")), std::nullopt);
}

// The searched words include two settings with their default values, so a changed default fails
// here until the help text follows it.
TEST(OperatingSettings, HelpListsTheFlagsAndSettings) {
  ScratchDir work;
  ProcessSpec spec;
  spec.program = ORTANVEL_PROGRAM_PATH;
  spec.arguments = {"--help"};
  spec.working_dir = work.path();
  const ProcessResult result = RunProcess(spec);
  EXPECT_EQ(result.exit_code, 0);
  for (const std::string word :
       {"--exit-status", "--quiet", "exit_status = always-zero", "summary = yes", "metrics_file",
        "run_time_limit_minutes", "Ortanvel.json"}) {
    EXPECT_THAT(result.out, HasSubstr(word));
  }
}

// The shipped settings files read without a fault: the example with every default, the package's
// with the unattended settings on.
TEST(OperatingSettings, ShippedSettingsFilesHoldThem) {
  // The files are read from the source tree the test was built from, so that tree has to be
  // present when the test runs.
  const std::string source = ORTANVEL_SOURCE_DIR;
  const auto example = ReadFileText(source + "/ortanvel.conf.example");
  const auto packaged = ReadFileText(source + "/packaging/ortanvel.conf");
  ASSERT_TRUE(example && packaged);
  const Settings defaults = ParseSettings(*example, "ortanvel.conf.example");
  EXPECT_EQ(defaults.exit_status, "always-zero");
  EXPECT_EQ(defaults.summary, "yes");
  EXPECT_EQ(defaults.metrics_file, "");
  EXPECT_EQ(RunTimeLimitMinutes(defaults), std::nullopt);
  EXPECT_EQ(LoginRetrySeconds(defaults), 120);
  EXPECT_EQ(ReportLockTimeoutSeconds(defaults), 60);
  // The line feed in front and the " =" behind require the key to begin a line of its own; a
  // mention inside a sentence is not enough. A new setting with a default belongs in this list and
  // in the example file.
  for (const std::string key : {"exit_status", "summary", "metrics_file", "run_time_limit_minutes",
                                "login_retry_seconds", "report_lock_timeout_seconds"}) {
    EXPECT_THAT(*example, HasSubstr("\n" + key + " =")) << key;
  }
  // The packaged file departs from the defaults on purpose: a service is watched by its exit
  // status and metrics, so both are on and a run has an upper limit of 240 minutes.
  const Settings service = ParseSettings(*packaged, "ortanvel.conf");
  EXPECT_EQ(service.exit_status, "errors");
  EXPECT_EQ(service.metrics_file, "/var/lib/ortanvel/ortanvel.prom");
  EXPECT_EQ(RunTimeLimitMinutes(service), 240.0);
}

}  // namespace
}  // namespace ortanvel::testing
