// One complete run: the order of the steps and the guards around them, nothing else.
#include "sync/run_synchronization.h"

#include <chrono>
#include <string>

#include "db/odbc/cancellation.h"
#include "db/settings/settings.h"
#include "sync/connection_set.h"
#include "sync/phases.h"
#include "sync/run_context.h"
#include "sync/run_watchdog.h"

namespace ortanvel {
namespace {

constexpr std::string_view kG0 = "Erro Durante a Conexão com QLM_CONFIG do Servidor Local ";
constexpr std::string_view kDictionaryGuard = "Erro Durante a Atualização do Dicionário ";
constexpr std::string_view kUsersGuard = "Erro Durante a Atualização dos Usuários ";
constexpr std::string_view kSchemaGuard = "Erro Durante a Atualização da Base Conforme Dicionário ";
constexpr std::string_view kScriptsGuard = "Erro Durante a Execução dos Scripts ";
constexpr std::string_view kSyncGuard = "Erro Durante Execução ";
constexpr std::string_view kCloseGuard = "Erro Durante o Encerramento das Conexões ";
constexpr std::string_view kReportNotSent =
    "Relatório da Sincronização Não Enviado ao SYNC_QLM_LOCAL do Servidor Remoto: ";
constexpr std::string_view kNoSiteRow =
    "the site row was not read, so neither the local nor the remote data server is known.";
constexpr std::string_view kSiteBusy = "Outra Sincronização deste Local está em Andamento";
constexpr std::string_view kRecordFailed =
    "Registro da Execução Não Gravado no Servidor Central (ORTANVEL_RUN, veja "
    "packaging/central/run-record.sql) ";

// The report's own limit once the run's limit was reached.
constexpr std::chrono::seconds kReportTimeLimit{15};
constexpr std::string_view kReportTimeLimitMessage =
    "The run report was cancelled: it did not end within 15 seconds.";

std::string TimeLimitMessage(std::string_view minutes) {
  return "The run time limit of " + std::string(minutes) +
         " minutes (run_time_limit_minutes) was reached; the statement in progress was "
         "cancelled and no later phase runs.";
}

template <class Phase>
void Guard(RunContext& context, std::string_view prefix, Phase&& phase) {
  try {
    phase();
  } catch (...) {
    context.log().AddLogLine("S", std::string(prefix) + context.ForeignExceptionMessage());
  }
}

// Runs one step and records its status: failed when it raised or logged an error line.
template <class Step>
void Track(RunOutcome& outcome, RunPhase phase, Step&& step) {
  const std::size_t before = outcome.error_lines;
  try {
    step();
  } catch (...) {
    outcome.Status(phase) = PhaseStatus::Failed;
    throw;
  }
  outcome.Status(phase) = outcome.error_lines > before ? PhaseStatus::Failed : PhaseStatus::Ok;
}

}  // namespace

RunPhases RunPhases::Real() {
  RunPhases p;
  p.OpenConfiguration = ortanvel::OpenConfiguration;
  p.OpenSiteConnection = ortanvel::OpenSiteConnection;
  p.TakeSiteLock = ortanvel::TakeSiteLock;
  // Each phase is handed its own struct, not the run.
  p.RefreshDictionary = [](RunContext& context) {
    ortanvel::RefreshDictionary(context.ForDictionaryRefresh());
  };
  p.RefreshUsers = [](RunContext& context) {
    ortanvel::RefreshUsers(context.ForDictionaryRefresh());
  };
  p.AlignSchema = [](RunContext& context) { ortanvel::AlignSchema(context.ForSchemaAlignment()); };
  p.RunOneTimeScripts = [](RunContext& context) {
    ortanvel::RunOneTimeScripts(context.ForOneTimeScripts());
  };
  p.RewriteInstructions = [](RunContext& context) {
    ortanvel::RewriteInstructions(context.ForRewrite());
  };
  p.RunSyncStatements = [](RunContext& context, Query& list) {
    ortanvel::RunSyncStatements(context.ForSyncStatements(), list);
  };
  p.SendRunReport = [](RunContext& context) { ortanvel::SendRunReport(context.ForReport()); };
  p.CloseAll = ortanvel::CloseAll;
  return p;
}

RunOutcome RunSynchronization(RunContext& context, const RunPhases& phases) {
  RunLog& log = context.log();
  RunOutcome& outcome = context.Outcome;
  log.ResetLogFiles();
  context.DictionaryDatabase = context.ParamStr(2);

  // With a time limit, the watchdog cancels the statement in progress when it is reached; the
  // phase running then logs it, and no later phase runs.
  RunWatchdog watchdog(context.Cancel);
  if (const auto limit = RunTimeLimitMinutes(context.settings())) {
    watchdog.Arm(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double, std::ratio<60>>(*limit)),
                 TimeLimitMessage(context.settings().run_time_limit_minutes));
  }
  bool site_row_read = false;
  const auto step = [&](RunPhase phase, auto&& run) {
    if (!context.Cancel.Cancelled()) Track(outcome, phase, run);
  };

