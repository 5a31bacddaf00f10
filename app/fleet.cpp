// The fleet command: the record's views read once, shown as text, JSON or one HTML page.
#include "app/fleet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "db/odbc/connection.h"
#include "db/odbc/query.h"

namespace ortanvel {
namespace {

// Differs from the 1 returned for a failed read or an unwell fleet, so a calling script can tell a
// wrong command line from a bad result.
constexpr int kUsageExitStatus = 64;
// How many scripts the page and the text show: those with failures, then the most recent.
constexpr std::size_t kRecentScripts = 20;

constexpr const char* kFleetUsage =
    "Usage: ortanvel fleet SERVER DATABASE [--json | --html FILE]\n"
    "Reads the run record on SERVER/DATABASE (the tables of packaging/central/run-record.sql) "
    "with\n"
    "the login fleet_login / fleet_password of the settings and shows each site's last run, the\n"
    "silent sites and the recent scripts. Exit status: 0 when every expected site had a\n"
    "successful run within the hour, 1 otherwise.\n";

// STATE comes ready from the view; the program only ranks, colours and compares it. None of these
// queries asks for an order, because ReadFleet sorts the rows itself.
constexpr std::string_view kSitesSql =
    "SELECT EMPRESA , DESCRICAO , LAST_RUN_UTC , LAST_SUCCESS_UTC , STATE FROM "
    "ORTANVEL_SITE_STATUS";
constexpr std::string_view kLastRunsSql =
    "SELECT EMPRESA , DESCRICAO , HOST , PROGRAM_VERSION , END_UTC , EXIT_STATUS , ERROR_COUNT "
    "FROM ORTANVEL_LAST_RUN";
// A script has one row for each of its results, so ReadFleet has to fold several rows into one
// FleetScript.
constexpr std::string_view kScriptsSql =
    "SELECT SCRIPT , RESULT , COUNT(*) AS SITES , MAX(LAST_UTC) AS LAST_UTC FROM "
    "ORTANVEL_SCRIPT_STATUS GROUP BY SCRIPT , RESULT";
// The server's clock, not this machine's, is the base for the ages, so a wrong local clock does
// not distort them.
constexpr std::string_view kNowSql = "SELECT GETUTCDATE() AS NOW_UTC";

// "YYYY-MM-DD HH:MM:SS[.fff]" to seconds since the epoch; nullopt for anything else.
std::optional<double> EpochSeconds(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The cut at 19 characters drops the fraction. The %*c takes whatever single character parts
  // date and time, and is not counted, hence six conversions.
  if (std::sscanf(std::string(text.substr(0, 19)).c_str(), "%d-%d-%d%*c%d:%d:%d", &y, &mo, &d, &h,
                  &mi, &s) != 6)
    return std::nullopt;
  using namespace std::chrono;
  const sys_days date{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}};
  // Dividing the days by one second gives whole seconds: "1970-01-02 01:02:03" becomes 86400 +
  // 3600 + 120 + 3 = 90123.
  return static_cast<double>(date.time_since_epoch() / seconds(1)) + h * 3600.0 + mi * 60.0 + s;
}

// Null becomes nullopt, and the fraction is cut off. What remains has a fixed width from year down
// to second, so two of these texts compare in time order; the script merge and sort in ReadFleet
// depend on that.
std::optional<std::string> Timestamp(Query& query, std::string_view column) {
  Field& field = query.FieldByName(column);
  if (field.IsNull()) return std::nullopt;
  return field.AsString().substr(0, 19);
}

// Keeps a null apart from a real 0, which matters for the exit status and the error count.
std::optional<double> Number(Query& query, std::string_view column) {
  Field& field = query.FieldByName(column);
  if (field.IsNull()) return std::nullopt;
  return field.AsFloat();
}

// Joins the rows of the two site queries and also serves as the site's label in the text and the
// page. The cast drops decimals, so 12.0 gives "12"; rows with a null EMPRESA share the key "?".
std::string SiteKey(const std::optional<double>& empresa) {
  return empresa ? std::to_string(static_cast<long long>(*empresa)) : std::string("?");
}

// Failing sites first, then silent ones, never reported, the sites not expected, the well ones.
int StateRank(const std::string& state) {
  static const std::vector<std::string> kOrder = {"failing", "silent", "never reported",
                                                  "not expected", "ok"};
  const auto at = std::find(kOrder.begin(), kOrder.end(), state);
  // A state that is not in the list gets the rank after "ok", since find then returns the end.
  return static_cast<int>(at - kOrder.begin());
}

// Both kinds of quote are escaped, so the result fits inside an attribute as well as between tags.
// Going byte by byte does not harm UTF-8, whose multi-byte characters never contain these ASCII
// values.
std::string Html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The unit grows with the age: 90 gives "90 min", 150 gives "2.5 h" and 4320 gives "3.0 d". The
// limits themselves, 120 minutes and 48 hours, already use the larger unit.
std::string Age(const std::optional<double>& minutes) {
  if (!minutes) return "-";
  char buffer[32];
  if (*minutes < 120)
    std::snprintf(buffer, sizeof buffer, "%.0f min", *minutes);
  else if (*minutes < 48 * 60)
    std::snprintf(buffer, sizeof buffer, "%.1f h", *minutes / 60);
  else
    std::snprintf(buffer, sizeof buffer, "%.1f d", *minutes / (24 * 60));
  return buffer;
}

std::string OrDash(const std::optional<std::string>& text) { return text ? *text : "-"; }
std::string OrDash(const std::optional<int>& value) { return value ? std::to_string(*value) : "-"; }

}  // namespace

