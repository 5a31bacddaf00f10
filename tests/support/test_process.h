// Test helpers for running programs: a scratch directory removed with its contents, and a child
// process started with its own environment and working directory, its output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ortanvel::testing {

// A fresh directory under the system's temporary directory; removed, with everything in it, on
// destruction.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "ortanvel-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // Writes a file below the directory (parents created) with the given permission bits.
  std::filesystem::path Write(const std::string& name, const std::string& content,
                              unsigned mode = 0600) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; nullopt when it does not exist or cannot be read.
std::optional<std::string> ReadFileText(const std::filesystem::path& path);

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;     // stdout
  std::string err;     // stderr
};

struct ProcessSpec {
  std::string program;
  std::vector<std::string> arguments;  // without the program name
  std::filesystem::path working_dir;
  // Starts from the test's own environment; a value of nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> environment;
  // Every ORTANVEL_* variable of the test's environment is dropped first, so a developer's
  // settings never leak into a run.
  bool clear_ortanvel_environment = true;
};

// A started child; Wait() collects it (the destructor kills and collects one not waited for).
class ChildProcess {
 public:
  explicit ChildProcess(const ProcessSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ProcessResult Wait();
  // As Wait(), but a child still running after `limit` is killed and nullopt returned.
  std::optional<ProcessResult> WaitFor(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  ScratchDir capture_;
};

inline ProcessResult RunProcess(const ProcessSpec& spec) { return ChildProcess(spec).Wait(); }

}  // namespace ortanvel::testing
