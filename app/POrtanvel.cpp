// The main form: its components and the start timer's tick.
#include "app/POrtanvel.h"

#include "app/central_delivery.h"
#include "app/run_record.h"
#include "app/whole_file.h"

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
  DeliverCentralRecord(context.ForReport(), CentralRecordOf(context, record), SpoolDirectoryName(),
                       SpoolLimit(context.settings()));
}

void TFOrtanvel::RecordRun(std::chrono::system_clock::time_point start,
                           std::chrono::system_clock::time_point end) noexcept {
  try {
    // The last success is carried over from the metrics file as it stands: read only when it is
    // a regular file, so a link or FIFO planted there is neither followed nor waited on.
    std::string previous_success;
    if (const std::string& metrics = Context.settings().metrics_file; !metrics.empty()) {
      if (const auto text = ReadRegularFile(metrics)) previous_success = LastSuccessIn(*text);
    }
    WriteRunRecord(
        Context.settings(), SummaryFileName(),
        [&] {
          return RunRecord{ORTANVEL_VERSION,
                           start,
                           end,
                           {Context.ParamStr(1), Context.ParamStr(2)},
                           Context.Outcome,
                           Log.ErrorLines(),
                           previous_success};
        },
        [&](const std::string& why) {
          Context.Outcome.record_not_written = true;
          // The local log tells why: the report has gone, the panes and files are still open.
          Context.log().AddLogLine("S", why);
        });
  } catch (...) {
    // Out of memory at worst: the run itself is over and logged.
  }
}

}  // namespace ortanvel
