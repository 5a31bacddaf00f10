// Placeholder until settings land.
#include "db/settings.h"

namespace ortanvel {

Settings LoadSettings() { return {}; }
Settings ParseSettings(std::string_view, std::string_view) { return {}; }

}  // namespace ortanvel
