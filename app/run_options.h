// The command line: the program's flags, wherever they stand, and the run's two arguments.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ortanvel {

// A command line the program refuses before touching any file; the message names the word.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Command { Run, DryRun, Help, Version };

struct RunOptions {
  Command command = Command::Run;
  std::vector<std::string> arguments;      // CONFIG_SERVER, DICTIONARY_DATABASE: at most two
  std::vector<std::string> ignored;        // the words past the two arguments
  std::optional<std::string> exit_status;  // --exit-status[=MODE]: overrides the setting
  std::optional<std::string> output_file;  // --output FILE, with --dry-run
  bool quiet = false;                      // --quiet: no terminal view
};

// Flags may stand anywhere: --dry-run, --output FILE (or =FILE), --exit-status[=MODE] (alone:
// errors), --quiet, --help (-h, /?), --version. Any other word that starts with '-' (and, with
// `slash_options`, the Windows convention, with '/') is refused with UsageError, which suggests
// the flag meant for a near miss. The first two other words are the arguments.
RunOptions ParseRunOptions(const std::vector<std::string>& command_line, bool slash_options);

}  // namespace ortanvel
