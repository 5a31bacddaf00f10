// Schema alignment against the stand-in through the real driver: the statements the server
// received, the log and error lines, and the tables read back from the server's catalogue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "app/POrtanvel.h"
#include "app/clock.h"
#include "db/contract.h"
#include "db/odbc/connection.h"
#include "sync/align_schema.h"
#include "sync/phases.h"
#include "sync/run_synchronization.h"
#include "tests/support/dictionary_schema.h"
#include "tests/support/form_fixture.h"
#include "tests/support/standin_fixture.h"
#include "tests/support/test_process.h"

namespace ortanvel {
namespace {

using ::testing::ElementsAreArray;
using testing::Standin;
using testing::StandinConfig;

// Drives the real AlignSchema phase against a test server and compares the outcome with tables of
// expected values. Each case of kCases fills the dictionary database, prepares the data database
// and calls RunSynchronization, with the other phases taken from QuietPhases or replaced by a
// probe. The outcome is read by three routes: the journal through Received, the two panes through
// PaneLines and Normalized, and the catalogue through Shape and TypeName. Lines, Create and
// ErrorLine build the expected texts, so they carry the exact format. A second suite calls
// CreateTableLines directly, without a server.
constexpr const char* kUser = "CALDRIM";
constexpr const char* kPassword = "Aln5Wq2Ry8Tk3Zd7Hm1Xc6Vb4Np9Gs!";
// Both database names must stay in upper case: Received compares them with login names it has
// upper-cased, and a lower-case letter here would keep the "data" or "dict" label from being
// applied.
constexpr const char* kData = "QLM_LOCAL_DADOS";
constexpr const char* kDictionary = "QLM_LOCAL_DICIONARIO";

// A lone CR separates the parts inside one error line, while CR LF ends a log line or an SQL line.
// PaneLines looks for CR LF plus a time stamp, so these inner breaks do not split an entry.
const std::string kCr = "\r";
// The fixed second part of the message for a refused CREATE or ALTER; the messages of a failed
// read, which end the phase, do not contain it.
const std::string kPersists = "Se a Mensagem Persistir, Informe o TI";
// Stands for the server's message inside an expected error line.
const std::string kMessage = "{message}";

// A created table has these lines directly after its first column, in this order. Each ends in a
// comma because more columns follow; when there is no second column the last one must close the
// statement instead, so those cases spell out "BINARY (08))" themselves.
const std::vector<std::string> kBookkeeping = {
    "    FORMULARIO_ORIGEM NUMERIC(06),", "    TAB_MASTER_ORIGEM NUMERIC(06),",
    "    REG_MASTER_ORIGEM NUMERIC(15),", "    REG_LOG_INCLUSAO  NUMERIC(15),",
    "    ROWVERSION        BINARY (08),"};

// The catalogue's view of the five bookkeeping columns.
const std::vector<std::string> kBookkeepingShape = {
    "FORMULARIO_ORIGEM numeric(6,0)", "TAB_MASTER_ORIGEM numeric(6,0)",
    "REG_MASTER_ORIGEM numeric(15,0)", "REG_LOG_INCLUSAO numeric(15,0)", "ROWVERSION binary(8)"};

// Quotes a value for use inside a statement, doubling embedded quotes: D'AGUA becomes 'D''AGUA'.
// Without the doubling the literal would end at the inner quote.
std::string Literal(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A float literal for the fixture's INSERTs (the tests run under the C locale).
std::string Number(double value) { return std::to_string(value); }

// Lines as the statement holder sends them: each followed by CR LF.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// A CREATE TABLE statement: the first column line, the bookkeeping lines, the other lines.
std::string Create(const std::string& quoted_table, const std::string& first,
                   const std::vector<std::string>& rest) {
  // `first` must end in a comma and the last entry of `rest` must carry the closing parenthesis,
  // since nothing is added here. With one entry in `rest` the statement has eight lines: the
  // CREATE line, the first column, five bookkeeping lines and the last column. An empty `rest`
  // would leave the list open after the comma, so one-column tables are written with Lines
  // instead.
  std::vector<std::string> lines = {"CREATE TABLE " + quoted_table + " ( ", first};
  lines.insert(lines.end(), kBookkeeping.begin(), kBookkeeping.end());
  lines.insert(lines.end(), rest.begin(), rest.end());
  return Lines(lines);
}

// Builds head, advice, server message and SQL text, separated by single CRs. The SQL normally
// comes from Lines and so ends in CR LF already; the pane adds its own CR LF after that, and
// PaneLines strips only the pane's, leaving the one that belongs to the SQL.
std::string ErrorLine(const std::string& head, const std::string& sql) {
  return head + kCr + kPersists + kCr + kMessage + kCr + sql;
}

// What the server received, one entry per batch or RPC: "dict tables", "data collation",
// "data catalogue T",
// "dict columns T", or "data " + the text of any other statement.
std::vector<std::string> Received(const Standin& standin) {
  // Database label by connection number. Requests are labelled through it, so a connection's login
  // entry has to come before its batches in the journal.
  std::map<int, std::string> databases;
  std::vector<std::string> out;
  for (const auto& e : standin.Journal()) {
    if (e.event == "login") {
      std::string db = e.database;
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which bytes above 127 can be where char is signed.
      for (char& c : db) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // A login to some other database keeps its upper-cased name as the label, so an unexpected
      // connection shows up in the comparison instead of passing for one of the two.
      databases[e.conn] = db == kData ? "data" : db == kDictionary ? "dict" : db;
      continue;
    }
    // Journal events other than logins and requests are ignored here, so they cannot upset the
    // expected order.
    if (e.event != "batch" && e.event != "rpc") continue;
    const std::string text = testing::WithoutLockTimeout(e.text);
    // Nothing is left when a request only set the lock time-out; it is connection housekeeping and
    // not part of what a case expects.
    if (text.empty()) continue;
    const std::string where = databases[e.conn];
    // A table name passed as the first parameter would be appended to the label. The expected
    // lists hold plain "data catalogue" and "dict columns", so a change to one read per table
    // would fail the cases twice over: by the added names and by the number of entries.
    const std::string parameter = e.params.empty() ? std::string() : e.params.front().value;
    // The reads are recognised by a fragment and reduced to a short label, so their wording may
    // change without touching the cases. Other statements keep their full text, line ends
    // included, because that text is what the cases check. The first matching fragment decides.
    if (text.find("FROM TABELAS") != std::string::npos)
      out.push_back(where + " tables");
    else if (text.find("DATABASEPROPERTYEX(DB_NAME(), 'Collation')") != std::string::npos)
      out.push_back(where + " collation");
    else if (text.find("FROM SYSOBJECTS") != std::string::npos)
      out.push_back(where + " catalogue" + (parameter.empty() ? "" : " " + parameter));
    else if (text.find("FROM CAMPOS") != std::string::npos)
      out.push_back(where + " columns" + (parameter.empty() ? "" : " " + parameter));
    else
      out.push_back(where + " " + text);
  }
  return out;
}

// The lines of a pane without their (fixed) time stamp and CR LF.
std::vector<std::string> PaneLines(const std::string& text, const std::string& stamp) {
  std::vector<std::string> lines;
  const std::string start = stamp + " ";
  std::size_t at = 0;
  while (at < text.size()) {
    // A non-fatal check is used because a fatal one needs a function returning void; the split
    // goes on and the caller's comparison reports the rest.
    EXPECT_EQ(text.compare(at, start.size(), start), 0) << "no time stamp at " << at;
    // An entry may contain CR LF of its own, as SQL text does, so only a CR LF followed by the
    // next stamp ends it. With the stamp "S", the text "S a\r\nb\r\nS c\r\n" gives the two entries
    // "a\r\nb" and "c".
    std::size_t next = text.find("\r\n" + start, at);
    // The two added characters keep the CR LF with the entry it ends, so `next` points at the
    // following stamp. It lies beyond `at` in either case, which makes the loop end.
    next = next == std::string::npos ? text.size() : next + 2;
    std::string line = text.substr(at + start.size(), next - at - start.size());
    EXPECT_TRUE(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) << line;
    // Only the pane's final CR LF is removed; an error entry that ends in SQL keeps the CR LF of
    // its last statement line.
    if (line.size() >= 2) line.resize(line.size() - 2);
    lines.push_back(line);
    at = next;
  }
  return lines;
}

// Replaces the server's message in `actual` by kMessage where `expected` has it, so the rest of
// the line is compared exactly; the message itself must not be empty.
std::vector<std::string> Normalized(std::vector<std::string> actual,
                                    const std::vector<std::string>& expected) {
  // Stops at the shorter list. Missing or surplus lines are left as they are, for the matcher to
  // report as a difference in length.
  for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
    // Only the first placeholder in a line is treated as a hole, so an expected line may hold one
    // at most.
    const std::size_t hole = expected[i].find(kMessage);
    if (hole == std::string::npos) continue;
    const std::string before = expected[i].substr(0, hole);
    const std::string after = expected[i].substr(hole + kMessage.size());
    const std::string& line = actual[i];
    // The length test comes first for two reasons. Being strict, it demands at least one character
    // of server message, and it keeps the subtraction below from wrapping around on a short line.
    // It also stops the two fixed parts from overlapping: for "E {message}." the parts are "E "
    // and ".", so "E ." is rejected and "E x." accepted.
    if (line.size() > before.size() + after.size() && line.compare(0, before.size(), before) == 0 &&
        line.compare(line.size() - after.size(), after.size(), after) == 0)
      actual[i] = expected[i];
  }
  return actual;
}

// One row of CAMPOS as a case inserts it, distinct from contract::DictionaryColumn, which the
// server-free suite passes to CreateTableLines.
struct DictionaryColumn {
  std::string tabela;
  // The column's position in the table. Several cases insert rows out of this order and expect the
  // statements in it: B with 2 goes in before A with 1, yet A becomes the first column and the
  // key.
  double ordem;
  std::string campo, tipo;
  // Floating point, so that a case can store a size such as 12.5 and check how it is written into
  // the statement.
  double tamanho = 0, decimal = 0;
};

// The expected columns of one table, in catalogue order. A table that must not exist is listed
// with no columns, because Shape returns an empty list when the catalogue has no such table.
struct TableShape {
  std::string table;
  std::vector<std::string> columns;  // "NAME type[ identity][ pk]"; empty: the table is absent
};

// The cases are positional aggregates, so a field added or moved in the middle shifts the values
// after it. The schema comes last with a default, which lets cases that use the ordinary
// dictionary leave it out.
struct AlignCase {
  // Also becomes the test's name in the suite, so it must be unique and made of letters, digits
  // and underscores only.
  const char* name;
  std::vector<std::string> tables;        // TABELAS rows in insertion order
  std::vector<DictionaryColumn> columns;  // CAMPOS rows in insertion order
  std::string existing;                   // run on the data database first (GO-separated)
  std::vector<std::string> switches;      // stand-in fault switches
  bool data_down = false;                 // the data connection's password is wrong
  std::vector<std::string> received;      // see Received()
  std::vector<std::string> log;           // every line of Memo1, without the stamp
  std::vector<std::string> errors;        // every line of Memo2, without the stamp
  std::vector<TableShape> shapes;         // read back from the catalogue
  std::string dictionary_schema = testing::kDictionarySchema;
};

// The dictionary with its names and type codes in fixed-width columns, padded by the server.
std::string FixedWidthDictionarySchema() {
  // Works on a copy of the ordinary schema, so the two dictionaries differ only in the column
  // types replaced below. A pattern that no longer occurs in the schema is passed over silently,
  // and the fixed-width cases would then run against ordinary columns; keep the patterns in step
  // with kDictionarySchema.
  std::string schema = testing::kDictionarySchema;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"TABELA VARCHAR(50) NOT NULL", "TABELA CHAR(50) NOT NULL"},
           {"CAMPO VARCHAR(50)", "CAMPO NCHAR(50)"},
           {"TIPO VARCHAR(1)", "TIPO CHAR(1)"}}) {
    // Each search resumes where the last replacement was made. The new text does not contain the
    // old pattern, so the loop advances and ends once the remaining occurrences are gone.
    for (auto at = schema.find(from); at != std::string::npos; at = schema.find(from, at))
      schema.replace(at, from.size(), to);
  }
  return schema;
}

