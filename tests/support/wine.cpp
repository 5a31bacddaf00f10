// The Wine session of the Windows tests: prefix, lock, X server and time-limited Windows programs.
#include "tests/support/wine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

// Runs Windows programs under Wine inside a session that holds an exclusive file lock. The session
// constructor takes the lock first, stops a wineserver left on an existing prefix, starts Xvfb to
// learn the display number, and then builds the prefix unless its stamp file is there. Start
// merges the caller's variables into the session environment, spawns wine with its output going to
// numbered files, and hands the pid to a WineProcess, whose Wait collects the exit code and
// output. Close stops Wine, then the X server, and gives up the lock last.
extern char** environ;

namespace ortanvel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Written as the last step of making the prefix, so a prefix without it counts as half made and is
// rebuilt.
constexpr const char* kReadyStamp = ".ortanvel-prefix-ready";

// A tray exists only on a desktop of Wine's own; crash dialogs would wait for a click.
constexpr const char* kPrefixSettings =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"
    "\"ShowCrashDialog\"=dword:00000000\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"
    "\"Desktop\"=\"Default\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"
    "\"Default\"=\"800x600\"\r\n";

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("Wine session: " + what);
}

// A missing or empty file gives an empty string, not an error, so the result can go straight into
// a message.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// posix_spawnp with its own environment, working directory and output files.
pid_t Spawn(const std::vector<std::string>& command, const std::map<std::string, std::string>& env,
            const fs::path& working_dir, const fs::path& out, const fs::path& err) {
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_lines;
  for (const auto& [key, value] : env) env_lines.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so relative output paths are opened from the
  // caller's directory before this change takes effect.
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) Fail("cannot start " + command[0] + ": " + std::strerror(rc));
  return pid;
}

// The exit code, or nullopt when the limit passed first (the process is then killed).
std::optional<int> WaitLimited(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The process cannot be waited for. Death by a signal also gives -1, so callers cannot tell
    // the two apart.
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::string WindowsExeSetting() { return ORTANVEL_WINDOWS_EXE; }

}  // namespace

std::string WineSkipReason() {
  if (WindowsExeSetting().empty()) {
    return "no Windows build configured (ORTANVEL_WINDOWS_EXE is empty)";
  }
  return "";
}

fs::path WindowsProgram() { return WindowsExeSetting(); }

fs::path WineProbe() { return WindowsProgram().parent_path() / "wine_probe.exe"; }

std::string WindowsPath(const fs::path& host_path) {
  // Wine maps Z: to the host's root by default: /tmp/a/../b.reg becomes Z:\tmp\b.reg.
  std::string text = "Z:" + fs::absolute(host_path).lexically_normal().string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

WineProcess::WineProcess(pid_t pid, fs::path out, fs::path err)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

WineProcess::~WineProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

ProcessResult WineProcess::Wait(std::chrono::seconds limit) {
  // WaitLimited collects the process on success and on time-out alike, so ownership is dropped
  // first and the destructor will not signal an old pid.
  const pid_t pid = std::exchange(pid_, -1);
  const auto code = WaitLimited(pid, limit);
  ProcessResult result;
  // Read after a time-out too, so the exception can carry what the killed program had printed.
  result.out = ReadAll(out_);
  result.err = ReadAll(err_);
  if (!code) {
    throw std::runtime_error("a Windows program did not end within " +
                             std::to_string(limit.count()) + " s; its output: " + result.out +
                             result.err);
  }
  result.exit_code = *code;
  return result;
}

WineSession::WineSession() {
  if (!WineSkipReason().empty()) Fail(WineSkipReason());
  // A program at build/ortanvel gives build/wine, so each build directory has its own lock and
  // prefix.
  root_ = fs::path(ORTANVEL_PROGRAM_PATH).parent_path() / "wine";
  prefix_ = root_ / "prefix";
  fs::create_directories(root_ / "runs");
  // A flock lock lasts while a descriptor of the same open file remains. O_CLOEXEC keeps it out of
  // the spawned programs, which could otherwise hold the lock after this session closes it.
  lock_fd_ = ::open((root_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) Fail("cannot open the lock file in " + root_.string());
  while (::flock(lock_fd_, LOCK_EX) != 0) {
    if (errno != EINTR) Fail("cannot take the lock");
  }
  try {
    // A session that died left its wineserver behind, bound to an X server that is gone.
    if (fs::exists(prefix_)) {
      RunTool({"wineserver", "-k"}, 30s);
      RunTool({"wineserver", "-w"}, 30s);
    }
    StartDisplay();
    EnsurePrefix();
  } catch (...) {
    // A constructor that throws runs no destructor, so the X server and the lock are released by
    // hand.
    Close();
    throw;
  }
}

WineSession::~WineSession() { Close(); }

void WineSession::Close() noexcept {
  // The descriptor doubles as the open flag, so a second call does nothing.
  if (lock_fd_ < 0) return;
  // Wine is stopped while its display still exists. Failures are swallowed because an exception
  // leaving a noexcept function would end the test program.
  try {
    RunTool({"wineserver", "-k"}, 30s);
    RunTool({"wineserver", "-w"}, 30s);
  } catch (...) {
  }
  if (display_pid_ > 0) {
    ::kill(display_pid_, SIGTERM);
    if (!WaitLimited(display_pid_, 10s)) ::kill(display_pid_, SIGKILL);
    display_pid_ = -1;
  }
  ::close(lock_fd_);
  lock_fd_ = -1;
}

std::map<std::string, std::string> WineSession::Environment() const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string line(*e);
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // Host Wine and locale settings are dropped along with ORTANVEL_ ones, so results do not
    // depend on the developer's machine.
    if (key.rfind("ORTANVEL_", 0) == 0 || key.rfind("WINE", 0) == 0 || key.rfind("LC_", 0) == 0)
      continue;
    env[key] = line.substr(eq + 1);
  }
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  env.erase("LANG");
  env.erase("LANGUAGE");
  env["WINEPREFIX"] = prefix_.string();
  env["WINEARCH"] = "win64";
  env["WINEDEBUG"] = "-all";
  // No Mono or Gecko installer: nothing here needs them, and they would ask.
  env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  env["LC_ALL"] = "C";
  env["TZ"] = "UTC";
  // Empty until StartDisplay has read the number, so the wineserver calls before it run with no
  // display rather than the developer's own.
  if (!display_.empty()) env["DISPLAY"] = display_;
  return env;
}

