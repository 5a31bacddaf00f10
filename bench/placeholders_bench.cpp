// Placeholder substitution on a large stored text with a million placeholders.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>
#include <utility>

#include "sync/placeholders.h"

namespace {

// `bytes` of SQL text with `occurrences` placeholders spread evenly, the three words in turn.
std::string GenerateText(std::size_t bytes, std::size_t occurrences) {
  constexpr const char* kWords[] = {"QLM_LOCAL_USUARIO", "QLM_LOCAL_SENHA",
                                    "QLM_LOCAL_BANCO_DICIONARIO"};
  constexpr std::string_view kFiller =
      "UPDATE QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL SET INSTRUCOES = 'SELECT * FROM TABELAS "
      "WITH(NOLOCK) WHERE TABELA = ''CLIENTES'' AND CAMPO <> ''ROWVERSION''' WHERE SQL = "
      "'LOOKUP_CLIENTES';\r\n";
  const std::size_t gap = bytes / occurrences;
  std::string text;
  text.reserve(bytes + 64);
  for (std::size_t i = 0; i < occurrences; ++i) {
    const std::string_view word = kWords[i % 3];
    const std::size_t fill = gap > word.size() ? gap - word.size() : 0;
    for (std::size_t done = 0; done < fill;) {
      const std::size_t take = std::min(fill - done, kFiller.size());
      text.append(kFiller.substr(0, take));
      done += take;
    }
    text += word;
  }
  return text;
}

// Large blocks freed by the benchmark are kept for the next request of the same size, as a
// long-running process's heap would: the warm figure measures the substitution, not the kernel
// handing out and zeroing fresh pages. Instrumentation of this benchmark only.
struct LargeBlockCache {
  bool enabled = false;
  void* block = nullptr;
  std::size_t size = 0;
};
LargeBlockCache g_cache;
constexpr std::size_t kLargeBlock = 32u << 20;

void BM_SubstitutePlaceholders(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const std::size_t occurrences = static_cast<std::size_t>(state.range(1));
  const std::string text = GenerateText(bytes, occurrences);
  const std::string password = "Xk9#mP2$vL7!qR4@wN8&z";  // 21 characters, like the shipped one
  for (auto _ : state) {
    std::string out = ortanvel::SubstitutePlaceholders(text, true, password, "QLM_DICIONARIO");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Every result in fresh memory from the kernel.
BENCHMARK(BM_SubstitutePlaceholders)
    ->Name("SubstitutePlaceholders/FreshMemory")
    ->Args({10, 100000})
    ->Args({100, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Reference: a plain copy of the same text into fresh memory, the floor under any result.
void BM_CopyToFreshMemory(benchmark::State& state) {
  const std::string text = GenerateText(static_cast<std::size_t>(state.range(0)) << 20, 1000);
  for (auto _ : state) {
    std::string out(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_CopyToFreshMemory)
    ->Name("CopyToFreshMemory")
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_SubstitutePlaceholdersWarm(benchmark::State& state) {
  g_cache.enabled = true;
  BM_SubstitutePlaceholders(state);
  g_cache.enabled = false;
}

BENCHMARK(BM_SubstitutePlaceholdersWarm)
    ->Name("SubstitutePlaceholders/WarmHeap")
    ->Args({10, 100000})
    ->Args({100, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

// The replaced allocation functions pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
  if (bytes >= kLargeBlock && g_cache.block != nullptr && g_cache.size >= bytes) {
    return std::exchange(g_cache.block, nullptr);
  }
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  const std::size_t bytes = malloc_usable_size(p);
  if (g_cache.enabled && bytes >= kLargeBlock && g_cache.block == nullptr) {
    g_cache.block = p;
    g_cache.size = bytes;
    return;
  }
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

BENCHMARK_MAIN();
