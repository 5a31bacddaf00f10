// Run phases for the tests: the real run with chosen steps doing nothing, and the log lines that
// the steps after the connections wrote.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/POrtanvel.h"
#include "sync/run_synchronization.h"

namespace ortanvel::testing {

// A step of the run that takes the form alone (every step but OpenSiteConnection).
using FormStep = std::function<void(TFOrtanvel&)> RunPhases::*;

// `phases` with each step in `idle` doing nothing.
RunPhases WithIdleSteps(RunPhases phases, std::initializer_list<FormStep> idle);

// The connections, the rewrite of the instructions and the synchronization statements; every
// other phase does nothing.
RunPhases RewriteAndStatements();

// The last of the lines the connections log.
inline constexpr char kLastConnectedLine[] = "Conexão com Dicionário Remoto Estabelecida";

// The lines after the connection lines (the whole log when that line is missing).
std::vector<std::string> PhaseLines(const std::vector<std::string>& log);

}  // namespace ortanvel::testing
