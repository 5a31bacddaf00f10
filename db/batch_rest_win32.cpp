// Windows: the driver manager passes SQLMoreResults on after a failed statement.
#include "db/batch_rest.h"

namespace ortanvel {

std::vector<DiagnosticRecord> DrainBatchInDriver(SQLHDBC, SQLHSTMT) { return {}; }

}  // namespace ortanvel
