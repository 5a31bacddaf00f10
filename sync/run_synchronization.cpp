// One complete run: the order of the steps and the guards around them, nothing else.
#include "sync/run_synchronization.h"

#include <string>

#include "sync/phases.h"
#include "sync/run_context.h"

namespace ortanvel {
namespace {

constexpr std::string_view kG0 = "Erro Durante a Conexão com QLM_CONFIG do Servidor Local ";
constexpr std::string_view kDictionaryGuard = "Erro Durante a Atualização do Dicionário ";
constexpr std::string_view kUsersGuard = "Erro Durante a Atualização dos Usuários ";
constexpr std::string_view kSchemaGuard = "Erro Durante a Atualização da Base Conforme Dicionário ";
constexpr std::string_view kScriptsGuard = "Erro Durante a Execução dos Scripts ";
constexpr std::string_view kSyncGuard = "Erro Durante Execução ";
constexpr std::string_view kCloseGuard = "Erro Durante o Encerramento das Conexões ";
constexpr std::string_view kSiteBusy = "Outra Sincronização deste Local está em Andamento";

template <class Phase>
void Guard(RunContext& context, std::string_view prefix, Phase&& phase) {
  try {
    phase();
  } catch (...) {
    context.log().AddLogLine("S", std::string(prefix) + context.ForeignExceptionMessage());
  }
}

}  // namespace

RunPhases RunPhases::Real() {
  RunPhases p;
  p.OpenConfiguration = ortanvel::OpenConfiguration;
  p.OpenSiteConnection = ortanvel::OpenSiteConnection;
  p.TakeSiteLock = ortanvel::TakeSiteLock;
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

void RunSynchronization(RunContext& context, const RunPhases& phases) {
  RunLog& log = context.log();
  log.ResetLogFiles();
  context.DictionaryDatabase = context.ParamStr(2);

  // Another run of this site holds the site lock: no phase, no report, only the connections
  // closed.
  bool site_busy = false;
  Guard(context, kG0, [&] {
    phases.OpenConfiguration(context);
    phases.OpenSiteConnection(context, SiteConnection::Dados);
    if (!phases.TakeSiteLock(context)) {
      site_busy = true;
      log.AddLogLine("N", kSiteBusy);
      return;
    }
    for (SiteConnection which : {SiteConnection::Dicionario, SiteConnection::Dados_Remoto,
                                 SiteConnection::Dicionario_Remoto}) {
      phases.OpenSiteConnection(context, which);
    }
    Guard(context, kDictionaryGuard, [&] { phases.RefreshDictionary(context); });
    Guard(context, kUsersGuard, [&] { phases.RefreshUsers(context); });
    Guard(context, kSchemaGuard, [&] { phases.AlignSchema(context); });
    Guard(context, kScriptsGuard, [&] { phases.RunOneTimeScripts(context); });
    phases.RewriteInstructions(context);
    Query& list = context.UniQuery2;
    try {
      phases.RunSyncStatements(context, list);
    } catch (...) {
      // The line names the instruction the list stands on; reading it may fail in turn (a list
      // that never opened has no columns), and that failure belongs to the outermost guard.
      log.AddLogLine("S", std::string(kSyncGuard) +
                              context.Foreign(list.FieldByName("INSTRUCOES").AsString()));
    }
  });

  if (!site_busy) {
    try {
      phases.SendRunReport(context);
    } catch (...) {
      // Silent: a site whose remote side is down keeps only its local files.
    }
  }
  // A failed close is logged and the run still ends: the program must not stay resident.
  Guard(context, kCloseGuard, [&] { phases.CloseAll(context); });
}

}  // namespace ortanvel
