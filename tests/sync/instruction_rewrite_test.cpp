// The rewrite of the local LOOKUP_ and SYNC_ instructions, run through the real run sequence on a
// whole site: stored texts after the run, the posts the local dictionary received, the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/phase_selection.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

constexpr char kG0[] = "Erro Durante a Conexão com QLM_CONFIG do Servidor Local ";

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Rows of INSTRUCOES_SQL the local server was asked to update, whatever the requests they came
// in.
int PostsReceived(const Standin& local) {
  int posts = 0;
  for (const auto& text : StatementsOn(local, Site::kLocalDictionary))
    if (Upper(text).find("INSTRUCOES_SQL") != std::string::npos) posts += PostsCarried(text);
  return posts;
}

struct RewriteCase {
  const char* name;
  std::vector<InstructionRow> before;
  std::vector<InstructionRow> after;  // in server order
  int posts;                          // the LOOKUP_ and SYNC_ rows whose text changes
  std::function<void(Site&)> arrange = [](Site&) {};
  bool statements_ran = true;
  std::string dictionary = std::string(Site::kDictionaryName);  // argument 2
  std::vector<std::string> local_switches = {};                 // of the local stand-in
  std::function<void(Site&)> check = [](Site&) {};              // further outcomes
  std::string why = {};  // held by the outermost guard's line when the statements are skipped
};

// A trigger on the local INSTRUCOES_SQL that changes three rows of another table on every update:
// its count reaches the driver before the update's own.
void AddAuditTrigger(Site& site) {
  site.local().Exec(
      std::string(Site::kLocalDictionary),
      "CREATE TABLE AUDITORIA ( N INT )\nGO\nINSERT INTO AUDITORIA VALUES ( 0 )\nGO\n"
      "INSERT INTO AUDITORIA VALUES ( 0 )\nGO\nINSERT INTO AUDITORIA VALUES ( 0 )\nGO\n"
      "CREATE TRIGGER TR_INSTRUCOES ON INSTRUCOES_SQL AFTER UPDATE AS "
      "UPDATE AUDITORIA SET N = N + 1");
}

