// Phase not built yet: an empty call.
#include "sync/phases.h"

namespace ortanvel {

void RefreshDictionary(TFOrtanvel&) {}
void RefreshUsers(TFOrtanvel&) {}

}  // namespace ortanvel
