// Placeholder until the connection set lands.
#include "db/connection_set.h"

namespace ortanvel {

void OpenConfiguration(TFOrtanvel&) {}
void OpenSiteConnection(TFOrtanvel&, SiteConnection) {}
void CloseAll(TFOrtanvel&) {}
void ConfigureConnections(TFOrtanvel&) {}

}  // namespace ortanvel
