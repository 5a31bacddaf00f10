// The main form: owns the run log, the run context and the start timer for the life of the
// process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/clock.h"
#include "app/run_log.h"
#include "app/shell.h"
#include "db/settings/settings.h"
#include "sync/run_context.h"
#include "sync/run_synchronization.h"

namespace ortanvel {

// The one-shot start timer: armed when the form is built, disabled by its own tick handler.
struct StartTimer {
  int Interval = 1000;  // milliseconds
  bool Enabled = true;
};

// The notification-area icon's settings; the shell reads them when it builds the icon.
struct TrayIconSettings {
  bool HideOnStartup = true;  // the form stays hidden until the icon is double-clicked
  bool ShowTooltip = false;   // the icon's tooltip would show the application title
};

class TFOrtanvel {
 public:
  TFOrtanvel(Shell& shell, const Clock& clock, RunPhases phases, Settings settings,
             std::vector<std::string> arguments);
  TFOrtanvel(const TFOrtanvel&) = delete;
  TFOrtanvel& operator=(const TFOrtanvel&) = delete;

  // The start timer's tick: disable Timer1, run once, leave the run summary and the metrics,
  // close the form.
  void Timer1Timer();

  // The process exit status: 0 with `exit_status = always-zero` (the default) or before the run;
  // with `errors`, the run's (ErrorsExitStatus).
  int ExitCode() const noexcept;
  // Where the run summary goes: Ortanvel.json beside the log files.
  std::string SummaryFileName() const;
  // Where run records wait that could not be delivered: Ortanvel.spool beside the log files.
  std::string SpoolDirectoryName() const;

  const RunPhases& phases() const noexcept { return phases_; }

  // --- form geometry and look ---
  static constexpr std::string_view kCaption = "Sincronização Local";
  static constexpr std::string_view kApplicationTitle = "Sincronização do QLM_LOCAL";
  static constexpr int kLeft = 338, kTop = 233, kWidth = 578, kHeight = 273;
  static constexpr int kMemo2Height = 126;

 private:
  Shell& shell_;
  const Clock& clock_;
  RunPhases phases_;
  bool ran_ = false;
  std::chrono::system_clock::time_point start_{};

  // The run record on the central server, with the spooled ones first.
  void SendRunRecord(RunContext& context);

  // Writes the summary and the metrics file the settings ask for; never raises.
  void RecordRun(std::chrono::system_clock::time_point start,
                 std::chrono::system_clock::time_point end) noexcept;

 public:
  // --- components ---
  StartTimer Timer1;
  TrayIconSettings RzTrayIcon1;
  FormRunLog Log;      // Memo1, Memo2 and the two log files
  RunContext Context;  // the connections, statement holders and state the phases work on
};

}  // namespace ortanvel
