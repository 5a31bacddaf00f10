// Transactions of the program's own on one connection, against the stand-in through FreeTDS: what
// each step sends (the only place the tests spell the transaction's requests), what it leaves in
// the table, and what it throws.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/query.h"
#include "db/odbc/transaction.h"
#include "tests/support/standin_fixture.h"

namespace ortanvel {
namespace {

using testing::Standin;
using testing::StandinConfig;

constexpr const char* kPassword = "Tr4nsQ8vW2mK6pZ0xR3nB7cL1hJ5dF9!";

// The requests of a transaction, as the server receives them.
const std::string kBegin = "BEGIN TRANSACTION; ";
const std::string kBeginAborting = "SET XACT_ABORT ON; BEGIN TRANSACTION; ";
const std::string kCommit = "COMMIT TRANSACTION";
const std::string kCommitAborting = "COMMIT TRANSACTION; SET XACT_ABORT OFF";
const std::string kRollback = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
const std::string kRollbackAborting = "SET XACT_ABORT OFF; IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
const std::string kCount = "SELECT @@TRANCOUNT";
const std::string kCountTrailer = "\r\n;SELECT @@TRANCOUNT AS ORTANVEL_TRANCOUNT";
// The count check and the commit in one request: the count is read before the commit changes it.
std::string CountedCommit(const std::string& commit, const std::string& last = {}) {
  return "DECLARE @ORTANVEL_TRANCOUNT INT; SET @ORTANVEL_TRANCOUNT = @@TRANCOUNT; IF "
         "@ORTANVEL_TRANCOUNT = 1 BEGIN " +
         (last.empty() ? commit : last + "; IF @@ERROR = 0 BEGIN " + commit + " END") +
         " END; SELECT @ORTANVEL_TRANCOUNT AS ORTANVEL_TRANCOUNT";
}

const std::string kInsert = "INSERT INTO T ( A ) VALUES ( 1 )";

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() : standin_(StandinConfig{{{"CALDRIM", kPassword}}, {"DADOS"}, {}}) {
    standin_.Exec("DADOS", "CREATE TABLE T ( A INT )");
    connection_.SetServer(standin_.server());
    connection_.SetDatabase("DADOS");
    connection_.SetUsername("CALDRIM");
    connection_.SetPassword(std::string(kPassword), "site_password");
    connection_.Connect();
  }

  void Send(const std::string& text) {
    Query q(connection_);
    q.SetStoredText(text);
    q.Execute();
  }
  // The requests since the test began, batches and calls alike.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const auto& e : standin_.Journal())
      if (e.event == "batch" || e.event == "rpc") out.push_back(e.text);
    return out;
  }
  std::size_t RowsOfT() { return standin_.Rows("DADOS", "SELECT A FROM T").size(); }

  Standin standin_;
  Connection connection_{"Dados"};
};

// What a transaction does from its opening to its end, and what it leaves.
enum class Thrown { kNothing, kLeftOpen, kEnded, kServerError };

struct TransactionCase {
  const char* name;
  OnError on_error = OnError::kStatementEnds;
  std::vector<std::string> statements = {};  // run inside it, one request each
  // How it ends: commit, count check then commit, count check and the last statement and commit,
  // or no end at all (its end of scope).
  enum class End { Commit, CheckAndCommit, CheckLastAndCommit, Scope } end = End::Commit;
  std::string last = {};
  std::vector<std::string> requests = {};
  std::size_t rows = 0;
  Thrown thrown = Thrown::kNothing;
};
void PrintTo(const TransactionCase& c, std::ostream* os) { *os << c.name; }

