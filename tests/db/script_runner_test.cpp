// The script runner against the stand-in through FreeTDS: the requests a script is sent in, what
// they leave in the table, and the scripts it refuses or stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/odbc/script_runner.h"
#include "tests/support/connection_fixture.h"

namespace ortanvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ScriptRunnerTest : public testing::ConnectionFixture {
 protected:
  ScriptRunnerTest() {
    standin_.Exec("DADOS", "CREATE TABLE T ( A INT )");
    connection_.SetLockTimeout(0);  // so that the first request is the script's own
  }

  void Run(const std::string& script) {
    ScriptRunner runner(connection_);
    runner.SetText(script);
    runner.Execute();
  }
  // The texts of the requests the connection sent, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const auto& e : standin_.Journal())
      if (e.event == "batch" || e.event == "rpc") out.push_back(e.text);
    return out;
  }
  std::vector<std::string> Values() {
    std::vector<std::string> out;
    for (const auto& row : Rows("SELECT A FROM T ORDER BY A"))
      out.push_back(row.at(0).value_or("NULL"));
    return out;
  }
};

TEST_F(ScriptRunnerTest, SendsOneRequestPerBatchEndedByGo) {
  Run("INSERT INTO T ( A ) VALUES ( 1 );\nINSERT INTO T ( A ) VALUES ( 2 )\nGO\n"
      "INSERT INTO T ( A ) VALUES ( 3 )\n");
  EXPECT_THAT(Requests(), ElementsAre("INSERT INTO T ( A ) VALUES ( 1 );\nINSERT INTO T ( A ) "
                                      "VALUES ( 2 )\n",
                                      "INSERT INTO T ( A ) VALUES ( 3 )\n"));
  EXPECT_THAT(Values(), ElementsAre("1", "2", "3"));
}

TEST_F(ScriptRunnerTest, ScriptLeavingALiteralOpenIsRefusedBeforeAnythingIsSent) {
  ScriptRunner runner(connection_);
  runner.SetText("INSERT INTO T ( A ) VALUES ( 1 )\nGO\nINSERT INTO T ( A ) VALUES ( 'open )\n");
  try {
    runner.Execute();
    FAIL() << "the script was run";
  } catch (const ScriptLeftOpen& e) {
    EXPECT_EQ(e.open().line, 3u);
  }
  EXPECT_THAT(Requests(), IsEmpty());
  EXPECT_THAT(Values(), IsEmpty());
}

TEST_F(ScriptRunnerTest, FirstFailingBatchEndsTheScript) {
  EXPECT_THROW(Run("INSERT INTO T ( A ) VALUES ( 1 )\nGO\nINSERT INTO MISSING ( A ) VALUES ( 2 )\n"
                   "GO\nINSERT INTO T ( A ) VALUES ( 3 )\n"),
               OdbcError);
  EXPECT_THAT(Requests(), ElementsAre("INSERT INTO T ( A ) VALUES ( 1 )\n",
                                      "INSERT INTO MISSING ( A ) VALUES ( 2 )\n"));
  EXPECT_THAT(Values(), ElementsAre("1"));
}

// A view's CREATE must open its request: the statement before it in its batch goes in a request of
// its own, and the view reads the row that statement left.
TEST_F(ScriptRunnerTest, StatementThatMustOpenItsBatchIsSentApart) {
  Run("INSERT INTO T ( A ) VALUES ( 1 );\nCREATE VIEW V AS SELECT A FROM T\nGO\n");
  EXPECT_THAT(Requests(), ElementsAre("INSERT INTO T ( A ) VALUES ( 1 )",
                                      "\nCREATE VIEW V AS SELECT A FROM T\n"));
  EXPECT_THAT(Rows("SELECT A FROM V"), ElementsAre(ElementsAre("1")));
}

// A batch whose INSERT names the column its ALTER adds is refused whole when compiled (nothing of
// it runs); the runner asks whether to send it again in its pieces, and does so only when told.
TEST_F(ScriptRunnerTest, RefusedBatchIsResentInItsPiecesOnlyWhenToldNothingRan) {
  const std::string batch = "ALTER TABLE T ADD B INT;\nINSERT INTO T ( A , B ) VALUES ( 1 , 5 )\n";
  for (const bool resend : {true, false}) {
    SCOPED_TRACE(resend ? "resent" : "not resent");
    standin_.Exec("DADOS", "DROP TABLE T\nGO\nCREATE TABLE T ( A INT )");
    const std::size_t before = Requests().size();
    std::vector<std::size_t> asked;
    ScriptBatchOptions options;
    options.resend = [&](const OdbcError& error, std::size_t index) {
      EXPECT_EQ(error.native_error(), 207) << error.what();
      asked.push_back(index);
      return resend;
    };
    ScriptRunner runner(connection_);
    runner.SetText("INSERT INTO T ( A ) VALUES ( 0 )\nGO\n" + batch);
    if (resend) {
      runner.Execute(options);
    } else {
      EXPECT_THROW(runner.Execute(options), OdbcError);
    }
    EXPECT_THAT(asked, ElementsAre(1u));
    const std::vector<std::string> all = Requests();
    const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
    if (resend) {
      EXPECT_THAT(
          sent, ElementsAre("INSERT INTO T ( A ) VALUES ( 0 )\n", batch, "ALTER TABLE T ADD B INT",
                            "\nINSERT INTO T ( A , B ) VALUES ( 1 , 5 )\n"));
      EXPECT_THAT(Values(), ElementsAre("0", "1"));
      EXPECT_EQ(Rows("SELECT B FROM T WHERE A = 1").at(0).at(0), "5");
    } else {
      EXPECT_THAT(sent, ElementsAre("INSERT INTO T ( A ) VALUES ( 0 )\n", batch));
      EXPECT_THAT(Values(), ElementsAre("0"));
    }
  }
}