  // Another run of this site holds the site lock: no phase, no report, only the connections
  // closed.
  Guard(context, kG0, [&] {
    step(RunPhase::Connect, [&] {
      phases.OpenConfiguration(context);
      site_row_read = true;
      phases.OpenSiteConnection(context, SiteConnection::Dados);
      if (phases.TakeSiteLock(context) == SiteLock::kHeldByAnotherRun) {
        outcome.another_run_in_progress = true;
        log.AddLogLine("N", kSiteBusy);
        return;
      }
      for (SiteConnection which : {SiteConnection::Dicionario, SiteConnection::Dados_Remoto,
                                   SiteConnection::Dicionario_Remoto}) {
        phases.OpenSiteConnection(context, which);
        // The central holds a connection per running site: the remote data one is needed again
        // only by the report, which opens it anew.
        if (which == SiteConnection::Dados_Remoto)
          ReleaseConnection(context, context.ForConnectionSet().Dados_Remoto);
      }
    });
    if (outcome.another_run_in_progress) return;
    step(RunPhase::Dictionary,
         [&] { Guard(context, kDictionaryGuard, [&] { phases.RefreshDictionary(context); }); });
    step(RunPhase::Users,
         [&] { Guard(context, kUsersGuard, [&] { phases.RefreshUsers(context); }); });
    step(RunPhase::Schema,
         [&] { Guard(context, kSchemaGuard, [&] { phases.AlignSchema(context); }); });
    step(RunPhase::Scripts,
         [&] { Guard(context, kScriptsGuard, [&] { phases.RunOneTimeScripts(context); }); });
    // The one-time scripts are the last phase that reads the remote dictionary.
    ReleaseConnection(context, context.ForConnectionSet().Dicionario_Remoto);
    step(RunPhase::Rewrite, [&] { phases.RewriteInstructions(context); });
    step(RunPhase::SyncStatements, [&] {
      Query& list = context.ForSyncStatements().UniQuery2;
      try {
        phases.RunSyncStatements(context, list);
      } catch (const RunCancelled& cancelled) {
        log.AddLogLine("S", std::string(kSyncGuard) + cancelled.what());
      } catch (...) {
        // The line names the instruction the list stands on; reading it may fail in turn (a list
        // that never opened has no columns), and that failure belongs to the outermost guard.
        log.AddLogLine("S", std::string(kSyncGuard) +
                                context.Foreign(list.FieldByName("INSTRUCOES").AsString()));
      }
    });
  });

  if (!outcome.another_run_in_progress) {
    // After the limit the report is still attempted, under a short limit of its own.
    if (context.Cancel.Cancelled()) {
      outcome.time_limit_reached = true;
      context.Cancel.Clear();
      watchdog.Arm(kReportTimeLimit, std::string(kReportTimeLimitMessage));
    }
    outcome.Status(RunPhase::Report) = PhaseStatus::Failed;
    try {
      phases.SendRunReport(context);
      outcome.Status(RunPhase::Report) = PhaseStatus::Ok;
      outcome.report_sent = true;
    } catch (...) {
      // The report cannot carry its own failure: the local log says why it was not delivered.
      // Without the site row no site connection knows its server: say that, not the setting
      // the empty connection happened to miss first.
      log.AddLogLine(
          "S", std::string(kReportNotSent) +
                   (site_row_read ? context.ForeignExceptionMessage() : std::string(kNoSiteRow)));
    }
    if (phases.SendRunRecord) {
      // An undelivered record is one line and counts as an undelivered report, not as one more
      // error line of the run: the run's own work is done and reported.
      const std::size_t counted = outcome.error_lines;
      try {
        phases.SendRunRecord(context);
      } catch (...) {
        log.AddLogLine("S", std::string(kRecordFailed) + context.ForeignExceptionMessage());
        outcome.error_lines = counted;
        outcome.Status(RunPhase::Report) = PhaseStatus::Failed;
      }
    }
    // The limit may have been reached while the report was on its way.
    if (context.Cancel.Cancelled()) outcome.time_limit_reached = true;
  }
  watchdog.Disarm();
  context.Cancel.Clear();
  // A failed close is logged and the run still ends: the program must not stay resident.
  Track(outcome, RunPhase::Close,
        [&] { Guard(context, kCloseGuard, [&] { phases.CloseAll(context); }); });
  return outcome;
}

}  // namespace ortanvel
