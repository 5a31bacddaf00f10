// The run sequence: which steps run, in which order, and the exact lines of each guard when steps
// fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/POrtanvel.h"
#include "db/odbc/error.h"
#include "tests/support/form_fixture.h"
#include "tests/support/standin_fixture.h"
#include "tests/support/test_process.h"

namespace ortanvel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ReadFileText;
using testing::SplitCrLfLines;
using ::testing::StartsWith;

const std::string kHeader = "Compatível com a versão 8.xxxxx do QLM";
const std::string kStamp = "12/18/26 12:37:01 ";
const std::string kG0 = "Erro Durante a Conexão com QLM_CONFIG do Servidor Local ";
const std::string kReportNotSent =
    "Relatório da Sincronização Não Enviado ao SYNC_QLM_LOCAL do Servidor Remoto: ";

// Every step of a run, by the name the trace uses.
const std::vector<std::string> kAllSteps = {"OpenConfiguration",   "Dados",
                                            "TakeSiteLock",        "Dicionario",
                                            "Dados_Remoto",        "Dicionario_Remoto",
                                            "RefreshDictionary",   "RefreshUsers",
                                            "AlignSchema",         "RunOneTimeScripts",
                                            "RewriteInstructions", "RunSyncStatements",
                                            "SendRunReport",       "CloseAll"};

std::string SiteName(SiteConnection which) {
  switch (which) {
    case SiteConnection::Dados:
      return "Dados";
    case SiteConnection::Dicionario:
      return "Dicionario";
    case SiteConnection::Dados_Remoto:
      return "Dados_Remoto";
    case SiteConnection::Dicionario_Remoto:
      break;
  }
  return "Dicionario_Remoto";
}

struct SequenceCase {
  const char* name;
  std::set<std::string> failing;         // these steps throw OdbcError(step + " falhou")
  std::vector<std::string> ran;          // the steps called, in order
  std::vector<std::string> error_lines;  // without the stamp; every line of Memo2, in order
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Without(std::vector<std::string> steps,
                                 const std::set<std::string>& skipped) {
  std::erase_if(steps, [&](const std::string& s) { return skipped.count(s) != 0; });
  return steps;
}

const std::set<std::string> kInsideG0AfterConfig = {"Dados",
                                                    "TakeSiteLock",
                                                    "Dicionario",
                                                    "Dados_Remoto",
                                                    "Dicionario_Remoto",
                                                    "RefreshDictionary",
                                                    "RefreshUsers",
                                                    "AlignSchema",
                                                    "RunOneTimeScripts",
                                                    "RewriteInstructions",
                                                    "RunSyncStatements"};

const std::vector<SequenceCase> kSequenceCases = {
    {"EverythingSucceeds", {}, kAllSteps, {}},
    {"ConfigurationFailsSkipsToTheReport",
     {"OpenConfiguration"},
     {"OpenConfiguration", "SendRunReport", "CloseAll"},
     {kG0 + "OpenConfiguration falhou"}},
    {"DictionaryRefreshFails",
     {"RefreshDictionary"},
     kAllSteps,
     {"Erro Durante a Atualização do Dicionário RefreshDictionary falhou"}},
    {"UserRefreshFails",
     {"RefreshUsers"},
     kAllSteps,
     {"Erro Durante a Atualização dos Usuários RefreshUsers falhou"}},
    {"SchemaAlignmentFails",
     {"AlignSchema"},
     kAllSteps,
     {"Erro Durante a Atualização da Base Conforme Dicionário AlignSchema falhou"}},
    {"OneTimeScriptsFail",
     {"RunOneTimeScripts"},
     kAllSteps,
     {"Erro Durante a Execução dos Scripts RunOneTimeScripts falhou"}},
    {"EveryGuardedPhaseFailsInTurn",
     {"RefreshDictionary", "RefreshUsers", "AlignSchema", "RunOneTimeScripts"},
     kAllSteps,
     {"Erro Durante a Atualização do Dicionário RefreshDictionary falhou",
      "Erro Durante a Atualização dos Usuários RefreshUsers falhou",
      "Erro Durante a Atualização da Base Conforme Dicionário AlignSchema falhou",
      "Erro Durante a Execução dos Scripts RunOneTimeScripts falhou"}},
    {"RewriteFailsSkipsTheSyncStatements",
     {"RewriteInstructions"},
     Without(kAllSteps, {"RunSyncStatements"}),
     {kG0 + "RewriteInstructions falhou"}},
    // Without the lock's answer the run cannot know it is alone: no phase, but a report.
    {"SiteLockFailsSkipsToTheReport",
     {"TakeSiteLock"},
     {"OpenConfiguration", "Dados", "TakeSiteLock", "SendRunReport", "CloseAll"},
     {kG0 + "TakeSiteLock falhou"}},
    // The report cannot carry its own failure: the local log says why it was not delivered.
    {"ReportNotDeliveredIsLoggedLocally",
     {"SendRunReport"},
     kAllSteps,
     {kReportNotSent + "SendRunReport falhou"}},
    {"CloseFailsIsLoggedAndTheRunEnds",
     {"CloseAll"},
     kAllSteps,
     {"Erro Durante o Encerramento das Conexões CloseAll falhou"}},
    {"EverythingAfterConfigurationFailsToo",
     {"OpenConfiguration", "SendRunReport", "CloseAll"},
     {"OpenConfiguration", "SendRunReport", "CloseAll"},
     {kG0 + "OpenConfiguration falhou",
      kReportNotSent +
          "the site row was not read, so neither the local nor the remote data server is known.",
      "Erro Durante o Encerramento das Conexões CloseAll falhou"}},
};

class RunSequenceTest : public ::testing::Test {
 protected:
  RunSequenceTest() : cwd_(dir_.path()) { testing::UseUtcAndClassicLocale(); }

