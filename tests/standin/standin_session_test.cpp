// The stand-in's session behaviour through the real driver (unixODBC + FreeTDS) and in-process:
// application locks, informational messages, waits, NOCOUNT, transactions and the fault switches
// that hold a client up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/odbc_client.h"
#include "tests/support/standin_fixture.h"
#include "tools/standin/engine.h"

namespace ortanvel::testing {
namespace {

using K = OdbcParam::Kind;

// The single value of the last result set.
std::string Scalar(const std::vector<OdbcResult>& results) {
  // Searching from the end skips trailing results without rows, such as a message or a bare row
  // count. A last SELECT that returns zero rows is skipped too, so the value then comes from an
  // earlier set.
  for (auto r = results.rbegin(); r != results.rend(); ++r) {
    // A database NULL becomes the text "NULL", so callers cannot tell it from a string with that
    // content.
    if (!r->rows.empty() && !r->rows[0].empty()) return r->rows[0][0].value_or("NULL");
  }
  // This text is not a number, so std::stoi in the lock helpers throws on it and a missing status
  // cannot pass for a granted lock, which is 0.
  return "(no rows)";
}

// The trailing SELECT turns the procedure's return status into a one-row result that Scalar can
// read. The arguments are joined into the SQL text as they are, so neither name may contain a
// single quote.
std::string AppLockBatch(const std::string& resource, const std::string& owner, int timeout_ms) {
  return "DECLARE @r int; EXEC @r = sp_getapplock @Resource = N'" + resource +
         "', @LockMode = 'Exclusive', @LockOwner = '" + owner +
         "', @LockTimeout = " + std::to_string(timeout_ms) + "; SELECT @r AS granted";
}

// Returns the sp_getapplock status: 0 is granted at once, 1 is granted after waiting, -1 is timed
// out and -999 is a bad call. The default time-out of 0 refuses at once instead of waiting, and -1
// waits without limit.
int TakeLock(OdbcClient& c, const std::string& resource, int timeout_ms = 0,
             const std::string& owner = "Session") {
  return std::stoi(Scalar(c.Execute(AppLockBatch(resource, owner, timeout_ms))));
}

// Gives 0 on success. Releasing a lock the session does not hold raises error 1223, so Execute
// throws and no status comes back. The owner must match the one the lock was taken with.
int ReleaseLock(OdbcClient& c, const std::string& resource, const std::string& owner = "Session") {
  return std::stoi(Scalar(c.Execute("DECLARE @r int; EXEC @r = sp_releaseapplock @Resource = N'" +
                                    resource + "', @LockOwner = '" + owner + "'; SELECT @r")));
}

// Flattens the messages of all results into one list in arrival order, as pairs of native number
// and text, so a test can compare the whole sequence at once.
std::vector<std::pair<int, std::string>> Infos(const std::vector<OdbcResult>& results) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& r : results)
    for (const auto& i : r.infos) {
      // The driver prefixes its own names; the server's text is the end of the message.
      const auto at = i.message.rfind(']');
      // Keeps what follows the last bracket: "[FreeTDS][SQL Server]note 7 of x" becomes "note 7 of
      // x". A server text that itself contains a closing bracket would be cut short, so expected
      // messages must not have one.
      out.emplace_back(i.native, at == std::string::npos ? i.message : i.message.substr(at + 1));
    }
  return out;
}

// --- application locks ---

TEST(StandinAppLocks, SessionLocksExcludeOtherSessionsPerDatabaseAndNest) {
  Standin s(TesterConfig());
  // The server is declared before its clients in these tests, so destruction in reverse order
  // closes the connections while it still exists.
  OdbcClient a(TesterConnection(s)), b(TesterConnection(s)), b_stock(TesterConnection(s, "Stock"));
  struct Step {
    const char* what;
    OdbcClient* client;
    bool take;  // else release
    std::string resource;
    int expected;
  };
  // The steps form one sequence, each relying on the locks left by those before it, so they cannot
  // be reordered. The first client's hold on Sync goes 1, 2, 1, 0: the refusal after the first
  // release shows that nested takes are counted, and the second client gets the lock once the
  // count is 0.
  const std::vector<Step> steps = {
      {"first taker", &a, true, "Sync", 0},
      {"second session refused at once", &b, true, "Sync", -1},
      {"another resource is free", &b, true, "Other", 0},
      {"names are case-sensitive", &b, true, "SYNC", 0},
      {"the same name in another database is free", &b_stock, true, "Sync", 0},
      {"the holder takes it again", &a, true, "Sync", 0},
      {"first release of two", &a, false, "Sync", 0},
      {"still held once", &b, true, "Sync", -1},
      {"second release", &a, false, "Sync", 0},
      {"now free", &b, true, "Sync", 0},
      {"and refused to the former holder", &a, true, "Sync", -1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.take ? TakeLock(*step.client, step.resource)
                        : ReleaseLock(*step.client, step.resource),
              step.expected);
  }
}

TEST(StandinAppLocks, ReleasingALockNotHeldFailsWith1223) {
  Standin s(TesterConfig());
  OdbcClient a(TesterConnection(s));
  try {
    // The return status is not captured here; the failure has to arrive as an error raised by the
    // procedure.
    a.Execute("EXEC sp_releaseapplock @Resource = N'Nobody', @LockOwner = 'Session'");
    ADD_FAILURE() << "releasing a lock not held succeeded";
  } catch (const OdbcFailure& f) {
    EXPECT_EQ(f.native(), 1223);
    // A substring search is used because the driver puts its own prefix before the server's text.
    EXPECT_NE(f.records()[0].message.find(
                  "Cannot release the application lock (Database Principal: 'public', Resource: "
                  "'Nobody') because it is not currently held."),
              std::string::npos)
        << f.what();
  }
}

