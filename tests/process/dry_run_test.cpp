// The preview of a run as a process on the demo site: what the servers received, what it printed,
// what a following run sends, and the files it left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/demo_site.h"
#include "tests/support/each_server.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_process.h"
#include "tests/support/transaction_requests.h"

namespace ortanvel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::JournalEntry;
using ::testing::Not;
using testing::ProgramRun;
using testing::ProgramSpec;
using testing::ReadFileText;
using testing::ScratchDir;
using testing::Site;

struct Printed {
  std::string comment;  // without "-- "
  std::string text;
};

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The statements of a preview's script: each batch's comment line and text, notes left out.
std::vector<Printed> ParseScript(const std::string& script) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < script.size();) {
    const std::size_t end = script.find('\n', at);
    lines.push_back(script.substr(at, end == std::string::npos ? end : end - at));
    at = end == std::string::npos ? script.size() : end + 1;
  }
  std::vector<Printed> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line.rfind("-- note: ", 0) == 0 ||
        line.rfind("-- Ortanvel preview", 0) == 0)
      continue;
    EXPECT_EQ(line.rfind("-- ", 0), 0u) << "a batch starts with its comment line: " << line;
    Printed printed{line.substr(3), {}};
    std::string text;
    for (++i; i < lines.size() && lines[i] != "GO"; ++i) text += lines[i] + "\n";
    EXPECT_LT(i, lines.size()) << "batch without GO: " << printed.comment;
    printed.text = WithoutLineEnd(text);
    out.push_back(std::move(printed));
  }
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A statement that reads: a query, a catalogue procedure, a session setting.
bool IsRead(const JournalEntry& entry) {
  if (entry.event == "rpc" && entry.proc != "sp_executesql" && entry.proc != "sp_prepexec")
    return Upper(entry.proc).rfind("SP_PKEYS", 0) == 0;
  // A session's lock time-out, alone or at the head of its first request, reads nothing.
  std::string text = testing::WithoutLockTimeout(entry.text);
  const auto start = text.find_first_not_of(" \t\r\n");
  text = start == std::string::npos ? "" : Upper(text.substr(start));
  return text.empty() || text.rfind("SELECT ", 0) == 0;
}

bool IsRequest(const JournalEntry& entry) { return entry.event == "batch" || entry.event == "rpc"; }

