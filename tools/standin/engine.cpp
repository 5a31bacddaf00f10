// Placeholder until the engine lands.
#include "tools/standin/engine.h"
