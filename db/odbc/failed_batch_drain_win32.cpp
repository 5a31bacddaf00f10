// Windows: the driver manager passes SQLMoreResults on after a failed statement.
#include "db/odbc/failed_batch_drain.h"

namespace ortanvel {

std::vector<DiagnosticRecord> DrainBatchInDriver(SQLHDBC, SQLHSTMT) { return {}; }

}  // namespace ortanvel