TEST(StandinAppLocks, ReleasedWhenTheSessionEndsOrDrops) {
  // Request 3 of the server is dropped: the third TakeLock below, on the holder's connection.
  Standin s(TesterConfig({"--drop-after", "3"}));
  // The waiter is declared outside both inner scopes so that its session outlives the two holders.
  // Logging in does not count towards the drop: the first lock request is number 1 although two
  // connections were opened before it.
  OdbcClient waiter(TesterConnection(s));
  {
    OdbcClient holder(TesterConnection(s));
    ASSERT_EQ(TakeLock(holder, "Drop"), 0);                // request 1
    ASSERT_EQ(TakeLock(waiter, "Drop"), -1);               // request 2
    // The holder still owns Drop when its connection is cut, so the waiter can get that lock only
    // if the server cleans up after a lost session.
    EXPECT_THROW(TakeLock(holder, "Other"), OdbcFailure);  // request 3: dropped
  }
  // The server notices the drop on its own thread; a waiting request sees the release.
  EXPECT_GE(TakeLock(waiter, "Drop", 10000), 0);
  {
    // This holder leaves in the ordinary way, by its destructor at the end of the scope, and never
    // releases the lock itself.
    OdbcClient holder(TesterConnection(s));
    ASSERT_EQ(TakeLock(holder, "Close"), 0);
  }
  // Both 0 and 1 are right: 0 if the server had already ended the old session when the request
  // arrived, 1 if the request had to wait for that. Asking for exactly one of them would make the
  // test depend on timing.
  EXPECT_GE(TakeLock(waiter, "Close", 10000), 0);
}

TEST(StandinAppLocks, AWaitingRequestIsGrantedWithOneWhenReleased) {
  Standin s(TesterConfig());
  OdbcClient a(TesterConnection(s)), b(TesterConnection(s));
  ASSERT_EQ(TakeLock(a, "Wait"), 0);
  // The request blocks, so it needs its own thread while this one polls the journal and releases.
  // The future is declared after the clients and its destructor waits for the task, so an early
  // return from a failed assertion does not destroy a client that is still in use.
  auto waited = std::async(std::launch::async, [&] { return TakeLock(b, "Wait", 20000); });
  // The release goes out once the server has read b's request (and a moment more for it to begin
  // waiting), however late the request's thread ran.
  const auto received = [&] {
    // The time-out of 20000 serves as a marker: the first client's request used 0, so this text
    // can match only the second client's batch.
    for (const auto& e : s.Journal())
      if (e.text.find("@LockTimeout = 20000") != std::string::npos) return true;
    return false;
  };
  // The deadline turns a request that never arrives into a failed assertion instead of an endless
  // loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!received() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The journal file is read only when the assertion fails, because the streamed part is not
  // evaluated otherwise.
  ASSERT_TRUE(received()) << ReadFileText(s.journal_path()).value_or("");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ReleaseLock(a, "Wait"), 0);
  // The value 1, not 0, is what proves that the request was already waiting when the lock was
  // released.
  EXPECT_EQ(waited.get(), 1);
  // Ownership has passed to the second client, so the former holder is now the one refused.
  EXPECT_EQ(TakeLock(a, "Wait"), -1);
}

TEST(StandinAppLocks, AnAttentionCancelsTheWaitAndNothingIsGranted) {
  Standin s(TesterConfig());
  OdbcClient a(TesterConnection(s)), b(TesterConnection(s)), c(TesterConnection(s));
  ASSERT_EQ(TakeLock(a, "Cancel"), 0);
  // When this one-second limit expires the driver sends an attention, which is the only thing here
  // that can end a wait with a time-out of -1.
  b.SetQueryTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(TakeLock(b, "Cancel", -1), OdbcFailure);  // waits for ever unless cancelled
  // The bound is loose on purpose of a slow machine: it needs only to tell a cancelled wait from
  // one that goes on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The cancelled connection must still be usable, with no leftover reply from the lock request in
  // the way of the next result.
  EXPECT_EQ(Scalar(b.Execute("SELECT 5")), "5");
  EXPECT_EQ(ReleaseLock(a, "Cancel"), 0);
  // Had the cancelled request stayed in the queue, the release would have handed it the lock and
  // this third client would get -1.
  EXPECT_EQ(TakeLock(c, "Cancel"), 0);
  const auto journal = s.Journal();
  EXPECT_TRUE(std::any_of(journal.begin(), journal.end(),
                          [](const JournalEntry& e) { return e.event == "attention"; }));
}

TEST(StandinAppLocks, TransactionLocksEndWithTheTransaction) {
  Standin s(TesterConfig());
  OdbcClient a(TesterConnection(s)), b(TesterConnection(s));
  // Without a transaction the Transaction owner is refused with a message and -999.
  const auto refused = a.Execute(AppLockBatch("Tx", "Transaction", 0));
  EXPECT_EQ(Scalar(refused), "-999");
  EXPECT_EQ(Infos(refused), (std::vector<std::pair<int, std::string>>{
                                {15626,
                                 "You attempted to acquire a transactional application lock "
                                 "without an active transaction."}}));
  // Both ways of ending a transaction must free its locks, so the same sequence runs once for
  // each.
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "COMMIT" : "ROLLBACK");
    a.Execute("BEGIN TRANSACTION");
    EXPECT_EQ(TakeLock(a, "Tx", 0, "Transaction"), 0);
    EXPECT_EQ(TakeLock(b, "Tx", 0, "Transaction"), -999);  // b has no transaction
    EXPECT_EQ(TakeLock(b, "Tx"), -1);                      // a session lock conflicts too
    a.Execute(commit ? "COMMIT" : "ROLLBACK");
    // No explicit release came before this: the end of the other client's transaction alone made
    // the lock free.
    EXPECT_EQ(TakeLock(b, "Tx"), 0);
    // This lock belongs to the session and would outlast the loop pass; left in place, it would
    // make the first client's take in the ROLLBACK pass fail.
    EXPECT_EQ(ReleaseLock(b, "Tx"), 0);
  }
}

