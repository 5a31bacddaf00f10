// The preview: a run whose changes go to a sink that prints them instead of sending them.
#include "app/dry_run.h"

#include <fstream>
#include <optional>
#include <string_view>

#include "app/clock.h"
#include "app/run_log.h"
#include "app/shell.h"
#include "sync/change_sink.h"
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

// The opening lines after the heading: what a run would do, counted; and whether the preview
// could read everything it needs.
std::string Counts(const RunOutcome& outcome) {
  const RunCounts& c = outcome.counts;
  std::string text = "-- Ortanvel preview counts: " + std::to_string(c.tables_created) +
                     " table(s) to create, " + std::to_string(c.columns_added) +
                     " column(s) to add, " + std::to_string(c.scripts_run) +
                     " script(s) pending, " + std::to_string(c.instructions_rewritten) +
                     " instruction(s) to rewrite, " + std::to_string(c.sync_statements_run) +
                     " sync statement(s) to run.\n";
  if (outcome.error_lines > 0) {
    text += "-- Ortanvel preview incomplete: " + std::to_string(outcome.error_lines) +
            " error line(s) on standard error; a run would do more than this script shows.\n";
  }
  return text;
}

// Every line the preview prints on the error output says it is one.
constexpr std::string_view kMark = "[preview] ";

// A logged line as a preview shows it: a line that reports a change done says it would be done.
std::string WouldBeDone(std::string line) {
  static constexpr std::pair<std::string_view, std::string_view> kWordings[] = {
      {"Executando o Script ", "Executaria o Script "},
      {"Execucando ", "Executaria "},
      {" Executado com Sucesso", " Seria Executado"},
      {" Atualizados com Sucesso", " Seriam Atualizados"},
      {" Atualizado com Sucesso", " Seria Atualizado"},
      {" Atualizada com  Sucesso", " Seria Atualizada"},
      {" Concluída com Sucesso", " Seria Concluída"},
      {"Atualizando Dicionário", "Atualizaria o Dicionário"},
      {"Atualizando dos Usuários", "Atualizaria os Usuários"},
      {"Criando Tabela ", "Criaria a Tabela "},
      {"Atualização Tabela ", "Atualizaria a Tabela "},
  };
  for (const auto& [done, would] : kWordings) {
    if (const std::size_t at = line.find(done); at != std::string::npos)
      line.replace(at, done.size(), would);
  }
  return line;
}

// The log's only view: every line on the error output, marked and worded as a preview, with the
// line end of the platform's streams.
class ErrorOutputShell final : public Shell {
 public:
  explicit ErrorOutputShell(const ConsoleOutput& error_output) : error_output_(error_output) {}
  int Run(TFOrtanvel&) override { return 0; }
  void ProcessMessages() override {}
  void ShowPaneLine(Pane pane, std::string_view line) override {
    if (pane != Pane::Memo1) return;
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
    error_output_(std::string(kMark) + WouldBeDone(std::string(line)) + "\n");
  }
  void CloseMainForm() override {}

 private:
  // Held by reference, so the function given must outlive the shell.
  const ConsoleOutput& error_output_;
};

// Each statement as a batch of its own: its comment line, its text, GO.
class ScriptPreview final : public PreviewOutput {
 public:
  explicit ScriptPreview(ConsoleOutput write) : write_(std::move(write)) {}

  void Statement(std::string_view comment, std::string_view text) override {
    std::string batch = "-- " + std::string(comment) + "\n" + std::string(text);
    if (batch.back() != '\n') batch += '\n';
    batch += "GO\n\n";
    write_(batch);
  }
  // Every line of a note is a comment line of its own.
  void Note(std::string_view text) override {
    std::string lines;
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines += "-- note: " + std::string(line) + "\n";
      start = end + 1;
    }
    write_(lines + "\n");
  }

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
  // The script is held until the run is over, so that it opens with the counts.
  std::string body;
  ScriptPreview preview([&](const std::string& text) { body += text; });

  SystemClock clock;
  ErrorOutputShell shell(error_output);
  Settings settings = LoadSettings();
  FormRunLog log(shell, clock);
  log.WriteFiles = false;
  RunContext context(log, std::move(settings), options.arguments);
  context.SetChangeSink(MakePreviewSink(preview));
  const RunOutcome outcome = RunSynchronization(context, RunPhases::Real());
  write(std::string(kHeading.substr(0, kHeading.size() - 1)) + Counts(outcome) + "\n" + body);
  if (options.output_file && !file) {
    error_output("ortanvel: cannot write " + *options.output_file + "\n");
    return 1;
  }
  if (outcome.error_lines > 0) {
    error_output(std::string(kMark) + "incomplete: " + std::to_string(outcome.error_lines) +
                 " error line(s) above; a run would do more than the script shows\n");
  }
  // A preview that could not read what it needs shows less than a run would do: it says so in
  // its status unless told otherwise.
  if (options.exit_status == "always-zero") return 0;
  return ErrorsExitStatus(outcome);
}

}  // namespace ortanvel
