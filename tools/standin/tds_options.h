// The stand-in's command line and config file.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct ServerOptions {
  int port = 0;  // 0: any free port
  std::filesystem::path data_dir;
  std::vector<std::pair<std::string, std::string>> logins;  // user, password
  std::vector<std::string> databases;
  std::filesystem::path journal;
  std::vector<std::pair<std::string, std::filesystem::path>> loads;  // database, script
  int latency_ms = 0;
  bool refuse_logins = false;
  long long drop_after = 0;          // 0: never
  long long silent_after = 0;        // 0: never
  long long drop_after_running = 0;  // 0: never
  // A session ends (its locks freed, its transaction rolled back) this long after its client
  // closed the connection, as a busy server gets to it late.
  long long close_delay_ms = 0;
  // --refuse-logins-from APP:N: the first N logins announcing application APP are refused.
  std::string refused_application;
  long long refused_logins = 0;
  bool nocount_default = false;  // every session starts with SET NOCOUNT ON
  std::optional<std::string> fail_pattern;
  int max_connections = 0;  // 0: no limit; else logins beyond it are refused with 17809
  // Tables held locked from the start for a number of seconds: a statement naming one waits.
  std::vector<std::pair<std::string, int>> held_tables;
  std::optional<std::string> deadlock_pattern;  // statements chosen as deadlock victims (1205)
  long long deadlock_times = 1;                 // how many of them, server-wide
  bool journal_times = false;                   // login and close events carry "ms"
  // A link of this many kilobits a second each way: every message waits its bytes' time on it.
  long long bandwidth_kbit = 0;  // 0: no limit
  bool journal_wire = false;     // a "wire" event after each reply: the bytes each way
  std::string server_name;       // "" : the host name
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws UsageError with a message fit for stderr.
ServerOptions ParseCommandLine(const std::vector<std::string>& args);
// Adds the `login` and `database` lines of a config file.
void LoadConfigFile(const std::filesystem::path& path, ServerOptions& options);

extern const char* const kUsage;

}  // namespace standin