TEST(StandinAppLocks, CalledByRpcTheStatusIsTheReturnValue) {
  Standin s(TesterConfig());
  OdbcClient a(TesterConnection(s)), b(TesterConnection(s));
  // The arguments are positional: resource, mode, owner, time-out. The release call below takes
  // just resource and owner.
  const std::vector<OdbcParam> args = {
      OdbcParam::Of(K::WideText, "Rpc"), OdbcParam::Of(K::WideText, "Exclusive"),
      OdbcParam::Of(K::WideText, "Session"), OdbcParam::Of(K::Int, "0")};
  EXPECT_EQ(a.CallForStatus("sp_getapplock", args).status, 0);
  EXPECT_EQ(b.CallForStatus("sp_getapplock", args).status, -1);
  EXPECT_EQ(a.CallForStatus("sp_releaseapplock", {OdbcParam::Of(K::WideText, "Rpc"),
                                                  OdbcParam::Of(K::WideText, "Session")})
                .status,
            0);
  EXPECT_EQ(b.CallForStatus("sp_getapplock", args).status, 0);
  const auto journal = s.Journal();
  // Checks that the call really travelled as an RPC and was not turned into a language batch,
  // which would leave the return value path untested.
  EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [](const JournalEntry& e) {
    return e.event == "rpc" && e.proc == "sp_getapplock";
  }));
}

TEST(StandinAppLocks, ModesShareAsSqlServerDoes) {
  Standin s(TesterConfig());
  OdbcClient a(TesterConnection(s)), b(TesterConnection(s));
  struct Case {
    const char* held;
    const char* asked;
    int expected;
  };
  // Each case is what one session holds, what a second asks for, and the status the second gets.
  // Compatible modes give 0 and conflicting ones -1 at once, since the time-out is 0. Update shows
  // the finer rule: it is granted beside Shared but not beside another Update.
  const std::vector<Case> cases = {
      {"Shared", "Shared", 0},           {"Shared", "Update", 0},
      {"Update", "Update", -1},          {"Shared", "Exclusive", -1},
      {"IntentShared", "Exclusive", -1}, {"IntentExclusive", "IntentExclusive", 0},
      {"IntentExclusive", "Shared", -1}, {"IntentShared", "IntentExclusive", 0},
      {"Exclusive", "IntentShared", -1},
  };
  auto take = [](OdbcClient& c, const std::string& resource, const std::string& mode) {
    return std::stoi(Scalar(c.Execute("DECLARE @r int; EXEC @r = sp_getapplock N'" + resource +
                                      "', '" + mode + "', 'Session', 0; SELECT @r")));
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " then " + c.asked);
    // A fresh name per case, Mode1 to Mode9, is needed because the locks are never released and
    // would otherwise conflict with the next case.
    const std::string resource = "Mode" + std::to_string(++n);
    ASSERT_EQ(take(a, resource, c.held), 0);
    EXPECT_EQ(take(b, resource, c.asked), c.expected);
  }
  // Owner and time-out are left out, yet the one message expected is about the mode, so an unknown
  // mode has to be reported before anything else about the call.
  const auto bad = a.Execute("DECLARE @r int; EXEC @r = sp_getapplock N'x', 'Sole'; SELECT @r");
  EXPECT_EQ(Scalar(bad), "-999");
  EXPECT_EQ(Infos(bad), (std::vector<std::pair<int, std::string>>{
                            {15625, "Option 'Sole' not recognized for '@LockMode' parameter."}}));
}

// --- messages, waits and NOCOUNT ---

TEST(StandinMessages, PrintAndLowRaiserrorAreInfoAndTheBatchGoesOn) {
  Standin s(TesterConfig());
  OdbcClient c(TesterConnection(s));
  // The informational statements are mixed with SELECTs to show that none of them stops the batch.
  // In the first RAISERROR, 10 is the severity and 3 the state, so the placeholders take 7 and 'x'
  // and give "note 7 of x".
  const auto results = c.Execute(
      "PRINT 'before'; SELECT 1 AS one; RAISERROR('note %d of %s', 10, 3, 7, 'x'); "
      "PRINT 40 + 2; RAISERROR('low', 1, 1); SELECT 2 AS two");
  // PRINT messages carry number 0, while RAISERROR with a text instead of a number carries 50000.
  // PRINT also evaluates its expression, so 40 + 2 arrives as "42".
  EXPECT_EQ(Infos(results), (std::vector<std::pair<int, std::string>>{
                                {0, "before"}, {50000, "note 7 of x"}, {0, "42"}, {50000, "low"}}));
  EXPECT_EQ(Scalar(results), "2");
  EXPECT_TRUE(std::none_of(results.begin(), results.end(), [](const OdbcResult& r) {
    return std::any_of(r.infos.begin(), r.infos.end(),
                       [](const DiagRecord& d) { return d.sqlstate != "01000"; });
  }));
  // Severity 11 and above stays an error.
  EXPECT_THROW(c.Execute("RAISERROR('real problem', 11, 1)"), OdbcFailure);
}

