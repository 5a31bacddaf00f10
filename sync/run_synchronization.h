// One complete run: the phases in their fixed order, each inside its guard.
#pragma once

#include <functional>

#include "db/connection_set.h"

namespace ortanvel {

class TFOrtanvel;

// The steps of a run; tests replace single steps, the program uses Real().
struct RunPhases {
  std::function<void(TFOrtanvel&)> OpenConfiguration;
  std::function<void(TFOrtanvel&, SiteConnection)> OpenSiteConnection;
  std::function<void(TFOrtanvel&)> RefreshDictionary;
  std::function<void(TFOrtanvel&)> RefreshUsers;
  std::function<void(TFOrtanvel&)> AlignSchema;
  std::function<void(TFOrtanvel&)> RunOneTimeScripts;
  std::function<void(TFOrtanvel&)> RewriteInstructions;
  std::function<void(TFOrtanvel&)> RunSyncStatements;
  std::function<void(TFOrtanvel&)> SendRunReport;
  std::function<void(TFOrtanvel&)> CloseAll;

  static RunPhases Real();
};

// Never raises for a failing phase; only closing the connections at the end may raise.
void RunSynchronization(TFOrtanvel& form);

}  // namespace ortanvel
