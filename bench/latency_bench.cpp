// A whole run over a wide-area link: the site's local server on the LAN (1 ms a round trip) and the
// central server behind 30 ms and 10 Mbit/s, both stand-ins that wait every TDS exchange's round
// trip (the login's connect, prelogin and login included) and its bytes' time on the link. For the
// first run (everything to do) and the second (nothing left to do) it prints per phase the
// requests the servers received and the fewest the work needs, the round trips and bytes counted
// from the wire, and the wall time against the link's model (round trips x RTT + bytes /
// bandwidth). It exits with 1 when a run sends more than 1.05 x the fewest requests, takes longer
// than 1.2 x the model, or when the second run reads 64 KB or more from the central server.
//
//   latency_bench [--local-ms N] [--central-ms N] [--central-kbit N] [--statements-per-batch N]
//
// The site: 200 dictionary tables of 10 columns (20 of them missing from the data database), 20
// pending scripts of 10 GO batches of 100 statements, 1,000 local instructions (950 LOOKUP_ and 50
// SYNC_, each with the dictionary placeholder) and a dictionary refresh instruction.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sync/connection_set.h"
#include "sync/phases.h"
#include "sync/run_synchronization.h"
#include "tests/support/generated_site.h"
#include "tests/support/odbc_client.h"
#include "tests/support/site_fixture.h"

namespace {

using ortanvel::RunContext;
using ortanvel::RunPhases;
using ortanvel::testing::Site;
using ortanvel::testing::Standin;

constexpr int kTables = 200, kMissing = 20, kColumns = 10;
constexpr int kScripts = 20, kBatches = 10;
constexpr int kLookups = 950, kSyncs = 50;

int local_ms = 1;
int central_ms = 30;
long long central_kbit = 10000;
int statements_per_batch = 100;
// SQL Server takes at most 2,100 parameters a request.
constexpr long kParameterCeiling = 2100;
// A keyless row's post binds its new text and the original values of the two columns read.
constexpr long kParametersPerPost = 3;

std::string Number(int n, int width) {
  std::string digits = std::to_string(n);
  return std::string(width > static_cast<int>(digits.size()) ? width - digits.size() : 0, '0') +
         digits;
}

// What one server has received and sent so far, from its journal: requests (logins, batches, RPCs,
// transaction requests), logins, round trips on the wire (each answer, and each login's connect)
// and the bytes each way. Read from the journal's lines without parsing them, so that counting
// costs the run little.
struct Wire {
  long requests = 0, logins = 0, round_trips = 0;
  long long to_server = 0, from_server = 0;

  Wire operator-(const Wire& o) const {
    return {requests - o.requests, logins - o.logins, round_trips - o.round_trips,
            to_server - o.to_server, from_server - o.from_server};
  }
  Wire& operator+=(const Wire& o) {
    requests += o.requests;
    logins += o.logins;
    round_trips += o.round_trips;
    to_server += o.to_server;
    from_server += o.from_server;
    return *this;
  }
};

long long NumberAfter(const std::string& line, std::string_view key) {
  const std::size_t at = line.find(key);
  return at == std::string::npos ? 0 : std::atoll(line.c_str() + at + key.size());
}

Wire Count(const Standin& standin) {
  std::ifstream in(standin.journal_path(), std::ios::binary);
  Wire w;
  constexpr std::string_view kEvent = "\"event\":\"";
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(kEvent);
    if (at == std::string::npos) continue;
    const std::string_view event = std::string_view(line).substr(at + kEvent.size(), 6);
    if (event.starts_with("login\"")) {
      ++w.requests;
      ++w.logins;
      ++w.round_trips;  // the TCP connect in front of it
    } else if (event.starts_with("batch\"") || event.starts_with("rpc\"") ||
               event.starts_with("tm\"")) {
      ++w.requests;
    } else if (event.starts_with("wire\"")) {
      ++w.round_trips;
      w.to_server += NumberAfter(line, "\"in\":");
      w.from_server += NumberAfter(line, "\"out\":");
    }
  }
  return w;
}

struct Both {
  Wire local, central;
  Both operator-(const Both& o) const { return {local - o.local, central - o.central}; }
  Both& operator+=(const Both& o) {
    local += o.local;
    central += o.central;
    return *this;
  }
  long requests() const { return local.requests + central.requests; }
};

Both CountBoth(Site& site) { return {Count(site.local()), Count(site.remote())}; }

