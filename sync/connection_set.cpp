// The site lookup and the five connections: their fixed settings, QLM_CONFIG and the site row,
// the four site connections with the alternate-password fallback, and closing them all.
#include "sync/connection_set.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "db/contract.h"
#include "db/executable_name.h"
#include "db/odbc/cancellation.h"
#include "sync/argument_source.h"
#include "db/odbc/error.h"
#include "db/odbc/login_failure.h"
#include "db/odbc/query.h"
#include "sync/item_guard.h"
#include "sync/run_context.h"

namespace ortanvel {
namespace {

constexpr std::string_view kConnectingConfig = "Conectando ao QLM_CONFIG";
constexpr std::string_view kConnectedConfig = "Conexão com QLM_CONFIG Estabelecida";

constexpr std::string_view kLocalApplication = "Sincronização QLM_LOCAL";
constexpr std::string_view kRemoteApplication = "Sincronização do QLM_LOCAL";

constexpr int kConfigLockTimeout = 2000;
constexpr int kSiteLockTimeout = 20000;

// How one site connection is set up and reported.
struct SiteConnectionPlan {
  std::string_view server_column;
  std::string_view database_column;
  std::string_view application;
  // None for the remote data connection, which carries the report: its wait for locks is the
  // setting report_lock_timeout_seconds, so that a central table locked by another session ends
  // the report within that time rather than after half an hour.
  std::optional<int> lock_timeout;
  std::string_view connecting;
  std::string_view connected;
  // Error line: lead + [lead_column + " "] + message + " Servidor=" + server + " BD=" + database.
  std::string_view lead;
  std::string_view lead_column;  // "" when the lead names the database itself
};

const SiteConnectionPlan& PlanOf(SiteConnection which) {
  static const SiteConnectionPlan kDados{"SERVIDOR",
                                         "BANCO_DE_DADOS",
                                         kLocalApplication,
                                         kSiteLockTimeout,
                                         "Conectando ao Banco de Dados Local",
                                         "Conexão com Banco de Dados Local Estabelecida",
                                         "Erro Durante a Conexão com o QLM_LOCAL_DADOS ",
                                         ""};
  static const SiteConnectionPlan kDicionario{"SERVIDOR",
                                              "DICIONARIO",
                                              kLocalApplication,
                                              kSiteLockTimeout,
                                              "Conectando ao Dicionário Local",
                                              "Conexão com Banco de Dicionário Local Estabelecida",
                                              "Erro Durante a Conexão com o QLM_LOCAL_DICIONARIO ",
                                              ""};
  static const SiteConnectionPlan kDadosRemoto{"REMOTO_SERVIDOR",
                                               "REMOTO_BANCO_DE_DADOS",
                                               kRemoteApplication,
                                               std::nullopt,
                                               "Conectando ao Banco de Dados Remoto",
                                               "Conexão com Banco de Dados Remoto Estabelecida",
                                               "Erro Durante a Conexão com o ",
                                               "REMOTO_SERVIDOR"};
  static const SiteConnectionPlan kDicionarioRemoto{"REMOTO_SERVIDOR",
                                                    "REMOTO_DICIONARIO",
                                                    kRemoteApplication,
                                                    kSiteLockTimeout,
                                                    "Conectando ao Dicionário Remoto",
                                                    "Conexão com Dicionário Remoto Estabelecida",
                                                    "Erro Durante a Conexão com o ",
                                                    "REMOTO_DICIONARIO"};
  switch (which) {
    case SiteConnection::Dados:
      return kDados;
    case SiteConnection::Dicionario:
      return kDicionario;
    case SiteConnection::Dados_Remoto:
      return kDadosRemoto;
    case SiteConnection::Dicionario_Remoto:
      break;
  }
  return kDicionarioRemoto;
}

Connection& SiteConnectionOf(const ConnectionSetParts& connections, SiteConnection which) {
  switch (which) {
    case SiteConnection::Dados:
      return connections.Dados;
    case SiteConnection::Dicionario:
      return connections.Dicionario;
    case SiteConnection::Dados_Remoto:
      return connections.Dados_Remoto;
    case SiteConnection::Dicionario_Remoto:
      break;
  }
  return connections.Dicionario_Remoto;
}

DriverOptions DriverOptionsOf(const Settings& settings) {
  return DriverOptions{settings.driver, settings.encrypt, settings.trust_server_certificate};
}

// A column of the site row. With no row the data layer reads null, that is "".
std::string SiteValue(RunContext& context, std::string_view column) {
  return context.ForConnectionSet().QLM_Config.FieldByName(column).AsString();
}

// For the error line, which must be written whatever state the site row query is in.
std::string SiteValueOrEmpty(RunContext& context, std::string_view column) noexcept {
  try {
    return SiteValue(context, column);
  } catch (...) {
    return {};
  }
}

// Connects; when the password was missing and the settings file was not used, the error says why
// that file was not used (its problem names the path, never a value).
void ConnectReportingSettings(Connection& connection, const Settings& settings,
                              const std::optional<std::string>& password) {
  GuardItem<OdbcError>([&] { connection.Connect(); },
                       [&](const OdbcError& e) {
                         if (password || settings.problem.empty() || settings.refused) throw;
                         throw OdbcError(std::string(e.what()) + " " + settings.problem + ".",
                                         e.sqlstate(), e.native_error(), e.records());
                       });
}

constexpr std::string_view kSiteLockLost =
    "O Bloqueio do Local Foi Perdido com a Conexão do Banco de Dados Local e Outra Sincronização "
    "deste Local o Obteve: Nenhuma Alteração Mais Foi Feita Nesta Execução";

// Takes the site lock on the connection's session (open) with `sql`: false when another session
// holds it. Raises when the server answers with an error or a result that is no lock decision.
bool LockSession(Connection& dados, std::string_view sql) {
  Query lock(dados);
  lock.SetSQL(std::string(sql));
  lock.Open();
  const std::string result = lock.RecordCount() == 1 && lock.FieldCount() == 1
                                 ? lock.Fields(0).AsString()
                                 : std::string("no result");
  // 0 and 1: granted; -1 timed out, -2 cancelled, -3 chosen as deadlock victim: another run has
  // it. Anything else (-999: the call itself was refused) is an error.
  if (result == "0" || result == "1") return true;
  if (result == "-1" || result == "-2" || result == "-3") return false;
  throw std::runtime_error("sp_getapplock answered " + result + " for the site lock");
}

// The same error with `note` after its message.
OdbcError WithNote(const OdbcError& e, std::string_view note) {
  return OdbcError(std::string(e.what()) + std::string(note), e.sqlstate(), e.native_error(),
                   e.records());
}

// Waits before the next login attempt: the first about half a second, each later one twice the
// one before, at most 15 s; each drawn between half and the whole of that, so that the sites a
// full server refused at the same moment come back at different ones.
class LoginBackoff {
 public:
  std::chrono::milliseconds Next() {
    const double ceiling =
        std::min(kFirst * static_cast<double>(1u << std::min(attempt_, 5u)), kLongest);
    ++attempt_;
    std::uniform_real_distribution<double> draw(ceiling / 2, ceiling);
    return std::chrono::milliseconds(static_cast<long long>(draw(random_) * 1000));
  }

