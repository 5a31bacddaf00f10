// The script's journal rows and its transaction policies.
#include "sync/script_policy.h"

#include <exception>
#include <utility>

#include "db/contract.h"
#include "db/tsql/identifier.h"
#include "sync/item_guard.h"

namespace ortanvel {
std::string ScriptHoldName(std::string_view name) {
  return std::string(contract::kScriptHoldPrefix) + std::string(name);
}

ScriptJournal::ScriptJournal(Connection& data, Query& journal, ChangeSink& changes,
                             std::string name)
    : data_(data), journal_(journal), changes_(changes), name_(std::move(name)) {}

std::string ScriptJournal::Table() const {
  const std::string& database = data_.Database();
  return database.empty() ? std::string("SCRIPT_EXECUTADOS")
                          : BracketQuote(database) + "..SCRIPT_EXECUTADOS";
}

bool ScriptJournal::Journaled() {
  journal_.Close();
  journal_.SetSQL(std::string(contract::kScriptJournalCountSql));
  journal_.ParamByName("SCRIPT").SetAsString(name_);
  journal_.Open();
  return journal_.Fields(0).AsFloat() != 0;
}

Query& ScriptJournal::Row() {
  journal_.Close();
  journal_.SetSQL(contract::ScriptJournalInsertSql(Table()));
  journal_.ParamByName("SCRIPT").SetAsString(name_);
  return journal_;
}

void ScriptJournal::Hold() {
  if (held_) return;
  journal_.Close();
  journal_.SetSQL(contract::ScriptJournalInsertSql(Table()));
  journal_.ParamByName("SCRIPT").SetAsString(ScriptHoldName(name_));
  changes_.Execute(journal_, "script journal: " + ScriptHoldName(name_));
  held_ = true;
}

// The names travel as N'...' literals, their quotes doubled, so that the whole goes in the
// commit's request. A name holding a NUL is bound as a parameter in requests of its own instead.
void ScriptJournal::Commit(Transaction& transaction, bool release) {
  const auto release_hold = [&](Query& hold) -> Query& {
    hold.SetSQL(contract::ScriptJournalDeleteSql(Table()));
    hold.ParamByName("SCRIPT").SetAsString(ScriptHoldName(name_));
    return hold;
  };
  if (name_.find('\0') == std::string::npos) {
    if (!release) {
      transaction.CheckCountAndCommit(Row().LiteralText());
      return;
    }
    Query hold(data_);
    transaction.CheckCountAndCommit(release_hold(hold).LiteralText() + "; " + Row().LiteralText());
    return;
  }
  transaction.CheckCount();
  if (release) {
    Query hold(data_);
    changes_.Execute(release_hold(hold), "script hold: " + name_);
  }
  changes_.Execute(Row(), "script journal: " + name_);
  transaction.Commit();
}

void ScriptJournal::CommitWith(Transaction& transaction) { Commit(transaction, held_); }

void ScriptJournal::ReleaseAndJournal() {
  Transaction transaction(data_, OnError::kAllRolledBack);
  Commit(transaction, /*release=*/true);
}

// SQL Server compiles a batch before it runs any of it, so a batch may be refused for a name that
// one of its own statements makes (a column an earlier statement adds). Nothing of the script runs
// twice: the pieces go only when the transaction count shows nothing of the batch ran.
bool PiecesAfterARefusedBatch::Resend(Transaction& open, const OdbcError& error,
                                      std::size_t batch) {
  if (!IsRefusedForANameItsBatchMakes(error.native_error()) || !data_.Connected()) return false;
  try {
    const int count = TransactionCount(data_);
    if (count == 1) return true;
    if (count == 0 && batch == 0) {
      open.BeginAgain();
      return true;
    }
  } catch (const OdbcError&) {
  }
  return false;
}

void InOneTransaction::Run(ScriptRunner& script, ScriptJournal& journal) {
  Transaction transaction(data_, OnError::kAllRolledBack);
  script.Execute(
      {.resend = [&](const OdbcError& error,
                     std::size_t batch) { return pieces_.Resend(transaction, error, batch); },
       .xact_abort_on = true});
  journal.CommitWith(transaction);
}

void WithoutTransaction::Run(ScriptRunner& script, ScriptJournal& journal) {
  journal.Hold();
  GuardItem<std::exception>(
      [&] {
        try {
          script.ExecuteEachStatement();
        } catch (...) {
          RollBackLeftOpen(data_);
          throw;
        }
        RequireNoTransactionLeftOpen(data_);
        journal.ReleaseAndJournal();
      },
      [](const std::exception& e) {
        if (const auto* odbc = dynamic_cast<const OdbcError*>(&e)) throw ScriptHeld(*odbc);
        throw ScriptHeld(OdbcError(e.what()));
      });
}

void RunUnderItsPolicy(Connection& data, ScriptRunner& script, ScriptJournal& journal) {
  try {
    InOneTransaction(data).Run(script, journal);
  } catch (const OdbcError& e) {
    if (!IsRefusedInsideTransaction(e.native_error())) throw;
    WithoutTransaction(data).Run(script, journal);
  }
}

}  // namespace ortanvel