TEST(StandinMessages, ClassesAndLinesOfTheInfoMessages) {
  // The process id keeps test processes that run at the same time out of each other's directory;
  // the removal below clears what an earlier process with the same id may have left.
  const auto dir =
      std::filesystem::temp_directory_path() / ("standin_messages_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    // Engine and session live in an inner scope so that both are gone before the directory is
    // deleted.
    standin::Engine engine(dir);
    engine.CreateDatabase("Sales");
    standin::Session session(engine, "Sales");
    const auto results =
        session.ExecuteBatch("RAISERROR('ten', 10, 2)\nRAISERROR('five', 5, 1)\nPRINT NULL");
    struct Expected {
      int number, severity, state, line;
      std::string message;
    };
    // Severity 10 is reported as 0, while 5 stays 5. Lines count from 1 within the batch, so the
    // three statements give 1, 2 and 3, and PRINT NULL sends an empty text instead of nothing.
    const std::vector<Expected> expected = {
        {50000, 0, 2, 1, "ten"}, {50000, 5, 1, 2, "five"}, {0, 0, 1, 3, ""}};
    // This must be an assertion that stops the test, since the loop indexes the results by the
    // expected count.
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(results[i].infos.size(), 1u) << i;
      const auto& m = results[i].infos[0];
      EXPECT_EQ(m.number, expected[i].number) << i;
      EXPECT_EQ(m.severity, expected[i].severity) << i;
      EXPECT_EQ(m.state, expected[i].state) << i;
      EXPECT_EQ(m.line, expected[i].line) << i;
      EXPECT_EQ(m.message, expected[i].message) << i;
      EXPECT_FALSE(results[i].error) << i;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(StandinWaitFor, DelaysAndAnAttentionCutsItShort) {
  Standin s(TesterConfig());
  OdbcClient c(TesterConnection(s));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Scalar(c.Execute("WAITFOR DELAY '00:00:00.400'; SELECT 3")), "3");
  // Only the lower bound is checked, because a loaded machine may add any amount to the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));

  c.SetQueryTimeout(1);
  start = std::chrono::steady_clock::now();
  try {
    c.Execute("WAITFOR DELAY '00:01:00'; SELECT 4");
    ADD_FAILURE() << "the wait was not cut short";
  } catch (const OdbcFailure& f) {
    EXPECT_EQ(f.sqlstate(), "HYT00") << f.what();
  }
  // Thirty seconds is half of the requested minute, so passing shows that the wait ended early and
  // not by running out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(Scalar(c.Execute("SELECT 5")), "5");

  // One bad form of each kind: too many parts, a minute above 59, and text that is no time at all.
  // All must give the same error, 148.
  for (const std::string bad : {"'1:2:3:4'", "'00:61'", "'soon'"}) {
    SCOPED_TRACE(bad);
    try {
      c.Execute("WAITFOR DELAY " + bad);
      ADD_FAILURE() << "accepted";
    } catch (const OdbcFailure& f) {
      EXPECT_EQ(f.native(), 148) << f.what();
    }
  }
}

TEST(StandinNocount, PerSessionDoneCarriesNoCount) {
  Standin s(TesterConfig());
  s.Exec("Sales", "CREATE TABLE T (A INT)\nGO\nINSERT INTO T VALUES (1)\nINSERT INTO T VALUES (2)");
  OdbcClient quiet(TesterConnection(s)), plain(TesterConnection(s));
  struct Case {
    OdbcClient* client;
    const char* setting;  // run in its own batch first
    SQLLEN count;
  };
  // The cases run in order on two lasting sessions, and the setting persists between batches: the
  // third case sends none and still expects no count. The update touches both rows, so a reported
  // count is 2.
  const std::vector<Case> cases = {
      {&quiet, "SET NOCOUNT ON", -1},
      {&plain, nullptr, 2},  // the other session keeps counting
      {&quiet, nullptr, -1},
      {&quiet, "SET NOCOUNT OFF", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "as before");
    // Sent separately so that the results examined below come from the UPDATE alone.
    if (c.setting) c.client->Execute(c.setting);
    // Without a count FreeTDS answers SQL_NO_DATA: no result at all.
    const auto results = c.client->Execute("UPDATE T SET A = A + 1");
    // An empty result list and a row count of -1 are treated as the same outcome, no count.
    EXPECT_EQ(results.empty() ? -1 : results.back().row_count, c.count);
  }
}

TEST(StandinNocount, ServerDefaultStartsEverySessionWithNocountOn) {
  Standin s(TesterConfig({"--nocount-default"}));
  s.Exec("Sales", "CREATE TABLE T (A INT)\nGO\nINSERT INTO T VALUES (1)\nINSERT INTO T VALUES (2)");
  OdbcClient first(TesterConnection(s)), second(TesterConnection(s));
  auto count = [](OdbcClient& c) {
    const auto results = c.Execute("UPDATE T SET A = A + 1");
    return results.empty() ? SQLLEN{-1} : results.back().row_count;
  };
  EXPECT_EQ(count(first), -1);
  EXPECT_EQ(count(second), -1);
  // The server option sets only the starting value; a session can still switch it off for itself,
  // and the checks that follow show the other session is unaffected.
  second.Execute("SET NOCOUNT OFF");
  EXPECT_EQ(count(second), 2);
  EXPECT_EQ(count(first), -1);
  // NOCOUNT suppresses the count sent to the client, not the one the server keeps, so @@ROWCOUNT
  // still reads 2.
  EXPECT_EQ(Scalar(first.Execute("UPDATE T SET A = A + 1; SELECT @@ROWCOUNT")), "2");
}

// --- transactions ---

TEST(StandinTransactions, TrancountFollowsNestingAndAnEndRollsAllBack) {
  Standin s(TesterConfig());
  OdbcClient c(TesterConnection(s));
  // All batches share one connection, so each starts from the count the previous one left: 0, 2,
  // 1, 2, 0. COMMIT takes off one level, while ROLLBACK goes from 2 straight to 0.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"SELECT @@TRANCOUNT", "0"},
      {"BEGIN TRANSACTION; BEGIN TRAN; SELECT @@TRANCOUNT", "2"},
      {"COMMIT; SELECT @@TRANCOUNT", "1"},
      {"BEGIN TRAN; SELECT @@TRANCOUNT", "2"},
      {"ROLLBACK; SELECT @@TRANCOUNT", "0"},
  };
  for (const auto& [sql, count] : steps) EXPECT_EQ(Scalar(c.Execute(sql)), count) << sql;
}