// Cases print as their names in failure messages.
void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

// The phase's opening line. It is the first log line of each case, even of those where the first
// read fails, so it must be logged before the dictionary is touched.
const std::string kPhase = "Atualização da Base Conforme Dicionário";
// An existing table without the bookkeeping columns. The cases expect it to stay without them:
// those lines belong to CREATE TABLE, and an existing table gains only what the dictionary lists,
// apart from ROWVERSION, which is not added from there.
const std::string kClientes =
    "CREATE TABLE CLIENTES ( CODIGO NUMERIC(10,0) NOT NULL PRIMARY KEY, NOME VARCHAR(60) )";
const std::vector<std::string> kClientesShape = {"CODIGO numeric(10,0) pk", "NOME varchar(60)"};

// Takes the first list by value, so the shared shape constants can be extended for one case
// without being changed for the next.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Where nothing fails early, four reads come first: tables, collation, catalogue and dictionary
// columns, once each for the whole run. Statements follow in the order of TABELAS and, within a
// table, of ORDEM. A refused statement is logged and the run goes on, while a failed read ends the
// phase. In the first case, A has ORDEM 1 and type "+", giving "[A] NUMERIC(15) IDENTITY PRIMARY
// KEY", and B closes the statement as "[B] VARCHAR(50))".
const std::vector<AlignCase> kCases = {
    {"NewTableOfTwoColumns",
     {"T"},
     {{"T", 2, "B", "A", 50, 0}, {"T", 1, "A", "+", 15, 0}},
     "",
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " +
          Create("[T]", "    [A] NUMERIC(15) IDENTITY PRIMARY KEY, ", {"    [B] VARCHAR(50))"})},
     {kPhase, "Criando Tabela T", "Criação da Tabela T Concluída com Sucesso"},
     {},
     {{"T",
       Concat(Concat({"A numeric(15,0) identity pk"}, kBookkeepingShape), {"B varchar(50)"})}}},

    {"NewTableWithEveryTypeCode",
     {"PEDIDOS"},
     {{"PEDIDOS", 12, "VERSAO", "R", 8, 0},
      {"PEDIDOS", 11, "NOTAS", "T", 0, 0},
      {"PEDIDOS", 10, "HORA", "H", 0, 0},
      {"PEDIDOS", 9, "EMISSAO", "D", 0, 0},
      {"PEDIDOS", 8, "PESO", "F", 0, 0},
      {"PEDIDOS", 7, "OBS", "M", 0, 0},
      {"PEDIDOS", 6, "TOTAL", "N", 15, 2},
      {"PEDIDOS", 5, "VENDEDOR", "L", 20, 0},
      {"PEDIDOS", 4, "CLIENTE", "A", 60, 0},
      {"PEDIDOS", 1, "NUMERO", "N", 10, 0}},
     "",
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Create("[PEDIDOS]", "    [NUMERO] NUMERIC(10,0) PRIMARY KEY, ",
                       {"    [CLIENTE] VARCHAR(60), ", "    [VENDEDOR] VARCHAR(20), ",
                        "    [TOTAL] NUMERIC(15,2), ", "    [OBS] NTEXT, ", "    [PESO] FLOAT, ",
                        "    [EMISSAO] DATETIME, ", "    [HORA] DATETIME, ", "    [NOTAS] NTEXT, ",
                        "    [VERSAO] BINARY(8))"})},
     {kPhase, "Criando Tabela PEDIDOS", "Criação da Tabela PEDIDOS Concluída com Sucesso"},
     {},
     {{"PEDIDOS", Concat(Concat({"NUMERO numeric(10,0) pk"}, kBookkeepingShape),
                         {"CLIENTE varchar(60)", "VENDEDOR varchar(20)", "TOTAL numeric(15,2)",
                          "OBS ntext", "PESO float", "EMISSAO datetime", "HORA datetime",
                          "NOTAS ntext", "VERSAO binary(8)"})}}},

    {"NewTableOfOneColumnClosesAfterTheBookkeepingLines",
     {"SOLO"},
     {{"SOLO", 1, "CODIGO", "N", 10, 0}},
     "",
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"CREATE TABLE [SOLO] ( ", "    [CODIGO] NUMERIC(10,0) PRIMARY KEY, ",
                       kBookkeeping[0], kBookkeeping[1], kBookkeeping[2], kBookkeeping[3],
                       "    ROWVERSION        BINARY (08))"})},
     {kPhase, "Criando Tabela SOLO", "Criação da Tabela SOLO Concluída com Sucesso"},
     {},
     {{"SOLO", Concat({"CODIGO numeric(10,0) pk"}, kBookkeepingShape)}}},

    {"NewTableWithoutColumnsIsRefusedAndTheNextTableStillCreated",
     {"VAZIA", "SOLO"},
     {{"SOLO", 1, "CODIGO", "A", 10, 0}},
     "",
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"CREATE TABLE [VAZIA] ( "}),
      "data " + Lines({"CREATE TABLE [SOLO] ( ", "    [CODIGO] VARCHAR(10) PRIMARY KEY, ",
                       kBookkeeping[0], kBookkeeping[1], kBookkeeping[2], kBookkeeping[3],
                       "    ROWVERSION        BINARY (08))"})},
     {kPhase, "Criando Tabela VAZIA",
      ErrorLine("Erro da Criação da Tabela VAZIA", Lines({"CREATE TABLE [VAZIA] ( "})),
      "Criando Tabela SOLO", "Criação da Tabela SOLO Concluída com Sucesso"},
     {ErrorLine("Erro da Criação da Tabela VAZIA", Lines({"CREATE TABLE [VAZIA] ( "}))},
     {{"VAZIA", {}}, {"SOLO", Concat({"CODIGO varchar(10) pk"}, kBookkeepingShape)}}},

    {"ExistingTableWithEveryColumnSendsNothing",
     {"CLIENTES"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0}, {"CLIENTES", 2, "NOME", "A", 60, 0}},
     kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns"},
     {kPhase},
     {},
     {{"CLIENTES", kClientesShape}}},

    {"FixedWidthDictionaryNamesMatchTheCatalogue",
     {"CLIENTES"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0}, {"CLIENTES", 2, "NOME", "A", 60, 0}},
     kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns"},
     {kPhase},
     {},
     {{"CLIENTES", kClientesShape}},
     FixedWidthDictionarySchema()},

    {"FixedWidthDictionaryStillAddsAMissingColumn",
     {"CLIENTES"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0},
      {"CLIENTES", 2, "NOME", "A", 60, 0},
      {"CLIENTES", 3, "CIDADE", "A", 40, 0}},
     kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [CIDADE] VARCHAR(40)"})},
     {kPhase, "Atualização Tabela CLIENTES", "Tabela CLIENTES Atualizada com  Sucesso"},
     {},
     {{"CLIENTES", Concat(kClientesShape, {"CIDADE varchar(40)"})}},
     FixedWidthDictionarySchema()},

    {"ExistingTableGetsEachMissingColumnAtOnce",
     {"CLIENTES", "PEDIDOS"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0},
      {"CLIENTES", 3, "SALDO", "N", 12, 2},
      {"CLIENTES", 2, "CIDADE", "A", 40, 0},
      {"CLIENTES", 4, "NOME", "A", 60, 0},
      {"PEDIDOS", 1, "NUMERO", "+", 10, 0}},
     kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [CIDADE] VARCHAR(40)"}),
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [SALDO] NUMERIC(12,2)"}),
      "data " +
          Lines({"CREATE TABLE [PEDIDOS] ( ", "    [NUMERO] NUMERIC(10) IDENTITY PRIMARY KEY, ",
                 kBookkeeping[0], kBookkeeping[1], kBookkeeping[2], kBookkeeping[3],
                 "    ROWVERSION        BINARY (08))"})},
     {kPhase, "Atualização Tabela CLIENTES", "Tabela CLIENTES Atualizada com  Sucesso",
      "Atualização Tabela CLIENTES", "Tabela CLIENTES Atualizada com  Sucesso",
      "Criando Tabela PEDIDOS", "Criação da Tabela PEDIDOS Concluída com Sucesso"},
     {},
     {{"CLIENTES", Concat(kClientesShape, {"CIDADE varchar(40)", "SALDO numeric(12,2)"})},
      {"PEDIDOS", Concat({"NUMERO numeric(10,0) identity pk"}, kBookkeepingShape)}}},

    {// A database whose collation ignores case has the column under either spelling.
     "ColumnDifferingOnlyInCaseExistsUnderACaseInsensitiveCollation",
     {"CLIENTES"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0},
      {"CLIENTES", 2, "Nome", "A", 60, 0},
      {"CLIENTES", 3, "CIDADE", "A", 40, 0}},
     kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [CIDADE] VARCHAR(40)"})},
     {kPhase, "Atualização Tabela CLIENTES", "Tabela CLIENTES Atualizada com  Sucesso"},
     {},
     {{"CLIENTES", Concat(kClientesShape, {"CIDADE varchar(40)"})}}},

    {// A catalogue that reports every name in lower case, as some servers do: a steady run sends
     // nothing.
     "LowerCaseCatalogueOfACaseInsensitiveDatabaseSendsNothing",
     {"CLIENTES"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0}, {"CLIENTES", 2, "NOME", "A", 60, 0}},
     "CREATE TABLE clientes ( codigo NUMERIC(10,0) NOT NULL PRIMARY KEY, nome VARCHAR(60) )",
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns"},
     {kPhase},
     {},
     {{"clientes", {"codigo numeric(10,0) pk", "nome varchar(60)"}}}},

    {// Under a case-sensitive collation Nome is another column than NOME: the statement adding it
     // is sent (the stand-in, whose names ignore case, refuses it; SQL Server adds it).
     "ColumnDifferingOnlyInCaseIsAnotherColumnUnderACaseSensitiveCollation",
     {"CLIENTES"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0},
      {"CLIENTES", 2, "Nome", "A", 60, 0},
      {"CLIENTES", 3, "CIDADE", "A", 40, 0}},
     "ALTER DATABASE CURRENT COLLATE Latin1_General_CS_AS\nGO\n" + kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [Nome] VARCHAR(60)"}),
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [CIDADE] VARCHAR(40)"})},
     {kPhase, "Atualização Tabela CLIENTES",
      ErrorLine("Erro Atualização da Tabela CLIENTES.Nome",
                Lines({"ALTER TABLE [CLIENTES] ADD [Nome] VARCHAR(60)"})),
      "Atualização Tabela CLIENTES", "Tabela CLIENTES Atualizada com  Sucesso"},
     {ErrorLine("Erro Atualização da Tabela CLIENTES.Nome",
                Lines({"ALTER TABLE [CLIENTES] ADD [Nome] VARCHAR(60)"}))},
     {{"CLIENTES", Concat(kClientesShape, {"CIDADE varchar(40)"})}}},

    {// The same for a table: under a case-sensitive collation Clientes is another table than
     // CLIENTES, so the statement creating it is sent (and refused by the stand-in).
     "TableDifferingOnlyInCaseIsAnotherTableUnderACaseSensitiveCollation",
     {"Clientes"},
     {{"Clientes", 1, "CODIGO", "N", 10, 0}, {"Clientes", 2, "NOME", "A", 60, 0}},
     "ALTER DATABASE CURRENT COLLATE Latin1_General_BIN2\nGO\n" + kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Create("[Clientes]", "    [CODIGO] NUMERIC(10,0) PRIMARY KEY, ",
                       {"    [NOME] VARCHAR(60))"})},
     {kPhase, "Criando Tabela Clientes",
      ErrorLine("Erro da Criação da Tabela Clientes",
                Create("[Clientes]", "    [CODIGO] NUMERIC(10,0) PRIMARY KEY, ",
                       {"    [NOME] VARCHAR(60))"}))},
     {ErrorLine("Erro da Criação da Tabela Clientes",
                Create("[Clientes]", "    [CODIGO] NUMERIC(10,0) PRIMARY KEY, ",
                       {"    [NOME] VARCHAR(60))"}))},
     {{"CLIENTES", kClientesShape}}},

    {"UnknownTypeCodeSendsAStatementWithoutAType",
     {"CLIENTES"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0},
      {"CLIENTES", 2, "NOME", "A", 60, 0},
      {"CLIENTES", 3, "OBS", "X", 50, 0},
      {"CLIENTES", 4, "CIDADE", "a", 40, 0}},
     kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [OBS]"}),
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [CIDADE]"})},
     {kPhase, "Atualização Tabela CLIENTES",
      ErrorLine("Erro Atualização da Tabela CLIENTES.OBS",
                Lines({"ALTER TABLE [CLIENTES] ADD [OBS]"})),
      "Atualização Tabela CLIENTES",
      ErrorLine("Erro Atualização da Tabela CLIENTES.CIDADE",
                Lines({"ALTER TABLE [CLIENTES] ADD [CIDADE]"}))},
     {ErrorLine("Erro Atualização da Tabela CLIENTES.OBS",
                Lines({"ALTER TABLE [CLIENTES] ADD [OBS]"})),
      ErrorLine("Erro Atualização da Tabela CLIENTES.CIDADE",
                Lines({"ALTER TABLE [CLIENTES] ADD [CIDADE]"}))},
     {{"CLIENTES", kClientesShape}}},

    {"RowversionComesOnlyFromTheBookkeepingLines",
     {"CLIENTES", "SOLO"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0},
      {"CLIENTES", 2, "ROWVERSION", "R", 8, 0},
      {"CLIENTES", 3, "NOME", "A", 60, 0},
      {"SOLO", 1, "CODIGO", "N", 10, 0},
      {"SOLO", 2, "ROWVERSION", "R", 8, 0}},
     kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"CREATE TABLE [SOLO] ( ", "    [CODIGO] NUMERIC(10,0) PRIMARY KEY, ",
                       kBookkeeping[0], kBookkeeping[1], kBookkeeping[2], kBookkeeping[3],
                       "    ROWVERSION        BINARY (08))"})},
     {kPhase, "Criando Tabela SOLO", "Criação da Tabela SOLO Concluída com Sucesso"},
     {},
     {{"CLIENTES", kClientesShape},
      {"SOLO", Concat({"CODIGO numeric(10,0) pk"}, kBookkeepingShape)}}},

    {"NamesWithBlanksBracketsAndKeywordsAreQuoted",
     {"Pedido Item", "ORDER"},
     {{"Pedido Item", 1, "Código Item", "+", 10, 0},
      {"Pedido Item", 2, "Valor]Total", "N", 12, 2},
      {"Pedido Item", 3, "SELECT", "A", 10, 0},
      {"ORDER", 1, "KEY", "N", 6, 0},
      {"ORDER", 2, "Data Entrega", "D", 0, 0},
      {"ORDER", 3, "[x]", "A", 5, 0}},
     "CREATE TABLE [ORDER] ( [KEY] NUMERIC(6,0) NOT NULL PRIMARY KEY )",
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Create("[Pedido Item]", "    [Código Item] NUMERIC(10) IDENTITY PRIMARY KEY, ",
                       {"    [Valor]]Total] NUMERIC(12,2), ", "    [SELECT] VARCHAR(10))"}),
      "data " + Lines({"ALTER TABLE [ORDER] ADD [Data Entrega] DATETIME"}),
      "data " + Lines({"ALTER TABLE [ORDER] ADD [[x]]] VARCHAR(5)"})},
     {kPhase, "Criando Tabela Pedido Item", "Criação da Tabela Pedido Item Concluída com Sucesso",
      "Atualização Tabela ORDER", "Tabela ORDER Atualizada com  Sucesso",
      "Atualização Tabela ORDER", "Tabela ORDER Atualizada com  Sucesso"},
     {},
     {{"Pedido Item", Concat(Concat({"Código Item numeric(10,0) identity pk"}, kBookkeepingShape),
                             {"Valor]Total numeric(12,2)", "SELECT varchar(10)"})},
      {"ORDER", {"KEY numeric(6,0) pk", "Data Entrega datetime", "[x] varchar(5)"}}}},

    // SQL Server takes only whole numbers as type sizes: the fractional ones are refused.
    {"SizesInTheGeneralNumberFormat",
     {"CLIENTES"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0},
      {"CLIENTES", 2, "NOME", "A", 60, 0},
      {"CLIENTES", 3, "MEDIDA", "N", 12.5, 2},
      {"CLIENTES", 4, "FATOR", "N", 9, 0.5},
      {"CLIENTES", 5, "CIDADE", "A", 40.0, 0}},
     kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [MEDIDA] NUMERIC(12.5,2)"}),
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [FATOR] NUMERIC(9,0.5)"}),
      "data " + Lines({"ALTER TABLE [CLIENTES] ADD [CIDADE] VARCHAR(40)"})},
     {kPhase, "Atualização Tabela CLIENTES",
      ErrorLine("Erro Atualização da Tabela CLIENTES.MEDIDA",
                Lines({"ALTER TABLE [CLIENTES] ADD [MEDIDA] NUMERIC(12.5,2)"})),
      "Atualização Tabela CLIENTES",
      ErrorLine("Erro Atualização da Tabela CLIENTES.FATOR",
                Lines({"ALTER TABLE [CLIENTES] ADD [FATOR] NUMERIC(9,0.5)"})),
      "Atualização Tabela CLIENTES", "Tabela CLIENTES Atualizada com  Sucesso"},
     {ErrorLine("Erro Atualização da Tabela CLIENTES.MEDIDA",
                Lines({"ALTER TABLE [CLIENTES] ADD [MEDIDA] NUMERIC(12.5,2)"})),
      ErrorLine("Erro Atualização da Tabela CLIENTES.FATOR",
                Lines({"ALTER TABLE [CLIENTES] ADD [FATOR] NUMERIC(9,0.5)"}))},
     {{"CLIENTES", Concat(kClientesShape, {"CIDADE varchar(40)"})}}},

    {// The existing columns of every table are read at once: a failure ends the phase in its guard.
     "FailingCatalogueReadEndsThePhaseInItsGuard",
     {"NOVA", "CLIENTES"},
     {{"NOVA", 1, "CODIGO", "N", 10, 0}, {"CLIENTES", 3, "CIDADE", "A", 40, 0}},
     kClientes,
     {"--fail-pattern", "FROM SYSOBJECTS"},
     false,
     {"dict tables", "data collation", "data catalogue"},
     {kPhase, "Erro Durante a Atualização da Base Conforme Dicionário " + kMessage},
     {"Erro Durante a Atualização da Base Conforme Dicionário " + kMessage},
     {{"NOVA", {}}, {"CLIENTES", kClientesShape}}},

    {// So does a failure of the one read of every table's dictionary columns.
     "FailingColumnReadEndsThePhaseInItsGuard",
     {"NOVA", "CLIENTES"},
     {{"NOVA", 1, "CODIGO", "N", 10, 0}, {"CLIENTES", 3, "CIDADE", "A", 40, 0}},
     kClientes,
     {"--fail-pattern", "FROM CAMPOS"},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns"},
     {kPhase, "Erro Durante a Atualização da Base Conforme Dicionário " + kMessage},
     {"Erro Durante a Atualização da Base Conforme Dicionário " + kMessage},
     {{"NOVA", {}}, {"CLIENTES", kClientesShape}}},

    {// A table the dictionary lists twice is created once, then found with all its columns.
     "TableListedTwiceIsCreatedOnce",
     {"NOVA", "nova "},
     {{"NOVA", 1, "CODIGO", "N", 10, 0}, {"NOVA", 2, "NOME", "A", 20, 0}},
     "",
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Create("[NOVA]", "    [CODIGO] NUMERIC(10,0) PRIMARY KEY, ",
                       {"    [NOME] VARCHAR(20))"})},
     {kPhase, "Criando Tabela NOVA", "Criação da Tabela NOVA Concluída com Sucesso"},
     {},
     {{"NOVA",
       Concat(Concat({"CODIGO numeric(10,0) pk"}, kBookkeepingShape), {"NOME varchar(20)"})}}},

    {// Table names compare as the server compares them, whatever their case.
     "TableNamesInAnyCase",
     {"Clientes", "pedidos"},
     {{"CLIENTES", 1, "CODIGO", "N", 10, 0},
      {"clientes", 2, "CIDADE", "A", 40, 0},
      {"Pedidos", 1, "NUMERO", "N", 6, 0}},
     kClientes,
     {},
     false,
     {"dict tables", "data collation", "data catalogue", "dict columns",
      "data " + Lines({"ALTER TABLE [Clientes] ADD [CIDADE] VARCHAR(40)"}),
      "data " + Lines({"CREATE TABLE [pedidos] ( ", "    [NUMERO] NUMERIC(6,0) PRIMARY KEY, ",
                       kBookkeeping[0], kBookkeeping[1], kBookkeeping[2], kBookkeeping[3],
                       "    ROWVERSION        BINARY (08))"})},
     {kPhase, "Atualização Tabela Clientes", "Tabela Clientes Atualizada com  Sucesso",
      "Criando Tabela pedidos", "Criação da Tabela pedidos Concluída com Sucesso"},
     {},
     {{"CLIENTES", Concat(kClientesShape, {"CIDADE varchar(40)"})},
      {"pedidos", Concat({"NUMERO numeric(6,0) pk"}, kBookkeepingShape)}}},

    {"UnreadableDictionaryTablesEndThePhaseInItsGuard",
     {},
     {},
     "",
     {"--fail-pattern", "FROM TABELAS"},
     false,
     {"dict tables"},
     {kPhase, "Erro Durante a Atualização da Base Conforme Dicionário " + kMessage},
     {"Erro Durante a Atualização da Base Conforme Dicionário " + kMessage},
     {}},

    {// The existing columns are read first, at once: the phase ends in its guard.
     "DataConnectionDownEndsThePhaseInItsGuard",
     {"NOVA", "CLIENTES"},
     {{"NOVA", 1, "CODIGO", "N", 10, 0}, {"CLIENTES", 1, "CODIGO", "N", 10, 0}},
     kClientes,
     {},
     true,
     {"dict tables"},
     {kPhase, "Erro Durante a Atualização da Base Conforme Dicionário " + kMessage},
     {"Erro Durante a Atualização da Base Conforme Dicionário " + kMessage},
     {{"NOVA", {}}, {"CLIENTES", kClientesShape}}},
};

