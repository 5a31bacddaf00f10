// The main form: its components and the start timer's tick.
#include "app/POrtanvel.h"

#include "app/run_record.h"

namespace ortanvel {

TFOrtanvel::TFOrtanvel(Shell& shell, const Clock& clock, RunPhases phases, Settings settings,
                       std::vector<std::string> arguments)
    : shell_(shell),
      clock_(clock),
      phases_(std::move(phases)),
      Log(shell, clock),
      Context(Log, std::move(settings), std::move(arguments)) {}

void TFOrtanvel::Timer1Timer() {
  Timer1.Enabled = false;
  const auto start = clock_.Now();
  RunSynchronization(Context, phases_);
  ran_ = true;
  RecordRun(start, clock_.Now());
  shell_.CloseMainForm();
}

int TFOrtanvel::ExitCode() const noexcept {
  if (!ran_ || Context.settings().exit_status != "errors") return 0;
  return ErrorsExitStatus(Context.Outcome);
}

std::string TFOrtanvel::SummaryFileName() const {
  const std::string& log = Log.LogFileName;
  const std::size_t slash = log.find_last_of("/\\");
  return (slash == std::string::npos ? std::string() : log.substr(0, slash + 1)) + "Ortanvel.json";
}

void TFOrtanvel::RecordRun(std::chrono::system_clock::time_point start,
                           std::chrono::system_clock::time_point end) noexcept {
  const Settings& settings = Context.settings();
  const bool summary = settings.summary != "no";
  if (!summary && settings.metrics_file.empty()) return;
  try {
    const RunRecord record{
        ORTANVEL_VERSION, start,           end, {Context.ParamStr(1), Context.ParamStr(2)},
        Context.Outcome,  Log.ErrorLines()};
    // Each file stands alone: one that cannot be written leaves the other one be.
    if (summary) {
      try {
        WriteFileAtomically(SummaryFileName(), SummaryJson(record));
      } catch (...) {
      }
    }
    if (!settings.metrics_file.empty()) {
      try {
        WriteFileAtomically(settings.metrics_file, MetricsText(record));
      } catch (...) {
      }
    }
  } catch (...) {
    // Out of memory at worst: the run itself is over and logged.
  }
}

}  // namespace ortanvel
