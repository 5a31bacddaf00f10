// Run phases for the tests: the real run with chosen steps doing nothing.
#include "tests/support/phase_selection.h"

#include <algorithm>

namespace ortanvel::testing {

RunPhases RewriteAndStatements() {
  return WithIdleSteps(RunPhases::Real(), &RunPhases::RefreshDictionary, &RunPhases::RefreshUsers,
                       &RunPhases::AlignSchema, &RunPhases::RunOneTimeScripts,
                       &RunPhases::SendRunReport);
}

std::vector<std::string> PhaseLines(const std::vector<std::string>& log) {
  const auto at = std::find(log.begin(), log.end(), kLastConnectedLine);
  if (at == log.end()) return log;
  return {at + 1, log.end()};
}

}  // namespace ortanvel::testing