// The link's model of what the exchanges cost: round trips x RTT + bytes / bandwidth.
double ModelSeconds(const Both& b) {
  const double central_bytes = static_cast<double>(b.central.to_server + b.central.from_server);
  return static_cast<double>(b.local.round_trips) * local_ms / 1000.0 +
         static_cast<double>(b.central.round_trips) * central_ms / 1000.0 +
         (central_kbit > 0 ? central_bytes * 8.0 / (static_cast<double>(central_kbit) * 1000.0)
                           : 0.0);
}

// The CPU seconds both stand-ins have used so far (user and system, from /proc): the servers'
// own work, which the link's model leaves out.
double ServerCpu(Site& site) {
  double seconds = 0;
  for (const pid_t pid : {site.local().pid(), site.remote().pid()}) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
      if (k == 14) user = std::stoull(field);
      if (k == 15) system = std::stoull(field);
    }
    seconds += static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return seconds;
}

void Fill(Site& site) {
  const ortanvel::testing::GeneratedSite generated = {
      .table_prefix = "LAT",
      .tables = kTables,
      .columns = kColumns,
      .key = {"N", 10, 0, "NUMERIC(10,0) PRIMARY KEY"},
      .others = {{"A", 20, 0, "VARCHAR(20)"}},
      .tables_present = kTables - kMissing,
      .instructions = {
          {"LOOKUP_", kLookups, "SELECT * FROM QLM_LOCAL_BANCO_DICIONARIO..TABELAS WITH(NOLOCK)"},
          {"SYNC_", kSyncs, "UPDATE LAT_SYNC SET N = N + 1 -- QLM_LOCAL_BANCO_DICIONARIO"}}};
  generated.LoadInto(site);
  site.local().Exec(std::string(Site::kLocalData),
                    "CREATE TABLE LAT_SCRIPT ( N INT )\nGO\nCREATE TABLE LAT_SYNC ( N INT )\nGO\n"
                    "INSERT INTO LAT_SYNC ( N ) VALUES ( 0 )");

  site.AddRemoteInstruction("SYNC_DICIONARIO",
                            "UPDATE TABELAS SET DESCRICAO = DESCRICAO WHERE TABELA = 'NENHUMA'");
  // Through the driver with bound values: the fixture's loader would split the texts at GO.
  using ortanvel::testing::OdbcParam;
  ortanvel::testing::OdbcClient remote(ortanvel::testing::FreeTdsConnectionString(
      site.remote(), std::string(ortanvel::contract::kSiteLogin), site.passwords().site,
      std::string(Site::kDictionaryName)));
  for (int s = 0; s < kScripts; ++s) {
    std::string script;
    for (int b = 0; b < kBatches; ++b) {
      if (b > 0) script += "GO\n";
      for (int k = 0; k < statements_per_batch; ++k)
        script += "INSERT INTO LAT_SCRIPT ( N ) VALUES ( " + std::to_string(k) + " );\n";
    }
    remote.Execute("INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( ? , ? )",
                   {OdbcParam::Of(OdbcParam::Kind::WideText, "SCRIPT_" + Number(s, 2)),
                    OdbcParam::Of(OdbcParam::Kind::WideLongText, script)});
  }
}

struct Phase {
  std::string name;
  Both wire;
  double seconds = 0;
  long minimum = 0;
  double server_cpu = 0;
};

// The real phases, each counted and timed under its own name.
class Meter {
 public:
  explicit Meter(Site& site) : site_(site) {}

  RunPhases Phases() {
    RunPhases real = RunPhases::Real(), p = real;
    p.OpenConfiguration = Wrap("configuration", real.OpenConfiguration);
    p.OpenSiteConnection = [this, real](RunContext& c, ortanvel::SiteConnection which) {
      Measure("site connections", [&] { real.OpenSiteConnection(c, which); });
    };
    p.TakeSiteLock = [this, real](RunContext& c) {
      auto taken = ortanvel::SiteLock::kHeld;
      Measure("site connections", [&] { taken = real.TakeSiteLock(c); });
      return taken;
    };
    p.RefreshDictionary = Wrap("refresh", real.RefreshDictionary);
    p.RefreshUsers = Wrap("refresh", real.RefreshUsers);
    p.AlignSchema = Wrap("alignment", real.AlignSchema);
    p.RunOneTimeScripts = Wrap("scripts", real.RunOneTimeScripts);
    p.RewriteInstructions = Wrap("rewrite", real.RewriteInstructions);
    p.RunSyncStatements = [this, real](RunContext& c, ortanvel::Query& list) {
      Measure("sync statements", [&] { real.RunSyncStatements(c, list); });
    };
    p.SendRunReport = Wrap("report", real.SendRunReport);
    p.CloseAll = Wrap("close", real.CloseAll);
    return p;
  }

