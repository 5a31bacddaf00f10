// Running the Windows build under Wine for the tests: one 64-bit prefix per build directory (made
// once, with a virtual desktop so that a tray exists), a private X server per session, and Windows
// programs started with a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_process.h"

namespace ortanvel::testing {

// Why the Wine tests cannot run here (no Windows build configured), or "" when they can.
std::string WineSkipReason();

// Ortanvel.exe of the Windows build, and the probe built beside it.
std::filesystem::path WindowsProgram();
std::filesystem::path WineProbe();

// `Z:\...`: the Windows name of a host path inside the prefix's view of the file system.
std::string WindowsPath(const std::filesystem::path& host_path);

// A Windows program running under Wine; killed (with the whole session's processes) when it is
// dropped without a Wait() that returned.
class WineProcess {
 public:
  WineProcess(pid_t pid, std::filesystem::path out, std::filesystem::path err);
  ~WineProcess();
  WineProcess(const WineProcess&) = delete;
  WineProcess& operator=(const WineProcess&) = delete;

  // Throws std::runtime_error (after killing it) when the program has not ended in time.
  ProcessResult Wait(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_;
  std::filesystem::path out_, err_;
};

// Holds the Wine test lock for its lifetime (Wine runs of one build never overlap: they share the
// prefix, its desktop and its single-instance mutex), makes the prefix if it is not there yet and
// starts an X server; on destruction every process of the prefix and the X server are ended.
class WineSession {
 public:
  WineSession();
  ~WineSession();
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

  // Starts `program` (a host path of a Windows .exe) in `working_dir`. The environment is the
  // test's own without any ORTANVEL_* variable, plus the session's Wine settings, the classic
  // locale (en-US, code page 1252) in UTC, plus `environment` (nullopt removes a variable).
  std::unique_ptr<WineProcess> Start(
      const std::filesystem::path& program, const std::vector<std::string>& arguments,
      const std::filesystem::path& working_dir,
      const std::map<std::string, std::optional<std::string>>& environment = {}) const;

  ProcessResult Run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& working_dir,
                    const std::map<std::string, std::optional<std::string>>& environment = {},
                    std::chrono::seconds limit = std::chrono::seconds(60)) const;

  // The probe's key=value output lines as a map (a repeated key keeps its values joined by '\n').
  static std::map<std::string, std::string> ProbeValues(const std::string& out);

  const std::filesystem::path& prefix() const noexcept { return prefix_; }

 private:
  std::map<std::string, std::string> Environment() const;
  void RunTool(const std::vector<std::string>& command, std::chrono::seconds limit) const;
  void EnsurePrefix();
  void StartDisplay();
  void Close() noexcept;

  std::filesystem::path root_;
  std::filesystem::path prefix_;
  int lock_fd_ = -1;
  pid_t display_pid_ = -1;
  std::string display_;
  mutable int runs_ = 0;
};

}  // namespace ortanvel::testing
