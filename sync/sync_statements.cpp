// The synchronization statements: each local SYNC_ instruction, credentials filled in, executed on
// the local data database inside a guard of its own.
#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "db/contract.h"
#include "db/odbc/cancellation.h"
#include "db/odbc/error.h"
#include "sync/dictionary_name.h"
#include "sync/item_guard.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
#include "sync/run_context.h"
#include "sync/sync_password.h"

namespace ortanvel {
namespace {

constexpr std::string_view kPhaseLine = "Execução de Scripts de Sincronização";
constexpr std::string_view kRunningPrefix = "Execucando ";
constexpr std::string_view kDonePrefix = "Sincronismo ";
constexpr std::string_view kDoneSuffix = " Executado com Sucesso";
constexpr std::string_view kFailedPrefix = "Erro Durante o Sincronismo ";
// Refreshed from the remote side by its own phase; listed here but never run again.
constexpr std::string_view kDictionaryRefresh = "SYNC_DICIONARIO";

// SQL Server's 1205: the statement lost a deadlock with another session and was rolled back whole.
constexpr long kDeadlockVictim = 1205;

bool ChosenAsDeadlockVictim(const OdbcError& e) {
  return e.native_error() == kDeadlockVictim ||
         std::any_of(e.records().begin(), e.records().end(),
                     [](const DiagnosticRecord& r) { return r.native_error == kDeadlockVictim; });
}

// Executes the statement; one chosen as a deadlock victim, undone whole by the server, runs once
// more after a short random pause (sites that updated shared rows in their own orders then meet
// at different moments). A second failure is the statement's own.
void ExecuteAgainAfterADeadlock(const SyncStatementParts& context, Query& statement,
                                std::string_view shown) {
  // Nothing reads what a statement returns. One that leaves a transaction open would take
  // every later statement of the run with it at disconnect.
  if (GuardItem<OdbcError>(
          [&] { context.Changes().ExecuteLeavingNoTransactionOpen(statement, shown); },
          [](const OdbcError& e) {
            if (!ChosenAsDeadlockVictim(e)) throw;
          }))
    return;
  std::mt19937 random{std::random_device{}()};
  std::this_thread::sleep_for(
      std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 600)(random)));
  context.Cancel.ThrowIfCancelled();
  context.Changes().ExecuteLeavingNoTransactionOpen(statement, shown);
}

void RunOne(const SyncStatementParts& context, const std::string& name,
            const std::string& stored_text) {
  Query& statement = context.MSQuery3;
  statement.Close();
  // The checks guard what goes to the server; a text that is never sent needs neither.
  const bool runs = name != kDictionaryRefresh;
  if (runs) {
    CheckDictionaryDatabaseName(context.DictionaryDatabase);
    RequireSyncPassword(context, stored_text);
  }
  statement.SetStoredText(SubstitutePlaceholders(context, stored_text, /*with_credentials=*/true));
  if (runs) ExecuteAgainAfterADeadlock(context, statement, "sync " + name);
  context.log().AddLogLine("N", std::string(kDonePrefix) + name + std::string(kDoneSuffix));
}

}  // namespace

// A failure outside the per-statement guard leaves `list` on its current row, whose text the
// phase guard names.
void RunSyncStatements(const SyncStatementParts& context, Query& list) {
  context.log().AddLogLine("N", kPhaseLine);
  const bool current = std::exchange(context.SyncListCurrent, false);
  if (!current || &list != &context.UniQuery2 || !list.Active()) {
    list.Close();
    list.SetSQL(std::string(contract::kLocalSyncInstructionsSql));
    list.Open();
  }
  if (list.RecordCount() == 0) return;
  list.First();
  while (!list.Eof()) {
    const std::string name = list.FieldByName("SQL").AsString();
    context.log().AddLogLine("N", std::string(kRunningPrefix) + name);
    GuardItem(
        [&] {
          RunOne(context, name, list.FieldByName("INSTRUCOES").AsString());
          ++context.counts.sync_statements_run;
        },
        [&] {
          ++context.counts.sync_statements_failed;
          context.log().AddLogLine(
              "S", std::string(kFailedPrefix) + name + " " + context.ForeignExceptionMessage());
        });
    list.Next();
  }
}

}  // namespace ortanvel