// Turns the catalogue's type code and sizes into the notation of the expected shapes. Which size
// counts depends on the type: numeric uses precision and scale, varchar and binary use the length,
// and the rest ignore all three.
std::string TypeName(const std::optional<std::string>& xtype,
                     const std::optional<std::string>& length,
                     const std::optional<std::string>& prec,
                     const std::optional<std::string>& scale) {
  // A null code counts as 0 and ends in the default branch as "xtype 0", so it appears as a
  // readable mismatch and not as an exception.
  const int code = std::stoi(xtype.value_or("0"));
  switch (code) {
    case 61:
      return "datetime";
    case 62:
      return "float";
    case 99:
      return "ntext";
    case 108:
      // A missing size is printed as "?", which matches no expected shape and so fails the
      // comparison visibly.
      return "numeric(" + prec.value_or("?") + "," + scale.value_or("?") + ")";
    case 167:
      return "varchar(" + length.value_or("?") + ")";
    case 173:
      return "binary(" + length.value_or("?") + ")";
    // A type no case expects is shown by its number; add a branch here when a new type code enters
    // the dictionary.
    default:
      return "xtype " + std::to_string(code);
  }
}

// Each test starts a server of its own, so cases share no tables, journal or fault switches and
// can run in whatever order.
class AlignSchemaTest : public ::testing::TestWithParam<AlignCase> {
 protected:
  // Number relies on std::to_string, whose decimal sign follows the C locale. With a comma, 12.5
  // would be written as 12,500000 and read as two values in the INSERT.
  void SetUp() override { testing::UseUtcAndClassicLocale(); }

