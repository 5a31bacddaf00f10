// The demo site's expected runs and the end-to-end checks shared by the Linux and Wine tests.
#include "tests/support/demo_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace ortanvel::testing {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Five pairs of a start and an outcome, common to both expected runs. The comparison is exact, so
// the uneven wording between the pairs has to stay as the program logs it.
std::vector<std::string> ConnectionLines() {
  return {"Conectando ao QLM_CONFIG",
          "Conexão com QLM_CONFIG Estabelecida",
          "Conectando ao Banco de Dados Local",
          "Conexão com Banco de Dados Local Estabelecida",
          "Conectando ao Dicionário Local",
          "Conexão com Banco de Dicionário Local Estabelecida",
          "Conectando ao Banco de Dados Remoto",
          "Conexão com Banco de Dados Remoto Estabelecida",
          "Conectando ao Dicionário Remoto",
          "Conexão com Dicionário Remoto Estabelecida"};
}

// Takes the site because the remote server's address and the dictionary's name belong to the site
// at hand and cannot be fixed texts.
std::vector<std::string> RefreshLines(Site& site) {
  return {"Atualizando Dicionário",
          "Servidor " + site.remote_server().server(),
          "Banco Dados " + site.dictionary_name(),
          "Usuario CALDRIM",
          "AQLM_LOCAL_DICIONARIO " + site.dictionary_name(),
          "Dicionário Atualizado com Sucesso",
          "Atualizando dos Usuários",
          "Usuários Atualizados com Sucesso"};
}