void WineSession::RunTool(const std::vector<std::string>& command,
                          std::chrono::seconds limit) const {
  const pid_t pid = Spawn(command, Environment(), root_, root_ / "runs" / "tool.out",
                          root_ / "runs" / "tool.err");
  // Only a time-out is an error here. The exit code is ignored, so wineserver -k passes even when
  // no server is running.
  if (!WaitLimited(pid, limit)) {
    Fail(command[0] + " did not end within " + std::to_string(limit.count()) + " s");
  }
}

void WineSession::StartDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) Fail("pipe failed");
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // Xvfb picks a free display and writes its number to the inherited write end of the pipe, which
  // is why only the read end is marked close-on-exec.
  const std::vector<std::string> command = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                            "-screen",   "0",          "1024x768x24",
                                            "-nolisten", "tcp"};
  try {
    display_pid_ = Spawn(command, Environment(), root_, "/dev/null", root_ / "runs" / "xvfb.err");
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  // The number may come in pieces, so reading goes on to the newline: "9" and then "9\n" give
  // display :99. The parent has closed its own write end, so if Xvfb dies early the read returns 0
  // at once instead of waiting out the 20 seconds.
  while (::poll(&ready, 1, 20000) > 0) {
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) Fail("Xvfb did not come up: " + ReadAll(root_ / "runs" / "xvfb.err"));
  display_ = ":" + number;
}

void WineSession::EnsurePrefix() {
  if (fs::exists(prefix_ / kReadyStamp)) return;
  std::error_code ignored;
  fs::remove_all(prefix_, ignored);
  RunTool({"wineboot", "-i"}, 300s);
  RunTool({"wineserver", "-w"}, 120s);
  const fs::path settings = root_ / "prefix-settings.reg";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // regedit reads it.
  std::ofstream(settings, std::ios::binary) << kPrefixSettings;
  RunTool({"wine", "regedit", "/S", WindowsPath(settings)}, 120s);
  // wineserver writes the registry to disk when it exits, so user.reg is checked only after this
  // wait.
  RunTool({"wineserver", "-w"}, 120s);
  // RunTool ignores regedit's exit code; finding one of the imported names in the file is the
  // proof that the import worked.
  if (ReadAll(prefix_ / "user.reg").find("ShowCrashDialog") == std::string::npos) {
    Fail("the prefix settings did not reach " + (prefix_ / "user.reg").string());
  }
  std::ofstream(prefix_ / kReadyStamp) << "made by the Wine tests\n";
}

std::unique_ptr<WineProcess> WineSession::Start(
    const fs::path& program, const std::vector<std::string>& arguments, const fs::path& working_dir,
    const std::map<std::string, std::optional<std::string>>& environment) const {
  // The caller's entries are applied last, so they can replace or remove even session settings
  // such as DISPLAY.
  auto env = Environment();
  for (const auto& [key, value] : environment) {
    if (value) {
      env[key] = *value;
    } else {
      env.erase(key);
    }
  }
  std::vector<std::string> command = {"wine", program.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // Counts from 1 in each session, so the first program writes 1.out and 1.err over those of an
  // earlier session.
  const std::string name = std::to_string(++runs_);
  const fs::path out = root_ / "runs" / (name + ".out");
  const fs::path err = root_ / "runs" / (name + ".err");
  return std::make_unique<WineProcess>(Spawn(command, env, working_dir, out, err), out, err);
}

ProcessResult WineSession::Run(const fs::path& program, const std::vector<std::string>& arguments,
                               const fs::path& working_dir,
                               const std::map<std::string, std::optional<std::string>>& environment,
                               std::chrono::seconds limit) const {
  return Start(program, arguments, working_dir, environment)->Wait(limit);
}

std::map<std::string, std::string> WineSession::ProbeValues(const std::string& out) {
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Windows programs end lines with \r\n and getline removes only the \n.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto& value = values[line.substr(0, eq)];
    // The lines k=a and k=b give "a\nb" under k. An empty value so far adds no separator, so k=
    // followed by k=x gives just "x".
    if (!value.empty()) value += '\n';
    value += line.substr(eq + 1);
  }
  return values;
}

}  // namespace ortanvel::testing
