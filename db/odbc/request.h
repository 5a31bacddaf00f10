// One request on a connection: a statement registered with the run's cancellation, the text sent,
// every result of its batch walked and handed to a result consumer (db/odbc/results.h), the errors
// of all of them gathered. Query, the posts, the batched posts and Transaction all send through it.
#pragma once

#include <string>
#include <vector>

#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/odbc.h"
#include "db/odbc/watched_statement.h"

namespace ortanvel {

// Reads the results of a request. Each result with columns is handed over positioned before its
// first row: the consumer reads its rows, or reads past them, or leaves them to the driver (the
// next result discards them). Errors met among the rows go to `errors`.
class ResultConsumer {
 public:
  virtual void Take(SQLHSTMT stmt, SQLSMALLINT column_count,
                    std::vector<DiagnosticRecord>& errors) = 0;

 protected:
  ~ResultConsumer() = default;
};

// The diagnostics of `rc` on `stmt` that are errors, added to `errors`: warnings, PRINT, RAISERROR
// of severity 10 or less and context changes are not, even where they share a failed result with an
// error; a failure without any record is one of its own. Returns whether the driver gave any
// record.
bool CollectErrors(SQLRETURN rc, SQLHSTMT stmt, std::vector<DiagnosticRecord>& errors);

class Request {
 public:
  // A new statement on `dbc`, the live handle of `connection`: refused (RunCancelled) once the
  // connection's run is cancelled, registered with its cancellation for as long as it lives, and
  // with a deadline given up at the latest when its driver's own time-out passes it.
  Request(Connection& connection, SQLHDBC dbc);

  SQLHSTMT Statement() const noexcept { return stmt_.get(); }

  // Executes `text` (its parameters bound on Statement()) and walks its results.
  void Send(std::u16string& text, ResultConsumer& consumer);
  // Walks the results of a request already started, `rc` the answer of the call that started it:
  // each result's errors are gathered and each result with columns goes to `consumer`, up to the
  // batch's end, a failure the driver says nothing about, or a lost link.
  void Walk(SQLRETURN rc, ResultConsumer& consumer);
  // Frees the statement; its registration ends first.
  void End() noexcept { stmt_.reset(); }

  std::vector<DiagnosticRecord>& Errors() noexcept { return errors_; }
  // The walk ended on a link the driver knows to be gone.
  bool LinkLost() const noexcept { return link_lost_; }

  // After End(), when the request gathered errors: RunCancelled when the run was cancelled (its
  // statement was then cut short), else the errors joined (Fail).
  void ThrowErrors();

 private:
  Connection& connection_;
  SQLHDBC dbc_;
  WatchedStatement stmt_;
  std::vector<DiagnosticRecord> errors_;
  bool link_lost_ = false;
};

// Throws RunCancelled when the run of `connection` is cancelled.
void ThrowIfCancelled(Connection& connection);

// Marks the link lost when one of `errors` says it is, then throws them as one OdbcError.
[[noreturn]] void Fail(Connection& connection, const std::vector<DiagnosticRecord>& errors);

}  // namespace ortanvel