  // The table's columns in order as the server's catalogue describes them.
  static std::vector<std::string> Shape(Standin& standin, const std::string& table) {
    // Reads through the in-process engine, so the query does not pass over the connections under
    // test. The 'U' filter keeps to user tables, and COLORDER gives the order the shapes are
    // written in. STANDIN_PK is the test server's own addition to the catalogue, so this query is
    // not meant for a real SQL Server.
    const auto rows = standin.Rows(
        kData,
        "SELECT C.NAME , C.XTYPE , C.LENGTH , C.XPREC , C.XSCALE , C.COLSTAT , C.STANDIN_PK "
        "FROM SYSOBJECTS O JOIN SYSCOLUMNS C ON C.ID = O.ID WHERE O.NAME = " +
            Literal(table) + " AND O.XTYPE = 'U' ORDER BY C.COLORDER");
    std::vector<std::string> columns;
    for (const auto& r : rows) {
      // The indexes follow the SELECT list, so both must change together. A row with CODIGO, code
      // 108, precision 10, scale 0 and the key flag set becomes "CODIGO numeric(10,0) pk".
      std::string column = r[0].value_or("<null>") + " " + TypeName(r[1], r[2], r[3], r[4]);
      // The lowest bit of COLSTAT marks an identity column; other bits may be set as well, so it
      // is masked and not compared as a whole.
      if ((std::stoi(r[5].value_or("0")) & 1) != 0) column += " identity";
      if (std::stoi(r[6].value_or("0")) != 0) column += " pk";
      columns.push_back(column);
    }
    // Empty when the table does not exist, which is how a case proves that a refused CREATE left
    // nothing behind.
    return columns;
  }
};

