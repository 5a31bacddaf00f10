// How the run grows with the site: schema alignment over 100, 1,000 and 10,000 dictionary tables
// of 10 columns, and the instruction rewrite over as many LOOKUP_ rows, on a site of stand-ins
// answering at once. For each size it prints the time per table of the run that creates every table
// and of the run that finds them all, and the time per row of the rewrite that changes every row,
// of the one that finds nothing to change, and of the rewrite again on a table with a primary key,
// then this process's own CPU per row of both rewrites. It exits with 1 when a time per table or
// per row at 10,000 is more than twice the one at 100, or when the rewrites' CPU per row at the
// largest size is more than 1.5 x the one at 1,000.
//
//   scale_bench [--sizes 100,1000,10000]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "sync/phases.h"
#include "tests/support/generated_site.h"
#include "tests/support/site_fixture.h"

namespace {

using ortanvel::testing::GeneratedSite;
using ortanvel::testing::Site;
using ortanvel::testing::SiteContent;
using ortanvel::testing::SiteForm;

constexpr int kColumns = 10;

// N tables of 10 columns and N LOOKUP_ rows, each holding the dictionary placeholder.
GeneratedSite SiteOfSize(int size) {
  return {.table_prefix = "ESC",
          .tables = size,
          .columns = kColumns,
          .key = {"N", 10, 0},
          .others = {{"A", 30, 0}},
          .instructions = {
              {"LOOKUP_", size, "SELECT * FROM QLM_LOCAL_BANCO_DICIONARIO..TABELAS WITH(NOLOCK)"}}};
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall seconds of f, and this process's CPU seconds in `cpu`.
template <class F>
double Seconds(F&& f, double& cpu) {
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  cpu = ProcessCpuSeconds() - cpu0;
  return wall;
}

template <class F>
double Seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
  int size = 0;
  double create = 0, steady = 0, rewrite = 0, unchanged = 0, keyed = 0;  // seconds
  double rewrite_cpu = 0, keyed_cpu = 0;  // this process's CPU seconds
  bool clean = true;
};

// Whether the run logged no error and its rewrites changed every row; else prints what went wrong.
bool Clean(SiteForm& run, int size) {
  const std::size_t rewritten = run.form().Context.Outcome.counts.instructions_rewritten;
  if (!run.Err().empty()) {
    std::printf("  size %d logged errors: %s\n", size, run.ErrFileText().substr(0, 300).c_str());
    return false;
  }
  if (rewritten != static_cast<std::size_t>(size)) {
    std::printf("  size %d: %zu rows rewritten\n", size, rewritten);
    return false;
  }
  return true;
}

Figures Measure(int size) {
  Site site({.content = SiteContent::Bare});
  GeneratedSite generated = SiteOfSize(size);
  generated.LoadInto(site);
  Figures f;
  f.size = size;
  {
    SiteForm run(site);
    run.Connect();
    ortanvel::RunContext& context = run.form().Context;
    f.create = Seconds([&] { ortanvel::AlignSchema(context.ForSchemaAlignment()); });
    f.steady = Seconds([&] { ortanvel::AlignSchema(context.ForSchemaAlignment()); });
    f.rewrite =
        Seconds([&] { ortanvel::RewriteInstructions(context.ForRewrite()); }, f.rewrite_cpu);
    f.unchanged = Seconds([&] { ortanvel::RewriteInstructions(context.ForRewrite()); });
    f.clean = Clean(run, size);
  }
  // The same rewrite on a table whose key finds each row (a run of its own, which looks the key up
  // anew): what the program costs per row when the server need not scan the table for it.
  generated.keyed_instructions = true;
  generated.LoadInstructions(site);
  SiteForm keyed(site);
  keyed.Connect();
  f.keyed = Seconds([&] { ortanvel::RewriteInstructions(keyed.form().Context.ForRewrite()); },
                    f.keyed_cpu);
  f.clean = Clean(keyed, size) && f.clean;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> sizes = {100, 1000, 10000};
  if (argc == 3 && std::string(argv[1]) == "--sizes") {
    sizes.clear();
    for (const char* p = argv[2]; *p;) {
      char* end = nullptr;
      sizes.push_back(static_cast<int>(std::strtol(p, &end, 10)));
      p = *end == ',' ? end + 1 : end;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--sizes 100,1000,10000]\n", argv[0]);
    return 2;
  }
  std::printf("%8s %14s %14s %14s %14s %14s   (milliseconds per table / per row)\n", "size",
              "create/table", "steady/table", "rewrite/row", "unchanged/row", "keyed/row");
  std::vector<Figures> all;
  for (const int size : sizes) {
    Figures f;
    try {
      f = Measure(size);
    } catch (const std::exception& e) {
      // Caught so that the site's stand-ins are stopped on the way out.
      std::printf("  size %d failed: %s\n", size, e.what());
      return 1;
    }
    const double n = size;
    std::printf("%8d %14.3f %14.3f %14.3f %14.3f %14.3f\n", size, 1000 * f.create / n,
                1000 * f.steady / n, 1000 * f.rewrite / n, 1000 * f.unchanged / n,
                1000 * f.keyed / n);
    all.push_back(f);
  }
  bool ok = true;
  for (const auto& f : all) ok = ok && f.clean;
  if (all.size() >= 2) {
    const Figures &small = all.front(), &large = all.back();
    const double scale = static_cast<double>(large.size) / small.size;
    const struct {
      const char* what;
      double small, large;
    } checks[] = {{"create per table", small.create, large.create},
                  {"steady per table", small.steady, large.steady},
                  {"rewrite per row", small.rewrite, large.rewrite},
                  {"unchanged per row", small.unchanged, large.unchanged},
                  {"keyed per row", small.keyed, large.keyed}};
    for (const auto& c : checks) {
      const double growth = (c.large / scale) / c.small;
      std::printf("%-18s x%.2f from %d to %d%s\n", c.what, growth, small.size, large.size,
                  growth > 2 ? "  FAIL: more than 2x" : "");
      if (growth > 2) ok = false;
    }
  }
  // The program's own cost per row, from 1,000 rows on (below, fixed costs weigh in).
  std::printf("%8s %18s %18s   (client CPU microseconds per row)\n", "size", "rewrite (no key)",
              "rewrite (key)");
  const Figures* base = nullptr;
  for (const auto& f : all) {
    const double n = f.size;
    std::printf("%8d %18.1f %18.1f\n", f.size, 1e6 * f.rewrite_cpu / n, 1e6 * f.keyed_cpu / n);
    if (f.size >= 1000 && base == nullptr) base = &f;
  }
  if (base != nullptr && &all.back() != base) {
    const Figures& large = all.back();
    const double scale = static_cast<double>(large.size) / base->size;
    for (const auto& [what, small, big] :
         {std::tuple{"rewrite CPU per row (no key)", base->rewrite_cpu, large.rewrite_cpu},
          std::tuple{"rewrite CPU per row (key)", base->keyed_cpu, large.keyed_cpu}}) {
      const double growth = (big / scale) / small;
      std::printf("%-30s x%.2f from %d to %d%s\n", what, growth, base->size, large.size,
                  growth > 1.5 ? "  FAIL: more than 1.5x" : "");
      if (growth > 1.5) ok = false;
    }
  }
  return ok ? 0 : 1;
}
