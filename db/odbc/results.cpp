// The ways a request's results are read.
#include "db/odbc/results.h"

#include <algorithm>
#include <string_view>

#include "db/text.h"
#include "db/tsql/statement_text.h"

namespace ortanvel {
namespace {

// Whether the current result's one column is the count the request's trailer reads.
bool IsTransactionCountColumn(SQLHSTMT stmt) {
  SQLWCHAR name[64] = {};
  SQLSMALLINT length = 0;
  // SQLColAttributeW takes and returns the name's length in bytes, so the buffer is given as
  // sizeof(name) and a length of 20 is read below as 10 UTF-16 units.
  if (!SQL_SUCCEEDED(
          SQLColAttributeW(stmt, 1, SQL_DESC_NAME, name, sizeof(name), &length, nullptr)))
    return false;
  const std::u16string_view got(reinterpret_cast<const char16_t*>(name),
                                static_cast<std::size_t>(length) / sizeof(SQLWCHAR));
  return ToUtf8(got) == detail::kTransactionCountColumn;
}

}  // namespace

void FirstRowSet::Take(SQLHSTMT stmt, SQLSMALLINT column_count,
                       std::vector<DiagnosticRecord>& errors) {
  if (kept_) return;
  reader_.Read(stmt, column_count, rows_, errors);
  // Set even when the read gathered errors, so Kept() does not say the rows are complete.
  kept_ = true;
}

void RowsReadPast::Take(SQLHSTMT stmt, SQLSMALLINT, std::vector<DiagnosticRecord>& errors) {
  RowReader::Skip(stmt, errors);
}

void TrailingTransactionCount::Take(SQLHSTMT stmt, SQLSMALLINT column_count,
                                    std::vector<DiagnosticRecord>& errors) {
  // Only the count, when it is the last result, is kept.
  rows_.Clear();
  // Decided afresh for each result: a count followed by another result with columns is dropped
  // again. The column count is tested first, so the name is looked up only for a single column.
  kept_ = column_count == 1 && IsTransactionCountColumn(stmt);
  if (kept_) {
    reader_.Read(stmt, column_count, rows_, errors);
  } else {
    RowReader::Skip(stmt, errors);
  }
}

void LastResultCount::Take(SQLHSTMT stmt, SQLSMALLINT, std::vector<DiagnosticRecord>& errors) {
  // Forgets the previous result's number, so a last result without a row gives none even where an
  // earlier one gave 5.
  count_.reset();
  const SQLRETURN fetched = SQLFetch(stmt);
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  if (SQL_SUCCEEDED(fetched) &&
      SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SBIGINT, &value, 0, &indicator)) &&
      indicator != SQL_NULL_DATA) {
    count_ = static_cast<long long>(value);
  } else if (fetched != SQL_NO_DATA) {
    CollectErrors(fetched, stmt, errors);
  }
}

void PostBatchReport::Take(SQLHSTMT stmt, SQLSMALLINT column_count,
                           std::vector<DiagnosticRecord>&) {
  if (column_count < 4 || !SQL_SUCCEEDED(SQLFetch(stmt))) return;
  SQLBIGINT values[4] = {0, 0, 0, 0};
  // The columns are read in ascending order, which ODBC drivers may require of SQLGetData. A NULL
  // or unreadable value counts as 0: a row of 3, 10, NULL, 0 gives failed_row 3, matched 10,
  // changed 0 and declined false.
  for (SQLUSMALLINT k = 0; k < 4; ++k) {
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt, k + 1, SQL_C_SBIGINT, &values[k], 0, &indicator)) ||
        indicator == SQL_NULL_DATA)
      values[k] = 0;
  }
  // Reached only once a row was fetched, which tells a report of zeros from no report.
  outcome_.reported = true;
  outcome_.failed_row = static_cast<long long>(values[0]);
  outcome_.matched = static_cast<long long>(values[1]);
  outcome_.changed = static_cast<long long>(values[2]);
  outcome_.declined = values[3] != 0;
}

void PrimaryKeyColumns::Take(SQLHSTMT stmt, SQLSMALLINT, std::vector<DiagnosticRecord>&) {
  // Column 4 is COLUMN_NAME, column 5 KEY_SEQ.
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    SQLWCHAR name[256];
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt, 4, SQL_C_WCHAR, name, sizeof name, &ind)) ||
        ind == SQL_NULL_DATA)
      continue;
    // The indicator is in bytes and can exceed what was stored: 12 gives 6 units, while 600 would
    // give 300 and is held to the 255 that fit before the terminator.
    const auto chars = std::min<std::size_t>(static_cast<std::size_t>(ind) / 2, 255);
    names_.push_back(ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), chars)));
  }
}

}  // namespace ortanvel
