// A data source that exists only while one login runs: the way to hand FreeTDS a password its
// connection-string parser would change.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/odbc/odbc.h"

namespace ortanvel {

bool TemporaryDsnAvailable() noexcept;

// SQLConnectW on `dbc` through a data source holding `attributes`; user name and password go as
// arguments, unchanged. Returns the SQLConnectW result (diagnostics stay on `dbc`).
SQLRETURN ConnectThroughTemporaryDsn(
    SQLHDBC dbc, const std::vector<std::pair<std::string, std::string>>& attributes,
    std::string_view user, std::string_view password);

}  // namespace ortanvel
