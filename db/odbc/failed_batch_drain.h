// A driver workaround: the rest of a batch whose first statement failed, read in the driver itself
// where the driver manager ends the batch (the request loop calls it, db/odbc/request.cpp).
#pragma once

#include <vector>

#include "db/odbc/diagnostics.h"
#include "db/odbc/odbc.h"

namespace ortanvel {

// unixODBC answers SQLMoreResults itself (SQL_NO_DATA) once SQLExecDirect has returned SQL_ERROR,
// although the driver still holds the batch's later results. This walks them in the driver
// itself and returns their error records; empty where that cannot be done.
std::vector<DiagnosticRecord> DrainBatchInDriver(SQLHDBC dbc, SQLHSTMT stmt);

}  // namespace ortanvel
