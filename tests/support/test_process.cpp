// Scratch directories and child processes for the tests (POSIX).
#include "tests/support/test_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

// Gives tests throwaway directories and child processes whose output is captured in files inside
// such a directory. A child's constructor prepares its environment and arguments, forks and
// executes the program; Wait or WaitFor then collects the exit status and reads the captured files
// back. The shared state is pid_: positive while a child is uncollected and -1 once it is reaped,
// so a later wait returns a default result and the destructor has nothing to kill.
extern char** environ;

namespace ortanvel::testing {

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's inside the buffer, so `pattern` names the real directory only
  // after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Errors are collected here and dropped, because a destructor must not throw.
  std::error_code ignored;
  // A test may have made parts read-only; give them back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a subdirectory only on the next increment, so bits restored here are in
    // time for the descent. Symlinks are left out because permissions() follows them and would
    // change a target elsewhere.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // The walk does not yield path_ itself, and removing its entries needs write and search
  // permission on it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDir::Write(const std::string& name, const std::string& content,
                                        unsigned mode) const {
  // `name` must be relative: joining an absolute path would discard path_.
  const std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
  // Set after writing, so a mode such as 0400 cannot block the write; unlike a creation mode,
  // chmod is not cut by the umask.
  if (::chmod(file.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw std::system_error(errno, std::generic_category(), "chmod " + file.string());
  }
  return file;
}

// An existing empty file gives an empty string, which stays distinct from nullopt.
std::optional<std::string> ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A child that cannot set up its files, change directory or execute the program does not make this
// throw; it ends with exit code 127.
ChildProcess::ChildProcess(const ProcessSpec& spec) {
  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Split at the first '=', so "A=b=c" gives the name A and the value "b=c".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = text.substr(0, equals);
    // Filtering precedes the overrides below, so an ORTANVEL_ variable named in the spec still
    // reaches the child.
    if (spec.clear_ortanvel_environment && name.rfind("ORTANVEL_", 0) == 0) continue;
    environment[name] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : spec.environment) {
    if (value) {
      environment[name] = *value;
    } else {
      environment.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, since growing the vector could move the
  // characters they point to.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings{spec.program};
  arg_strings.insert(arg_strings.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const std::string out_path = (capture_.path() / "stdout").string();
  const std::string err_path = (capture_.path() / "stderr").string();
  const std::string cwd = spec.working_dir.empty() ? std::string(".") : spec.working_dir.string();

  pid_ = ::fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // An interrupted wait is retried, otherwise the killed child would stay a zombie.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::optional<ProcessResult> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return ProcessResult{};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // waitpid returns 0 while the child runs; that and an interrupted call both fall through to
    // the deadline check.
    if (done < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "waitpid");
    if (done == pid_) {
      pid_ = -1;
      ProcessResult result;
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.out = ReadFileText(capture_.path() / "stdout").value_or("");
      result.err = ReadFileText(capture_.path() / "stderr").value_or("");
      return result;
    }
    // Tested after a poll, so a child that has already ended is collected even with a limit of
    // zero.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ProcessResult ChildProcess::Wait() {
  ProcessResult result;
  if (pid_ <= 0) return result;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  pid_ = -1;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFileText(capture_.path() / "stdout").value_or("");
  result.err = ReadFileText(capture_.path() / "stderr").value_or("");
  return result;
}

}  // namespace ortanvel::testing
