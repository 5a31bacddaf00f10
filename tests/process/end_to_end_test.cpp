// The program as a process on the demo site: the first run's whole log and every database effect,
// a second run at once, the faults a site's own data or address makes (on the stand-ins and on a
// real server), and runs under the stand-ins' fault switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/demo_site.h"
#include "tests/support/each_server.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kLastStatement[] = "Sincronismo SYNC_PARAMETROS Executado com Sucesso";
constexpr char kLoginFailed[] = "Login failed for user 'CALDRIM'.";
constexpr char kReportNotSent[] =
    "Relatório da Sincronização Não Enviado ao SYNC_QLM_LOCAL do Servidor Remoto: ";

// A log line as a case expects it: its start, and a text it holds further on.
struct ExpectedLine {
  std::string starts;
  std::string holds = "";
};

bool Matches(const std::string& line, const ExpectedLine& expected) {
  return line.rfind(expected.starts, 0) == 0 &&
         line.find(expected.holds, expected.starts.size()) != std::string::npos;
}

MATCHER_P(IsLine, expected,
          std::string(negation ? "doesn't start" : "starts") + " with \"" + expected.starts + "\"" +
              (expected.holds.empty() ? "" : " holding \"" + expected.holds + "\"")) {
  return Matches(arg, expected);
}

class EndToEnd : public OnEachServer {};

TEST_P(EndToEnd, FirstRunThenSecondRunAtOnce) {
  Site site(Options());
  ScratchDir dir;
  ExpectFirstAndSecondRun(site, [&] { return RunProgram(site, dir.path()); });
}

// A dictionary database named with letters beyond ASCII, as SQL Server allows: every phase
// reaches it, and the name lands in the stored texts and the log as it is.
TEST_P(EndToEnd, AccentedDictionaryName) {
  Site site(Options({.dictionary_name = "QLM_DICIONÁRIO"}));
  ScratchDir dir;
  ExpectFirstAndSecondRun(site, [&] { return RunProgram(site, dir.path()); });
}

// Two runs of one site started together from two working directories, as a cron job and an ssh
// shell would: the site lock lets one of them run; the other stops after the local data
// connection and says why. Every one-time script runs once.
TEST(EndToEndSiteLock, TwoRunsAtOnceOnOneSite) {
  // Slow answers from the local server keep the first run going while the second one starts.
  Site site({.local_switches = {"--latency-ms", "20"}});
  ScratchDir first_dir;
  ScratchDir second_dir;
  ProgramRun runs[2];
  std::thread first([&] { runs[0] = RunProgram(site, first_dir.path()); });
  std::thread second([&] { runs[1] = RunProgram(site, second_dir.path()); });
  first.join();
  second.join();

  for (const ProgramRun& run : runs) {
    EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
    EXPECT_EQ(run.process.out + run.process.err, "");
    ExpectHeaders(run);
    EXPECT_EQ(LogMessages(run.err.value_or("")), std::vector<std::string>{});
  }
  // Which run gets the lock is up to the scheduler.
  const bool first_ran = LogMessages(runs[0].log.value_or("")) == DemoFirstRunLog(site);
  const ProgramRun& ran = runs[first_ran ? 0 : 1];
  const ProgramRun& stopped = runs[first_ran ? 1 : 0];
  EXPECT_EQ(LogMessages(ran.log.value_or("")), DemoFirstRunLog(site));
  EXPECT_EQ(
      LogMessages(stopped.log.value_or("")),
      (std::vector<std::string>{"Conectando ao QLM_CONFIG", "Conexão com QLM_CONFIG Estabelecida",
                                "Conectando ao Banco de Dados Local",
                                "Conexão com Banco de Dados Local Estabelecida",
                                "Outra Sincronização deste Local está em Andamento"}));
  // Each script journaled and run once (its rows once), one report: the run's.
  ExpectDemoSiteSynchronized(site);
  const auto reports = site.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(PaneMessages(reports[0].LOG.value_or("")), DemoFirstRunLog(site));
}

