// One-time scripts on a whole site, through the real run sequence: which scripts run, what the
// local data database and the journal hold afterwards, what the server received, the log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/odbc_client.h"
#include "tests/support/phase_selection.h"
#include "tests/support/site_fixture.h"
#include "tests/support/transaction_requests.h"

namespace ortanvel::testing {
namespace {

// The connections and the one-time scripts; every other phase does nothing.
RunPhases ScriptsOnly() {
  return WithIdleSteps(RunPhases::Real(), &RunPhases::RefreshDictionary, &RunPhases::RefreshUsers,
                       &RunPhases::AlignSchema, &RunPhases::RewriteInstructions,
                       &RunPhases::RunSyncStatements, &RunPhases::SendRunReport);
}

constexpr char kPhaseLine[] = "Execução de Scripts";

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The messages after the phase's first line; a message of several diagnostic records spans
// lines and is kept as one.
std::vector<std::string> ScriptLines(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  bool started = false;
  for (const auto& line : log) {
    if (!started) {
      started = line == kPhaseLine;
    } else if (!out.empty() && StartsWith(line, "[")) {
      out.back() += "\r\n" + line;
    } else {
      out.push_back(line);
    }
  }
  EXPECT_TRUE(started) << "no \"" << kPhaseLine << "\" line";
  return out;
}

// An expected line is exact, or "prefix|fragment" for an error line whose message is the
// server's.
void ExpectLines(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
  ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto bar = expected[i].find('|');
    if (bar == std::string::npos) {
      EXPECT_EQ(got[i], expected[i]);
    } else {
      EXPECT_TRUE(StartsWith(got[i], expected[i].substr(0, bar))) << got[i];
      EXPECT_NE(got[i].find(expected[i].substr(bar + 1)), std::string::npos) << got[i];
    }
  }
}

std::vector<std::string> Journaled(Site& site) {
  return site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS");
}

// PARAMETROS as NOME=VALOR, in insertion order.
std::vector<std::string> Parametros(Site& site) {
  std::vector<std::string> out;
  for (const auto& row :
       site.local().Rows(std::string(Site::kLocalData), "SELECT NOME , VALOR FROM PARAMETROS")) {
    out.push_back(row.at(0).value_or("<null>") + "=" + row.at(1).value_or("<null>"));
  }
  return out;
}

std::string InsertParametro(const std::string& nome, const std::string& valor) {
  return "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( '" + nome + "' , '" + valor + "' )";
}

struct ScriptCase {
  const char* name;
  std::vector<InstructionRow> remote;  // remote INSTRUCOES_SQL rows, in order
  std::vector<std::string> journaled_before = {};
  std::function<void(Site&)> arrange = [](Site&) {};
  std::string dictionary_name = std::string(Site::kDictionaryName);
  bool with_sync_password = true;
  std::vector<std::string> lines = {};  // after the phase's first line
  std::vector<std::string> journaled_after = {};
  std::vector<std::string> parametros = {};
  std::vector<std::string> never_sent = {};  // no server received a text holding any of these
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ScriptCase> kCases = {
    {.name = "AlreadyJournaledLogsNothing",
     .remote = {{"SCRIPT_A", InsertParametro("A1", "1")}},
     .journaled_before = {"SCRIPT_A"},
     .lines = {},
     .journaled_after = {"SCRIPT_A"}},
    {.name = "PendingRunWithPlaceholdersAndJournaled",
     .remote = {{"SCRIPT_A", InsertParametro("A1", "QLM_LOCAL_USUARIO") + ";\r\n" +
                                 InsertParametro("A2", "QLM_LOCAL_BANCO_DICIONARIO") + ";\r\n"},
                {"LOOKUP_X", InsertParametro("NAO", "1")}},
     .lines = {"Executando o Script SCRIPT_A", "Script SCRIPT_A Executado com Sucesso"},
     .journaled_after = {"SCRIPT_A"},
     .parametros = {"A1=caldrim.sync", "A2=QLM_DICIONARIO"}},
    {.name = "FailingSecondStatementEndsOnlyThatScript",
     .remote = {{"SCRIPT_B",
                 InsertParametro("B1", "1") +
                     ";\r\nINSERT INTO NAO_EXISTE ( A ) VALUES ( 'QLM_LOCAL_SENHA' );\r\n" +
                     InsertParametro("B3", "3")},
                {"SCRIPT_C", InsertParametro("C1", "1")}},
     .lines = {"Executando o Script SCRIPT_B",
               "Erro na Execução do Script SCRIPT_B |Invalid object name 'NAO_EXISTE'",
               "Executando o Script SCRIPT_C", "Script SCRIPT_C Executado com Sucesso"},
     .journaled_after = {"SCRIPT_C"},
     // The failed script's first statement is rolled back with it.
     .parametros = {"C1=1"}},
    {// Informational messages of a script are no errors: it runs to its end and is journaled.
     .name = "PrintAndLowRaiserrorAreNoErrors",
     .remote = {{"SCRIPT_P", "PRINT 'Início da versão 2';\r\n" + InsertParametro("P1", "1") +
                                 ";\r\nRAISERROR('Aviso: %s', 10, 1, 'nada a fazer');\r\n" +
                                 "RAISERROR('Nota', 0, 1) WITH NOWAIT;\r\n" +
                                 InsertParametro("P2", "2") + ";\r\nPRINT 'Fim'\r\n"}},
     .lines = {"Executando o Script SCRIPT_P", "Script SCRIPT_P Executado com Sucesso"},
     .journaled_after = {"SCRIPT_P"},
     .parametros = {"P1=1", "P2=2"}},
    {.name = "UnderscoreOfThePatternMatchesAnyCharacter",
     .remote = {{"SCRIPTX1", InsertParametro("X1", "1")},
                {"SCRIPT", InsertParametro("NAO1", "1")},
                {"OUTRO_SCRIPT_1", InsertParametro("NAO2", "1")}},
     .lines = {"Executando o Script SCRIPTX1", "Script SCRIPTX1 Executado com Sucesso"},
     .journaled_after = {"SCRIPTX1"},
     .parametros = {"X1=1"}},
    // The list is read in name order, not in the order the table stores its rows.
    {.name = "RunInNameOrderWhateverTheStoredOrder",
     .remote = {{"SCRIPT_004", InsertParametro("S4", "4")},
                {"SCRIPT_000", InsertParametro("S0", "0")},
                {"SCRIPT_002", InsertParametro("S2", "2")}},
     .lines = {"Executando o Script SCRIPT_000", "Script SCRIPT_000 Executado com Sucesso",
               "Executando o Script SCRIPT_002", "Script SCRIPT_002 Executado com Sucesso",
               "Executando o Script SCRIPT_004", "Script SCRIPT_004 Executado com Sucesso"},
     .journaled_after = {"SCRIPT_000", "SCRIPT_002", "SCRIPT_004"},
     .parametros = {"S0=0", "S2=2", "S4=4"}},
    {.name = "NameWithAQuoteJournaledAsItIs",
     .remote = {{"SCRIPT_D'AVILA", InsertParametro("D1", "1")}},
     .lines = {"Executando o Script SCRIPT_D'AVILA", "Script SCRIPT_D'AVILA Executado com Sucesso"},
     .journaled_after = {"SCRIPT_D'AVILA"},
     .parametros = {"D1=1"}},
    {.name = "MissingSyncPasswordFailsOnlyTheScriptThatNeedsIt",
     .remote = {{"SCRIPT_E", InsertParametro("E1", "QLM_LOCAL_SENHA")},
                {"SCRIPT_F", InsertParametro("F1", "QLM_LOCAL_USUARIO")}},
     .with_sync_password = false,
     .lines = {"Executando o Script SCRIPT_E",
               "Erro na Execução do Script SCRIPT_E |the setting sync_password is not set",
               "Executando o Script SCRIPT_F", "Script SCRIPT_F Executado com Sucesso"},
     .journaled_after = {"SCRIPT_F"},
     .parametros = {"F1=caldrim.sync"}},
    {.name = "ScriptListUnreadable",
     .remote = {{"SCRIPT_A", InsertParametro("A1", "1")}},
     .arrange =
         [](Site& site) {
           site.local().Exec(std::string(Site::kConfig),
                             "UPDATE ACESSOS SET REMOTO_DICIONARIO = 'QLM_SEM_DICIONARIO'");
         },
     .lines = {"Erro Durante a Execução dos Scripts |Login failed"}},
    // A text ending inside a construct fails before anything of it is sent.
    {.name = "UnterminatedBlockComment",
     .remote = {{"SCRIPT_U",
                 InsertParametro("U1", "1") + ";\r\n/* sem fim\r\n" + InsertParametro("U2", "2")},
                {"SCRIPT_V", InsertParametro("V1", "1")}},
     .lines = {"Executando o Script SCRIPT_U",
               "Erro na Execução do Script SCRIPT_U |Script Termina Dentro de um Comentário de "
               "Bloco Aberto na Linha 2, Nada Foi Executado",
               "Executando o Script SCRIPT_V", "Script SCRIPT_V Executado com Sucesso"},
     .journaled_after = {"SCRIPT_V"},
     .parametros = {"V1=1"},
     .never_sent = {"'U1'", "'U2'"}},
    {.name = "UnbalancedNestedBlockComment",
     .remote = {{"SCRIPT_U", InsertParametro("U1", "1") + ";\r\n\r\n/* a /* b */\r\n" +
                                 InsertParametro("U2", "2") + ";\r\n"}},
     .lines = {"Executando o Script SCRIPT_U",
               "Erro na Execução do Script SCRIPT_U |um Comentário de Bloco Aberto na Linha 3,"},
     .never_sent = {"'U1'", "'U2'"}},
    {.name = "UnterminatedString",
     .remote = {{"SCRIPT_U", InsertParametro("U1", "1") + ";\r\n" +
                                 "INSERT INTO PARAMETROS ( NOME ) VALUES ( 'U2 )"}},
     .lines = {"Executando o Script SCRIPT_U",
               "Erro na Execução do Script SCRIPT_U |um Texto entre Apóstrofos Aberto na Linha 2,"},
     .never_sent = {"'U1'", "'U2"}},
    {.name = "UnterminatedBracketedIdentifier",
     .remote = {{"SCRIPT_U", InsertParametro("U1", "1") + ";\r\n\r\nSELECT [U2\r\n"}},
     .lines = {"Executando o Script SCRIPT_U",
               "Erro na Execução do Script SCRIPT_U |um Identificador entre Colchetes Aberto na "
               "Linha 3,"},
     .never_sent = {"'U1'", "[U2"}},
    {.name = "UnterminatedQuotedIdentifier",
     .remote = {{"SCRIPT_U", "SELECT \"U2 FROM PARAMETROS"}},
     .lines =
         {"Executando o Script SCRIPT_U",
          "Erro na Execução do Script SCRIPT_U |um Identificador entre Aspas Aberto na Linha 1,"},
     .never_sent = {"\"U2"}},
    // A script leaving its own transaction open is rolled back whole; the next one is unaffected.
    {.name = "TransactionLeftOpenFailsTheScript",
     .remote = {{"SCRIPT_T", "BEGIN TRANSACTION;\r\n" + InsertParametro("T1", "1") + ";\r\n"},
                {"SCRIPT_U", InsertParametro("U1", "1")}},
     .lines = {"Executando o Script SCRIPT_T",
               "Erro na Execução do Script SCRIPT_T |Transação Deixada Aberta (@@TRANCOUNT = 2), "
               "Desfeita",
               "Executando o Script SCRIPT_U", "Script SCRIPT_U Executado com Sucesso"},
     .journaled_after = {"SCRIPT_U"},
     .parametros = {"U1=1"}},
    {.name = "OwnBalancedTransactionRuns",
     .remote = {{"SCRIPT_T", "BEGIN TRANSACTION;\r\n" + InsertParametro("T1", "1") +
                                 ";\r\nCOMMIT TRANSACTION;\r\n"}},
     .lines = {"Executando o Script SCRIPT_T", "Script SCRIPT_T Executado com Sucesso"},
     .journaled_after = {"SCRIPT_T"},
     .parametros = {"T1=1"}},
    // Its ROLLBACK undid its insert and ended the runner's transaction: what it did stands as it
    // is, and it is journaled so that it never runs again.
    {.name = "OwnRollbackEndsTheScriptsTransaction",
     .remote = {{"SCRIPT_T", "BEGIN TRANSACTION;\r\n" + InsertParametro("T1", "1") +
                                 ";\r\nROLLBACK TRANSACTION;\r\n"}},
     .lines = {"Executando o Script SCRIPT_T",
               "Script SCRIPT_T Encerrou com COMMIT ou ROLLBACK Próprio a Transação em que Era "
               "Executado: o que Ele Aplicou Ficou Gravado e Não Pode Ser Desfeito; Script "
               "Registrado em SCRIPT_EXECUTADOS",
               "Script SCRIPT_T Executado com Sucesso"},
     .journaled_after = {"SCRIPT_T"}},
    // What SQL Server refuses inside a transaction runs as each statement on its own.
    {.name = "RefusedInsideATransactionRunsWithoutOne",
     .remote = {{"SCRIPT_R", InsertParametro("R1", "1") + ";\r\nCREATE DATABASE QLM_NOVO;\r\n" +
                                 InsertParametro("R2", "2")}},
     .lines = {"Executando o Script SCRIPT_R", "Script SCRIPT_R Executado com Sucesso"},
     .journaled_after = {"SCRIPT_R"},
     .parametros = {"R1=1", "R2=2"}},
    {.name = "AlterDatabaseAndReconfigureRunWithoutOne",
     .remote = {{"SCRIPT_R", InsertParametro("R1", "1") +
                                 ";\r\nALTER DATABASE QLM_LOCAL_DADOS SET RECOVERY SIMPLE;\r\n" +
                                 InsertParametro("R2", "2") + ";\r\nRECONFIGURE;\r\n"},
                {"SCRIPT_S", "RECONFIGURE;\r\n" + InsertParametro("S1", "1")}},
     .lines = {"Executando o Script SCRIPT_R", "Script SCRIPT_R Executado com Sucesso",
               "Executando o Script SCRIPT_S", "Script SCRIPT_S Executado com Sucesso"},
     .journaled_after = {"SCRIPT_R", "SCRIPT_S"},
     .parametros = {"R1=1", "R2=2", "S1=1"}},
    {.name = "RefusedInsideATransactionThenFailing",
     .remote = {{"SCRIPT_R", InsertParametro("R1", "1") + ";\r\nCREATE DATABASE QLM_NOVO;\r\n" +
                                 "INSERT INTO NAO_EXISTE ( A ) VALUES ( 1 )"}},
     .lines = {"Executando o Script SCRIPT_R",
               "Erro na Execução do Script SCRIPT_R |Invalid object name 'NAO_EXISTE'. Script "
               "SCRIPT_R Retido: Parte Dele Pode Ter Sido Aplicada Fora de uma Transação; "
               "Não Será Executado de Novo até que um Operador Apague a Linha 'RETIDO SCRIPT_R' de "
               "SCRIPT_EXECUTADOS"},
     // R1 stays applied; the hold row keeps later runs from applying it again.
     .journaled_after = {"RETIDO SCRIPT_R"},
     .parametros = {"R1=1"}},
    // Without a transaction of the runner's, the transaction the script leaves open is rolled
    // back (R2 with it) and logged in the program's words, as inside one.
    {.name = "RefusedInsideATransactionThenLeavingOneOpen",
     .remote = {{"SCRIPT_R", InsertParametro("R1", "1") + ";\r\nCREATE DATABASE QLM_NOVO;\r\n" +
                                 "BEGIN TRANSACTION;\r\n" + InsertParametro("R2", "2")}},
     .lines = {"Executando o Script SCRIPT_R",
               "Erro na Execução do Script SCRIPT_R Transação Deixada Aberta (@@TRANCOUNT = 1), "
               "Desfeita. Script SCRIPT_R Retido: Parte Dele Pode Ter Sido Aplicada Fora de uma "
               "Transação; Não Será Executado de Novo até que um Operador Apague a Linha 'RETIDO "
               "SCRIPT_R' de SCRIPT_EXECUTADOS"},
     .journaled_after = {"RETIDO SCRIPT_R"},
     .parametros = {"R1=1"}},
    // A script with a COMMIT of its own is held before it runs; refused inside a transaction, it
    // runs without one under the same single hold row, which gives way to the journal row at its
    // end, or stays while it is held.
    {.name = "OwnCommitAndRefusedInsideATransactionHeldOnce",
     .remote = {{"SCRIPT_R", InsertParametro("R1", "1") +
                                 ";\r\nALTER DATABASE QLM_LOCAL_DADOS SET RECOVERY SIMPLE;\r\n"
                                 "BEGIN TRANSACTION;\r\n" +
                                 InsertParametro("R2", "2") + ";\r\nCOMMIT;\r\n"}},
     .lines = {"Executando o Script SCRIPT_R", "Script SCRIPT_R Executado com Sucesso"},
     .journaled_after = {"SCRIPT_R"},
     .parametros = {"R1=1", "R2=2"}},
    {.name = "OwnCommitAndRefusedInsideATransactionThenFailingHeldOnce",
     .remote = {{"SCRIPT_R", InsertParametro("R1", "1") +
                                 ";\r\nALTER DATABASE QLM_LOCAL_DADOS SET RECOVERY SIMPLE;\r\n"
                                 "BEGIN TRANSACTION;\r\n" +
                                 InsertParametro("R2", "2") +
                                 ";\r\nCOMMIT;\r\nINSERT INTO NAO_EXISTE ( A ) VALUES ( 1 )"}},
     .lines = {"Executando o Script SCRIPT_R",
               "Erro na Execução do Script SCRIPT_R |Invalid object name 'NAO_EXISTE'. Script "
               "SCRIPT_R Retido:"},
     .journaled_after = {"RETIDO SCRIPT_R"},
     .parametros = {"R1=1", "R2=2"}},
    // Without a dictionary name a script that names the dictionary would point nowhere.
    {.name = "EmptyDictionaryNameFailsTheScriptThatUsesIt",
     .remote = {{"SCRIPT_D", InsertParametro("D1", "QLM_LOCAL_BANCO_DICIONARIO")},
                {"SCRIPT_E", InsertParametro("E1", "1")}},
     .dictionary_name = "",
     .lines = {"Executando o Script SCRIPT_D",
               "Erro na Execução do Script SCRIPT_D |Nome do Banco Dicionário Vazio (Argumento 2)",
               "Executando o Script SCRIPT_E", "Script SCRIPT_E Executado com Sucesso"},
     .journaled_after = {"SCRIPT_E"},
     .parametros = {"E1=1"},
     .never_sent = {"'D1'"}},
    {.name = "RefusedDictionaryName",
     .remote = {{"SCRIPT_A", InsertParametro("A1", "1")}},
     .dictionary_name = "X'; DROP TABLE T--",
     .lines = {"Erro Durante a Execução dos Scripts |dictionary database name refused"}},
};

class OneTimeScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(OneTimeScripts, RowsJournalAndLog) {
  const ScriptCase& c = GetParam();
  Site site({.content = SiteContent::Bare});
  for (const auto& row : c.remote) site.AddRemoteInstruction(row.SQL, row.INSTRUCOES);
  for (const auto& name : c.journaled_before) {
    site.local().Exec(std::string(Site::kLocalData),
                      "INSERT INTO SCRIPT_EXECUTADOS ( SCRIPT ) VALUES ( '" + name + "' )");
  }
  c.arrange(site);
  Settings settings = site.MakeSettings();
  if (!c.with_sync_password) settings.sync_password.reset();

