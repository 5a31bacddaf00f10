// The run record on the central server: the shipped tables on the central database (a stand-in's,
// or a real server's), a real run of the program writing its rows, what a missing table does, and
// the spool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sync/text_digest.h"
#include "tests/support/each_server.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_process.h"

namespace ortanvel::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

const std::filesystem::path kRecordScript =
    std::filesystem::path(ORTANVEL_SOURCE_DIR) / "packaging/central/run-record.sql";

std::string ShippedRecordScript() { return ReadFileText(kRecordScript).value(); }

std::string ThisHost() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

constexpr char kRecordOn[] = "run_record = yes\n";

// A run of the program in `work` with the run record on.
ProgramRun RunRecording(const Site& site, const ScratchDir& work) {
  ProgramSpec spec;
  spec.settings_lines = kRecordOn;
  return RunProgram(site, work.path(), spec);
}

// The texts of the requests the central's data database received.
std::vector<std::string> CentralRequests(Site& site) {
  return StatementsOn(site.remote(), Site::kRemoteData);
}

std::size_t IndexOf(const std::vector<std::string>& texts, std::string_view part) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].find(part) != std::string::npos) return i;
  }
  return texts.size();
}

class CentralRecord : public OnEachServer {};

TEST_P(CentralRecord, DemoRunLeavesItsRunRowAndOneRowPerScript) {
  Site site(Options());
  site.remote_server().Exec(std::string(Site::kRemoteData), ShippedRecordScript());
  ScratchDir work;
  const ProgramRun run = RunRecording(site, work);
  ASSERT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.err.value_or("").find("ORTANVEL_RUN"), std::string::npos) << *run.err;

  const Rows runs = site.remote_server().Rows(
      std::string(Site::kRemoteData),
      "SELECT EMPRESA , DESCRICAO , HOST , PROGRAM_VERSION , EXIT_STATUS , ERROR_COUNT , PHASES , "
      "REPORT_SENT , SUMMARY , START_UTC , END_UTC FROM ORTANVEL_RUN");
  ASSERT_EQ(runs.size(), 1u);
  const auto& row = runs[0];
  EXPECT_EQ(row[0], "1207");
  EXPECT_EQ(row[1], "Loja de teste");
  EXPECT_EQ(row[2], ThisHost());
  EXPECT_EQ(row[3], ORTANVEL_VERSION);
  EXPECT_EQ(row[4], "0");
  EXPECT_EQ(row[5], "0");
  EXPECT_EQ(row[6],
            "connect=ok dictionary=ok users=ok schema=ok scripts=ok rewrite=ok "
            "sync_statements=ok report=ok close=skipped");
  EXPECT_EQ(row[7], "1");
  const nlohmann::json summary = nlohmann::json::parse(row[8].value_or("{}"));
  EXPECT_EQ(summary.at("exit_status"), 0);
  EXPECT_EQ(summary.at("report_sent"), true);
  EXPECT_EQ(summary.at("arguments").get<std::vector<std::string>>(), site.Arguments());
  EXPECT_LE(row[9].value_or(""), row[10].value_or(""));

  // The demo's two one-time scripts, each with the digest of its text in the dictionary.
  const Rows dictionary = site.remote_server().Rows(
      std::string(site.dictionary_name()),
      "SELECT SQL , INSTRUCOES FROM INSTRUCOES_SQL WHERE SQL LIKE 'SCRIPT_%' ORDER BY SQL");
  const Rows scripts = site.remote_server().Rows(
      std::string(Site::kRemoteData),
      "SELECT S.SCRIPT , S.RESULT , S.ERROR_LINE , S.TEXT_SHA256 , S.EMPRESA FROM "
      "ORTANVEL_RUN_SCRIPT S JOIN ORTANVEL_RUN R ON R.RUN_ID = S.RUN_ID ORDER BY S.SCRIPT");
  ASSERT_EQ(scripts.size(), 2u);
  ASSERT_EQ(dictionary.size(), 2u);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i][0], dictionary[i][0]);
    EXPECT_EQ(scripts[i][1], "ran");
    EXPECT_EQ(scripts[i][2], std::nullopt);
    EXPECT_EQ(scripts[i][3], TextSha256(dictionary[i][1].value()));
    EXPECT_EQ(scripts[i][4], "1207");
  }

  // One request, after the report row, which stays as it was: what the central server received
  // only a stand-in's journal tells.
  if (site.real_server() != nullptr) return;
  const auto requests = CentralRequests(site);
  const std::size_t report = IndexOf(requests, "INSERT INTO SYNC_QLM_LOCAL");
  const std::size_t record = IndexOf(requests, "INSERT INTO ORTANVEL_RUN");
  ASSERT_LT(report, requests.size());
  ASSERT_LT(record, requests.size());
  EXPECT_LT(report, record);
  EXPECT_THAT(requests[report],
              HasSubstr("INSERT INTO SYNC_QLM_LOCAL ( EMPRESA , LOG , ERRO ) VALUES ( @P1 , @P2 , "
                        "@P3 )"));
  EXPECT_EQ(std::count_if(
                requests.begin(), requests.end(),
                [](const std::string& t) { return t.find("ORTANVEL_RUN") != std::string::npos; }),
            1);
  ASSERT_EQ(site.Reports().size(), 1u);
}

