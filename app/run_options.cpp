// The program's own flags.
#include "app/run_options.h"

#include <string_view>

namespace ortanvel {

// Sorts the command line in one pass: known flags set options, and everything else, unknown flags
// included, stays in order as an argument. When --exit-status is repeated, the last one wins.
RunOptions ParseRunOptions(const std::vector<std::string>& command_line) {
  constexpr std::string_view kExitStatus = "--exit-status";
  RunOptions options;
  for (const std::string& argument : command_line) {
    if (argument == kExitStatus) {
      options.exit_status = "errors";
    } else if (argument.starts_with(std::string(kExitStatus) + "=")) {
      // An empty mode, as in "--exit-status=", is refused too.
      const std::string mode = argument.substr(kExitStatus.size() + 1);
      if (mode != "errors" && mode != "always-zero")
        throw UsageError("--exit-status takes errors or always-zero");
      options.exit_status = mode;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else {
      options.arguments.push_back(argument);
    }
  }
  return options;
}

}  // namespace ortanvel