// Sites that report without being expected do not count against the fleet. With no sites at all
// the answer is true.
bool FleetReport::AllWell() const {
  return std::all_of(sites.begin(), sites.end(),
                     [](const FleetSite& site) { return !site.expected || site.state == "ok"; });
}

FleetReport ReadFleet(const std::string& server, const std::string& database,
                      const Settings& settings) {
  // Checked before a connection is made, so the message can name the settings source instead of
  // passing on a login error.
  if (!settings.fleet_login || settings.fleet_login->empty())
    throw std::runtime_error("the setting fleet_login is not set (" + settings.source + ")");
  Connection connection("Fleet");
  connection.SetServer(server);
  connection.SetDatabase(database);
  connection.SetUsername(*settings.fleet_login);
  connection.SetPassword(settings.fleet_password, "fleet_password");
  connection.SetApplicationName("Ortanvel fleet");
  connection.SetDriverOptions(
      DriverOptions{settings.driver, settings.encrypt, settings.trust_server_certificate});
  // Has to come before Connect, which is where the login takes place.
  if (settings.refused) connection.RefuseLogins(settings.problem);
  connection.Connect();
  Query query(connection);

  FleetReport report;
  report.server = server;
  report.database = database;
  query.SetSQL(std::string(kNowSql));
  query.Open();
  // Read once, so that all ages refer to the same moment. A null leaves an empty text, which
  // EpochSeconds turns into nullopt, and the ages then stay unset.
  report.now_utc = Timestamp(query, "NOW_UTC").value_or("");
  const std::optional<double> now = EpochSeconds(report.now_utc);

  // Filled by two queries: the first enters the expected sites, the second adds the details of
  // each last run to them, or enters a site that reported without being expected.
  std::map<std::string, FleetSite> sites;
  query.Close();
  query.SetSQL(std::string(kSitesSql));
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) {
    FleetSite site;
    site.empresa = Number(query, "EMPRESA");
    site.descricao = query.FieldByName("DESCRICAO").AsString();
    site.expected = true;
    site.state = query.FieldByName("STATE").AsString();
    site.last_run_utc = Timestamp(query, "LAST_RUN_UTC");
    site.last_success_utc = Timestamp(query, "LAST_SUCCESS_UTC");
    // Should two rows have the same key, the later one replaces the earlier.
    sites[SiteKey(site.empresa)] = site;
  }
  query.Close();
  query.SetSQL(std::string(kLastRunsSql));
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) {
    const std::optional<double> empresa = Number(query, "EMPRESA");
    // Creates an entry when the first query had no such site. The test below relies on a new
    // FleetSite having expected false.
    FleetSite& site = sites[SiteKey(empresa)];
    if (!site.expected) {
      site.empresa = empresa;
      site.descricao = query.FieldByName("DESCRICAO").AsString();
      // StateRank and FleetHtml compare against this exact text, so a change here has to be made
      // there too.
      site.state = "not expected";
    }
    site.host = query.FieldByName("HOST").AsString();
    site.version = query.FieldByName("PROGRAM_VERSION").AsString();
    // Replaces the value from the first query, so that the time shown is the one the age is worked
    // out from.
    site.last_run_utc = Timestamp(query, "END_UTC");
    if (const auto status = Number(query, "EXIT_STATUS"))
      site.exit_status = static_cast<int>(*status);
    if (const auto errors = Number(query, "ERROR_COUNT"))
      site.error_count = static_cast<int>(*errors);
    const auto ended = site.last_run_utc ? EpochSeconds(*site.last_run_utc) : std::nullopt;
    // Seconds to minutes: a run that ended 1800 seconds before the server's time has an age of 30.
    // Without either time the age stays unset and is shown as "-".
    if (ended && now) site.age_minutes = (*now - *ended) / 60;
  }
  for (auto& [key, site] : sites) report.sites.push_back(std::move(site));
  // The map gave the sites in text order, with "10" before "9"; this puts them by state and then
  // by number. A site without a number counts as -1 and so comes before those numbered from 0 up.
  std::stable_sort(report.sites.begin(), report.sites.end(),
                   [](const FleetSite& a, const FleetSite& b) {
                     if (StateRank(a.state) != StateRank(b.state))
                       return StateRank(a.state) < StateRank(b.state);
                     return a.empresa.value_or(-1) < b.empresa.value_or(-1);
                   });

  std::map<std::string, FleetScript> scripts;
  query.Close();
  query.SetSQL(std::string(kScriptsSql));
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) {
    const std::string name = query.FieldByName("SCRIPT").AsString();
    // The first row of a script creates its entry and later rows add to it: a "ran" row with 40
    // sites and a "failed" row with 2 end as one script with ran 40 and failed 2. A result other
    // than the three tested below adds to no count, but its time still takes part in last_utc.
    FleetScript& script = scripts[name];
    script.script = name;
    const std::string result = query.FieldByName("RESULT").AsString();
    const int count = static_cast<int>(query.FieldByName("SITES").AsFloat());
    if (result == "ran") script.ran += count;
    if (result == "failed") script.failed += count;
    if (result == "pending") script.pending += count;
    const auto last = Timestamp(query, "LAST_UTC");
    // Keeps the latest time over all of the script's rows. Comparing the texts is enough because
    // Timestamp gives them a fixed width.
    if (last && (!script.last_utc || *last > *script.last_utc)) script.last_utc = last;
  }
  query.Close();
  for (auto& [name, script] : scripts) report.scripts.push_back(std::move(script));
  std::stable_sort(report.scripts.begin(), report.scripts.end(),
                   [](const FleetScript& a, const FleetScript& b) {
                     if ((a.failed > 0) != (b.failed > 0)) return a.failed > 0;
                     // Newest first. A script without a time compares as the empty text and so
                     // comes last in its group.
                     return a.last_utc.value_or("") > b.last_utc.value_or("");
                   });
  // Must follow the sort, so that the cut falls on the oldest scripts without failures first. It
  // shortens the report itself, so the JSON is limited in the same way as the text and the page.
  if (report.scripts.size() > kRecentScripts) report.scripts.resize(kRecentScripts);
  connection.Disconnect();
  return report;
}