// A machine whose character handling is Turkish: the driver manager's case-insensitive match
// folds 'i' and 'I' apart there. The run is the same as anywhere else.
TEST_P(EndToEnd, FirstRunThenSecondRunUnderATurkishCharacterLocale) {
  ScratchDir locales;
  ProcessSpec localedef;
  localedef.program = "/usr/bin/localedef";
  localedef.arguments = {"-i", "tr_TR", "-f", "UTF-8", (locales.path() / "tr_TR.UTF-8").string()};
  localedef.working_dir = locales.path();
  if (!std::filesystem::exists(localedef.program)) GTEST_SKIP() << "no localedef here";
  (void)RunProcess(localedef);  // it warns about some sources, yet writes the locale
  if (!std::filesystem::exists(locales.path() / "tr_TR.UTF-8"))
    GTEST_SKIP() << "no tr_TR.UTF-8 locale could be built here";
  Site site(Options());
  ScratchDir dir;
  ExpectFirstAndSecondRun(site, [&] {
    ProgramSpec spec;
    spec.environment = {{"LC_ALL", std::nullopt},
                        {"LANG", "C"},
                        {"LC_CTYPE", "tr_TR.UTF-8"},
                        {"LOCPATH", locales.path().string()}};
    return RunProgram(site, dir.path(), spec);
  });
}

// A statement the server refuses: its error is logged and reported, the other statements run.
TEST_P(EndToEnd, RefusedStatementIsLoggedAndTheRunGoesOn) {
  Site site(Options());
  site.AddLocalInstruction("SYNC_FALHA", "UPDATE TABELA_QUE_NAO_EXISTE SET A = 1");
  ScratchDir dir;
  const ProgramRun run = RunProgram(site, dir.path());
  EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
  const auto err = LogMessages(run.err.value_or(""));
  ASSERT_EQ(err.size(), 1u) << run.err.value_or("");
  EXPECT_THAT(err[0], StartsWith("Erro Durante o Sincronismo SYNC_FALHA "));
  // The server's own words follow (SQL Server: 208 "Invalid object name 'X'."), so only the name
  // is checked. Babelfish departs there: its message names the relation in lower case.
  const bool lower_case_names = site.real_server() != nullptr && site.real_server()->babelfish();
  EXPECT_THAT(err[0],
              HasSubstr(lower_case_names ? "tabela_que_nao_existe" : "TABELA_QUE_NAO_EXISTE"));
  EXPECT_THAT(LogMessages(run.log.value_or("")),
              Contains("Sincronismo SYNC_PARAMETROS Executado com Sucesso"));
  ExpectDemoSiteSynchronized(site);
  const auto reports = site.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(PaneMessages(reports[0].ERRO.value_or("")), err);
}

// The remote server out of reach: the local side still aligns its tables; every remote step (the
// scripts come from the remote dictionary) says it could not connect; no report arrives, and the
// log says so. The statements need the dictionary's name confirmed: on the stand-ins the local
// server holds no database of that name, so the stored texts keep their placeholder and the
// statements wait for a run that can reach the remote side; a site on one real server holds the
// dictionary's database on its local server too, so there the texts are rewritten and the
// statements run.
TEST_P(EndToEnd, UnreachableRemoteServerLeavesTheLocalSideDone) {
  Site site(Options());
  site.local_server().Exec("QLM_CONFIG", "UPDATE ACESSOS SET REMOTO_SERVIDOR = '127.0.0.1,9'");
  ScratchDir dir;
  const ProgramRun run = RunProgram(site, dir.path());
  EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
  const bool dictionary_on_local_server = site.real_server() != nullptr;
  std::vector<::testing::Matcher<const std::string&>> errors = {
      StartsWith("Erro Durante a Conexão com o 127.0.0.1,9"),
      StartsWith("Erro Durante a Conexão com o QLM_DICIONARIO "),
      StartsWith("Erro Durante a Atualização do Dicionário "),
      StartsWith("Erro Durante a Atualização dos Usuários "),
      StartsWith("Erro Durante a Execução dos Scripts ")};
  if (!dictionary_on_local_server) {
    errors.push_back(StartsWith(
        "Erro Durante a Conexão com QLM_CONFIG do Servidor Local Banco Dicionário QLM_DICIONARIO "
        "(Argumento 2) Não Existe no Servidor do Dicionário Remoto 127.0.0.1,9 nem no Servidor "
        "Local "));
  }
  errors.push_back(StartsWith(kReportNotSent));
  const auto err = LogMessages(run.err.value_or(""));
  EXPECT_THAT(err, ::testing::ElementsAreArray(errors));
  const auto log = LogMessages(run.log.value_or(""));
  EXPECT_THAT(log, Contains("Tabela CLIENTES Atualizada com  Sucesso"));
  EXPECT_EQ(std::find(log.begin(), log.end(),
                      "Sincronismo SYNC_PARAMETROS Executado com Sucesso") != log.end(),
            dictionary_on_local_server);
  EXPECT_EQ(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT CIDADE FROM CLIENTES ORDER BY CODIGO"),
            dictionary_on_local_server ? (std::vector<std::string>{"Porto Alegre", "Porto Alegre"})
                                       : (std::vector<std::string>{"<null>", "<null>"}));
  EXPECT_THAT(site.Reports(), IsEmpty());
}

