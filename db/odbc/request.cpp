// One request on a connection: its statement, its text sent, every result of its batch walked.
#include "db/odbc/request.h"

#include <algorithm>
#include <cstddef>

#include "db/odbc/cancellation.h"
#include "db/odbc/diagnostics.h"
#include "db/odbc/failed_batch_drain.h"
#include "db/odbc/session.h"

namespace ortanvel {
namespace {

WatchedStatement NewStatement(Connection& connection, SQLHDBC dbc) {
  Cancellation* cancellation = connection.GetCancellation();
  if (cancellation != nullptr) cancellation->ThrowIfCancelled();
  SQLHANDLE s = nullptr;
  CheckOdbc(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_HANDLE_DBC, dbc,
            "Allocating a statement");
  WatchedStatement stmt(s, cancellation, session::LinkSocket(connection));
  // No statement time-out, except that with a deadline a statement gives up at the latest when
  // its driver's own time-out passes it: where a link cannot be cut (Windows), that still ends a
  // statement whose server answers neither it nor its cancel.
  const SQLULEN timeout =
      cancellation != nullptr ? cancellation->SecondsLeft().value_or(0) : SQLULEN{0};
  SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
  return stmt;
}

}  // namespace

bool CollectErrors(SQLRETURN rc, SQLHSTMT stmt, std::vector<DiagnosticRecord>& errors) {
  if (rc == SQL_SUCCESS || rc == SQL_NO_DATA || rc == SQL_NEED_DATA) return false;
  auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
  const bool any = !records.empty();
  const std::size_t before = errors.size();
  for (auto& record : records) {
    if (IsInformational(record)) continue;
    errors.push_back(std::move(record));
  }
  if (rc == SQL_ERROR && errors.size() == before)
    errors.push_back({"HY000", 0, "The statement failed without a message from the driver."});
  return any;
}

Request::Request(Connection& connection, SQLHDBC dbc)
    : connection_(connection), dbc_(dbc), stmt_(NewStatement(connection, dbc)) {}

void Request::Send(std::u16string& text, ResultConsumer& consumer) {
  Walk(SQLExecDirectW(stmt_.get(), reinterpret_cast<SQLWCHAR*>(text.data()),
                      static_cast<SQLINTEGER>(text.size())),
       consumer);
}

void Request::Walk(SQLRETURN rc, ResultConsumer& consumer) {
  SQLHSTMT s = stmt_.get();
  for (bool first = true;; first = false) {
    if (rc == SQL_INVALID_HANDLE) break;
    const std::size_t before = errors_.size();
    const bool reported = CollectErrors(rc, s, errors_);
    if (SQL_SUCCEEDED(rc)) {
      SQLSMALLINT column_count = 0;
      const SQLRETURN counted = SQLNumResultCols(s, &column_count);
      if (!SQL_SUCCEEDED(counted)) {
        CollectErrors(counted, s, errors_);
        column_count = 0;
      }
      if (column_count > 0) consumer.Take(s, column_count, errors_);
    }
    // A failure without any record would repeat forever; a lost link ends the walk too.
    if (rc == SQL_ERROR && !reported) break;
    if (rc == SQL_ERROR && ConnectionDead(dbc_)) {
      link_lost_ = true;
      break;
    }
    if (std::any_of(errors_.begin() + static_cast<std::ptrdiff_t>(before), errors_.end(),
                    [](const DiagnosticRecord& e) { return IsLinkLost(e.sqlstate); }))
      break;
    const SQLRETURN previous = rc;
    rc = SQLMoreResults(s);
    if (rc == SQL_NO_DATA) {
      // unixODBC answers SQL_NO_DATA itself after a first result that failed, although the driver
      // still holds the batch's later results: they are read in the driver.
      if (previous == SQL_ERROR && first) {
        auto rest = DrainBatchInDriver(dbc_, s);
        errors_.insert(errors_.end(), rest.begin(), rest.end());
      }
      break;
    }
  }
}

void Request::ThrowErrors() {
  if (errors_.empty()) return;
  ThrowIfCancelled(connection_);
  Fail(connection_, errors_);
}

void ThrowIfCancelled(Connection& connection) {
  if (Cancellation* cancellation = connection.GetCancellation(); cancellation != nullptr)
    cancellation->ThrowIfCancelled();
}

void Fail(Connection& connection, const std::vector<DiagnosticRecord>& errors) {
  for (const auto& e : errors)
    if (IsLinkLost(e.sqlstate)) connection.MarkLinkLost();
  throw ErrorFromRecords(errors, "The statement failed.");
}

}  // namespace ortanvel
