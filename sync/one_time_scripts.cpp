// One-time scripts: each SCRIPT_ instruction of the remote dictionary that the local journal does
// not list yet runs once on the local data database and is then journaled.
#include <string>
#include <string_view>

#include "app/POrtanvel.h"
#include "db/contract.h"
#include "db/exception_text.h"
#include "sync/dictionary_name.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
#include "sync/sync_password.h"

namespace ortanvel {
namespace {

constexpr std::string_view kPhaseLine = "Execução de Scripts";
constexpr std::string_view kRunning = "Executando o Script ";
constexpr std::string_view kDonePrefix = "Script ";
constexpr std::string_view kDoneSuffix = " Executado com Sucesso";
constexpr std::string_view kFailed = "Erro na Execução do Script ";

bool Journaled(TFOrtanvel& form, const std::string& name) {
  Query& journal = form.MSQuery2;
  journal.Close();
  journal.SetSQL(std::string(contract::kScriptJournalCountSql));
  journal.ParamByName("SCRIPT").SetAsString(name);
  journal.Open();
  return journal.Fields(0).AsFloat() != 0;
}

void RunScript(TFOrtanvel& form, const std::string& name, const std::string& text) {
  if (Journaled(form, name)) return;
  form.AddLogLine("N", std::string(kRunning) + name);
  RequireSyncPassword(form, text);
  form.UniScript1.SetText(SubstitutePlaceholders(form, text, /*with_credentials=*/true));
  form.UniScript1.Execute();
  Query& journal = form.MSQuery2;
  journal.Close();
  journal.SetSQL(std::string(contract::kScriptJournalInsertSql));
  journal.ParamByName("SCRIPT").SetAsString(name);
  journal.Execute();
  form.AddLogLine("N", std::string(kDonePrefix) + name + std::string(kDoneSuffix));
}

}  // namespace

void RunOneTimeScripts(TFOrtanvel& form) {
  form.AddLogLine("N", kPhaseLine);
  CheckDictionaryDatabaseName(form.DictionaryDatabase);
  Query& list = form.UniQuery1;
  list.Close();
  list.SetSQL(contract::RemoteScriptsSql(form.DictionaryDatabase));
  list.Open();
  if (list.RecordCount() == 0) return;
  list.First();
  while (!list.Eof()) {
    const std::string name = list.FieldByName("SQL").AsString();
    // A failing script is logged and left out of the journal, so the next run retries it.
    try {
      RunScript(form, name, list.FieldByName("INSTRUCOES").AsString());
    } catch (...) {
      form.AddLogLine("S", std::string(kFailed) + name + " " + CurrentExceptionMessage());
    }
    list.Next();
  }
}

}  // namespace ortanvel
