// The main form: owns every component of the program for the life of the process, the run log
// and the run's state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/clock.h"
#include "app/shell.h"
#include "db/connection.h"
#include "db/query.h"
#include "db/script_runner.h"
#include "db/settings.h"
#include "sync/run_synchronization.h"

namespace ortanvel {

// A multi-line pane: keeps its whole text (each line ended by CR LF, the last one included) and
// mirrors every line to the shell's control.
class LogPane {
 public:
  LogPane(Shell& shell, Pane pane) : shell_(shell), pane_(pane) {}
  void Add(std::string_view line);
  const std::string& Text() const noexcept { return text_; }

 private:
  Shell& shell_;
  Pane pane_;
  std::string text_;
};

// The one-shot start timer: armed when the form is built, disabled by its own tick handler.
struct StartTimer {
  int Interval = 1000;  // milliseconds
  bool Enabled = true;
};

// The notification-area icon's settings; the shell draws it.
struct TrayIconSettings {
  bool HideOnStartup = true;
  bool ShowTooltip = false;
};

class TFOrtanvel {
 public:
  TFOrtanvel(Shell& shell, const Clock& clock, RunPhases phases, Settings settings,
             std::vector<std::string> arguments);
  TFOrtanvel(const TFOrtanvel&) = delete;
  TFOrtanvel& operator=(const TFOrtanvel&) = delete;

  // The start timer's tick: disable Timer1, run once, close the form.
  void Timer1Timer();

  // Run log. Flag "S" (exact) marks an error line; never raises.
  void ResetLogFiles();
  void AddLogLine(std::string_view flag, std::string_view message);

  // Command-line argument i (1-based); a missing argument reads as "".
  std::string ParamStr(int index) const;

  Shell& shell() noexcept { return shell_; }
  const Settings& settings() const noexcept { return settings_; }
  const RunPhases& phases() const noexcept { return phases_; }

  // --- form geometry and look ---
  static constexpr std::string_view kCaption = "Sincronização Local";
  static constexpr std::string_view kApplicationTitle = "Sincronização do QLM_LOCAL";
  static constexpr int kLeft = 338, kTop = 233, kWidth = 578, kHeight = 273;
  static constexpr int kMemo2Height = 126;

 private:
  Shell& shell_;
  const Clock& clock_;
  RunPhases phases_;
  Settings settings_;
  std::vector<std::string> arguments_;

 public:
  // --- components (connections before the queries that use them, so queries go first) ---
  LogPane Memo1;
  LogPane Memo2;
  StartTimer Timer1;
  TrayIconSettings RzTrayIcon1;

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

  // --- the run's state ---
  std::string DictionaryDatabase;  // argument 2
  std::string LogFileName = "Ortanvel.LOG";
  std::string ErrFileName = "Ortanvel.ERR";
};

}  // namespace ortanvel