  SiteForm run(site, settings, {site.local().server(), c.dictionary_name}, ScriptsOnly());
  run.Run();

  ExpectLines(ScriptLines(run.Log()), c.lines);
  // The phase's error lines go to the error file as well.
  const auto of_the_phase = [](const std::string& line) {
    return StartsWith(line, "Erro na Execução do Script ") ||
           StartsWith(line, "Erro Durante a Execução dos Scripts ");
  };
  std::vector<std::string> errors;
  std::vector<std::string> expected_errors;
  const std::vector<std::string> err = run.Err();
  std::copy_if(err.begin(), err.end(), std::back_inserter(errors), of_the_phase);
  std::copy_if(c.lines.begin(), c.lines.end(), std::back_inserter(expected_errors), of_the_phase);
  ExpectLines(errors, expected_errors);
  EXPECT_EQ(Journaled(site), c.journaled_after);
  EXPECT_EQ(Parametros(site), c.parametros);

  EXPECT_TRUE(LeakedPasswords(site.passwords(), run.LogFileText()).empty());
  EXPECT_TRUE(LeakedPasswords(site.passwords(), run.form().Log.Memo1.Text()).empty());
  EXPECT_TRUE(LeakedPasswords(site.passwords(), run.form().Log.Memo2.Text()).empty());
  for (const Standin* standin : {&site.local(), &site.remote()}) {
    for (const auto& entry : standin->Journal()) {
      // Script names travel as parameters, or as N'...' literals with every quote doubled; a
      // refused dictionary name never travels at all.
      EXPECT_EQ(entry.text.find("D'AVILA"), std::string::npos) << entry.text;
      EXPECT_EQ(entry.text.find("DROP TABLE"), std::string::npos) << entry.text;
      for (const auto& fragment : c.never_sent)
        EXPECT_EQ(entry.text.find(fragment), std::string::npos) << entry.text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OneTimeScripts, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The second of two runs runs nothing the first journaled; a script that failed is tried again
// from a clean state once its cause is gone.
TEST(OneTimeScriptRuns, SecondRunRetriesOnlyTheFailedScript) {
  Site site({.content = SiteContent::Bare});
  site.AddRemoteInstruction("SCRIPT_B", InsertParametro("B1", "1") +
                                            ";\r\nINSERT INTO NAO_EXISTE ( A ) VALUES ( 1 );\r\n" +
                                            InsertParametro("B3", "3"));
  site.AddRemoteInstruction("SCRIPT_C", InsertParametro("C1", "1"));
  {
    SiteForm first(site, ScriptsOnly());
    first.Run();
    EXPECT_EQ(Journaled(site), std::vector<std::string>{"SCRIPT_C"});
  }
  {
    SiteForm second(site, ScriptsOnly());
    second.Run();
    // Still failing: tried again, still not journaled, SCRIPT_C not run again.
    ExpectLines(ScriptLines(second.Log()),
                {"Executando o Script SCRIPT_B",
                 "Erro na Execução do Script SCRIPT_B |Invalid object name 'NAO_EXISTE'"});
  }
  site.local().Exec(std::string(Site::kLocalData), "CREATE TABLE NAO_EXISTE ( A INT )");
  {
    SiteForm third(site, ScriptsOnly());
    third.Run();
    ExpectLines(ScriptLines(third.Log()),
                {"Executando o Script SCRIPT_B", "Script SCRIPT_B Executado com Sucesso"});
  }
  {
    SiteForm fourth(site, ScriptsOnly());
    fourth.Run();
    EXPECT_TRUE(ScriptLines(fourth.Log()).empty());
    EXPECT_TRUE(fourth.Err().empty()) << fourth.ErrFileText();
  }
  EXPECT_EQ(Journaled(site), (std::vector<std::string>{"SCRIPT_C", "SCRIPT_B"}));
  // The failed attempts left nothing behind: each effect exists once.
  EXPECT_EQ(Parametros(site), (std::vector<std::string>{"C1=1", "B1=1", "B3=3"}));
}

// The runner sends each batch as one request: the statements up to a GO line exactly as written
// between their delimiters, joined by the ";" that ended each; a procedure goes alone.
TEST(OneTimeScriptRuns, StatementsSentInBatches) {
  Site site({.content = SiteContent::Bare});
  const std::string procedure =
      "CREATE PROCEDURE P_TESTE AS\r\nBEGIN\r\n  SELECT 1;\r\n  SELECT 'a;b';\r\nEND\r\n";
  const std::string insert = InsertParametro("G1", "x;GO") + " -- feito; GO\r\n";
  const std::string script = "/* versão 2 */\r\n" + procedure + "GO\r\n" + insert + ";\r\n" +
                             InsertParametro("G2", "2") + "\r\ngo\r\n";
  {
    // Through the driver with bound values: the fixture's own loader splits its input at GO.
    OdbcClient remote(FreeTdsConnectionString(site.remote(), std::string(contract::kSiteLogin),
                                              site.passwords().site,
                                              std::string(Site::kDictionaryName)));
    remote.Execute("INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( ? , ? )",
                   {OdbcParam::Of(OdbcParam::Kind::WideText, "SCRIPT_G"),
                    OdbcParam::Of(OdbcParam::Kind::WideLongText, script)});
  }
  SiteForm run(site, ScriptsOnly());
  run.Run();

  EXPECT_TRUE(run.Err().empty()) << run.ErrFileText();
  std::vector<std::string> sent;
  for (const auto& text : StatementsOn(site.local(), Site::kLocalData)) {
    if (text.find("PARAMETROS") != std::string::npos || text.find("P_TESTE") != std::string::npos)
      sent.push_back(text);
  }
  EXPECT_EQ(sent,
            (std::vector<std::string>{"/* versão 2 */\r\n" + procedure,
                                      insert + ";\r\n" + InsertParametro("G2", "2") + "\r\n"}));
  EXPECT_EQ(Parametros(site), (std::vector<std::string>{"G1=x;GO", "G2=2"}));
  EXPECT_EQ(Journaled(site), std::vector<std::string>{"SCRIPT_G"});
}

// What each server receives for the scripts: the names alone, one read of the journal, and the text
// of each pending script alone; a run with nothing pending reads no text.
TEST(OneTimeScriptRuns, TextsReadOnlyForPendingScriptsAndTheJournalOnce) {
  Site site({.content = SiteContent::Bare});
  site.AddRemoteInstruction("SCRIPT_A", InsertParametro("A1", "1"));
  site.AddRemoteInstruction("SCRIPT_B", InsertParametro("B1", "1"));
  site.AddRemoteInstruction("SCRIPT_C", InsertParametro("C1", "1"));
  site.local().Exec(std::string(Site::kLocalData),
                    "INSERT INTO SCRIPT_EXECUTADOS ( SCRIPT ) VALUES ( 'SCRIPT_B' )");
  // The remote requests naming INSTRUCOES_SQL, each as its text and its parameters' values; the
  // local reads of the journal.
  const auto remote_reads = [&] {
    std::vector<std::string> out;
    for (const auto& entry : site.remote().Journal()) {
      if (entry.text.find("INSTRUCOES_SQL") == std::string::npos) continue;
      std::string read = WithoutLockTimeout(entry.text);
      while (read.ends_with("\r\n")) read.resize(read.size() - 2);
      for (const auto& p : entry.params) read += " [" + p.value + "]";
      out.push_back(read);
    }
    return out;
  };
  const auto journal_reads = [&] {
    int n = 0;
    for (const auto& entry : site.local().Journal())
      n += entry.text.find("SELECT") != std::string::npos &&
           entry.text.find("FROM SCRIPT_EXECUTADOS") != std::string::npos;
    return n;
  };
  const std::string names =
      "SELECT SQL FROM QLM_DICIONARIO..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL LIKE 'SCRIPT_%' "
      "ORDER BY SQL";
  const std::string text =
      "SELECT SQL , INSTRUCOES FROM QLM_DICIONARIO..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL = @P1";
  {
    SiteForm run(site, ScriptsOnly());
    run.Run();
    ASSERT_TRUE(run.Err().empty()) << run.ErrFileText();
    EXPECT_EQ(remote_reads(),
              (std::vector<std::string>{names, text + " [SCRIPT_A]", text + " [SCRIPT_C]"}));
    EXPECT_EQ(journal_reads(), 1);
  }
  EXPECT_EQ(Parametros(site), (std::vector<std::string>{"A1=1", "C1=1"}));
  {
    SiteForm run(site, ScriptsOnly());
    run.Run();
    ASSERT_TRUE(run.Err().empty()) << run.ErrFileText();
    EXPECT_EQ(remote_reads(),
              (std::vector<std::string>{names, text + " [SCRIPT_A]", text + " [SCRIPT_C]", names}));
    EXPECT_EQ(journal_reads(), 2);
  }
}

// The journal is read once for all scripts: when it cannot be, each script fails as its own check
// would, and none runs.
TEST(OneTimeScriptRuns, JournalUnreadableFailsEveryScript) {
  Site site({.content = SiteContent::Bare,
             .local_switches = {"--fail-pattern", "FROM SCRIPT_EXECUTADOS"}});
  site.AddRemoteInstruction("SCRIPT_A", InsertParametro("A1", "1"));
  site.AddRemoteInstruction("SCRIPT_B", InsertParametro("B1", "1"));
  SiteForm run(site, ScriptsOnly());
  run.Run();
  ExpectLines(ScriptLines(run.Log()), {"Erro na Execução do Script SCRIPT_A |Stand-in fault",
                                       "Erro na Execução do Script SCRIPT_B |Stand-in fault"});
  EXPECT_TRUE(Parametros(site).empty());
  for (const auto& entry : site.remote().Journal())
    EXPECT_EQ(entry.text.find("SELECT SQL , INSTRUCOES"), std::string::npos) << entry.text;
}

// Names the server takes for one another: the one run first is journaled, and the journal row then
// stands for its namesake too, as the server's own comparison says.
TEST(OneTimeScriptRuns, NamesakesUnderTheCollationRunOnce) {
  Site site({.content = SiteContent::Bare});
  site.AddRemoteInstruction("SCRIPT_N", InsertParametro("N", "maiúsculas"));
  site.AddRemoteInstruction("script_n", InsertParametro("N", "minúsculas"));
  SiteForm run(site, ScriptsOnly());
  run.Run();
  ASSERT_TRUE(run.Err().empty()) << run.ErrFileText();
  const auto lines = ScriptLines(run.Log());
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(StartsWith(lines[0], "Executando o Script ")) << lines[0];
  EXPECT_EQ(Journaled(site).size(), 1u);
  EXPECT_EQ(Parametros(site).size(), 1u);
}

// How a script travels: its requests on the local data connection from the script's BEGIN to the
// end of its last attempt (the journal row as "<journal row>"), the rows and the log lines.
struct BatchCase {
  const char* name;
  std::string script = {};
  std::vector<std::string> requests = {};
  std::vector<std::string> parametros = {};
  std::vector<std::string> lines = {};
  // A script with a COMMIT or ROLLBACK of its own is held before it runs; failing, it stays held.
  bool held = false;
  std::string arrange = {};  // run on the local data database first
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

// The transaction's opening travels in front of the script's first request, unless that one must
// open its batch; the check that nothing was left open, the journal row and the commit go in one
// request after the last.
std::string Begun(const std::string& first) { return Opened(kBeginAbortingMark, first); }
const std::string kBegin(kBeginAbortingMark);
// The journal row of the script SCRIPT_L, as the commit request carries it.
const std::string kScriptLRow =
    "INSERT INTO [QLM_LOCAL_DADOS]..SCRIPT_EXECUTADOS ( SCRIPT ) VALUES ( N'SCRIPT_L' )\r\n";
const std::string kJournalAndCommit = CountedCommit(kCommitAbortingMark, kScriptLRow);
const std::string kRollback(kRollbackAbortingMark);
// The same for a script held before it ran: its hold row gives way to the journal row.
const std::string kReleaseJournalAndCommit = CountedCommit(
    kCommitAbortingMark,
    "DELETE FROM [QLM_LOCAL_DADOS]..SCRIPT_EXECUTADOS WHERE SCRIPT = N'RETIDO SCRIPT_L'\r\n; " +
        kScriptLRow);
// The check, after a batch the server refused whole, that the transaction is as it was.
const std::string kTransactionCount(kCountMark);

// A column the script adds to PARAMETROS and a statement of the same batch that names it.
const std::string kAlter = "ALTER TABLE PARAMETROS ADD EXTRA INT";
std::string kUpdateExtraBy(const std::string& valor) {
  return "UPDATE PARAMETROS SET EXTRA = 1 , VALOR = " + valor + " WHERE NOME = 'E1'";
}
const std::string kUpdateExtra = kUpdateExtraBy("'5'");

// A TRY block whose CATCH block handles the division by zero and records its number.
const std::string kTryDivision =
    "BEGIN TRY SELECT 1 / 0 END TRY BEGIN CATCH INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( "
    "'K2' , CAST(ERROR_NUMBER() AS VARCHAR(10)) ) END CATCH";

std::string InsertParametroOf(const std::string& nome, const std::string& expression) {
  return "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( '" + nome + "' , " + expression + " )";
}

// Three GO batches of 40 INSERT statements each.
std::string ManyStatements(std::vector<std::string>& batches, std::vector<std::string>& rows) {
  std::string script;
  for (int b = 0; b < 3; ++b) {
    std::string batch;
    for (int i = 0; i < 40; ++i) {
      const std::string nome = "M" + std::to_string(b) + "_" + std::to_string(i);
      if (i > 0) batch += ";\r\n";
      batch += InsertParametro(nome, std::to_string(i));
      rows.push_back(nome + "=" + std::to_string(i));
    }
    batches.push_back(batch + "\r\n");
    script += batch + "\r\nGO\r\n";
  }
  return script;
}

BatchCase ManyStatementsCase() {
  BatchCase c{.name = "OneRequestPerGoBatch"};
  std::vector<std::string> batches;
  c.script = ManyStatements(batches, c.parametros);
  c.requests = batches;
  c.requests.front() = Begun(c.requests.front());
  c.requests.push_back(kJournalAndCommit);
  c.lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"};
  return c;
}

const std::string kProcedure = "CREATE PROCEDURE P_A AS BEGIN SELECT 1; END\r\n";
const std::string kView = "CREATE VIEW V_B AS SELECT NOME FROM PARAMETROS\r\n";
const std::string kTrigger = "CREATE TRIGGER T_C ON PARAMETROS AFTER UPDATE AS SELECT 1\r\n";
// An error that ends only its statement unless XACT_ABORT is ON.
const std::string kMissing = "EXEC P_NAO_EXISTE";

const std::vector<BatchCase> kBatchCases = {
    ManyStatementsCase(),
    {// Each must open its batch: the statements before it go in a request of their own.
     .name = "RoutinesGoAlone",
     .script = InsertParametro("A", "1") + ";\r\n" + kProcedure + "GO\r\n" +
               InsertParametro("B", "2") + ";\r\n" + kView + "GO\r\n" + InsertParametro("C", "3") +
               ";\r\n" + kTrigger + "GO\r\n" + InsertParametro("D", "4"),
     .requests = {Begun(InsertParametro("A", "1")), "\r\n" + kProcedure, InsertParametro("B", "2"),
                  "\r\n" + kView, InsertParametro("C", "3"), "\r\n" + kTrigger,
                  InsertParametro("D", "4"), kJournalAndCommit},
     .parametros = {"A=1", "B=2", "C=3", "D=4"},
     .lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"}},
    {// A routine first: the opening cannot go in front of it, and goes alone.
     .name = "RoutineFirstOpensTheTransactionAlone",
     .script = kProcedure + "GO\r\n" + InsertParametro("A", "1"),
     .requests = {kBegin, kProcedure, InsertParametro("A", "1"), kJournalAndCommit},
     .parametros = {"A=1"},
     .lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"}},
    {// The first error ends the script before the script's own COMMIT can keep what ran before
     // it, and everything is rolled back. A batch that failed while it ran is never sent again:
     // each statement of the script reached the server once.
     .name = "ErrorInTheMiddleOfABatchLeavesNothingAndRunsOnce",
     .script = InsertParametro("F1", "1") + ";\r\n" + kMissing + ";\r\nCOMMIT TRANSACTION;\r\n" +
               InsertParametro("F3", "3") + "\r\nGO\r\n" + InsertParametro("F4", "4"),
     .requests = {Begun(InsertParametro("F1", "1") + ";\r\n" + kMissing +
                        ";\r\nCOMMIT TRANSACTION;\r\n" + InsertParametro("F3", "3") + "\r\n"),
                  kRollback},
     .parametros = {},
     .lines =
         {"Executando o Script SCRIPT_L",
          "Erro na Execução do Script SCRIPT_L |Could not find stored procedure 'P_NAO_EXISTE'"},
     .held = true},
    {// Refused whole by the server for a reason of its own: the script fails with that message,
     // and no statement is sent alone to pass where the batch did not.
     .name = "DuplicateDeclarationFails",
     .script = "DECLARE @V INT;\r\n" + InsertParametro("V1", "1") + ";\r\nDECLARE @V INT;\r\n" +
               InsertParametro("V2", "2"),
     .requests = {Begun("DECLARE @V INT;\r\n" + InsertParametro("V1", "1") +
                        ";\r\nDECLARE @V INT;\r\n" + InsertParametro("V2", "2")),
                  kRollback},
     .parametros = {},
     .lines = {"Executando o Script SCRIPT_L",
               "Erro na Execução do Script SCRIPT_L |The variable name '@V' has already been "
               "declared"}},
    {// A run-time error is logged as the server gave it, its variable never lost.
     .name = "DivisionByZeroLoggedAsSuch",
     .script = InsertParametro("Z1", "1") + ";\r\nDECLARE @v INT = 0;\r\nSELECT 1 / @v;\r\n",
     .requests = {Begun(InsertParametro("Z1", "1") + ";\r\nDECLARE @v INT = 0;\r\nSELECT 1 / @v"),
                  kRollback},
     .parametros = {},
     .lines = {"Executando o Script SCRIPT_L",
               "Erro na Execução do Script SCRIPT_L |Divide by zero error encountered."}},
    {// The first batch names a column it adds itself: refused whole with the transaction's
     // opening, nothing of it ran. The opening goes again, then the batch in pieces, each cut after
     // the statement that adds the column.
     .name = "AlterAndUpdateInTheFirstBatchPass",
     .script = kAlter + ";\r\n" + kUpdateExtra + ";\r\nGO\r\n" + InsertParametro("E2", "2"),
     .requests = {Begun(kAlter + ";\r\n" + kUpdateExtra + ""), kTransactionCount, kBegin, kAlter,
                  "\r\n" + kUpdateExtra, InsertParametro("E2", "2"), kJournalAndCommit},
     .parametros = {"E1=5", "E2=2"},
     .lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"},
     .arrange = "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'E1' , '1' )"},
    {// The same in a later batch: the transaction is as it was, the pieces go on inside it, and
     // the variable declared after the ALTER keeps its piece.
     .name = "AlterAndUpdateInALaterBatchPass",
     .script = InsertParametro("E0", "0") + "\r\nGO\r\n" + kAlter +
               ";\r\nDECLARE @v VARCHAR(10) = '5';\r\n" + kUpdateExtraBy("@v"),
     .requests = {Begun(InsertParametro("E0", "0") + "\r\n"),
                  kAlter + ";\r\nDECLARE @v VARCHAR(10) = '5';\r\n" + kUpdateExtraBy("@v"),
                  kTransactionCount, kAlter,
                  "\r\nDECLARE @v VARCHAR(10) = '5';\r\n" + kUpdateExtraBy("@v"),
                  kJournalAndCommit},
     .parametros = {"E1=5", "E0=0"},
     .lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"},
     .arrange = "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'E1' , '1' )"},
    {// When a piece fails too, the error logged is the batch's: the script as it was written.
     .name = "AlterAndFailingUpdateLogTheScriptsOwnError",
     .script = kAlter + ";\r\nUPDATE PARAMETROS SET EXTRA = 1 / 0",
     .requests = {Begun(kAlter + ";\r\nUPDATE PARAMETROS SET EXTRA = 1 / 0"), kTransactionCount,
                  kBegin, kAlter, "\r\nUPDATE PARAMETROS SET EXTRA = 1 / 0", kRollback},
     .parametros = {"E1=1"},
     .lines = {"Executando o Script SCRIPT_L",
               "Erro na Execução do Script SCRIPT_L |Invalid column name 'EXTRA'."},
     .arrange = "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'E1' , '1' )"},
    {// Statements no list of "what may follow" held ride with their batch: the cursor variable,
     // the named cursor and the variable it fetches into keep their batch.
     .name = "CursorVariableKeepsItsBatch",
     .script = InsertParametro("C1", "1") +
               ";\r\nDECLARE @c CURSOR;\r\nDECLARE @n VARCHAR(50);\r\nSET @c = CURSOR FOR SELECT "
               "NOME FROM PARAMETROS;\r\nOPEN @c;\r\nFETCH NEXT FROM @c INTO @n;\r\n" +
               InsertParametroOf("C2", "@n") + ";\r\nCLOSE @c;\r\nDEALLOCATE @c;\r\n",
     .requests = {Begun(InsertParametro("C1", "1") +
                        ";\r\nDECLARE @c CURSOR;\r\nDECLARE @n VARCHAR(50);\r\nSET @c = CURSOR "
                        "FOR SELECT NOME FROM PARAMETROS;\r\nOPEN @c;\r\nFETCH NEXT FROM @c INTO "
                        "@n;\r\n" +
                        InsertParametroOf("C2", "@n") + ";\r\nCLOSE @c;\r\nDEALLOCATE @c"),
                  kJournalAndCommit},
     .parametros = {"C1=1", "C2=C1"},
     .lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"}},
    {.name = "NamedCursorFetchesIntoItsBatchsVariable",
     .script = InsertParametro("N1", "7") +
               "\r\nGO\r\nDECLARE @v VARCHAR(50);\r\nDECLARE c CURSOR LOCAL FOR SELECT VALOR "
               "FROM PARAMETROS WHERE NOME = 'N1';\r\nOPEN c;\r\nFETCH NEXT FROM c INTO @v;\r\n" +
               InsertParametroOf("N2", "@v") + ";\r\nCLOSE c;\r\nDEALLOCATE c",
     .requests = {Begun(InsertParametro("N1", "7") + "\r\n"),
                  "DECLARE @v VARCHAR(50);\r\nDECLARE c CURSOR LOCAL FOR SELECT VALOR FROM "
                  "PARAMETROS WHERE NOME = 'N1';\r\nOPEN c;\r\nFETCH NEXT FROM c INTO @v;\r\n" +
                      InsertParametroOf("N2", "@v") + ";\r\nCLOSE c;\r\nDEALLOCATE c",
                  kJournalAndCommit},
     .parametros = {"N1=7", "N2=7"},
     .lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"}},
    {// THROW ends the script with its own message; nothing after it ran.
     .name = "ThrowEndsTheScriptWithItsMessage",
     .script = InsertParametro("T1", "1") + ";\r\nTHROW 50001, 'Parametro Ausente', 1;\r\n" +
               InsertParametro("T2", "2"),
     .requests = {Begun(InsertParametro("T1", "1") + ";\r\nTHROW 50001, 'Parametro Ausente', " +
                        "1;\r\n" + InsertParametro("T2", "2")),
                  kRollback},
     .parametros = {},
     .lines = {"Executando o Script SCRIPT_L",
               "Erro na Execução do Script SCRIPT_L |Parametro Ausente"}},
    {// A savepoint of the script's own inside the run's transaction (its ROLLBACK has the script
     // held while it runs).
     .name = "SaveTransactionInsideTheBatch",
     .script = InsertParametro("S1", "1") + ";\r\nSAVE TRANSACTION antes;\r\n" +
               InsertParametro("S2", "2") + ";\r\nROLLBACK TRANSACTION antes;\r\n" +
               InsertParametro("S3", "3"),
     .requests = {Begun(InsertParametro("S1", "1") + ";\r\nSAVE TRANSACTION antes;\r\n" +
                        InsertParametro("S2", "2") + ";\r\nROLLBACK TRANSACTION antes;\r\n" +
                        InsertParametro("S3", "3")),
                  kReleaseJournalAndCommit},
     .parametros = {"S1=1", "S3=3"},
     .lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"}},
    {// A script that handles its own error passes: its TRY batch runs with XACT_ABORT OFF, so
     // the error its CATCH block handles leaves the transaction able to commit; the next batch
     // has it ON again.
     .name = "ErrorTheScriptCatchesLetsItPass",
     .script = InsertParametro("K1", "1") + ";\r\n" + kTryDivision + ";\r\nGO\r\n" +
               InsertParametro("K3", "3"),
     // (The AS of the CAST keeps the statement open to the GO line, its ";" with it.)
     .requests = {Begun("SET XACT_ABORT OFF; " + InsertParametro("K1", "1") + ";\r\n" +
                        kTryDivision + ";\r\n"),
                  "SET XACT_ABORT ON; " + InsertParametro("K3", "3"), kJournalAndCommit},
     .parametros = {"K1=1", "K2=8134", "K3=3"},
     .lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"}},
    {// The first error it does not handle still ends the script and rolls it back whole, the
     // rows of its TRY batch included.
     .name = "ErrorTheScriptDoesNotCatchRollsItBackWhole",
     .script = kTryDivision + ";\r\n" + InsertParametro("U1", "1") + ";\r\n" + kMissing + ";\r\n" +
               InsertParametro("U2", "2"),
     .requests = {Begun("SET XACT_ABORT OFF; " + kTryDivision + ";\r\n" +
                        InsertParametro("U1", "1") + ";\r\n" + kMissing + ";\r\n" +
                        InsertParametro("U2", "2")),
                  kRollback},
     .parametros = {},
     .lines =
         {"Executando o Script SCRIPT_L",
          "Erro na Execução do Script SCRIPT_L |Could not find stored procedure 'P_NAO_EXISTE'"}},
    {// GRANT, and a RETURN that ends its batch, not the script.
     .name = "GrantAndReturnInsideTheBatch",
     .script = InsertParametro("R1", "1") + ";\r\nGRANT SELECT ON PARAMETROS TO public;\r\n" +
               "RETURN;\r\n" + InsertParametro("R2", "2") + "\r\nGO\r\n" +
               InsertParametro("R3", "3"),
     .requests = {Begun(InsertParametro("R1", "1") +
                        ";\r\nGRANT SELECT ON PARAMETROS TO public;\r\nRETURN;\r\n" +
                        InsertParametro("R2", "2") + "\r\n"),
                  InsertParametro("R3", "3"), kJournalAndCommit},
     .parametros = {"R1=1", "R3=3"},
     .lines = {"Executando o Script SCRIPT_L", "Script SCRIPT_L Executado com Sucesso"}},
};

// Through the driver with bound values: the fixture's own loader splits its input at GO.
void AddRemoteScript(Site& site, const std::string& name, const std::string& text) {
  OdbcClient remote(FreeTdsConnectionString(site.remote(), std::string(contract::kSiteLogin),
                                            site.passwords().site,
                                            std::string(Site::kDictionaryName)));
  remote.Execute("INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( ? , ? )",
                 {OdbcParam::Of(OdbcParam::Kind::WideText, name),
                  OdbcParam::Of(OdbcParam::Kind::WideLongText, text)});
}

class OneTimeScriptBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(OneTimeScriptBatches, RequestsRowsAndLog) {
  const BatchCase& c = GetParam();
  Site site({.content = SiteContent::Bare});
  AddRemoteScript(site, "SCRIPT_L", c.script);
  if (!c.arrange.empty()) site.local().Exec(std::string(Site::kLocalData), c.arrange);
  SiteForm run(site, ScriptsOnly());
  run.Run();

  // From the first opening to the last commit or rollback, of either form: a script run in the
  // wrong form shows as such.
  const auto opens = [](const std::string& text) {
    return text.starts_with(kBeginMark) || text.starts_with(kBeginAbortingMark);
  };
  const auto ends = [](const std::string& text) {
    return text.ends_with(kCommitMark) || text.ends_with(kCommitAbortingMark) ||
           text == kRollbackMark || text == kRollbackAbortingMark;
  };
  std::vector<std::string> requests;
  for (const auto& text : MarkedWorkOn(site.local(), Site::kLocalData)) {
    if (requests.empty() && !opens(text)) continue;
    requests.push_back(text);
  }
  while (!requests.empty() && !ends(requests.back())) requests.pop_back();
  EXPECT_EQ(requests, c.requests);
  EXPECT_EQ(Parametros(site), c.parametros);
  const bool ran = c.lines.size() == 2 && StartsWith(c.lines[1], "Script ");
  EXPECT_EQ(Journaled(site), ran      ? std::vector<std::string>{"SCRIPT_L"}
                             : c.held ? std::vector<std::string>{"RETIDO SCRIPT_L"}
                                      : std::vector<std::string>{});
  ExpectLines(ScriptLines(run.Log()), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneTimeScriptBatches, ::testing::ValuesIn(kBatchCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The journal row travels with the commit: when the server refuses it, the script's statements are
// rolled back with it, the error line carries the server's message, and the next script runs. A
// refusal that does not end the batch (a trigger's RAISERROR) stops the commit too.
TEST(OneTimeScriptRuns, JournalRowRefusedLeavesNothingOfTheScript) {
  {
    Site site({.content = SiteContent::Bare});
    AddRemoteScript(site, "SCRIPT_T",
                    "CREATE TRIGGER T_RECUSA ON SCRIPT_EXECUTADOS AFTER INSERT AS RAISERROR ( "
                    "'Diário Recusado' , 16 , 1 )\r\nGO\r\n" +
                        InsertParametro("T1", "1"));
    SiteForm run(site, ScriptsOnly());
    run.Run();
    ExpectLines(ScriptLines(run.Log()), {"Executando o Script SCRIPT_T",
                                         "Erro na Execução do Script SCRIPT_T |Diário Recusado"});
    EXPECT_EQ(Journaled(site), std::vector<std::string>{});
    EXPECT_EQ(Parametros(site), std::vector<std::string>{});
    EXPECT_EQ(
        site.LocalColumn(Site::kLocalData, "SELECT NAME FROM SYSOBJECTS WHERE NAME = 'T_RECUSA'"),
        std::vector<std::string>{});
  }
  {
    Site site(
        {.content = SiteContent::Bare,
         .local_switches = {"--fail-pattern", "INSERT INTO .*SCRIPT_EXECUTADOS.*'SCRIPT_J'"}});
    AddRemoteScript(site, "SCRIPT_J",
                    InsertParametro("J1", "1") + ";\r\nGO\r\n" + InsertParametro("J2", "2"));
    site.AddRemoteInstruction("SCRIPT_K", InsertParametro("K1", "1"));
    SiteForm run(site, ScriptsOnly());
    run.Run();
    ExpectLines(ScriptLines(run.Log()),
                {"Executando o Script SCRIPT_J",
                 "Erro na Execução do Script SCRIPT_J |Stand-in fault: the statement matches the "
                 "failure pattern.",
                 "Executando o Script SCRIPT_K", "Script SCRIPT_K Executado com Sucesso"});
    EXPECT_EQ(Journaled(site), std::vector<std::string>{"SCRIPT_K"});
    EXPECT_EQ(Parametros(site), std::vector<std::string>{"K1=1"});
  }
}

// A request of the local server as --drop-after counts them (batches, RPCs, transaction
// requests), with the one-time script it belongs to.
struct ScriptRequest {
  std::string script;
  int number = 0;
  std::string text;
};

// From a clean run: every request of each one-time script, from the one read of the journal (for
// the first script) or the previous script's commit to the request that commits it and carries its
// journal row.
std::vector<ScriptRequest> ScriptRequests(const Standin& local) {
  constexpr std::string_view kJournalRead = "SELECT ( SELECT COUNT(*) FROM SCRIPT_EXECUTADOS";
  constexpr std::string_view kJournalRow =
      "INSERT INTO [QLM_LOCAL_DADOS]..SCRIPT_EXECUTADOS ( SCRIPT ) VALUES ( N'";
  std::vector<ScriptRequest> out;
  std::size_t script_start = 0;
  bool started = false;
  int n = 0;
  for (const auto& entry : local.Journal()) {
    if (entry.event != "batch" && entry.event != "rpc" && entry.event != "tm") continue;
    ++n;
    if (!started && !StartsWith(entry.text, kJournalRead)) continue;
    started = true;
    out.push_back({"", n, entry.text});
    const auto row = entry.text.find(kJournalRow);
    if (row == std::string::npos || !Commits(entry.text)) continue;
    const auto name_at = row + kJournalRow.size();
    const std::string name = entry.text.substr(name_at, entry.text.find('\'', name_at) - name_at);
    for (std::size_t k = script_start; k < out.size(); ++k) out[k].script = name;
    script_start = out.size();
  }
  out.resize(script_start);
  return out;
}

// Every effect of the demo's two scripts, and their journal rows, exactly once.
void ExpectEachDemoScriptOnce(Site& site) {
  EXPECT_EQ(
      site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS ORDER BY SCRIPT"),
      (std::vector<std::string>{"SCRIPT_001_VERSAO", "SCRIPT_002_CLIENTE_BALCAO"}));
  EXPECT_EQ(site.LocalColumn(Site::kLocalData,
                             "SELECT NOME FROM PARAMETROS WHERE NOME IN ( 'VERSAO' , "
                             "'CLIENTE_BALCAO' ) ORDER BY NOME"),
            (std::vector<std::string>{"CLIENTE_BALCAO", "VERSAO"}));
  EXPECT_EQ(site.LocalColumn(Site::kLocalData, "SELECT NOME FROM CLIENTES WHERE CODIGO = 99"),
            std::vector<std::string>{"Cliente Balcão"});
}

// The link to the local server lost at any request of a script or of its journal row: that script
// is rolled back whole and logged, and the next run applies it, so each effect exists once.
TEST(OneTimeScriptFaults, LinkLostAtEachRequestThenTheNextRunAppliesEachScriptOnce) {
  std::vector<ScriptRequest> requests;
  {
    Site clean;
    SiteForm run(clean);
    run.Run();
    ASSERT_TRUE(run.Err().empty()) << run.ErrFileText();
    ExpectEachDemoScriptOnce(clean);
    requests = ScriptRequests(clean.local());
  }
  ASSERT_FALSE(requests.empty());
  for (const ScriptRequest& request : requests) {
    SCOPED_TRACE(request.script + ", request " + std::to_string(request.number) + ": " +
                 request.text);
    Site site({.local_switches = {"--drop-after", std::to_string(request.number)}});
    {
      SiteForm first(site);
      first.Run();
      const auto err = first.Err();
      EXPECT_TRUE(std::any_of(err.begin(), err.end(), [&](const std::string& line) {
        return StartsWith(line, "Erro na Execução do Script " + request.script);
      })) << first.ErrFileText();
      const auto journaled = Journaled(site);
      EXPECT_EQ(std::count(journaled.begin(), journaled.end(), request.script), 0);
    }
    {
      SiteForm second(site);
      second.Run();
      EXPECT_TRUE(second.Err().empty()) << second.ErrFileText();
    }
    ExpectEachDemoScriptOnce(site);
  }
}

// How many requests (as --drop-after and --silent-after count them) the server has received.
int RequestsReceived(const Standin& standin) {
  int n = 0;
  for (const auto& entry : standin.Journal())
    n += entry.event == "batch" || entry.event == "rpc" || entry.event == "tm";
  return n;
}

// The program killed (SIGKILL) while it waits for the answer to any request of a script or of its
// journal row: the server rolls back the connection's transaction, and the next run applies what
// is missing, so each effect exists once.
TEST(OneTimeScriptFaults, ProgramKilledAtEachRequestThenTheNextRunAppliesEachScriptOnce) {
  std::vector<ScriptRequest> requests;
  {
    Site clean;
    ScratchDir dir;
    const ProgramRun run = RunProgram(clean, dir.path());
    ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
    ExpectEachDemoScriptOnce(clean);
    requests = ScriptRequests(clean.local());
  }
  ASSERT_FALSE(requests.empty());
  for (const ScriptRequest& request : requests) {
    SCOPED_TRACE(request.script + ", request " + std::to_string(request.number) + ": " +
                 request.text);
    Site site({.local_switches = {"--silent-after", std::to_string(request.number)}});
    {
      ScratchDir dir;
      StartedProgram program(site, dir.path());
      // The server holds the request unanswered; the program waits for it until it is killed.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (RequestsReceived(site.local()) < request.number &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_GE(RequestsReceived(site.local()), request.number);
    }
    site.local().Restart({});
    const auto journaled = Journaled(site);
    EXPECT_EQ(std::count(journaled.begin(), journaled.end(), request.script), 0);
    ScratchDir dir;
    const ProgramRun next = RunProgram(site, dir.path());
    EXPECT_EQ(next.process.exit_code, 0) << next.process.err;
    EXPECT_TRUE(LogMessages(next.err.value_or("")).empty()) << next.err.value_or("");
    ExpectEachDemoScriptOnce(site);
  }
}

// A whole program's lines of the one-time scripts phase, up to the next phase.
std::vector<std::string> ScriptPhaseLines(const ProgramRun& program) {
  std::vector<std::string> lines = ScriptLines(LogMessages(program.log.value_or("")));
  lines.erase(std::find(lines.begin(), lines.end(), "Execução de Scripts de Sincronização"),
              lines.end());
  return lines;
}

// The local data database's rows of PARAMETROS by name, sorted.
std::vector<std::string> SortedNames(Site& site) {
  return site.LocalColumn(Site::kLocalData, "SELECT NOME FROM PARAMETROS ORDER BY NOME");
}
std::vector<std::string> SortedJournal(Site& site) {
  return site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS ORDER BY SCRIPT");
}

const std::string kHeldLine =
    "Erro na Execução do Script SCRIPT_A Script Retido: Parte Dele Pode Ter Sido Aplicada Fora de "
    "uma Transação em uma Execução Anterior; Não Será Executado de Novo até que um Operador Apague "
    "a Linha 'RETIDO SCRIPT_A' de SCRIPT_EXECUTADOS";

// Three runs of the program: a script that commits inside, one that rolls back inside, and one
// that SQL Server refuses in a transaction and that then fails part-way. What each applied is
// applied once: the first two are journaled at once, the third held from then on, each run saying
// so, until an operator deletes its hold row.
TEST(OneTimeScriptsExactlyOnce, OwnCommitOwnRollbackAndAFailedFallbackInThreeRuns) {
  Site site({.content = SiteContent::Bare});
  site.AddRemoteInstruction(
      "SCRIPT_C", InsertParametro("C1", "1") + ";\r\nCOMMIT;\r\n" + InsertParametro("C2", "2"));
  site.AddRemoteInstruction(
      "SCRIPT_B", InsertParametro("B1", "1") + ";\r\nROLLBACK;\r\n" + InsertParametro("B2", "2"));
  site.AddRemoteInstruction("SCRIPT_A",
                            InsertParametro("A1", "1") +
                                ";\r\nALTER DATABASE QLM_LOCAL_DADOS SET RECOVERY SIMPLE;\r\n"
                                "INSERT INTO NAO_EXISTE ( A ) VALUES ( 1 )");
  const std::string ended =
      " Encerrou com COMMIT ou ROLLBACK Próprio a Transação em que Era Executado: o que Ele "
      "Aplicou Ficou Gravado e Não Pode Ser Desfeito; Script Registrado em SCRIPT_EXECUTADOS";
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    const ProgramRun program = RunProgram(site, dir.path());
    const auto err = LogMessages(program.err.value_or(""));
    if (run == 1) {
      ExpectLines(ScriptPhaseLines(program),
                  {"Executando o Script SCRIPT_A",
                   "Erro na Execução do Script SCRIPT_A |Invalid object name 'NAO_EXISTE'. Script "
                   "SCRIPT_A Retido: Parte Dele Pode Ter Sido Aplicada Fora de uma Transação;",
                   "Executando o Script SCRIPT_B", "Script SCRIPT_B" + ended,
                   "Script SCRIPT_B Executado com Sucesso", "Executando o Script SCRIPT_C",
                   "Script SCRIPT_C" + ended, "Script SCRIPT_C Executado com Sucesso"});
    } else {
      ExpectLines(ScriptPhaseLines(program), {kHeldLine});
    }
    EXPECT_EQ(err.size(), 1u) << program.err.value_or("");
    EXPECT_EQ(SortedNames(site), (std::vector<std::string>{"A1", "B2", "C1", "C2"}));
    EXPECT_EQ(SortedJournal(site),
              (std::vector<std::string>{"RETIDO SCRIPT_A", "SCRIPT_B", "SCRIPT_C"}));
  }
  // The ALTER DATABASE was carried out, once, outside a transaction.
  EXPECT_EQ(site.LocalColumn(Site::kLocalData,
                             "SELECT DATABASEPROPERTYEX('QLM_LOCAL_DADOS', 'Recovery')"),
            std::vector<std::string>{"SIMPLE"});

  // The operator undoes what the script applied, mends its cause and deletes the hold row: the
  // next run runs it from its start, once.
  site.local().Exec(std::string(Site::kLocalData),
                    "DELETE FROM PARAMETROS WHERE NOME = 'A1'\nGO\n"
                    "DELETE FROM SCRIPT_EXECUTADOS WHERE SCRIPT = 'RETIDO SCRIPT_A'\nGO\n"
                    "CREATE TABLE NAO_EXISTE ( A INT )\nGO\n");
  ScratchDir dir;
  const ProgramRun program = RunProgram(site, dir.path());
  ExpectLines(ScriptPhaseLines(program),
              {"Executando o Script SCRIPT_A", "Script SCRIPT_A Executado com Sucesso"});
  EXPECT_EQ(SortedNames(site), (std::vector<std::string>{"A1", "B2", "C1", "C2"}));
  EXPECT_EQ(SortedJournal(site), (std::vector<std::string>{"SCRIPT_A", "SCRIPT_B", "SCRIPT_C"}));
}

// The program killed (SIGKILL) while a script runs without a transaction, after its first
// statement: the next run does not start it again, it holds it.
TEST(OneTimeScriptsExactlyOnce, ProgramKilledDuringAScriptWithoutTransactionLeavesItHeld) {
  Site site({.content = SiteContent::Bare});
  site.AddRemoteInstruction("SCRIPT_A",
                            InsertParametro("K1", "1") +
                                ";\r\nALTER DATABASE QLM_LOCAL_DADOS SET RECOVERY SIMPLE;\r\n"
                                "WAITFOR DELAY '00:00:20';\r\n" +
                                InsertParametro("K2", "2"));
  const auto waiting_alone = [&] {
    for (const auto& entry : site.local().Journal()) {
      const auto at = entry.text.find_first_not_of("\r\n ");
      if (at != std::string::npos && entry.text.compare(at, 7, "WAITFOR") == 0) return true;
    }
    return false;
  };
  {
    ScratchDir dir;
    StartedProgram program(site, dir.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waiting_alone() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(waiting_alone()) << JournalText(site.local());
  }
  site.local().Restart({});
  ScratchDir dir;
  const ProgramRun next = RunProgram(site, dir.path());
  ExpectLines(ScriptPhaseLines(next), {kHeldLine});
  EXPECT_EQ(SortedNames(site), std::vector<std::string>{"K1"});
  EXPECT_EQ(SortedJournal(site), std::vector<std::string>{"RETIDO SCRIPT_A"});
}

// The link cut right after the server ran the request that commits a script, before its answer:
// the journal, read on a new session, says the script was committed, and the line and the counts
// say so too.
TEST(OneTimeScriptsExactlyOnce, LostCommitAnswerSettledByTheJournal) {
  const auto add_scripts = [](Site& site) {
    site.AddRemoteInstruction("SCRIPT_A", InsertParametro("L1", "1"));
    site.AddRemoteInstruction("SCRIPT_B", InsertParametro("L2", "2"));
  };
  int commit_of_a = 0;
  {
    Site clean({.content = SiteContent::Bare});
    add_scripts(clean);
    ScratchDir dir;
    ASSERT_EQ(RunProgram(clean, dir.path()).process.exit_code, 0);
    int n = 0;
    for (const auto& entry : clean.local().Journal()) {
      if (entry.event != "batch" && entry.event != "rpc" && entry.event != "tm") continue;
      ++n;
      if (entry.text.find("N'SCRIPT_A'") != std::string::npos && Commits(entry.text)) {
        commit_of_a = n;
        break;
      }
    }
  }
  ASSERT_GT(commit_of_a, 0);
  Site site({.content = SiteContent::Bare,
             .local_switches = {"--drop-after-running", std::to_string(commit_of_a)}});
  add_scripts(site);
  ScratchDir dir;
  const ProgramRun program = RunProgram(site, dir.path());
  EXPECT_TRUE(LogMessages(program.err.value_or("")).empty()) << program.err.value_or("");
  ExpectLines(ScriptPhaseLines(program),
              {"Executando o Script SCRIPT_A",
               "Script SCRIPT_A Perdeu a Conexão na Confirmação, e SCRIPT_EXECUTADOS Mostra que "
               "Ele Foi Gravado",
               "Script SCRIPT_A Executado com Sucesso", "Executando o Script SCRIPT_B",
               "Script SCRIPT_B Executado com Sucesso"});
  EXPECT_EQ(SortedNames(site), (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(SortedJournal(site), (std::vector<std::string>{"SCRIPT_A", "SCRIPT_B"}));
  const auto summary =
      nlohmann::json::parse(ReadFileText(dir.path() / "Ortanvel.json").value_or("null"));
  ASSERT_TRUE(summary.is_object());
  for (const auto& phase : summary.at("phases")) {
    if (phase.at("name") != "scripts") continue;
    EXPECT_EQ(phase.at("status"), "ok");
    EXPECT_EQ(phase.at("scripts_run"), 2);
    EXPECT_EQ(phase.at("scripts_failed"), 0);
  }
}

// A script of plain data work leaves its session to the next script; one that can leave an
// option, a database, a temporary table or a cursor behind ends it, and the next script logs in
// anew (the site lock taken first). The session of each script is the stand-in's connection that
// received its text.
TEST(OneTimeScriptsExactlyOnce, OnlyAScriptThatCanLeaveSessionStateEndsItsSession) {
  const struct {
    const char* text;
    bool ends_session;
  } scripts[] = {
      {"INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'M1' , '1' )", false},
      {"UPDATE PARAMETROS SET NOME = 'M2' WHERE NOME = 'M1';\r\nDELETE FROM PARAMETROS WHERE "
       "NOME = 'M0'",
       false},
      {"USE QLM_LOCAL_DADOS;\r\nINSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'M3' , '3' )",
       true},
      {"DECLARE @V VARCHAR(10);\r\nSET @V = 'M4';\r\nINSERT INTO PARAMETROS ( NOME , VALOR ) "
       "VALUES ( @V , '4' )",
       false},
      {"SET NOCOUNT ON;\r\nINSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'M5' , '5' )", true},
      {"CREATE TABLE #M6 ( A INT );\r\nINSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'M6' , "
       "'6' )",
       true},
      {"INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'M7' , '7' )", false},
  };
  Site site({.content = SiteContent::Bare});
  site.local().Exec(std::string(Site::kLocalData), "DELETE FROM PARAMETROS\nGO\n");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::size(scripts); ++i) {
    names.push_back("SCRIPT_" + std::to_string(i + 1));
    site.AddRemoteInstruction(names.back(), scripts[i].text);
  }
  ScratchDir dir;
  const ProgramRun program = RunProgram(site, dir.path());
  EXPECT_TRUE(LogMessages(program.err.value_or("")).empty()) << program.err.value_or("");
  EXPECT_EQ(SortedJournal(site), names);
  EXPECT_EQ(SortedNames(site), (std::vector<std::string>{"M2", "M3", "M4", "M5", "M6", "M7"}));

  // Where in the journal each script's text arrived, on which connection, and the logins on the
  // local server between one script and the next.
  const std::vector<JournalEntry> journal = site.local().Journal();
  std::vector<std::size_t> at(std::size(scripts), journal.size());
  for (std::size_t k = 0; k < journal.size(); ++k) {
    for (std::size_t i = 0; i < std::size(scripts); ++i) {
      if (journal[k].event == "batch" && at[i] == journal.size() &&
          journal[k].text.find(scripts[i].text) != std::string::npos)
        at[i] = k;
    }
  }
  for (std::size_t i = 0; i + 1 < std::size(scripts); ++i) {
    ASSERT_LT(at[i], at[i + 1]) << scripts[i].text << "\n" << JournalText(site.local());
    int logins = 0;
    for (std::size_t k = at[i]; k < at[i + 1]; ++k)
      logins += journal[k].event == "login" && journal[k].ok ? 1 : 0;
    EXPECT_EQ(logins, scripts[i].ends_session ? 1 : 0) << "after: " << scripts[i].text;
    EXPECT_EQ(journal[at[i + 1]].conn == journal[at[i]].conn, !scripts[i].ends_session)
        << "after: " << scripts[i].text;
  }
}

// Scripts that leave their session in another database (USE), with SET ROWCOUNT 1, with
// IMPLICIT_TRANSACTIONS ON or with IDENTITY_INSERT ON: the journal rows still go to the local
// data database, and the next script and the synchronization statements run as though nothing had
// been left.
TEST(OneTimeScriptsExactlyOnce, SessionStateOfAScriptReachesNothingAfterIt) {
  Site site({.content = SiteContent::Bare});
  site.local().Exec(std::string(Site::kLocalData),
                    "DELETE FROM PARAMETROS\nGO\n" + InsertParametro("P1", "1") + "\nGO\n" +
                        InsertParametro("P2", "2") +
                        "\nGO\nCREATE TABLE NUMERADA ( ID INT IDENTITY(1,1) , NOME VARCHAR(10) "
                        ")\nGO\n");
  site.AddRemoteInstruction("SCRIPT_1", "USE QLM_CONFIG");
  site.AddRemoteInstruction("SCRIPT_2", "SET ROWCOUNT 1");
  site.AddRemoteInstruction("SCRIPT_3", "SET IMPLICIT_TRANSACTIONS ON");
  site.AddRemoteInstruction("SCRIPT_4", "SET IDENTITY_INSERT NUMERADA ON");
  site.AddRemoteInstruction("SCRIPT_5",
                            "INSERT INTO PARAMETROS ( NOME , VALOR ) SELECT VALOR , NOME FROM "
                            "PARAMETROS");
  site.AddLocalInstruction("SYNC_NUMERADA", "INSERT INTO NUMERADA ( NOME ) VALUES ( 'S' )");
  site.AddLocalInstruction("SYNC_TODOS", "UPDATE PARAMETROS SET VALOR = 'S'");
  ScratchDir dir;
  const ProgramRun program = RunProgram(site, dir.path());
  EXPECT_TRUE(LogMessages(program.err.value_or("")).empty()) << program.err.value_or("");
  EXPECT_EQ(SortedJournal(site),
            (std::vector<std::string>{"SCRIPT_1", "SCRIPT_2", "SCRIPT_3", "SCRIPT_4", "SCRIPT_5"}));
  EXPECT_EQ(
      site.LocalColumn(Site::kLocalData, "SELECT NOME + '=' + VALOR FROM PARAMETROS ORDER BY NOME"),
      (std::vector<std::string>{"1=S", "2=S", "P1=S", "P2=S"}));
  EXPECT_EQ(site.LocalColumn(Site::kLocalData, "SELECT NOME FROM NUMERADA"),
            std::vector<std::string>{"S"});
  EXPECT_EQ(site.LocalColumn(Site::kConfig,
                             "SELECT COUNT(*) FROM SYSOBJECTS WHERE NAME = "
                             "'SCRIPT_EXECUTADOS'"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace ortanvel::testing
