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
  long long drop_after = 0;      // 0: never
  long long silent_after = 0;    // 0: never
  bool nocount_default = false;  // every session starts with SET NOCOUNT ON
  std::optional<std::string> fail_pattern;
  std::string server_name;  // "" : the host name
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
