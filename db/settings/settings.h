// Settings and secrets: one `key = value` file plus ORTANVEL_* environment overrides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ortanvel {

struct Settings {
  std::optional<std::string> config_password;
  std::optional<std::string> site_password;
  std::optional<std::string> site_password_alternate;
  std::optional<std::string> sync_password;
  // The read-only login of `ortanvel fleet` on the central server.
  std::optional<std::string> fleet_login;
  std::optional<std::string> fleet_password;
  std::string driver;
  std::string encrypt;
  std::string trust_server_certificate;
  // How the run operates unattended; each is checked when read, "" is its default.
  std::string exit_status;             // "always-zero" (default) or "errors"
  std::string summary;                 // "yes" (default) or "no": Ortanvel.json after each run
  std::string metrics_file;            // "": none; else the metrics file written after each run
  std::string run_time_limit_minutes;  // "": no limit; else a positive number, decimals allowed
  std::string run_record;              // "no" (default) or "yes": the run's rows on the central
  std::string run_record_spool;        // "": 100; else how many undelivered records are kept
  std::string login_retry_seconds;     // "": 120; how long a login refused for now is retried
  std::string report_lock_timeout_seconds;  // "": 60; the report insert's wait for locks

  std::string source;   // path of the settings file that was looked for
  std::string problem;  // why that file was not used (empty when it was read); never holds a value
  // The file exists but was refused (see `problem`): nothing of it or of the environment is used,
  // and every connection fails with `problem`.
  bool refused = false;
};

// Never throws. A missing file is reported in `problem` and the environment supplies the settings;
// a file that exists but is unreadable, badly formed or open to other users, or a driver library
// path that another user could have planted, makes the settings `refused`.
Settings LoadSettings();

// Parses one settings text. Throws std::runtime_error naming the source and the line of the first
// fault (an unknown key; a key given twice, named; a line that is not `key = value`); never puts
// a value into the message, nor an unknown name unless it is a near miss of a key (then the key
// meant is named too). Only a line whose first non-blank is '#' is a
// comment, so a value may hold '#', '=', ';' and braces. An empty value leaves the setting unset.
Settings ParseSettings(std::string_view text, std::string_view source);

// ORTANVEL_EXIT_STATUS when it holds a valid mode, whatever the settings file says or whether it
// was refused: how a run ends must not hang on the file it could not read.
std::optional<std::string> ExitStatusFromEnvironment();

// The run time limit in minutes; nullopt when not set. The value is known to be valid.
std::optional<double> RunTimeLimitMinutes(const Settings& settings);
// How long a login that the server refused for now (busy, full, timed out) is tried again; 0:
// never. Default 120.
int LoginRetrySeconds(const Settings& settings);
// How long the report insert waits for the locks of the central report table. Default 60.
int ReportLockTimeoutSeconds(const Settings& settings);

}  // namespace ortanvel
