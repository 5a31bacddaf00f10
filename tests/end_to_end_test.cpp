// The program as a process on the demo site (two stand-ins): the first run's whole log and every
// database effect, a second run at once, and runs under the stand-ins' fault switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/demo_site.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

TEST(EndToEnd, FirstRunThenSecondRunAtOnce) {
  Site site;
  ScratchDir dir;
  ExpectFirstAndSecondRun(site, [&] { return RunProgram(site, dir.path()); });
}

// Faults from the stand-ins' switches.

// ERR's lines are LOG's error lines: every one of them in LOG, in the same order.
bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto at = whole.begin();
  for (const auto& line : part) {
    at = std::find(at, whole.end(), line);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

// What every faulty run must still hold to.
void ExpectSoundRun(Site& site, const ProgramRun& run) {
  EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
  ExpectHeaders(run);
  const auto log = LogMessages(run.log.value_or(""));
  const auto err = LogMessages(run.err.value_or(""));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Conectando ao QLM_CONFIG");
  EXPECT_TRUE(IsSubsequence(err, log)) << run.err.value_or("");
  // The run reached its end: its last line belongs to the statements or to an outer guard.
  const std::string& last = log.back();
  EXPECT_TRUE(last.rfind("Sincronismo ", 0) == 0 ||
              last.rfind("Erro Durante o Sincronismo ", 0) == 0 ||
              last == "Execução de Scripts de Sincronização" ||
              last.rfind("Erro Durante a Conexão com QLM_CONFIG do Servidor Local ", 0) == 0 ||
              last.rfind("Erro Durante Execução ", 0) == 0)
      << last;

  // A report, when one arrived, holds every line of the files.
  const auto reports = site.Reports();
  ASSERT_LE(reports.size(), 1u);
  if (!reports.empty()) {
    ASSERT_TRUE(reports[0].LOG && reports[0].ERRO);
    EXPECT_EQ(PaneMessages(*reports[0].LOG), log);
    EXPECT_EQ(PaneMessages(*reports[0].ERRO), err);
  }

  // Nothing half-done: a journaled script ran whole, a stored text is either as it was or wholly
  // rewritten, a created table has all its columns.
  const auto journaled =
      site.LocalColumn("QLM_LOCAL_DADOS", "SELECT SCRIPT FROM SCRIPT_EXECUTADOS");
  const auto parametros = site.LocalColumn("QLM_LOCAL_DADOS", "SELECT NOME FROM PARAMETROS");
  const auto has = [](const std::vector<std::string>& v, const char* x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  if (has(journaled, "SCRIPT_001_VERSAO")) {
    EXPECT_TRUE(has(parametros, "VERSAO"));
  }
  if (has(journaled, "SCRIPT_002_CLIENTE_BALCAO")) {
    EXPECT_TRUE(has(parametros, "CLIENTE_BALCAO"));
    EXPECT_TRUE(has(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT CODIGO FROM CLIENTES"), "99"));
  }
  EXPECT_LE(journaled.size(), 2u);
  for (const auto& row : site.LocalInstructions()) {
    const auto placeholder = row.INSTRUCOES.find("QLM_LOCAL_BANCO_DICIONARIO");
    const auto name = row.INSTRUCOES.find("QLM_DICIONARIO");
    EXPECT_TRUE(placeholder == std::string::npos || name == std::string::npos)
        << row.SQL << ": " << row.INSTRUCOES;
  }
  if (has(site.LocalColumn("QLM_LOCAL_DICIONARIO", "SELECT TABELA FROM TABELAS"), "PEDIDOS")) {
    try {
      site.local().Rows("QLM_LOCAL_DADOS", "SELECT NUMERO , ROWVERSION , TOTAL FROM PEDIDOS");
    } catch (const std::exception& e) {
      // Absent is fine (its creation failed and is logged); half a table is not possible.
      EXPECT_NE(std::string(e.what()).find("PEDIDOS"), std::string::npos) << e.what();
    }
  }
  ExpectNoLeak(site, run);
}

struct FaultCase {
  const char* name;
  std::vector<std::string> local_switches = {}, remote_switches = {};
  // When set, --drop-after is added to the local (or remote) server at the request of a clean run
  // whose text holds this marker.
  const char* drop_local_at = nullptr;
  const char* drop_remote_at = nullptr;
};

const std::vector<FaultCase> kFaults = {
    {.name = "SlowLocalServer", .local_switches = {"--latency-ms", "40"}},
    {.name = "SlowRemoteServer", .remote_switches = {"--latency-ms", "40"}},
    {.name = "RemoteRefusesLogins", .remote_switches = {"--refuse-logins"}},
    {.name = "LocalDropInSchemaAlignment", .drop_local_at = "CREATE TABLE"},
    {.name = "LocalDropInSecondScriptStatement", .drop_local_at = "'CLIENTE_BALCAO' , '99'"},
    {.name = "LocalDropInInstructionPost", .drop_local_at = "SET [INSTRUCOES] = "},
    {.name = "LocalDropInSyncStatement", .drop_local_at = "UPDATE CLIENTES SET CIDADE"},
    {.name = "RemoteDropInUserRefresh", .drop_remote_at = "LOOKUP_USUARIOS"},
    {.name = "RemoteDropInReport", .drop_remote_at = "SYNC_QLM_LOCAL"},
};

// The 1-based request number (batch, RPC, transaction request) of the first request holding the
// marker, as --drop-after counts them.
int RequestNumber(const Standin& standin, const std::string& marker) {
  int n = 0;
  for (const auto& entry : standin.Journal()) {
    if (entry.event != "batch" && entry.event != "rpc" && entry.event != "tm") continue;
    ++n;
    if (entry.text.find(marker) != std::string::npos) return n;
  }
  return 0;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class EndToEndFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EndToEndFaults, RunCompletesLosesNothingLeaksNothing) {
  const FaultCase& c = GetParam();
  SiteOptions options{.local_switches = c.local_switches, .remote_switches = c.remote_switches};
  if (c.drop_local_at || c.drop_remote_at) {
    Site clean;
    ScratchDir clean_dir;
    RunProgram(clean, clean_dir.path());
    const int n = c.drop_local_at ? RequestNumber(clean.local(), c.drop_local_at)
                                  : RequestNumber(clean.remote(), c.drop_remote_at);
    ASSERT_GT(n, 0) << "no request holds the marker";
    auto& switches = c.drop_local_at ? options.local_switches : options.remote_switches;
    switches.insert(switches.end(), {"--drop-after", std::to_string(n)});
  }
  Site site(options);
  ScratchDir dir;
  const ProgramRun run = RunProgram(site, dir.path());
  ExpectSoundRun(site, run);

  const auto log = LogMessages(run.log.value_or(""));
  const std::string name = c.name;
  if (name.rfind("Slow", 0) == 0) {
    // Slowness changes nothing but the time.
    EXPECT_EQ(log, DemoFirstRunLog(site));
    ExpectDemoSiteSynchronized(site);
    EXPECT_EQ(site.Reports().size(), 1u);
  } else if (name == "RemoteRefusesLogins") {
    const auto refused = std::count_if(log.begin(), log.end(), [](const std::string& l) {
      return l.rfind("Erro Durante a Conexão com o ", 0) == 0 &&
             l.find("Login failed for user 'CALDRIM'.") != std::string::npos;
    });
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(site.Reports().empty());
    // The local side still aligns its tables and runs its statements.
    EXPECT_EQ(site.local().Rows("QLM_LOCAL_DADOS", "SELECT CIDADE FROM CLIENTES ORDER BY CODIGO"),
              (Rows{{"Porto Alegre"}, {"Porto Alegre"}}));
    EXPECT_EQ(log.back(), "Sincronismo SYNC_PARAMETROS Executado com Sucesso");
  } else if (name == "LocalDropInSecondScriptStatement") {
    // Its first statement stays done; the script is not journaled, so the next run retries it.
    EXPECT_EQ(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
              (std::vector<std::string>{"SCRIPT_001_VERSAO"}));
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string& l) {
                    return l.rfind("Erro na Execução do Script SCRIPT_002_CLIENTE_BALCAO ", 0) == 0;
                  }),
              1);
  } else if (name == "RemoteDropInReport") {
    EXPECT_TRUE(site.Reports().empty());
    EXPECT_EQ(log, DemoFirstRunLog(site));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, EndToEndFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ortanvel::testing
