// Dictionary and user refresh on a whole site, through the real run sequence: what the local
// databases hold afterwards, what each server received, the log lines and the guards' lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sync/phases.h"
#include "tests/support/phase_selection.h"
#include "tests/support/site_fixture.h"
#include "tests/support/transaction_requests.h"

namespace ortanvel::testing {
namespace {

// The connections and both refreshes; every other phase does nothing.
RunPhases RefreshesOnly() {
  return WithIdleSteps(RunPhases::Real(), &RunPhases::AlignSchema, &RunPhases::RunOneTimeScripts,
                       &RunPhases::RewriteInstructions, &RunPhases::RunSyncStatements,
                       &RunPhases::SendRunReport);
}

constexpr char kDictionaryGuard[] = "Erro Durante a Atualização do Dicionário ";
constexpr char kUsersGuard[] = "Erro Durante a Atualização dos Usuários ";
constexpr char kDictionaryDone[] = "Dicionário Atualizado com Sucesso";
constexpr char kUsersDone[] = "Usuários Atualizados com Sucesso";

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Log lines as messages: a message of several diagnostic records spans lines, kept as one.
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (!out.empty() && StartsWith(line, "[")) {
      out.back() += "\r\n" + line;
    } else {
      out.push_back(line);
    }
  }
  return out;
}

// The messages from the first line of the dictionary refresh on.
std::vector<std::string> RefreshLines(const std::vector<std::string>& log) {
  const std::vector<std::string> messages = Messages(log);
  const auto at = std::find(messages.begin(), messages.end(), "Atualizando Dicionário");
  return {at, messages.end()};
}

struct RefreshCase {
  const char* name;
  std::string dictionary_text = {};  // SYNC_DICIONARIO on the remote side; empty: no row
  std::string users_text = {};       // LOOKUP_USUARIOS; empty: no row
  std::string dictionary_name = std::string(Site::kDictionaryName);
  std::function<void(Site&)> arrange = [](Site&) {};
  std::string remote_dictionary = std::string(Site::kDictionaryName);  // of the site row
  bool with_sync_password = true;
  // The lines after the four connection lines of the dictionary refresh.
  std::vector<std::string> lines = {};
  // Prefixes of lines that must follow the guard prefix ("" when the phase succeeds).
  std::string dictionary_error = {};
  std::string users_error = {};
  // Expected statements received by the local dictionary and the local data database.
  std::vector<std::string> local_dictionary_work = {};
  std::vector<std::string> local_data_work = {};
  std::vector<std::string> tabelas = {};   // TABELA of the local dictionary afterwards
  std::vector<std::string> usuarios = {};  // LOGIN of the local data database afterwards
};

void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

const std::string kSync = "Snc8Kw2Rt6Yp4Mz0Qv5X!";  // the site fixture's sync password

// A refresh's statement in a transaction of its own, opened in front of it: committed by the
// request that first checks that the statement left no transaction open (the rollback follows
// when it did), or rolled back when the statement failed.
std::vector<std::string> Committed(const std::string& text) {
  return {Opened(kBeginMark, text), CountedCommit(kCommitMark)};
}
std::vector<std::string> RolledBack(const std::string& text) {
  return {Opened(kBeginMark, text), std::string(kRollbackMark)};
}
std::vector<std::string> LeftOpen(const std::string& text) {
  return {Opened(kBeginMark, text), CountedCommit(kCommitMark), std::string(kRollbackMark)};
}

