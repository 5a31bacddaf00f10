// One-time scripts: each SCRIPT_ instruction of the remote dictionary that the local journal does
// not list yet runs once on the local data database, in one transaction with its journal row.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/contract.h"
#include "db/odbc/cancellation.h"
#include "db/odbc/error.h"
#include "db/odbc/script_runner.h"
#include "db/odbc/transaction.h"
#include "db/tsql/scanner.h"
#include "db/tsql/splitter.h"
#include "sync/dictionary_name.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
#include "sync/run_context.h"
#include "sync/sync_password.h"
#include "sync/text_digest.h"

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

// What the log calls each construct a script can leave open.
std::string_view OpenConstructName(tsql::PieceKind kind) {
  switch (kind) {
    case tsql::PieceKind::kString:
      return "um Texto entre Apóstrofos";
    case tsql::PieceKind::kQuotedIdentifier:
      return "um Identificador entre Aspas";
    case tsql::PieceKind::kBracketedIdentifier:
      return "um Identificador entre Colchetes";
    case tsql::PieceKind::kBlockComment:
      return "um Comentário de Bloco";
    default:
      return "um Trecho";
  }
}

// The construct left open and the line where it opens.
std::string UnterminatedMessage(const tsql::Unterminated& open) {
  return "Script Termina Dentro de " + std::string(OpenConstructName(open.kind)) +
         " Aberto na Linha " + std::to_string(open.line) + ", Nada Foi Executado";
}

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

// Journal reads of at most this many names each: well inside the server's 2,100 parameters a
// request and 4,096 columns a row.
constexpr std::size_t kNamesPerJournalRead = 1000;

constexpr std::string_view kScriptGone = "Script Não Encontrado no Dicionário Remoto";

// The names of the published scripts, in the list's order, each once.
std::vector<std::string> ScriptNames(RunContext& context) {
  Query& list = context.UniQuery1;
  list.Close();
  list.SetSQL(contract::RemoteScriptsSql(context.DictionaryDatabase));
  list.Open();
  std::vector<std::string> names;
  names.reserve(list.RecordCount());
  std::unordered_set<std::string> seen;
  for (list.First(); !list.Eof(); list.Next()) {
    std::string name = list.Fields(0).AsString();
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  list.Close();
  return names;
}

// Whether each name is journaled, the server comparing as the single check does.
std::vector<bool> JournaledNames(RunContext& context, const std::vector<std::string>& names) {
  std::vector<bool> journaled;
  journaled.reserve(names.size());
  Query& journal = context.MSQuery2;
  for (std::size_t from = 0; from < names.size(); from += kNamesPerJournalRead) {
    const std::size_t n = std::min(kNamesPerJournalRead, names.size() - from);
    journal.Close();
    journal.SetSQL(contract::ScriptJournalCountsSql(n));
    for (std::size_t k = 0; k < n; ++k)
      journal.ParamByName("S" + std::to_string(k)).SetAsString(names[from + k]);
    journal.Open();
    for (std::size_t k = 0; k < n; ++k) journaled.push_back(journal.Fields(k).AsFloat() != 0);
  }
  journal.Close();
  return journaled;
}

// The text of the script named exactly `name`; the list holds nothing once it is returned.
std::string ScriptText(RunContext& context, const std::string& name) {
  Query& script = context.UniQuery1;
  script.Close();
  script.SetSQL(contract::RemoteScriptTextSql(context.DictionaryDatabase));
  script.ParamByName("SQL").SetAsString(name);
  script.Open();
  for (script.First(); !script.Eof(); script.Next()) {
    if (script.Fields(0).AsString() != name) continue;
    std::string text = script.Fields(1).AsString();
    script.Close();
    return text;
  }
  script.Close();
  throw std::runtime_error(std::string(kScriptGone));
}

// Names the server may take for one another (its default collation ignores case and trailing
// blanks): a script journaled by this run hides a later namesake from the journal read made before.
std::string CollationKey(std::string_view name) {
  std::string key(name.substr(0, name.find_last_not_of(' ') + 1));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// `digest`: with the run record on, the digest of the text as the dictionary holds it, so that
// the central can compare; left empty when the text was not read.
void RunScript(RunContext& context, const std::string& name, bool record, std::string& digest) {
  context.log().AddLogLine("N", std::string(kRunning) + name);
  std::string stored_text = ScriptText(context, name);
  if (record) digest = TextSha256(stored_text);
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

void LogFailure(RunContext& context, const std::string& name, bool record,
                std::string digest = {}) {
  ++context.Outcome.counts.scripts_failed;
  const std::string line = std::string(kFailed) + name + " " + context.ForeignExceptionMessage();
  context.log().AddLogLine("S", line);
  if (record)
    context.ScriptOutcomes.push_back(
        {name, false, line, std::chrono::system_clock::now(), std::move(digest)});
}

}  // namespace

// The names first, then the journal once; a script's text is read only when it is to run.
void RunOneTimeScripts(RunContext& context) {
  context.log().AddLogLine("N", kPhaseLine);
  CheckDictionaryDatabaseName(context.DictionaryDatabase);
  const std::vector<std::string> names = ScriptNames(context);
  if (names.empty()) return;
  const bool record = context.settings().run_record == "yes" && context.preview() == nullptr;
  std::vector<bool> journaled;
  try {
    journaled = JournaledNames(context, names);
  } catch (const RunCancelled&) {
    throw;
  } catch (...) {
    // The journal cannot be read: every script fails as its own check would have.
    for (const auto& name : names) LogFailure(context, name, record);
    return;
  }
  std::unordered_set<std::string> journaled_now;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (journaled[i]) continue;
    // A failing script is logged and left out of the journal, so the next run retries it.
    std::string digest;
    try {
      if (journaled_now.contains(CollationKey(name)) && Journaled(context, name)) continue;
      RunScript(context, name, record, digest);
      journaled_now.insert(CollationKey(name));
      if (record)
        context.ScriptOutcomes.push_back(
            {name, true, {}, std::chrono::system_clock::now(), std::move(digest)});
    } catch (const RunCancelled&) {
      throw;
    } catch (...) {
      LogFailure(context, name, record, std::move(digest));
    }
    context.UniScript1.SetText(std::string());
  }
}

}  // namespace ortanvel