  std::vector<Phase>& phases() { return phases_; }
  // The time spent counting, which the run's wall time leaves out.
  double overhead() const { return overhead_; }

 private:
  std::function<void(RunContext&)> Wrap(const std::string& name,
                                        std::function<void(RunContext&)> phase) {
    return [this, name, phase](RunContext& c) { Measure(name, [&] { phase(c); }); };
  }

  template <class F>
  void Measure(const std::string& name, F&& f) {
    const auto c0 = std::chrono::steady_clock::now();
    const Both before = CountBoth(site_);
    const double cpu_before = ServerCpu(site_);
    const auto t0 = std::chrono::steady_clock::now();
    overhead_ += std::chrono::duration<double>(t0 - c0).count();
    try {
      f();
    } catch (...) {
      Record(name, before, cpu_before, t0);
      throw;
    }
    Record(name, before, cpu_before, t0);
  }

  void Record(const std::string& name, const Both& before, double cpu_before,
              std::chrono::steady_clock::time_point t0) {
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const double server_cpu = ServerCpu(site_) - cpu_before;
    const Both sent = CountBoth(site_) - before;
    overhead_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    for (auto& p : phases_)
      if (p.name == name) {
        p.wire += sent;
        p.seconds += seconds;
        p.server_cpu += server_cpu;
        return;
      }
    phases_.push_back({name, sent, seconds, 0, server_cpu});
  }

  Site& site_;
  std::vector<Phase> phases_;
  double overhead_ = 0;
};

long CountOf(Site& site, const std::string& database, const std::string& select) {
  const auto rows = site.local().Rows(database, select);
  return rows.empty() || !rows[0][0] ? 0 : std::stol(*rows[0][0]);
}

// The fewest requests each phase needs on the site as it stands before the run: what the protocol
// and the run's guarantees require, not what the program happens to send.
std::map<std::string, long> Minimum(Site& site) {
  const std::string data(Site::kLocalData), dictionary(Site::kLocalDictionary);
  const long journaled = CountOf(site, data,
                                 "SELECT COUNT(*) FROM SCRIPT_EXECUTADOS WHERE SCRIPT LIKE "
                                 "'SCRIPT_%'");
  const long existing = CountOf(site, data,
                                "SELECT COUNT(*) FROM SYSOBJECTS WHERE XTYPE = 'U' AND NAME LIKE "
                                "'LAT[0-9]%'");
  const long changed = CountOf(site, dictionary,
                               "SELECT COUNT(*) FROM INSTRUCOES_SQL WHERE ( SQL LIKE 'LOOKUP_%' OR "
                               "SQL LIKE 'SYNC_%' ) AND CAST(INSTRUCOES AS NVARCHAR(MAX)) LIKE "
                               "'%QLM_LOCAL_BANCO_DICIONARIO%'");
  const long pending = kScripts - journaled;
  constexpr long kRowsPerRequest = kParameterCeiling / kParametersPerPost;
  return {
      {"configuration", 1 + 1},     // login, site row
      {"site connections", 4 + 1},  // logins, the site lock on the local data database
      // One read of the remote instructions; the refresh's text, then its count check with the
      // commit apart (a commit in the text's own request would keep what a failing statement
      // of it left).
      {"refresh", 1 + 2},
      // The table list, one read of the data database's catalogue (its collation with it), the
      // dictionary columns; a request per created table or added column.
      {"alignment", 3 + (kTables - existing)},
      // The names, one read of the journal; per pending script its text, a request per GO batch
      // (its transaction's opening travels with the first) and the journal row with the commit.
      {"scripts", 1 + 1 + pending * (1 + kBatches + 1)},
      // The two lists, the changed rows filled up to the parameter ceiling.
      {"rewrite", 2 + (changed + kRowsPerRequest - 1) / kRowsPerRequest},
      // A request per statement; the SYNC_ list as the rewrite read it.
      {"sync statements", kSyncs},
      {"report", 2},
      {"close", 0},
  };
}

std::string Kilobytes(long long bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
  return text;
}

