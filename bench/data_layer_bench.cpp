// The data layer on the stand-in: Open of 20,000 small rows (every row read at once), and a
// 1 MB long-text parameter sent whole.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "db/odbc/connection.h"
#include "db/odbc/query.h"
#include "tests/support/standin_fixture.h"

namespace {

using ortanvel::Connection;
using ortanvel::Query;
using ortanvel::testing::Standin;
using ortanvel::testing::StandinConfig;

constexpr const char* kPassword = "Bch2Lq7Wz4Rm9Kd1Xn6Vp3Hy8Tc5Gs!";
constexpr int kRows = 20000;
// Must divide kRows evenly: 20,000 / 500 gives 40 inserts, while a remainder would make the last
// one run past kRows. SQL Server also refuses more than 1,000 rows in one VALUES list.
constexpr int kRowsPerInsert = 500;

struct Server {
  Server() : standin(StandinConfig{{{"CALDRIM", kPassword}}, {"DADOS"}, {}}) {
    connection.SetServer(standin.server());
    connection.SetDatabase("DADOS");
    connection.SetUsername("CALDRIM");
    connection.SetPassword(std::string(kPassword), "site_password");
    connection.SetApplicationName("data_layer_bench");
    standin.Exec("DADOS",
                 "CREATE TABLE CAMPOS (TABELA VARCHAR(50), CAMPO VARCHAR(50), TIPO VARCHAR(1), "
                 "TAMANHO FLOAT, TITULO NVARCHAR(50))\nGO\nCREATE TABLE LONGO (TEXTO NTEXT)");
    for (int first = 0; first < kRows; first += kRowsPerInsert) {
      std::string insert = "INSERT INTO CAMPOS VALUES ";
      for (int i = first; i < first + kRowsPerInsert; ++i) {
        if (i > first) insert += ',';
        // Twenty consecutive fields share a table name: i = 45 gives TABELA_2, CAMPO_45 and size
        // 45. The N prefix keeps the accented title as Unicode.
        insert += "('TABELA_" + std::to_string(i / 20) + "', 'CAMPO_" + std::to_string(i) +
                  "', 'A', " + std::to_string(i % 200) + ", N'Título ção " + std::to_string(i) +
                  "')";
      }
      standin.Exec("DADOS", insert);
    }
  }
  // Declared before the connection, so it is built first and destroyed last, outliving the
  // connection to it.
  Standin standin;
  Connection connection{"Dados"};
};

// Built on the first call, ahead of the caller's timed loop, then shared by both benchmarks.
Server& Shared() {
  static Server server;
  return server;
}

void BM_OpenTwentyThousandRows(benchmark::State& state) {
  Server& server = Shared();
  Query q(server.connection);
  q.SetSQL("SELECT * FROM CAMPOS WITH(NOLOCK)");
  for (auto _ : state) {
    q.Open();
    benchmark::DoNotOptimize(q.RecordCount());
  }
  // Counts rows, not Opens, so the reported rate is rows per second.
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OpenTwentyThousandRows)->Unit(benchmark::kMillisecond);

void BM_LongTextParameter(benchmark::State& state) {
  Server& server = Shared();
  const std::string megabyte(1024 * 1024, 'x');
  Query q(server.connection);
  q.SetSQL("INSERT INTO LONGO VALUES ( :TEXTO )");
  for (auto _ : state) {
    // Bound inside the loop, so its cost is timed too. Each pass leaves one more row in LONGO.
    q.ParamByName("TEXTO").SetAsLongText(megabyte);
    q.Execute();
  }
  // Counts the 1,048,576 source bytes, although NTEXT stores two bytes per character.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(megabyte.size()));
}
BENCHMARK(BM_LongTextParameter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