// Prepares both databases, runs the synchronization once and then checks the requests, the two
// panes and the resulting tables. The checks are non-fatal, so one run shows every part that
// differs.
TEST_P(AlignSchemaTest, AlignsTheDataDatabaseWithTheDictionary) {
  const AlignCase& c = GetParam();
  // One login serves both databases. The fault switches are active from the start, so a read meant
  // to fail does so the first time the phase sends it.
  Standin standin(StandinConfig{{{kUser, kPassword}}, {kData, kDictionary}, c.switches});
  // The schema has to be in place before the rows below can be inserted.
  standin.Exec(kDictionary, c.dictionary_schema);
  std::string rows;
  for (const auto& t : c.tables)
    rows += "INSERT INTO TABELAS ( TABELA ) VALUES ( " + Literal(t) + " )\nGO\n";
  // Rows go in exactly as the case lists them, each in a batch of its own. DECIMAL is a keyword
  // and needs its brackets.
  for (const auto& col : c.columns)
    rows += "INSERT INTO CAMPOS ( TABELA , ORDEM , CAMPO , TIPO , TAMANHO , [DECIMAL] ) VALUES ( " +
            Literal(col.tabela) + " , " + Number(col.ordem) + " , " + Literal(col.campo) + " , " +
            Literal(col.tipo) + " , " + Number(col.tamanho) + " , " + Number(col.decimal) +
            " )\nGO\n";
  // A case without rows, such as the one with an unreadable TABELAS, has no script to run.
  if (!rows.empty()) standin.Exec(kDictionary, rows);
  if (!c.existing.empty()) standin.Exec(kData, c.existing);

  // Declared before the form, so it is destroyed after it and the log files' directory outlives
  // the object that writes them.
  testing::ScratchDir dir;
  testing::RecordingShell shell;
  // A fixed time gives all log lines the same stamp, which PaneLines depends on to find where an
  // entry begins.
  testing::FixedClock clock(testing::UtcTime(2026, 12, 18, 12, 37, 1));
  bool next_phase_ran = false;
  // Only AlignSchema is taken from the real set. RunOneTimeScripts becomes a probe that records
  // that the run went on past the alignment.
  RunPhases phases = testing::QuietPhases();
  phases.AlignSchema = RunPhases::Real().AlignSchema;
  phases.RunOneTimeScripts = [&](RunContext&) { next_phase_ran = true; };
  TFOrtanvel form(shell, clock, std::move(phases), Settings{},
                  {standin.server(), "QLM_DICIONARIO"});
  // Both files are pointed into the scratch directory before the run starts, so the log is not
  // written elsewhere and disappears with the test.
  form.Log.LogFileName = (dir / "Ortanvel.LOG").string();
  form.Log.ErrFileName = (dir / "Ortanvel.ERR").string();
  // Points a connection at the test server in place of whatever the form had set up; both
  // connections differ only in database and password.
  const auto point = [&](Connection& connection, const char* database, const char* password) {
    connection.SetServer(standin.server());
    connection.SetDatabase(database);
    connection.SetUsername(kUser);
    connection.SetPassword(std::string(password), "site_password");
  };
  // A case with data_down breaks this connection alone. The dictionary stays reachable, so its
  // table list is still read and the failure appears at the first use of the data database.
  point(form.Context.ForConnectionSet().Dados, kData, c.data_down ? "Wrong5Pass" : kPassword);
  point(form.Context.ForConnectionSet().Dicionario, kDictionary, kPassword);

  RunSynchronization(form.Context, form.phases());

  // Expected in each case, failing reads included: the phase must handle its own errors and let
  // the synchronization continue.
  EXPECT_TRUE(next_phase_ran);
  // Compares the whole sequence in order, so an extra, missing or repeated request fails the case
  // just as a wrong text does.
  EXPECT_THAT(Received(standin), ElementsAreArray(c.received));
  // The clock does not move, so formatting its time after the run gives the same stamp the lines
  // were written with.
  const std::string stamp = FormatLogTimestamp(clock.Now());
  // The expected list is passed to Normalized as well, because only it tells which lines have a
  // hole for the server's message.
  EXPECT_THAT(Normalized(PaneLines(form.Log.Memo1.Text(), stamp), c.log), ElementsAreArray(c.log));
  EXPECT_THAT(Normalized(PaneLines(form.Log.Memo2.Text(), stamp), c.errors),
              ElementsAreArray(c.errors));
  // The table name is attached to the failure, since a shape on its own does not tell which table
  // it belongs to.
  for (const auto& shape : c.shapes)
    EXPECT_THAT(Shape(standin, shape.table), ElementsAreArray(shape.columns)) << shape.table;
}