  // Every step records itself, then throws when the case says so.
  RunPhases TracingPhases(const std::set<std::string>& failing) {
    const auto step = [this, failing](std::string name) {
      return [this, failing, name](RunContext&, auto&&...) {
        trace_.push_back(name);
        if (failing.count(name)) throw OdbcError(name + " falhou", "HY000", 50000);
      };
    };
    RunPhases p;
    p.OpenConfiguration = step("OpenConfiguration");
    p.OpenSiteConnection = [this, failing](RunContext&, SiteConnection which) {
      trace_.push_back(SiteName(which));
      if (failing.count(SiteName(which))) throw OdbcError(SiteName(which) + " falhou");
    };
    p.TakeSiteLock = [this, failing](RunContext&) {
      trace_.push_back("TakeSiteLock");
      if (failing.count("TakeSiteLock")) throw OdbcError("TakeSiteLock falhou", "HY000", 50000);
      return SiteLock::kHeld;
    };
    p.RefreshDictionary = step("RefreshDictionary");
    p.RefreshUsers = step("RefreshUsers");
    p.AlignSchema = step("AlignSchema");
    p.RunOneTimeScripts = step("RunOneTimeScripts");
    p.RewriteInstructions = step("RewriteInstructions");
    p.RunSyncStatements = step("RunSyncStatements");
    p.SendRunReport = step("SendRunReport");
    p.CloseAll = step("CloseAll");
    return p;
  }

  std::unique_ptr<TFOrtanvel> MakeForm(RunPhases phases,
                                       std::vector<std::string> arguments = {"cfg", "DICT"}) {
    return std::make_unique<TFOrtanvel>(shell_, clock_, std::move(phases), Settings{},
                                        std::move(arguments));
  }

  static std::vector<std::string> Stamped(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(kStamp + line);
    return out;
  }

