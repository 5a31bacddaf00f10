// The site lock on a whole site: taken on the local data database right after that connection
// opens, held for the run, gone with the connection; a run that finds it held does nothing more.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/demo_site.h"
#include "tests/support/odbc_client.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kBusy[] = "Outra Sincronização deste Local está em Andamento";
constexpr char kG0[] = "Erro Durante a Conexão com QLM_CONFIG do Servidor Local ";

const std::vector<std::string> kUpToLocalData = {
    "Conectando ao QLM_CONFIG", "Conexão com QLM_CONFIG Estabelecida",
    "Conectando ao Banco de Dados Local", "Conexão com Banco de Dados Local Estabelecida"};

// Another session on the local server, as a second run of the site would be.
std::unique_ptr<OdbcClient> SessionOn(Site& site, const std::string& database) {
  return std::make_unique<OdbcClient>(FreeTdsConnectionString(
      site.local(), std::string(contract::kSiteLogin), site.passwords().site, database));
}

// The site lock's answer for that session: 0 granted, -1 held by another session.
int TakeSiteLock(OdbcClient& session) {
  const auto results = session.Execute(std::string(contract::kSiteLockSql));
  for (const auto& r : results)
    if (!r.rows.empty()) return std::stoi(r.rows.at(0).at(0).value_or("NULL"));
  return -1000;
}

// The run's connections that the server has not seen closed.
std::set<int> OpenRunConnections(const Standin& standin) {
  std::set<int> open;
  for (const auto& e : standin.Journal()) {
    if (e.event == "login" && e.ok && e.app != "ortanvel-tests") open.insert(e.conn);
    if (e.event == "close" || e.event == "drop") open.erase(e.conn);
  }
  return open;
}

// Every connection the run logged in with was closed again. The server notes a close when it
// reads the end of the connection, which may come a moment after the run has returned.
void ExpectEveryRunConnectionClosed(const Standin& standin) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!OpenRunConnections(standin).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(OpenRunConnections(standin), IsEmpty()) << JournalText(standin);
}

struct HolderCase {
  const char* name;
  std::optional<std::string> held_on;  // a database where another session holds the lock first
  bool busy;
};
void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

const HolderCase kHolders[] = {
    {"NoOtherRun", std::nullopt, false},
    {"HeldOnTheLocalDataDatabase", std::string(Site::kLocalData), true},
    // The lock is the local data database's: the same name elsewhere is another lock.
    {"HeldOnAnotherDatabase", std::string(Site::kLocalDictionary), false},
};

class SiteLockHolder : public ::testing::TestWithParam<HolderCase> {};

TEST_P(SiteLockHolder, RunsWholeOrStopsAfterTheLocalDataConnection) {
  const HolderCase& c = GetParam();
  Site site;
  std::unique_ptr<OdbcClient> holder;
  if (c.held_on) {
    holder = SessionOn(site, *c.held_on);
    ASSERT_EQ(TakeSiteLock(*holder), 0);
  }
  SiteForm run(site);
  run.Run();

  EXPECT_THAT(run.Err(), IsEmpty()) << run.ErrFileText();
  if (c.busy) {
    std::vector<std::string> lines = kUpToLocalData;
    lines.push_back(kBusy);
    EXPECT_THAT(run.Log(), ElementsAreArray(lines));
    EXPECT_THAT(site.Reports(), IsEmpty());
    EXPECT_THAT(site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
                IsEmpty());
    // The remote server never heard of the run.
    EXPECT_THAT(site.remote().Journal(), IsEmpty()) << JournalText(site.remote());
  } else {
    EXPECT_THAT(run.Log(), ElementsAreArray(DemoFirstRunLog(site)));
    ExpectDemoSiteSynchronized(site);
    EXPECT_EQ(site.Reports().size(), 1u);
  }
  ExpectEveryRunConnectionClosed(site.local());
  ExpectEveryRunConnectionClosed(site.remote());
}

INSTANTIATE_TEST_SUITE_P(Holders, SiteLockHolder, ::testing::ValuesIn(kHolders),
                         [](const auto& i) { return std::string(i.param.name); });

// While the phases run the lock is the run's; once the run has ended, the next run gets it.
TEST(SiteLock, HeldDuringThePhasesAndGoneWithTheRun) {
  Site site({.content = SiteContent::Bare});
  std::optional<int> during;
  RunPhases phases = RunPhases::Real();
  phases.RefreshDictionary = [&](RunContext&) {
    during = TakeSiteLock(*SessionOn(site, std::string(Site::kLocalData)));
  };
  SiteForm run(site, phases);
  run.Run();
  EXPECT_EQ(during, -1);
  EXPECT_EQ(TakeSiteLock(*SessionOn(site, std::string(Site::kLocalData))), 0);
}

// The server refuses the lock statement: the run cannot know it is alone, so no phase runs and
// no other connection opens; the failure is logged, and the report finds no remote connection.
TEST(SiteLock, FailingLockStatementEndsInTheOutermostGuard) {
  Site site({.local_switches = {"--fail-pattern", "sp_getapplock"}});
  SiteForm run(site);
  run.Run();
  const auto log = run.Log();
  ASSERT_EQ(log.size(), kUpToLocalData.size() + 1) << run.LogFileText();
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.end() - 1), kUpToLocalData);
  EXPECT_THAT(log.back(), ::testing::StartsWith(kG0));
  EXPECT_THAT(log.back(), HasSubstr("Stand-in fault"));
  EXPECT_THAT(run.Err(), ElementsAreArray({log.back()}));
  EXPECT_THAT(site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
              IsEmpty());
  EXPECT_THAT(site.Reports(), IsEmpty());
  ExpectEveryRunConnectionClosed(site.local());
}

}  // namespace
}  // namespace ortanvel::testing
