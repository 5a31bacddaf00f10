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

using ::testing::Contains;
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

// While the phases run the lock is the run's; once the server has seen the run's connections
// closed, the next run gets it.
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
  // The server frees a session's lock when it reads the end of its connection, a moment after
  // the run has returned.
  ExpectEveryRunConnectionClosed(site.local());
  EXPECT_EQ(TakeSiteLock(*SessionOn(site, std::string(Site::kLocalData))), 0);
}

// The server refuses the lock statement: the run cannot know it is alone, so no phase runs and
// no other connection opens; the failure is logged, and the report finds no remote connection.
TEST(SiteLock, FailingLockStatementEndsInTheOutermostGuard) {
  Site site({.local_switches = {"--fail-pattern", "sp_getapplock"}});
  SiteForm run(site);
  run.Run();
  const auto log = run.Log();
  ASSERT_EQ(log.size(), kUpToLocalData.size() + 2) << run.LogFileText();
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.end() - 2), kUpToLocalData);
  const std::string& guard = log[log.size() - 2];
  EXPECT_THAT(guard, ::testing::StartsWith(kG0));
  EXPECT_THAT(guard, HasSubstr("Stand-in fault"));
  // The remote data connection never got its settings, so the report had nowhere to go.
  EXPECT_THAT(log.back(), ::testing::StartsWith("Relatório da Sincronização Não Enviado"));
  EXPECT_THAT(run.Err(), ElementsAreArray({guard, log.back()}));
  EXPECT_THAT(site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
              IsEmpty());
  EXPECT_THAT(site.Reports(), IsEmpty());
  ExpectEveryRunConnectionClosed(site.local());
}

// What every login of the local data database asked for first: the site lock, before anything
// else went on that session. Sessions that sent nothing are left out.
void ExpectEveryLocalDataSessionLockedFirst(const Standin& standin) {
  std::set<int> data_sessions, seen_first;
  for (const auto& e : standin.Journal()) {
    if (e.event == "login" && e.ok && e.app != "ortanvel-tests" && e.database == Site::kLocalData)
      data_sessions.insert(e.conn);
    if ((e.event == "batch" || e.event == "rpc" || e.event == "tm") &&
        data_sessions.contains(e.conn) && seen_first.insert(e.conn).second) {
      EXPECT_THAT(e.text, HasSubstr("sp_getapplock")) << "session " << e.conn << "\n"
                                                      << JournalText(standin);
    }
  }
}

// The requests of a server, numbered as --drop-after counts them.
struct NumberedRequest {
  int number;
  std::string text;
};
std::vector<NumberedRequest> NumberedRequests(const Standin& standin) {
  std::vector<NumberedRequest> out;
  for (const auto& e : standin.Journal())
    if (e.event == "batch" || e.event == "rpc" || e.event == "tm")
      out.push_back({static_cast<int>(out.size()) + 1, e.text});
  return out;
}

std::vector<std::string> Names(Site& site, const std::string& select) {
  return site.LocalColumn(Site::kLocalData, select);
}

// SCRIPT_0 loses the link at its statement; SCRIPT_1 then runs on a new session and waits
// 4 s before its change, long enough for a second run to start.
void AddScriptsAroundALostLink(Site& site) {
  site.AddRemoteInstruction("SCRIPT_0",
                            "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'Z0' , '0' )");
  site.AddRemoteInstruction("SCRIPT_1",
                            "WAITFOR DELAY '00:00:04';\r\nINSERT INTO PARAMETROS ( NOME , VALOR ) "
                            "VALUES ( 'W1' , '1' )");
}