// The site's passwords both refused by the servers (the configuration login still works): each
// connection tries the alternate, then fails with the server's words; every phase says so; no
// database changes and no report arrives. The server's text is SQL Server's "Login failed for
// user 'CALDRIM'."; Babelfish departs from it with its own form, the name in lower case.
TEST_P(EndToEnd, RefusedSitePasswordsChangeNothing) {
  Site site(Options());
  ScratchDir dir;
  ProgramSpec spec;
  spec.environment = {{"ORTANVEL_SITE_PASSWORD", "Wrong-Site-Pass-1"},
                      {"ORTANVEL_SITE_PASSWORD_ALTERNATE", "Wrong-Site-Pass-2"}};
  const ProgramRun run = RunProgram(site, dir.path(), spec);
  EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
  const bool babelfish = site.real_server() != nullptr && site.real_server()->babelfish();
  const std::string refused =
      babelfish ? "Login failed for user \"caldrim\"" : "Login failed for user 'CALDRIM'.";
  const std::vector<ExpectedLine> expected = {
      {"Erro Durante a Conexão com o QLM_LOCAL_DADOS ", refused},
      {"Erro Durante a Conexão com o QLM_LOCAL_DICIONARIO ", refused},
      {"Erro Durante a Conexão com o " + site.remote_server().server() + " ", refused},
      {"Erro Durante a Conexão com o QLM_DICIONARIO ", refused},
      {"Erro Durante a Atualização do Dicionário ", refused},
      {"Erro Durante a Atualização dos Usuários ", refused},
      {"Erro Durante a Atualização da Base Conforme Dicionário ", refused},
      {"Erro Durante a Execução dos Scripts ", refused},
      {"Erro Durante a Conexão com QLM_CONFIG do Servidor Local ", refused},
      {kReportNotSent, refused}};
  std::vector<::testing::Matcher<const std::string&>> errors;
  for (const ExpectedLine& line : expected) errors.push_back(IsLine(line));
  EXPECT_THAT(LogMessages(run.err.value_or("")), ::testing::ElementsAreArray(errors));
  const auto log = LogMessages(run.log.value_or(""));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.find(
                                       "with site_password was refused; "
                                       "site_password_alternate is tried.") != std::string::npos;
                          }),
            4)
      << "each site connection tries the alternate once";
  EXPECT_THAT(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
              IsEmpty());
  EXPECT_EQ(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT CODIGO FROM CLIENTES ORDER BY CODIGO"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(site.LocalColumn("QLM_LOCAL_DICIONARIO", "SELECT TABELA FROM TABELAS"),
            std::vector<std::string>{"CLIENTES"});
  EXPECT_THAT(site.Reports(), IsEmpty());
  ExpectNoLeak(site, run);
  const std::string outputs =
      run.process.out + run.process.err + run.log.value_or("") + run.err.value_or("");
  EXPECT_EQ(outputs.find("Wrong-Site"), std::string::npos) << "a refused password leaked";
}

INSTANTIATE_ON_EACH_SERVER(EndToEnd);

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

  // What the run shows.
  std::vector<ExpectedLine> errors = {};  // every line of ERR in order; LOG holds each once
  ExpectedLine last = {kLastStatement};   // LOG's last line: the run reached its end
  bool demo_run = false;  // LOG is the demo's first run exactly and the site is synchronized
  std::size_t reports = 1;
  std::optional<std::vector<std::string>> journaled = std::nullopt;  // SCRIPT_EXECUTADOS
  std::optional<Rows> cities = std::nullopt;                         // CIDADE of CLIENTES by CODIGO
};

