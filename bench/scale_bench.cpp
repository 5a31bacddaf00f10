// How the run grows with the site: schema alignment over 100, 1,000 and 10,000 dictionary tables
// of 10 columns, and the instruction rewrite over as many LOOKUP_ rows, on a stand-in answering at
// once. For each size it prints the time per table of the run that creates every table and of the
// run that finds them all, and the time per row of the rewrite that changes every row, of the one
// that finds nothing to change, and of the rewrite again on a table with a primary key, then this
// process's own CPU per row of both rewrites. It exits with 1 when a time per table or per row at
// 10,000 is more than twice the one at 100, or when the rewrites' CPU per row at the largest size
// is more than 1.5 x the one at 1,000.
//
//   scale_bench [--sizes 100,1000,10000]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "app/POrtanvel.h"
#include "app/clock.h"
#include "app/shell.h"
#include "sync/phases.h"
#include "sync/run_synchronization.h"
#include "tests/support/dictionary_schema.h"
#include "tests/support/standin_fixture.h"
#include "tests/support/test_process.h"

namespace {

using ortanvel::testing::Standin;
using ortanvel::testing::StandinConfig;

constexpr const char* kUser = "CALDRIM";
constexpr const char* kPassword = "Scl4Vb8Nq2Wd6Rt0Kx3Mz7Hp1Jf5Gc!";
constexpr const char* kData = "QLM_LOCAL_DADOS";
constexpr const char* kDictionary = "QLM_LOCAL_DICIONARIO";
constexpr int kColumns = 10;
constexpr std::size_t kRowsPerInsert = 500;

std::string Name(const char* prefix, int n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(6 - digits.size(), '0') + digits;
}

// INSERT statements of up to kRowsPerInsert rows each, one batch apiece.
std::string Inserts(const std::string& head, const std::vector<std::string>& values) {
  std::string script;
  for (std::size_t i = 0; i < values.size(); i += kRowsPerInsert) {
    script += head;
    for (std::size_t k = i; k < values.size() && k < i + kRowsPerInsert; ++k)
      script += (k == i ? " " : " , ") + values[k];
    script += "\nGO\n";
  }
  return script;
}

// The LOOKUP_ rows, each holding the dictionary placeholder.
std::vector<std::string> InstructionRows(int size) {
  std::vector<std::string> instructions;
  for (int t = 0; t < size; ++t)
    instructions.push_back(
        "( '" + Name("LOOKUP_", t) +
        "' , 'SELECT * FROM QLM_LOCAL_BANCO_DICIONARIO..TABELAS WITH(NOLOCK)' )");
  return instructions;
}

// INSTRUCOES_SQL anew, with a primary key on SQL, holding the rows as they were before the rewrite.
void KeyedInstructions(Standin& standin, int size) {
  standin.Exec(
      kDictionary,
      "DROP TABLE INSTRUCOES_SQL\nGO\nCREATE TABLE INSTRUCOES_SQL ( SQL VARCHAR(50) "
      "PRIMARY KEY , INSTRUCOES NTEXT )\nGO\n" +
          Inserts("INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES", InstructionRows(size)));
}

void Fill(Standin& standin, int size) {
  std::vector<std::string> tables, columns;
  const std::vector<std::string> instructions = InstructionRows(size);
  for (int t = 0; t < size; ++t) {
    const std::string table = Name("ESC", t);
    tables.push_back("( '" + table + "' )");
    for (int c = 1; c <= kColumns; ++c)
      columns.push_back("( '" + table + "' , " + std::to_string(c) + " , 'COL" + std::to_string(c) +
                        "' , '" + (c == 1 ? "N" : "A") + "' , " + (c == 1 ? "10" : "30") +
                        " , 0 )");
  }
  standin.Exec(kDictionary, ortanvel::testing::kDictionarySchema);
  standin.Exec(kDictionary,
               "CREATE TABLE INSTRUCOES_SQL ( SQL VARCHAR(50) , INSTRUCOES NTEXT )\nGO\n" +
                   Inserts("INSERT INTO TABELAS ( TABELA ) VALUES", tables) +
                   Inserts("INSERT INTO CAMPOS ( TABELA , ORDEM , CAMPO , TIPO , TAMANHO , "
                           "[DECIMAL] ) VALUES",
                           columns) +
                   Inserts("INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES", instructions));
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

// A run's form on the stand-in's two databases, its log in `dir`.
struct SiteForm {
  ortanvel::HeadlessShell shell;
  ortanvel::SystemClock clock;
  ortanvel::TFOrtanvel form;

  SiteForm(const Standin& standin, const ortanvel::testing::ScratchDir& dir)
      : form(shell, clock, ortanvel::RunPhases::Real(), ortanvel::Settings{},
             {standin.server(), "QLM_DICIONARIO"}) {
    form.Log.LogFileName = (dir / "Ortanvel.LOG").string();
    form.Log.ErrFileName = (dir / "Ortanvel.ERR").string();
    form.Log.ResetLogFiles();
    form.Context.DictionaryDatabase = "QLM_DICIONARIO";
    const ortanvel::ConnectionSetParts connections = form.Context.ForConnectionSet();
    for (auto* connection : {&connections.Dados, &connections.Dicionario}) {
      connection->SetServer(standin.server());
      connection->SetUsername(kUser);
      connection->SetPassword(std::string(kPassword), "site_password");
      connection->SetLockTimeout(20000);
    }
    connections.Dados.SetDatabase(kData);
    connections.Dicionario.SetDatabase(kDictionary);
  }

  // Whether nothing was logged as an error; else prints what was.
  bool Clean(int size) const {
    if (form.Log.Memo2.Text().empty()) return true;
    std::printf("  size %d logged errors: %s\n", size,
                form.Log.Memo2.Text().substr(0, 300).c_str());
    return false;
  }
};

Figures Measure(int size) {
  Standin standin(StandinConfig{{{kUser, kPassword}}, {kData, kDictionary}, {}});
  Fill(standin, size);
  ortanvel::testing::ScratchDir dir;
  Figures f;
  f.size = size;
  {
    SiteForm site(standin, dir);
    f.create = Seconds([&] { ortanvel::AlignSchema(site.form.Context.ForSchemaAlignment()); });
    f.steady = Seconds([&] { ortanvel::AlignSchema(site.form.Context.ForSchemaAlignment()); });
    f.rewrite = Seconds([&] { ortanvel::RewriteInstructions(site.form.Context.ForRewrite()); },
                        f.rewrite_cpu);
    f.unchanged = Seconds([&] { ortanvel::RewriteInstructions(site.form.Context.ForRewrite()); });
    f.clean = site.Clean(size);
  }
  // The same rewrite on a table whose key finds each row (a run of its own, which looks the key up
  // anew): what the program costs per row when the server need not scan the table for it.
  KeyedInstructions(standin, size);
  SiteForm keyed(standin, dir);
  f.keyed =
      Seconds([&] { ortanvel::RewriteInstructions(keyed.form.Context.ForRewrite()); }, f.keyed_cpu);
  f.clean = keyed.Clean(size) && f.clean;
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
    const Figures f = Measure(size);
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
