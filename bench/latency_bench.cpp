// A whole run over a slow network: a site on two stand-ins that answer every request after 30 ms.
// For the first run (everything to do) and the second (nothing left to do) it prints, per phase
// and in total, the requests the servers received, the fewest the work needs, and the wall time
// over requests x latency. It exits with 1 when a run sends more than 1.05 x the fewest requests
// or takes longer than 1.2 x requests x latency.
//
//   latency_bench [--latency-ms N] [--statements-per-batch N]
//
// The site: 200 dictionary tables of 10 columns (20 of them missing from the data database), 20
// pending scripts of 10 GO batches of 100 statements, 1,000 local instructions (950 LOOKUP_ and 50
// SYNC_, each with the dictionary placeholder) and a dictionary refresh instruction.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sync/connection_set.h"
#include "sync/phases.h"
#include "sync/run_synchronization.h"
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
constexpr int kRowsPerPost = 100;

int latency_ms = 30;
int statements_per_batch = 100;

std::string Number(int n, int width) {
  std::string digits = std::to_string(n);
  return std::string(width > static_cast<int>(digits.size()) ? width - digits.size() : 0, '0') +
         digits;
}

// Requests a server answers after its latency: logins, batches, RPCs, transaction requests.
// Read from the journal's lines without parsing them, so that counting costs the run little.
long Requests(const Standin& standin) {
  std::ifstream in(standin.journal_path(), std::ios::binary);
  long n = 0;
  constexpr std::string_view kEvent = "\"event\":\"";
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(kEvent);
    if (at == std::string::npos) continue;
    const std::string_view event = std::string_view(line).substr(at + kEvent.size(), 6);
    if (event.starts_with("login\"") || event.starts_with("batch\"") ||
        event.starts_with("rpc\"") || event.starts_with("tm\""))
      ++n;
  }
  return n;
}

void Fill(Site& site) {
  const std::string dictionary(Site::kLocalDictionary), data(Site::kLocalData);
  std::string tables, columns, existing;
  for (int t = 0; t < kTables; ++t) {
    const std::string name = "LAT" + Number(t, 3);
    tables += "INSERT INTO TABELAS ( TABELA ) VALUES ( '" + name + "' )\nGO\n";
    std::string create = "CREATE TABLE " + name + " ( CODIGO NUMERIC(10,0) PRIMARY KEY";
    for (int c = 1; c <= kColumns; ++c) {
      const bool key = c == 1;
      columns +=
          "INSERT INTO CAMPOS ( TABELA , ORDEM , CAMPO , TIPO , TAMANHO , [DECIMAL] ) "
          "VALUES ( '" +
          name + "' , " + std::to_string(c) + " , '" +
          (key ? std::string("CODIGO") : "COL" + std::to_string(c)) + "' , '" + (key ? "N" : "A") +
          "' , " + (key ? "10" : "20") + " , 0 )\nGO\n";
      if (!key) create += " , COL" + std::to_string(c) + " VARCHAR(20)";
    }
    if (t >= kMissing) existing += create + " )\nGO\n";
  }
  site.local().Exec(dictionary, tables);
  site.local().Exec(dictionary, columns);
  existing +=
      "CREATE TABLE LAT_SCRIPT ( N INT )\nGO\nCREATE TABLE LAT_SYNC ( N INT )\nGO\n"
      "INSERT INTO LAT_SYNC ( N ) VALUES ( 0 )";
  site.local().Exec(data, existing);

  std::string instructions;
  for (int i = 0; i < kLookups + kSyncs; ++i) {
    const bool lookup = i < kLookups;
    const std::string text = lookup
                                 ? "SELECT * FROM QLM_LOCAL_BANCO_DICIONARIO..TABELAS WITH(NOLOCK)"
                                 : "UPDATE LAT_SYNC SET N = N + 1 -- QLM_LOCAL_BANCO_DICIONARIO";
    instructions += "INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( '" +
                    std::string(lookup ? "LOOKUP_" : "SYNC_") + Number(i, 4) + "' , '" + text +
                    "' )\nGO\n";
  }
  site.local().Exec(dictionary, instructions);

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
  long requests = 0;
  double seconds = 0;
  long minimum = 0;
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
    const long before = Requests(site_.local()) + Requests(site_.remote());
    const auto t0 = std::chrono::steady_clock::now();
    overhead_ += std::chrono::duration<double>(t0 - c0).count();
    try {
      f();
    } catch (...) {
      Record(name, before, t0);
      throw;
    }
    Record(name, before, t0);
  }

  void Record(const std::string& name, long before, std::chrono::steady_clock::time_point t0) {
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const long requests = Requests(site_.local()) + Requests(site_.remote()) - before;
    overhead_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    for (auto& p : phases_)
      if (p.name == name) {
        p.requests += requests;
        p.seconds += seconds;
        return;
      }
    phases_.push_back({name, requests, seconds, 0});
  }

  Site& site_;
  std::vector<Phase> phases_;
  double overhead_ = 0;
};

long CountOf(Site& site, const std::string& database, const std::string& select) {
  const auto rows = site.local().Rows(database, select);
  return rows.empty() || !rows[0][0] ? 0 : std::stol(*rows[0][0]);
}

