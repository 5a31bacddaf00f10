// The views shipped with the run record, on the central database (a stand-in's, or a real
// server's): a real run of the
// demo site fills its rows, a few other sites are written as their runs would have written them,
// and the views answer the operator's questions: which sites ran a script, failed it or have not
// yet, and whether they ran the text the dictionary holds now; which sites went silent; the latest
// run of each site.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/each_server.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_process.h"

namespace ortanvel::testing {
namespace {

using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

const std::filesystem::path kRecordScript =
    std::filesystem::path(ORTANVEL_SOURCE_DIR) / "packaging/central/run-record.sql";

// Runs of other sites as they would have arrived: (EMPRESA, minutes ago, exit status) and the
// script rows of the last of them.
constexpr char kOtherSites[] = R"(
INSERT INTO ORTANVEL_EXPECTED_SITE ( EMPRESA , DESCRICAO ) VALUES ( 1207 , 'Loja de teste' )
INSERT INTO ORTANVEL_EXPECTED_SITE ( EMPRESA , DESCRICAO ) VALUES ( 2 , 'Loja Norte' )
INSERT INTO ORTANVEL_EXPECTED_SITE ( EMPRESA , DESCRICAO ) VALUES ( 3 , 'Loja Sul' )
INSERT INTO ORTANVEL_EXPECTED_SITE ( EMPRESA , DESCRICAO ) VALUES ( 4 , 'Loja Leste' )
INSERT INTO ORTANVEL_EXPECTED_SITE ( EMPRESA , DESCRICAO ) VALUES ( 5 , 'Loja Oeste' )
INSERT INTO ORTANVEL_RUN ( EMPRESA , DESCRICAO , HOST , PROGRAM_VERSION , START_UTC , END_UTC , EXIT_STATUS , ERROR_COUNT , PHASES , REPORT_SENT , SUMMARY ) VALUES ( 2 , 'Loja Norte' , 'norte' , '0.1.0' , DATEADD(MINUTE, -70, GETUTCDATE()) , DATEADD(MINUTE, -70, GETUTCDATE()) , 0 , 0 , 'scripts=ok' , 1 , '{}' )
INSERT INTO ORTANVEL_RUN ( EMPRESA , DESCRICAO , HOST , PROGRAM_VERSION , START_UTC , END_UTC , EXIT_STATUS , ERROR_COUNT , PHASES , REPORT_SENT , SUMMARY ) VALUES ( 2 , 'Loja Norte' , 'norte' , '0.1.0' , DATEADD(MINUTE, -10, GETUTCDATE()) , DATEADD(MINUTE, -10, GETUTCDATE()) , 1 , 1 , 'scripts=failed' , 1 , '{}' )
INSERT INTO ORTANVEL_RUN_SCRIPT ( RUN_ID , SEQ , EMPRESA , SCRIPT , RESULT , ERROR_LINE , RUN_UTC , TEXT_SHA256 ) SELECT RUN_ID , 1 , 2 , 'SCRIPT_001_VERSAO' , 'failed' , 'Erro na Execução do Script SCRIPT_001_VERSAO Invalid object name ''PARAMETROS''.' , END_UTC , 'AB' FROM ORTANVEL_RUN WHERE HOST = 'norte' AND EXIT_STATUS = 1
INSERT INTO ORTANVEL_RUN ( EMPRESA , DESCRICAO , HOST , PROGRAM_VERSION , START_UTC , END_UTC , EXIT_STATUS , ERROR_COUNT , PHASES , REPORT_SENT , SUMMARY ) VALUES ( 4 , 'Loja Leste' , 'leste' , '0.1.0' , DATEADD(HOUR, -3, GETUTCDATE()) , DATEADD(HOUR, -3, GETUTCDATE()) , 0 , 0 , 'scripts=ok' , 1 , '{}' )
INSERT INTO ORTANVEL_RUN ( EMPRESA , DESCRICAO , HOST , PROGRAM_VERSION , START_UTC , END_UTC , EXIT_STATUS , ERROR_COUNT , PHASES , REPORT_SENT , SUMMARY ) VALUES ( 5 , 'Loja Oeste' , 'oeste' , '0.1.0' , DATEADD(MINUTE, -5, GETUTCDATE()) , DATEADD(MINUTE, -5, GETUTCDATE()) , 0 , 0 , 'scripts=ok' , 1 , '{}' )
)";

class CentralViews : public OnEachServer {
 protected:
  void SetUp() override {
    OnEachServer::SetUp();
    if (IsSkipped()) return;
    site_.emplace(Options());
    site_->remote_server().Exec(std::string(Site::kRemoteData),
                                ReadFileText(kRecordScript).value());
    ProgramSpec spec;
    spec.settings_lines = "run_record = yes\n";
    const ProgramRun run = RunProgram(*site_, work_.path(), spec);
    ASSERT_EQ(run.process.exit_code, 0);
    site_->remote_server().Exec(std::string(Site::kRemoteData), kOtherSites);
  }