const std::vector<RewriteCase> kCases = {
    {.name = "PlaceholdersRewrittenCredentialsKept",
     .before = {{"LOOKUP_CLIENTES", "SELECT * FROM QLM_LOCAL_BANCO_DICIONARIO..TABELAS"},
                {"SYNC_LOGIN",
                 "-- QLM_LOCAL_USUARIO QLM_LOCAL_SENHA em QLM_LOCAL_BANCO_DICIONARIO e "
                 "QLM_LOCAL_BANCO_DICIONARIO"}},
     .after = {{"LOOKUP_CLIENTES", "SELECT * FROM QLM_DICIONARIO..TABELAS"},
               {"SYNC_LOGIN",
                "-- QLM_LOCAL_USUARIO QLM_LOCAL_SENHA em QLM_DICIONARIO e QLM_DICIONARIO"}},
     .posts = 2},
    {.name = "TextsWithoutPlaceholdersNotPosted",
     .before = {{"LOOKUP_A", "SELECT 1"}, {"SYNC_B", "-- nada a fazer, ação concluída"}},
     .after = {{"LOOKUP_A", "SELECT 1"}, {"SYNC_B", "-- nada a fazer, ação concluída"}},
     .posts = 0},
    {.name = "OtherNamesUntouched",
     .before = {{"SCRIPT_1", "-- QLM_LOCAL_BANCO_DICIONARIO"},
                {"OUTRA", "-- QLM_LOCAL_BANCO_DICIONARIO"},
                {"LOOKUPX", "-- QLM_LOCAL_BANCO_DICIONARIO"}},
     // The underscore of LIKE matches any character: LOOKUPX is a LOOKUP_ name.
     .after = {{"SCRIPT_1", "-- QLM_LOCAL_BANCO_DICIONARIO"},
               {"OUTRA", "-- QLM_LOCAL_BANCO_DICIONARIO"},
               {"LOOKUPX", "-- QLM_DICIONARIO"}},
     .posts = 1},
    {.name = "TwoRowsWithOneNameKeepTheirOwnTexts",
     .before = {{"LOOKUP_DUPLO", "-- primeiro QLM_LOCAL_BANCO_DICIONARIO"},
                {"LOOKUP_DUPLO", "-- segundo QLM_LOCAL_BANCO_DICIONARIO"},
                {"SYNC_DUPLO", "-- um"},
                {"SYNC_DUPLO", "-- dois QLM_LOCAL_BANCO_DICIONARIO"}},
     .after = {{"LOOKUP_DUPLO", "-- primeiro QLM_DICIONARIO"},
               {"LOOKUP_DUPLO", "-- segundo QLM_DICIONARIO"},
               {"SYNC_DUPLO", "-- um"},
               {"SYNC_DUPLO", "-- dois QLM_DICIONARIO"}},
     .posts = 3},
    {// Every post commits, and so does the trigger's work inside it.
     .name = "TriggerWritingAnotherTable",
     .before = {{"LOOKUP_A", "-- QLM_LOCAL_BANCO_DICIONARIO"}, {"SYNC_B", "-- b"}},
     .after = {{"LOOKUP_A", "-- QLM_DICIONARIO"}, {"SYNC_B", "-- b"}},
     .posts = 1,
     .arrange = AddAuditTrigger,
     .check =
         [](Site& site) {
           EXPECT_EQ(site.local().Rows(std::string(Site::kLocalDictionary),
                                       "SELECT COUNT(*) FROM AUDITORIA WHERE N = 1")[0][0],
                     "3");
         }},
    {.name = "ServerWithNocountForEverySession",
     .before = {{"LOOKUP_A", "-- QLM_LOCAL_BANCO_DICIONARIO"}, {"SYNC_B", "-- b"}},
     .after = {{"LOOKUP_A", "-- QLM_DICIONARIO"}, {"SYNC_B", "-- b"}},
     .posts = 1,
     .local_switches = {"--nocount-default"}},
    {.name = "NocountAndTriggerTogether",
     .before = {{"SYNC_A", "-- QLM_LOCAL_BANCO_DICIONARIO"}},
     .after = {{"SYNC_A", "-- QLM_DICIONARIO"}},
     .posts = 1,
     .arrange = AddAuditTrigger,
     .local_switches = {"--nocount-default"}},
    {// Rows identical in every column take the new text together; the second one's post then
     // finds them rewritten already and writes the same text again.
     .name = "IdenticalRowsRewrittenTogether",
     .before = {{"LOOKUP_USUARIOS", "SELECT * FROM QLM_LOCAL_BANCO_DICIONARIO..USUARIOS"},
                {"LOOKUP_USUARIOS", "SELECT * FROM QLM_LOCAL_BANCO_DICIONARIO..USUARIOS"},
                {"SYNC_B", "-- b QLM_LOCAL_BANCO_DICIONARIO"}},
     .after = {{"LOOKUP_USUARIOS", "SELECT * FROM QLM_DICIONARIO..USUARIOS"},
               {"LOOKUP_USUARIOS", "SELECT * FROM QLM_DICIONARIO..USUARIOS"},
               {"SYNC_B", "-- b QLM_DICIONARIO"}},
     .posts = 3},
    {.name = "NullTextStaysNull",
     .before = {{"LOOKUP_A", "-- QLM_LOCAL_BANCO_DICIONARIO"}},
     .after = {{"LOOKUP_A", "-- QLM_DICIONARIO"}, {"LOOKUP_NULO", "<null>"}},
     .posts = 1,
     .arrange =
         [](Site& site) {
           site.local().Exec(
               std::string(Site::kLocalDictionary),
               "INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( 'LOOKUP_NULO' , "
               "NULL )");
         }},
    {.name = "LongAccentedTextRewrittenWhole",
     .before = {{"LOOKUP_LONGO", std::string(20000, 'x') + " ação QLM_LOCAL_BANCO_DICIONARIO " +
                                     std::string(20000, 'y')}},
     .after = {{"LOOKUP_LONGO",
                std::string(20000, 'x') + " ação QLM_DICIONARIO " + std::string(20000, 'y')}},
     .posts = 1},
    {.name = "LocalDictionaryUnreachable",
     .before = {{"LOOKUP_A", "-- QLM_LOCAL_BANCO_DICIONARIO"},
                {"SYNC_B", "UPDATE PARAMETROS SET VALOR = 'x'"}},
     .after = {{"LOOKUP_A", "-- QLM_LOCAL_BANCO_DICIONARIO"},
               {"SYNC_B", "UPDATE PARAMETROS SET VALOR = 'x'"}},
     .posts = 0,
     .arrange =
         [](Site& site) {
           site.local().Exec("QLM_CONFIG", "UPDATE ACESSOS SET DICIONARIO = 'QLM_SEM_DICIONARIO'");
         },
     .statements_ran = false},
    {// A name that is no plain identifier is never written into a stored text.
     .name = "RefusedDictionaryName",
     .before = {{"LOOKUP_A", "-- QLM_LOCAL_BANCO_DICIONARIO"},
                {"SYNC_B", "UPDATE PARAMETROS SET VALOR = 'x'"}},
     .after = {{"LOOKUP_A", "-- QLM_LOCAL_BANCO_DICIONARIO"},
               {"SYNC_B", "UPDATE PARAMETROS SET VALOR = 'x'"}},
     .posts = 0,
     .statements_ran = false,
     .dictionary = "X'; DROP TABLE T--",
     .why = "dictionary database name refused"},
    {// An empty name written in would take the placeholder out of the texts for good.
     .name = "EmptyDictionaryName",
     .before = {{"LOOKUP_A", "SELECT TABELA FROM QLM_LOCAL_BANCO_DICIONARIO..TABELAS"},
                {"SYNC_B", "UPDATE PARAMETROS SET VALOR = 'QLM_LOCAL_BANCO_DICIONARIO'"}},
     .after = {{"LOOKUP_A", "SELECT TABELA FROM QLM_LOCAL_BANCO_DICIONARIO..TABELAS"},
               {"SYNC_B", "UPDATE PARAMETROS SET VALOR = 'QLM_LOCAL_BANCO_DICIONARIO'"}},
     .posts = 0,
     .statements_ran = false,
     .dictionary = "",
     .why = "Nome do Banco Dicionário Vazio (Argumento 2): as Instruções Locais Não Foram "
            "Reescritas"},
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class InstructionRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(InstructionRewrite, StoredTextsPostsAndLog) {
  const RewriteCase& c = GetParam();
  Site site({.content = SiteContent::Bare, .local_switches = c.local_switches});
  for (const auto& row : c.before) site.AddLocalInstruction(row.SQL, row.INSTRUCOES);
  c.arrange(site);

  SiteForm run(site, site.MakeSettings(), {site.local().server(), c.dictionary},
               RewriteAndStatements());
  run.Run();

  const auto after = site.LocalInstructions();
  ASSERT_EQ(after.size(), c.after.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].SQL, c.after[i].SQL) << "row " << i;
    EXPECT_EQ(after[i].INSTRUCOES, c.after[i].INSTRUCOES) << "row " << i;
  }
  EXPECT_EQ(PostsReceived(site.local()), c.posts);

  const auto lines = PhaseLines(run.Log());
  ASSERT_FALSE(lines.empty());
  if (c.statements_ran) {
    EXPECT_EQ(lines.front(), "Execução de Scripts de Sincronização");
    EXPECT_TRUE(run.Err().empty()) << run.ErrFileText();
  } else {
    // The rewrite has no guard of its own: the outermost guard logs it, and the statements are
    // skipped for this run.
    // (A message of several diagnostic records spans several file lines.)
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind(kG0, 0) == 0; }),
              1)
        << run.LogFileText();
    const auto guard_line = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& l) { return l.rfind(kG0, 0) == 0; });
    if (guard_line != lines.end()) {
      EXPECT_NE(guard_line->find(c.why), std::string::npos) << *guard_line;
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Execução de Scripts de Sincronização"), 0);
    for (const auto& text : StatementsOn(site.local(), Site::kLocalData))
      EXPECT_EQ(text.find("PARAMETROS"), std::string::npos) << text;
    for (const auto& text : StatementsOn(site.local(), Site::kLocalDictionary))
      EXPECT_EQ(text.find("DROP"), std::string::npos) << text;
  }
  EXPECT_TRUE(LeakedPasswords(site.passwords(), run.LogFileText()).empty());
  c.check(site);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstructionRewrite, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// What the local dictionary was asked during a run, one label per request.
