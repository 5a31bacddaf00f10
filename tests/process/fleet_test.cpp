// `ortanvel fleet` over a run record of many sites on the central database (a stand-in's, or a
// real server's): the program
// reads it with its own login and shows failing and silent sites first, as text, JSON and one
// self-contained page, which headless Chromium renders; its exit status tells a monitoring job
// whether every expected site ran successfully within the hour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/each_server.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_process.h"

namespace ortanvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds SQL text for a run record, loads it into a site's central database, runs the program
// there as a child process and checks exit status, output and files. The fixture creates the site
// and its login, FillRecord adds the tables and rows, and Fleet starts the program with the login
// in its settings. FillRecord has to come before Fleet wherever rows are expected; the usage test
// leaves it out because it needs a database without the tables. The expected counts and state
// order in the tests follow from the site numbers FillRecord uses, so both change together.
const std::filesystem::path kRecordScript =
    std::filesystem::path(ORTANVEL_SOURCE_DIR) / "packaging/central/run-record.sql";
constexpr char kFleetLogin[] = "ortanvel.fleet";
constexpr char kFleetPassword[] = "Fla1Se1Rd8Ku0Ue3Tb3";

// A run of site `empresa` that ended `minutes` ago with `exit_status`.
std::string RunRow(int empresa, int minutes, int exit_status) {
  // The server works out the time from its own UTC clock when the row goes in, so the clock and
  // time zone of the test machine play no part in the ages.
  const std::string when = "DATEADD(MINUTE, -" + std::to_string(minutes) + ", GETUTCDATE())";
  return "INSERT INTO ORTANVEL_RUN ( EMPRESA , DESCRICAO , HOST , PROGRAM_VERSION , START_UTC , "
         "END_UTC , EXIT_STATUS , ERROR_COUNT , PHASES , REPORT_SENT , SUMMARY ) VALUES ( " +
         std::to_string(empresa) + " , 'Loja " + std::to_string(empresa) + "' , 'host" +
         std::to_string(empresa) + "' , '0.1.0' , " + when + " , " + when + " , " +
         std::to_string(exit_status) + " , " + std::to_string(exit_status == 0 ? 0 : 2) +
         " , 'scripts=ok' , 1 , '{}' )\n";
}

// The row attaches itself to the site's run with the highest RUN_ID, so the matching RunRow must
// come earlier in the SQL. Without one, MAX still yields a row, with a NULL RUN_ID.
std::string ScriptRow(int empresa, int minutes, const std::string& script, bool ran) {
  return "INSERT INTO ORTANVEL_RUN_SCRIPT ( RUN_ID , SEQ , EMPRESA , SCRIPT , RESULT , ERROR_LINE "
         ", RUN_UTC , TEXT_SHA256 ) SELECT MAX(RUN_ID) , 1 , " +
         std::to_string(empresa) + " , '" + script + "' , " +
         (ran ? "'ran' , NULL" : "'failed' , 'Erro na Execução do Script " + script + " x'") +
         " , DATEADD(MINUTE, -" + std::to_string(minutes) +
         ", GETUTCDATE()) , 'AB' FROM ORTANVEL_RUN WHERE EMPRESA = " + std::to_string(empresa) +
         "\n";
}

// Each test gets its own site and scratch directory. The site sits in an optional because it can
// only be built once the base SetUp has decided whether the test runs at all.
class FleetCommandTest : public OnEachServer {
 protected:
  // The fleet's own login on the central server.
  void SetUp() override {
    // A skip inside the base SetUp only returns from that function, so IsSkipped has to be asked
    // here before a site is built.
    OnEachServer::SetUp();
    if (IsSkipped()) return;
    site_.emplace(
        Options({.remote_switches = {"--login", std::string(kFleetLogin) + ":" + kFleetPassword}}));
    // The --login switch above is one way to make the login known; where there is a real server,
    // the login is set on it directly.
    if (site_->real_server() != nullptr)
      site_->real_server()->SetLogin(kFleetLogin, kFleetPassword);
  }