TEST(StandinTransactions, DisconnectingWithAnOpenTransactionRollsItBack) {
  Standin s(TesterConfig());
  s.Exec("Sales", "CREATE TABLE T (A INT)");
  {
    OdbcClient c(TesterConnection(s));
    c.Execute("BEGIN TRANSACTION; INSERT INTO T VALUES (1)");
    // The session sees its own uncommitted row, which proves the insert took place before the
    // connection closes and undoes it.
    EXPECT_EQ(Scalar(c.Execute("SELECT COUNT(*) FROM T")), "1");
  }
  OdbcClient other(TesterConnection(s));
  // The server ends the old connection on its own thread; the row never becomes visible.
  EXPECT_EQ(Scalar(other.Execute("SET LOCK_TIMEOUT 10000; SELECT COUNT(*) FROM T")), "0");
  // A successful insert also shows that the ended session left no lock on the table.
  other.Execute("INSERT INTO T VALUES (2)");
  EXPECT_EQ(s.Rows("Sales", "SELECT A FROM T"),
            (std::vector<std::vector<std::optional<std::string>>>{{"2"}}));
}

// One run of the batch BEGIN, INSERT 1, failing statement, INSERT 3. The open transaction count
// and the final rows together tell whether the batch went on or was rolled back.
struct XactCase {
  const char* name;
  bool xact_abort;
  std::string failing;  // the statement between INSERT 1 and INSERT 3
  int native;
  std::string trancount;                                      // after the batch
  std::vector<std::vector<std::optional<std::string>>> rows;  // after COMMIT, if still open
};
// Lets GoogleTest print a case by its name in failure output instead of dumping the bytes of the
// struct.
void PrintTo(const XactCase& c, std::ostream* os) { *os << c.name; }

class XactAbort : public ::testing::TestWithParam<XactCase> {};

TEST_P(XactAbort, DecidesWhetherAnErrorRollsBackAndEndsTheBatch) {
  const XactCase& c = GetParam();
  Standin s(TesterConfig());
  s.Exec("Sales", "CREATE TABLE T (A INT PRIMARY KEY)");
  OdbcClient client(TesterConnection(s));
  // Sent in its own batch; the setting belongs to the session and holds for the batch that
  // follows.
  client.Execute(std::string("SET XACT_ABORT ") + (c.xact_abort ? "ON" : "OFF"));
  try {
    // Execute throws in every case, even when the server carries on after the error, so the
    // exception says nothing about the third insert. That is read from the table afterwards.
    client.Execute("BEGIN TRANSACTION; INSERT INTO T VALUES (1); " + c.failing +
                   "; INSERT INTO T VALUES (3)");
    ADD_FAILURE() << "no error";
  } catch (const OdbcFailure& f) {
    EXPECT_EQ(f.native(), c.native) << f.what();
  }
  EXPECT_EQ(Scalar(client.Execute("SELECT @@TRANCOUNT")), c.trancount);
  // With a count of 0 the transaction is already gone, and a COMMIT would itself be an error.
  if (c.trancount != "0") client.Execute("COMMIT");
  EXPECT_EQ(s.Rows("Sales", "SELECT A FROM T ORDER BY A"), c.rows);
}

