// The site lookup and the five connections: QLM_CONFIG, then the four site connections. These
// steps work on the whole run (the settings, the log, the run's cancellation and outcome) and
// reach the connections through RunContext::ForConnectionSet().
#pragma once

#include <optional>
#include <string>

namespace ortanvel {

class Connection;
class RunContext;
class RunServices;

enum class SiteConnection { Dados, Dicionario, Dados_Remoto, Dicionario_Remoto };

// Opens QLM_Config_DB on the server of argument 1 and the site row query. Raises on failure.
void OpenConfiguration(RunContext& context);
// Opens one site connection with the primary, then once the alternate password. A failure is
// logged as that connection's error line; only the run's cancellation (RunCancelled) raises.
void OpenSiteConnection(RunContext& context, SiteConnection which);
enum class SiteLock {
  kHeld,              // this run holds it
  kHeldByAnotherRun,  // another run of this site holds it: this run must change nothing
  kAtNextLogin,       // the local data connection is not open: its next login takes it first
};

// Takes the site lock on the local data connection, held until that session ends (a killed run
// leaves none behind). From here on every login of that connection takes it again before anything
// else is sent on it; when another run holds it by then, the run is cancelled (every later
// statement refused), Outcome.another_run_in_progress is set and the login raises RunCancelled
// with a line that says so. Raises when the server answers with an error or a result that is no
// lock decision.
SiteLock TakeSiteLock(RunContext& context);
// Connects, trying a login that the server refused for now (full, busy, timed out, link reset)
// again with the same password after a growing random wait, while the next attempt starts within
// login_retry_seconds of the first and before the run's time limit; each such attempt's message
// is logged once as an ordinary line. Raises the failure of the last attempt.
void ConnectRetrying(const RunServices& context, Connection& connection,
                     const std::optional<std::string>& password);
// Closes a central connection after the last phase before the report that uses it, so that it
// holds no connection of the central server while the run works on the local side (the report
// opens the remote data connection again). A failed close is kept for CloseAll, whose line at the
// end of the run reports it.
void ReleaseConnection(RunContext& context, Connection& connection);
// Disconnects the five connections in order; raises if a disconnect fails (or one released
// earlier failed to close).
void CloseAll(RunContext& context);

// Binds the connections' fixed settings (application names, lock time-outs, logins, driver) from
// the settings; called once when the context is built.
void ConfigureConnections(RunContext& context);

}  // namespace ortanvel
