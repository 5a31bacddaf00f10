// The run summary and the metrics file.
#include "app/run_record.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/whole_file.h"

#include "sync/central_record.h"

namespace ortanvel {
namespace {

using nlohmann::ordered_json;

// Builds the summary JSON and the metrics text from a RunRecord and writes each to its own file.
// Both texts take success from ErrorsExitStatus, so they agree on it for the same record.
// LastSuccessIn reads back from a metrics text the one value that MetricsText carries over through
// previous_success. WriteRunRecord writes the summary first and the metrics second, and asks for a
// new record before each, so that a failure reported in between can show in the later file.
constexpr std::string_view kSummaryNotWritten = "Resumo da Execução (Ortanvel.json) Não Gravado: ";
constexpr std::string_view kMetricsNotWritten = "Arquivo de Métricas Não Gravado: ";

// Keeps the fraction: 1500 milliseconds give 1.5.
double Seconds(std::chrono::system_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Shortest text that reads back as the same number, whatever the locale.
std::string Number(double value) {
  // The shortest form of a double fits well within 64 characters, so the result needs no error
  // check. to_chars writes no closing zero, hence the string is cut at result.ptr.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The counts a phase has in the summary; the phases without counts have none.
ordered_json PhaseJson(RunPhase phase, const RunOutcome& outcome) {
  const RunCounts& counts = outcome.counts;
  // An ordered_json keeps its keys in the order they are first assigned, so the order of these
  // lines is the order in the file.
  ordered_json entry;
  entry["name"] = RunPhaseName(phase);
  entry["status"] = PhaseStatusName(outcome.Status(phase));
  switch (phase) {
    case RunPhase::Schema:
      entry["tables_created"] = counts.tables_created;
      entry["columns_added"] = counts.columns_added;
      break;
    case RunPhase::Scripts:
      entry["scripts_run"] = counts.scripts_run;
      entry["scripts_failed"] = counts.scripts_failed;
      break;
    case RunPhase::Rewrite:
      entry["instructions_rewritten"] = counts.instructions_rewritten;
      break;
    case RunPhase::SyncStatements:
      entry["statements_run"] = counts.sync_statements_run;
      entry["statements_failed"] = counts.sync_statements_failed;
      break;
    default:
      break;
  }
  return entry;
}

// One series: HELP, TYPE and its samples (each a label set, possibly empty, and a value).
void Series(std::string& text, std::string_view name, std::string_view help,
            const std::vector<std::pair<std::string, std::string>>& samples) {
  text += "# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += name;
  text += " gauge\n";
  // The labels follow the name without a space, so they must bring their own braces:
  // name{phase="x"} 1. With empty labels the line is just the name and the value.
  for (const auto& [labels, value] : samples) {
    text += name;
    text += labels;
    text += ' ';
    text += value;
    text += '\n';
  }
}

}  // namespace

// Only the closing Z is added here; the rest of the format rests on DatetimeText.
std::string IsoUtc(std::chrono::system_clock::time_point when) { return DatetimeText(when) + "Z"; }

std::string SummaryJson(const RunRecord& record) {
  const RunOutcome& outcome = record.outcome;
  ordered_json summary;
  summary["version"] = record.version;
  summary["start"] = IsoUtc(record.start);
  summary["end"] = IsoUtc(record.end);
  summary["duration_seconds"] = Seconds(record.end - record.start);
  summary["arguments"] = record.arguments;
  summary["exit_status"] = ErrorsExitStatus(outcome);
  ordered_json phases = ordered_json::array();
  // The cast needs the RunPhase values to run from 0 to kRunPhaseCount - 1 without gaps; the
  // phases are listed in that order.
  for (std::size_t i = 0; i < kRunPhaseCount; ++i)
    phases.push_back(PhaseJson(static_cast<RunPhase>(i), outcome));
  summary["phases"] = std::move(phases);
  summary["report_sent"] = outcome.report_sent;
  summary["another_run_in_progress"] = outcome.another_run_in_progress;
  summary["lock_file_refused"] = outcome.lock_file_refused;
  summary["time_limit_reached"] = outcome.time_limit_reached;
  summary["error_lines"] = record.error_lines;
  // A server's message is not always valid UTF-8: such bytes become U+FFFD, the rest is kept.
  return summary.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string MetricsText(const RunRecord& record) {
  const RunOutcome& outcome = record.outcome;
  // Wraps a single value as a series with one sample and no labels.
  const auto one = [](std::string value) {
    return std::vector<std::pair<std::string, std::string>>{{"", std::move(value)}};
  };
  const auto count = [&](std::size_t value) { return one(std::to_string(value)); };
  std::string text;
  Series(text, "ortanvel_last_run_timestamp_seconds",
         "When the last run ended, in seconds since the Unix epoch.",
         one(Number(Seconds(record.end.time_since_epoch()))));
  Series(text, "ortanvel_last_run_duration_seconds", "How long the last run took, in seconds.",
         one(Number(Seconds(record.end - record.start))));
  Series(text, "ortanvel_last_run_success", "1 when the last run logged no error line, else 0.",
         one(ErrorsExitStatus(outcome) == 0 ? "1" : "0"));
  Series(text, "ortanvel_last_run_error_lines", "Error lines the last run logged.",
         count(outcome.error_lines));
  std::vector<std::pair<std::string, std::string>> phases;
  // Each phase gets a sample in every run, and a status other than Failed gives 0, so no phase's
  // series comes and goes between runs.
  for (std::size_t i = 0; i < kRunPhaseCount; ++i) {
    const auto phase = static_cast<RunPhase>(i);
    phases.emplace_back("{phase=\"" + std::string(RunPhaseName(phase)) + "\"}",
                        outcome.Status(phase) == PhaseStatus::Failed ? "1" : "0");
  }
  Series(text, "ortanvel_last_run_phase_failed", "1 when the phase failed in the last run, else 0.",
         phases);
  Series(text, "ortanvel_last_run_scripts_run", "One-time scripts the last run ran and journaled.",
         count(outcome.counts.scripts_run));
  Series(text, "ortanvel_last_run_tables_created", "Tables the last run created.",
         count(outcome.counts.tables_created));
  Series(text, "ortanvel_last_run_columns_added", "Columns the last run added.",
         count(outcome.counts.columns_added));
  Series(text, "ortanvel_last_run_scripts_failed",
         "One-time scripts that failed in the last run (they run again next time).",
         count(outcome.counts.scripts_failed));
  Series(text, "ortanvel_last_run_report_sent",
         "1 when the last run's report row reached SYNC_QLM_LOCAL, else 0.",
         one(outcome.report_sent ? "1" : "0"));
  // Kept from run to run: a failing run leaves the time of the last good one.
  const bool success = ErrorsExitStatus(outcome) == 0;
  // The earlier value is passed on as text, so its digits don't change however many failing runs
  // follow.
  const std::string last_success =
      success ? Number(Seconds(record.end.time_since_epoch())) : record.previous_success;
  // When no run has succeeded yet there is no time to give; the series is left out, since a 0
  // would read as a success in 1970.
  if (!last_success.empty()) {
    Series(text, "ortanvel_last_success_timestamp_seconds",
           "When the last run that logged no error line ended, in seconds since the Unix epoch.",
           one(last_success));
  }
  Series(text, "ortanvel_build_info", "The program's version, as a label; the value is 1.",
         {{"{version=\"" + record.version + "\"}", "1"}});
  return text;
}

std::string LastSuccessIn(std::string_view metrics_text) {
  // The leading newline ties the match to the start of a line, so the HELP and TYPE lines, which
  // also hold the name, don't match. The closing space keeps out longer names.
  constexpr std::string_view kName = "\nortanvel_last_success_timestamp_seconds ";
  // The added newline lets a series on the very first line match too.
  const std::string text = "\n" + std::string(metrics_text);
  const std::size_t at = text.find(kName);
  if (at == std::string::npos) return {};
  const std::size_t start = at + kName.size();
  // If the last line has no newline, find returns npos and the count is still larger than what is
  // left, so substr stops at the end of the text.
  const std::string value = text.substr(start, text.find('\n', start) - start);
  // Only a number is carried over, never whatever else the file may hold.
  double parsed = 0;
  // The whole value must be used up by the number: "12x", or a number followed by a carriage
  // return, is refused, and so is an empty value.
  const auto result = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (result.ec != std::errc() || result.ptr != value.data() + value.size()) return {};
  return value;
}

void WriteRunRecord(const Settings& settings, const std::filesystem::path& summary_path,
                    const std::function<RunRecord()>& record,
                    const std::function<void(const std::string&)>& failed) {
  // Any setting other than "no" leaves the summary on.
  const bool summary = settings.summary != "no";
  bool summary_written = false;
  const auto write_summary = [&] {
    // The record is asked for inside the lambda, so a second call writes the state of that moment.
    // The flag is set only once the write has returned, and a throw leaves it as it was.
    WriteWholeFile(summary_path, SummaryJson(record()), FileReaders::Owner);
    summary_written = true;
  };
  if (summary) {
    try {
      write_summary();
    } catch (const std::exception& e) {
      // Reported before the metrics are built, so the record asked for next can already count this
      // failure.
      failed(std::string(kSummaryNotWritten) + e.what());
    }
  }
  // An empty name turns the metrics file off; the summary has been dealt with by then.
  if (settings.metrics_file.empty()) return;
  try {
    WriteWholeFile(settings.metrics_file, MetricsText(record()), FileReaders::Everyone);
  } catch (const std::exception& e) {
    failed(std::string(kMetricsNotWritten) + e.what());
    // Only a summary that was written is now out of date, as it lacks the metrics failure; one
    // that failed before is not tried again.
    if (summary_written) {
      try {
        write_summary();
      } catch (const std::exception&) {
        // It was written a moment ago: the one before stays, and the log has the line.
      }
    }
  }
}

}  // namespace ortanvel
