// Each transaction policy of a one-time script on its own, against the stand-in through FreeTDS:
// the requests the data database received, the rows the script left, the journal rows, and what
// the policy threw.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "db/odbc/error.h"
#include "db/odbc/query.h"
#include "db/odbc/script_runner.h"
#include "db/odbc/transaction.h"
#include "sync/change_sink.h"
#include "sync/script_policy.h"
#include "tests/support/connection_fixture.h"
#include "tests/support/transaction_requests.h"

namespace ortanvel::testing {
namespace {

// What a policy threw.
enum class Thrown {
  kNothing,
  kServerError,
  kRefusedInsideTransaction,
  kEndedItsTransaction,
  kHeld
};

void PrintTo(Thrown t, std::ostream* os) {
  constexpr const char* kNames[] = {"nothing", "server error", "refused inside a transaction",
                                    "ended its transaction", "held"};
  *os << kNames[static_cast<int>(t)];
}

Thrown ThrownBy(const std::function<void()>& run) {
  try {
    run();
  } catch (const ScriptHeld&) {
    return Thrown::kHeld;
  } catch (const TransactionLeftOpen& e) {
    return e.ended() ? Thrown::kEndedItsTransaction : Thrown::kServerError;
  } catch (const OdbcError& e) {
    return IsRefusedInsideTransaction(e.native_error()) ? Thrown::kRefusedInsideTransaction
                                                        : Thrown::kServerError;
  }
  return Thrown::kNothing;
}

std::string Insert(const std::string& nome) {
  return "INSERT INTO PARAMETROS ( NOME ) VALUES ( '" + nome + "' )";
}
const std::string kAlterDatabase = "ALTER DATABASE DADOS SET RECOVERY SIMPLE";
const std::string kMissing = "INSERT INTO NAO_EXISTE ( A ) VALUES ( 1 )";

// The requests of the policies' transactions and journal rows, as the server receives them, the
// transaction's own texts as marks.
const std::string kBegin(kBeginAbortingMark);
std::string Begun(const std::string& first) { return Opened(kBeginAbortingMark, first); }
const std::string kRollback(kRollbackAbortingMark);
const std::string kRollBackLeftOpen(kRollbackMark);
const std::string kCount(kCountMark);
const std::string kHold = "INSERT INTO [DADOS]..SCRIPT_EXECUTADOS ( SCRIPT ) VALUES ( @P1 )\r\n";
const std::string kJournalRow =
    "INSERT INTO [DADOS]..SCRIPT_EXECUTADOS ( SCRIPT ) VALUES ( N'SCRIPT_P' )\r\n";
const std::string kJournalAndCommit = CountedCommit(kCommitAbortingMark, kJournalRow);
const std::string kReleaseJournalAndCommit = CountedCommit(
    kCommitAbortingMark,
    "DELETE FROM [DADOS]..SCRIPT_EXECUTADOS WHERE SCRIPT = N'RETIDO SCRIPT_P'\r\n; " + kJournalRow);

class ScriptPolicyTest : public ConnectionFixture {
 protected:
  ScriptPolicyTest() {
    standin_.Exec("DADOS",
                  "CREATE TABLE PARAMETROS ( NOME VARCHAR(20) )\nGO\n"
                  "CREATE TABLE SCRIPT_EXECUTADOS ( SCRIPT VARCHAR(100) )\nGO\n");
    connection_.SetLockTimeout(0);  // so that the first request is the policy's own
    connection_.Connect();
    script_.SetText("");
  }

  // The requests the connection sent, in order, marked.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const auto& e : standin_.Journal())
      if (e.event == "batch" || e.event == "rpc") out.push_back(Marked(e.text));
    return out;
  }
  std::vector<std::string> Column(const std::string& select) {
    std::vector<std::string> out;
    for (const auto& row : Rows(select)) out.push_back(row.at(0).value_or("NULL"));
    return out;
  }
  std::vector<std::string> Parametros() { return Column("SELECT NOME FROM PARAMETROS"); }
  std::vector<std::string> Journal() { return Column("SELECT SCRIPT FROM SCRIPT_EXECUTADOS"); }

