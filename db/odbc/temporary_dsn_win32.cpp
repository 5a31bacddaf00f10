// Windows: no temporary data source (the Microsoft drivers take every password quoted).
#include "db/odbc/error.h"
#include "db/odbc/temporary_dsn.h"

namespace ortanvel {

bool TemporaryDsnAvailable() noexcept { return false; }

SQLRETURN ConnectThroughTemporaryDsn(SQLHDBC,
                                     const std::vector<std::pair<std::string, std::string>>&,
                                     std::string_view, std::string_view) {
  throw OdbcError("No temporary data source can be made on this system.");
}

}  // namespace ortanvel
