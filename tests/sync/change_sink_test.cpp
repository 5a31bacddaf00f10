// A phase's change through the run's sink on a whole site: sent in a real run, written into the
// preview (and never sent) in a preview, with no preview code in the phase.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sync/change_sink.h"
#include "sync/run_context.h"
#include "tests/support/phase_selection.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

class KeptLog final : public RunLog {
 public:
  void ResetLogFiles() override {}
  void AddLogLine(std::string_view flag, std::string_view message) override {
    lines.push_back(std::string(flag) + " " + std::string(message));
  }
  const std::string& LogText() const override { return text_; }
  const std::string& ErrorText() const override { return text_; }
  std::vector<std::string> lines;

 private:
  std::string text_;
};

struct Printed {
  std::string comment;
  std::string text;
  bool operator==(const Printed&) const = default;
  friend void PrintTo(const Printed& p, std::ostream* out) { *out << p.comment << ": " << p.text; }
};

class KeptPreview final : public PreviewOutput {
 public:
  void Statement(std::string_view comment, std::string_view text) override {
    statements.push_back({std::string(comment), std::string(text)});
  }
  void Note(std::string_view) override {}
  std::vector<Printed> statements;
};

// The connections and one phase of the test's own that journals a script by name, its name bound
// as a parameter; every other phase does nothing. The phase only hands its change to the sink.
RunPhases WithJournalingPhase() {
  RunPhases phases =
      WithIdleSteps(RunPhases::Real(), &RunPhases::RefreshDictionary, &RunPhases::RefreshUsers,
                    &RunPhases::RunOneTimeScripts, &RunPhases::RewriteInstructions,
                    &RunPhases::RunSyncStatements, &RunPhases::SendRunReport);
  phases.AlignSchema = [](RunContext& context) {
    Query& statement = context.ForSyncStatements().MSQuery3;
    statement.Close();
    statement.SetSQL("INSERT INTO SCRIPT_EXECUTADOS (SCRIPT) VALUES (:SCRIPT)");
    statement.ParamByName("SCRIPT").SetAsString("SINK'S TEST");
    context.Changes().Execute(statement, "test: journal row");
  };
  return phases;
}

// As the preview prints it: the parameter written in as a literal, the statement's own line end.
constexpr char kSentText[] = "INSERT INTO SCRIPT_EXECUTADOS (SCRIPT) VALUES (N'SINK''S TEST')\r\n";

bool SentToLocalData(Site& site) {
  return JournalText(site.local()).find("INSERT INTO SCRIPT_EXECUTADOS (SCRIPT)") !=
         std::string::npos;
}

bool Journaled(Site& site) {
  for (const auto& name :
       site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"))
    if (name == "SINK'S TEST") return true;
  return false;
}

TEST(ChangeSink, APhasesChangeIsSentByARunAndOnlyPrintedByAPreview) {
  {
    Site site;
    KeptLog log;
    RunContext context(log, site.MakeSettings(), site.Arguments());
    KeptPreview preview;
    context.SetChangeSink(MakePreviewSink(preview));
    RunSynchronization(context, WithJournalingPhase());
    EXPECT_EQ(preview.statements, (std::vector<Printed>{{"test: journal row", kSentText}}));
    EXPECT_FALSE(SentToLocalData(site));
    EXPECT_FALSE(Journaled(site));
  }
  {
    Site site;
    KeptLog log;
    RunContext context(log, site.MakeSettings(), site.Arguments());
    RunSynchronization(context, WithJournalingPhase());
    EXPECT_TRUE(SentToLocalData(site));
    EXPECT_TRUE(Journaled(site));
  }
}

}  // namespace
}  // namespace ortanvel::testing
