// The SQL Server drivers looked for on Linux, newest first.
#include "db/connection_detail.h"

namespace ortanvel::detail {

const std::vector<std::string_view>& PlatformDriverPreference() { return kLinuxDriverPreference; }

}  // namespace ortanvel::detail