  // 40 sites: 1..30 ran well 5 minutes ago (odd ones ran SCRIPT_100_PRECO, 3 of them failed it),
  // 31..34 failing (their last good run is 2 h old), 35..37 silent (3 h), 38..40 never reported;
  // 99 reports without being expected.
  void FillRecord(bool only_well_sites = false) {
    // The leading newline keeps GO on a line of its own even if the script ends without one, so
    // the inserts start a new batch after the tables' script.
    std::string sql = ReadFileText(kRecordScript).value() + "\nGO\n";
    // With only the well sites, the expected list stops at 30 and the loops for 31 to 37 are still
    // run, adding runs of sites nobody expects, as site 99 is. None of them may spoil the exit
    // status.
    const int last = only_well_sites ? 30 : 40;
    for (int site = 1; site <= last; ++site) {
      sql += "INSERT INTO ORTANVEL_EXPECTED_SITE ( EMPRESA , DESCRICAO ) VALUES ( " +
             std::to_string(site) + " , 'Loja " + std::to_string(site) + "' )\n";
    }
    for (int site = 1; site <= 30; ++site) {
      sql += RunRow(site, 5, 0);
      // The odd sites 1 to 29 make 15 script rows: 1, 3 and 5 fail, and the other 12 ran. The runs
      // themselves still exit with 0, so these sites count as well.
      if (site % 2 == 1) sql += ScriptRow(site, 5, "SCRIPT_100_PRECO", site > 6);
    }
    // The good run goes in before the failing one, so the failure is the newer by time and by
    // insertion. The older run is what gives these sites a last success.
    for (int site = 31; site <= 34; ++site) sql += RunRow(site, 120, 0) + RunRow(site, 10, 1);
    for (int site = 35; site <= 37; ++site) sql += RunRow(site, 180, 0);
    sql += RunRow(99, 5, 0);
    site_->remote_server().Exec(std::string(Site::kRemoteData), sql);
  }

  // The flags follow the three fixed arguments, so a case with fewer arguments cannot use this
  // helper.
  ProgramRun Fleet(std::vector<std::string> flags) {
    ProgramSpec spec;
    spec.arguments = {"fleet", site_->remote_server().server(), std::string(Site::kRemoteData)};
    for (auto& flag : flags) spec.arguments.push_back(std::move(flag));
    spec.settings_lines =
        std::string("fleet_login = ") + kFleetLogin + "\nfleet_password = " + kFleetPassword + "\n";
    return RunProgram(*site_, work_.path(), spec);
  }

  std::optional<Site> site_;
  ScratchDir work_;
};

TEST_P(FleetCommandTest, JsonListsFailingAndSilentSitesFirst) {
  FillRecord();
  const ProgramRun run = Fleet({"--json"});
  EXPECT_EQ(run.process.exit_code, 1) << run.process.err;
  const nlohmann::json fleet = nlohmann::json::parse(run.process.out);
  EXPECT_EQ(fleet.at("all_well"), false);
  std::vector<std::string> states;
  for (const auto& site : fleet.at("sites")) states.push_back(site.at("state"));
  // This has to stop the test on a mismatch, since the lines below index up to the eleventh state.
  // The 41 are the 40 expected sites plus site 99: 4 failing, 3 silent, 3 never reported, 1 not
  // expected and 30 ok.
  ASSERT_EQ(states.size(), 41u);
  const std::vector<std::string> head(states.begin(), states.begin() + 10);
  EXPECT_EQ(head, (std::vector<std::string>{"failing", "failing", "failing", "failing", "silent",
                                            "silent", "silent", "never reported", "never reported",
                                            "never reported"}));
  EXPECT_EQ(states[10], "not expected");
  EXPECT_EQ(std::count(states.begin(), states.end(), "ok"), 30);
  const auto& failing = fleet.at("sites").at(0);
  EXPECT_EQ(failing.at("exit_status"), 1);
  // The age must come from the run 10 minutes ago, not the good one 120 minutes ago. The tolerance
  // of one minute covers the time between filling the record and reading it.
  EXPECT_NEAR(failing.at("age_minutes").get<double>(), 10, 1);
  EXPECT_NE(failing.at("last_success_utc"), nullptr);
  const auto& script = fleet.at("scripts").at(0);
  EXPECT_EQ(script.at("script"), "SCRIPT_100_PRECO");
  EXPECT_EQ(script.at("ran"), 12);
  EXPECT_EQ(script.at("failed"), 3);
  // Pending counts expected sites with no result for the script: 40 less 12 that ran and 3 that
  // failed.
  EXPECT_EQ(script.at("pending"), 25);
  // Reads only: its session sent nothing but SELECTs (only a stand-in's journal tells).
  if (site_->real_server() != nullptr) return;
  // Statements that do not mention ORTANVEL are passed over, so only access to the record's own
  // tables is held to SELECT. Checks added below this loop would not run on a real server, because
  // the test has returned by then.
  for (const auto& entry : site_->remote().Journal()) {
    if ((entry.event == "batch" || entry.event == "rpc") &&
        entry.text.find("ORTANVEL") != std::string::npos) {
      EXPECT_THAT(WithoutLockTimeout(entry.text), ::testing::StartsWith("SELECT")) << entry.text;
    }
  }
}

TEST_P(FleetCommandTest, ExitsZeroWhenEveryExpectedSiteRanWell) {
  FillRecord(/*only_well_sites=*/true);
  const ProgramRun run = Fleet({});
  EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
  // The sentence must appear although three sites failed the script and site 99 is not expected:
  // the verdict rests on the runs of expected sites.
  EXPECT_THAT(run.process.out, HasSubstr("Every expected site ran successfully within the hour."));
  EXPECT_THAT(run.process.out, HasSubstr("SCRIPT_100_PRECO"));
}