 private:
  static constexpr double kFirst = 0.5;  // seconds
  static constexpr double kLongest = 15;
  unsigned attempt_ = 0;
  std::mt19937 random_{std::random_device{}()};
};

std::string SecondsText(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(wait.count()) / 1000);
  return text;
}

}  // namespace

void ConnectRetrying(const RunServices& context, Connection& connection,
                     const std::optional<std::string>& password) {
  const Settings& settings = context.settings();
  const auto first = std::chrono::steady_clock::now();
  const auto bound = std::chrono::seconds(LoginRetrySeconds(settings));
  LoginBackoff backoff;
  for (;;) {
    const auto connect = [&] { ConnectReportingSettings(connection, settings, password); };
    if (GuardItem<OdbcError>(connect, [&](const OdbcError& e) {
          if (ClassifyLoginFailure(e) != LoginFailure::ForNow) throw;
          const auto wait = backoff.Next();
          const auto elapsed = std::chrono::steady_clock::now() - first;
          if (elapsed + wait > bound) throw;
          // The run's time limit cancels whatever runs when it is reached; a wait that would reach
          // it is not begun.
          if (const auto left = context.Cancel.SecondsLeft();
              left && wait >= std::chrono::seconds(*left))
            throw;
          context.log().AddLogLine(
              "N", "The login to server '" + context.Foreign(connection.Server()) +
                       "', database '" + context.Foreign(connection.Database()) +
                       "' was refused for now; it is tried again in " + SecondsText(wait) +
                       " s with the same password (login_retry_seconds = " +
                       std::to_string(bound.count()) + "). " + context.ForeignExceptionMessage());
          std::this_thread::sleep_for(wait);
          context.Cancel.ThrowIfCancelled();
        }))
      return;
  }
}