  testing::ScratchDir dir_;
  testing::ScopedWorkingDirectory cwd_;
  testing::RecordingShell shell_;
  testing::FixedClock clock_{testing::UtcTime(2026, 12, 18, 12, 37, 1)};
  std::vector<std::string> trace_;
};

class RunSequenceCaseTest : public RunSequenceTest,
                            public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(RunSequenceCaseTest, StepsAndLines) {
  const SequenceCase& c = GetParam();
  auto form = MakeForm(TracingPhases(c.failing));
  ASSERT_NO_THROW(RunSynchronization(form->Context, form->phases()));

  EXPECT_THAT(trace_, ElementsAreArray(c.ran));
  const std::vector<std::string> errors = Stamped(c.error_lines);
  EXPECT_THAT(SplitCrLfLines(form->Log.Memo2.Text()), ElementsAreArray(errors));
  // The steps log nothing themselves here, so every line is an error line.
  EXPECT_THAT(SplitCrLfLines(form->Log.Memo1.Text()), ElementsAreArray(errors));

  std::vector<std::string> file = {kHeader};
  file.insert(file.end(), errors.begin(), errors.end());
  EXPECT_THAT(SplitCrLfLines(ReadFileText("Ortanvel.LOG").value_or("<none>")),
              ElementsAreArray(file));
  EXPECT_THAT(SplitCrLfLines(ReadFileText("Ortanvel.ERR").value_or("<none>")),
              ElementsAreArray(file));
}

INSTANTIATE_TEST_SUITE_P(Guards, RunSequenceCaseTest, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Another run of the site holds the lock: one ordinary line, no other connection, no phase, no
// report; the connections opened so far are closed.
TEST_F(RunSequenceTest, SiteBusyEndsAfterTheLocalDataConnection) {
  RunPhases phases = TracingPhases({});
  phases.TakeSiteLock = [this](RunContext&) {
    trace_.push_back("TakeSiteLock");
    return SiteLock::kHeldByAnotherRun;
  };
  auto form = MakeForm(std::move(phases));
  RunSynchronization(form->Context, form->phases());
  EXPECT_THAT(trace_, ElementsAreArray({"OpenConfiguration", "Dados", "TakeSiteLock", "CloseAll"}));
  const std::string line = kStamp + "Outra Sincronização deste Local está em Andamento";
  EXPECT_THAT(SplitCrLfLines(form->Log.Memo1.Text()), ElementsAreArray({line}));
  EXPECT_EQ(form->Log.Memo2.Text(), "");
  EXPECT_THAT(SplitCrLfLines(ReadFileText("Ortanvel.LOG").value_or("<none>")),
              ElementsAreArray({kHeader, line}));
  EXPECT_THAT(SplitCrLfLines(ReadFileText("Ortanvel.ERR").value_or("<none>")),
              ElementsAreArray({kHeader}));
}

TEST_F(RunSequenceTest, LogFilesAreResetAndArgumentTwoReadBeforeTheFirstStep) {
  dir_.Write("Ortanvel.LOG", "linha antiga\r\n");
  std::string seen_dictionary;
  std::optional<std::string> seen_log;
  RunPhases phases = TracingPhases({});
  phases.OpenConfiguration = [&](RunContext& context) {
    seen_dictionary = context.DictionaryDatabase;
    seen_log = ReadFileText("Ortanvel.LOG");
  };
  auto form = MakeForm(std::move(phases), {"cfg", "QLM_DICIONARIO_X"});
  RunSynchronization(form->Context, form->phases());
  EXPECT_EQ(seen_dictionary, "QLM_DICIONARIO_X");
  EXPECT_EQ(seen_log, kHeader + "\r\n");
}

TEST_F(RunSequenceTest, MissingArgumentReadsAsEmpty) {
  std::string seen = "unset";
  RunPhases phases = TracingPhases({});
  phases.RefreshDictionary = [&](RunContext& context) { seen = context.DictionaryDatabase; };
  auto form = MakeForm(std::move(phases), {});
  RunSynchronization(form->Context, form->phases());
  EXPECT_EQ(seen, "");
  EXPECT_EQ(form->Context.ParamStr(1), "");
  EXPECT_EQ(form->Context.ParamStr(0), "");
}

TEST_F(RunSequenceTest, PhaseLinesAndGuardLinesInterleaveInCallOrder) {
  RunPhases phases = TracingPhases({});
  phases.RefreshDictionary = [](RunContext& context) {
    context.log().AddLogLine("N", "Atualizando Dicionário");
    throw OdbcError("Invalid object name 'INSTRUCOES_SQL'.\r\nStatement(s) could not be prepared.");
  };
  phases.RefreshUsers = [](RunContext& context) {
    context.log().AddLogLine("N", "Atualizando Usuários");
  };
  auto form = MakeForm(std::move(phases));
  RunSynchronization(form->Context, form->phases());
  // A message of several diagnostics (joined by CR LF) stays one log line.
  EXPECT_EQ(form->Log.Memo1.Text(),
            kStamp + "Atualizando Dicionário\r\n" + kStamp +
                "Erro Durante a Atualização do Dicionário Invalid object name "
                "'INSTRUCOES_SQL'.\r\nStatement(s) could not be prepared.\r\n" +
                kStamp + "Atualizando Usuários\r\n");
}

TEST_F(RunSequenceTest, ExceptionWithoutAMessageLogsThePrefixAlone) {
  RunPhases phases = TracingPhases({});
  phases.AlignSchema = [](RunContext&) { throw 42; };
  auto form = MakeForm(std::move(phases));
  RunSynchronization(form->Context, form->phases());
  EXPECT_EQ(form->Log.Memo2.Text(),
            kStamp + "Erro Durante a Atualização da Base Conforme Dicionário \r\n");
}

TEST_F(RunSequenceTest, SyncStatementsFailingWithTheirListClosedGiveTheOutermostLine) {
  // With the list never opened, reading the current instruction fails in turn, and that failure
  // belongs to the outermost guard.
  auto form = MakeForm(TracingPhases({"RunSyncStatements"}));
  RunSynchronization(form->Context, form->phases());
  const auto errors = SplitCrLfLines(form->Log.Memo2.Text());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith(kStamp + kG0));
  EXPECT_THAT(errors[0], ::testing::Not(HasSubstr("Erro Durante Execução")));
  EXPECT_THAT(trace_, ElementsAreArray(kAllSteps));
}

TEST_F(RunSequenceTest, SyncStatementsFailingNameTheCurrentInstruction) {
  testing::Standin standin({{{"CALDRIM", "Seq4Pass"}}, {"QLM_LOCAL_DICIONARIO"}, {}});
  standin.Exec("QLM_LOCAL_DICIONARIO",
               "CREATE TABLE INSTRUCOES_SQL ( SQL VARCHAR(50) NULL, INSTRUCOES NTEXT NULL )\nGO\n"
               "INSERT INTO INSTRUCOES_SQL VALUES ( 'SYNC_A', 'UPDATE A SET B = 1' )\nGO\n"
               "INSERT INTO INSTRUCOES_SQL VALUES ( 'SYNC_B', 'DELETE FROM C' )\nGO\n");
  RunPhases phases = TracingPhases({});
  phases.RunSyncStatements = [&](RunContext& context, Query& list) {
    EXPECT_EQ(&list, &context.ForSyncStatements().UniQuery2);
    Connection& dicionario = context.ForConnectionSet().Dicionario;
    dicionario.SetServer(standin.server());
    dicionario.SetDatabase("QLM_LOCAL_DICIONARIO");
    dicionario.SetPassword("Seq4Pass", "site_password");
    list.SetSQL("SELECT INSTRUCOES , SQL FROM INSTRUCOES_SQL");
    list.Open();
    list.Next();  // on the second instruction when the failure comes
    throw OdbcError("lista perdida");
  };
  auto form = MakeForm(std::move(phases));
  RunSynchronization(form->Context, form->phases());
  EXPECT_EQ(form->Log.Memo2.Text(), kStamp + "Erro Durante Execução DELETE FROM C\r\n");
}

TEST_F(RunSequenceTest, TimerTickRunsOnceAndClosesTheForm) {
  auto form = MakeForm(TracingPhases({}));
  ASSERT_TRUE(form->Timer1.Enabled);
  EXPECT_EQ(form->Timer1.Interval, 1000);
  form->Timer1Timer();
  EXPECT_FALSE(form->Timer1.Enabled);
  EXPECT_EQ(shell_.close_requests, 1);
  EXPECT_THAT(trace_, ElementsAreArray(kAllSteps));
}

TEST_F(RunSequenceTest, CloseFailureStillClosesTheForm) {
  auto form = MakeForm(TracingPhases({"CloseAll"}));
  form->Timer1Timer();
  EXPECT_EQ(shell_.close_requests, 1);
}

TEST_F(RunSequenceTest, HeadlessShellTicksOnceAndReturnsZero) {
  auto form = MakeForm(TracingPhases({}));
  HeadlessShell shell;
  EXPECT_EQ(shell.Run(*form), 0);
  EXPECT_THAT(trace_, ElementsAreArray(kAllSteps));
}

}  // namespace
}  // namespace ortanvel
