// The demo site's expected runs: the whole log of a first and a second run, the database effects
// of a synchronized demo site, and the checks shared by the Linux and the Wine end-to-end tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/site_fixture.h"

namespace ortanvel::testing {

inline constexpr char kLogHeader[] = "Compatível com a versão 8.xxxxx do QLM";

// Messages of the demo site's first run, in order, and of a second run at once (no table created
// or altered, no script run again).
std::vector<std::string> DemoFirstRunLog(Site& site);
std::vector<std::string> DemoSecondRunLog(Site& site);

// The lines of a run (or of its expected run) as the site's server can be held to. The program
// reads the SYNC_ statements without ORDER BY, so a real server may hand them over in any order
// (SQL Server promises none; Babelfish gives its heap order, which the run's own rewrite of those
// rows changes): there each statement's two lines ("Execucando X", then its outcome) are put in
// the order of the names. On the stand-ins the lines are left as they are.
std::vector<std::string> InRunOrder(Site& site, std::vector<std::string> lines);

// The database effects a synchronized demo site shows.
void ExpectDemoSiteSynchronized(Site& site);
// No password of the site in the run's outputs, its files or any report row.
void ExpectNoLeak(Site& site, const ProgramRun& run);
// Both files start with the header line.
void ExpectHeaders(const ProgramRun& run);

// Two runs at once on a fresh demo site, each made by `run_once` (log texts in UTF-8): the first
// run's whole log, every database effect, the report rows; the second run doing less.
void ExpectFirstAndSecondRun(Site& site, const std::function<ProgramRun()>& run_once);

}  // namespace ortanvel::testing
