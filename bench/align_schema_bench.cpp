// Schema alignment of a dictionary of 1,000 tables of 20 columns on the stand-in: the run that
// creates every table, and the run that finds everything present (also with a dozen 1 KB long texts
// in every TABELAS row). Reports wall time, this process's own CPU time, and the statements the
// server received; exits with 1 when the second run's CPU misses its target (see main).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/POrtanvel.h"
#include "app/clock.h"
#include "app/shell.h"
#include "sync/phases.h"
#include "sync/run_synchronization.h"
#include "tests/support/dictionary_schema.h"
#include "tests/support/form_fixture.h"
#include "tests/support/standin_fixture.h"
#include "tests/support/test_process.h"

namespace {

using ortanvel::testing::Standin;
using ortanvel::testing::StandinConfig;

constexpr const char* kUser = "CALDRIM";
constexpr const char* kPassword = "Bch6Tq1Wm8Rz3Kd5Xn0Vp7Hy2Lc4Gs!";
constexpr const char* kData = "QLM_LOCAL_DADOS";
constexpr const char* kDictionary = "QLM_LOCAL_DICIONARIO";
constexpr int kTables = 1000;
constexpr int kColumns = 20;
constexpr int kRowsPerInsert = 500;
// The reads made once for all tables: the data database's collation, its catalogue and the
// dictionary columns.
constexpr long kSetReads = 3;

// The first column is the identity key; the others cycle through the type codes.
struct ColumnKind {
  const char* tipo;
  int tamanho, decimal;
};
constexpr ColumnKind kKinds[] = {{"A", 50, 0}, {"N", 15, 2}, {"D", 0, 0}, {"M", 0, 0}, {"F", 0, 0},
                                 {"L", 20, 0}, {"H", 0, 0},  {"T", 0, 0}, {"R", 0, 0}};

std::string TableName(int t) {
  std::string digits = std::to_string(t);
  return "TAB" + std::string(4 - digits.size(), '0') + digits;
}

std::string DictionaryRows(bool filled_tables) {
  std::string script;
  const auto batch = [&script](const std::string& head, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); i += kRowsPerInsert) {
      script += head;
      for (std::size_t k = i; k < values.size() && k < i + kRowsPerInsert; ++k)
        script += (k == i ? " " : " , ") + values[k];
      script += "\nGO\n";
    }
  };
  std::vector<std::string> tables, columns;
  for (int t = 1; t <= kTables; ++t) {
    const std::string table = TableName(t);
    tables.push_back("( '" + table + "' )");
    for (int c = 1; c <= kColumns; ++c) {
      const ColumnKind kind = c == 1 ? ColumnKind{"+", 15, 0} : kKinds[(c - 2) % std::size(kKinds)];
      columns.push_back("( '" + table + "' , " + std::to_string(c) + " , 'COL" + std::to_string(c) +
                        "' , '" + kind.tipo + "' , " + std::to_string(kind.tamanho) + " , " +
                        std::to_string(kind.decimal) + " )");
    }
  }
  batch("INSERT INTO TABELAS ( TABELA ) VALUES", tables);
  if (filled_tables) {
    // A dozen long-text columns of 1 KB in every row, as a site's dictionary has them.
    const std::string kilobyte = "'" + std::string(1024, 'x') + "'";
    std::string set;
    for (const char* column :
         {"INTEGRACOES", "SQL_TRIGGER", "SQL_INTEGRIDADE", "INFO_TECNICA", "AJUDA",
          "SQL_RESTRITIVA", "SQL_VALIDACAO_FINAL", "SQL_INCLUSAO", "SQL_ALTERACAO", "SQL_EXCLUSAO",
          "SQL_GRAVACAO", "SQL_GRAVACAO_FINAL"})
      set += std::string(set.empty() ? "" : " , ") + column + " = " + kilobyte;
    script += "UPDATE TABELAS SET " + set + "\nGO\n";
  }
  batch("INSERT INTO CAMPOS ( TABELA , ORDEM , CAMPO , TIPO , TAMANHO , [DECIMAL] ) VALUES",
        columns);
  return script;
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
    Standin standin(StandinConfig{{{kUser, kPassword}}, {kData, kDictionary}, {}});
    standin.Exec(kDictionary, ortanvel::testing::kDictionarySchema);
    standin.Exec(kDictionary, DictionaryRows(state.range(1) == 1));

    ortanvel::testing::ScratchDir dir;
    ortanvel::HeadlessShell shell;
    ortanvel::SystemClock clock;
    ortanvel::TFOrtanvel form(shell, clock, ortanvel::RunPhases::Real(), ortanvel::Settings{}, {});
    form.Log.LogFileName = (dir / "Ortanvel.LOG").string();
    form.Log.ErrFileName = (dir / "Ortanvel.ERR").string();
    form.Log.ResetLogFiles();
    const ortanvel::ConnectionSetParts connections = form.Context.ForConnectionSet();
    for (auto* connection : {&connections.Dados, &connections.Dicionario}) {
      connection->SetServer(standin.server());
      connection->SetUsername(kUser);
      connection->SetPassword(std::string(kPassword), "site_password");
    }
    connections.Dados.SetDatabase(kData);
    connections.Dicionario.SetDatabase(kDictionary);

    Measured m = RunPhase(form, standin);
    if (form.Log.Memo2.Text().size() != 0) {
      state.SkipWithError(
          ("the run that creates the tables logged errors: " + form.Log.Memo2.Text().substr(0, 400))
              .c_str());
      break;
    }
    if (second) m = RunPhase(form, standin);
    state.SetIterationTime(m.wall);

    const double share = m.wall > 0 ? m.cpu / m.wall : 0;
    state.counters["wall_s"] = m.wall;
    state.counters["cpu_s"] = m.cpu;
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
  benchmark::RunSpecifiedBenchmarks();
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
