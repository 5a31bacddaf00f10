// Schema alignment of a dictionary of 1,000 tables of 20 columns on the stand-in: the run that
// creates every table, and the run that finds everything present (also with a dozen 1 KB long texts
// in every TABELAS row), that one timed kSteadyRuns times (median, and the least CPU beside it).
// Reports wall time, this process's own CPU time, and the statements the server received; exits
// with 1 when the second run's CPU misses its target (see main).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sync/phases.h"
#include "tests/support/generated_site.h"
#include "tests/support/site_fixture.h"

namespace {

using ortanvel::testing::GeneratedSite;
using ortanvel::testing::Site;
using ortanvel::testing::SiteContent;
using ortanvel::testing::SiteForm;
using ortanvel::testing::Standin;

constexpr int kTables = 1000;
constexpr int kColumns = 20;
// The reads made once for all tables: the data database's collation, its catalogue and the
// dictionary columns.
constexpr long kSetReads = 3;

// The first column is the identity key; the others cycle through the type codes.
GeneratedSite Dictionary(bool long_texts) {
  return {.table_prefix = "TAB",
          .tables = kTables,
          .columns = kColumns,
          .key = {"+", 15, 0},
          .others = {{"A", 50, 0},
                     {"N", 15, 2},
                     {"D", 0, 0},
                     {"M", 0, 0},
                     {"F", 0, 0},
                     {"L", 20, 0},
                     {"H", 0, 0},
                     {"T", 0, 0},
                     {"R", 0, 0}},
          .long_texts = long_texts};
}

// Requests carrying statements (a request holding only a session's lock time-out left out).
long StatementsReceived(const Standin& standin) {
  long n = 0;
  for (const auto& e : standin.Journal())
    if ((e.event == "batch" || e.event == "rpc") &&
        !ortanvel::testing::WithoutLockTimeout(e.text).empty())
      ++n;
  return n;
}

// CPU time of all threads of this process, user and system together. Only the difference between
// two calls is meaningful.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Measured {
  double wall = 0, cpu = 0;
  long statements = 0;
};

// The phase once on the form, as a run calls it, timed.
Measured RunPhase(ortanvel::TFOrtanvel& form, const Standin& standin) {
  const long before = StatementsReceived(standin);
  const double cpu0 = ProcessCpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  ortanvel::AlignSchema(form.Context.ForSchemaAlignment());
  const auto wall1 = std::chrono::steady_clock::now();
  const double cpu1 = ProcessCpuSeconds();
  Measured m;
  m.wall = std::chrono::duration<double>(wall1 - wall0).count();
  m.cpu = cpu1 - cpu0;
  // The dictionary's table list is one statement for the whole run, not one per table.
  m.statements = StatementsReceived(standin) - before - 1;
  return m;
}

// How many times the run that finds everything is timed in one process.
constexpr int kSteadyRuns = 9;

// The second run's client CPU, without and with the long texts of TABELAS.
std::vector<double> steady_cpu[2];

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// range(0): 0 times the run that creates every table, 1 the run that finds them all; range(1): 1
// when every TABELAS row holds its long texts.
void BM_AlignSchema(benchmark::State& state) {
  const bool second = state.range(0) == 1;
  for (auto _ : state) {
    Site site({.content = SiteContent::Bare});
    Dictionary(state.range(1) == 1).LoadInto(site);
    SiteForm run(site);
    run.Connect();
    ortanvel::TFOrtanvel& form = run.form();
    const Standin& standin = site.local();

    Measured m = RunPhase(form, standin);
    if (!run.Err().empty()) {
      state.SkipWithError(
          ("the run that creates the tables logged errors: " + run.ErrFileText().substr(0, 400))
              .c_str());
      break;
    }
    double cpu_min = m.cpu;
    if (second) {
      // The run that finds everything, several times over in the same process: its median CPU
      // is the figure, so that a run slowed by the machine's other work does not decide it.
      std::vector<Measured> steady;
      for (int k = 0; k < kSteadyRuns; ++k) steady.push_back(RunPhase(form, standin));
      std::sort(steady.begin(), steady.end(),
                [](const Measured& a, const Measured& b) { return a.cpu < b.cpu; });
      cpu_min = steady.front().cpu;
      m = steady[steady.size() / 2];
      for (const Measured& each : steady)
        if (each.statements != m.statements) m.statements = -1;
    }
    state.SetIterationTime(m.wall);

    const double share = m.wall > 0 ? m.cpu / m.wall : 0;
    state.counters["wall_s"] = m.wall;
    state.counters["cpu_s"] = m.cpu;
    state.counters["cpu_min_s"] = cpu_min;
    state.counters["cpu_pct_of_wall"] = 100 * share;
    state.counters["statements"] = static_cast<double>(m.statements);
    state.counters["statements_per_table"] = static_cast<double>(m.statements) / kTables;
    // The catalogue and the dictionary columns are read once for all tables.
    if (second) {
      if (m.statements != kSetReads)
        state.SkipWithError(
            ("expected the set reads and nothing else, got " + std::to_string(m.statements))
                .c_str());
      else
        steady_cpu[state.range(1)].push_back(m.cpu);
    } else if (m.statements != kTables + kSetReads) {
      state.SkipWithError(
          ("expected the set reads and a CREATE per table, got " + std::to_string(m.statements))
              .c_str());
    }
  }
}

BENCHMARK(BM_AlignSchema)
    ->Name("AlignSchema/1000x20/FirstRunCreates")
    ->Args({0, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignSchema)
    ->Name("AlignSchema/1000x20/SecondRunFindsAll")
    ->Args({1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignSchema)
    ->Name("AlignSchema/1000x20/SecondRunFindsAllLongTexts")
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The second run's client CPU before its reads took only the columns they use, as one number
// cast on the server and the rest as it comes (release build, 5 runs, load average 5-8).
constexpr double kSteadyCpuBefore = 0.0152;

// Exits with 1 when the second run's client CPU is over half of kSteadyCpuBefore, or grows by more
// than a quarter with the long texts of TABELAS.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    // Caught so that the site's stand-ins are stopped on the way out.
    std::printf("FAIL: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  if (steady_cpu[0].empty() || steady_cpu[1].empty()) return 0;
  const double plain = Median(steady_cpu[0]), long_texts = Median(steady_cpu[1]);
  std::printf(
      "second run, client CPU (median): %.4f s, with long texts in TABELAS %.4f s (%.2fx); "
      "before: %.4f s\n",
      plain, long_texts, long_texts / plain, kSteadyCpuBefore);
  bool ok = true;
  if (plain > kSteadyCpuBefore / 2) {
    std::printf("FAIL: %.4f s is over half of %.4f s\n", plain, kSteadyCpuBefore);
    ok = false;
  }
  if (long_texts > 1.25 * plain) {
    std::printf("FAIL: the long texts of TABELAS cost %.2fx\n", long_texts / plain);
    ok = false;
  }
  return ok ? 0 : 1;
}