const std::vector<RefreshCase> kCases = {
    {.name = "InstructionsExecutedWithPlaceholdersFilled",
     .dictionary_text = "-- carga por QLM_LOCAL_USUARIO / QLM_LOCAL_SENHA\r\n"
                        "INSERT INTO TABELAS ( TABELA , DESCRICAO ) VALUES ( 'NOVA' , "
                        "'de QLM_LOCAL_BANCO_DICIONARIO' )",
     .users_text = "DELETE FROM USUARIOS\nINSERT INTO USUARIOS ( LOGIN , NOME ) VALUES ( "
                   "'QLM_LOCAL_USUARIO' , 'Sincronização' )",
     .lines = {kDictionaryDone, "Atualizando dos Usuários", kUsersDone},
     .local_dictionary_work = Committed("-- carga por caldrim.sync / " + kSync +
                                        "\r\nINSERT INTO TABELAS ( TABELA , DESCRICAO ) VALUES ( "
                                        "'NOVA' , 'de QLM_DICIONARIO' )"),
     .local_data_work = Committed("DELETE FROM USUARIOS\nINSERT INTO USUARIOS ( LOGIN , NOME ) "
                                  "VALUES ( 'caldrim.sync' , 'Sincronização' )"),
     .tabelas = {"NOVA"},
     .usuarios = {"caldrim.sync"}},
    {.name = "NoRowsNothingExecutedYetSuccess",
     .dictionary_text = "",
     .users_text = "",
     .lines = {kDictionaryDone, "Atualizando dos Usuários", kUsersDone},
     .usuarios = {"antigo"}},
    {.name = "RemoteDictionaryUnreachable",
     .dictionary_text = "INSERT INTO TABELAS ( TABELA ) VALUES ( 'NOVA' )",
     .users_text = "DELETE FROM USUARIOS",
     .arrange =
         [](Site& site) {
           site.local().Exec(std::string(Site::kConfig),
                             "UPDATE ACESSOS SET REMOTO_DICIONARIO = 'QLM_SEM_DICIONARIO'");
         },
     .remote_dictionary = "QLM_SEM_DICIONARIO",
     .lines = {"Atualizando dos Usuários"},
     .dictionary_error = "Login failed for user 'CALDRIM'.",
     .users_error = "Login failed for user 'CALDRIM'.",
     .usuarios = {"antigo"}},
    {.name = "ExecutedStatementFails",
     .dictionary_text = "INSERT INTO TABELA_QUE_NAO_EXISTE ( A ) VALUES ( 1 )",
     .users_text = "UPDATE USUARIOS SET COLUNA_QUE_NAO_EXISTE = 1",
     .lines = {"Atualizando dos Usuários"},
     .dictionary_error = "Invalid object name",
     .users_error = "Invalid column name",
     .local_dictionary_work = RolledBack("INSERT INTO TABELA_QUE_NAO_EXISTE ( A ) VALUES ( 1 )"),
     .local_data_work = RolledBack("UPDATE USUARIOS SET COLUNA_QUE_NAO_EXISTE = 1"),
     .usuarios = {"antigo"}},
    // All or nothing: a refresh failing halfway leaves the previous dictionary and users.
    {.name = "FailureAfterTheDeleteKeepsWhatWasThere",
     .dictionary_text = "DELETE FROM TABELAS\nINSERT INTO TABELA_QUE_NAO_EXISTE ( A ) VALUES ( 1 )",
     .users_text = "DELETE FROM USUARIOS\nINSERT INTO USUARIOS ( NAO_EXISTE ) VALUES ( 1 )",
     .arrange =
         [](Site& site) {
           site.local().Exec(std::string(Site::kLocalDictionary),
                             "INSERT INTO TABELAS ( TABELA ) VALUES ( 'ANTIGA' )");
         },
     .lines = {"Atualizando dos Usuários"},
     .dictionary_error = "Invalid object name",
     .users_error = "Invalid column name",
     .local_dictionary_work =
         RolledBack("DELETE FROM TABELAS\nINSERT INTO TABELA_QUE_NAO_EXISTE ( A ) VALUES ( 1 )"),
     .local_data_work =
         RolledBack("DELETE FROM USUARIOS\nINSERT INTO USUARIOS ( NAO_EXISTE ) VALUES ( 1 )"),
     .tabelas = {"ANTIGA"},
     .usuarios = {"antigo"}},
    // A transaction the instruction leaves open is rolled back with it and fails the refresh.
    {.name = "TransactionLeftOpenFailsTheRefresh",
     .dictionary_text = "BEGIN TRANSACTION\nINSERT INTO TABELAS ( TABELA ) VALUES ( 'NOVA' )",
     .users_text = "DELETE FROM USUARIOS\nBEGIN TRANSACTION",
     .lines = {"Atualizando dos Usuários"},
     .dictionary_error = "Transação Deixada Aberta (@@TRANCOUNT = 2), Desfeita",
     .users_error = "Transação Deixada Aberta (@@TRANCOUNT = 2), Desfeita",
     .local_dictionary_work =
         LeftOpen("BEGIN TRANSACTION\nINSERT INTO TABELAS ( TABELA ) VALUES ( 'NOVA' )"),
     .local_data_work = LeftOpen("DELETE FROM USUARIOS\nBEGIN TRANSACTION"),
     .usuarios = {"antigo"}},
    {.name = "MissingSyncPasswordRefusedWhereTheTextNeedsIt",
     .dictionary_text = "INSERT INTO TABELAS ( TABELA , DESCRICAO ) VALUES ( 'NOVA' , "
                        "'QLM_LOCAL_SENHA' )",
     .users_text = "DELETE FROM USUARIOS",
     .with_sync_password = false,
     .lines = {"Atualizando dos Usuários", kUsersDone},
     .dictionary_error = "the setting sync_password is not set",
     .local_data_work = Committed("DELETE FROM USUARIOS")},
    {.name = "RefusedDictionaryName",
     .dictionary_text = "INSERT INTO TABELAS ( TABELA ) VALUES ( 'NOVA' )",
     .users_text = "DELETE FROM USUARIOS",
     .dictionary_name = "X'; DROP TABLE T--",
     .lines = {"Atualizando dos Usuários"},
     .dictionary_error = "dictionary database name refused",
     .users_error = "dictionary database name refused",
     .usuarios = {"antigo"}},
};

