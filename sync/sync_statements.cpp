// Phase not built yet: an empty call.
#include "sync/phases.h"

namespace ortanvel {

void RunSyncStatements(TFOrtanvel&) {}

}  // namespace ortanvel