  std::unique_ptr<ChangeSink> changes_ = MakeSendingSink();
  Query holder_{connection_};
  ScriptJournal journal_{connection_, holder_, *changes_, "SCRIPT_P"};
  ScriptRunner script_{connection_};
};

struct PolicyCase {
  const char* name;
  std::string script;
  bool held_before = false;  // the hold row written before the policy runs
  std::vector<std::string> requests = {};
  std::vector<std::string> parametros = {};
  std::vector<std::string> journal = {};
  Thrown thrown = Thrown::kNothing;
};
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }
std::string CaseName(const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; }

const std::vector<PolicyCase> kInOneTransactionCases = {
    {.name = "BatchesAndTheJournalRowCommitTogether",
     .script = Insert("A1") + "\r\nGO\r\n" + Insert("A2"),
     .requests = {Begun(Insert("A1") + "\r\n"), Insert("A2"), kJournalAndCommit},
     .parametros = {"A1", "A2"},
     .journal = {"SCRIPT_P"}},
    {.name = "AHeldScriptHasItsHoldRowRemovedAtTheCommit",
     .script = Insert("A1"),
     .held_before = true,
     .requests = {kHold, Begun(Insert("A1")), kReleaseJournalAndCommit},
     .parametros = {"A1"},
     .journal = {"SCRIPT_P"}},
    {.name = "TheFirstErrorRollsEverythingBack",
     .script = Insert("A1") + "\r\nGO\r\n" + kMissing + ";\r\n" + Insert("A3"),
     .requests = {Begun(Insert("A1") + "\r\n"), kMissing + ";\r\n" + Insert("A3"), kRollback},
     .thrown = Thrown::kServerError},
    {.name = "AStatementRefusedInsideATransactionLeavesNothing",
     .script = Insert("A1") + ";\r\n" + kAlterDatabase,
     .requests = {Begun(Insert("A1") + ";\r\n" + kAlterDatabase), kRollback},
     .thrown = Thrown::kRefusedInsideTransaction},
    {// What ran up to the script's own COMMIT stays; the rest ran in autocommit. The journal
     // row is not written: the caller settles such a script.
     .name = "AScriptEndingItsTransactionIsReported",
     .script = Insert("A1") + ";\r\nCOMMIT;\r\n" + Insert("A2"),
     .requests = {Begun(Insert("A1") + ";\r\nCOMMIT;\r\n" + Insert("A2")), kJournalAndCommit,
                  kRollback},
     .parametros = {"A1", "A2"},
     .thrown = Thrown::kEndedItsTransaction},
    {// The batch names a column it adds itself: refused whole with the opening, which goes
     // again before the pieces.
     .name = "ABatchRefusedWholeGoesAgainInPieces",
     .script = "ALTER TABLE PARAMETROS ADD EXTRA INT;\r\nUPDATE PARAMETROS SET EXTRA = 1",
     .requests = {Begun("ALTER TABLE PARAMETROS ADD EXTRA INT;\r\nUPDATE PARAMETROS SET "
                        "EXTRA = 1"),
                  kCount, kBegin, "ALTER TABLE PARAMETROS ADD EXTRA INT",
                  "\r\nUPDATE PARAMETROS SET EXTRA = 1", kJournalAndCommit},
     .journal = {"SCRIPT_P"}},
};

class InOneTransactionPolicy : public ScriptPolicyTest,
                               public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(InOneTransactionPolicy, RequestsRowsAndJournal) {
  const PolicyCase& c = GetParam();
  script_.SetText(c.script);
  if (c.held_before) journal_.Hold();
  EXPECT_EQ(ThrownBy([&] { InOneTransaction(connection_).Run(script_, journal_); }), c.thrown);
  EXPECT_EQ(Requests(), c.requests);
  EXPECT_EQ(Parametros(), c.parametros);
  EXPECT_EQ(Journal(), c.journal);
}

INSTANTIATE_TEST_SUITE_P(Cases, InOneTransactionPolicy, ::testing::ValuesIn(kInOneTransactionCases),
                         CaseName);

