// The script splitter on large generated scripts of mixed statements, strings and comments:
// throughput, the memory it takes beside its input, and growth with the input's size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>

#include "db/tsql/splitter.h"

namespace {

// Heap use of the process, so the benchmark can report what the splitter takes beside its input.
// Instrumentation of this benchmark only.
std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void Note(std::size_t bytes) {
  const std::size_t now = g_in_use.fetch_add(bytes) + bytes;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

std::string GenerateScript(std::size_t bytes) {
  std::string script;
  script.reserve(bytes + 512);
  char number[32];
  for (unsigned i = 0; script.size() < bytes; ++i) {
    std::snprintf(number, sizeof number, "%u", i);
    switch (i % 8) {
      case 0:
        script += "INSERT INTO CLIENTES ( CODIGO , NOME , OBSERVACAO ) VALUES ( ";
        script += number;
        script += " , 'Cliente; número ";
        script += number;
        script += "' , N'texto com ''aspas'' e GO no meio' );\r\n";
        break;
      case 1:
        script += "-- comentário de linha com ; e ' e GO\r\n";
        break;
      case 2:
        script +=
            "UPDATE [PEDIDOS]]X] SET \"VALOR\" = CASE WHEN QUANTIDADE = 1 THEN PRECO ELSE "
            "PRECO / 2 END WHERE SITUACAO <> 'FECHADO;' AND CODIGO = ";
        script += number;
        script += ";\r\n";
        break;
      case 3:
        script += "/* bloco /* aninhado ; */ com GO\r\nGO\r\n e fim */\r\n";
        break;
      case 4:
        script += "CREATE PROCEDURE P_";
        script += number;
        script +=
            " AS\r\nBEGIN\r\n  SET NOCOUNT ON;\r\n  SELECT CASE WHEN A = 1 THEN 'um' ELSE 'dois' "
            "END FROM TABELA_X;\r\n  UPDATE TABELA_X SET B = B / 2 WHERE C = "
            "'x;y';\r\nEND\r\nGO\r\n";
        break;
      case 5:
        script += "SELECT COUNT(*) FROM SCRIPT_EXECUTADOS WITH(NOLOCK) WHERE SCRIPT = 'SCRIPT_";
        script += number;
        script += "';\r\n";
        break;
      case 6:
        script +=
            "ALTER TABLE ESTOQUE ADD QUANTIDADE_MINIMA NUMERIC(15,4) DEFAULT 0 NULL\r\nGO\r\n";
        break;
      default:
        script += "DELETE FROM ITENS WHERE DESCRICAO LIKE '%promoção%' -- limpeza\r\n;\r\n";
        break;
    }
  }
  return script;
}

void BM_SplitScript(benchmark::State& state) {
  const std::string script = GenerateScript(static_cast<std::size_t>(state.range(0)) << 20);
  std::size_t statements = 0;
  std::size_t extra_peak = 0;
  for (auto _ : state) {
    const std::size_t before = g_in_use.load();
    g_peak.store(before);
    const auto result = ortanvel::SplitScript(script);
    statements = result.size();
    extra_peak = g_peak.load() - before;
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
  state.counters["statements"] = static_cast<double>(statements);
  // Memory beside the input, as a share of the input: below 1 keeps the total below twice it.
  state.counters["extra_memory_per_input"] =
      static_cast<double>(extra_peak) / static_cast<double>(script.size());
  if (extra_peak >= script.size()) state.SkipWithError("the splitter took more than its input");
}

BENCHMARK(BM_SplitScript)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// The replaced allocation functions pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  Note(malloc_usable_size(p));
  return p;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_in_use.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

BENCHMARK_MAIN();
