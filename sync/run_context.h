// What the phases of a run work on: the five connections, the statement holders bound to them,
// the script runner, the run's state, the settings and the run log.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/odbc/cancellation.h"
#include "db/odbc/connection.h"
#include "db/odbc/query.h"
#include "db/odbc/script_runner.h"
#include "db/settings/settings.h"
#include "sync/central_record.h"
#include "sync/change_sink.h"
#include "sync/foreign_text.h"
#include "sync/run_outcome.h"

namespace ortanvel {

// What the run writes its log through; the main form provides it.
class RunLog {
 public:
  virtual ~RunLog() = default;
  // Creates or truncates both log files and writes their header; silent on failure.
  virtual void ResetLogFiles() = 0;
  // Flag "S" (exact) marks an error line; never raises.
  virtual void AddLogLine(std::string_view flag, std::string_view message) = 0;
  // The whole text of the run's lines and of its error lines, each line ended by CR LF.
  virtual const std::string& LogText() const = 0;
  virtual const std::string& ErrorText() const = 0;
};

class RunContext;

// What a phase uses of the run beside its own holders: the log, the settings, the change sink,
// the masking of foreign text, the run's cancellation and the dictionary database name. Each
// phase's struct starts with it; RunContext makes it.
class RunServices {
 public:
  RunLog& log() const noexcept;
  const Settings& settings() const noexcept;
  ChangeSink& Changes() const noexcept;
  ForeignText Foreign(std::string_view text) const;
  ForeignText Foreign(const ServerMessage& message) const;
  ForeignText ForeignExceptionMessage() const;

  Cancellation& Cancel;
  const std::string& DictionaryDatabase;  // argument 2, read at the start of the run

