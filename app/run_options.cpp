// The command line.
#include "app/run_options.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "db/near_miss.h"

namespace ortanvel {
namespace {

// Turns the words of the command line into a RunOptions in one pass from left to right, after a
// first scan in which a help word wins over everything else. Flags are matched exactly; a word
// that only looks like a flag goes to Unknown, which throws UsageError with the suggestion
// NearMiss finds. The command is settled after the pass, so the order of the flags doesn't change
// it.
constexpr std::string_view kExitStatus = "--exit-status";
constexpr std::string_view kOutput = "--output";

constexpr std::array<std::string_view, 6> kFlags = {"--dry-run", "--output", "--exit-status",
                                                    "--quiet",   "--help",   "--version"};

// The letters of a flag that matter for a near miss: no leading dashes or slash, no inner dash or
// underscore, lower case.
std::string Letters(std::string_view word) {
  while (!word.empty() && (word.front() == '-' || word.front() == '/')) word.remove_prefix(1);
  // A value is cut off so that only the name is compared: "--Dry_Run=1" ends up as "dryrun".
  const std::size_t equals = word.find('=');
  if (equals != std::string_view::npos) word = word.substr(0, equals);
  std::string letters;
  for (const char c : word) {
    if (c == '-' || c == '_') continue;
    letters += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return letters;
}

// The flag an unknown word most likely meant; empty when none is near.
std::string_view NearMiss(std::string_view word) {
  const std::string letters = Letters(word);
  // Nothing is left of a word such as "--", so no flag is suggested.
  if (letters.empty()) return {};
  // The short forms other programs give these flags.
  if (letters == "n") return "--dry-run";
  if (letters == "q") return "--quiet";
  if (letters == "v") return "--version";
  std::string_view best;
  std::size_t best_distance = 0;
  for (const std::string_view flag : kFlags) {
    const std::string name = Letters(flag);
    // A prefix of three letters or more settles it at once, even over a near flag found earlier:
    // "--ver" gives "--version".
    if (letters.size() >= 3 && name.starts_with(letters)) return flag;
    const std::size_t distance = EditDistance(letters, name);
    // The first near flag is taken whatever its distance, as best_distance starts at 0; on a tie
    // the earlier one in kFlags stays.
    if (IsNearMiss(letters, name) && (best.empty() || distance < best_distance)) {
      best = flag;
      best_distance = distance;
    }
  }
  return best;
}

[[noreturn]] void Unknown(const std::string& word) {
  std::string message = "unknown option '" + word + "'";
  if (const std::string_view meant = NearMiss(word); !meant.empty())
    message += "; did you mean " + std::string(meant) + "?";
  throw UsageError(message);
}

bool IsHelp(std::string_view word) { return word == "--help" || word == "-h" || word == "/?"; }

}  // namespace

RunOptions ParseRunOptions(const std::vector<std::string>& command_line, bool slash_options) {
  RunOptions options;
  if (std::any_of(command_line.begin(), command_line.end(), IsHelp)) {
    options.command = Command::Help;
    return options;
  }
  bool dry_run = false;
  bool version = false;
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    const std::string& word = command_line[i];
    if (word == "--dry-run") {
      dry_run = true;
    } else if (word == "--version") {
      version = true;
    } else if (word == "--quiet") {
      options.quiet = true;
    } else if (word == kExitStatus) {
      // The next word is not taken as the mode: in "--exit-status always-zero" the second word
      // becomes an argument.
      options.exit_status = "errors";
    } else if (word.starts_with(std::string(kExitStatus) + "=")) {
      const std::string mode = word.substr(kExitStatus.size() + 1);
      if (mode != "errors" && mode != "always-zero")
        throw UsageError("--exit-status takes errors or always-zero, not '" + mode + "'");
      options.exit_status = mode;
    } else if (word == kOutput || word.starts_with(std::string(kOutput) + "=")) {
      if (options.output_file) throw UsageError("--output given twice");
      if (word != kOutput) {
        options.output_file = word.substr(kOutput.size() + 1);
      } else if (i + 1 < command_line.size()) {
        // Takes the next word whatever it looks like and steps past it, so the loop doesn't read
        // it again.
        options.output_file = command_line[++i];
      }
      // Catches both "--output" as the last word and an empty value, as in "--output=".
      if (!options.output_file || options.output_file->empty())
        throw UsageError("--output needs the name of a file");
    } else if (word.starts_with("-") || (slash_options && word.starts_with("/"))) {
      Unknown(word);
    } else if (options.arguments.size() < 2) {
      options.arguments.push_back(word);
    } else {
      options.ignored.push_back(word);
    }
  }
  // Version wins over a dry run, and --output is then accepted without being used.
  if (version) {
    options.command = Command::Version;
  } else if (dry_run) {
    options.command = Command::DryRun;
  } else if (options.output_file) {
    throw UsageError("--output goes with --dry-run");
  }
  return options;
}

}  // namespace ortanvel
