// The Windows build's unattended runs under Wine on the demo site: its exit status, its run
// summary, and its time limit when the local server goes silent in the middle of a script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/site_fixture.h"
#include "tests/support/wine.h"

namespace ortanvel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kFirst = "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'A' , '1' )";
// RequestNumber searches the journal for this exact text, so its blanks and quotes must match what
// the program sends. It differs from kFirst in its values, which keeps the script's first
// statement from being taken for it.
const std::string kSecond = "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'B' , '2' )";

struct WineCase {
  const char* name;
  bool failing_instruction;
  bool silent_in_script;  // the local server stops answering at the script's second statement
  std::string settings_lines;
  // The status of the process itself, which can differ from exit_status in the summary:
  // ErrorLineByDefault expects 0 here while the summary holds 1.
  int exit_code;
  std::string stopped_phase;  // the phase whose status is failed; "" none
};
void PrintTo(const WineCase& c, std::ostream* os) { *os << c.name; }

class WineOperabilityTest : public ::testing::TestWithParam<WineCase> {};

void AddScript(Site& site) {
  site.AddRemoteInstruction("SCRIPT_900_LONGO", kFirst + ";\n" + kSecond + ";\n");
}

// The number (from 1) of the first request holding `text`, on a run of a site alike.
long long RequestNumber(const Standin& standin, const std::string& text) {
  // Counts the batch, rpc and tm entries and skips other journal events. The result is handed to
  // --silent-after, so the count has to cover the same requests as that switch does.
  long long number = 0;
  for (const JournalEntry& entry : standin.Journal()) {
    if (entry.event != "batch" && entry.event != "rpc" && entry.event != "tm") continue;
    ++number;
    if (entry.text.find(text) != std::string::npos) return number;
  }
  throw std::runtime_error("never received: " + text);
}

TEST_P(WineOperabilityTest, ExitStatusAndSummary) {
  if (const std::string reason = WineSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  const WineCase& c = GetParam();
  std::vector<std::string> local_switches;
  // A first, undisturbed run on a site built the same way tells at which request kSecond arrives.
  // The probe gets the same script as the real site; a difference between the two would shift the
  // number and silence the server at another statement.
  if (c.silent_in_script) {
    Site probe;
    AddScript(probe);
    ScratchDir work;
    RunProgram(probe, work.path());
    local_switches = {"--silent-after", std::to_string(RequestNumber(probe.local(), kSecond))};
  }
  Site site({.local_switches = local_switches});
  AddScript(site);
  if (c.failing_instruction) site.AddLocalInstruction("SYNC_FALHA", "UPDATE NADA SET X = 1");
  ScratchDir dir;
  const auto settings =
      dir.Write("settings/ortanvel.conf",
                site.SettingsFileText("driver = FreeTDS\n" + c.settings_lines), 0600);
  const auto work = dir.path() / "site";
  std::filesystem::create_directories(work);
  WineSession session;
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = session.Run(WindowsProgram(), site.Arguments(), work,
                                           {{"ORTANVEL_SETTINGS", WindowsPath(settings)}}, 180s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exit_code, c.exit_code);

  // A missing file becomes the text null, which parses to a JSON null, so the next assertion
  // reports it instead of a parse exception.
  const auto summary = nlohmann::json::parse(ReadFileText(work / "Ortanvel.json").value_or("null"));
  ASSERT_TRUE(summary.is_object()) << "no Ortanvel.json beside " << work;
  // The summary records a failure whatever the settings say; the exit_status = errors line decides
  // whether the process status follows it.
  EXPECT_EQ(summary.at("exit_status"), c.failing_instruction || c.silent_in_script ? 1 : 0);
  EXPECT_EQ(summary.at("arguments").get<std::vector<std::string>>(), site.Arguments());
  std::vector<std::string> failed;
  // Names are kept in the summary's order, so the first one is the earliest failed phase listed.
  for (const auto& phase : summary.at("phases"))
    if (phase.at("status") == "failed") failed.push_back(phase.at("name"));
  if (c.stopped_phase.empty()) {
    EXPECT_TRUE(failed.empty());
  } else {
    EXPECT_EQ(failed.front(), c.stopped_phase);
  }
  EXPECT_EQ(summary.at("time_limit_reached"), c.silent_in_script);
  if (c.silent_in_script) {
    // run_time_limit_minutes = 0.05 is 3 seconds, so 120s leaves wide room for Wine and the steps
    // that end the run.
    EXPECT_LT(took, 120s) << "the time limit ends the run";
    // The guard's line naming the limit, then the report's: the silent server holds it too.
    ASSERT_EQ(summary.at("error_lines").size(), 2u);
    EXPECT_THAT(summary.at("error_lines")[0].get<std::string>(),
                HasSubstr("run_time_limit_minutes"));
    EXPECT_THAT(summary.at("error_lines")[1].get<std::string>(),
                HasSubstr("Relatório da Sincronização Não Enviado"));
    // The script was cut off between its two statements, so it must not be recorded as executed.
    EXPECT_THAT(site.LocalColumn(Site::kLocalData,
                                 "SELECT SCRIPT FROM SCRIPT_EXECUTADOS WHERE SCRIPT = "
                                 "'SCRIPT_900_LONGO'"),
                ::testing::IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WineOperabilityTest,
    ::testing::Values(
        WineCase{"CleanRun", false, false, "exit_status = errors\n", 0, ""},
        WineCase{"ErrorLine", true, false, "exit_status = errors\n", 1, "sync_statements"},
        WineCase{"ErrorLineByDefault", true, false, "", 0, "sync_statements"},
        WineCase{"TimeLimit", false, true, "exit_status = errors\nrun_time_limit_minutes = 0.05\n",
                 1, "scripts"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ortanvel::testing
