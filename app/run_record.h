// What a run leaves behind for schedulers and monitoring: the run summary (Ortanvel.json) and the
// metrics file (the node exporter's textfile format), each written whole or not at all.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/settings/settings.h"
#include "sync/run_outcome.h"

namespace ortanvel {

struct RunRecord {
  std::string version;
  std::chrono::system_clock::time_point start, end;
  std::vector<std::string> arguments;  // the two arguments of the run ("" when missing)
  RunOutcome outcome;
  std::vector<std::string> error_lines;  // as logged: time stamp, message, passwords hidden
  // The end of the last successful run before this one, Unix seconds as the metrics wrote it.
  std::string previous_success;
};

// UTC, ISO 8601 with milliseconds: 2026-03-01T12:00:00.250Z.
std::string IsoUtc(std::chrono::system_clock::time_point when);

// The run summary as JSON text.
std::string SummaryJson(const RunRecord& record);
// The metrics in the Prometheus text format, each series with its HELP and TYPE lines.
std::string MetricsText(const RunRecord& record);
// The value of ortanvel_last_success_timestamp_seconds in a metrics text; "" when it has none.
std::string LastSuccessIn(std::string_view metrics_text);

// Writes the summary to `summary_path` (unless the settings turn it off) and the metrics file the
// settings name, each through WriteWholeFile: the summary for its owner alone, the metrics for
// every reader. `record` is asked for the record before each file; `failed` hears of each file that
// could not be written (the metrics then say the run failed), and when the metrics file fails
// after the summary was written, the summary is written once more with that failure in it.
void WriteRunRecord(const Settings& settings, const std::filesystem::path& summary_path,
                    const std::function<RunRecord()>& record,
                    const std::function<void(const std::string&)>& failed);

}  // namespace ortanvel
