// How a one-time script reaches the local data database: its journal rows, and the transaction
// policies that send its statements and write its journal row with them. The phase runs every
// script through RunUnderItsPolicy, which chooses the policy from what the server answers.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/query.h"
#include "db/odbc/script_runner.h"
#include "db/odbc/transaction.h"
#include "sync/change_sink.h"

namespace ortanvel {

// The name of the row that holds the script `name`.
std::string ScriptHoldName(std::string_view name);

// The rows one script has in SCRIPT_EXECUTADOS of the local data database (named in full: a
// script may have left its session in another database): its journal row once it ran, and its
// hold row ("RETIDO <name>") while part of it may have been applied outside a transaction. Every
// row is written through `changes`; reads and writes use the holder `journal`, a query on `data`.
class ScriptJournal {
 public:
  ScriptJournal(Connection& data, Query& journal, ChangeSink& changes, std::string name);

  const std::string& name() const noexcept { return name_; }
  // Whether this script's hold row was written by this journal.
  bool held() const noexcept { return held_; }

  // Whether the journal row is there.
  bool Journaled();
  // The journal row prepared in the holder, not sent.
  Query& Row();
  // The hold row, committed on its own before anything of the script runs: whatever happens to
  // the run from here on, a later run does not start the script again from its first statement.
  // Written once: a journal that already holds its script sends nothing.
  void Hold();
  // Inside `transaction`: the count check, the hold row's removal when the script is held, the
  // journal row and the commit, in one request.
  void CommitWith(Transaction& transaction);
  // The hold row replaced by the journal row, in a transaction of their own.
  void ReleaseAndJournal();

 private:
  std::string Table() const;
  // The count check, the hold row's removal when `release`, the journal row and the commit.
  void Commit(Transaction& transaction, bool release);

  Connection& data_;
  Query& journal_;
  ChangeSink& changes_;
  std::string name_;
  bool held_ = false;
};

// A failure of a script that its hold row holds: part of it may have been applied. Made while that
// failure is being handled, it keeps it as its nested exception, so that the log words it as the
// failure itself (a transaction left open, a link lost) rather than by its bare text.
class ScriptHeld : public OdbcError, public std::nested_exception {
 public:
  explicit ScriptHeld(const OdbcError& failure) : OdbcError(failure) {}
};

// A way of sending a script's statements and writing its journal row. Run journals the script, or
// throws: ScriptHeld when what failed leaves the script held; TransactionLeftOpen when the script
// left the transaction count other than it found it (rolled back; ended() when it ended the
// transaction it ran in); any other error when nothing of the script is left applied.
class ScriptPolicy {
 public:
  virtual ~ScriptPolicy() = default;
  virtual void Run(ScriptRunner& script, ScriptJournal& journal) = 0;
};

// Inside the transaction another policy keeps open: a batch the server refused whole (before any
// of it ran) for a name one of its own statements makes goes again in its pieces, when the
// transaction is as it was before the batch. The policy that opened the transaction asks it and
// still commits or rolls back.
class PiecesAfterARefusedBatch {
 public:
  explicit PiecesAfterARefusedBatch(Connection& data) : data_(data) {}
  // Whether batch `batch` (from 0) of the script, refused with `error`, is to be sent again in
  // its pieces inside `open`. The script's first batch carried the transaction's opening and was
  // refused with it: the opening goes again first.
  bool Resend(Transaction& open, const OdbcError& error, std::size_t batch);

 private:
  Connection& data_;
};

// The script's statements and its journal row in one transaction, XACT_ABORT ON: they commit
// together or not at all, and the first error ends the script and rolls everything back. A batch
// refused whole goes as PiecesAfterARefusedBatch says.
class InOneTransaction final : public ScriptPolicy {
 public:
  explicit InOneTransaction(Connection& data) : data_(data), pieces_(data) {}
  void Run(ScriptRunner& script, ScriptJournal& journal) override;

 private:
  Connection& data_;
  PiecesAfterARefusedBatch pieces_;
};

// For a script holding statements SQL Server refuses inside a transaction: the script is held
// first, each statement then commits on its own, and at the end the hold row gives way to the
// journal row. Any failure once it is held is thrown as ScriptHeld.
class WithoutTransaction final : public ScriptPolicy {
 public:
  explicit WithoutTransaction(Connection& data) : data_(data) {}
  void Run(ScriptRunner& script, ScriptJournal& journal) override;

 private:
  Connection& data_;
};

// InOneTransaction, and WithoutTransaction when the server refuses one of the script's statements
// inside a transaction (nothing of the script is then left applied).
void RunUnderItsPolicy(Connection& data, ScriptRunner& script, ScriptJournal& journal);

}  // namespace ortanvel
