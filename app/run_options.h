// The program's own flags, taken out of the command line before the run sees its arguments.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ortanvel {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunOptions {
  std::vector<std::string> arguments;      // the rest, in order: CONFIG_SERVER, DICTIONARY_DATABASE
  std::optional<std::string> exit_status;  // --exit-status[=MODE]: overrides the setting
  bool quiet = false;                      // --quiet: no terminal view
};

// `--exit-status` alone means errors; `--exit-status=errors|always-zero`; `--quiet`. Anything
// else stays an argument. Throws UsageError for an unknown --exit-status mode.
RunOptions ParseRunOptions(const std::vector<std::string>& command_line);

}  // namespace ortanvel