// With the setting off, a duplicate key undoes just its own statement, so 1 and 3 are committed.
// With it on, the same error leaves a count of 0 and no rows. RAISERROR is the exception: it does
// not trigger the rollback even when the setting is on.
const std::vector<XactCase> kXactCases = {
    {"OffDuplicateKeyGoesOn", false, "INSERT INTO T VALUES (1)", 2627, "1", {{"1"}, {"3"}}},
    {"OnDuplicateKeyRollsBack", true, "INSERT INTO T VALUES (1)", 2627, "0", {}},
    {"OnMissingTableRollsBack", true, "INSERT INTO Missing VALUES (1)", 208, "0", {}},
    {"OnRaiserrorGoesOn", true, "RAISERROR('plain', 16, 1)", 50000, "1", {{"1"}, {"3"}}},
    {"OnRefusedStatementRollsBack", true, "ALTER DATABASE Sales SET RECOVERY SIMPLE", 226, "0", {}},
};
// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Standin, XactAbort, ::testing::ValuesIn(kXactCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(StandinTransactions, ServerLevelStatementsAreRefusedInsideATransaction) {
  Standin s(TesterConfig());
  OdbcClient c(TesterConnection(s));
  struct Case {
    std::string sql;
    int native;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ALTER DATABASE Sales SET RECOVERY SIMPLE WITH NO_WAIT", 226,
       "ALTER DATABASE statement not allowed within multi-statement transaction."},
      {"CREATE DATABASE Fresh", 226,
       "CREATE DATABASE statement not allowed within multi-statement transaction."},
      {"DROP DATABASE Stock", 574,
       "DROP DATABASE statement cannot be used inside a user transaction."},
      {"BACKUP DATABASE Sales TO DISK = N'/tmp/x.bak' WITH INIT", 3021,
       "Cannot perform a backup or restore operation within a transaction."},
      {"RESTORE DATABASE Sales FROM DISK = N'/tmp/x.bak'", 3021,
       "Cannot perform a backup or restore operation within a transaction."},
      {"RECONFIGURE WITH OVERRIDE", 574,
       "CONFIG statement cannot be used inside a user transaction."},
      {"CREATE FULLTEXT CATALOG Words", 574,
       "CREATE FULLTEXT CATALOG statement cannot be used inside a user transaction."},
  };
  // A single transaction spans all the cases; the count checked after each shows that the refusal
  // did not end it, which the next case depends on.
  c.Execute("BEGIN TRANSACTION");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    try {
      c.Execute(k.sql);
      ADD_FAILURE() << "accepted";
    } catch (const OdbcFailure& f) {
      EXPECT_EQ(f.native(), k.native) << f.what();
      EXPECT_NE(f.records()[0].message.find(k.message), std::string::npos) << f.what();
    }
    // The error ends the statement only; the transaction stays open.
    EXPECT_EQ(Scalar(c.Execute("SELECT @@TRANCOUNT")), "1");
  }
  c.Execute("ROLLBACK");
  // Outside a transaction SET RECOVERY is carried out and RECONFIGURE, with no configuration
  // change pending, does nothing; what follows them runs. Other ALTER DATABASE forms are refused
  // by name.
  EXPECT_EQ(Scalar(c.Execute("SELECT DATABASEPROPERTYEX('Sales', 'Recovery')")), "FULL");
  // RECONFIGURE has no semicolon before SELECT, so this also checks that the statement ends by
  // itself and does not swallow the next one.
  EXPECT_EQ(Scalar(c.Execute("ALTER DATABASE Sales SET RECOVERY SIMPLE WITH NO_WAIT; "
                             "RECONFIGURE SELECT 6")),
            "6");
  EXPECT_EQ(Scalar(c.Execute("SELECT DATABASEPROPERTYEX('Sales', 'Recovery')")), "SIMPLE");
  // CURRENT stands for the session's database, here Sales, so the change can be read back through
  // DB_NAME().
  c.Execute("ALTER DATABASE CURRENT SET RECOVERY BULK_LOGGED");
  EXPECT_EQ(Scalar(c.Execute("SELECT DATABASEPROPERTYEX(DB_NAME(), 'Recovery')")), "BULK_LOGGED");
  for (const std::string sql : {"ALTER DATABASE Sales SET ALLOW_SNAPSHOT_ISOLATION ON",
                                "ALTER DATABASE CURRENT SET SINGLE_USER WITH ROLLBACK IMMEDIATE"}) {
    SCOPED_TRACE(sql);
    try {
      c.Execute(sql);
      ADD_FAILURE() << "accepted";
    } catch (const OdbcFailure& f) {
      EXPECT_NE(f.records()[0].message.find("does not support ALTER DATABASE"), std::string::npos)
          << f.what();
    }
  }
  try {
    c.Execute("ALTER DATABASE Nada SET RECOVERY SIMPLE");
    ADD_FAILURE() << "accepted";
  } catch (const OdbcFailure& f) {
    // A recovery change for a database that does not exist gives 911, the same number a failed USE
    // gives.
    EXPECT_EQ(f.native(), 911) << f.what();
  }
  // The backup fails outside a transaction as well; only the failure is required here, not its
  // number.
  EXPECT_THROW(c.Execute("BACKUP DATABASE Sales TO DISK = N'/tmp/x.bak'"), OdbcFailure);
}

// --- triggers ---

constexpr char kTriggerTables[] =
    "CREATE TABLE INSTRUCOES_SQL (ID INT PRIMARY KEY, TEXTO VARCHAR(50))\nGO\n"
    "CREATE TABLE AUDIT (NOTE VARCHAR(50))\nGO\n"
    "INSERT INTO INSTRUCOES_SQL VALUES (1, 'a')\nINSERT INTO INSTRUCOES_SQL VALUES (2, 'b')\n"
    "INSERT INTO INSTRUCOES_SQL VALUES (3, 'c')\nGO\n";

TEST(StandinTriggers, AnAfterUpdateTriggerRunsAndItsCountReachesTheClient) {
  Standin s(TesterConfig());
  // The table script ends with GO, which matters because CREATE TRIGGER must be the first
  // statement of its batch.
  s.Exec("Sales", std::string(kTriggerTables) +
                      "CREATE TRIGGER TR_INSTRUCOES ON INSTRUCOES_SQL AFTER UPDATE AS\n"
                      "INSERT INTO AUDIT (NOTE) VALUES ('changed')");
  OdbcClient c(TesterConnection(s));
  const auto results = c.Execute("UPDATE INSTRUCOES_SQL SET TEXTO = 'x' WHERE ID <= 2");
  std::vector<SQLLEN> counts;
  for (const auto& r : results) counts.push_back(r.row_count);
  // The trigger's DONEINPROC (1 row) comes before the statement's own DONE (2 rows); FreeTDS
  // reports the first count it reads, the trigger's, as with SQL Server.
  EXPECT_EQ(counts, (std::vector<SQLLEN>{1}));
  EXPECT_EQ(Scalar(c.Execute("UPDATE INSTRUCOES_SQL SET TEXTO = 'y' WHERE ID = 3; "
                             "SELECT @@ROWCOUNT")),
            "1");
  // A statement that changes nothing fires it too, once; an INSERT does not.
  c.Execute("UPDATE INSTRUCOES_SQL SET TEXTO = 'z' WHERE ID = 99");
  c.Execute("INSERT INTO INSTRUCOES_SQL VALUES (4, 'd')");
  // Triggers fire once per statement, not per row: the update of two rows, the update of one and
  // the update of none add one audit row each, and the insert adds none, giving 3.
  EXPECT_EQ(s.Rows("Sales", "SELECT COUNT(*) FROM AUDIT"),
            (std::vector<std::vector<std::optional<std::string>>>{{"3"}}));
}

