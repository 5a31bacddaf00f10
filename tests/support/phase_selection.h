// Run phases for the tests: the real run with chosen steps doing nothing, and the log lines that
// the steps after the connections wrote.
#pragma once

#include <string>
#include <vector>

#include "app/POrtanvel.h"
#include "sync/run_synchronization.h"

namespace ortanvel::testing {

// `phases` with each of the steps `idle` (pointers to members of RunPhases) doing nothing.
template <class... Steps>
RunPhases WithIdleSteps(RunPhases phases, Steps... idle) {
  ((phases.*idle = [](RunContext&, auto&&...) {}), ...);
  return phases;
}

// The connections, the rewrite of the instructions and the synchronization statements; every
// other phase does nothing.
RunPhases RewriteAndStatements();

// The last of the lines the connections log.
inline constexpr char kLastConnectedLine[] = "Conexão com Dicionário Remoto Estabelecida";

// The lines after the connection lines (the whole log when that line is missing).
std::vector<std::string> PhaseLines(const std::vector<std::string>& log);

}  // namespace ortanvel::testing
