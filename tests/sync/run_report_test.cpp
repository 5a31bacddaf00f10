// The run report on a whole site: the row in SYNC_QLM_LOCAL against the log files and the panes,
// the company code, long and accented texts, and the silent failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sync/phases.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

struct ReportCase {
  const char* name;
  std::function<void(Site&)> arrange;
  bool row_expected;
  const char* empresa;  // when a row is expected
};

const std::vector<ReportCase> kCases = {
    {"DemoSite", [](Site&) {}, true, "1207"},
    {"RunWithErrors",
     [](Site& site) {
       // A failing user refresh, a failing one-time script, a failing statement.
       site.remote().Exec("QLM_DICIONARIO",
                          "UPDATE INSTRUCOES_SQL SET INSTRUCOES = 'UPDATE NAO_EXISTE SET A = 1' "
                          "WHERE SQL = 'LOOKUP_USUARIOS'");
       site.AddRemoteInstruction("SCRIPT_003_FALHA", "INSERT INTO FALTANDO ( A ) VALUES ( 1 );");
       site.AddLocalInstruction("SYNC_FALHA", "DELETE FROM TABELA_INEXISTENTE");
     },
     true, "1207"},
    {"EmptyCompanyTableReadsZero",
     [](Site& site) { site.local().Exec("QLM_LOCAL_DADOS", "DELETE FROM EMPRESA_LOCAL"); }, true,
     "0"},
    {"NonNumericFirstColumnSkipsTheReport",
     [](Site& site) {
       site.local().Exec("QLM_LOCAL_DADOS",
                         "DROP TABLE EMPRESA_LOCAL\nGO\nCREATE TABLE EMPRESA_LOCAL ( NOME "
                         "VARCHAR(60) , EMPRESA NUMERIC(6) )\nGO\nINSERT INTO EMPRESA_LOCAL ( NOME "
                         ", EMPRESA ) VALUES ( 'Loja São João' , 1207 )");
     },
     false, nullptr},
    {"CompanyTableMissingSkipsTheReport",
     [](Site& site) { site.local().Exec("QLM_LOCAL_DADOS", "DROP TABLE EMPRESA_LOCAL"); }, false,
     nullptr},
    {"ReportTableRefusingSkipsTheReport",
     [](Site& site) {
       // No ERRO column: the server refuses the insert.
       site.remote().Exec("QLM_CENTRAL",
                          "DROP TABLE SYNC_QLM_LOCAL\nGO\nCREATE TABLE SYNC_QLM_LOCAL ( ID "
                          "NUMERIC(10) IDENTITY PRIMARY KEY , EMPRESA NUMERIC(10) , LOG NTEXT )");
     },
     false, nullptr},
    {"RemoteDataDown",
     [](Site& site) {
       site.local().Exec("QLM_CONFIG", "UPDATE ACESSOS SET REMOTO_BANCO_DE_DADOS = 'QLM_FORA'");
     },
     false, nullptr},
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class RunReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(RunReport, RowAgainstTheLog) {
  const ReportCase& c = GetParam();
  Site site;
  c.arrange(site);
  SiteForm run(site);
  run.Run();

  // The report logs nothing of its own, failed or not: the panes end where the run's phases did.
  const auto log = run.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(PaneMessages(run.form().Log.Memo1.Text()), log);
  // The run ends normally: its connections close without an error.
  for (const auto& line : log)
    EXPECT_EQ(line.rfind("Erro Durante o Encerramento", 0), std::string::npos);

  if (!c.row_expected) {
    EXPECT_EQ(site.remote().Rows("QLM_CENTRAL", "SELECT COUNT(*) FROM SYNC_QLM_LOCAL"),
              (std::vector<std::vector<std::optional<std::string>>>{{"0"}}));
    return;
  }
  const auto reports = site.Reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto& row = reports.front();
  ASSERT_TRUE(row.EMPRESA && row.LOG && row.ERRO);
  EXPECT_EQ(*row.EMPRESA, c.empresa);
  // Exactly the panes, every line ended by CR LF.
  EXPECT_EQ(*row.LOG, run.form().Log.Memo1.Text());
  EXPECT_EQ(*row.ERRO, run.form().Log.Memo2.Text());
  // And the same lines as the files after their header (the stamps are taken apart).
  EXPECT_EQ(PaneMessages(*row.LOG), run.Log());
  EXPECT_EQ(PaneMessages(*row.ERRO), run.Err());
  EXPECT_TRUE(LeakedPasswords(site.passwords(), *row.LOG + *row.ERRO).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RunReport, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RunReportRow, ErrorsOfTheRunReachTheReport) {
  Site site;
  site.AddLocalInstruction("SYNC_FALHA", "DELETE FROM TABELA_INEXISTENTE");
  SiteForm run(site);
  run.Run();
  const auto reports = site.Reports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].ERRO);
  const auto err_lines = PaneMessages(*reports[0].ERRO);
  ASSERT_EQ(err_lines.size(), 1u) << *reports[0].ERRO;
  EXPECT_EQ(err_lines[0].rfind("Erro Durante o Sincronismo SYNC_FALHA ", 0), 0u) << err_lines[0];
}