// Names each test after its case instead of its index, so a single case can be selected by name
// and keeps that name when others are added before it.
INSTANTIATE_TEST_SUITE_P(Cases, AlignSchemaTest, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The lines of a created table, built without a server.
struct CreateLinesCase {
  // Used as the test's name too, so the same limits apply as for the names in kCases.
  const char* name;
  std::string table;
  // The first entry becomes the key column, so unlike the rows of AlignCase these must already be
  // sorted.
  std::vector<contract::DictionaryColumn> columns;  // in dictionary order
  // The decimal separator for sizes. With "," a size of 12.5 and 2 decimals is written
  // "NUMERIC(12,5,2)", with "." it is "NUMERIC(12.5,2)"; it does not affect the commas between
  // columns.
  std::string separator;
  // Without CR LF, unlike the texts made by Lines: here the lines are compared one by one before
  // they are joined into a statement.
  std::vector<std::string> lines;
};

void PrintTo(const CreateLinesCase& c, std::ostream* os) { *os << c.name; }

// The number of lines follows from the columns: none gives the CREATE line alone, one gives seven
// lines with the closing parenthesis on the last bookkeeping line, and two give eight with it on
// the second column. A third column adds one more. A closing bracket in a name is doubled, so
// Pedido]Item becomes [Pedido]]Item], and a type code that is not known leaves the name without a
// type.
const CreateLinesCase kCreateLinesCases[] = {
    {"TwoColumnsMakeEightLines",
     "T",
     {{.CAMPO = "A", .TIPO = "+", .TAMANHO = 15}, {.CAMPO = "B", .TIPO = "A", .TAMANHO = 50}},
     ".",
     {"CREATE TABLE [T] ( ", "    [A] NUMERIC(15) IDENTITY PRIMARY KEY, ", kBookkeeping[0],
      kBookkeeping[1], kBookkeeping[2], kBookkeeping[3], kBookkeeping[4], "    [B] VARCHAR(50))"}},
    {"OneColumnIsClosedByTheLastBookkeepingLine",
     "SOLO",
     {{.CAMPO = "CODIGO", .TIPO = "N", .TAMANHO = 10, .DECIMAL = 0}},
     ".",
     {"CREATE TABLE [SOLO] ( ", "    [CODIGO] NUMERIC(10,0) PRIMARY KEY, ", kBookkeeping[0],
      kBookkeeping[1], kBookkeeping[2], kBookkeeping[3], "    ROWVERSION        BINARY (08))"}},
    {"NoColumnLeavesTheCreateLineAlone", "VAZIA", {}, ".", {"CREATE TABLE [VAZIA] ( "}},
    {"ThreeColumnsQuotedWithTheGivenSeparator",
     "Pedido]Item",
     {{.CAMPO = "NUMERO", .TIPO = "N", .TAMANHO = 10},
      {.CAMPO = "MEDIDA", .TIPO = "N", .TAMANHO = 12.5, .DECIMAL = 2},
      {.CAMPO = "OBS", .TIPO = "X"}},
     ",",
     {"CREATE TABLE [Pedido]]Item] ( ", "    [NUMERO] NUMERIC(10,0) PRIMARY KEY, ", kBookkeeping[0],
      kBookkeeping[1], kBookkeeping[2], kBookkeeping[3], kBookkeeping[4],
      "    [MEDIDA] NUMERIC(12,5,2), ", "    [OBS])"}},
};

// Needs no setup: CreateTableLines works from its arguments, so these cases run without a server
// or a connection.
class CreateTableLinesTest : public ::testing::TestWithParam<CreateLinesCase> {};

TEST_P(CreateTableLinesTest, BuildsTheStatementLines) {
  const CreateLinesCase& c = GetParam();
  // Compares line by line, so trailing blanks count: the CREATE line and the column lines that end
  // in a comma must keep the blank behind them.
  EXPECT_THAT(CreateTableLines(c.table, c.columns, c.separator), ElementsAreArray(c.lines));
}

// The names come from the cases again; the prefix and the fixture differ from the first suite, so
// both can be filtered apart.
INSTANTIATE_TEST_SUITE_P(Tables, CreateTableLinesTest, ::testing::ValuesIn(kCreateLinesCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ortanvel
