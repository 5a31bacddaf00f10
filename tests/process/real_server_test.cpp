// The program as a process on a real SQL Server (tests/support/real_server.h): the demo site
// loaded there, a first and a second run, a preview, and the faults that need no stand-in switch.
// Skipped, saying why, unless the environment names the server. Where the server departs from SQL
// Server's documented behaviour, the test says which departure it allows for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/demo_site.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Every test here needs the real server.
#define SKIP_WITHOUT_REAL_SERVER() \
  if (!RealServerFromEnvironment()) GTEST_SKIP() << kNoRealServer

// The statements' pairs of lines ("Execucando X", then its outcome) in the order of their names.
// The program reads the SYNC_ rows without ORDER BY, so a server may hand them over in any order:
// SQL Server promises none; Babelfish gives its heap order, which the run's own rewrite of the
// rows changes.
std::vector<std::string> StatementsInNameOrder(std::vector<std::string> lines) {
  const auto first = std::find(lines.begin(), lines.end(), "Execução de Scripts de Sincronização");
  if (first == lines.end()) return lines;
  std::vector<std::pair<std::string, std::string>> pairs;
  auto at = first + 1;
  for (; at != lines.end() && at + 1 != lines.end() && at->starts_with("Execucando "); at += 2)
    pairs.emplace_back(*at, *(at + 1));
  std::vector<std::string> rest(at, lines.end());
  std::sort(pairs.begin(), pairs.end());
  lines.erase(first + 1, lines.end());
  for (const auto& [start, outcome] : pairs) lines.insert(lines.end(), {start, outcome});
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

std::vector<std::string> RunLog(const ProgramRun& run) {
  return StatementsInNameOrder(LogMessages(run.log.value_or("")));
}

TEST(RealServer, DemoSiteFirstRunThenSecondRun) {
  SKIP_WITHOUT_REAL_SERVER();
  Site site({.on_real_server = true});
  ScratchDir dir;
  const ProgramRun first = RunProgram(site, dir.path());
  EXPECT_EQ(first.process.exit_code, 0) << first.process.err;
  ExpectHeaders(first);
  EXPECT_EQ(RunLog(first), StatementsInNameOrder(DemoFirstRunLog(site)));
  EXPECT_THAT(LogMessages(first.err.value_or("")), IsEmpty());
  ExpectDemoSiteSynchronized(site);
  ExpectNoLeak(site, first);

  const ProgramRun second = RunProgram(site, dir.path());
  EXPECT_EQ(second.process.exit_code, 0) << second.process.err;
  EXPECT_EQ(RunLog(second), StatementsInNameOrder(DemoSecondRunLog(site)));
  EXPECT_THAT(LogMessages(second.err.value_or("")), IsEmpty());
  ExpectDemoSiteSynchronized(site);

  const auto reports = site.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].EMPRESA, "1207");
  EXPECT_EQ(StatementsInNameOrder(PaneMessages(reports[0].LOG.value_or(""))), RunLog(first));
  EXPECT_EQ(StatementsInNameOrder(PaneMessages(reports[1].LOG.value_or(""))), RunLog(second));
  EXPECT_EQ(reports[1].ERRO, "");
}

// The preview reads and prints; the databases are as they were, and no log file is written.
TEST(RealServer, PreviewChangesNothing) {
  SKIP_WITHOUT_REAL_SERVER();
  Site site({.on_real_server = true});
  ScratchDir dir;
  ProgramSpec spec;
  spec.arguments = site.Arguments();
  spec.arguments.insert(spec.arguments.begin(), "--dry-run");
  const ProgramRun preview = RunProgram(site, dir.path(), spec);
  EXPECT_EQ(preview.process.exit_code, 0) << preview.process.err;
  EXPECT_THAT(preview.process.out, StartsWith("-- Ortanvel preview: "));
  EXPECT_THAT(preview.process.out, HasSubstr("SCRIPT_001_VERSAO"));
  EXPECT_FALSE(preview.log);
  EXPECT_FALSE(preview.err);
  EXPECT_THAT(site.Reports(), IsEmpty());
  EXPECT_THAT(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
              IsEmpty());
  EXPECT_THAT(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT NOME FROM PARAMETROS"), IsEmpty());
  EXPECT_THAT(site.LocalColumn("QLM_LOCAL_DICIONARIO", "SELECT TABELA FROM TABELAS"),
              (std::vector<std::string>{"CLIENTES"}));
}

// A statement the server refuses: its error is logged and reported, the other statements run.
TEST(RealServer, RefusedStatementIsLoggedAndTheRunGoesOn) {
  SKIP_WITHOUT_REAL_SERVER();
  Site site({.on_real_server = true});
  site.AddLocalInstruction("SYNC_FALHA", "UPDATE TABELA_QUE_NAO_EXISTE SET A = 1");
  ScratchDir dir;
  const ProgramRun run = RunProgram(site, dir.path());
  EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
  const auto err = LogMessages(run.err.value_or(""));
  ASSERT_EQ(err.size(), 1u) << run.err.value_or("");
  EXPECT_THAT(err[0], StartsWith("Erro Durante o Sincronismo SYNC_FALHA "));
  // The server's own words (SQL Server: 208 "Invalid object name 'X'."; Babelfish names the
  // relation in lower case its own way), so only the name is checked.
  EXPECT_THAT(err[0], HasSubstr(site.real_server()->babelfish() ? "tabela_que_nao_existe"
                                                                : "TABELA_QUE_NAO_EXISTE"));
  EXPECT_THAT(LogMessages(run.log.value_or("")),
              Contains("Sincronismo SYNC_PARAMETROS Executado com Sucesso"));
  ExpectDemoSiteSynchronized(site);
  const auto reports = site.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(PaneMessages(reports[0].ERRO.value_or("")), err);
}

// The remote server out of reach: the local side still aligns its tables and runs its scripts
// and statements; every remote step says it could not connect; no report arrives.
TEST(RealServer, UnreachableRemoteServerLeavesTheLocalSideDone) {
  SKIP_WITHOUT_REAL_SERVER();
  Site site({.on_real_server = true});
  site.local_server().Exec("QLM_CONFIG", "UPDATE ACESSOS SET REMOTO_SERVIDOR = '127.0.0.1,9'");
  ScratchDir dir;
  const ProgramRun run = RunProgram(site, dir.path());
  EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
  EXPECT_THAT(LogMessages(run.err.value_or("")),
              ::testing::ElementsAre(StartsWith("Erro Durante a Conexão com o 127.0.0.1,9"),
                                     StartsWith("Erro Durante a Conexão com o QLM_DICIONARIO "),
                                     StartsWith("Erro Durante a Atualização do Dicionário "),
                                     StartsWith("Erro Durante a Atualização dos Usuários "),
                                     StartsWith("Erro Durante a Execução dos Scripts ")));
  EXPECT_THAT(LogMessages(run.log.value_or("")),
              Contains("Sincronismo SYNC_PARAMETROS Executado com Sucesso"));
  EXPECT_EQ(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT CIDADE FROM CLIENTES ORDER BY CODIGO"),
            (std::vector<std::string>{"Porto Alegre", "Porto Alegre"}));
  EXPECT_THAT(site.Reports(), IsEmpty());
}

}  // namespace
}  // namespace ortanvel::testing