const std::vector<TransactionCase> kCases = {
    {.name = "OpensWithItsFirstStatementAndCommits",
     .statements = {kInsert},
     .requests = {kBegin + kInsert, kCommit},
     .rows = 1},
    {.name = "EndOfScopeRollsBack",
     .statements = {kInsert},
     .end = TransactionCase::End::Scope,
     .requests = {kBegin + kInsert, kRollback}},
    {.name = "NothingRunNothingSent", .requests = {}},
    {.name = "NothingRunEndOfScopeNothingSent", .end = TransactionCase::End::Scope, .requests = {}},
    {.name = "AbortingBoundsSetAndClearXactAbort",
     .on_error = OnError::kAllRolledBack,
     .statements = {kInsert},
     .requests = {kBeginAborting + kInsert, kCommitAborting},
     .rows = 1},
    {.name = "AbortingRollbackClearsXactAbort",
     .on_error = OnError::kAllRolledBack,
     .statements = {kInsert},
     .end = TransactionCase::End::Scope,
     .requests = {kBeginAborting + kInsert, kRollbackAborting}},
    {.name = "CountCheckAndCommitInOneRequest",
     .statements = {kInsert},
     .end = TransactionCase::End::CheckAndCommit,
     .requests = {kBegin + kInsert, CountedCommit(kCommit)},
     .rows = 1},
    {.name = "CountCheckCarriesTheLastStatement",
     .statements = {kInsert},
     .end = TransactionCase::End::CheckLastAndCommit,
     .last = "INSERT INTO T ( A ) VALUES ( 2 )",
     .requests = {kBegin + kInsert, CountedCommit(kCommit, "INSERT INTO T ( A ) VALUES ( 2 )")},
     .rows = 2},
    {.name = "AbortingCountCheckCommitsAndClears",
     .on_error = OnError::kAllRolledBack,
     .statements = {kInsert},
     .end = TransactionCase::End::CheckAndCommit,
     .requests = {kBeginAborting + kInsert, CountedCommit(kCommitAborting)},
     .rows = 1},
    {// The last statement's error holds the commit back; the transaction is rolled back.
     .name = "LastStatementsErrorHoldsTheCommitBack",
     .statements = {kInsert},
     .end = TransactionCase::End::CheckLastAndCommit,
     .last = "RAISERROR('recusado', 16, 1)",
     .requests = {kBegin + kInsert, CountedCommit(kCommit, "RAISERROR('recusado', 16, 1)"),
                  kRollback},
     .thrown = Thrown::kServerError},
    {// The count check is alone at the head of its commit: a transaction a statement opened
     // within it is found and everything is rolled back.
     .name = "StatementLeavingATransactionOpenIsRolledBack",
     .statements = {"BEGIN TRANSACTION; " + kInsert},
     .end = TransactionCase::End::CheckAndCommit,
     .requests = {kBegin + "BEGIN TRANSACTION; " + kInsert, CountedCommit(kCommit), kRollback},
     .thrown = Thrown::kLeftOpen},
    {.name = "StatementEndingTheTransactionIsReported",
     .statements = {kInsert + "; COMMIT TRANSACTION"},
     .end = TransactionCase::End::CheckAndCommit,
     .requests = {kBegin + kInsert + "; COMMIT TRANSACTION", CountedCommit(kCommit), kRollback},
     .rows = 1,  // committed by the statement itself, before the check
     .thrown = Thrown::kEnded},
};

class TransactionSteps : public TransactionTest,
                         public ::testing::WithParamInterface<TransactionCase> {};