bool RunOnce(Site& site, const char* label, bool steady) {
  const auto minimum = Minimum(site);
  Meter meter(site);
  ortanvel::testing::SiteForm run(site, site.MakeSettings(), site.Arguments(), meter.Phases());
  const Both before = CountBoth(site);
  const auto t0 = std::chrono::steady_clock::now();
  run.Run();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() -
                      meter.overhead();
  const auto errors = run.Err();

  std::printf("\n%s run (local %d ms; central %d ms, %lld kbit/s)\n", label, local_ms, central_ms,
              central_kbit);
  std::printf("  %-18s %8s %7s %6s %6s %7s %9s %9s %9s %7s %7s %6s %7s\n", "phase", "requests",
              "fewest", "ratio", "rt loc", "rt cen", "KB to loc", "KB fr cen", "KB to cen",
              "wall s", "model s", "w/m", "srv cpu");
  Both total;
  long fewest = 0;
  double server_cpu = 0;
  const auto row = [](const std::string& name, const Both& w, long least, double seconds,
                      double cpu) {
    char ratio[16] = "-";
    if (least > 0)
      std::snprintf(ratio, sizeof ratio, "%.3f",
                    static_cast<double>(w.requests()) / static_cast<double>(least));
    const double model = ModelSeconds(w);
    char per[16] = "-";
    if (model > 0) std::snprintf(per, sizeof per, "%.2f", seconds / model);
    std::printf("  %-18s %8ld %7ld %6s %6ld %7ld %9s %9s %9s %7.2f %7.2f %6s %7.2f\n", name.c_str(),
                w.requests(), least, ratio, w.local.round_trips, w.central.round_trips,
                Kilobytes(w.local.to_server).c_str(), Kilobytes(w.central.from_server).c_str(),
                Kilobytes(w.central.to_server).c_str(), seconds, model, per, cpu);
  };
  for (auto& p : meter.phases()) {
    p.minimum = minimum.at(p.name);
    total += p.wire;
    fewest += p.minimum;
    server_cpu += p.server_cpu;
    row(p.name, p.wire, p.minimum, p.seconds, p.server_cpu);
  }
  // Every exchange of the run, also any that no phase above made.
  const Both outside = CountBoth(site) - before - total;
  if (outside.requests() != 0 || outside.local.round_trips + outside.central.round_trips != 0) {
    row("outside the phases", outside, 0, 0, 0);
    total += outside;
  }
  row("total", total, fewest, wall, server_cpu);
  // Not a target: how much of the wall the servers' own work (the stand-ins' CPU) accounts for.
  std::printf("  wall / (model + servers' CPU): %.2f\n", wall / (ModelSeconds(total) + server_cpu));
  const double ratio = static_cast<double>(total.requests()) / static_cast<double>(fewest);
  const double model = ModelSeconds(total);
  bool ok = true;
  if (!errors.empty()) {
    std::printf("  FAIL: the run logged %zu error lines; the first: %s\n", errors.size(),
                errors.front().substr(0, 300).c_str());
    ok = false;
  }
  if (ratio > 1.05) {
    std::printf("  FAIL: %ld requests, more than 1.05 x the fewest, %ld\n", total.requests(),
                fewest);
    ok = false;
  }
  if (wall > 1.2 * model) {
    std::printf("  FAIL: wall %.2f s, more than 1.2 x the model's %.2f s\n", wall, model);
    ok = false;
  }
  if (steady && total.central.from_server >= 64 * 1024) {
    std::printf("  FAIL: %s KB read from the central server, 64 KB or more\n",
                Kilobytes(total.central.from_server).c_str());
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--local-ms") {
      local_ms = std::atoi(argv[i + 1]);
    } else if (a == "--central-ms") {
      central_ms = std::atoi(argv[i + 1]);
    } else if (a == "--central-kbit") {
      central_kbit = std::atoll(argv[i + 1]);
    } else if (a == "--statements-per-batch") {
      statements_per_batch = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--local-ms N] [--central-ms N] [--central-kbit N] "
                   "[--statements-per-batch N]\n",
                   argv[0]);
      return 2;
    }
  }
  std::vector<std::string> local = {"--latency-ms", std::to_string(local_ms), "--journal-wire"};
  std::vector<std::string> central = {"--latency-ms", std::to_string(central_ms), "--journal-wire"};
  if (central_kbit > 0) {
    central.push_back("--bandwidth-kbit");
    central.push_back(std::to_string(central_kbit));
  }
  Site site({.content = ortanvel::testing::SiteContent::Bare,
             .local_switches = local,
             .remote_switches = central});
  Fill(site);
  std::printf(
      "site: %d tables (%d missing) of %d columns, %d scripts of %d batches x %d "
      "statements, %d + %d instructions\n",
      kTables, kMissing, kColumns, kScripts, kBatches, statements_per_batch, kLookups, kSyncs);
  const bool first = RunOnce(site, "first", false);
  const bool second = RunOnce(site, "second", true);
  return first && second ? 0 : 1;
}