TEST(StandinTriggers, EventsNocountAndErrorsOfTriggerBodies) {
  struct Case {
    const char* name;
    std::string trigger;  // after AS
    std::string events;
    std::string statement;
    int error;                         // 0: none
    std::string audit_rows;            // COUNT(*) FROM AUDIT afterwards
    std::string table_rows;            // COUNT(*) FROM INSTRUCOES_SQL afterwards
    std::vector<std::int64_t> counts;  // row counts of the results, NOCOUNT aside
  };
  // Results come in execution order, the trigger's first and the firing statement's last. The
  // DELETE case removes two of three rows after one audit insert, so {1, 2}. In the NOCOUNT case
  // the three statements of the body give -1 each while the outer update still reports 1, so the
  // setting ends with the trigger.
  const std::vector<Case> cases = {
      {"Insert",
       "INSERT INTO AUDIT VALUES ('i')",
       "INSERT",
       "INSERT INTO INSTRUCOES_SQL VALUES (9, 'n')",
       0,
       "1",
       "4",
       {1, 1}},
      {"DeleteAndUpdateShareOne",
       "INSERT INTO AUDIT VALUES ('d')",
       "UPDATE, DELETE",
       "DELETE FROM INSTRUCOES_SQL WHERE ID > 1",
       0,
       "1",
       "1",
       {1, 2}},
      {"NotForOtherEvents",
       "INSERT INTO AUDIT VALUES ('d')",
       "DELETE",
       "UPDATE INSTRUCOES_SQL SET TEXTO = 'q'",
       0,
       "0",
       "3",
       {3}},
      {"NocountInsideHidesItsCount",
       "SET NOCOUNT ON; INSERT INTO AUDIT VALUES ('a'); UPDATE AUDIT SET NOTE = 'b'",
       "UPDATE",
       "UPDATE INSTRUCOES_SQL SET TEXTO = 'q' WHERE ID = 1",
       0,
       "1",
       "3",
       {-1, -1, -1, 1}},
      {"ErrorUndoesTheStatement",
       "INSERT INTO INSTRUCOES_SQL VALUES (1, 'dup')",
       "UPDATE",
       "UPDATE INSTRUCOES_SQL SET TEXTO = 'q' WHERE ID = 2",
       2627,
       "0",
       "3",
       {}},
  };
  // Each case gets its own directory and engine, because every one creates a trigger with the same
  // name and counts rows from the same starting three.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("standin_trigger_" + std::string(c.name) + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    {
      standin::Engine engine(dir);
      engine.CreateDatabase("Sales");
      standin::Session session(engine, "Sales");
      session.ExecuteScript(std::string(kTriggerTables) +
                            "CREATE TRIGGER TR_T ON INSTRUCOES_SQL FOR " + c.events + " AS " +
                            c.trigger);
      const auto results = session.ExecuteBatch(c.statement);
      // The checks below call back() on the list, which is undefined for an empty one.
      ASSERT_FALSE(results.empty());
      if (c.error) {
        // The error must sit in the last result: nothing may run after it. The counts of such a
        // case are not compared.
        ASSERT_TRUE(results.back().error);
        EXPECT_EQ(results.back().error->number, c.error);
      } else {
        std::vector<std::int64_t> counts;
        for (const auto& r : results) {
          // The message is evaluated only when the expectation fails, that is when an error is
          // present, so the dereference is never reached on an empty value.
          EXPECT_FALSE(r.error) << r.error->message;
          counts.push_back(r.row_count.value_or(-1));
        }
        EXPECT_EQ(counts, c.counts);
        // Only the statement's own result is outside the trigger.
        for (std::size_t i = 0; i < results.size(); ++i)
          EXPECT_EQ(results[i].in_trigger, i + 1 < results.size()) << i;
      }
      // Reads through the same session and expects COUNT(*) as a 64-bit integer; any other type in
      // the variant makes std::get throw.
      auto count = [&](const std::string& table) {
        const auto r = session.ExecuteBatch("SELECT COUNT(*) FROM " + table);
        return std::to_string(std::get<std::int64_t>(r.back().result->rows.at(0).at(0)));
      };
      EXPECT_EQ(count("AUDIT"), c.audit_rows);
      EXPECT_EQ(count("INSTRUCOES_SQL"), c.table_rows);
    }
    std::filesystem::remove_all(dir);
  }
}

// --- a server that stops answering ---

