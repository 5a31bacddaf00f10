// The synchronization statements on a whole site, through the real run sequence: the lines logged,
// what the local data database received and what the statements did there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/phase_selection.h"
#include "tests/support/site_fixture.h"
#include "tests/support/transaction_requests.h"

namespace ortanvel::testing {
namespace {

struct StatementCase {
  const char* name;
  std::vector<InstructionRow> instructions;
  std::vector<std::string> lines;       // from the phase's first line on; "*" ends a line's match
  std::vector<std::string> executed;    // the local data database's requests, in order, marked
  std::vector<std::string> parametros;  // PARAMETROS.NOME afterwards
  bool sync_password_set = true;
  // Argument 2 of the run. The rewrite refuses a bad name before this phase, so a case with one
  // runs the phase on the stored texts as they are.
  std::string dictionary = std::string(Site::kDictionaryName);
  std::optional<std::string> sync_password = std::nullopt;  // in place of the site's
  std::vector<std::string> local_switches = {};             // the local stand-in's faults
};

const std::string kPassword = SitePasswords().sync;
// A statement goes followed in its request by the check for a transaction it left open (Counted);
// the check goes in a request of its own where the statement cannot carry it or ends its batch
// first; after a failed statement, the rollback of any transaction it left.
const std::string kCheck(kCountMark);
const std::string kRollBack(kRollbackMark);

const std::vector<StatementCase> kCases = {
    {.name = "EveryRowRunInServerOrder",
     .instructions = {{"SYNC_A", "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'A' , '1' )"},
                      {"LOOKUP_X", "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'X' , '1' )"},
                      {"SYNCX1", "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'B' , '2' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_A",
               "Sincronismo SYNC_A Executado com Sucesso", "Execucando SYNCX1",
               "Sincronismo SYNCX1 Executado com Sucesso"},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'A' , '1' )"),
                  Counted("INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'B' , '2' )")},
     .parametros = {"A", "B"}},
    {.name = "DictionaryRefreshLoggedNeverRun",
     .instructions = {{"SYNC_DICIONARIO", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'D' )"},
                      {"SYNC_DEPOIS", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'E' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_DICIONARIO",
               "Sincronismo SYNC_DICIONARIO Executado com Sucesso", "Execucando SYNC_DEPOIS",
               "Sincronismo SYNC_DEPOIS Executado com Sucesso"},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'E' )")},
     .parametros = {"E"}},
    {// Never sent, so a text needing the unset sync password is no error.
     .name = "DictionaryRefreshNeedsNoSyncPassword",
     .instructions = {{"SYNC_DICIONARIO",
                       "-- QLM_LOCAL_SENHA\r\nINSERT INTO PARAMETROS ( NOME ) VALUES ( 'D' )"},
                      {"SYNC_DEPOIS", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'E' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_DICIONARIO",
               "Sincronismo SYNC_DICIONARIO Executado com Sucesso", "Execucando SYNC_DEPOIS",
               "Sincronismo SYNC_DEPOIS Executado com Sucesso"},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'E' )")},
     .parametros = {"E"},
     .sync_password_set = false},
    {// The refused name stops every statement that would carry it to the server, and only those.
     .name = "DictionaryRefreshNeedsNoDictionaryName",
     .instructions = {{"SYNC_DICIONARIO",
                       "INSERT INTO QLM_LOCAL_BANCO_DICIONARIO..TABELAS ( TABELA ) VALUES ( 'D' )"},
                      {"SYNC_DEPOIS", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'E' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_DICIONARIO",
               "Sincronismo SYNC_DICIONARIO Executado com Sucesso", "Execucando SYNC_DEPOIS",
               "Erro Durante o Sincronismo SYNC_DEPOIS *dictionary database name refused"},
     .executed = {},
     .parametros = {},
     .dictionary = "QLM..X; DROP TABLE PARAMETROS --"},
    {// The comparison with SYNC_DICIONARIO is exact; LIKE is not.
     .name = "DictionaryRefreshNameInOtherCaseRuns",
     .instructions = {{"sync_dicionario", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'd' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando sync_dicionario",
               "Sincronismo sync_dicionario Executado com Sucesso"},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'd' )")},
     .parametros = {"d"}},
    {.name = "FailingStatementLoggedLoopGoesOn",
     .instructions = {{"SYNC_1", "UPDATE NAO_EXISTE SET A = 1"},
                      {"SYNC_2", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'DEPOIS' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_1",
               "Erro Durante o Sincronismo SYNC_1 *Invalid object name 'NAO_EXISTE'.",
               "Execucando SYNC_2", "Sincronismo SYNC_2 Executado com Sucesso"},
     .executed = {Counted("UPDATE NAO_EXISTE SET A = 1"), kRollBack,
                  Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'DEPOIS' )")},
     .parametros = {"DEPOIS"}},
    {// One left open would vanish at disconnect with everything after it: it fails instead.
     .name = "TransactionLeftOpenFailsTheStatement",
     .instructions = {{"SYNC_1",
                       "BEGIN TRANSACTION\nINSERT INTO PARAMETROS ( NOME ) VALUES ( 'ABERTA' )"},
                      {"SYNC_2", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'DEPOIS' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_1",
               "Erro Durante o Sincronismo SYNC_1 Transação Deixada Aberta (@@TRANCOUNT = 1), "
               "Desfeita",
               "Execucando SYNC_2", "Sincronismo SYNC_2 Executado com Sucesso"},
     .executed = {Counted("BEGIN TRANSACTION\nINSERT INTO PARAMETROS ( NOME ) VALUES ( 'ABERTA' )"),
                  kRollBack, Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'DEPOIS' )")},
     .parametros = {"DEPOIS"}},
    {.name = "CredentialsFilledAtExecutionOnly",
     .instructions = {{"SYNC_LOGIN",
                       "-- QLM_LOCAL_USUARIO QLM_LOCAL_SENHA QLM_LOCAL_BANCO_DICIONARIO\r\n"
                       "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'LOGIN' , "
                       "'QLM_LOCAL_USUARIO' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_LOGIN",
               "Sincronismo SYNC_LOGIN Executado com Sucesso"},
     .executed = {Counted("-- caldrim.sync " + kPassword +
                          " QLM_DICIONARIO\r\nINSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( "
                          "'LOGIN' , 'caldrim.sync' )")},
     .parametros = {"LOGIN"}},
    {// Stored texts go to the server exactly: no parameter markers, no ODBC escapes.
     .name = "StoredTextSentExactly",
     .instructions = {{"SYNC_EXATO",
                       "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'EXATO' , ':VALOR ? "
                       "{fn NOW()} &X' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_EXATO",
               "Sincronismo SYNC_EXATO Executado com Sucesso"},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'EXATO' , ':VALOR ? "
                          "{fn NOW()} &X' )")},
     .parametros = {"EXATO"}},
    {// No statement goes out with a hole where the password belongs.
     .name = "SyncPasswordNotSet",
     .instructions = {{"SYNC_SENHA",
                       "-- QLM_LOCAL_SENHA\r\nINSERT INTO PARAMETROS ( NOME ) VALUES ( 'S' )"},
                      {"SYNC_SEM", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'SEM' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_SENHA",
               "Erro Durante o Sincronismo SYNC_SENHA *sync_password", "Execucando SYNC_SEM",
               "Sincronismo SYNC_SEM Executado com Sucesso"},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'SEM' )")},
     .parametros = {"SEM"},
     .sync_password_set = false},
    {// The server names the unknown identifier in its message; the password stays hidden.
     .name = "ServerEchoingThePasswordHidesIt",
     .instructions = {{"SYNC_ECO", "UPDATE PARAMETROS SET VALOR = [QLM_LOCAL_SENHA]"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_ECO",
               "Erro Durante o Sincronismo SYNC_ECO *Invalid column name '****'."},
     .executed = {Counted("UPDATE PARAMETROS SET VALOR = [" + kPassword + "]"), kRollBack},
     .parametros = {}},
    {// Unquoted, the password reads as two column names: the server names a piece of it.
     .name = "ServerEchoingAPieceHidesIt",
     .instructions = {{"SYNC_PEDACO", "UPDATE PARAMETROS SET VALOR = QLM_LOCAL_SENHA"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_PEDACO",
               "Erro Durante o Sincronismo SYNC_PEDACO *Invalid column name '****'."},
     .executed = {Counted("UPDATE PARAMETROS SET VALOR = Pdc8Kw2Rt6Yp4-Mz0Qv5X"), kRollBack},
     .parametros = {},
     .sync_password = "Pdc8Kw2Rt6Yp4-Mz0Qv5X"},
    {// The password stands inside string literals: a quote would break one open.
     .name = "QuoteInTheSyncPasswordRefused",
     .instructions = {{"SYNC_SENHA",
                       "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'S' , 'QLM_LOCAL_SENHA' "
                       ")"},
                      {"SYNC_SEM", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'SEM' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_SENHA",
               "Erro Durante o Sincronismo SYNC_SENHA *the setting sync_password holds a single "
               "quote",
               "Execucando SYNC_SEM", "Sincronismo SYNC_SEM Executado com Sucesso"},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'SEM' )")},
     .parametros = {"SEM"},
     .sync_password = "Snc8Kw2R'; DROP TABLE PARAMETROS --"},
    {// The check rides behind a statement that can carry it; else it follows on its own: after a
     // routine's definition (the check would join its body) and a RETURN (the batch ends before
     // the check).
     .name = "CheckAloneWhereTheStatementCannotCarryIt",
     .instructions = {{"SYNC_1", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'UM' ) -- fim"},
                      {"SYNC_2", "CREATE PROCEDURE P_SYNC AS SELECT 1"},
                      {"SYNC_4", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'QUATRO' ) RETURN"},
                      {"SYNC_5",
                       "BEGIN TRANSACTION\nINSERT INTO PARAMETROS ( NOME ) VALUES ( "
                       "'CINCO' ) RETURN"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_1",
               "Sincronismo SYNC_1 Executado com Sucesso", "Execucando SYNC_2",
               "Sincronismo SYNC_2 Executado com Sucesso", "Execucando SYNC_4",
               "Sincronismo SYNC_4 Executado com Sucesso", "Execucando SYNC_5",
               "Erro Durante o Sincronismo SYNC_5 Transação Deixada Aberta (@@TRANCOUNT = 1), "
               "Desfeita"},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'UM' ) -- fim"),
                  "CREATE PROCEDURE P_SYNC AS SELECT 1", kCheck,
                  Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'QUATRO' ) RETURN"), kCheck,
                  Counted("BEGIN TRANSACTION\nINSERT INTO PARAMETROS ( NOME ) VALUES ( 'CINCO' ) "
                          "RETURN"),
                  kCheck, kRollBack},
     .parametros = {"UM", "QUATRO"}},
    {// Chosen as a deadlock victim, the statement was undone whole: it runs once more and
     // nothing but its success is logged.
     .name = "DeadlockVictimSucceedsOnItsSecondTry",
     .instructions = {{"SYNC_PARTILHADO", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'PARTE' )"},
                      {"SYNC_SEGUINTE", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'SEGUE' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_PARTILHADO",
               "Sincronismo SYNC_PARTILHADO Executado com Sucesso", "Execucando SYNC_SEGUINTE",
               "Sincronismo SYNC_SEGUINTE Executado com Sucesso"},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'PARTE' )"), kRollBack,
                  Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'PARTE' )"),
                  Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'SEGUE' )")},
     .parametros = {"PARTE", "SEGUE"},
     .local_switches = {"--deadlock-pattern", "'PARTE'"}},
    {// Chosen twice: the second failure is logged as the statement's, and it runs no third time.
     .name = "DeadlockVictimTwiceFails",
     .instructions = {{"SYNC_PARTILHADO", "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'PARTE' )"}},
     .lines = {"Execução de Scripts de Sincronização", "Execucando SYNC_PARTILHADO",
               "Erro Durante o Sincronismo SYNC_PARTILHADO *has been chosen as the deadlock "
               "victim. Rerun the transaction."},
     .executed = {Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'PARTE' )"), kRollBack,
                  Counted("INSERT INTO PARAMETROS ( NOME ) VALUES ( 'PARTE' )"), kRollBack},
     .parametros = {},
     .local_switches = {"--deadlock-pattern", "'PARTE'", "--deadlock-times", "2"}},
    {.name = "NoSyncRows",
     .instructions = {{"LOOKUP_SO", "SELECT 1"}},
     .lines = {"Execução de Scripts de Sincronização"},
     .executed = {},
     .parametros = {}},
};

void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.name; }

