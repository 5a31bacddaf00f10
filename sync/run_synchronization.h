// One complete run: the phases in their fixed order, each inside its guard.
#pragma once

#include <functional>

#include "sync/connection_set.h"
#include "sync/run_outcome.h"

namespace ortanvel {

class Query;
class RunContext;

// The steps of a run; tests replace single steps, the program uses Real(). A step is handed the
// run; in Real() each phase is handed only its own struct from it (sync/phases.h).
struct RunPhases {
  std::function<void(RunContext&)> OpenConfiguration;
  std::function<void(RunContext&, SiteConnection)> OpenSiteConnection;
  // kHeldByAnotherRun: another run of this site is in progress. Steps built by hand run without
  // the lock.
  std::function<SiteLock(RunContext&)> TakeSiteLock = [](RunContext&) { return SiteLock::kHeld; };
  std::function<void(RunContext&)> RefreshDictionary;
  std::function<void(RunContext&)> RefreshUsers;
  std::function<void(RunContext&)> AlignSchema;
  std::function<void(RunContext&)> RunOneTimeScripts;
  std::function<void(RunContext&)> RewriteInstructions;
  // Walks `list` (the run hands it UniQuery2); on failure the guard names the row it stands on.
  std::function<void(RunContext&, Query& list)> RunSyncStatements;
  std::function<void(RunContext&)> SendRunReport;
  // After the report, the run's structured record on the central server; none unless set (the
  // form sets it with run_record = yes). Raises when the record was not delivered.
  std::function<void(RunContext&)> SendRunRecord;
  std::function<void(RunContext&)> CloseAll;

  static RunPhases Real();
};

// Never raises for a failing phase. Returns what the run did (also left in context.Outcome).
RunOutcome RunSynchronization(RunContext& context, const RunPhases& phases);

}  // namespace ortanvel