 private:
  friend class RunContext;
  RunServices(RunContext& run, Cancellation& cancel, const std::string& dictionary_database)
      : Cancel(cancel), DictionaryDatabase(dictionary_database), run_(&run) {}
  RunContext* run_;
};

// What each phase works on, by name: the connection behind every holder is written next to it,
// and so is a holder that another phase uses too, and the state one phase leaves for a later
// one. RunContext makes one for each phase; a phase is handed its own and reaches nothing else.

// The dictionary and user refreshes: the remote instructions and the statements they run.
struct DictionaryRefreshParts : RunServices {
  Connection& Dicionario_Remoto;
  // On Dicionario_Remoto: the instruction read. The users' refresh leaves it open; its next use
  // (the scripts' list) or the release of Dicionario_Remoto after the scripts closes it.
  Query& UniQuery1;
  // On Dicionario: the dictionary's refresh. The rewrite and the sync statements use it later.
  Query& UniQuery2;
  // On Dados: the users' refresh. Schema alignment and the script journal use it after this.
  Query& MSQuery2;
  // Set once the remote dictionary's instructions were read in DictionaryDatabase; the scripts
  // set it too, and the rewrite reads it.
  bool& DictionaryDatabaseFound;
};

// Schema alignment: the local dictionary against the site's tables.
struct SchemaAlignmentParts : RunServices {
  Query& Tabelas_Local;  // on Dicionario
  Query& Campos_Local;   // on Dicionario
  Query& TTabela_SQL;    // on Dados: the site's columns
  Query& MSQuery2;       // on Dados: each DDL statement; the refreshes used it before
  RunCounts& counts;     // tables created, columns added
};

// The one-time scripts: their list and text, the runner, the journal.
struct OneTimeScriptParts : RunServices {
  Connection& Dados;
  // On Dicionario_Remoto: the list, then each script's text. The refreshes used it before, the
  // rewrite may use it after.
  Query& UniQuery1;
  Query& MSQuery2;                // on Dados: the journal; schema alignment used it before
  ScriptRunner& UniScript1;       // on Dados
  bool& DictionaryDatabaseFound;  // set once the list was read in DictionaryDatabase
  RunCounts& counts;              // scripts run and failed
  // The scripts executed or failed in this run, for the run record.
  std::vector<ScriptOutcome>& ScriptOutcomes;
};

// The rewrite of the local instructions.
struct RewriteParts : RunServices {
  Connection& Dados;
  Connection& Dicionario_Remoto;
  Query& UniQuery1;  // on Dicionario_Remoto: whether the dictionary database is there
  // On Dados: the same on the site's server. The sync statements and the report use it later.
  Query& MSQuery3;
  // On Dicionario: each list as read and posted. The SYNC_ list stays open for the sync
  // statements when SyncListCurrent says so.
  Query& UniQuery2;
  const bool& DictionaryDatabaseFound;  // the refreshes or the scripts read that database
  bool& SyncListCurrent;                // set when UniQuery2 is left on the SYNC_ list as posted
  RunCounts& counts;                    // instructions rewritten
};

// The sync statements.
struct SyncStatementParts : RunServices {
  Query& UniQuery2;       // on Dicionario: the SYNC_ list the rewrite left open, or read again
  Query& MSQuery3;        // on Dados: each statement; the rewrite used it, the report uses it
  bool& SyncListCurrent;  // read and cleared: whether UniQuery2 holds the list as posted
  RunCounts& counts;      // statements run and failed
};

// The connection set and the run's own steps around the phases: every connection (opened,
// released, closed), the site row, and the failure of a connection released before the end.
struct ConnectionSetParts {
  Connection& QLM_Config_DB;
  Connection& Dados;
  Connection& Dicionario;
  Connection& Dados_Remoto;
  Connection& Dicionario_Remoto;
  Query& QLM_Config;  // on QLM_Config_DB: the site row; the report reads it again
  // The failure of closing a connection released before the end of the run (ReleaseConnection),
  // raised by CloseAll.
  std::exception_ptr& ReleaseFailure;
};

// The report and the run record on the central server.
struct ReportParts : RunServices {
  Connection& Dados_Remoto;
  Query& QLM_Config;  // on QLM_Config_DB: the site's row, read when the run opened it
  Query& MSQuery3;    // on Dados: the company code; the rewrite and the statements used it
  Query& UniQuery3;   // on Dados_Remoto: the report row and the run record
};

class RunContext {
 public:
  // Binds the connections' fixed settings (application names, lock time-outs, logins, driver).
  RunContext(RunLog& log, Settings settings, std::vector<std::string> arguments);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // Every line goes to the log given; error lines are also counted in Outcome.
  RunLog& log() const noexcept { return counted_log_; }
  const Settings& settings() const noexcept { return settings_; }
  // Command-line argument i (1-based); a missing argument reads as "".
  std::string ParamStr(int index) const;
  // Text from outside the program on its way into a log line (a server's or driver's message, a
  // stored statement's text), with every piece of a configured password hidden. The program's own
  // words never pass here, so they stay whole.
  ForeignText Foreign(std::string_view text) const;
  ForeignText Foreign(const ServerMessage& message) const { return Foreign(message.text_); }
  // The message of the exception being handled, as foreign text.
  ForeignText ForeignExceptionMessage() const;

  // Where every statement that changes something goes; the one that sends unless the run chose
  // another before its first phase.
  ChangeSink& Changes() const noexcept { return *changes_; }
  void SetChangeSink(std::unique_ptr<ChangeSink> changes) noexcept {
    changes_ = std::move(changes);
  }

 private:
  class CountingLog final : public RunLog {
   public:
    CountingLog(RunLog& log, RunOutcome& outcome) : log_(log), outcome_(outcome) {}
    void ResetLogFiles() override { log_.ResetLogFiles(); }
    void AddLogLine(std::string_view flag, std::string_view message) override {
      if (flag == "S") ++outcome_.error_lines;
      log_.AddLogLine(flag, message);
    }
    const std::string& LogText() const override { return log_.LogText(); }
    const std::string& ErrorText() const override { return log_.ErrorText(); }

   private:
    RunLog& log_;
    RunOutcome& outcome_;
  };

 public:
  // What the run did so far; the phases add their counts, the run the statuses.
  RunOutcome Outcome;

