// `ortanvel fleet`: the fleet as the central server's run record tells it, for the operator and
// for monitoring jobs: each site's last run, its state and age, the silent sites, and the recent
// scripts' counts of sites that ran them, failed them and have not yet.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "db/settings/settings.h"

namespace ortanvel {

struct FleetSite {
  std::optional<double> empresa;
  std::string descricao;
  bool expected = false;  // listed in ORTANVEL_EXPECTED_SITE
  // "failing", "silent", "never reported", "ok", or "unexpected" for a site that reports without
  // being listed.
  std::string state;
  std::string host, version;
  std::optional<std::string> last_run_utc, last_success_utc;  // "YYYY-MM-DD HH:MM:SS"
  std::optional<double> age_minutes;                          // since the last run ended
  std::optional<int> exit_status, error_count;                // of the last run
};

struct FleetScript {
  std::string script;
  int ran = 0, failed = 0, pending = 0;
  std::optional<std::string> last_utc;
};

struct FleetReport {
  std::string server, database;
  std::string now_utc;               // the server's clock when it was read
  std::vector<FleetSite> sites;      // failing and silent sites first
  std::vector<FleetScript> scripts;  // those with failures first, then the most recent
  // Every expected site had a successful run within the hour.
  bool AllWell() const;
};

// Reads the record (SELECTs only) on SERVER/DATABASE with the login fleet_login /
// fleet_password of the settings. Throws with a message naming what failed.
FleetReport ReadFleet(const std::string& server, const std::string& database,
                      const Settings& settings);

std::string FleetText(const FleetReport& report);
std::string FleetJson(const FleetReport& report);
// One self-contained page (styles inline, no script, no outside resource).
std::string FleetHtml(const FleetReport& report);

// arguments: what follows `fleet` (SERVER DATABASE [--json | --html FILE], flags anywhere).
// Returns 0 when every expected site ran successfully within the hour, 1 otherwise (also when
// the record cannot be read), 64 for a wrong command line.
int FleetCommand(const std::vector<std::string>& arguments, const ConsoleOutput& output,
                 const ConsoleOutput& error_output);

}  // namespace ortanvel