void ConfigureConnections(RunContext& context) {
  const Settings& settings = context.settings();
  const ConnectionSetParts connections = context.ForConnectionSet();

  Connection& config = connections.QLM_Config_DB;
  config.SetDatabase(std::string(contract::kConfigDatabase));
  config.SetUsername(std::string(contract::kSiteLogin));
  config.SetPassword(settings.config_password, "config_password");
  config.SetLockTimeout(kConfigLockTimeout);
  config.SetApplicationName(ExecutableFileName());
  config.SetDriverOptions(DriverOptionsOf(settings));
  if (settings.refused) config.RefuseLogins(settings.problem);
  config.SetCancellation(&context.Cancel);
  connections.QLM_Config.SetSQL(std::string(contract::kSiteRowSql));

  for (SiteConnection which : {SiteConnection::Dados, SiteConnection::Dicionario,
                               SiteConnection::Dados_Remoto, SiteConnection::Dicionario_Remoto}) {
    const SiteConnectionPlan& plan = PlanOf(which);
    Connection& connection = SiteConnectionOf(connections, which);
    connection.SetUsername(std::string(contract::kSiteLogin));
    connection.SetApplicationName(std::string(plan.application));
    // SET LOCK_TIMEOUT 0 would be sent as no statement at all (wait for ever): 1 ms waits none.
    connection.SetLockTimeout(
        plan.lock_timeout.value_or(std::max(1, ReportLockTimeoutSeconds(settings) * 1000)));
    connection.SetDriverOptions(DriverOptionsOf(settings));
    if (settings.refused) connection.RefuseLogins(settings.problem);
    connection.SetCancellation(&context.Cancel);
  }
}

void OpenConfiguration(RunContext& context) {
  const ConnectionSetParts connections = context.ForConnectionSet();
  context.log().AddLogLine("N", kConnectingConfig);
  connections.QLM_Config_DB.Disconnect();
  // Without a server the driver's own words would name no setting to fix.
  if (context.ParamStr(1).empty()) {
    throw std::runtime_error("No configuration server: argument 1 (CONFIG_SERVER) is empty; " +
                             std::string(ArgumentSource()) + ".");
  }
  connections.QLM_Config_DB.SetServer(context.ParamStr(1));
  GuardItem<OdbcError>(
      [&] {
        ConnectRetrying(context.Services(), connections.QLM_Config_DB,
                        context.settings().config_password);
      },
      [&](const OdbcError& e) {
        // The line names the server tried, as the site connections' lines do.
        if (!e.records().empty()) throw WithNote(e, " Servidor=" + context.ParamStr(1));
        throw;
      });
  connections.QLM_Config.Close();
  connections.QLM_Config.Open();
  context.log().AddLogLine("N", kConnectedConfig);
}