const std::vector<PolicyCase> kWithoutTransactionCases = {
    {.name = "HoldRowFirstThenEachStatementThenTheJournalRow",
     .script = Insert("A1") + ";\r\n" + kAlterDatabase + ";\r\n" + Insert("A2"),
     .requests = {kHold, Insert("A1"), "\r\n" + kAlterDatabase, "\r\n" + Insert("A2"), kCount,
                  Begun(kReleaseJournalAndCommit)},
     .parametros = {"A1", "A2"},
     .journal = {"SCRIPT_P"}},
    {.name = "AFailurePartWayLeavesItHeld",
     .script = Insert("A1") + ";\r\n" + kMissing + ";\r\n" + Insert("A3"),
     .requests = {kHold, Insert("A1"), "\r\n" + kMissing, kRollBackLeftOpen},
     .parametros = {"A1"},
     .journal = {"RETIDO SCRIPT_P"},
     .thrown = Thrown::kHeld},
    {.name = "ATransactionLeftOpenIsRolledBackAndLeavesItHeld",
     .script = Insert("A1") + ";\r\nBEGIN TRANSACTION;\r\n" + Insert("A2"),
     .requests = {kHold, Insert("A1"), "\r\nBEGIN TRANSACTION;\r\n" + Insert("A2"), kCount,
                  kRollBackLeftOpen},
     .parametros = {"A1"},
     .journal = {"RETIDO SCRIPT_P"},
     .thrown = Thrown::kHeld},
    {// Held already (its text may end the transaction it runs in): one hold row, and the
     // release removes it.
     .name = "AScriptHeldBeforeIsNotHeldAgain",
     .script = Insert("A1") + ";\r\n" + kAlterDatabase,
     .held_before = true,
     .requests = {kHold, Insert("A1"), "\r\n" + kAlterDatabase, kCount,
                  Begun(kReleaseJournalAndCommit)},
     .parametros = {"A1"},
     .journal = {"SCRIPT_P"}},
    {.name = "AScriptHeldBeforeFailingPartWayHasOneHoldRow",
     .script = Insert("A1") + ";\r\n" + kMissing,
     .held_before = true,
     .requests = {kHold, Insert("A1"), "\r\n" + kMissing, kRollBackLeftOpen},
     .parametros = {"A1"},
     .journal = {"RETIDO SCRIPT_P"},
     .thrown = Thrown::kHeld},
};

class WithoutTransactionPolicy : public ScriptPolicyTest,
                                 public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(WithoutTransactionPolicy, RequestsRowsAndJournal) {
  const PolicyCase& c = GetParam();
  script_.SetText(c.script);
  if (c.held_before) journal_.Hold();
  EXPECT_EQ(ThrownBy([&] { WithoutTransaction(connection_).Run(script_, journal_); }), c.thrown);
  EXPECT_EQ(Requests(), c.requests);
  EXPECT_EQ(Parametros(), c.parametros);
  EXPECT_EQ(Journal(), c.journal);
  EXPECT_TRUE(journal_.held());
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutTransactionPolicy,
                         ::testing::ValuesIn(kWithoutTransactionCases), CaseName);

// The choice among them: in one transaction unless the server refuses a statement there; then,
// with nothing of the first attempt left, without one. Each statement is applied once.
const std::vector<PolicyCase> kChoiceCases = {
    {.name = "InOneTransactionWhenTheServerTakesIt",
     .script = Insert("A1"),
     .requests = {Begun(Insert("A1")), kJournalAndCommit},
     .parametros = {"A1"},
     .journal = {"SCRIPT_P"}},
    {.name = "WithoutOneWhenTheServerRefusesAStatementInside",
     .script = Insert("A1") + ";\r\n" + kAlterDatabase,
     .requests = {Begun(Insert("A1") + ";\r\n" + kAlterDatabase), kRollback, kHold, Insert("A1"),
                  "\r\n" + kAlterDatabase, kCount, Begun(kReleaseJournalAndCommit)},
     .parametros = {"A1"},
     .journal = {"SCRIPT_P"}},
    {// Held before the first attempt: the second one holds it with the same row.
     .name = "AScriptHeldBeforeKeepsItsOneHoldRowForTheSecondAttempt",
     .script = Insert("A1") + ";\r\n" + kAlterDatabase + ";\r\n" + kMissing,
     .held_before = true,
     .requests = {kHold, Begun(Insert("A1") + ";\r\n" + kAlterDatabase + ";\r\n" + kMissing),
                  kRollback, Insert("A1"), "\r\n" + kAlterDatabase, "\r\n" + kMissing,
                  kRollBackLeftOpen},
     .parametros = {"A1"},
     .journal = {"RETIDO SCRIPT_P"},
     .thrown = Thrown::kHeld},
    {.name = "NoSecondAttemptAfterAnyOtherError",
     .script = Insert("A1") + ";\r\n" + kMissing,
     .requests = {Begun(Insert("A1") + ";\r\n" + kMissing), kRollback},
     .thrown = Thrown::kServerError},
};