class Refresh : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(Refresh, RowsStatementsAndLog) {
  const RefreshCase& c = GetParam();
  Site site({.content = SiteContent::Bare});
  if (!c.dictionary_text.empty()) site.AddRemoteInstruction("SYNC_DICIONARIO", c.dictionary_text);
  if (!c.users_text.empty()) site.AddRemoteInstruction("LOOKUP_USUARIOS", c.users_text);
  // A later row of the same name is never used.
  if (!c.dictionary_text.empty()) {
    site.AddRemoteInstruction("SYNC_DICIONARIO", "INSERT INTO TABELAS ( TABELA ) VALUES ( 'X2' )");
  }
  c.arrange(site);
  Settings settings = site.MakeSettings();
  if (!c.with_sync_password) settings.sync_password.reset();

  SiteForm run(site, settings, {site.local().server(), c.dictionary_name}, RefreshesOnly());
  run.Run();

  // The first five lines describe the remote dictionary connection.
  const auto lines = RefreshLines(run.Log());
  ASSERT_GE(lines.size(), 5u) << run.LogFileText();
  EXPECT_EQ(lines[1], "Servidor " + site.remote().server());
  EXPECT_EQ(lines[2], "Banco Dados " + c.remote_dictionary);
  EXPECT_EQ(lines[3], "Usuario CALDRIM");
  EXPECT_EQ(lines[4], "AQLM_LOCAL_DICIONARIO " + c.dictionary_name);

  // The guards' lines, in place of the success lines, then the rest.
  std::vector<std::string> rest(lines.begin() + 5, lines.end());
  std::vector<std::string> errors;
  if (!c.dictionary_error.empty()) {
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(StartsWith(rest.front(), kDictionaryGuard)) << rest.front();
    EXPECT_NE(rest.front().find(c.dictionary_error), std::string::npos) << rest.front();
    errors.push_back(rest.front());
    rest.erase(rest.begin());
  }
  if (!c.users_error.empty()) {
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(StartsWith(rest.back(), kUsersGuard)) << rest.back();
    EXPECT_NE(rest.back().find(c.users_error), std::string::npos) << rest.back();
    errors.push_back(rest.back());
    rest.pop_back();
  }
  EXPECT_EQ(rest, c.lines);
  std::vector<std::string> guard_lines;
  for (const auto& line : Messages(run.Err())) {
    if (StartsWith(line, kDictionaryGuard) || StartsWith(line, kUsersGuard)) {
      guard_lines.push_back(line);
    }
  }
  EXPECT_EQ(guard_lines, errors);