// Journal entries after the first `from`.
std::vector<JournalEntry> Since(const std::vector<JournalEntry>& journal, std::size_t from) {
  return {journal.begin() + static_cast<std::ptrdiff_t>(from), journal.end()};
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The request as a script would hold it: each parameter written in as a literal.
std::string AsScriptText(const JournalEntry& entry) {
  std::string text = testing::WithoutLockTimeout(entry.text);
  for (std::size_t k = entry.params.size(); k-- > 0;) {
    const auto& p = entry.params[k];
    std::string literal;
    if (p.null) {
      literal = "NULL";
    } else if (p.type == "FLOAT" || p.type == "REAL") {
      literal = p.value;
    } else {
      literal = "N'" + Replace(p.value, "'", "''") + "'";
    }
    text = Replace(text, p.name, literal);
  }
  return WithoutLineEnd(text);
}

std::string WithoutStamps(const std::string& text) {
  static const std::regex stamp(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d )");
  return std::regex_replace(text, stamp, "");
}

TEST(DryRunTest, ShowsWhatTheNextRunSendsAndSendsOnlyReads) {
  Site site;
  ScratchDir dir;
  const ProgramRun first = RunProgram(site, dir.path());
  ASSERT_TRUE(first.log && first.err);

  // Published since: a script, a new table and a new column in the local dictionary, and an
  // instruction whose stored text names the dictionary.
  site.AddRemoteInstruction(
      "SCRIPT_003_FRETE",
      "INSERT INTO PARAMETROS ( NOME , VALOR ) VALUES ( 'FRETE' , 'it''s' );\n"
      "UPDATE PARAMETROS SET VALOR = 'QLM_LOCAL_SENHA' WHERE NOME = 'FRETE'");
  site.local().Exec(
      std::string(Site::kLocalDictionary),
      "INSERT INTO TABELAS ( TABELA , DESCRICAO ) VALUES ( 'ENTREGAS' , 'Entregas' )\n"
      "GO\n"
      "INSERT INTO CAMPOS ( TABELA , ORDEM , CAMPO , TITULO , TIPO , TAMANHO , DECIMAL ) "
      "VALUES ( 'ENTREGAS' , 1 , 'PEDIDO' , 'Pedido' , 'N' , 10 , 0 )\n"
      "GO\n"
      "INSERT INTO CAMPOS ( TABELA , ORDEM , CAMPO , TITULO , TIPO , TAMANHO , DECIMAL ) "
      "VALUES ( 'ENTREGAS' , 2 , 'DESTINO' , 'Destino' , 'A' , 40 , 0 )\n"
      "GO\n"
      "INSERT INTO CAMPOS ( TABELA , ORDEM , CAMPO , TITULO , TIPO , TAMANHO , DECIMAL ) "
      "VALUES ( 'CLIENTES' , 4 , 'TELEFONE' , 'Telefone' , 'A' , 20 , 0 )");
  site.AddLocalInstruction("LOOKUP_TABELAS",
                           "SELECT TABELA FROM QLM_LOCAL_BANCO_DICIONARIO..TABELAS");

  const std::size_t local_before = site.local().Journal().size();
  const std::size_t remote_before = site.remote().Journal().size();
  ProgramSpec spec;
  spec.arguments = {"--dry-run", site.local().server(), site.dictionary_name()};
  const ProgramRun preview = RunProgram(site, dir.path(), spec);
  EXPECT_EQ(preview.process.exit_code, 0);

  // The last run's files, byte for byte.
  EXPECT_EQ(preview.log, first.log);
  EXPECT_EQ(preview.err, first.err);

  // Both servers received reads alone, and no transaction.
  std::vector<JournalEntry> preview_entries = Since(site.local().Journal(), local_before);
  const std::size_t local_after = local_before + preview_entries.size();
  const auto remote_entries = Since(site.remote().Journal(), remote_before);
  const std::size_t remote_after = remote_before + remote_entries.size();
  preview_entries.insert(preview_entries.end(), remote_entries.begin(), remote_entries.end());
  std::size_t requests = 0;
  for (const JournalEntry& entry : preview_entries) {
    EXPECT_NE(entry.event, "tm") << entry.raw;
    if (!IsRequest(entry)) continue;
    ++requests;
    EXPECT_TRUE(IsRead(entry)) << entry.raw;
  }
  EXPECT_GT(requests, 0u);

  const ProgramRun next = RunProgram(site, dir.path());
  ASSERT_EQ(next.process.exit_code, 0);
  // What the run sent that changes something, in order: the local server's requests, then the
  // remote server's report; the connection set-up, the site lock and the transaction bounds aside
  // (a row whose text does not change is not posted at all).
  std::vector<std::string> sent;
  for (const auto& [standin, from] :
       {std::pair{&site.local(), local_after}, std::pair{&site.remote(), remote_after}}) {
    for (const JournalEntry& entry : Since(standin->Journal(), from)) {
      if (!IsRequest(entry) || IsRead(entry) || testing::IsConnectionSetup(entry.text)) continue;
      // The run's own transaction texts around a script, a refresh or a statement change nothing
      // of themselves, and a preview sends nothing to bound.
      const std::string text = WithoutLineEnd(testing::OwnStatements(AsScriptText(entry)));
      if (text.empty()) continue;
      sent.push_back(WithoutStamps(Replace(text, site.passwords().sync, "****")));
    }
  }
  std::vector<std::string> printed;
  std::vector<std::string> comments;
  for (const Printed& statement : ParseScript(preview.process.out)) {
    printed.push_back(WithoutStamps(statement.text));
    comments.push_back(statement.comment);
  }
  EXPECT_THAT(printed, ElementsAreArray(sent)) << preview.process.out;
  EXPECT_THAT(comments,
              ::testing::IsSupersetOf(
                  {"schema: create table ENTREGAS", "schema: add column CLIENTES.TELEFONE",
                   "script SCRIPT_003_FRETE (batch 1 of 1)", "rewrite LOOKUP_TABELAS"}));
  EXPECT_THAT(preview.process.out,
              HasSubstr("-- note: rewrite: 2 LOOKUP_ instruction(s) would not change"));
  EXPECT_THAT(testing::LeakedPasswords(site.passwords(), preview.process.out + preview.process.err),
              IsEmpty());

  // It opens with what the run then did, counted.
  const auto summary =
      nlohmann::json::parse(ReadFileText(dir.path() / "Ortanvel.json").value_or("null"));
  ASSERT_TRUE(summary.is_object());
  std::map<std::string, nlohmann::json> phases;
  for (const auto& phase : summary.at("phases")) phases[phase.at("name")] = phase;
  const auto count = [&](const char* phase, const char* field) {
    return std::to_string(phases[phase].at(field).get<int>());
  };
  EXPECT_THAT(
      preview.process.out,
      HasSubstr("\n-- Ortanvel preview counts: " + count("schema", "tables_created") +
                " table(s) to create, " + count("schema", "columns_added") + " column(s) to add, " +
                count("scripts", "scripts_run") + " script(s) pending, " +
                count("rewrite", "instructions_rewritten") + " instruction(s) to rewrite, " +
                count("sync_statements", "statements_run") + " sync statement(s) to run.\n"));
  EXPECT_LT(preview.process.out.find("preview counts"), preview.process.out.find("\nGO\n"));
  // Each rewritten instruction by its name, with its old and new text.
  EXPECT_THAT(preview.process.out,
              HasSubstr("-- note: rewrite LOOKUP_TABELAS, old text:\n"
                        "-- note: SELECT TABELA FROM QLM_LOCAL_BANCO_DICIONARIO..TABELAS\n"
                        "-- note: rewrite LOOKUP_TABELAS, new text:\n"
                        "-- note: SELECT TABELA FROM QLM_DICIONARIO..TABELAS\n"));

  // The log went to the error output with the lines of the run that followed, each marked as a
  // preview; those that tell of a change done say it would be done.
  std::string err = preview.process.err;
  for (std::size_t at = 0; (at = err.find("[preview] ", at)) != std::string::npos;)
    err.erase(at, std::string_view("[preview] ").size());
  const auto shown = testing::PaneMessages(Replace(err, "\n", "\r\n"));
  const auto done = testing::LogMessages(*next.log);
  ASSERT_EQ(shown.size(), done.size()) << preview.process.err;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (done[i].find("Sucesso") == std::string::npos &&
        done[i].rfind("Executando", 0) == std::string::npos &&
        done[i].rfind("Execucando", 0) == std::string::npos &&
        done[i].rfind("Criando", 0) == std::string::npos &&
        done[i].rfind("Atualizando", 0) == std::string::npos &&
        done[i].rfind("Atualização Tabela", 0) == std::string::npos) {
      EXPECT_EQ(shown[i], done[i]);
    } else {
      EXPECT_NE(shown[i], done[i]);
    }
    EXPECT_EQ(shown[i].find("Sucesso"), std::string::npos) << shown[i];
  }
  EXPECT_THAT(shown, ::testing::Contains("Script SCRIPT_003_FRETE Seria Executado"));
  EXPECT_THAT(shown, ::testing::Contains("Executaria o Script SCRIPT_003_FRETE"));
  for (std::size_t start = 0, end;
       (end = preview.process.err.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_EQ(preview.process.err.compare(start, 10, "[preview] "), 0)
        << preview.process.err.substr(start, end - start);
  }
}

// A preview that cannot read what it needs says so and ends non-zero: its script would read as
// "nothing to do".
TEST(DryRunTest, UnreadableSiteIsAFailure) {
  Site site;
  ScratchDir dir;
  for (const auto& [flag, exit_code] :
       std::vector<std::pair<std::string, int>>{{"", 2}, {"--exit-status=always-zero", 0}}) {
    ProgramSpec spec;
    spec.arguments = {"--dry-run", "127.0.0.1,9", site.dictionary_name()};
    if (!flag.empty()) spec.arguments.push_back(flag);
    const ProgramRun run = RunProgram(site, dir.path(), spec);
    EXPECT_EQ(run.process.exit_code, exit_code) << flag;
    EXPECT_THAT(run.process.out, HasSubstr("-- Ortanvel preview incomplete: "));
    EXPECT_THAT(run.process.err,
                HasSubstr("[preview] incomplete: 2 error line(s) above; a run would do more "
                          "than the script shows\n"));
    EXPECT_THAT(run.process.err, HasSubstr("Erro Durante a Conexão com QLM_CONFIG"));
  }
}

// With --output the same script goes to the file; the standard output stays empty. Neither
// preview changes a database or leaves a file in the working directory.
class DryRunOutput : public testing::OnEachServer {};

TEST_P(DryRunOutput, FileTakesTheScriptAndNothingChanges) {
  Site site(Options());
  ScratchDir dir;
  ProgramSpec spec;
  spec.arguments = {"--dry-run", site.Arguments()[0], site.dictionary_name()};
  const ProgramRun to_stdout = RunProgram(site, dir.path(), spec);
  const std::filesystem::path file = dir.path() / "preview.sql";
  spec.arguments = {"--dry-run", "--output", file.string(), site.Arguments()[0],
                    site.dictionary_name()};
  const ProgramRun to_file = RunProgram(site, dir.path(), spec);

  EXPECT_EQ(to_stdout.process.exit_code, 0) << to_stdout.process.err;
  EXPECT_THAT(to_stdout.process.out, ::testing::StartsWith("-- Ortanvel preview: "));
  EXPECT_EQ(to_file.process.exit_code, 0) << to_file.process.err;
  EXPECT_THAT(to_file.process.out, IsEmpty());
  const auto script = ReadFileText(file);
  ASSERT_TRUE(script);
  // Only the report's time stamps differ between two previews.
  EXPECT_EQ(WithoutStamps(*script), WithoutStamps(to_stdout.process.out));
  EXPECT_THAT(*script, HasSubstr("-- schema: add column CLIENTES.CIDADE\n"));
  EXPECT_THAT(*script, HasSubstr("SCRIPT_001_VERSAO"));
  // The refresh would publish PEDIDOS first; the preview reads the local dictionary as it is, and
  // says so.
  EXPECT_THAT(*script, Not(HasSubstr("-- schema: create table PEDIDOS")));
  EXPECT_THAT(*script, HasSubstr("-- note: the schema statements are computed from the local "
                                 "dictionary as it is now"));
  // Neither preview left a log file or a lock file in the working directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Ortanvel.LOG"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Ortanvel.ERR"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Ortanvel.lock"));
  // The previews changed nothing: no script journaled or run, no dictionary refreshed, no report
  // row.
  EXPECT_THAT(site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
              IsEmpty());
  EXPECT_THAT(site.LocalColumn(Site::kLocalData, "SELECT NOME FROM PARAMETROS"), IsEmpty());
  EXPECT_EQ(site.LocalColumn(Site::kLocalDictionary, "SELECT TABELA FROM TABELAS"),
            std::vector<std::string>{"CLIENTES"});
  EXPECT_THAT(site.Reports(), IsEmpty());
}

INSTANTIATE_ON_EACH_SERVER(DryRunOutput);

// A command line the preview cannot use: the usage on the error output, exit code 64; an output
// file it cannot write: exit code 1. No connection made in either case.
TEST(DryRunTest, RefusesACommandLineItCannotUse) {
  Site site;
  ScratchDir dir;
  const std::string server = site.local().server();
  const std::vector<std::vector<std::string>> cases = {
      {"--dry-run"},
      {"--dry-run", server},
      {"--dry-run", server, "QLM_DICIONARIO", "--output"},
      {"--dry-run", "--output", "a.sql", "--output", "b.sql", server, "QLM_DICIONARIO"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    ProgramSpec spec;
    spec.arguments = arguments;
    const ProgramRun run = RunProgram(site, dir.path(), spec);
    EXPECT_EQ(run.process.exit_code, 64);
    EXPECT_THAT(run.process.out, IsEmpty());
    EXPECT_THAT(run.process.err, HasSubstr("ortanvel --dry-run"));
  }
  // An output file that cannot be written: exit code 1 before any connection.
  ProgramSpec spec;
  spec.arguments = {"--dry-run", "--output", (dir.path() / "missing" / "preview.sql").string(),
                    server, "QLM_DICIONARIO"};
  const ProgramRun run = RunProgram(site, dir.path(), spec);
  EXPECT_EQ(run.process.exit_code, 1);
  EXPECT_THAT(run.process.err, HasSubstr("cannot write"));
  for (const JournalEntry& entry : site.local().Journal()) EXPECT_NE(entry.event, "login");
}

}  // namespace
}  // namespace ortanvel