// InRunOrder depends on this shape: it searches for the heading by its exact text, then reads the
// lines after it two by two as "Execucando X" and its outcome.
std::vector<std::string> SyncLines() {
  return {"Execução de Scripts de Sincronização",
          "Execucando SYNC_DICIONARIO",
          "Sincronismo SYNC_DICIONARIO Executado com Sucesso",
          "Execucando SYNC_CLIENTES",
          "Sincronismo SYNC_CLIENTES Executado com Sucesso",
          "Execucando SYNC_PARAMETROS",
          "Sincronismo SYNC_PARAMETROS Executado com Sucesso"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// The first run finds CLIENTES to alter, PEDIDOS to create and two scripts to execute. The double
// space in "com  Sucesso" is part of the expected text.
std::vector<std::string> DemoFirstRunLog(Site& site) {
  return Join(
      {ConnectionLines(),
       RefreshLines(site),
       {"Atualização da Base Conforme Dicionário", "Atualização Tabela CLIENTES",
        "Tabela CLIENTES Atualizada com  Sucesso", "Criando Tabela PEDIDOS",
        "Criação da Tabela PEDIDOS Concluída com Sucesso", "Execução de Scripts",
        "Executando o Script SCRIPT_001_VERSAO", "Script SCRIPT_001_VERSAO Executado com Sucesso",
        "Executando o Script SCRIPT_002_CLIENTE_BALCAO",
        "Script SCRIPT_002_CLIENTE_BALCAO Executado com Sucesso"},
       SyncLines()});
}

// Both headings are still logged, but with nothing under them, which is how a second run shows
// that it changed no table and ran no script.
std::vector<std::string> DemoSecondRunLog(Site& site) {
  return Join({ConnectionLines(),
               RefreshLines(site),
               {"Atualização da Base Conforme Dicionário", "Execução de Scripts"},
               SyncLines()});
}

// For example, the heading followed by the SYNC_PARAMETROS pair and then the SYNC_CLIENTES pair
// comes back with the SYNC_CLIENTES pair first. Lines before the heading and after the last pair
// keep their places.
std::vector<std::string> InRunOrder(Site& site, std::vector<std::string> lines) {
  if (site.real_server() == nullptr) return lines;
  const auto first = std::find(lines.begin(), lines.end(), "Execução de Scripts de Sincronização");
  if (first == lines.end()) return lines;
  std::vector<std::pair<std::string, std::string>> pairs;
  auto at = first + 1;
  // Stops at the first line that is not a start. A start with no line after it is not taken as a
  // pair and stays in the remainder, so a truncated log still shows up as a difference.
  for (; at != lines.end() && at + 1 != lines.end() && at->starts_with("Execucando "); at += 2)
    pairs.emplace_back(*at, *(at + 1));
  // Copied before the erase below, which invalidates `at`. `first` stays valid because the erase
  // begins after it.
  std::vector<std::string> rest(at, lines.end());
  // Start lines share the same prefix, so sorting by them sorts by statement name, and each
  // outcome moves with its start.
  std::sort(pairs.begin(), pairs.end());
  lines.erase(first + 1, lines.end());
  for (const auto& [start, outcome] : pairs) lines.insert(lines.end(), {start, outcome});
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// Every output of a run that a password could leak into.
void ExpectNoLeak(Site& site, const ProgramRun& run) {
  // An absent file counts as empty text here; ExpectHeaders is what insists that both files exist.
  std::string all = run.process.out + run.process.err + run.log.value_or("") + run.err.value_or("");
  for (const auto& report : site.Reports())
    all += report.LOG.value_or("") + report.ERRO.value_or("");
  // Comparing with an empty list, rather than testing for emptiness, makes a failure print what
  // was found.
  EXPECT_EQ(LeakedPasswords(site.passwords(), all), std::vector<std::string>{});
}

void ExpectHeaders(const ProgramRun& run) {
  // Guards the dereferences below, but a failed ASSERT leaves only this function. The caller goes
  // on, which is why it reads the files with value_or("").
  ASSERT_TRUE(run.log && run.err);
  EXPECT_EQ(SplitCrLfLines(*run.log).at(0), kLogHeader);
  EXPECT_EQ(SplitCrLfLines(*run.err).at(0), kLogHeader);
}

// The database effects the demo site's first run leaves.
void ExpectDemoSiteSynchronized(Site& site) {
  EXPECT_EQ(site.local_server().Rows("QLM_LOCAL_DADOS",
                                     "SELECT CODIGO , NOME , CIDADE FROM CLIENTES ORDER BY CODIGO"),
            (Rows{{"1", "Padaria Coração", "Porto Alegre"},
                  {"2", "Mercado Três Irmãos", "Porto Alegre"},
                  {"99", "Cliente Balcão", "Porto Alegre"}}));
  // The new table has its dictionary columns and the bookkeeping columns.
  EXPECT_NO_THROW(site.local_server().Rows(
      "QLM_LOCAL_DADOS",
      "SELECT NUMERO , FORMULARIO_ORIGEM , TAB_MASTER_ORIGEM , REG_MASTER_ORIGEM , "
      "REG_LOG_INCLUSAO , ROWVERSION , CLIENTE , EMISSAO , TOTAL FROM PEDIDOS"));
  EXPECT_EQ(
      site.local_server().Rows("QLM_LOCAL_DADOS", "SELECT LOGIN , NOME FROM USUARIOS"),
      (Rows{{"ana", "Ana Luíza"}, {"joao", "João Grilo"}, {"caldrim.sync", "Sincronização"}}));
  // This check runs after the second run too, so the exact list also shows that no script was
  // recorded twice.
  EXPECT_EQ(site.LocalColumn("QLM_LOCAL_DADOS", "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
            (std::vector<std::string>{"SCRIPT_001_VERSAO", "SCRIPT_002_CLIENTE_BALCAO"}));
  EXPECT_EQ(
      site.local_server().Rows("QLM_LOCAL_DADOS", "SELECT NOME , VALOR FROM PARAMETROS"),
      (Rows{{"VERSAO", "8.1"}, {"CLIENTE_BALCAO", "99"}, {"DICIONARIO", site.dictionary_name()}}));
  EXPECT_EQ(site.LocalColumn("QLM_LOCAL_DICIONARIO", "SELECT TABELA FROM TABELAS"),
            (std::vector<std::string>{"CLIENTES", "PEDIDOS"}));
  // Stored texts carry the dictionary name; the credentials stay placeholders.
  for (const auto& row : site.LocalInstructions()) {
    EXPECT_EQ(row.INSTRUCOES.find("QLM_LOCAL_BANCO_DICIONARIO"), std::string::npos) << row.SQL;
    if (row.SQL == "SYNC_PARAMETROS") {
      EXPECT_NE(row.INSTRUCOES.find("QLM_LOCAL_USUARIO / QLM_LOCAL_SENHA"), std::string::npos);
      EXPECT_NE(row.INSTRUCOES.find("'" + site.dictionary_name() + "'"), std::string::npos);
    }
  }
}

// Needs a site no run has touched: the first run must find tables to change, and the report rows
// are counted from zero. The runs share the site's databases, so the second is judged against what
// the first left.
void ExpectFirstAndSecondRun(Site& site, const std::function<ProgramRun()>& run_once) {
  // Log lines as the site's server can be held to.
  const auto as_run = [&](std::vector<std::string> lines) {
    // Applied to the expected lines as well as the logged ones, since the expected list has
    // SYNC_DICIONARIO before SYNC_CLIENTES and is itself not in name order.
    return InRunOrder(site, std::move(lines));
  };
  const ProgramRun first = run_once();
  EXPECT_EQ(first.process.exit_code, 0) << first.process.err;
  ExpectHeaders(first);
  EXPECT_EQ(as_run(LogMessages(first.log.value_or(""))), as_run(DemoFirstRunLog(site)));
  EXPECT_EQ(LogMessages(first.err.value_or("")), std::vector<std::string>{});
  ExpectDemoSiteSynchronized(site);

  auto reports = site.Reports();
  // Fatal, because the lines below index the first row.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].EMPRESA, "1207");
  ASSERT_TRUE(reports[0].LOG);
  // The report holds the log as the run wrote it.
  EXPECT_EQ(PaneMessages(*reports[0].LOG), LogMessages(first.log.value_or("")));
  EXPECT_EQ(as_run(PaneMessages(*reports[0].LOG)), as_run(DemoFirstRunLog(site)));
  // ERRO is optional, so this asks for an empty text; a null would fail.
  EXPECT_EQ(reports[0].ERRO, "");
  ExpectNoLeak(site, first);

  const ProgramRun second = run_once();
  EXPECT_EQ(second.process.exit_code, 0) << second.process.err;
  ExpectHeaders(second);
  // No script rerun, no table created or altered; the statements run again.
  EXPECT_EQ(as_run(LogMessages(second.log.value_or(""))), as_run(DemoSecondRunLog(site)));
  EXPECT_EQ(LogMessages(second.err.value_or("")), std::vector<std::string>{});
  // The sync statements have run again by now, so the same exact rows show that repeating them
  // adds no duplicates.
  ExpectDemoSiteSynchronized(site);
  reports = site.Reports();
  // Report rows accumulate: the first run's row stays at index 0 and the second run's is at index
  // 1.
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_TRUE(reports[1].LOG);
  // Compared without as_run: both texts come from the same run, so their order must agree on a
  // real server too.
  EXPECT_EQ(PaneMessages(*reports[1].LOG), LogMessages(second.log.value_or("")));
  EXPECT_EQ(reports[1].ERRO, "");
  ExpectNoLeak(site, second);
}

}  // namespace ortanvel::testing