class ChosenPolicy : public ScriptPolicyTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(ChosenPolicy, RequestsRowsAndJournal) {
  const PolicyCase& c = GetParam();
  script_.SetText(c.script);
  if (c.held_before) journal_.Hold();
  EXPECT_EQ(ThrownBy([&] { RunUnderItsPolicy(connection_, script_, journal_); }), c.thrown);
  EXPECT_EQ(Requests(), c.requests);
  EXPECT_EQ(Parametros(), c.parametros);
  EXPECT_EQ(Journal(), c.journal);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChosenPolicy, ::testing::ValuesIn(kChoiceCases), CaseName);

// The pieces inside a transaction that is kept open: asked about a batch the server refused, they
// go only when the transaction shows that nothing of the batch ran.
struct RefusedCase {
  const char* name;
  std::string before = {};  // run in the transaction before the refused batch; empty for none
  std::string refused;
  std::size_t batch = 0;
  bool resend = false;
  std::vector<std::string> requests_after = {};  // what the question sent
  int count_after = 0;                           // @@TRANCOUNT after the question
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const std::string kAddAndName =
    "ALTER TABLE PARAMETROS ADD EXTRA INT;\r\nUPDATE PARAMETROS SET EXTRA = 1";

const std::vector<RefusedCase> kRefusedCases = {
    {.name = "ALaterBatchInsideTheOpenTransaction",
     .before = Insert("A1"),
     .refused = kAddAndName,
     .batch = 1,
     .resend = true,
     .requests_after = {kCount},
     .count_after = 1},
    {.name = "TheFirstBatchRefusedWithTheOpeningOpensItAgain",
     .refused = kAddAndName,
     .resend = true,
     .requests_after = {kCount, kBegin},
     .count_after = 1},
    {// No transaction is open and the batch is not the one that carried the opening: the
     // transaction ended before it, and nothing goes again.
     .name = "ALaterBatchWithNoTransactionOpenIsNotSentAgain",
     .refused = kAddAndName,
     .batch = 1,
     .requests_after = {kCount}},
    {// (The missing table ends the transaction too, XACT_ABORT being ON.)
     .name = "AnotherErrorIsNotAskedAbout",
     .before = Insert("A1"),
     .refused = kMissing,
     .batch = 1},
};

class PiecesAfterARefusedBatchStrategy : public ScriptPolicyTest,
                                         public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PiecesAfterARefusedBatchStrategy, ResendsOnlyWhenNothingOfTheBatchRan) {
  const RefusedCase& c = GetParam();
  Transaction open(connection_, OnError::kAllRolledBack);
  Query batch(connection_);
  if (!c.before.empty()) batch.ExecuteStored(c.before);
  std::optional<OdbcError> error;
  try {
    batch.ExecuteStored(c.refused);
  } catch (const OdbcError& e) {
    error = e;
  }
  ASSERT_TRUE(error);
  const std::size_t sent = Requests().size();
  EXPECT_EQ(PiecesAfterARefusedBatch(connection_).Resend(open, *error, c.batch), c.resend);
  const std::vector<std::string> requests = Requests();
  EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(sent),
                                     requests.end()),
            c.requests_after);
  EXPECT_EQ(TransactionCount(connection_), c.count_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PiecesAfterARefusedBatchStrategy,
                         ::testing::ValuesIn(kRefusedCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ortanvel::testing