// The report is the only thing the run writes to the remote data database.
TEST(RunReportRow, OnlyWriteToTheRemoteDataDatabase) {
  Site site;
  SiteForm run(site);
  run.Run();
  ASSERT_EQ(site.Reports().size(), 1u);
  std::vector<std::string> sent;
  for (const auto& text : StatementsOn(site.remote(), Site::kRemoteData)) {
    if (auto work = WithoutLockTimeout(text); !work.empty()) sent.push_back(std::move(work));
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("INSERT INTO SYNC_QLM_LOCAL"), std::string::npos) << sent[0];
}

// Another session holds the central report table locked far longer than the report may wait: the
// insert gives up after report_lock_timeout_seconds with the server's lock time-out, the run goes
// on to its end and the rest of the run is untouched.
TEST(RunReportRow, LockedReportTableEndsTheReportWithinItsWait) {
  Site site(SiteOptions{.remote_switches = {"--hold-lock", "SYNC_QLM_LOCAL=3600"}});
  Settings settings = site.MakeSettings();
  settings.report_lock_timeout_seconds = "1";
  SiteForm run(site, settings, site.Arguments());
  run.Run();

  EXPECT_FALSE(run.form().Context.Outcome.report_sent);
  EXPECT_TRUE(site.Reports().empty());
  site.remote().Stop();
  std::vector<std::string> sessions, errors;
  for (const JournalEntry& e : site.remote().Journal()) {
    if (e.event == "batch" || e.event == "rpc") {
      if (e.text.find("SET LOCK_TIMEOUT") != std::string::npos) sessions.push_back(e.text);
    }
    if (e.event == "error") errors.push_back(std::to_string(e.number) + " " + e.message);
  }
  // The report's session asked for a one-second wait, and the lock's time-out ended it.
  EXPECT_THAT(sessions, ::testing::Contains(::testing::HasSubstr("SET LOCK_TIMEOUT 1000")));
  EXPECT_EQ(errors, (std::vector<std::string>{"1222 Lock request time out period exceeded."}));
  // The one error line of the run says the report was not delivered, and why.
  const std::vector<std::string> err = run.Err();
  ASSERT_EQ(err.size(), 1u) << ::testing::PrintToString(err);
  EXPECT_THAT(err[0], ::testing::StartsWith("Relatório da Sincronização Não Enviado ao "
                                            "SYNC_QLM_LOCAL do Servidor Remoto: "));
  EXPECT_THAT(err[0], ::testing::HasSubstr("Lock request time out period exceeded."));
}

// Long texts arrive whole, accents intact, whatever the report columns' text type.
struct ColumnCase {
  const char* name;
  const char* type;
};
const std::vector<ColumnCase> kColumnCases = {
    {"Ntext", "NTEXT"},
    {"NvarcharMax", "NVARCHAR(MAX)"},
    {"Text", "TEXT"},
    {"VarcharMax", "VARCHAR(MAX)"},
};

void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class RunReportText : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(RunReportText, MegabyteLogArrivesWhole) {
  Site site({.content = SiteContent::Bare});
  site.remote().Exec("QLM_CENTRAL",
                     std::string("DROP TABLE SYNC_QLM_LOCAL\nGO\nCREATE TABLE SYNC_QLM_LOCAL ( "
                                 "ID NUMERIC(10) IDENTITY PRIMARY KEY , EMPRESA NUMERIC(10) , "
                                 "LOG ") +
                         GetParam().type + " , ERRO " + GetParam().type + " )");
  SiteForm run(site);
  run.Connect();
  // About 1.2 MB of ordinary lines and a few error lines, accented.
  for (int i = 0; i < 12000; ++i) {
    run.form().Log.AddLogLine(
        i % 1000 == 0 ? "S" : "N",
        "Linha " + std::to_string(i) + " ação, coração, pão; " + std::string(60, 'x'));
  }
  ASSERT_GT(run.form().Log.Memo1.Text().size(), 1'000'000u);
  SendRunReport(run.form().Context.ForReport());

  const auto reports = site.Reports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].LOG && reports[0].ERRO);
  EXPECT_EQ(reports[0].LOG->size(), run.form().Log.Memo1.Text().size());
  EXPECT_TRUE(*reports[0].LOG == run.form().Log.Memo1.Text());
  EXPECT_TRUE(*reports[0].ERRO == run.form().Log.Memo2.Text());
}

INSTANTIATE_TEST_SUITE_P(Columns, RunReportText, ::testing::ValuesIn(kColumnCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ortanvel::testing
