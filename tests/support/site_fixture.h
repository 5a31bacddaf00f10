// A whole site on two stand-ins, loaded from the demo site in demo/: the local server (QLM_CONFIG,
// QLM_LOCAL_DADOS, QLM_LOCAL_DICIONARIO) and the remote server (the remote data database with
// SYNC_QLM_LOCAL, the remote dictionary); the form run in-process on it, or the program run as a
// process, and what a test reads back.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/POrtanvel.h"
#include "db/contract.h"
#include "db/settings/settings.h"
#include "sync/run_synchronization.h"
#include "tests/support/real_server.h"
#include "tests/support/form_fixture.h"
#include "tests/support/standin_fixture.h"
#include "tests/support/test_process.h"
#include "tests/support/test_process.h"

namespace ortanvel::testing {

// Distinctive values in the shipped forms (31 characters for the logins, 21 for the sync login),
// so a leak scan finds any of them anywhere.
struct SitePasswords {
  std::string config = "Cfg4Qz8Wm2Lk6Xp0Tn3Vb7Rd5Hy9Js!";
  std::string site = "Ste7Hn2Bq9Wd4Zr6Kc1Mv8Px3Fg5Jt#";
  std::string alternate = "Alt3Vk8Rn1Yq6Dm4Wz9Hc2Bs7Gx5Lp*";
  std::string sync = "Snc8Kw2Rt6Yp4Mz0Qv5X!";
};

enum class SiteContent {
  Demo,  // the demo site as shipped
  Bare,  // the demo's tables with no dictionary, no instructions and no journal rows; the
         // ACESSOS and EMPRESA_LOCAL rows kept
};

// One INSTRUCOES_SQL row of a dictionary database: its name (whose prefix gives its role) and its
// statement text.
struct InstructionRow {
  std::string SQL;
  std::string INSTRUCOES;
};

struct SiteOptions {
  SiteContent content = SiteContent::Demo;
  std::vector<std::string> local_switches = {};   // stand-in fault switches of the local server
  std::vector<std::string> remote_switches = {};  // and of the remote one
  // The remote dictionary's database (loaded from the demo's QLM_DICIONARIO) and argument 2.
  std::string dictionary_name = "QLM_DICIONARIO";
  // Both servers' databases on the real server the environment names (tests/support/
  // real_server.h) instead of two stand-ins; the switches do not apply there.
  bool on_real_server = false;
};

class Site {
 public:
  // Argument 2 of the run and the remote dictionary's database, unless the options name another.
  static constexpr std::string_view kDictionaryName = "QLM_DICIONARIO";
  static constexpr std::string_view kRemoteData = "QLM_CENTRAL";
  static constexpr std::string_view kConfig = "QLM_CONFIG";
  static constexpr std::string_view kLocalData = "QLM_LOCAL_DADOS";
  static constexpr std::string_view kLocalDictionary = "QLM_LOCAL_DICIONARIO";

  explicit Site(SiteOptions options = {});

  // The stand-ins, for what only a stand-in tells (its journal, its switches); a site on a real
  // server has none (std::logic_error).
  Standin& local();
  Standin& remote();
  // Where the local and the remote databases are, stand-in or real server.
  SiteServer& local_server() noexcept { return *local_server_; }
  SiteServer& remote_server() noexcept { return *remote_server_; }
  // The real server the site is on; nullptr on stand-ins.
  RealServer* real_server() noexcept { return real_.get(); }
  const SitePasswords& passwords() const noexcept { return passwords_; }
  const std::string& dictionary_name() const noexcept { return dictionary_name_; }

  // The command line of a run: the local server and the dictionary name.
  std::vector<std::string> Arguments() const;
  Settings MakeSettings() const;
  // The settings file of a run (`key = value` lines), with further lines of the caller's.
  std::string SettingsFileText(std::string_view extra_lines = {}) const;

  void AddLocalInstruction(const std::string& name, const std::string& text);
  void AddRemoteInstruction(const std::string& name, const std::string& text);
  // QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL in server order.
  std::vector<InstructionRow> LocalInstructions();

