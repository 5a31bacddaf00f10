// One-time scripts: each SCRIPT_ instruction of the remote dictionary that the local journal does
// not list yet runs once on the local data database, in one transaction with its journal row.
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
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
#include "db/ascii.h"
#include "db/tsql/session_state.h"
#include "db/tsql/splitter.h"
#include "sync/argument_source.h"
#include "sync/dictionary_name.h"
#include "sync/item_guard.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
#include "sync/run_context.h"
#include "sync/script_policy.h"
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
constexpr std::string_view kHeldNow =
    " Retido: Parte Dele Pode Ter Sido Aplicada Fora de uma Transação; Não Será Executado de Novo "
    "até que um Operador Apague a Linha '";
constexpr std::string_view kHeldBefore =
    "Script Retido: Parte Dele Pode Ter Sido Aplicada Fora de uma Transação em uma Execução "
    "Anterior; Não Será Executado de Novo até que um Operador Apague a Linha '";
constexpr std::string_view kHeldTail = "' de SCRIPT_EXECUTADOS";
constexpr std::string_view kEndedOwnTransaction =
    " Encerrou com COMMIT ou ROLLBACK Próprio a Transação em que Era Executado: o que Ele Aplicou "
    "Ficou Gravado e Não Pode Ser Desfeito; Script Registrado em SCRIPT_EXECUTADOS";
constexpr std::string_view kCommitConfirmed =
    " Perdeu a Conexão na Confirmação, e SCRIPT_EXECUTADOS Mostra que Ele Foi Gravado";
constexpr std::string_view kCommitNotDone =
    " (A Conexão Caiu; SCRIPT_EXECUTADOS Mostra que Nada Dele Foi Gravado)";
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

// The journal rows of the script `name`.
ScriptJournal JournalOf(const OneTimeScriptParts& context, std::string name) {
  return ScriptJournal(context.Dados, context.MSQuery2, context.Changes(), std::move(name));
}

// Journal reads of at most this many names each: well inside the server's 2,100 parameters a
// request and 4,096 columns a row.
constexpr std::size_t kNamesPerJournalRead = 1000;

constexpr std::string_view kScriptGone = "Script Não Encontrado no Dicionário Remoto";