TEST_P(TransactionSteps, SendWhatTheyMustAndLeaveTheTableSo) {
  const TransactionCase& c = GetParam();
  Thrown thrown = Thrown::kNothing;
  try {
    Transaction transaction(connection_, c.on_error);
    for (const auto& statement : c.statements) Send(statement);
    switch (c.end) {
      case TransactionCase::End::Commit:
        transaction.Commit();
        break;
      case TransactionCase::End::CheckAndCommit:
        transaction.CheckCountAndCommit();
        break;
      case TransactionCase::End::CheckLastAndCommit:
        transaction.CheckCountAndCommit(c.last);
        break;
      case TransactionCase::End::Scope:
        break;
    }
  } catch (const TransactionLeftOpen& e) {
    thrown = e.ended() ? Thrown::kEnded : Thrown::kLeftOpen;
  } catch (const OdbcError&) {
    thrown = Thrown::kServerError;
  }
  EXPECT_EQ(thrown, c.thrown);
  EXPECT_EQ(Requests(), c.requests);
  EXPECT_EQ(RowsOfT(), c.rows);
  EXPECT_EQ(TransactionCount(connection_), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransactionSteps, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(TransactionTest, CountCheckOnItsOwnReadsTheCountAndKeepsTheTransaction) {
  Transaction transaction(connection_);
  Send(kInsert);
  transaction.CheckCount();
  transaction.Commit();
  EXPECT_EQ(Requests(), (std::vector<std::string>{kBegin + kInsert, kCount, kCommit}));
  EXPECT_EQ(RowsOfT(), 1u);
}

// A server that goes away during the transaction has rolled it back: the commit says so and sends
// nothing over the new link; the table holds nothing of it.
TEST_F(TransactionTest, LostLinkEndsTheTransactionWithoutACommit) {
  Transaction transaction(connection_);
  Send(kInsert);
  standin_.Restart({});
  try {
    Send("SELECT 1");
  } catch (const OdbcError&) {
  }
  EXPECT_THROW(transaction.Commit(), TransactionLinkLost);
  for (const auto& request : Requests()) EXPECT_NE(request, kCommit);
  EXPECT_EQ(RowsOfT(), 0u);
}

// A statement run in autocommit that leaves a transaction open: the count travels with it, what
// it left open is rolled back, and the caller hears of it.
struct AutocommitCase {
  const char* name;
  std::string statement;
  std::vector<std::string> requests = {};
  std::size_t rows = 0;
  Thrown thrown = Thrown::kNothing;
};
void PrintTo(const AutocommitCase& c, std::ostream* os) { *os << c.name; }

const std::vector<AutocommitCase> kAutocommitCases = {
    {.name = "CleanStatementCarriesTheCount",
     .statement = kInsert,
     .requests = {kInsert + kCountTrailer},
     .rows = 1},
    {.name = "TransactionLeftOpenIsRolledBack",
     .statement = "BEGIN TRANSACTION; " + kInsert,
     .requests = {"BEGIN TRANSACTION; " + kInsert + kCountTrailer, kRollback},
     .thrown = Thrown::kLeftOpen},
    {.name = "FailedStatementHasWhatItLeftRolledBack",
     .statement = "BEGIN TRANSACTION; " + kInsert + "; RAISERROR('recusado', 16, 1)",
     .requests = {"BEGIN TRANSACTION; " + kInsert + "; RAISERROR('recusado', 16, 1)" +
                      kCountTrailer,
                  kRollback},
     .thrown = Thrown::kServerError},
};

class AutocommitStatements : public TransactionTest,
                             public ::testing::WithParamInterface<AutocommitCase> {};

TEST_P(AutocommitStatements, LeaveNoTransactionOpen) {
  const AutocommitCase& c = GetParam();
  Thrown thrown = Thrown::kNothing;
  try {
    Query statement(connection_);
    statement.SetStoredText(c.statement);
    ExecuteLeavingNoTransactionOpen(statement);
  } catch (const TransactionLeftOpen& e) {
    thrown = e.ended() ? Thrown::kEnded : Thrown::kLeftOpen;
  } catch (const OdbcError&) {
    thrown = Thrown::kServerError;
  }
  EXPECT_EQ(thrown, c.thrown);
  EXPECT_EQ(Requests(), c.requests);
  EXPECT_EQ(RowsOfT(), c.rows);
  EXPECT_EQ(TransactionCount(connection_), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AutocommitStatements, ::testing::ValuesIn(kAutocommitCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(TransactionTest, CheckAfterAutocommitReadsTheCountAndRollsBackWhatIsOpen) {
  Send("BEGIN TRANSACTION; " + kInsert);
  EXPECT_THROW(RequireNoTransactionLeftOpen(connection_), TransactionLeftOpen);
  RequireNoTransactionLeftOpen(connection_);  // nothing open any more: no error
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"BEGIN TRANSACTION; " + kInsert, kCount, kRollback, kCount}));
  EXPECT_EQ(RowsOfT(), 0u);
}

}  // namespace
}  // namespace ortanvel
