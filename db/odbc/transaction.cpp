// Transactions in explicit batches: BEGIN, COMMIT and a guarded ROLLBACK, and @@TRANCOUNT checks.
#include "db/odbc/transaction.h"

#include <array>
#include <optional>
#include <string_view>

#include "db/odbc/query.h"
#include "db/odbc/session.h"

namespace ortanvel {
namespace {

std::string_view BeginText(OnError on_error) {
  return on_error == OnError::kAllRolledBack ? detail::kTransactionBeginAborting
                                             : detail::kTransactionBegin;
}
std::string_view CommitText(OnError on_error) {
  return on_error == OnError::kAllRolledBack ? detail::kTransactionCommitAborting
                                             : detail::kTransactionCommit;
}
std::string_view RollbackText(OnError on_error) {
  return on_error == OnError::kAllRolledBack ? detail::kTransactionRollbackAborting
                                             : detail::kTransactionRollback;
}

void Send(Connection& connection, std::string_view text) {
  Query statement(connection);
  statement.SetStoredText(std::string(text));
  statement.Execute();
}

}  // namespace

TransactionLeftOpen::TransactionLeftOpen(int count, bool ended)
    : OdbcError(std::string(ended ? "The statements ended their transaction"
                                  : "A transaction was left open") +
                " (@@TRANCOUNT = " + std::to_string(count) + "); it was rolled back."),
      count_(count),
      ended_(ended) {}

TransactionLinkLost::TransactionLinkLost()
    : OdbcError("The link was lost during the transaction; the server rolled it back.") {}

Transaction::Transaction(Connection& connection, OnError on_error)
    : connection_(connection), on_error_(on_error) {
  session::OpenTransactionWithNextRequest(connection, std::string(BeginText(on_error_)));
  link_ = session::LinkNumber(connection);
  open_ = true;
}

Transaction::~Transaction() { Rollback(); }

bool Transaction::StillOnItsLink() const noexcept {
  return connection_.Connected() && session::LinkNumber(connection_) == link_;
}

void Transaction::RequireItsLink() {
  if (StillOnItsLink()) return;
  open_ = false;
  throw TransactionLinkLost();
}

// Nothing has run in the transaction while its opening is still pending.
bool Transaction::Begun() const noexcept {
  return !session::TransactionOpeningPending(connection_);
}

void Transaction::ThrowUnlessOne(int count) {
  if (count == 1) return;
  Rollback();
  throw TransactionLeftOpen(count, /*ended=*/count < 1);
}

void Transaction::CheckCount() {
  RequireItsLink();
  if (!Begun()) return;
  ThrowUnlessOne(TransactionCount(connection_));
}

void Transaction::Commit() {
  if (!open_) return;
  RequireItsLink();
  if (!Begun()) {
    session::CancelTransactionOpening(connection_);
    open_ = false;
    return;
  }
  try {
    Send(connection_, CommitText(on_error_));
  } catch (...) {
    Rollback();
    throw;
  }
  open_ = false;
}

void Transaction::CheckCountAndCommit(std::string_view last) {
  if (!open_) return;
  RequireItsLink();
  const std::string_view commit_text = CommitText(on_error_);
  std::string text(detail::kCountingCommitHead);
  if (last.empty()) {
    text += commit_text;
  } else {
    // An error that does not end the batch (RAISERROR, a trigger's among them) must not be
    // followed by the commit: the error thrown below rolls back.
    text += last;
    text += detail::kCommitGuardHead;
    text += commit_text;
    text += detail::kCommitGuardTail;
  }
  text += detail::kCountingCommitTail;
  int count = 0;
  try {
    // A pending opening travels in front of it: the count is then this transaction's own.
    Query commit(connection_);
    commit.SetStoredText(std::move(text));
    commit.Open();
    count = static_cast<int>(commit.Fields(0).AsFloat());
  } catch (...) {
    Rollback();
    throw;
  }
  ThrowUnlessOne(count);
  open_ = false;
}

void Transaction::BeginAgain() {
  RequireItsLink();
  Send(connection_, BeginText(on_error_));
}

void Transaction::Rollback() noexcept {
  if (!open_) return;
  open_ = false;
  if (!StillOnItsLink()) return;
  if (!Begun()) {
    session::CancelTransactionOpening(connection_);
    return;
  }
  try {
    Send(connection_, RollbackText(on_error_));
  } catch (...) {
    // The session must not stay inside the transaction: the server rolls back at disconnect.
    connection_.MarkLinkLost();
  }
}

int TransactionCount(Connection& connection) {
  Query count(connection);
  count.SetStoredText(std::string(detail::kTransactionCountRead));
  count.Open();
  return static_cast<int>(count.Fields(0).AsFloat());
}

void RollBackLeftOpen(Connection& connection) noexcept {
  if (!connection.Connected()) return;
  try {
    Send(connection, detail::kTransactionRollback);
  } catch (...) {
    connection.MarkLinkLost();
  }
}

namespace {

void RequireZero(Connection& connection, int count) {
  if (count == 0) return;
  RollBackLeftOpen(connection);
  throw TransactionLeftOpen(count, /*ended=*/false);
}

}  // namespace

void RequireNoTransactionLeftOpen(Connection& connection) {
  RequireZero(connection, TransactionCount(connection));
}

void ExecuteLeavingNoTransactionOpen(Query& statement) {
  Connection& connection = statement.GetConnection();
  std::optional<int> count;
  try {
    count = statement.ExecuteDiscardingRowsCountingTransactions();
  } catch (...) {
    RollBackLeftOpen(connection);
    throw;
  }
  RequireZero(connection, count ? *count : TransactionCount(connection));
}

bool IsRefusedInsideTransaction(long native_error) noexcept {
  // 226: ALTER/CREATE/DROP DATABASE; 574: statements refused in a user transaction (RECONFIGURE,
  // full-text catalogs and indexes, some ALTER DATABASE forms); 3021: BACKUP and RESTORE; 15002:
  // system procedures that refuse to run in a transaction.
  constexpr std::array<long, 4> kRefused = {226, 574, 3021, 15002};
  for (const long n : kRefused)
    if (n == native_error) return true;
  return false;
}

}  // namespace ortanvel