  EXPECT_EQ(MarkedWorkOn(site.local(), Site::kLocalDictionary), c.local_dictionary_work);
  EXPECT_EQ(MarkedWorkOn(site.local(), Site::kLocalData), c.local_data_work);
  EXPECT_EQ(site.LocalColumn(Site::kLocalDictionary, "SELECT TABELA FROM TABELAS"), c.tabelas);
  EXPECT_EQ(site.LocalColumn(Site::kLocalData, "SELECT LOGIN FROM USUARIOS"), c.usuarios);

  // The sync password reaches the local dictionary inside the refresh text and nothing else.
  EXPECT_TRUE(LeakedPasswords(site.passwords(), run.LogFileText()).empty());
  EXPECT_TRUE(LeakedPasswords(site.passwords(), run.form().Log.Memo1.Text()).empty());
  EXPECT_TRUE(LeakedPasswords(site.passwords(), run.form().Log.Memo2.Text()).empty());
  for (const auto& text : MarkedWorkOn(site.local(), Site::kLocalData)) {
    EXPECT_EQ(text.find(kSync), std::string::npos) << "the sync password went to the data database";
  }
  for (const auto& text : StatementsOn(site.remote(), Site::kDictionaryName)) {
    EXPECT_EQ(text.find(kSync), std::string::npos) << "the sync password went to the remote side";
  }

  // A refused name never reaches a server.
  if (c.dictionary_name.find('\'') != std::string::npos) {
    for (const Standin* standin : {&site.local(), &site.remote()}) {
      for (const auto& entry : standin->Journal()) {
        EXPECT_EQ(entry.text.find("DROP TABLE"), std::string::npos) << entry.text;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Refresh, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The instructions are read under the dictionary name as given; an empty name reads
// "..INSTRUCOES_SQL", left for the server to resolve.
TEST(RefreshStatements, TextsSentToTheRemoteDictionary) {
  for (const std::string& name : {std::string(Site::kDictionaryName), std::string()}) {
    SCOPED_TRACE("dictionary name [" + name + "]");
    Site site({.content = SiteContent::Bare});
    site.AddRemoteInstruction("LOOKUP_USUARIOS", "DELETE FROM USUARIOS");
    SiteForm run(site, site.MakeSettings(), {site.local().server(), name}, RefreshesOnly());
    run.Run();

    const std::vector<std::string> expected = {
        "SELECT INSTRUCOES FROM " + name +
            "..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL = 'SYNC_DICIONARIO'\r\n",
        "SELECT INSTRUCOES FROM " + name +
            "..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL = 'LOOKUP_USUARIOS'\r\n"};
    EXPECT_EQ(MarkedWorkOn(site.remote(), Site::kDictionaryName), expected);
    if (!name.empty()) {
      EXPECT_TRUE(run.Err().empty()) << run.ErrFileText();
      EXPECT_EQ(MarkedWorkOn(site.local(), Site::kLocalData), Committed("DELETE FROM USUARIOS"));
    }
  }
}

// The holders each refresh leaves behind: the dictionary refresh closes UniQuery1, the user
// refresh leaves it open on its instruction for the next use to close.
TEST(RefreshHolders, UniQuery1ClosedThenLeftOpen) {
  Site site({.content = SiteContent::Bare});
  site.AddRemoteInstruction("SYNC_DICIONARIO", "INSERT INTO TABELAS ( TABELA ) VALUES ( 'NOVA' )");
  site.AddRemoteInstruction("LOOKUP_USUARIOS", "DELETE FROM USUARIOS");
  SiteForm run(site);
  run.Connect();
  TFOrtanvel& form = run.form();

  Query& instruction = form.Context.ForDictionaryRefresh().UniQuery1;
  RefreshDictionary(form.Context.ForDictionaryRefresh());
  EXPECT_FALSE(instruction.Active());
  RefreshUsers(form.Context.ForDictionaryRefresh());
  ASSERT_TRUE(instruction.Active());
  EXPECT_EQ(instruction.FieldByName("INSTRUCOES").AsString(), "DELETE FROM USUARIOS");
  EXPECT_TRUE(run.Err().empty()) << run.ErrFileText();
}

}  // namespace
}  // namespace ortanvel::testing