// One command line with the exit status it must give: 64 where the arguments themselves are
// refused, 1 where they are accepted but the record cannot be read.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int exit_code;
};

TEST_P(FleetCommandTest, WrongCommandLinesAndUnreadableRecords) {
  const std::vector<UsageCase> cases = {
      {"UnknownFlag", {"fleet", "srv", "DB", "--csv"}, 64},
      {"OneArgument", {"fleet", "srv"}, 64},
      {"HtmlWithoutFile", {"fleet", "srv", "DB", "--html"}, 64},
      {"JsonAndHtml", {"fleet", "srv", "DB", "--json", "--html", "x.html"}, 64},
      // No tables yet: the record cannot be read, which is no well fleet.
      {"NoTables", {"fleet", site_->remote_server().server(), std::string(Site::kRemoteData)}, 1},
  };
  for (const UsageCase& c : cases) {
    ProgramSpec spec;
    spec.arguments = c.arguments;
    spec.settings_lines =
        std::string("fleet_login = ") + kFleetLogin + "\nfleet_password = " + kFleetPassword + "\n";
    const ProgramRun run = RunProgram(*site_, work_.path(), spec);
    EXPECT_EQ(run.process.exit_code, c.exit_code) << c.name << ": " << run.process.err;
    EXPECT_FALSE(run.process.err.empty()) << c.name;
    EXPECT_THAT(run.process.err, Not(HasSubstr(kFleetPassword))) << c.name;
    // All cases share one working directory, so a log left by one case would fail the later ones
    // too.
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "Ortanvel.LOG")) << c.name;
  }
}

// The page as Chromium sees it: its text in the order failing, silent, never reported, and a
// screenshot of it.
TEST_P(FleetCommandTest, HtmlPageRendersInHeadlessChromium) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  FillRecord();
  const auto page = work_.path() / "fleet.html";
  const ProgramRun run = Fleet({"--html", page.string()});
  EXPECT_EQ(run.process.exit_code, 1) << run.process.err;
  const std::string html = ReadFileText(page).value_or("");
  // Self-contained: nothing to fetch.
  EXPECT_THAT(html, Not(HasSubstr("src=")));
  EXPECT_THAT(html, Not(HasSubstr("href=")));
  EXPECT_THAT(html, Not(HasSubstr("@import")));

  // A fresh profile keeps both browser starts away from the profile of whoever runs the tests.
  ScratchDir profile;
  const std::vector<std::string> common = {"--headless", "--no-sandbox", "--disable-gpu",
                                           "--user-data-dir=" + profile.path().string()};
  ProcessSpec dump;
  dump.program = "/usr/bin/chromium";
  dump.arguments = common;
  // Chromium prints the document as it stands after parsing, so the checks below see what the
  // browser made of the page, not the file's raw text.
  dump.arguments.push_back("--dump-dom");
  dump.arguments.push_back("file://" + page.string());
  const ProcessResult dom = RunProcess(dump);
  ASSERT_EQ(dom.exit_code, 0) << dom.err;
  // Each find gives the first cell with that state, so comparing positions compares where the
  // groups begin. A missing silent or never reported cell yields npos, the largest value, and
  // fails the comparison that has it on the left.
  const std::size_t failing = dom.out.find("<td>failing</td>");
  const std::size_t silent = dom.out.find("<td>silent</td>");
  const std::size_t never = dom.out.find("<td>never reported</td>");
  const std::size_t ok = dom.out.find("<td>ok</td>");
  ASSERT_NE(failing, std::string::npos) << dom.out;
  EXPECT_LT(failing, silent);
  EXPECT_LT(silent, never);
  EXPECT_LT(never, ok);
  EXPECT_THAT(dom.out, HasSubstr("some expected sites had no successful run within the hour."));
  EXPECT_THAT(dom.out, HasSubstr("<td>SCRIPT_100_PRECO</td>"));

  const auto shot = work_.path() / "fleet.png";
  ProcessSpec screenshot;
  screenshot.program = "/usr/bin/chromium";
  screenshot.arguments = common;
  screenshot.arguments.push_back("--window-size=1200,1400");
  screenshot.arguments.push_back("--screenshot=" + shot.string());
  screenshot.arguments.push_back("file://" + page.string());
  const ProcessResult taken = RunProcess(screenshot);
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  const std::string png = ReadFileText(shot).value_or("");
  // Stopping here on a missing or tiny picture also protects the next line, as substr(1, 3) throws
  // on an empty string.
  ASSERT_GT(png.size(), 10000u) << "a page with its tables, not a blank one";
  // A PNG file starts with one non-text byte followed by these three letters, hence the offset of
  // 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

// TEST_P only defines the tests; they run through this instantiation.
INSTANTIATE_ON_EACH_SERVER(FleetCommandTest);

}  // namespace
}  // namespace ortanvel::testing
