// The SQL Server drivers looked for on Windows, newest first.
#include "db/odbc/login_plan.h"

namespace ortanvel::detail {

const std::vector<std::string_view>& PlatformDriverPreference() { return kWindowsDriverPreference; }

}  // namespace ortanvel::detail