// The names of the published scripts, in the list's order, each once.
std::vector<std::string> ScriptNames(const OneTimeScriptParts& context) {
  Query& list = context.UniQuery1;
  list.Close();
  list.SetSQL(contract::RemoteScriptsSql(context.DictionaryDatabase));
  list.Open();
  context.DictionaryDatabaseFound = true;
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
std::vector<bool> JournaledNames(const OneTimeScriptParts& context,
                                 const std::vector<std::string>& names) {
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
std::string ScriptText(const OneTimeScriptParts& context, const std::string& name) {
  Query& script = context.UniQuery1;
  script.Close();
  script.SetSQL(contract::RemoteScriptTextSql(context.DictionaryDatabase));
  script.ParamByName("SQL").SetAsString(name);
  script.Open();
  for (script.First(); !script.Eof(); script.Next()) {
    if (script.Fields(0).AsString() != name) continue;
    return script.TakeText(1);
  }
  script.Close();
  throw std::runtime_error(std::string(kScriptGone));
}

// Names the server may take for one another (its default collation ignores case and trailing
// blanks): a script journaled by this run hides a later namesake from the journal read made before.
std::string CollationKey(std::string_view name) {
  return ascii::ToUpper(name.substr(0, name.find_last_not_of(' ') + 1));
}

// The exception being handled, its message extended when the script stays held (or by `note`).
OdbcError HeldFailure(const OneTimeScriptParts& context, const std::string& name, bool held,
                      std::string_view note = {}) {
  std::string message = context.ForeignExceptionMessage() + std::string(note);
  if (held) {
    // The program's own texts end without a full stop, a server's with one.
    if (!message.empty() && message.back() != '.') message += '.';
    message +=
        " Script " + name + std::string(kHeldNow) + ScriptHoldName(name) + std::string(kHeldTail);
  }
  return OdbcError(message);
}

// Runs the script (its text set in UniScript1) so that nothing of it is ever applied twice:
// - a script that may end the runner's transaction is held first, as one run without a
//   transaction is;
// - one that did end it has what it applied committed: it is journaled, and the line says so;
// - after a lost link the journal, read on a new session, says whether the commit was made;
// - one held that fails stays held, and the line says so.
// Whatever the script did to its session (USE, SET options, temporary tables, cursors, a
// transaction), none of it reaches the next script or a later phase: unless the script ran to its
// end and none of its statements can leave anything on the session (MayLeaveSessionState), the
// session ends with the script, and the next use of the connection logs in anew (taking the site
// lock first).
class SessionEndsWithTheScript {
 public:
  SessionEndsWithTheScript(Connection& connection, bool may_leave_state)
      : connection_(connection), may_leave_state_(may_leave_state) {}
  ~SessionEndsWithTheScript() {
    if (!may_leave_state_ && !failed_ && std::uncaught_exceptions() == unwinding_) return;
    try {
      connection_.Disconnect();
    } catch (...) {
      connection_.MarkLinkLost();
    }
  }
  SessionEndsWithTheScript(const SessionEndsWithTheScript&) = delete;
  SessionEndsWithTheScript& operator=(const SessionEndsWithTheScript&) = delete;

  void Failed() noexcept { failed_ = true; }

 private:
  Connection& connection_;
  bool may_leave_state_;
  bool failed_ = false;
  int unwinding_ = std::uncaught_exceptions();
};

void RunOnce(const OneTimeScriptParts& context, ScriptJournal& journal) {
  const std::string& name = journal.name();
  SessionEndsWithTheScript session(context.Dados,
                                   detail::MayLeaveSessionState(context.UniScript1.Text()));
  if (detail::MayEndTransaction(context.UniScript1.Text())) journal.Hold();
  GuardItem([&] { RunUnderItsPolicy(context.Dados, context.UniScript1, journal); },
            [&] {
              session.Failed();
              try {
                throw;
              } catch (const TransactionLeftOpen& e) {
                if (!e.ended()) throw HeldFailure(context, name, journal.held());
                journal.ReleaseAndJournal();
                context.log().AddLogLine(
                    "N", std::string(kDonePrefix) + name + std::string(kEndedOwnTransaction));
                return;
              } catch (...) {
              }
              // Held before the script ran, or by the policy that ran it (ScriptHeld).
              const bool held = journal.held();
              if (context.Dados.Connected()) throw HeldFailure(context, name, held);
              // The link was lost: the commit may have been made before its answer was lost.
              std::optional<bool> committed;
              GuardItem([&] { committed = journal.Journaled(); }, [] {});
              if (!committed) throw HeldFailure(context, name, held);
              if (!*committed) throw HeldFailure(context, name, held, kCommitNotDone);
              context.log().AddLogLine(
                  "N", std::string(kDonePrefix) + name + std::string(kCommitConfirmed));
            });
}

// `digest`: with the run record on, the digest of the text as the dictionary holds it, so that
// the central can compare; left empty when the text was not read.
void RunScript(const OneTimeScriptParts& context, const std::string& name, bool record,
               std::string& digest) {
  context.log().AddLogLine("N", std::string(kRunning) + name);
  std::string stored_text = ScriptText(context, name);
  if (record) digest = TextSha256(stored_text);
  RequireSyncPassword(context, stored_text);
  // An empty name spliced in would leave the script's statements pointing nowhere.
  if (context.DictionaryDatabase.empty() &&
      stored_text.find(kDictionaryPlaceholder) != std::string::npos) {
    throw std::runtime_error(std::string(kNoDictionaryName) + " (" + std::string(ArgumentSource()) +
                             ")");
  }
  {
    std::string text = SubstitutePlaceholders(context, stored_text, /*with_credentials=*/true);
    // The stored text is not needed any more: a long script is held once while it runs.
    std::string().swap(stored_text);
    context.UniScript1.SetText(std::move(text));
  }
  if (const auto open = context.UniScript1.Unterminated())
    throw std::runtime_error(UnterminatedMessage(*open));
  ScriptJournal journal = JournalOf(context, name);
  context.Changes().RunScript(
      context.UniScript1, "script " + name, [&]() -> Query& { return journal.Row(); },
      "script journal: " + name, [&] { RunOnce(context, journal); });
  ++context.counts.scripts_run;
  context.log().AddLogLine("N", std::string(kDonePrefix) + name + std::string(kDoneSuffix));
}

void LogFailure(const OneTimeScriptParts& context, const std::string& name, bool record,
                std::string digest = {}) {
  ++context.counts.scripts_failed;
  const std::string line = std::string(kFailed) + name + " " + context.ForeignExceptionMessage();
  context.log().AddLogLine("S", line);
  if (record)
    context.ScriptOutcomes.push_back(
        {name, false, line, std::chrono::system_clock::now(), std::move(digest)});
}

}  // namespace

// The names first, then the journal once; a script's text is read only when it is to run.
void RunOneTimeScripts(const OneTimeScriptParts& context) {
  context.log().AddLogLine("N", kPhaseLine);
  CheckDictionaryDatabaseName(context.DictionaryDatabase);
  const std::vector<std::string> names = ScriptNames(context);
  if (names.empty()) return;
  const bool record = context.settings().run_record == "yes";
  std::vector<bool> journaled;
  std::vector<std::string> asked = names;
  for (const auto& name : names) asked.push_back(ScriptHoldName(name));
  const bool read = GuardItem([&] { journaled = JournaledNames(context, asked); },
                              [&] {
                                // The journal cannot be read: every script fails as its own check
                                // would have.
                                for (const auto& name : names) LogFailure(context, name, record);
                              });
  if (!read) return;
  std::unordered_set<std::string> journaled_now;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (journaled[i]) continue;
    // A failing script is logged and left out of the journal, so the next run retries it; a held
    // one fails until an operator releases it.
    std::string digest;
    bool already = false;
    GuardItem(
        [&] {
          if (journaled[names.size() + i])
            throw std::runtime_error(std::string(kHeldBefore) + ScriptHoldName(name) +
                                     std::string(kHeldTail));
          if (journaled_now.contains(CollationKey(name)) && JournalOf(context, name).Journaled()) {
            already = true;
            return;
          }
          RunScript(context, name, record, digest);
          journaled_now.insert(CollationKey(name));
          if (record)
            context.ScriptOutcomes.push_back(
                {name, true, {}, std::chrono::system_clock::now(), std::move(digest)});
        },
        [&] { LogFailure(context, name, record, std::move(digest)); });
    if (already) continue;
    context.UniScript1.SetText(std::string());
  }
}

}  // namespace ortanvel
