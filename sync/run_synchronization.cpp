// One complete run: the order of the steps and the guards around them, nothing else.
#include "sync/run_synchronization.h"

#include <string>

#include "app/POrtanvel.h"
#include "db/exception_text.h"
#include "sync/phases.h"

namespace ortanvel {
namespace {

constexpr std::string_view kG0 = "Erro Durante a Conexão com QLM_CONFIG do Servidor Local ";
constexpr std::string_view kDictionaryGuard = "Erro Durante a Atualização do Dicionário ";
constexpr std::string_view kUsersGuard = "Erro Durante a Atualização dos Usuários ";
constexpr std::string_view kSchemaGuard = "Erro Durante a Atualização da Base Conforme Dicionário ";
constexpr std::string_view kScriptsGuard = "Erro Durante a Execução dos Scripts ";
constexpr std::string_view kSyncGuard = "Erro Durante Execução ";
constexpr std::string_view kCloseGuard = "Erro Durante o Encerramento das Conexões ";

template <class Phase>
void Guard(TFOrtanvel& form, std::string_view prefix, Phase&& phase) {
  try {
    phase();
  } catch (...) {
    form.AddLogLine("S", std::string(prefix) + CurrentExceptionMessage());
  }
}

}  // namespace

RunPhases RunPhases::Real() {
  RunPhases p;
  p.OpenConfiguration = ortanvel::OpenConfiguration;
  p.OpenSiteConnection = ortanvel::OpenSiteConnection;
  p.RefreshDictionary = ortanvel::RefreshDictionary;
  p.RefreshUsers = ortanvel::RefreshUsers;
  p.AlignSchema = ortanvel::AlignSchema;
  p.RunOneTimeScripts = ortanvel::RunOneTimeScripts;
  p.RewriteInstructions = ortanvel::RewriteInstructions;
  p.RunSyncStatements = ortanvel::RunSyncStatements;
  p.SendRunReport = ortanvel::SendRunReport;
  p.CloseAll = ortanvel::CloseAll;
  return p;
}

void RunSynchronization(TFOrtanvel& form) {
  const RunPhases& phases = form.phases();
  form.ResetLogFiles();
  form.DictionaryDatabase = form.ParamStr(2);

  Guard(form, kG0, [&] {
    phases.OpenConfiguration(form);
    for (SiteConnection which : {SiteConnection::Dados, SiteConnection::Dicionario,
                                 SiteConnection::Dados_Remoto, SiteConnection::Dicionario_Remoto}) {
      phases.OpenSiteConnection(form, which);
    }
    Guard(form, kDictionaryGuard, [&] { phases.RefreshDictionary(form); });
    Guard(form, kUsersGuard, [&] { phases.RefreshUsers(form); });
    Guard(form, kSchemaGuard, [&] { phases.AlignSchema(form); });
    Guard(form, kScriptsGuard, [&] { phases.RunOneTimeScripts(form); });
    phases.RewriteInstructions(form);
    try {
      phases.RunSyncStatements(form);
    } catch (...) {
      // The line names the instruction being run; reading it may fail in turn (a list that never
      // opened has no columns), and that failure belongs to the outermost guard.
      form.AddLogLine(
          "S", std::string(kSyncGuard) + form.UniQuery2.FieldByName("INSTRUCOES").AsString());
    }
  });

  try {
    phases.SendRunReport(form);
  } catch (...) {
    // Silent: a site whose remote side is down keeps only its local files.
  }
  // A failed close is logged and the run still ends: the program must not stay resident.
  Guard(form, kCloseGuard, [&] { phases.CloseAll(form); });
}

}  // namespace ortanvel
