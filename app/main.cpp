// Program entry: options, the single-instance guard, the main form and the shell.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/POrtanvel.h"
#include "app/dry_run.h"
#include "app/fleet.h"
#include "app/program.h"
#include "app/run_options.h"
#include "app/run_record.h"
#include "app/single_instance.h"
#include "app/terminal.h"
#include "app/whole_file.h"
#include "app/working_directory.h"

namespace ortanvel {
namespace {

constexpr int kUsageExitStatus = 64;

#ifdef _WIN32
constexpr bool kSlashOptions = true;  // /x words are flags in the Windows convention
#else
constexpr bool kSlashOptions = false;
#endif

constexpr const char* kShortUsage =
    "Usage: ortanvel [OPTION]... [CONFIG_SERVER [DICTIONARY_DATABASE]]\n"
    "       ortanvel --dry-run [--output FILE] [--exit-status[=MODE]] CONFIG_SERVER "
    "DICTIONARY_DATABASE\n"
    "Try 'ortanvel --help' for more.\n";

constexpr const char* kUsage =
    "Usage: ortanvel [OPTION]... [CONFIG_SERVER [DICTIONARY_DATABASE]]\n"
    "       ortanvel --dry-run [--output FILE] [--exit-status[=MODE]] CONFIG_SERVER "
    "DICTIONARY_DATABASE\n"
    "       ortanvel fleet SERVER DATABASE [--json | --html FILE]\n"
    "\n"
    "Runs one synchronization of this site's local databases with the central server, then\n"
    "ends. CONFIG_SERVER holds QLM_CONFIG (host, host\\instance or host,port). The log is\n"
    "written to Ortanvel.LOG and Ortanvel.ERR in the working directory, the run summary to\n"
    "Ortanvel.json beside them. Passwords and the driver come from the settings file\n"
    "(ORTANVEL_SETTINGS, else " ORTANVEL_DEFAULT_SETTINGS
    ").\n"
    "Flags may stand before, between or after the two arguments; a word past them is ignored\n"
    "with a warning; an unknown flag ends the program with status 64 before anything is done.\n"
    "\n"
    "  --dry-run  preview a run: connect and read as a run does, change nothing, and print\n"
    "             every statement the run would send that changes something, as a T-SQL\n"
    "             script (batches separated by GO; the sync password shown as ****); the\n"
    "             log goes to standard error, Ortanvel.LOG and Ortanvel.ERR stay as they are\n"
    "  --output FILE  with --dry-run: write the script to FILE instead\n"
    "  --exit-status[=MODE]  MODE errors (the default of the flag) or always-zero; overrides\n"
    "                        ORTANVEL_EXIT_STATUS, which overrides the setting exit_status\n"
    "  --quiet               no terminal view: log lines are not printed on a terminal\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n"
    "\n"
    "Exit status with MODE errors (always 0 with always-zero, the default of a run):\n"
    "  0   the run logged no error line, sent its report and wrote its files\n"
    "  1   an error line was logged, the report was not delivered, the time limit was\n"
    "      reached, or the run summary or the metrics file could not be written\n"
    "  2   the configuration server or a site connection could not be opened, or the settings\n"
    "      file was refused\n"
    "  3   no run: another run was in progress, or Ortanvel.lock or the working directory was\n"
    "      refused\n"
    "  64  the command line was refused (always, whatever MODE)\n"
    "A preview ends as with MODE errors unless --exit-status=always-zero is given.\n"
    "\n"
    "Settings of unattended runs (their defaults first):\n"
    "  exit_status = always-zero | errors      as --exit-status\n"
    "  summary = yes | no                      write Ortanvel.json after each run\n"
    "  metrics_file = PATH                     write the run's metrics there (Prometheus text\n"
    "                                          format, for the node exporter's textfile "
    "collector)\n"
    "  run_time_limit_minutes = MINUTES        stop a run that takes longer (decimals allowed);\n"
    "                                          unset: no limit\n"
    "  run_record = no | yes                   after the report, the run's record on the central\n"
    "                                          server (packaging/central/run-record.sql)\n"
    "  run_record_spool = 100                  undelivered records kept for the next run\n"
    "  login_retry_seconds = 120               try a login the server refused for now again\n"
    "                                          for so long (0: once only)\n"
    "  report_lock_timeout_seconds = 60        the report's wait for the central table's locks\n";

// The words past the two arguments, quoted, for the one warning line.
std::string Quoted(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "'" : " '") + word + "'";
  return text;
}

// Of the user's locale only what the run shows: the time stamps' date and time formats and the
// decimal separator of generated column types. Character handling stays the classic one, which
// every case-insensitive match of the ODBC libraries relies on.
void UseUserFormats() {
  std::setlocale(LC_TIME, "");
  std::setlocale(LC_NUMERIC, "");
}

}  // namespace