std::string FleetText(const FleetReport& report) {
  std::string text =
      "Fleet of " + report.server + "/" + report.database + " at " + report.now_utc +
      " UTC\n\nSITE        STATE           LAST RUN (UTC)       AGE        EXIT  DESCRIPTION\n";
  char line[512];
  for (const FleetSite& site : report.sites) {
    // The widths match the heading above. They are minimums: a longer value is not shortened but
    // pushes the rest of its row to the right.
    std::snprintf(line, sizeof line, "%-11s %-15s %-20s %-10s %-5s %s\n",
                  SiteKey(site.empresa).c_str(), site.state.c_str(),
                  OrDash(site.last_run_utc).c_str(), Age(site.age_minutes).c_str(),
                  OrDash(site.exit_status).c_str(), site.descricao.c_str());
    text += line;
  }
  text += "\nSCRIPT                                    RAN  FAILED  PENDING\n";
  for (const FleetScript& script : report.scripts) {
    std::snprintf(line, sizeof line, "%-40s %4d  %6d  %7d\n", script.script.c_str(), script.ran,
                  script.failed, script.pending);
    text += line;
  }
  text += report.AllWell() ? "\nEvery expected site ran successfully within the hour.\n"
                           : "\nSome expected sites had no successful run within the hour.\n";
  return text;
}