  // Rows of a select on the central data database, keyed by their first column.
  std::map<std::string, std::vector<std::optional<std::string>>> ByFirst(const std::string& sql) {
    std::map<std::string, std::vector<std::optional<std::string>>> rows;
    for (auto& row : site_->remote_server().Rows(std::string(Site::kRemoteData), sql))
      rows[row[0].value_or("<null>")] = row;
    return rows;
  }

  std::optional<Site> site_;
  ScratchDir work_;
};

TEST_P(CentralViews, ScriptStatusTellsRanFailedPendingAndTextDrift) {
  if (site_->real_server() != nullptr && site_->real_server()->babelfish())
    GTEST_SKIP() << "Babelfish departs from SQL Server: CONVERT(VARCHAR(64), <varbinary>, 2) gives "
                    "the bytes themselves, not their hexadecimal digits, so the view cannot "
                    "compare a script's digest with the dictionary's text there";
  const std::string query =
      "SELECT EMPRESA , RESULT , ERROR_LINE , TEXT_MATCHES FROM ORTANVEL_SCRIPT_STATUS WHERE "
      "SCRIPT = 'SCRIPT_001_VERSAO'";
  auto status = ByFirst(query);
  ASSERT_EQ(status.size(), 5u);
  EXPECT_EQ(status["1207"][1], "ran");
  EXPECT_EQ(status["1207"][2], std::nullopt);
  EXPECT_EQ(status["1207"][3], "1") << "the site ran the dictionary's text as it stands";
  EXPECT_EQ(status["2"][1], "failed");
  EXPECT_THAT(status["2"][2].value_or(""), HasSubstr("Invalid object name 'PARAMETROS'."));
  EXPECT_EQ(status["2"][3], "0");
  for (const char* pending : {"3", "4", "5"}) {
    EXPECT_EQ(status[pending][1], "pending") << pending;
    EXPECT_EQ(status[pending][3], std::nullopt) << pending;
  }

  // The script edited in the dictionary after the site ran it.
  site_->remote_server().Exec(std::string(site_->dictionary_name()),
                              "UPDATE INSTRUCOES_SQL SET INSTRUCOES = 'SELECT 1' WHERE SQL = "
                              "'SCRIPT_001_VERSAO'");
  status = ByFirst(query);
  EXPECT_EQ(status["1207"][1], "ran");
  EXPECT_EQ(status["1207"][3], "0");

  // A script published but run nowhere yet is pending everywhere.
  site_->remote_server().Exec(std::string(site_->dictionary_name()),
                              "INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( "
                              "'SCRIPT_009_NOVO' , 'SELECT 1' )");
  const auto fresh = ByFirst(
      "SELECT EMPRESA , RESULT FROM ORTANVEL_SCRIPT_STATUS WHERE SCRIPT = 'SCRIPT_009_NOVO'");
  ASSERT_EQ(fresh.size(), 5u);
  for (const auto& [empresa, row] : fresh) EXPECT_EQ(row[1], "pending") << empresa;
}

TEST_P(CentralViews, SilentSitesAreThoseWithoutASuccessfulRunInAnHour) {
  const auto state = ByFirst("SELECT EMPRESA , STATE , LAST_RUN_UTC FROM ORTANVEL_SITE_STATUS");
  ASSERT_EQ(state.size(), 5u);
  EXPECT_EQ(state.at("1207")[1], "ok");
  EXPECT_EQ(state.at("2")[1], "failing") << "it ran, but its last successful run is 70 min old";
  EXPECT_EQ(state.at("3")[1], "never reported");
  EXPECT_EQ(state.at("3")[2], std::nullopt);
  EXPECT_EQ(state.at("4")[1], "silent");
  EXPECT_EQ(state.at("5")[1], "ok");

  const auto silent = ByFirst("SELECT EMPRESA , STATE FROM ORTANVEL_SILENT_SITE");
  EXPECT_EQ(silent.size(), 3u);
  for (const char* empresa : {"2", "3", "4"}) EXPECT_EQ(silent.count(empresa), 1u) << empresa;
}

TEST_P(CentralViews, LastRunIsTheNewestRunOfEachSite) {
  const auto last = ByFirst("SELECT EMPRESA , EXIT_STATUS , HOST , PHASES FROM ORTANVEL_LAST_RUN");
  ASSERT_EQ(last.size(), 4u) << "one row per site that reported";
  EXPECT_EQ(last.at("2")[1], "1") << "the run of 10 minutes ago, not the one of 70";
  EXPECT_EQ(last.at("4")[2], "leste");
  EXPECT_THAT(last.at("1207")[3].value_or(""), HasSubstr("report=ok"));
}

// The retention job deletes what is older than it keeps, in the record and in SYNC_QLM_LOCAL,
// whose rows get their time when the job first sees them.
TEST_P(CentralViews, RetentionKeepsTheLastDays) {
  const std::string central(Site::kRemoteData);
  site_->remote_server().Exec(
      central,
      "INSERT INTO ORTANVEL_RUN ( EMPRESA , DESCRICAO , HOST , PROGRAM_VERSION , START_UTC , "
      "END_UTC , EXIT_STATUS , ERROR_COUNT , PHASES , REPORT_SENT , SUMMARY ) VALUES ( 2 , "
      "'Loja Norte' , 'norte' , '0.1.0' , DATEADD(DAY, -100, GETUTCDATE()) , DATEADD(DAY, -100, "
      "GETUTCDATE()) , 0 , 0 , 'scripts=ok' , 1 , '{}' )\n"
      "INSERT INTO ORTANVEL_RUN_SCRIPT ( RUN_ID , SEQ , EMPRESA , SCRIPT , RESULT , ERROR_LINE , "
      "RUN_UTC , TEXT_SHA256 ) SELECT RUN_ID , 1 , 2 , 'SCRIPT_000_ANTIGO' , 'ran' , NULL , "
      "START_UTC , 'AB' FROM ORTANVEL_RUN WHERE START_UTC < DATEADD(DAY, -90, GETUTCDATE())");
  const auto count = [&](const std::string& table) {
    return site_->remote_server()
        .Rows(central, "SELECT COUNT(*) FROM " + table)
        .at(0)
        .at(0)
        .value_or("");
  };
  ASSERT_EQ(count("ORTANVEL_RUN"), "6");
  ASSERT_EQ(count("ORTANVEL_RUN_SCRIPT"), "4");
  ASSERT_EQ(count("SYNC_QLM_LOCAL"), "1");

  site_->remote_server().Exec(central, "EXEC ORTANVEL_RETENTION @KEEP_DAYS = 90");
  EXPECT_EQ(count("ORTANVEL_RUN"), "5");
  EXPECT_EQ(count("ORTANVEL_RUN_SCRIPT"), "3");
  EXPECT_EQ(count("SYNC_QLM_LOCAL"), "1") << "a report row of unknown age is stamped, not deleted";
  EXPECT_EQ(count("SYNC_QLM_LOCAL WHERE RECEBIDO_UTC IS NULL"), "0");

  // That row 100 days later.
  site_->remote_server().Exec(
      central, "UPDATE SYNC_QLM_LOCAL SET RECEBIDO_UTC = DATEADD(DAY, -100, GETUTCDATE())");
  site_->remote_server().Exec(central, "EXEC ORTANVEL_RETENTION 90");
  EXPECT_EQ(count("SYNC_QLM_LOCAL"), "0");
  EXPECT_EQ(count("ORTANVEL_RUN"), "5");
}

INSTANTIATE_ON_EACH_SERVER(CentralViews);

}  // namespace
}  // namespace ortanvel::testing
