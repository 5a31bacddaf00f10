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
    if (pane != Pane::Memo1) return;
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
    error_output_(std::string(line) + "\n");
  }
  void CloseMainForm() override {}

 private:
  const ConsoleOutput& error_output_;
};

// Each statement as a batch of its own: its comment line, its text, GO.
class ScriptPreview final : public ChangePreview {
 public:
  explicit ScriptPreview(ConsoleOutput write) : write_(std::move(write)) {}

  void Statement(std::string_view comment, std::string_view text) override {
    std::string batch = "-- " + std::string(comment) + "\n" + std::string(text);
    if (batch.back() != '\n') batch += '\n';
    batch += "GO\n\n";
    write_(batch);
  }
  void Note(std::string_view text) override { write_("-- note: " + std::string(text) + "\n\n"); }

 private:
  ConsoleOutput write_;
};

}  // namespace

int DryRun(const RunOptions& options, const ConsoleOutput& output,
           const ConsoleOutput& error_output) {
  std::ofstream file;
  if (options.output_file) {
    file.open(*options.output_file, std::ios::binary | std::ios::trunc);
    if (!file) {
      error_output("ortanvel: cannot write " + *options.output_file + "\n");
      return 1;
    }
  }
  const ConsoleOutput write = [&](const std::string& text) {
    if (!options.output_file) {
      output(text);
      return;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.flush();
  };
  write(std::string(kHeading));
  ScriptPreview preview(write);

  SystemClock clock;
  ErrorOutputShell shell(error_output);
  Settings settings = LoadSettings();
  FormRunLog log(shell, clock);
  log.WriteFiles = false;
  RunContext context(log, std::move(settings), options.arguments);
  context.SetPreview(&preview);
  const RunOutcome outcome = RunSynchronization(context, RunPhases::Real());
  if (options.output_file && !file) {
    error_output("ortanvel: cannot write " + *options.output_file + "\n");
    return 1;
  }
  // A preview that could not read what it needs shows less than a run would do: it says so in
  // its status unless told otherwise.
  if (options.exit_status == "always-zero") return 0;
  return ErrorsExitStatus(outcome);
}

}  // namespace ortanvel