std::string FleetJson(const FleetReport& report) {
  using nlohmann::ordered_json;
  // An absent value becomes null instead of a missing key, so each site and script object has the
  // same keys whatever is known about it.
  const auto optional = [](const auto& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
  };
  ordered_json sites = ordered_json::array();
  for (const FleetSite& site : report.sites) {
    sites.push_back({{"empresa", optional(site.empresa)},
                     {"descricao", site.descricao},
                     {"expected", site.expected},
                     {"state", site.state},
                     {"last_run_utc", optional(site.last_run_utc)},
                     {"last_success_utc", optional(site.last_success_utc)},
                     {"age_minutes", optional(site.age_minutes)},
                     {"exit_status", optional(site.exit_status)},
                     {"error_count", optional(site.error_count)},
                     {"host", site.host},
                     {"version", site.version}});
  }
  ordered_json scripts = ordered_json::array();
  for (const FleetScript& script : report.scripts) {
    scripts.push_back({{"script", script.script},
                       {"ran", script.ran},
                       {"failed", script.failed},
                       {"pending", script.pending},
                       {"last_utc", optional(script.last_utc)}});
  }
  ordered_json json = {{"server", report.server},   {"database", report.database},
                       {"now_utc", report.now_utc}, {"all_well", report.AllWell()},
                       {"sites", std::move(sites)}, {"scripts", std::move(scripts)}};
  // Indented by two blanks, with the keys in the order written above, which ordered_json keeps.
  // Invalid UTF-8 in a database text is replaced; otherwise dump would raise, and FleetCommand
  // calls this outside its try block.
  return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string FleetHtml(const FleetReport& report) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Ortanvel fleet: " +
      Html(report.server + "/" + report.database) +
      "</title>\n<style>\n"
      "body{font-family:sans-serif;margin:1.5em;color:#222}\n"
      "table{border-collapse:collapse;margin-bottom:2em}\n"
      "th,td{border:1px solid #bbb;padding:.3em .6em;text-align:left}\n"
      "th{background:#eee}\n"
      "tr.failing td{background:#f8d0d0}\ntr.silent td,tr.never td{background:#fbe3b8}\n"
      "tr.unexpected td{background:#e4e4f4}\ntr.ok td{background:#d8f0d8}\n"
      "td.n{text-align:right}\n"
      "</style>\n</head>\n<body>\n<h1>Ortanvel fleet</h1>\n<p id=\"summary\">" +
      Html(report.server + "/" + report.database) + " at " + Html(report.now_utc) + " UTC: " +
      (report.AllWell() ? "every expected site ran successfully within the hour."
                        : "some expected sites had no successful run within the hour.") +
      "</p>\n<h2>Sites</h2>\n<table id=\"sites\">\n<tr><th>Site</th><th>Description</th>"
      "<th>State</th><th>Last run (UTC)</th><th>Age</th><th>Exit status</th><th>Errors</th>"
      "<th>Last success (UTC)</th><th>Host</th><th>Version</th></tr>\n";
  for (const FleetSite& site : report.sites) {
    // A blank in a class attribute parts two class names, so the two-word states are mapped to
    // single names. The other states are used as they are, and "failing", "silent" and "ok" have
    // rules in the style block above.
    const std::string row_class = site.state == "never reported" ? "never"
                                  : site.state == "not expected" ? "unexpected"
                                                                 : site.state;
    // Texts from the database go through Html. The age, exit status and error count do not need
    // it, being numbers formatted here or a dash.
    page += "<tr class=\"" + Html(row_class) + "\"><td>" + Html(SiteKey(site.empresa)) +
            "</td><td>" + Html(site.descricao) + "</td><td>" + Html(site.state) + "</td><td>" +
            Html(OrDash(site.last_run_utc)) + "</td><td class=\"n\">" + Age(site.age_minutes) +
            "</td><td class=\"n\">" + OrDash(site.exit_status) + "</td><td class=\"n\">" +
            OrDash(site.error_count) + "</td><td>" + Html(OrDash(site.last_success_utc)) +
            "</td><td>" + Html(site.host) + "</td><td>" + Html(site.version) + "</td></tr>\n";
  }
  page +=
      "</table>\n<h2>Recent scripts</h2>\n<table id=\"scripts\">\n<tr><th>Script</th>"
      "<th>Ran</th><th>Failed</th><th>Pending</th><th>Last (UTC)</th></tr>\n";
  for (const FleetScript& script : report.scripts) {
    // Borrows the row colours of the sites table. A script that is only pending somewhere, with no
    // failure, gets the "ok" colour.
    page += std::string("<tr class=\"") + (script.failed > 0 ? "failing" : "ok") + "\"><td>" +
            Html(script.script) + "</td><td class=\"n\">" + std::to_string(script.ran) +
            "</td><td class=\"n\">" + std::to_string(script.failed) + "</td><td class=\"n\">" +
            std::to_string(script.pending) + "</td><td>" + Html(OrDash(script.last_utc)) +
            "</td></tr>\n";
  }
  page += "</table>\n</body>\n</html>\n";
  return page;
}