 private:
  mutable CountingLog counted_log_;
  Settings settings_;
  std::vector<std::string> arguments_;
  std::vector<std::string> passwords_;
  std::unique_ptr<ChangeSink> changes_;

 public:
  // Reaches the statement in progress on any of the connections (the run time limit).
  Cancellation Cancel;

  std::string DictionaryDatabase;  // argument 2, read at the start of the run

  // What the phases use of the run; the connection set and the run's sequence take it for the
  // helpers they share with the phases.
  RunServices Services() noexcept { return {*this, Cancel, DictionaryDatabase}; }

  // The holders and connections, each phase's by name: a phase is handed its own struct and
  // reaches nothing else.
  DictionaryRefreshParts ForDictionaryRefresh() noexcept {
    return {Services(), Dicionario_Remoto, UniQuery1,
            UniQuery2,  MSQuery2,          DictionaryDatabaseFound_};
  }
  SchemaAlignmentParts ForSchemaAlignment() noexcept {
    return {Services(), Tabelas_Local, Campos_Local, TTabela_SQL, MSQuery2, Outcome.counts};
  }
  OneTimeScriptParts ForOneTimeScripts() noexcept {
    return {Services(),     Dados,         UniQuery1,
            MSQuery2,       UniScript1,    DictionaryDatabaseFound_,
            Outcome.counts, ScriptOutcomes};
  }
  RewriteParts ForRewrite() noexcept {
    return {Services(),    Dados,     Dicionario_Remoto,        UniQuery1,
            MSQuery3,      UniQuery2, DictionaryDatabaseFound_, SyncListCurrent_,
            Outcome.counts};
  }
  SyncStatementParts ForSyncStatements() noexcept {
    return {Services(), UniQuery2, MSQuery3, SyncListCurrent_, Outcome.counts};
  }
  ReportParts ForReport() noexcept {
    return {Services(), Dados_Remoto, QLM_Config, MSQuery3, UniQuery3};
  }
  ConnectionSetParts ForConnectionSet() noexcept {
    return {QLM_Config_DB,     Dados,      Dicionario,     Dados_Remoto,
            Dicionario_Remoto, QLM_Config, ReleaseFailure_};
  }

  // The one-time scripts this run executed or that failed in it, with run_record = yes.
  std::vector<ScriptOutcome> ScriptOutcomes;

 private:
  std::exception_ptr ReleaseFailure_;
  // A read of the remote dictionary's INSTRUCOES_SQL in that database succeeded: it exists.
  bool DictionaryDatabaseFound_ = false;
  // UniQuery2 holds the SYNC_ list as the rewrite read and posted it: the statements run from it
  // instead of reading it again.
  bool SyncListCurrent_ = false;

  // Connections before the statement holders that use them, so the holders go first.
  Connection QLM_Config_DB{"QLM_Config_DB"};
  Connection Dados{"Dados"};
  Connection Dicionario{"Dicionario"};
  Connection Dados_Remoto{"Dados_Remoto"};
  Connection Dicionario_Remoto{"Dicionario_Remoto"};

  Query QLM_Config{QLM_Config_DB};
  Query UniQuery1{Dicionario_Remoto};
  Query UniQuery2{Dicionario};
  Query UniQuery3{Dados_Remoto};
  Query MSQuery2{Dados};
  Query MSQuery3{Dados};
  Query Tabelas_Local{Dicionario};
  Query Campos_Local{Dicionario};
  Query TTabela_SQL{Dados};
  ScriptRunner UniScript1{Dados};
};

inline RunLog& RunServices::log() const noexcept { return run_->log(); }
inline const Settings& RunServices::settings() const noexcept { return run_->settings(); }
inline ChangeSink& RunServices::Changes() const noexcept { return run_->Changes(); }
inline ForeignText RunServices::Foreign(std::string_view text) const { return run_->Foreign(text); }
inline ForeignText RunServices::Foreign(const ServerMessage& message) const {
  return run_->Foreign(message);
}
inline ForeignText RunServices::ForeignExceptionMessage() const {
  return run_->ForeignExceptionMessage();
}

}  // namespace ortanvel