class SyncStatements : public ::testing::TestWithParam<StatementCase> {};

TEST_P(SyncStatements, LinesAndEffects) {
  const StatementCase& c = GetParam();
  Site site({.content = SiteContent::Bare, .local_switches = c.local_switches});
  for (const auto& row : c.instructions) site.AddLocalInstruction(row.SQL, row.INSTRUCOES);

  Settings settings = site.MakeSettings();
  if (!c.sync_password_set) settings.sync_password.reset();
  if (c.sync_password) settings.sync_password = c.sync_password;
  std::vector<std::string> arguments = site.Arguments();
  arguments.at(1) = c.dictionary;
  RunPhases phases = RewriteAndStatements();
  if (c.dictionary != Site::kDictionaryName) phases.RewriteInstructions = [](RunContext&) {};
  SiteForm run(site, settings, arguments, phases);
  run.Run();

  const auto lines = PhaseLines(run.Log());
  ASSERT_EQ(lines.size(), c.lines.size()) << run.LogFileText();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& want = c.lines[i];
    const auto star = want.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(lines[i], want);
    } else {
      EXPECT_EQ(lines[i].substr(0, star), want.substr(0, star));
      EXPECT_NE(lines[i].find(want.substr(star + 1)), std::string::npos) << lines[i];
    }
  }
  EXPECT_EQ(MarkedWorkOn(site.local(), Site::kLocalData), c.executed);
  EXPECT_EQ(site.LocalColumn(Site::kLocalData, "SELECT NOME FROM PARAMETROS"), c.parametros);
  // The sync password is sent to the server, and only there.
  EXPECT_TRUE(LeakedPasswords(site.passwords(), run.LogFileText()).empty());
  EXPECT_TRUE(LeakedPasswords(site.passwords(), run.form().Log.Memo1.Text()).empty());
  if (c.sync_password) {
    EXPECT_EQ(PasswordPieceIn(*c.sync_password, run.LogFileText()), "");
    EXPECT_EQ(PasswordPieceIn(*c.sync_password, run.form().Log.Memo1.Text()), "");
  }
  for (const auto& row : site.LocalInstructions())
    EXPECT_TRUE(LeakedPasswords(site.passwords(), row.INSTRUCOES).empty()) << row.SQL;
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncStatements, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The program's own words stay whole even when a password could be read in them; the server's
// message that holds it does not.
TEST(SyncStatementsPassword, ShortPasswordHiddenInForeignTextOnly) {
  Site site({.content = SiteContent::Bare});
  site.AddLocalInstruction("SYNC_ECO", "UPDATE PARAMETROS SET VALOR = [QLM_LOCAL_SENHA]");
  Settings settings = site.MakeSettings();
  settings.sync_password = "Local";
  SiteForm run(site, settings, site.Arguments(), RewriteAndStatements());
  run.Run();
  const std::vector<std::string> log = run.Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Conectando ao Banco de Dados Local"), log.end())
      << run.LogFileText();
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& line) {
                           return line.starts_with("Erro Durante o Sincronismo SYNC_ECO ") &&
                                  line.ends_with("Invalid column name '****'.");
                         }),
            log.end())
      << run.LogFileText();
}

