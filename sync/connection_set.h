// The site lookup and the five connections: QLM_CONFIG, then the four site connections.
#pragma once

namespace ortanvel {

class RunContext;

enum class SiteConnection { Dados, Dicionario, Dados_Remoto, Dicionario_Remoto };

// Opens QLM_Config_DB on the server of argument 1 and the site row query. Raises on failure.
void OpenConfiguration(RunContext& context);
// Opens one site connection with the primary, then once the alternate password. Never raises:
// a failure is logged as that connection's error line.
void OpenSiteConnection(RunContext& context, SiteConnection which);
// Disconnects the five connections in order; raises if a disconnect fails.
void CloseAll(RunContext& context);

// Binds the connections' fixed settings (application names, lock time-outs, logins, driver) from
// the settings; called once when the context is built.
void ConfigureConnections(RunContext& context);

}  // namespace ortanvel