TEST_P(CentralRecord, FailedScriptIsRecordedWithItsErrorLine) {
  Site site(Options());
  site.remote_server().Exec(std::string(Site::kRemoteData), ShippedRecordScript());
  site.AddRemoteInstruction("SCRIPT_003_QUEBRADO",
                            "INSERT INTO TABELA_QUE_NAO_EXISTE ( A ) VALUES ( 1 )");
  ScratchDir work;
  const ProgramRun run = RunRecording(site, work);
  ASSERT_EQ(run.process.exit_code, 0);
  const Rows failed = site.remote_server().Rows(
      std::string(Site::kRemoteData),
      "SELECT S.ERROR_LINE , R.EXIT_STATUS , R.ERROR_COUNT FROM ORTANVEL_RUN_SCRIPT S JOIN "
      "ORTANVEL_RUN R ON R.RUN_ID = S.RUN_ID WHERE S.RESULT = 'failed'");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0][0].value_or(""),
              HasSubstr("Erro na Execução do Script SCRIPT_003_QUEBRADO "));
  // The server's words (Babelfish departs from SQL Server there: the name in lower case).
  const bool lower_case_names = site.real_server() != nullptr && site.real_server()->babelfish();
  EXPECT_THAT(failed[0][0].value_or(""),
              HasSubstr(lower_case_names ? "tabela_que_nao_existe" : "TABELA_QUE_NAO_EXISTE"));
  EXPECT_THAT(LogMessages(run.err.value_or("")), Contains(failed[0][0].value_or("")));
  EXPECT_EQ(failed[0][1], "1");
  EXPECT_EQ(failed[0][2], "1");
}

// A first run of many scripts: more script rows than one request carries, all of them on the
// run's row, each once.
TEST_P(CentralRecord, ManyScriptsAreAllRecorded) {
  Site site(Options());
  site.remote_server().Exec(std::string(Site::kRemoteData), ShippedRecordScript());
  constexpr int kScripts = 450;
  std::string inserts;
  for (int i = 0; i < kScripts; ++i) {
    inserts += "INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( 'SCRIPT_9" +
               std::to_string(1000 + i) + "' , 'SELECT " + std::to_string(i) + "' )\n";
  }
  site.remote_server().Exec(std::string(site.dictionary_name()), inserts);
  ScratchDir work;
  const ProgramRun run = RunRecording(site, work);
  ASSERT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.err.value_or("").find("ORTANVEL_RUN"), std::string::npos) << *run.err;
  const Rows counts = site.remote_server().Rows(
      std::string(Site::kRemoteData),
      "SELECT COUNT(*) , COUNT(DISTINCT SEQ) , COUNT(DISTINCT SCRIPT) , MAX(SEQ) , "
      "COUNT(DISTINCT RUN_ID) FROM ORTANVEL_RUN_SCRIPT WHERE RUN_ID = ( SELECT MAX(RUN_ID) FROM "
      "ORTANVEL_RUN )");
  const std::string all = std::to_string(kScripts + 2);
  EXPECT_EQ(counts.at(0), (std::vector<std::optional<std::string>>{all, all, all, all, "1"}));
}

// Without the tables the run logs one line and keeps its record; its exit status is the one of a
// run whose report was not delivered. Once the tables exist the next run sends the kept record
// first, with its own times, then its own.
TEST_P(CentralRecord, MissingTablesKeepTheRecordForTheNextRun) {
  Site site(Options());
  ScratchDir work;
  ProgramSpec spec;
  spec.settings_lines = std::string(kRecordOn) + "exit_status = errors\n";
  const ProgramRun first = RunProgram(site, work.path(), spec);
  EXPECT_EQ(first.process.exit_code, 1);
  const auto errors = LogMessages(first.err.value_or(""));
  ASSERT_EQ(errors.size(), 1u) << first.err.value_or("");
  EXPECT_THAT(errors[0], HasSubstr("Registro da Execução Não Gravado no Servidor Central"));
  EXPECT_THAT(errors[0], HasSubstr("ORTANVEL_RUN"));
  const nlohmann::json summary =
      nlohmann::json::parse(ReadFileText(work.path() / "Ortanvel.json").value_or("{}"));
  EXPECT_EQ(summary.at("exit_status"), 1);
  ASSERT_EQ(site.Reports().size(), 1u) << "the report itself was delivered";
  std::vector<std::filesystem::path> spooled;
  for (const auto& entry : std::filesystem::directory_iterator(work.path() / "Ortanvel.spool"))
    spooled.push_back(entry.path());
  ASSERT_EQ(spooled.size(), 1u);

  site.remote_server().Exec(std::string(Site::kRemoteData), ShippedRecordScript());
  const ProgramRun second = RunProgram(site, work.path(), spec);
  EXPECT_EQ(second.process.exit_code, 0);
  EXPECT_EQ(LogMessages(second.err.value_or("")), std::vector<std::string>{});
  const Rows runs = site.remote_server().Rows(
      std::string(Site::kRemoteData),
      "SELECT START_UTC , PHASES , RUN_ID FROM ORTANVEL_RUN ORDER BY RUN_ID");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_LT(runs[0][0].value_or(""), runs[1][0].value_or("")) << "the older run went first";
  EXPECT_THAT(runs[0][1].value_or(""), HasSubstr("scripts=ok"));
  const Rows scripts = site.remote_server().Rows(std::string(Site::kRemoteData),
                                                 "SELECT RUN_ID FROM ORTANVEL_RUN_SCRIPT");
  EXPECT_EQ(scripts.size(), 2u) << "the first run ran both scripts, the second none";
  for (const auto& s : scripts) EXPECT_EQ(s[0], runs[0][2]);
  EXPECT_TRUE(std::filesystem::is_empty(work.path() / "Ortanvel.spool"));
}

INSTANTIATE_ON_EACH_SERVER(CentralRecord);

}  // namespace
}  // namespace ortanvel::testing
