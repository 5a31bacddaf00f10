// The main form: its components and the start timer's tick.
#include "app/POrtanvel.h"

#include "app/central_delivery.h"
#include "app/run_record.h"

#include <fstream>
#include <sstream>

namespace ortanvel {

TFOrtanvel::TFOrtanvel(Shell& shell, const Clock& clock, RunPhases phases, Settings settings,
                       std::vector<std::string> arguments)
    : shell_(shell),
      clock_(clock),
      phases_(std::move(phases)),
      Log(shell, clock),
      Context(Log, std::move(settings), std::move(arguments)) {
  if (Context.settings().run_record == "yes" && !phases_.SendRunRecord)
    phases_.SendRunRecord = [this](RunContext& context) { SendRunRecord(context); };
}

void TFOrtanvel::Timer1Timer() {
  Timer1.Enabled = false;
  start_ = clock_.Now();
  RunSynchronization(Context, phases_);
  ran_ = true;
  RecordRun(start_, clock_.Now());
  shell_.CloseMainForm();
}

int TFOrtanvel::ExitCode() const noexcept {
  if (!ran_ || Context.settings().exit_status != "errors") return 0;
  return ErrorsExitStatus(Context.Outcome);
}

namespace {

// A file beside the log files.
std::string BesideLog(const std::string& log, std::string_view name) {
  const std::size_t slash = log.find_last_of("/\\");
  return (slash == std::string::npos ? std::string() : log.substr(0, slash + 1)) +
         std::string(name);
}

}  // namespace

std::string TFOrtanvel::SummaryFileName() const {
  return BesideLog(Log.LogFileName, "Ortanvel.json");
}

std::string TFOrtanvel::SpoolDirectoryName() const {
  return BesideLog(Log.LogFileName, "Ortanvel.spool");
}

void TFOrtanvel::SendRunRecord(RunContext& context) {
  const RunRecord record{ORTANVEL_VERSION,
                         start_,
                         clock_.Now(),
                         {context.ParamStr(1), context.ParamStr(2)},
                         context.Outcome,
                         Log.ErrorLines(),
                         {}};
  DeliverCentralRecord(context, CentralRecordOf(context, record), SpoolDirectoryName(),
                       SpoolLimit(context.settings()));
}

void TFOrtanvel::RecordRun(std::chrono::system_clock::time_point start,
                           std::chrono::system_clock::time_point end) noexcept {
  const Settings& settings = Context.settings();
  const bool summary = settings.summary != "no";
  if (!summary && settings.metrics_file.empty()) return;
  try {
    RunRecord record{
        ORTANVEL_VERSION, start, end, {Context.ParamStr(1), Context.ParamStr(2)}, Context.Outcome,
        Log.ErrorLines(), {}};
    if (!settings.metrics_file.empty()) {
      std::ifstream previous(settings.metrics_file, std::ios::binary);
      std::ostringstream text;
      text << previous.rdbuf();
      record.previous_success = LastSuccessIn(text.str());
    }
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