// Each script's session ends with it, and the server frees that session's lock only when it gets
// to the closed connection, here 600 ms later: the next login of the run waits for its own lock
// instead of taking it for another run's, and every script runs.
TEST(SiteLockAcrossLogins, OwnSessionEndingLateStopsNothing) {
  Site site({.content = SiteContent::Bare, .local_switches = {"--close-delay-ms", "600"}});
  site.AddRemoteInstruction("SCRIPT_0",
                            "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'Z0' , '0' )");
  site.AddRemoteInstruction("SCRIPT_1",
                            "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'Z1' , '1' )");
  SiteForm run(site);
  run.Run();
  EXPECT_THAT(run.Err(), IsEmpty()) << run.ErrFileText();
  EXPECT_FALSE(run.form().Context.Outcome.another_run_in_progress);
  EXPECT_THAT(run.Log(), Contains("Script SCRIPT_1 Executado com Sucesso")) << run.LogFileText();
  EXPECT_THAT(Names(site, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS ORDER BY SCRIPT"),
              ElementsAreArray({"SCRIPT_0", "SCRIPT_1"}));
  ExpectEveryLocalDataSessionLockedFirst(site.local());
}

// The link of the local data connection lost after the lock was taken: the run logs in again and
// takes the lock again first, so a second run started meanwhile (from another directory, so the
// program's own lock file does not stop it) finds it held and changes nothing.
TEST(SiteLockAcrossLogins, LinkLostAfterTheLockThenASecondRunAppliesTheScriptOnce) {
  int drop_at = 0;
  {
    Site clean({.content = SiteContent::Bare});
    AddScriptsAroundALostLink(clean);
    ScratchDir dir;
    ASSERT_EQ(RunProgram(clean, dir.path()).process.exit_code, 0);
    for (const auto& r : NumberedRequests(clean.local())) {
      if (r.text.find("'Z0'") != std::string::npos) {
        drop_at = r.number;
        break;
      }
    }
  }
  ASSERT_GT(drop_at, 0);
  Site site(
      {.content = SiteContent::Bare, .local_switches = {"--drop-after", std::to_string(drop_at)}});
  AddScriptsAroundALostLink(site);
  ScratchDir first_dir, second_dir;
  StartedProgram first(site, first_dir.path());
  const auto waiting = [&] {
    for (const auto& r : NumberedRequests(site.local()))
      if (r.text.find("WAITFOR") != std::string::npos) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!waiting() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(waiting()) << JournalText(site.local());
  const ProgramRun second = RunProgram(site, second_dir.path());
  EXPECT_EQ(first.Wait().exit_code, 0);

  EXPECT_THAT(LogMessages(second.log.value_or("")), Contains(kBusy)) << second.log.value_or("");
  EXPECT_EQ(Names(site, "SELECT NOME FROM PARAMETROS WHERE NOME = 'W1'"),
            std::vector<std::string>{"W1"});
  EXPECT_EQ(Names(site, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
            std::vector<std::string>{"SCRIPT_1"});
  const auto first_log = LogMessages(ReadFileText(first_dir.path() / "Ortanvel.LOG").value_or(""));
  EXPECT_THAT(first_log, Contains("Script SCRIPT_1 Executado com Sucesso"));
  EXPECT_THAT(LogMessages(ReadFileText(first_dir.path() / "Ortanvel.ERR").value_or("")),
              Contains(::testing::StartsWith("Erro na Execução do Script SCRIPT_0 ")));
  ExpectEveryLocalDataSessionLockedFirst(site.local());
}

struct FirstLoginCase {
  const char* name;
  bool held;  // another session holds the lock while the run goes on
};
void PrintTo(const FirstLoginCase& c, std::ostream* os) { *os << c.name; }

class SiteLockAtALaterLogin : public ::testing::TestWithParam<FirstLoginCase> {};

// Both logins of the local data connection refused at its opening: its first use logs in again
// and takes the lock before anything else. Held by another run, the run changes nothing more and
// says so; else it goes on as usual.
TEST_P(SiteLockAtALaterLogin, TakenBeforeTheFirstUse) {
  // Later uses log in with the alternate password, the one last given.
  Site site(
      {.local_switches = {"--refuse-logins-from", "Sincronização QLM_LOCAL:2", "--login",
                          std::string(contract::kSiteLogin) + ":" + SitePasswords().alternate}});
  std::unique_ptr<OdbcClient> holder;
  if (GetParam().held) {
    holder = SessionOn(site, std::string(Site::kLocalData));
    ASSERT_EQ(TakeSiteLock(*holder), 0);
  }
  SiteForm run(site);
  run.Run();

  const auto err = run.Err();
  ASSERT_FALSE(err.empty());
  EXPECT_THAT(err.front(), ::testing::StartsWith("Erro Durante a Conexão com o QLM_LOCAL_DADOS "));
  ExpectEveryLocalDataSessionLockedFirst(site.local());
  if (GetParam().held) {
    ASSERT_EQ(err.size(), 2u) << run.ErrFileText();
    EXPECT_THAT(err.back(), HasSubstr("O Bloqueio do Local Foi Perdido"));
    EXPECT_TRUE(run.form().Context.Outcome.another_run_in_progress);
    // Nothing but the lock reached the local data database.
    for (const auto& text : StatementsOn(site.local(), Site::kLocalData))
      EXPECT_TRUE(IsConnectionSetup(text)) << text;
    EXPECT_THAT(Names(site, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"), IsEmpty());
  } else {
    EXPECT_EQ(err.size(), 1u) << run.ErrFileText();
    EXPECT_THAT(Names(site, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"), ::testing::Not(IsEmpty()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SiteLockAtALaterLogin,
                         ::testing::Values(FirstLoginCase{"HeldByAnotherRun", true},
                                           FirstLoginCase{"Free", false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ortanvel::testing
