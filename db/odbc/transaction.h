// Transactions of the program's own, in explicit batches on one connection, and the check that a
// statement left no transaction of its own open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/query.h"

namespace ortanvel {

namespace detail {

// The texts a Transaction sends: its bounds, in the two forms of OnError, and the read of the
// count.
inline constexpr std::string_view kTransactionBegin = "BEGIN TRANSACTION";
inline constexpr std::string_view kTransactionCommit = "COMMIT TRANSACTION";
// Harmless where the server has already ended the transaction (XACT_ABORT, a statement's own
// ROLLBACK).
inline constexpr std::string_view kTransactionRollback = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
inline constexpr std::string_view kTransactionCountRead = "SELECT @@TRANCOUNT";
// The same bounds for a transaction that an error rolls back whole.
inline constexpr std::string_view kTransactionBeginAborting =
    "SET XACT_ABORT ON; BEGIN TRANSACTION";
inline constexpr std::string_view kTransactionCommitAborting =
    "COMMIT TRANSACTION; SET XACT_ABORT OFF";
inline constexpr std::string_view kTransactionRollbackAborting =
    "SET XACT_ABORT OFF; IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";

// The request of CheckCountAndCommit: the head, then the commit, or `last`, the guard's head, the
// commit and the guard's tail; then the tail. The count is read into a variable first: a commit
// inside the batch changes @@TRANCOUNT.
inline constexpr std::string_view kCountingCommitHead =
    "DECLARE @ORTANVEL_TRANCOUNT INT; SET @ORTANVEL_TRANCOUNT = @@TRANCOUNT; IF "
    "@ORTANVEL_TRANCOUNT = 1 BEGIN ";
inline constexpr std::string_view kCommitGuardHead = "; IF @@ERROR = 0 BEGIN ";
inline constexpr std::string_view kCommitGuardTail = " END";
inline constexpr std::string_view kCountingCommitTail =
    " END; SELECT @ORTANVEL_TRANCOUNT AS ORTANVEL_TRANCOUNT";

}  // namespace detail

// A statement left the transaction count other than it found it; what it left has been rolled
// back by the time this is thrown.
class TransactionLeftOpen : public OdbcError {
 public:
  // `ended`: the statements ended the transaction they ran in (a COMMIT or ROLLBACK of their own)
  // rather than leaving one more open.
  TransactionLeftOpen(int count, bool ended);
  // @@TRANCOUNT as the statement left it.
  int count() const noexcept { return count_; }
  bool ended() const noexcept { return ended_; }

 private:
  int count_ = 0;
  bool ended_ = false;
};

// The link was lost while a transaction was open: the server has rolled it back.
class TransactionLinkLost : public OdbcError {
 public:
  TransactionLinkLost();
};

// What an error inside the transaction does: end only its statement (the server's default), or,
// with XACT_ABORT ON for the transaction's time, end the batch and roll the transaction back.
enum class OnError { kStatementEnds, kAllRolledBack };

// BEGIN TRANSACTION when made, travelling in front of the next request on the connection (as a
// request of its own when that one cannot carry it); ROLLBACK when it ends without a commit. The
// statements run on the connection in between belong to it. A lost link ends it on the server;
// nothing is then sent. With OnError::kAllRolledBack, SET XACT_ABORT ON goes with the BEGIN and
// OFF with the COMMIT or the ROLLBACK.
class Transaction {
 public:
  explicit Transaction(Connection& connection, OnError on_error = OnError::kStatementEnds);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws TransactionLeftOpen (rolled back) unless @@TRANCOUNT is still exactly this one: the
  // statements run inside it left a transaction of their own open, or ended this one.
  void CheckCount();
  // Throws OdbcError when the commit fails, TransactionLinkLost when the link was lost since the
  // start (the server has then rolled everything back).
  void Commit();
  // CheckCount, then `last` (one statement without parameters, empty for none), then Commit, in
  // one request; the commit runs only when `last` raised no error.
  void CheckCountAndCommit(std::string_view last = {});
  // After the request that carried the opening was refused whole before any of it ran (a batch
  // that does not compile): the opening again, as a request of its own.
  void BeginAgain();
  void Rollback() noexcept;

 private:
  bool StillOnItsLink() const noexcept;
  // Throws TransactionLinkLost (the transaction is then over) when the link was lost since the
  // start.
  void RequireItsLink();
  bool Begun() const noexcept;
  // Rolls back and throws TransactionLeftOpen unless `count` is 1.
  void ThrowUnlessOne(int count);

  Connection& connection_;
  OnError on_error_;
  std::uint64_t link_ = 0;  // the link the transaction began on (session::LinkNumber)
  bool open_ = false;
};

// @@TRANCOUNT of the connection's session.
int TransactionCount(Connection& connection);

// After a statement run in autocommit: a transaction it left open is rolled back and reported as
// TransactionLeftOpen.
void RequireNoTransactionLeftOpen(Connection& connection);

// Runs `statement` in autocommit, its rows read past, then as RequireNoTransactionLeftOpen, the
// count read in the same request where the statement can carry it. A statement that fails has
// what it left open rolled back, and its error is thrown.
void ExecuteLeavingNoTransactionOpen(Query& statement);

// After a statement that failed in autocommit: a transaction it may have left open is rolled back.
// Nothing is sent over a link already lost; a rollback that fails drops the connection.
void RollBackLeftOpen(Connection& connection) noexcept;

// Server errors of statements SQL Server refuses inside a user transaction (ALTER DATABASE,
// CREATE DATABASE, BACKUP, RESTORE, full-text catalogs, RECONFIGURE, some system procedures).
bool IsRefusedInsideTransaction(long native_error) noexcept;

}  // namespace ortanvel