// A server message that quotes a value cut short (a truncation) shows no piece of a password,
// down to three characters: not in the log files, not in the report.
TEST(SyncStatementsPassword, TruncatedPasswordPieceHiddenInTheServersMessage) {
  Site site({.content = SiteContent::Bare});
  site.local().Exec(std::string(Site::kLocalData), "CREATE TABLE CURTA ( V VARCHAR(5) )\nGO\n");
  site.AddLocalInstruction("SYNC_CURTA", "INSERT INTO CURTA ( V ) VALUES ( 'QLM_LOCAL_SENHA' )");
  ScratchDir dir;
  const ProgramRun program = RunProgram(site, dir.path());
  const std::string piece = site.passwords().sync.substr(0, 5);
  const std::vector<std::string> err = LogMessages(program.err.value_or(""));
  ASSERT_EQ(err.size(), 1u) << program.err.value_or("");
  EXPECT_TRUE(err[0].starts_with("Erro Durante o Sincronismo SYNC_CURTA ")) << err[0];
  EXPECT_TRUE(err[0].ends_with("Truncated value: '****'.")) << err[0];
  EXPECT_EQ(program.log.value_or("").find(piece), std::string::npos) << program.log.value_or("");
  const auto reports = site.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].LOG.value_or("").find(piece), std::string::npos);
  EXPECT_EQ(reports[0].ERRO.value_or("").find(piece), std::string::npos);
}

// A list that cannot be opened: the phase guard's own reading of the current row fails too, and
// the outermost guard logs that.
TEST(SyncStatementsList, UnopenableListEndsInTheOutermostGuard) {
  Site site({.content = SiteContent::Bare});
  site.local().Exec("QLM_LOCAL_DICIONARIO", "DROP TABLE INSTRUCOES_SQL");
  RunPhases phases = RewriteAndStatements();
  phases.RewriteInstructions = [](RunContext&) {};
  SiteForm run(site, phases);
  run.Run();

  const auto lines = PhaseLines(run.Log());
  ASSERT_EQ(lines.size(), 2u) << run.LogFileText();
  EXPECT_EQ(lines[0], "Execução de Scripts de Sincronização");
  EXPECT_EQ(lines[1].rfind("Erro Durante a Conexão com QLM_CONFIG do Servidor Local ", 0), 0u)
      << lines[1];
  EXPECT_EQ(run.Err().size(), 1u);
  EXPECT_TRUE(MarkedWorkOn(site.local(), Site::kLocalData).empty());
}

}  // namespace
}  // namespace ortanvel::testing
