// What a run did, for the exit status, the run summary and the metrics: each phase's status and
// counts, whether the report row was sent, and why the run stopped early.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ortanvel {

// The steps of a run in their order; each gets a status.
enum class RunPhase {
  Connect,         // QLM_CONFIG, the site row and the four site connections
  Dictionary,      // the local dictionary from the remote one
  Users,           // the local users from the remote ones
  Schema,          // tables and columns the dictionary lists
  Scripts,         // the one-time scripts
  Rewrite,         // the dictionary name written into the local instructions
  SyncStatements,  // the synchronization statements
  Report,          // the report row
  Close,           // the five disconnects
};
inline constexpr std::size_t kRunPhaseCount = 9;

// The name a phase has in the summary and the metrics labels.
constexpr std::string_view RunPhaseName(RunPhase phase) {
  constexpr std::array<std::string_view, kRunPhaseCount> kNames = {
      "connect", "dictionary",      "users",  "schema", "scripts",
      "rewrite", "sync_statements", "report", "close"};
  return kNames[static_cast<std::size_t>(phase)];
}

enum class PhaseStatus { Skipped, Ok, Failed };

constexpr std::string_view PhaseStatusName(PhaseStatus status) {
  switch (status) {
    case PhaseStatus::Ok:
      return "ok";
    case PhaseStatus::Failed:
      return "failed";
    case PhaseStatus::Skipped:
      break;
  }
  return "skipped";
}

struct RunCounts {
  std::size_t tables_created = 0;
  std::size_t columns_added = 0;
  std::size_t scripts_run = 0;
  std::size_t scripts_failed = 0;
  std::size_t instructions_rewritten = 0;
  std::size_t sync_statements_run = 0;
  std::size_t sync_statements_failed = 0;
};

struct RunOutcome {
  // A phase that ran and logged no error line is ok; one that logged at least one has failed.
  std::array<PhaseStatus, kRunPhaseCount> phases{};
  RunCounts counts;
  std::size_t error_lines = 0;
  bool report_sent = false;
  // The run found another run of this site in progress and did nothing else.
  bool another_run_in_progress = false;
  // The lock file of the working directory could not be trusted: no run at all.
  bool lock_file_refused = false;
  // The run summary or the metrics file could not be written.
  bool record_not_written = false;
  // The run time limit was reached; the phases after the one it stopped were skipped.
  bool time_limit_reached = false;

  PhaseStatus& Status(RunPhase phase) { return phases[static_cast<std::size_t>(phase)]; }
  PhaseStatus Status(RunPhase phase) const { return phases[static_cast<std::size_t>(phase)]; }
};

// The exit status a scheduler sees with `exit_status = errors`: 3 no run (another run was in
// progress, or the lock file was refused), 2 the configuration server or a site connection could
// not be opened (a refused settings file included), 1 the run did not do all it should: an error
// line, a report not delivered, the time limit reached, a summary or metrics file not written;
// 0 none of these.
constexpr int ErrorsExitStatus(const RunOutcome& outcome) {
  if (outcome.another_run_in_progress || outcome.lock_file_refused) return 3;
  if (outcome.Status(RunPhase::Connect) == PhaseStatus::Failed) return 2;
  if (outcome.error_lines > 0 || outcome.Status(RunPhase::Report) == PhaseStatus::Failed ||
      outcome.time_limit_reached || outcome.record_not_written)
    return 1;
  return 0;
}

}  // namespace ortanvel