std::vector<std::string> DictionaryRequests(const Standin& local) {
  std::vector<std::string> out;
  for (const auto& text : StatementsOn(local, Site::kLocalDictionary)) {
    const std::string upper = Upper(text);
    if (upper.find("LIKE 'LOOKUP_%'") != std::string::npos) {
      out.push_back("LOOKUP_ list");
    } else if (upper.find("LIKE 'SYNC_%'") != std::string::npos) {
      out.push_back("SYNC_ list");
    } else if (upper.find("UPDATE ") != std::string::npos) {
      out.push_back(std::to_string(PostsCarried(text)) + " posts");
    } else {
      out.push_back(text);
    }
  }
  return out;
}

// Changed rows go as many to a request as its parameters allow, the table's key is looked up once,
// the statements run from the SYNC_ list as the rewrite read it, and a run with nothing to rewrite
// reads the two lists once each and nothing else.
TEST(InstructionRewriteRequests, OnlyChangesInFewRequests) {
  Site site({.content = SiteContent::Bare});
  std::string script;
  for (int i = 0; i < 250; ++i) {
    script += "INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( 'LOOKUP_" +
              std::to_string(i) + "' , 'SELECT * FROM QLM_LOCAL_BANCO_DICIONARIO..T" +
              std::to_string(i) + "' )\nGO\n";
  }
  for (int i = 0; i < 30; ++i)
    script += "INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( 'SYNC_" +
              std::to_string(i) + "' , '-- nada' )\nGO\n";
  script +=
      "INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( 'SYNC_Z' , "
      "'-- QLM_LOCAL_BANCO_DICIONARIO' )";
  site.local().Exec(std::string(Site::kLocalDictionary), script);

  {
    SiteForm run(site, site.MakeSettings(), site.Arguments(), RewriteAndStatements());
    run.Run();
    EXPECT_TRUE(run.Err().empty()) << run.ErrFileText();
  }
  EXPECT_EQ(
      DictionaryRequests(site.local()),
      (std::vector<std::string>{"LOOKUP_ list", "sp_pkeys", "250 posts", "SYNC_ list", "1 posts"}));
  // Every statement ran on the data database, SYNC_Z as its post wrote it.
  int nada = 0, rewritten = 0;
  for (const auto& text : StatementsOn(site.local(), Site::kLocalData)) {
    nada += text.find("-- nada") != std::string::npos;
    rewritten += text.find("-- QLM_DICIONARIO") != std::string::npos;
  }
  EXPECT_EQ(nada, 30);
  EXPECT_EQ(rewritten, 1);
  for (const auto& row : site.LocalInstructions())
    EXPECT_EQ(row.INSTRUCOES.find("QLM_LOCAL_BANCO_DICIONARIO"), std::string::npos) << row.SQL;

  const std::size_t first_run = DictionaryRequests(site.local()).size();
  {
    SiteForm run(site, site.MakeSettings(), site.Arguments(), RewriteAndStatements());
    run.Run();
    EXPECT_TRUE(run.Err().empty()) << run.ErrFileText();
  }
  const auto all = DictionaryRequests(site.local());
  EXPECT_EQ(
      std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first_run), all.end()),
      (std::vector<std::string>{"LOOKUP_ list", "SYNC_ list"}));
}

}  // namespace
}  // namespace ortanvel::testing