TEST(StandinFaults, SilentAfterStopsAnsweringButKeepsConnectionsOpen) {
  // With a value of 3 the third request is the first to go unanswered, counted over the whole
  // server and not per connection, as the second client's first request shows.
  Standin s(TesterConfig({"--silent-after", "3"}));
  OdbcClient first(TesterConnection(s));
  EXPECT_EQ(Scalar(first.Execute("SELECT 1")), "1");  // request 1
  EXPECT_EQ(Scalar(first.Execute("SELECT 2")), "2");  // request 2
  // Set before the request that gets no reply, since without a limit the client could wait for
  // ever.
  first.SetQueryTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  try {
    first.Execute("SELECT 3 AS unanswered");  // request 3
    ADD_FAILURE() << "answered";
  } catch (const OdbcFailure& f) {
    EXPECT_EQ(f.sqlstate(), "HYT00") << f.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Logins still succeed; their requests go unanswered too. A time-out (not a lost link, 08S01)
  // shows the server kept the connection open.
  OdbcClient second(TesterConnection(s));
  second.SetQueryTimeout(1);
  try {
    second.Execute("SELECT 4 AS unanswered");
    ADD_FAILURE() << "answered";
  } catch (const OdbcFailure& f) {
    EXPECT_EQ(f.sqlstate(), "HYT00") << f.what();
  }

  const auto journal = s.Journal();
  // The default empty text is found in every string, so leaving it out counts entries by event
  // alone.
  auto count = [&](const std::string& event, const std::string& text = "") {
    return std::count_if(journal.begin(), journal.end(), [&](const JournalEntry& e) {
      return e.event == event && e.text.find(text) != std::string::npos;
    });
  };
  // The column alias marks the two requests without a reply and leaves out SELECT 1 and SELECT 2.
  // Finding them here shows that the server still reads and records what it does not answer.
  EXPECT_EQ(count("batch", "unanswered"), 2);
  EXPECT_GE(count("attention"), 2);
  EXPECT_EQ(count("login"), 2);
  EXPECT_EQ(count("drop"), 0);
}

}  // namespace
}  // namespace ortanvel::testing

namespace ortanvel::testing {
namespace {

// Session state a statement leaves behind, as SQL Server keeps it: USE (a rollback does not undo
// it), SET ROWCOUNT, SET IMPLICIT_TRANSACTIONS and SET IDENTITY_INSERT.
TEST(StandinSessionState, UseRowcountImplicitTransactionsAndIdentityInsertLast) {
  Standin s(TesterConfig());
  s.Exec("Sales",
         "CREATE TABLE T (A INT)\nGO\nINSERT INTO T VALUES (1)\nINSERT INTO T VALUES (2)\n"
         "INSERT INTO T VALUES (3)\nGO\n"
         "CREATE TABLE N (ID INT IDENTITY(1,1), NOME VARCHAR(10))\nGO\n");
  // The table has the same name in both databases but one row here and three in Sales, so COUNT(*)
  // tells which database an unqualified name resolves to.
  s.Exec("Stock", "CREATE TABLE T (A INT)\nGO\nINSERT INTO T VALUES (9)\nGO\n");
  OdbcClient c(TesterConnection(s));

  c.Execute("BEGIN TRANSACTION; USE Stock; ROLLBACK TRANSACTION");
  EXPECT_EQ(Scalar(c.Execute("SELECT DB_NAME()")), "Stock");
  EXPECT_EQ(Scalar(c.Execute("SELECT COUNT(*) FROM T")), "1");
  try {
    c.Execute("USE Nada");
    ADD_FAILURE() << "accepted";
  } catch (const OdbcFailure& f) {
    EXPECT_EQ(f.native(), 911) << f.what();
  }
  c.Execute("USE Sales");
  EXPECT_EQ(Scalar(c.Execute("SELECT COUNT(*) FROM T")), "3");

  c.Execute("SET ROWCOUNT 1");
  const auto one = c.Execute("SELECT A FROM T ORDER BY A");
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one.back().rows.size(), 1u);
  // The limit applies to changes as well as queries. From 1, 2, 3 the update alters one row,
  // giving 11, 2, 3, and the insert adds one copy instead of three, giving 2, 3, 11, 11.
  c.Execute("UPDATE T SET A = A + 10");
  c.Execute("INSERT INTO T SELECT A FROM T");
  // Zero lifts the limit; without it the DELETE below would remove just one of the two rows with
  // 11.
  c.Execute("SET ROWCOUNT 0");
  EXPECT_EQ(s.Rows("Sales", "SELECT A FROM T ORDER BY A"),
            (std::vector<std::vector<std::optional<std::string>>>{{"2"}, {"3"}, {"11"}, {"11"}}));
  c.Execute("DELETE FROM T WHERE A = 11");

  c.Execute("SET IMPLICIT_TRANSACTIONS ON");
  // Switching the mode on opens nothing by itself, and neither does a SELECT that reads no table.
  // The INSERT that follows is what starts the transaction and raises the count to 1.
  EXPECT_EQ(Scalar(c.Execute("SELECT @@TRANCOUNT")), "0");
  c.Execute("INSERT INTO T VALUES (4)");
  EXPECT_EQ(Scalar(c.Execute("SELECT @@TRANCOUNT")), "1");
  // The rollback comes first because the implicit transaction is still open, and it removes the
  // row with 4.
  c.Execute("ROLLBACK TRANSACTION; SET IMPLICIT_TRANSACTIONS OFF");
  EXPECT_EQ(s.Rows("Sales", "SELECT A FROM T ORDER BY A"),
            (std::vector<std::vector<std::optional<std::string>>>{{"2"}, {"3"}}));

  c.Execute("SET IDENTITY_INSERT N ON");
  c.Execute("INSERT INTO N ( ID , NOME ) VALUES ( 7 , 'sete' )");
  try {
    // While explicit values are switched on for the table, leaving the identity column out is an
    // error, 545, and no value is generated.
    c.Execute("INSERT INTO N ( NOME ) VALUES ( 'oito' )");
    ADD_FAILURE() << "accepted";
  } catch (const OdbcFailure& f) {
    EXPECT_EQ(f.native(), 545) << f.what();
  }
  c.Execute("SET IDENTITY_INSERT N OFF");
  // The explicit 7 moved the identity counter forward and the refused insert used up no value, so
  // this row gets 8.
  c.Execute("INSERT INTO N ( NOME ) VALUES ( 'oito' )");
  EXPECT_EQ(s.Rows("Sales", "SELECT ID FROM N ORDER BY ID"),
            (std::vector<std::vector<std::optional<std::string>>>{{"7"}, {"8"}}));
}

}  // namespace
}  // namespace ortanvel::testing