// A batch (or, one per request, a statement) longer than the rest of the script leaves the
// runner's text while it is in flight and comes back byte for byte: the requests are the script's
// own, in order, and the text after the run, failed or not, is the text set. An invalid byte
// reaches the server as U+FFFD and stays in the text as it was.
TEST_F(ScriptRunnerTest, ALongBatchsTextComesBackAsItWas) {
  const std::string pad = "/* " + std::string(400, 'x') + " */";
  const std::string first = "INSERT INTO T ( A ) VALUES ( 1 )\n";
  const std::string last = "INSERT INTO T ( A ) VALUES ( 3 )\n";
  const std::string refused = "ALTER TABLE T ADD B INT;\nINSERT INTO T ( A , B ) VALUES ( 2 , 5 ) ";
  struct Case {
    std::string name;
    std::string script;
    bool each_statement = false;
    bool fails = false;
    std::vector<std::string> requests;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {.name = "alone",
       .script = "INSERT INTO T ( A ) VALUES ( 2 ) " + pad + "\n",
       .requests = {"INSERT INTO T ( A ) VALUES ( 2 ) " + pad + "\n"},
       .values = {"2"}},
      {.name = "between short batches",
       .script = first + "GO\nINSERT INTO T ( A ) VALUES ( 2 ) " + pad + "\nGO\n" + last,
       .requests = {first, "INSERT INTO T ( A ) VALUES ( 2 ) " + pad + "\n", last},
       .values = {"1", "2", "3"}},
      {.name = "accented and beyond the BMP",
       .script = first + "GO\nINSERT INTO T ( A ) VALUES ( 2 ) /* Ação — 😀 */ " + pad + "\n",
       .requests = {first, "INSERT INTO T ( A ) VALUES ( 2 ) /* Ação — 😀 */ " + pad + "\n"},
       .values = {"1", "2"}},
      {.name = "an invalid byte",
       .script = "INSERT INTO T ( A ) VALUES ( 2 ) /* \xff */ " + pad + "\nGO\n" + last,
       .requests = {"INSERT INTO T ( A ) VALUES ( 2 ) /* \xEF\xBF\xBD */ " + pad + "\n", last},
       .values = {"2", "3"}},
      {.name = "gathered past an empty statement",
       .script = "INSERT INTO T ( A ) VALUES ( 1 );;INSERT INTO T ( A ) VALUES ( 2 ) " + pad + "\n",
       .requests = {"INSERT INTO T ( A ) VALUES ( 1 );INSERT INTO T ( A ) VALUES ( 2 ) " + pad +
                    "\n"},
       .values = {"1", "2"}},
      {.name = "failing",
       .script = first + "GO\nINSERT INTO MISSING ( A ) VALUES ( 2 ) " + pad + "\nGO\n" + last,
       .fails = true,
       .requests = {first, "INSERT INTO MISSING ( A ) VALUES ( 2 ) " + pad + "\n"},
       .values = {"1"}},
      {.name = "refused whole and resent in its pieces",
       .script = refused + pad + "\nGO\n" + last,
       .requests = {refused + pad + "\n", "ALTER TABLE T ADD B INT",
                    "\nINSERT INTO T ( A , B ) VALUES ( 2 , 5 ) " + pad + "\n", last},
       .values = {"2", "3"}},
      {.name = "one statement a request",
       .script = first + ";\nINSERT INTO T ( A ) VALUES ( 2 ) " + pad + ";\n" + last,
       .each_statement = true,
       .requests = {first, "\nINSERT INTO T ( A ) VALUES ( 2 ) " + pad, "\n" + last},
       .values = {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_.Exec("DADOS", "DROP TABLE T\nGO\nCREATE TABLE T ( A INT )");
    const std::size_t before = Requests().size();
    ScriptRunner runner(connection_);
    runner.SetText(c.script);
    ScriptBatchOptions options;
    options.resend = [](const OdbcError& error, std::size_t) {
      return error.native_error() == 207;
    };
    try {
      if (c.each_statement) {
        runner.ExecuteEachStatement();
      } else {
        runner.Execute(options);
      }
      EXPECT_FALSE(c.fails) << "the script ran to its end";
    } catch (const OdbcError& e) {
      EXPECT_TRUE(c.fails) << e.what();
    }
    EXPECT_EQ(runner.Text(), c.script);
    const std::vector<std::string> all = Requests();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              c.requests);
    EXPECT_EQ(Values(), c.values);
  }
}

}  // namespace
}  // namespace ortanvel
