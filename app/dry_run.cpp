// The preview: a run whose context records its changes instead of sending them.
#include "app/dry_run.h"

#include <fstream>
#include <optional>
#include <string_view>

#include "app/clock.h"
#include "app/run_log.h"
#include "app/shell.h"
#include "sync/run_context.h"
#include "sync/run_synchronization.h"

namespace ortanvel {
namespace {

// Parses the preview's command, opens the script's destination and then runs the ordinary
// synchronization with the real phases. What makes it a preview is the ChangePreview set on the
// context: ScriptPreview turns what it receives into script batches, while log lines travel
// through FormRunLog to ErrorOutputShell. The script and the log therefore never share an output.
constexpr std::string_view kHeading =
    "-- Ortanvel preview: the statements a run of this site would send that change something, in "
    "order. None of them was sent.\n\n";

// The log's only view: every line on the error output, with the line end of the platform's
// streams.
class ErrorOutputShell final : public Shell {
 public:
  explicit ErrorOutputShell(const ConsoleOutput& error_output) : error_output_(error_output) {}
  int Run(TFOrtanvel&) override { return 0; }
  void ProcessMessages() override {}
  void ShowPaneLine(Pane pane, std::string_view line) override {
    // An error line is added to both panes, so passing on Memo1 alone prints it once.
    if (pane != Pane::Memo1) return;
    // LogPane::Add ends each line with CR LF; "abc\r\n" leaves here as "abc\n".
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
    error_output_(std::string(line) + "\n");
  }
  void CloseMainForm() override {}

 private:
  // Held by reference, so the function given must outlive the shell.
  const ConsoleOutput& error_output_;
};

// Each statement as a batch of its own: its comment line, its text, GO.
class ScriptPreview final : public ChangePreview {
 public:
  explicit ScriptPreview(ConsoleOutput write) : write_(std::move(write)) {}

  void Statement(std::string_view comment, std::string_view text) override {
    std::string batch = "-- " + std::string(comment) + "\n" + std::string(text);
    // GO has to stand on a line of its own to separate batches.
    if (batch.back() != '\n') batch += '\n';
    batch += "GO\n\n";
    write_(batch);
  }
  void Note(std::string_view text) override { write_("-- note: " + std::string(text) + "\n\n"); }

 private:
  ConsoleOutput write_;
};

struct Command {
  std::optional<std::string> output_file;
  std::vector<std::string> arguments;  // SERVER DICTIONARY
};

std::optional<Command> ParseCommand(const std::vector<std::string>& arguments) {
  Command command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--output") {
      // A trailing --output without a file name, or a second --output, makes the whole command
      // invalid.
      if (i + 1 >= arguments.size() || command.output_file) return std::nullopt;
      command.output_file = arguments[++i];
    } else {
      command.arguments.push_back(arguments[i]);
    }
  }
  if (command.arguments.size() != 2) return std::nullopt;
  return command;
}

}  // namespace

int DryRun(const std::vector<std::string>& arguments, const ConsoleOutput& output,
           const ConsoleOutput& error_output) {
  const std::optional<Command> command = ParseCommand(arguments);
  if (!command) {
    error_output("Usage: ortanvel --dry-run [--output FILE] CONFIG_SERVER DICTIONARY_DATABASE\n");
    return 2;
  }
  std::ofstream file;
  if (command->output_file) {
    file.open(*command->output_file, std::ios::binary | std::ios::trunc);
    if (!file) {
      error_output("ortanvel: cannot write " + *command->output_file + "\n");
      return 1;
    }
  }
  const ConsoleOutput write = [&](const std::string& text) {
    if (!command->output_file) {
      output(text);
      return;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing after each batch keeps what was written so far if the run ends early.
    file.flush();
  };
  write(std::string(kHeading));
  ScriptPreview preview(write);

  SystemClock clock;
  ErrorOutputShell shell(error_output);
  Settings settings = LoadSettings();
  FormRunLog log(shell, clock);
  // Must precede the run, because ResetLogFiles would otherwise empty the last run's logs.
  log.WriteFiles = false;
  RunContext context(log, std::move(settings), command->arguments);
  context.SetPreview(&preview);
  RunSynchronization(context, RunPhases::Real());
  // A failed write leaves the stream in its failed state, so one check after the run covers every
  // batch.
  if (command->output_file && !file) {
    error_output("ortanvel: cannot write " + *command->output_file + "\n");
    return 1;
  }
  return 0;
}

}  // namespace ortanvel
