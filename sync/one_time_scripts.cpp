// One-time scripts: each SCRIPT_ instruction of the remote dictionary that the local journal does
// not list yet runs once on the local data database, in one transaction with its journal row.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "db/contract.h"
#include "db/odbc/cancellation.h"
#include "db/odbc/error.h"
#include "db/odbc/script_runner.h"
#include "db/odbc/transaction.h"
#include "sync/dictionary_name.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
#include "sync/run_context.h"
#include "sync/sync_password.h"

namespace ortanvel {
namespace {

constexpr std::string_view kPhaseLine = "Execução de Scripts";
constexpr std::string_view kRunning = "Executando o Script ";
constexpr std::string_view kDonePrefix = "Script ";
constexpr std::string_view kDoneSuffix = " Executado com Sucesso";
constexpr std::string_view kFailed = "Erro na Execução do Script ";
constexpr std::string_view kDictionaryPlaceholder = "QLM_LOCAL_BANCO_DICIONARIO";
constexpr std::string_view kNoDictionaryName =
    "Nome do Banco Dicionário Vazio (Argumento 2) e o Script Usa QLM_LOCAL_BANCO_DICIONARIO, Nada "
    "Foi Executado";

bool Journaled(RunContext& context, const std::string& name) {
  Query& journal = context.MSQuery2;
  journal.Close();
  journal.SetSQL(std::string(contract::kScriptJournalCountSql));
  journal.ParamByName("SCRIPT").SetAsString(name);
  journal.Open();
  return journal.Fields(0).AsFloat() != 0;
}

Query& JournalInsert(RunContext& context, const std::string& name) {
  Query& journal = context.MSQuery2;
  journal.Close();
  journal.SetSQL(std::string(contract::kScriptJournalInsertSql));
  journal.ParamByName("SCRIPT").SetAsString(name);
  return journal;
}

void InsertJournalRow(RunContext& context, const std::string& name) {
  context.Send(JournalInsert(context, name), "script journal: " + name);
}

// The count check, the journal row and the commit in one request: the name travels as an N'...'
// literal, its quotes doubled. A name holding a NUL is bound as a parameter in a request of its
// own instead.
void JournalAndCommit(RunContext& context, Transaction& transaction, const std::string& name) {
  if (name.find('\0') == std::string::npos) {
    transaction.CheckCountAndCommit(JournalInsert(context, name).LiteralText());
    return;
  }
  transaction.CheckCount();
  InsertJournalRow(context, name);
  transaction.Commit();
}

// How a script's statements travel: in batches, or one per request.
enum class Requests { kBatches, kEachStatement };

// The script's statements and its journal row commit together or not at all; the first error ends
// the script and rolls everything back. `statements_failed` says whether the error came from the
// script's own statements.
void RunInTransaction(RunContext& context, const std::string& name, Requests requests,
                      bool& statements_failed) {
  Transaction transaction(context.Dados, OnError::kAllRolledBack);
  statements_failed = true;
  if (requests == Requests::kBatches) {
    context.UniScript1.Execute();
  } else {
    context.UniScript1.ExecuteEachStatement();
  }
  statements_failed = false;
  JournalAndCommit(context, transaction, name);
}

// For a script holding statements SQL Server refuses inside a transaction: each statement commits
// on its own, then the journal row.
void RunWithoutTransaction(RunContext& context, const std::string& name) {
  try {
    context.UniScript1.ExecuteEachStatement();
  } catch (...) {
    RollBackLeftOpen(context.Dados);
    throw;
  }
  RequireNoTransactionLeftOpen(context.Dados);
  InsertJournalRow(context, name);
}

// Whether some batch of the script holds more than one statement.
bool GroupsStatements(const std::string& text) {
  return ScriptBatches(text).size() != SplitScript(text).size();
}

void RunWithFallbacks(RunContext& context, const std::string& name) {
  bool statements_failed = false;
  try {
    RunInTransaction(context, name, Requests::kBatches, statements_failed);
    return;
  } catch (const OdbcError& e) {
    if (IsRefusedInsideTransaction(e.native_error())) {
      RunWithoutTransaction(context, name);
      return;
    }
    // The server compiles a batch whole, so a statement may fail there that runs when sent alone
    // (one that names a column an earlier statement of its batch adds). Nothing of the script is
    // left, so it runs again one statement per request, which decides.
    if (!statements_failed || !context.Dados.Connected() ||
        !GroupsStatements(context.UniScript1.Text()))
      throw;
  }
  try {
    RunInTransaction(context, name, Requests::kEachStatement, statements_failed);
  } catch (const OdbcError& e) {
    if (!IsRefusedInsideTransaction(e.native_error())) throw;
    RunWithoutTransaction(context, name);
  }
}

void RunScript(RunContext& context, const std::string& name, std::string stored_text) {
  if (Journaled(context, name)) return;
  context.log().AddLogLine("N", std::string(kRunning) + name);
  RequireSyncPassword(context, stored_text);
  // An empty name spliced in would leave the script's statements pointing nowhere.
  if (context.DictionaryDatabase.empty() &&
      stored_text.find(kDictionaryPlaceholder) != std::string::npos)
    throw std::runtime_error(std::string(kNoDictionaryName));
  {
    std::string text = SubstitutePlaceholders(context, stored_text, /*with_credentials=*/true);
    // The stored text is not needed any more: a long script is held once while it runs.
    std::string().swap(stored_text);
    context.UniScript1.SetText(std::move(text));
  }
  if (const auto open = context.UniScript1.Unterminated())
    throw std::runtime_error(UnterminatedMessage(*open));
  if (context.preview() != nullptr) {
    context.Send(context.UniScript1, "script " + name);
    InsertJournalRow(context, name);
  } else {
    RunWithFallbacks(context, name);
  }
  ++context.Outcome.counts.scripts_run;
  context.log().AddLogLine("N", std::string(kDonePrefix) + name + std::string(kDoneSuffix));
}

}  // namespace

void RunOneTimeScripts(RunContext& context) {
  context.log().AddLogLine("N", kPhaseLine);
  CheckDictionaryDatabaseName(context.DictionaryDatabase);
  Query& list = context.UniQuery1;
  list.Close();
  list.SetSQL(contract::RemoteScriptsSql(context.DictionaryDatabase));
  list.Open();
  if (list.RecordCount() == 0) return;
  list.First();
  while (!list.Eof()) {
    const std::string name = list.FieldByName("SQL").AsString();
    // A failing script is logged and left out of the journal, so the next run retries it.
    try {
      RunScript(context, name, list.FieldByName("INSTRUCOES").AsString());
    } catch (const RunCancelled&) {
      throw;
    } catch (...) {
      ++context.Outcome.counts.scripts_failed;
      context.log().AddLogLine(
          "S", std::string(kFailed) + name + " " + context.ForeignExceptionMessage());
    }
    context.UniScript1.SetText(std::string());
    list.Next();
  }
}

}  // namespace ortanvel