// The fewest requests each phase needs on the site as it stands before the run.
std::map<std::string, long> Minimum(Site& site) {
  const std::string data(Site::kLocalData), dictionary(Site::kLocalDictionary);
  const long journaled = CountOf(site, data,
                                 "SELECT COUNT(*) FROM SCRIPT_EXECUTADOS WHERE SCRIPT LIKE "
                                 "'SCRIPT_%'");
  const long existing = CountOf(site, data,
                                "SELECT COUNT(*) FROM SYSOBJECTS WHERE XTYPE = 'U' AND NAME LIKE "
                                "'LAT[0-9][0-9][0-9]'");
  const long changed = CountOf(site, dictionary,
                               "SELECT COUNT(*) FROM INSTRUCOES_SQL WHERE ( SQL LIKE 'LOOKUP_%' OR "
                               "SQL LIKE 'SYNC_%' ) AND CAST(INSTRUCOES AS NVARCHAR(MAX)) LIKE "
                               "'%QLM_LOCAL_BANCO_DICIONARIO%'");
  const long pending = kScripts - journaled;
  return {
      {"configuration", 1 + 1},     // login, site row
      {"site connections", 4 + 1},  // logins, the site lock on the local data database
      {"refresh", 2 + 1},           // two instruction reads, one instruction run
      {"alignment", 3 + (kTables - existing)},
      // The list, each script's journal check, per pending script one request per GO batch and
      // the journal insert. The runner sends exactly the batches; each script's transaction adds
      // its three bounds (begin, count check, commit) over this.
      {"scripts", 1 + kScripts + pending * (kBatches + 1)},
      {"rewrite", 2 + (changed + kRowsPerPost - 1) / kRowsPerPost},
      {"sync statements", kSyncs},
      {"report", 2},
      {"close", 0},
  };
}

// What `requests` cost at the latency.
double Seconds(long requests) {
  return static_cast<double>(requests) * static_cast<double>(latency_ms) / 1000.0;
}

bool RunOnce(Site& site, const char* label) {
  const auto minimum = Minimum(site);
  Meter meter(site);
  ortanvel::testing::SiteForm run(site, site.MakeSettings(), site.Arguments(), meter.Phases());
  const long sent_before = Requests(site.local()) + Requests(site.remote());
  const auto t0 = std::chrono::steady_clock::now();
  run.Run();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() -
                      meter.overhead();
  const auto errors = run.Err();

  long requests = 0, fewest = 0;
  std::printf("\n%s run (%d ms a request)\n", label, latency_ms);
  std::printf("  %-18s %9s %9s %7s %9s %13s\n", "phase", "requests", "minimum", "ratio", "wall s",
              "wall/(r x ms)");
  for (auto& p : meter.phases()) {
    p.minimum = minimum.at(p.name);
    requests += p.requests;
    fewest += p.minimum;
    const double per = p.requests > 0 ? p.seconds / Seconds(p.requests) : 0;
    char ratio[16] = "-";
    if (p.minimum > 0)
      std::snprintf(ratio, sizeof ratio, "%.3f",
                    static_cast<double>(p.requests) / static_cast<double>(p.minimum));
    std::printf("  %-18s %9ld %9ld %7s %9.2f %13.2f\n", p.name.c_str(), p.requests, p.minimum,
                ratio, p.seconds, per);
  }
  // Every request of the run, also any that no phase above sent.
  const long unattributed =
      Requests(site.local()) + Requests(site.remote()) - sent_before - requests;
  if (unattributed != 0) {
    std::printf("  %-18s %9ld\n", "outside the phases", unattributed);
    requests += unattributed;
  }
  const double ratio = static_cast<double>(requests) / static_cast<double>(fewest);
  const double per = wall / Seconds(requests);
  std::printf("  %-18s %9ld %9ld %7.3f %9.2f %13.2f\n", "total", requests, fewest, ratio, wall,
              per);
  bool ok = true;
  if (!errors.empty()) {
    std::printf("  FAIL: the run logged %zu error lines; the first: %s\n", errors.size(),
                errors.front().substr(0, 300).c_str());
    ok = false;
  }
  if (ratio > 1.05) {
    std::printf("  FAIL: %ld requests, more than 1.05 x the minimum of %ld\n", requests, fewest);
    ok = false;
  }
  if (per > 1.2) {
    std::printf("  FAIL: wall %.2f s, more than 1.2 x requests x latency (%.2f s)\n", wall,
                Seconds(requests));
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--latency-ms") {
      latency_ms = std::atoi(argv[i + 1]);
    } else if (a == "--statements-per-batch") {
      statements_per_batch = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: %s [--latency-ms N] [--statements-per-batch N]\n", argv[0]);
      return 2;
    }
  }
  const std::vector<std::string> slow = {"--latency-ms", std::to_string(latency_ms)};
  Site site({.content = ortanvel::testing::SiteContent::Bare,
             .local_switches = slow,
             .remote_switches = slow});
  Fill(site);
  std::printf(
      "site: %d tables (%d missing) of %d columns, %d scripts of %d batches x %d "
      "statements, %d + %d instructions\n",
      kTables, kMissing, kColumns, kScripts, kBatches, statements_per_batch, kLookups, kSyncs);
  const bool first = RunOnce(site, "first");
  const bool second = RunOnce(site, "second");
  return first && second ? 0 : 1;
}
