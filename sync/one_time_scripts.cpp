// One-time scripts: each SCRIPT_ instruction of the remote dictionary that the local journal does
// not list yet runs once on the local data database and is then journaled.
#include <string>
#include <string_view>

#include "db/contract.h"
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

bool Journaled(RunContext& context, const std::string& name) {
  Query& journal = context.MSQuery2;
  journal.Close();
  journal.SetSQL(std::string(contract::kScriptJournalCountSql));
  journal.ParamByName("SCRIPT").SetAsString(name);
  journal.Open();
  return journal.Fields(0).AsFloat() != 0;
}

void RunScript(RunContext& context, const std::string& name, const std::string& text) {
  if (Journaled(context, name)) return;
  context.log().AddLogLine("N", std::string(kRunning) + name);
  RequireSyncPassword(context, text);
  context.UniScript1.SetText(SubstitutePlaceholders(context, text, /*with_credentials=*/true));
  context.Send(context.UniScript1, "script " + name);
  Query& journal = context.MSQuery2;
  journal.Close();
  journal.SetSQL(std::string(contract::kScriptJournalInsertSql));
  journal.ParamByName("SCRIPT").SetAsString(name);
  context.Send(journal, "script journal: " + name);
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
    } catch (...) {
      context.log().AddLogLine(
          "S", std::string(kFailed) + name + " " + context.ForeignExceptionMessage());
    }
    list.Next();
  }
}

}  // namespace ortanvel
