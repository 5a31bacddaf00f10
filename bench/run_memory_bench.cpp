// Memory of the run against the data it handles: the peak extra resident memory of the one-time
// scripts phase per byte of script (many statements, one large statement), and of a synchronization
// statement returning many rows, on a whole site of stand-ins, the heap set up as the program sets
// it up. Exits with 1 when the scripts phase peaks over 4x the script, or over 1.1x behind 200
// journaled scripts what it peaks behind 1.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/large_blocks.h"
#include "db/contract.h"
#include "sync/phases.h"
#include "tests/support/odbc_client.h"
#include "tests/support/phase_selection.h"
#include "tests/support/site_fixture.h"

namespace {

using namespace ortanvel;
using namespace ortanvel::testing;

// VmRSS or VmHWM of this process, in bytes.
long long StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// The peak resident memory above what was resident when `work` started.
template <class Work>
long long PeakExtraBytes(Work&& work) {
  // Freed heap handed back first, so memory used again counts again; then writing 5 resets the
  // peak to the current size.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long long before = StatusBytes("VmRSS");
  work();
  return StatusBytes("VmHWM") - before;
}

void AddRemoteScript(Site& site, const std::string& name, const std::string& text) {
  OdbcClient remote(FreeTdsConnectionString(site.remote(), std::string(contract::kSiteLogin),
                                            site.passwords().site,
                                            std::string(Site::kDictionaryName)));
  remote.Execute("INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( ? , ? )",
                 {OdbcParam::Of(OdbcParam::Kind::WideText, name),
                  OdbcParam::Of(OdbcParam::Kind::WideLongText, text)});
}

// Statements of `statement_bytes` each (mostly a comment the server skips) up to `total_bytes`.
std::string Script(std::size_t total_bytes, std::size_t statement_bytes) {
  const std::string tail = " UPDATE PARAMETROS SET VALOR = VALOR WHERE 1 = 0;\r\n";
  std::string script;
  script.reserve(total_bytes + statement_bytes);
  while (script.size() < total_bytes) {
    script += "/* ";
    script.append(statement_bytes - tail.size() - 6, 'x');
    script += " */";
    script += tail;
  }
  return script;
}

// `journaled` scripts of 1 MB published before it and journaled by an earlier run.
void RunScriptsPhase(benchmark::State& state, std::size_t total_bytes, std::size_t statement_bytes,
                     int journaled = 0) {
  const std::string script = Script(total_bytes, statement_bytes);
  const std::string earlier = Script(1 << 20, 1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    Site site({.content = SiteContent::Bare});
    std::string journal;
    for (int k = 0; k < journaled; ++k) {
      const std::string name = "SCRIPT_ANTIGO_" + std::to_string(1000 + k);
      AddRemoteScript(site, name, earlier);
      journal += "INSERT INTO SCRIPT_EXECUTADOS ( SCRIPT ) VALUES ( '" + name + "' )\nGO\n";
    }
    if (!journal.empty()) site.local().Exec(std::string(Site::kLocalData), journal);
    AddRemoteScript(site, "SCRIPT_GRANDE", script);
    SiteForm run(site, WithIdleSteps(RunPhases::Real(), &RunPhases::RefreshDictionary,
                                     &RunPhases::RefreshUsers, &RunPhases::AlignSchema,
                                     &RunPhases::RewriteInstructions, &RunPhases::RunSyncStatements,
                                     &RunPhases::SendRunReport));
    run.Connect();
    const OneTimeScriptParts scripts = run.form().Context.ForOneTimeScripts();
    state.ResumeTiming();
    // The whole phase first, on a fresh process heap: the names and the journal read, then the
    // text read, substituted, run and journaled.
    const long long phase = PeakExtraBytes([&] { RunOneTimeScripts(scripts); });
    // The script's text as the phase reads it: the driver's buffers and the row kept.
    Query& list = scripts.UniQuery1;
    list.SetSQL(contract::RemoteScriptTextSql(Site::kDictionaryName));
    list.ParamByName("SQL").SetAsString("SCRIPT_GRANDE");
    const long long read = PeakExtraBytes([&] { list.Open(); });
    list.Close();
    // The runner alone on the text: statements split and sent one by one.
    scripts.UniScript1.SetText(script);
    const long long runner = PeakExtraBytes([&] { scripts.UniScript1.Execute(); });
    scripts.UniScript1.SetText({});
    const auto per_byte = [&](long long bytes) {
      return static_cast<double>(bytes) / static_cast<double>(script.size());
    };
    state.counters["script_MB"] = static_cast<double>(script.size()) / (1 << 20);
    state.counters["text_read_x"] = per_byte(read);
    state.counters["runner_x"] = per_byte(runner);
    state.counters["phase_x"] = per_byte(phase);
    if (!run.Err().empty()) state.SkipWithError(run.ErrFileText().c_str());
  }
}

void BM_ScriptOfMegabyteStatements(benchmark::State& state) {
  RunScriptsPhase(state, static_cast<std::size_t>(state.range(0)) << 20, 1 << 20);
}
BENCHMARK(BM_ScriptOfMegabyteStatements)
    ->Arg(16)
    ->Arg(48)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ScriptOfOneStatement(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  RunScriptsPhase(state, bytes, bytes);
}
BENCHMARK(BM_ScriptOfOneStatement)->Arg(16)->Arg(48)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same pending script behind 1 or 200 journaled ones of 1 MB each.
void BM_ScriptBehindJournaledOnes(benchmark::State& state) {
  RunScriptsPhase(state, 16 << 20, 1 << 20, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ScriptBehindJournaledOnes)
    ->Arg(1)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ScriptOfSmallStatements(benchmark::State& state) {
  RunScriptsPhase(state, static_cast<std::size_t>(state.range(0)) << 20, 200);
}
BENCHMARK(BM_ScriptOfSmallStatements)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// A synchronization statement returning rows nobody reads (the cross product of a table with
// itself), beside the same statement through Execute, which keeps the rows it reads.
void StatementReturningRows(benchmark::State& state, bool through_phase) {
  const int side = static_cast<int>(state.range(0));
  const std::string select = "SELECT A.N , A.TEXTO , B.N , B.TEXTO FROM NUMEROS A , NUMEROS B";
  for (auto _ : state) {
    state.PauseTiming();
    Site site({.content = SiteContent::Bare});
    std::string fill = "CREATE TABLE NUMEROS ( N INT , TEXTO VARCHAR(40) )\nGO\n";
    for (int i = 0; i < side; ++i) {
      if (i % 500 == 0)
        fill += i == 0 ? "INSERT INTO NUMEROS VALUES " : "\nGO\nINSERT INTO NUMEROS VALUES ";
      else
        fill += " , ";
      fill += "( " + std::to_string(i) + " , 'linha de texto de trinta caracteres' )";
    }
    site.local().Exec(std::string(Site::kLocalData), fill);
    site.AddLocalInstruction("SYNC_LINHAS", select);
    SiteForm run(site, RewriteAndStatements());
    run.Connect();
    RunContext& context = run.form().Context;
    const SyncStatementParts statements = context.ForSyncStatements();
    state.ResumeTiming();
    const long long extra = PeakExtraBytes([&] {
      if (through_phase) {
        RunSyncStatements(statements, statements.UniQuery2);
      } else {
        statements.MSQuery3.SetStoredText(select);
        statements.MSQuery3.Execute();
      }
    });
    state.counters["rows"] = static_cast<double>(side) * side;
    state.counters["peak_extra_MB"] = static_cast<double>(extra) / (1 << 20);
    statements.MSQuery3.Close();
    if (!run.Err().empty()) state.SkipWithError(run.ErrFileText().c_str());
  }
}

void BM_SyncStatementReturningRows(benchmark::State& state) { StatementReturningRows(state, true); }
BENCHMARK(BM_SyncStatementReturningRows)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SameStatementRowsKept(benchmark::State& state) { StatementReturningRows(state, false); }
BENCHMARK(BM_SameStatementRowsKept)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The console's report, and each scripts phase against its targets: at most 4x the script, and
// behind 200 journaled scripts within 1.1x of the same behind 1.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  TargetReporter() : ConsoleReporter(OO_Tabular) {}

  static constexpr double kMostPerByte = 4.0;
  static constexpr double kMostForJournaled = 1.1;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto phase = run.counters.find("phase_x");
      if (phase == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      if (phase->second.value > kMostPerByte) {
        std::printf("FAIL: %s: the phase peaks at %.2fx the script, over %.1fx\n", name.c_str(),
                    phase->second.value, kMostPerByte);
        ok_ = false;
      }
      if (name.find("BehindJournaledOnes/1/") != std::string::npos)
        behind_one_ = phase->second.value;
      if (name.find("BehindJournaledOnes/200/") != std::string::npos)
        behind_many_ = phase->second.value;
    }
  }

  // Whether every target held; the journaled cases compared when both ran.
  bool Met() const {
    if (behind_one_ > 0 && behind_many_ > kMostForJournaled * behind_one_) {
      std::printf("FAIL: behind 200 journaled scripts %.2fx, behind 1 %.2fx\n", behind_many_,
                  behind_one_);
      return false;
    }
    return ok_;
  }

 private:
  bool ok_ = true;
  double behind_one_ = 0;
  double behind_many_ = 0;
};

}  // namespace

// The heap set up as the program's entry sets it up. Exits with 1 when a target is missed.
int main(int argc, char** argv) {
  ortanvel::ReturnLargeBlocksWhenFreed();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.Met() ? 0 : 1;
}
