// Pieces for driving the main form in-process: a clock set by the test, a shell that records what
// the panes were shown, a run whose steps do nothing, and a scoped working directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/POrtanvel.h"
#include "app/clock.h"
#include "app/shell.h"
#include "sync/run_synchronization.h"

namespace ortanvel::testing {

// A clock that says what the test sets.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point now) : now_(now) {}
  std::chrono::system_clock::time_point Now() const override { return now_; }
  void Set(std::chrono::system_clock::time_point now) { now_ = now; }

 private:
  std::chrono::system_clock::time_point now_;
};

// A UTC instant; with UseUtcAndClassicLocale() the log stamps it as "MM/DD/YY HH:MM:SS".
std::chrono::system_clock::time_point UtcTime(int year, int month, int day, int hour, int minute,
                                              int second);
void UseUtcAndClassicLocale();

struct ShownLine {
  Pane pane;
  std::string text;
};

// Headless, but keeps every line sent to a pane and counts the message pumps.
class RecordingShell final : public Shell {
 public:
  int Run(TFOrtanvel& form) override { return headless_.Run(form); }
  void ProcessMessages() override { ++pumps; }
  void ShowPaneLine(Pane pane, std::string_view line) override {
    shown.push_back({pane, std::string(line)});
  }
  void CloseMainForm() override { ++close_requests; }

  std::vector<ShownLine> shown;
  int pumps = 0;
  int close_requests = 0;

 private:
  HeadlessShell headless_;
};

// Every step a no-op: tests put in the steps they want to see fail.
RunPhases QuietPhases();

// Lines of a text whose every line ends with CR LF; a missing last CR LF is kept as a last line
// with "<no CRLF>" appended, so an assertion shows it.
std::vector<std::string> SplitCrLfLines(std::string_view text);

// Changes the process's working directory for the scope.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& path);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace ortanvel::testing
