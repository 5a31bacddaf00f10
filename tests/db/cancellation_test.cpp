// Cancelling a run's statements against the stand-in through FreeTDS: what a cancel does to the
// request in progress, to the requests and logins after it, and what clearing it lets run again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/odbc/cancellation.h"
#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/query.h"
#include "tests/support/connection_fixture.h"

namespace ortanvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kReason = "The run's time is up.";
// A request the stand-in keeps running for ten minutes unless it is cancelled.
constexpr const char* kLong = "WAITFOR DELAY '00:10:00'";
// How long the test waits for a cancelled request to end: far more than a cancel takes, far less
// than kLong.
constexpr std::chrono::seconds kCancelBound{30};

// A statement running on another thread of the test. Should it still be running when the test
// leaves it (a wait past its bound, a failed assertion), the stand-in is stopped, which ends the
// request with its link: a cancel that never reaches the request fails the test at once instead
// of leaving it to wait out kLong.
class Background {
 public:
  Background(testing::Standin& standin, std::function<void()> run)
      : standin_(standin), done_(std::async(std::launch::async, std::move(run))) {}
  ~Background() {
    if (!Ended(std::chrono::seconds(0))) {
      standin_.Stop();
      done_.wait();
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Whether the statement ended within `bound`.
  bool Ended(std::chrono::seconds bound) const {
    return !done_.valid() || done_.wait_for(bound) == std::future_status::ready;
  }
  // What the statement threw, once it has ended.
  void Get() { done_.get(); }

 private:
  testing::Standin& standin_;
  std::future<void> done_;
};

class CancellationTest : public testing::ConnectionFixture {
 protected:
  CancellationTest() {
    standin_.Exec("DADOS", "CREATE TABLE T ( A INT )");
    connection_.SetLockTimeout(0);  // so that the first request is the script's own
    connection_.SetCancellation(&cancellation_);
  }

  std::vector<std::string> Texts(const std::string& event) const {
    std::vector<std::string> out;
    for (const auto& e : standin_.Journal())
      if (e.event == event) out.push_back(e.text);
    return out;
  }
  // Waits until the stand-in has journaled a request of `sql` (Query ends its text with a line
  // break); false after a minute.
  bool Received(const std::string& sql) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      for (const auto& e : standin_.Journal())
        if ((e.event == "batch" || e.event == "rpc") && e.text == sql + "\r\n") return true;
      std::this_thread::yield();
    }
    return false;
  }
  std::vector<std::string> Values() {
    std::vector<std::string> out;
    for (const auto& row : Rows("SELECT A FROM T ORDER BY A"))
      out.push_back(row.at(0).value_or("NULL"));
    return out;
  }

  Cancellation cancellation_;
};

TEST_F(CancellationTest, CancelEndsTheRequestInProgressAndRefusesLaterOnesUntilCleared) {
  connection_.Connect();
  Background running(standin_, [this] { Exec(kLong); });
  ASSERT_TRUE(Received(kLong)) << "the server never received the request to cancel";
  cancellation_.Cancel(kReason);
  ASSERT_TRUE(running.Ended(kCancelBound))
      << "the request was still running " << kCancelBound.count()
      << " s after the cancel: the cancel did not reach it";
  try {
    running.Get();
    FAIL() << "the request ran to its end";
  } catch (const OdbcError& e) {
    EXPECT_THAT(e.what(), HasSubstr(kReason));
  }
  EXPECT_EQ(Texts("attention").size(), 1u);

  // While cancelled, a new request is refused with the reason and never reaches the server.
  try {
    Exec("INSERT INTO T ( A ) VALUES ( 1 )");
    FAIL() << "a request ran while cancelled";
  } catch (const RunCancelled& e) {
    EXPECT_THAT(e.what(), HasSubstr(kReason));
  }
  EXPECT_THAT(Texts("batch"), ElementsAre(std::string(kLong) + "\r\n"));

  cancellation_.Clear();
  Exec("INSERT INTO T ( A ) VALUES ( 2 )");
  EXPECT_THAT(Values(), ElementsAre("2"));
}

TEST_F(CancellationTest, LoginAfterACancelIsRefusedWithoutReachingTheServer) {
  cancellation_.Cancel(kReason);
  try {
    connection_.Connect();
    FAIL() << "the connection logged in while cancelled";
  } catch (const RunCancelled& e) {
    EXPECT_THAT(e.what(), HasSubstr(kReason));
  }
  EXPECT_TRUE(Texts("login").empty());
}

}  // namespace
}  // namespace ortanvel
