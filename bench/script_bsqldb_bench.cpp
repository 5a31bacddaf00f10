// A one-time script side by side with FreeTDS's bsqldb, on the same stand-in: 20 GO batches of
// 1,000 INSERT statements each ended by ";", at 1 ms and at 30 ms a round trip. The program's side
// is what the scripts phase does with it: one transaction that an error rolls back whole, the
// script runner's batches, the @@TRANCOUNT check and the commit. bsqldb runs the same script in
// the same single transaction (opened in front of its first batch, committed in a batch of its
// own after the last), and, for the record, as it stands, each batch in autocommit. Each side runs
// `--runs` times (5 unless told) on an emptied table; the best and the median wall times are
// printed, with their ratio. It exits with 1 when the program's median is over 1.05 x that of
// bsqldb in one transaction, or a side leaves other than every row.
//
//   script_bsqldb_bench [--runs N] [--bsqldb PATH]
//
// bsqldb is in Debian's freetds-bin; it reads the server from a freetds.conf written here.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/odbc/connection.h"
#include "db/odbc/query.h"
#include "db/odbc/script_runner.h"
#include "db/odbc/transaction.h"
#include "tests/support/standin_fixture.h"

namespace {

using ortanvel::testing::Standin;
using ortanvel::testing::StandinConfig;

constexpr char kUser[] = "BENCH", kPassword[] = "bench-pw", kDatabase[] = "BENCHDB";
constexpr int kBatches = 20, kStatements = 1000;

std::string Script(bool in_transaction = false) {
  std::string script;
  // As the program sends it: the opening in front of the first batch, the check with the commit
  // in a batch of its own after the last.
  if (in_transaction) script += "SET XACT_ABORT ON; BEGIN TRANSACTION; ";
  for (int b = 0; b < kBatches; ++b) {
    for (int k = 0; k < kStatements; ++k)
      script += "INSERT INTO B ( N ) VALUES ( " + std::to_string(k) + " );\n";
    script += "GO\n";
  }
  if (in_transaction)
    script += "IF @@TRANCOUNT = 1 COMMIT TRANSACTION; SET XACT_ABORT OFF; SELECT @@TRANCOUNT\nGO\n";
  return script;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Empty(Standin& standin) { standin.Exec(kDatabase, "DELETE FROM B"); }

long Rows(Standin& standin) {
  const auto rows = standin.Rows(kDatabase, "SELECT COUNT(*) FROM B");
  return rows.empty() || !rows[0][0] ? 0 : std::stol(*rows[0][0]);
}

// The scripts phase's way, login included as bsqldb's is.
double RunProgramSide(Standin& standin, const std::string& script) {
  ortanvel::Connection connection("Dados");
  connection.SetServer(standin.server());
  connection.SetDatabase(kDatabase);
  connection.SetUsername(kUser);
  connection.SetPassword(std::string(kPassword), "site_password");
  connection.SetApplicationName("script_bsqldb_bench");
  const auto t0 = std::chrono::steady_clock::now();
  connection.Connect();
  ortanvel::ScriptRunner runner(connection);
  runner.SetText(script);
  ortanvel::Transaction transaction(connection, ortanvel::OnError::kAllRolledBack);
  runner.Execute();
  transaction.CheckCountAndCommit();
  connection.Disconnect();
  return Seconds(t0);
}

double RunBsqldb(const std::string& bsqldb, const std::filesystem::path& conf,
                 const std::filesystem::path& input) {
  const std::string command = "FREETDSCONF='" + conf.string() + "' '" + bsqldb +
                              "' -S standin -U " + kUser + " -P " + kPassword + " -D " + kDatabase +
                              " -i '" + input.string() + "' -q >/dev/null 2>&1";
  const auto t0 = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double wall = Seconds(t0);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bsqldb failed: %s\n", command.c_str());
    std::exit(2);
  }
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string bsqldb = "bsqldb";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--bsqldb") {
      bsqldb = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--bsqldb PATH]\n", argv[0]);
      return 2;
    }
  }
  const std::string script = Script();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("script_bsqldb_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path input = dir / "script.sql";
  std::ofstream(input, std::ios::binary) << script;
  const std::filesystem::path input_transaction = dir / "script_transaction.sql";
  std::ofstream(input_transaction, std::ios::binary) << Script(/*in_transaction=*/true);

  std::printf("script: %d GO batches x %d INSERT statements, %d runs a side\n", kBatches,
              kStatements, runs);
  std::printf("  %-10s %-22s %10s %10s %16s\n", "latency", "side", "best s", "median s",
              "median / bsqldb");
  int status = 0;
  bool slower = false;
  for (const int latency : {1, 30}) {
    Standin standin(StandinConfig{
        {{kUser, kPassword}}, {kDatabase}, {"--latency-ms", std::to_string(latency)}});
    standin.Exec(kDatabase, "CREATE TABLE B ( N INT )");
    const std::filesystem::path conf = dir / "freetds.conf";
    std::ofstream(conf) << "[standin]\n\thost = 127.0.0.1\n\tport = " << standin.port()
                        << "\n\ttds version = 7.4\n";
    std::vector<double> ours, theirs, autocommit;
    for (int r = 0; r < runs; ++r) {
      Empty(standin);
      theirs.push_back(RunBsqldb(bsqldb, conf, input_transaction));
      if (Rows(standin) != kBatches * kStatements) status = 1;
      Empty(standin);
      autocommit.push_back(RunBsqldb(bsqldb, conf, input));
      if (Rows(standin) != kBatches * kStatements) status = 1;
      Empty(standin);
      ours.push_back(RunProgramSide(standin, script));
      if (Rows(standin) != kBatches * kStatements) status = 1;
    }
    const double ratio = Median(ours) / Median(theirs);
    slower |= ratio > 1.05;
    const std::string label = std::to_string(latency) + " ms";
    const auto line = [&](const char* side, const std::vector<double>& v) {
      std::printf("  %-10s %-22s %10.3f %10.3f %16.3f\n", label.c_str(), side,
                  *std::min_element(v.begin(), v.end()), Median(v), Median(v) / Median(theirs));
    };
    line("bsqldb, one transaction", theirs);
    line("bsqldb, autocommit", autocommit);
    line("program", ours);
  }
  if (slower) {
    std::printf("FAIL: the program's median is over 1.05 x bsqldb's in one transaction\n");
    status = 1;
  }
  if (status != 0) std::printf("FAIL: a side left other than %d rows\n", kBatches * kStatements);
  std::filesystem::remove_all(dir);
  return status;
}