// Options and the two names may come in any order. Arguments are taken from left to right, so
// whichever of --help or a wrong option comes first decides the result.
int FleetCommand(const std::vector<std::string>& arguments, const ConsoleOutput& output,
                 const ConsoleOutput& error_output) {
  std::vector<std::string> positional;
  bool json = false;
  std::optional<std::string> html;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--json") {
      json = true;
    } else if (argument == "--html") {
      if (i + 1 == arguments.size()) {
        error_output("ortanvel: --html takes a file name\n" + std::string(kFleetUsage));
        return kUsageExitStatus;
      }
      // Takes the next argument as the file name whatever it looks like, even when it begins with
      // "--", and steps over it so that the loop does not read it again.
      html = arguments[++i];
    } else if (argument == "--help") {
      output(kFleetUsage);
      return 0;
    } else if (argument.starts_with("--")) {
      error_output("ortanvel: unknown option " + argument + "\n" + std::string(kFleetUsage));
      return kUsageExitStatus;
    } else {
      positional.push_back(argument);
    }
  }
  // One run gives one form of output, so --json together with --html is refused before any
  // connection is made.
  if (positional.size() != 2 || (json && html)) {
    error_output(std::string(kFleetUsage));
    return kUsageExitStatus;
  }
  FleetReport report;
  try {
    // LoadSettings is called inside the try as well, so an exception from it ends in the same
    // message and status as a failed connection or query.
    report = ReadFleet(positional[0], positional[1], LoadSettings());
  } catch (const std::exception& e) {
    error_output("ortanvel fleet: the run record could not be read: " + std::string(e.what()) +
                 "\n");
    return 1;
  }
  if (html) {
    std::ofstream file(*html, std::ios::binary | std::ios::trunc);
    file << FleetHtml(report);
    // Closing flushes what is still buffered, so the test after it covers opening, writing and the
    // final flush together.
    file.close();
    if (!file) {
      error_output("ortanvel fleet: cannot write " + *html + "\n");
      return 1;
    }
  } else {
    output(json ? FleetJson(report) : FleetText(report));
  }
  // The same status 1 also stands for a failed read or write, but those cases print a message on
  // the error output.
  return report.AllWell() ? 0 : 1;
}

}  // namespace ortanvel
