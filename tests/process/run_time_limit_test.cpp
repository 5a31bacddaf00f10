// The run time limit: a server that stops answering in the middle of a script no longer holds the
// run. The real program on a whole site whose local server goes silent at a chosen statement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kScript = "SCRIPT_900_LONGO";
const std::string kFirstStatement = "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'A' , '1' )";
const std::string kSecondStatement = "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'B' , '2' )";

bool IsRequest(const JournalEntry& entry) {
  return entry.event == "batch" || entry.event == "rpc" || entry.event == "tm";
}

// The number of the first request (counted from 1) of a server whose text holds `text`.
long long RequestNumber(const Standin& standin, const std::string& text) {
  long long number = 0;
  for (const JournalEntry& entry : standin.Journal()) {
    if (!IsRequest(entry)) continue;
    ++number;
    if (entry.text.find(text) != std::string::npos) return number;
  }
  throw std::runtime_error("the server never received: " + text);
}

void AddLongScript(Site& site) {
  site.AddRemoteInstruction(kScript, kFirstStatement + ";\n" + kSecondStatement + ";\n");
}

enum class Side { Local, Remote };

struct LimitCase {
  const char* name;
  Side silent;                // the server that stops answering
  std::string silent_at;      // at the first request holding this text; "": its first request
  std::string guard;          // the guard whose line names the limit
  std::size_t log_lines_min;  // lines logged before it, at least
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

const std::string kG0 = "Erro Durante a Conexão com QLM_CONFIG do Servidor Local ";

class RunTimeLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RunTimeLimitTest, SilentServerEndsTheRunAtTheLimit) {
  const LimitCase& c = GetParam();
  // A run on a site alike tells which request of the server the statement is.
  long long silent_from = 1;
  if (!c.silent_at.empty()) {
    Site probe;
    AddLongScript(probe);
    ScratchDir work;
    RunProgram(probe, work.path());
    silent_from =
        RequestNumber(c.silent == Side::Local ? probe.local() : probe.remote(), c.silent_at);
  }
  const std::vector<std::string> silent = {"--silent-after", std::to_string(silent_from)};
  Site site(c.silent == Side::Local ? SiteOptions{.local_switches = silent}
                                    : SiteOptions{.remote_switches = silent});
  AddLongScript(site);
  ScratchDir work;
  ProgramSpec spec;
  // Fractions of a minute are allowed: 0.05 is three seconds.
  spec.settings_lines = "run_time_limit_minutes = 0.05\nexit_status = errors\n";
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram(site, work.path(), spec);
  const auto took = std::chrono::steady_clock::now() - start;

  // The limit, the cut of a link that does not answer the cancel, the report's own bound and the
  // usual close, with room for a slow machine; a hang would take for ever.
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_EQ(run.process.exit_code, c.guard == kG0 ? 2 : 1);
  const auto log = LogMessages(run.log.value_or(""));
  const auto err = LogMessages(run.err.value_or(""));
  ASSERT_THAT(err, Not(IsEmpty())) << run.log.value_or("");
  // One line from the guard of the phase that was running, naming the limit; after it only the
  // line of the report, which a silent server keeps from being delivered.
  ASSERT_EQ(err.size(), 2u) << run.err.value_or("");
  EXPECT_THAT(err[0], StartsWith(c.guard));
  EXPECT_THAT(err[0], HasSubstr("run_time_limit_minutes"));
  EXPECT_THAT(err[0], HasSubstr("0.05"));
  EXPECT_THAT(err[1], StartsWith("Relatório da Sincronização Não Enviado ao SYNC_QLM_LOCAL"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], err[0]) << "no later phase ran";
  EXPECT_EQ(log.back(), err[1]);
  EXPECT_GE(log.size(), c.log_lines_min) << "the lines before it are all there";
  EXPECT_THAT(log, Not(Contains(HasSubstr("Execução de Scripts de Sincronização"))));

  // Nothing of the interrupted script is journaled, so the next run tries it again.
  EXPECT_THAT(
      site.LocalColumn(Site::kLocalData,
                       "SELECT SCRIPT FROM SCRIPT_EXECUTADOS WHERE SCRIPT = '" + kScript + "'"),
      IsEmpty());
  const auto summary =
      nlohmann::json::parse(ReadFileText(work.path() / "Ortanvel.json").value_or("null"));
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary.at("time_limit_reached"), true);
  EXPECT_EQ(summary.at("report_sent"), false);
  // The silent server was sent what stopped the run and, after it, a request of the report (its
  // company row, or its new login's first statement): the report was attempted after the limit.
  const Standin& silent_server = c.silent == Side::Local ? site.local() : site.remote();
  long long requests = 0;
  for (const JournalEntry& entry : silent_server.Journal()) requests += IsRequest(entry) ? 1 : 0;
  EXPECT_GT(requests, silent_from) << JournalText(silent_server);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RunTimeLimitTest,
    ::testing::Values(LimitCase{"LocalInTheMiddleOfAScript", Side::Local, kSecondStatement,
                                "Erro Durante a Execução dos Scripts ", 25},
                      LimitCase{"RemoteSilentFromItsFirstRequest", Side::Remote, "",
                                "Erro Durante a Atualização do Dicionário ", 11}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The limit reached while the report is on its way: the run did not do all it should, and the
// summary, the metrics and the exit status all say so.
TEST(RunTimeLimitInTheReport, IsAFailureEverywhere) {
  long long report_request = 0;
  {
    Site probe;
    ScratchDir work;
    RunProgram(probe, work.path());
    report_request = RequestNumber(probe.remote(), "SYNC_QLM_LOCAL");
  }
  Site site({.remote_switches = {"--silent-after", std::to_string(report_request)}});
  ScratchDir work, metrics;
  ProgramSpec spec;
  spec.settings_lines = "run_time_limit_minutes = 0.05\nmetrics_file = " +
                        (metrics.path() / "ortanvel.prom").string() + "\n";
  spec.arguments = site.Arguments();
  spec.arguments.push_back("--exit-status");
  const ProgramRun run = RunProgram(site, work.path(), spec);

  EXPECT_EQ(run.process.exit_code, 1);
  const auto err = LogMessages(run.err.value_or(""));
  ASSERT_EQ(err.size(), 1u) << run.err.value_or("");
  EXPECT_THAT(err[0], StartsWith("Relatório da Sincronização Não Enviado ao SYNC_QLM_LOCAL"));
  const auto summary =
      nlohmann::json::parse(ReadFileText(work.path() / "Ortanvel.json").value_or("null"));
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary.at("time_limit_reached"), true);
  EXPECT_EQ(summary.at("report_sent"), false);
  EXPECT_EQ(summary.at("exit_status"), 1);
  EXPECT_THAT(ReadFileText(metrics.path() / "ortanvel.prom").value_or(""),
              HasSubstr("\nortanvel_last_run_success 0\n"));
  EXPECT_THAT(site.Reports(), IsEmpty());
}

}  // namespace
}  // namespace ortanvel::testing