  struct Report {
    std::optional<std::string> EMPRESA, LOG, ERRO;
  };
  // SYNC_QLM_LOCAL in insertion order.
  std::vector<Report> Reports();

  // Text of one column of every row of a SELECT on the local server (NULL as "<null>").
  std::vector<std::string> LocalColumn(std::string_view database, const std::string& select);

 private:
  SitePasswords passwords_;
  std::string dictionary_name_;
  std::unique_ptr<Standin> local_;
  std::unique_ptr<Standin> remote_;
  std::unique_ptr<RealServer> real_;
  SiteServer* local_server_ = nullptr;
  SiteServer* remote_server_ = nullptr;
};

// What a stand-in received, per database: the text of every batch and RPC of the connections that
// logged in to it, in order.
std::vector<std::string> StatementsOn(const Standin& standin, std::string_view database);
// Every journal line, raw.
std::string JournalText(const Standin& standin);
// What a run sends before any phase: a session's lock time-out (alone, or at the head of the
// request given) and, on the local data connection, the site lock.
bool IsConnectionSetup(std::string_view text);

// Log file (or pane) text as messages: the header line dropped, each line's time stamp removed. A
// message holding CR characters stays one message: a line without a time stamp continues the one
// before it (a message of several diagnostic records holds CR LF).
std::vector<std::string> LogMessages(std::string_view file_text);
// The same for a text without the header line: a pane's, a report's LOG or ERRO.
std::vector<std::string> PaneMessages(std::string_view pane_text);
// The line without its leading time stamp; unchanged when it has none.
std::string WithoutTimestamp(std::string_view line);

// The passwords of the site of which the text holds a piece: any run of six characters (the whole
// password when shorter), the least that the run hides.
std::vector<std::string> LeakedPasswords(const SitePasswords& passwords, std::string_view text);
// The first such piece of `password` in `text`; empty when there is none.
std::string PasswordPieceIn(std::string_view password, std::string_view text);

// The main form on the site, in-process, with the real phases (or those given): log files in a
// temporary directory, a fixed clock, a recording shell.
class SiteForm {
 public:
  explicit SiteForm(const Site& site, RunPhases phases = RunPhases::Real());
  SiteForm(const Site& site, Settings settings, std::vector<std::string> arguments,
           RunPhases phases = RunPhases::Real());

  TFOrtanvel& form() noexcept { return *form_; }
  // The whole run.
  void Run();
  // What a run does before its phases: log files reset, the configuration and the four site
  // connections opened; for driving one phase alone.
  void Connect();

  std::string LogFileText() const;
  std::string ErrFileText() const;
  std::vector<std::string> Log() const { return LogMessages(LogFileText()); }
  std::vector<std::string> Err() const { return LogMessages(ErrFileText()); }

 private:
  ScratchDir dir_;
  RecordingShell shell_;
  FixedClock clock_;
  std::unique_ptr<TFOrtanvel> form_;
};

// The program as a process on the site: a 0600 settings file, its own working directory (which
// holds its lock file) and C locale.
struct ProgramRun {
  ProcessResult process;
  std::optional<std::string> log;  // Ortanvel.LOG as written
  std::optional<std::string> err;  // Ortanvel.ERR as written
};

struct ProgramSpec {
  std::string program = ORTANVEL_PROGRAM_PATH;
  std::vector<std::string> arguments;  // empty: the site's
  std::map<std::string, std::optional<std::string>> environment;
  std::string settings_lines;  // further `key = value` lines of the settings file
};

ProgramRun RunProgram(const Site& site, const std::filesystem::path& working_dir,
                      ProgramSpec spec = {});

// The program started as RunProgram starts it, not waited for: destroying it kills it with
// SIGKILL.
class StartedProgram {
 public:
  StartedProgram(const Site& site, const std::filesystem::path& working_dir);
  // Waits for the program to end on its own.
  ProcessResult Wait() { return child_->Wait(); }

 private:
  ScratchDir private_dir_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace ortanvel::testing