int OrtanvelMain(const std::vector<std::string>& arguments, ConsoleOutput output,
                 ConsoleOutput error_output) {
  // The fleet command reads the central server's run record; it is no run of this site and
  // reads its own words.
  if (!arguments.empty() && arguments[0] == "fleet") {
    try {
      return FleetCommand({arguments.begin() + 1, arguments.end()}, output, error_output);
    } catch (...) {
      error_output("ortanvel fleet: failed\n");
      return 1;
    }
  }
  // The whole command line is read before anything else: a refused one touches no file.
  RunOptions options;
  try {
    options = ParseRunOptions(arguments, kSlashOptions);
  } catch (const UsageError& e) {
    error_output(std::string("ortanvel: ") + e.what() + "\n" + kShortUsage);
    return kUsageExitStatus;
  }
  if (options.command == Command::Help || options.command == Command::Version) {
    output(options.command == Command::Help ? std::string(kUsage)
                                            : std::string("Ortanvel " ORTANVEL_VERSION "\n"));
    return 0;
  }
  if (options.command == Command::DryRun && options.arguments.size() != 2) {
    error_output("ortanvel: a preview needs CONFIG_SERVER and DICTIONARY_DATABASE\n" +
                 std::string(kShortUsage));
    return kUsageExitStatus;
  }
  if (!options.ignored.empty()) {
    error_output("ortanvel: warning: the words past the two arguments are ignored: " +
                 Quoted(options.ignored) + "\n");
  }
  // A preview changes nothing, so it takes no single-instance lock (it leaves no lock file) and
  // may run beside a run; it shows no window or tray icon.
  if (options.command == Command::DryRun) {
    try {
      UseUserFormats();
      return DryRun(options, output, error_output);
    } catch (...) {
      error_output("ortanvel: the preview failed\n");
      return 1;
    }
  }
  try {
    Settings settings = LoadSettings();
    // The flag, else the environment, else the file: a refused file gives no mode of its own.
    if (options.exit_status) {
      settings.exit_status = *options.exit_status;
    } else if (const auto from_environment = ExitStatusFromEnvironment()) {
      settings.exit_status = *from_environment;
    }
    const auto refused_status = [&](const RunOutcome& outcome) {
      return settings.exit_status == "errors" ? ErrorsExitStatus(outcome) : 0;
    };
    RunOutcome no_run;
    no_run.lock_file_refused = true;
    // Files left here by a run of another user would stop that user's later runs.
    if (const auto foreign = ForeignWorkingDirectory()) {
      error_output("ortanvel: " + *foreign + "\n");
      return refused_status(no_run);
    }
    // Taken before anything else: a second copy leaves no window, file or log line.
    std::unique_ptr<SingleInstance> instance;
    try {
      instance = SingleInstance::Acquire();
    } catch (const SingleInstanceRefused& refused) {
      // No log file can be trusted either: the reason goes to the standard error, and to the
      // summary, which is written without following what stands at its name.
      const std::string why = refused.what();
      error_output("ortanvel: " + why + "\n");
      const auto now = std::chrono::system_clock::now();
      std::vector<std::string> run_arguments = options.arguments;
      run_arguments.resize(2);
      WriteRunRecord(
          settings, "Ortanvel.json",
          [&] {
            std::string previous_success;
            if (!settings.metrics_file.empty()) {
              if (const auto text = ReadRegularFile(settings.metrics_file))
                previous_success = LastSuccessIn(*text);
            }
            return RunRecord{ORTANVEL_VERSION, now, now, run_arguments, no_run, {why},
                             previous_success};
          },
          [&](const std::string& failed) {
            no_run.record_not_written = true;
            error_output("ortanvel: " + failed + "\n");
          });
      return refused_status(no_run);
    }
    if (!instance) {
      RunOutcome refused;
      refused.another_run_in_progress = true;
      return settings.exit_status == "errors" ? ErrorsExitStatus(refused) : 0;
    }
    UseUserFormats();
    SystemClock clock;
    const auto shell = CreatePlatformShell();
    TFOrtanvel form(*shell, clock, RunPhases::Real(), std::move(settings),
                    std::move(options.arguments));
    if (!options.quiet) form.Log.SetEcho(TerminalView());
    shell->Run(form);
    return form.ExitCode();
  } catch (...) {
    // Last resort: an unattended program never waits behind an error box.
  }
  return 0;
}

}  // namespace ortanvel