const std::vector<FaultCase> kFaults = {
    // Slowness changes nothing but the time.
    {.name = "SlowLocalServer", .local_switches = {"--latency-ms", "40"}, .demo_run = true},
    {.name = "SlowRemoteServer", .remote_switches = {"--latency-ms", "40"}, .demo_run = true},
    // The local side still aligns its tables; the dictionary name, which only the remote side
    // holds, cannot be confirmed, so the stored texts keep their placeholder and the statements
    // that would use it wait for a run that can.
    {.name = "RemoteRefusesLogins",
     .remote_switches = {"--refuse-logins"},
     .errors = {{"Erro Durante a Conexão com o 127.0.0.1,", kLoginFailed},
                {"Erro Durante a Conexão com o QLM_DICIONARIO ", kLoginFailed},
                {"Erro Durante a Atualização do Dicionário ", kLoginFailed},
                {"Erro Durante a Atualização dos Usuários ", kLoginFailed},
                {"Erro Durante a Execução dos Scripts ", kLoginFailed},
                {"Erro Durante a Conexão com QLM_CONFIG do Servidor Local Banco Dicionário "
                 "QLM_DICIONARIO (Argumento 2) Não Existe no Servidor do Dicionário Remoto "},
                {kReportNotSent, kLoginFailed}},
     .last = {kReportNotSent, kLoginFailed},
     .reports = 0,
     .cities = Rows{{std::nullopt}, {std::nullopt}}},
    {.name = "LocalDropInSchemaAlignment",
     .drop_local_at = "CREATE TABLE",
     .errors = {{"Erro da Criação da Tabela PEDIDOS\rSe a Mensagem Persistir, Informe o TI\r",
                 "\rCREATE TABLE [PEDIDOS] ( "}}},
    // The script is rolled back whole and not journaled, so the next run retries it.
    {.name = "LocalDropInSecondScriptStatement",
     .drop_local_at = "'CLIENTE_BALCAO' , '99'",
     .errors = {{"Erro na Execução do Script SCRIPT_002_CLIENTE_BALCAO "}},
     .journaled = std::vector<std::string>{"SCRIPT_001_VERSAO"}},
    // The rewrite has no guard of its own: the outermost one ends the run's phases.
    {.name = "LocalDropInInstructionPost",
     .drop_local_at = "SET [INSTRUCOES] = ",
     .errors = {{"Erro Durante a Conexão com QLM_CONFIG do Servidor Local "}},
     .last = {"Erro Durante a Conexão com QLM_CONFIG do Servidor Local "}},
    {.name = "LocalDropInSyncStatement",
     .drop_local_at = "UPDATE CLIENTES SET CIDADE",
     .errors = {{"Erro Durante o Sincronismo SYNC_CLIENTES "}}},
    {.name = "RemoteDropInUserRefresh",
     .drop_remote_at = "LOOKUP_USUARIOS",
     .errors = {{"Erro Durante a Atualização dos Usuários "}}},
    // The report cannot carry its own failure: the local log says why it was not delivered.
    {.name = "RemoteDropInReport",
     .drop_remote_at = "SYNC_QLM_LOCAL",
     .errors = {{kReportNotSent}},
     .last = {kReportNotSent},
     .demo_run = true,
     .reports = 0},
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
  const auto err = LogMessages(run.err.value_or(""));
  std::vector<::testing::Matcher<const std::string&>> errors;
  for (const ExpectedLine& expected : c.errors) errors.push_back(IsLine(expected));
  EXPECT_THAT(err, ::testing::ElementsAreArray(errors));
  std::vector<std::string> error_lines_of_log;
  std::copy_if(log.begin(), log.end(), std::back_inserter(error_lines_of_log),
               [&](const std::string& line) {
                 return std::any_of(c.errors.begin(), c.errors.end(),
                                    [&](const auto& expected) { return Matches(line, expected); });
               });
  EXPECT_THAT(error_lines_of_log, ::testing::ElementsAreArray(errors));
  ASSERT_FALSE(log.empty());
  EXPECT_THAT(log.back(), IsLine(c.last));

  if (c.demo_run) {
    // The run's own lines; an undelivered report adds its line after them.
    const std::vector<std::string> run_lines(log.begin(), log.end() - (c.reports == 0 ? 1 : 0));
    EXPECT_EQ(run_lines, DemoFirstRunLog(site));
    ExpectDemoSiteSynchronized(site);
  }
  EXPECT_EQ(site.Reports().size(), c.reports);
  if (c.journaled) {
    EXPECT_EQ(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
              *c.journaled);
  }
  if (c.cities) {
    EXPECT_EQ(site.local().Rows("QLM_LOCAL_DADOS", "SELECT CIDADE FROM CLIENTES ORDER BY CODIGO"),
              *c.cities);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, EndToEndFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ortanvel::testing