void OpenSiteConnection(RunContext& context, SiteConnection which) {
  const SiteConnectionPlan& plan = PlanOf(which);
  const Settings& settings = context.settings();
  Connection& connection = SiteConnectionOf(context.ForConnectionSet(), which);
  GuardItem(
      [&] {
        context.log().AddLogLine("N", plan.connecting);
        connection.Disconnect();
        connection.SetServer(SiteValue(context, plan.server_column));
        connection.SetDatabase(SiteValue(context, plan.database_column));
        connection.SetUsername(std::string(contract::kSiteLogin));
        connection.SetPassword(settings.site_password, "site_password");
        connection.SetApplicationName(std::string(plan.application));
        GuardItem<OdbcError>(
            [&] { ConnectRetrying(context.Services(), connection, settings.site_password); },
            [&](const OdbcError& e) {
              // Another password only where the server refused this one; a full or busy server, an
              // unknown host or a missing database would refuse any password.
              if (ClassifyLoginFailure(e) != LoginFailure::Credentials) throw;
              if (!settings.site_password_alternate)
                throw WithNote(
                    e,
                    " The setting site_password_alternate is not set, so no other password "
                    "was tried.");
              context.log().AddLogLine(
                  "N", "The login to server '" + context.Foreign(connection.Server()) +
                           "', database '" + context.Foreign(connection.Database()) +
                           "' with site_password was refused; site_password_alternate is tried. " +
                           context.ForeignExceptionMessage());
              connection.SetPassword(settings.site_password_alternate, "site_password_alternate");
              ConnectRetrying(context.Services(), connection, settings.site_password_alternate);
            });
        context.log().AddLogLine("N", plan.connected);
      },
      [&] {
        const std::string message = context.ForeignExceptionMessage();
        // The site row is read again now: the line shows what the row says at this moment.
        std::string line(plan.lead);
        if (!plan.lead_column.empty()) line += SiteValueOrEmpty(context, plan.lead_column) + " ";
        line += message;
        line += " Servidor=" + SiteValueOrEmpty(context, plan.server_column);
        line += " BD=" + SiteValueOrEmpty(context, plan.database_column);
        context.log().AddLogLine("S", line);
      });
}

namespace {

SiteLock TakeSiteLockWhenSending(RunContext& context) {
  // Every later login of the local data connection (after a lost link, or the first one when it
  // did not open here) takes the lock again before anything else goes on it. Once another run
  // has it, this run is over: nothing more is sent to any connection. A later login waits a
  // moment for the lock, which the run's own session before may still hold on the server.
  Connection& dados = context.ForConnectionSet().Dados;
  dados.SetAfterLogin([&context, &dados] {
    if (LockSession(dados, contract::kSiteLockAgainSql)) return;
    context.Outcome.another_run_in_progress = true;
    context.Cancel.Cancel(std::string(kSiteLockLost));
    context.Cancel.ThrowIfCancelled();
  });
  if (!dados.Connected()) return SiteLock::kAtNextLogin;
  return LockSession(dados, contract::kSiteLockSql) ? SiteLock::kHeld : SiteLock::kHeldByAnotherRun;
}

}  // namespace

SiteLock TakeSiteLock(RunContext& context) {
  // The lock is itself a change on the server: where no change is sent, none is taken, and the
  // run goes on beside any other.
  SiteLock lock = SiteLock::kHeld;
  context.Changes().WhenSending(
      "the site lock is not taken: a preview may run while a run holds it",
      [&] { lock = TakeSiteLockWhenSending(context); });
  return lock;
}

void ReleaseConnection(RunContext& context, Connection& connection) {
  try {
    connection.Disconnect();
  } catch (...) {
    std::exception_ptr& failure = context.ForConnectionSet().ReleaseFailure;
    if (!failure) failure = std::current_exception();
  }
}

void CloseAll(RunContext& context) {
  // Every connection is closed even when an earlier one fails; the first failure is raised.
  const ConnectionSetParts connections = context.ForConnectionSet();
  std::exception_ptr first_failure = std::exchange(connections.ReleaseFailure, nullptr);
  for (Connection* connection :
       {&connections.QLM_Config_DB, &connections.Dados, &connections.Dicionario,
        &connections.Dados_Remoto, &connections.Dicionario_Remoto}) {
    try {
      connection->Disconnect();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace ortanvel
