// Schema alignment: every table of the local dictionary that the local data database lacks is
// created with its dictionary columns and the bookkeeping columns; every dictionary column an
// existing table lacks is added. Nothing is dropped or changed.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "db/ascii.h"
#include "db/contract.h"
#include "db/odbc/cancellation.h"
#include "db/tsql/identifier.h"
#include "sync/align_schema.h"
#include "sync/ddl_text.h"
#include "sync/item_guard.h"
#include "sync/phases.h"
#include "sync/run_context.h"

namespace ortanvel {
namespace {

constexpr std::string_view kPhaseLine = "Atualização da Base Conforme Dicionário";
constexpr std::string_view kAltering = "Atualização Tabela ";
constexpr std::string_view kAlteredPrefix = "Tabela ";
constexpr std::string_view kAlteredSuffix = " Atualizada com  Sucesso";
constexpr std::string_view kCreating = "Criando Tabela ";
constexpr std::string_view kCreatedPrefix = "Criação da Tabela ";
constexpr std::string_view kCreatedSuffix = " Concluída com Sucesso";
constexpr std::string_view kAlterFailed = "Erro Atualização da Tabela ";
constexpr std::string_view kCreateFailed = "Erro da Criação da Tabela ";
constexpr std::string_view kTableAlert = "Alerta na Criação da Tabela ";
constexpr std::string_view kPersists = "Se a Mensagem Persistir, Informe o TI";
constexpr char kCr = '\r';

constexpr std::string_view kIndent = "    ";
constexpr std::string_view kNextColumn = ", ";
constexpr std::string_view kLastColumn = ")";

// The names of the bookkeeping columns, as a created table has them.
constexpr std::array<std::string_view, 5> kBookkeepingNames = {
    "FORMULARIO_ORIGEM", "TAB_MASTER_ORIGEM", "REG_MASTER_ORIGEM", "REG_LOG_INCLUSAO",
    "ROWVERSION"};

// Added to every created table right after its first column.
constexpr std::array<std::string_view, 5> kBookkeepingLines = {
    "    FORMULARIO_ORIGEM NUMERIC(06),", "    TAB_MASTER_ORIGEM NUMERIC(06),",
    "    REG_MASTER_ORIGEM NUMERIC(15),", "    REG_LOG_INCLUSAO  NUMERIC(15),",
    "    ROWVERSION        BINARY (08),"};

// How a database compares the names of its tables and columns: as its collation compares text.
enum class NameCase { kIgnored, kKept };

// Case-insensitive collations say so by a "CI" part of their name (SQL_Latin1_General_CP1_CI_AS,
// Latin1_General_100_CI_AI_SC); case-sensitive and binary ones (..._CS_AS, ..._BIN2) do not. A
// database that reports none is taken to have SQL Server's default, which ignores case.
NameCase NameCaseOf(std::string_view collation) {
  if (collation.empty()) return NameCase::kIgnored;
  std::size_t start = 0;
  while (start <= collation.size()) {
    std::size_t end = collation.find('_', start);
    if (end == std::string_view::npos) end = collation.size();
    const std::string_view part = collation.substr(start, end - start);
    if (part.size() == 2 && ascii::ToUpper(part[0]) == 'C' && ascii::ToUpper(part[1]) == 'I')
      return NameCase::kIgnored;
    start = end + 1;
  }
  return NameCase::kKept;
}

NameCase ReadNameCase(Query& catalogue) {
  catalogue.Close();
  catalogue.SetSQL(std::string(contract::kDatabaseCollationSql));
  catalogue.Open();
  const std::string collation = catalogue.Fields(0).AsString();
  catalogue.Close();
  return NameCaseOf(collation);
}

// A name as the database compares it: trailing blanks left out and, where case is ignored,
// letters of either case alike (ASCII and Latin-1), accents apart.
std::string NameKey(std::string_view name, NameCase name_case = NameCase::kIgnored) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string key(name);
  if (name_case == NameCase::kKept) return key;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto byte = static_cast<unsigned char>(key[i]);
    if (byte == 0xC3 && i + 1 < key.size()) {
      // U+00E0..U+00FE (but U+00F7) are the small letters of U+00C0..U+00DE.
      const auto next = static_cast<unsigned char>(key[i + 1]);
      if (next >= 0xA0 && next <= 0xBE && next != 0xB7) key[i + 1] = static_cast<char>(next - 0x20);
      ++i;
    } else {
      key[i] = ascii::ToUpper(key[i]);
    }
  }
  return key;
}

// The dictionary columns of every table (Campos_Local), by table, each table's in ORDEM order.
using DictionaryColumns = std::unordered_map<std::string, std::vector<contract::DictionaryColumn>>;
// The column names of every object of the data database (TTabela_SQL), by object, each name as
// the database compares it (NameKey).
struct ExistingColumns {
  NameCase name_case = NameCase::kIgnored;
  std::unordered_map<std::string, std::vector<std::string>> tables;
};

// A dictionary text as the alignment uses it. The names and the type code are read cast to
// NVARCHAR, which keeps the padding of a fixed-width column: trailing blanks are left out, as the
// server leaves them out when it compares names. A view of the current row's value (or of
// `scratch`).
std::string_view DictionaryText(const Field& field, std::string& scratch) {
  std::string_view text = field.AsStringView(scratch);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

DictionaryColumns ReadDictionaryColumns(Query& columns) {
  columns.Close();
  columns.SetSQL(std::string(contract::kAllDictionaryColumnsSql));
  columns.Open();
  DictionaryColumns read;
  Field& table = columns.FieldByName("TABELA");
  Field& name = columns.FieldByName("CAMPO");
  Field& type = columns.FieldByName("TIPO");
  Field& size = columns.FieldByName("TAMANHO");
  Field& scale = columns.FieldByName("DECIMAL");
  std::string scratch;
  for (columns.First(); !columns.Eof(); columns.Next()) {
    contract::DictionaryColumn column;
    column.CAMPO = DictionaryText(name, scratch);
    column.TIPO = DictionaryText(type, scratch);
    column.TAMANHO = size.AsFloat();
    column.DECIMAL = scale.AsFloat();
    read[NameKey(DictionaryText(table, scratch))].push_back(std::move(column));
  }
  columns.Close();
  return read;
}

ExistingColumns ReadExistingColumns(Query& catalogue) {
  ExistingColumns read;
  read.name_case = ReadNameCase(catalogue);
  catalogue.SetSQL(std::string(contract::kAllExistingColumnsSql));
  catalogue.Open();
  Field& table = catalogue.FieldByName("TABELA");
  Field& name = catalogue.FieldByName("CAMPO");
  // The columns of one object come one after the other: its entry is looked up once for them.
  std::string previous, scratch;
  std::vector<std::string>* columns = nullptr;
  for (catalogue.First(); !catalogue.Eof(); catalogue.Next()) {
    const std::string_view object = table.AsStringView(scratch);
    if (columns == nullptr || object != previous) {
      columns = &read.tables[NameKey(object, read.name_case)];
      previous.assign(object);
    }
    columns->push_back(NameKey(name.AsStringView(scratch), read.name_case));
  }
  catalogue.Close();
  return read;
}

// The column's name and the text of its type code.
std::string ColumnText(const contract::DictionaryColumn& column, std::string_view separator) {
  return BracketQuote(column.CAMPO) +
         ddl::TypeText(column.TIPO, column.TAMANHO, column.DECIMAL, separator);
}

// Logs the failure being handled; `statement` is the text of the statement at that moment.
void LogFailure(const SchemaAlignmentParts& context, std::string_view head,
                std::string_view statement) {
  context.log().AddLogLine("S", AlignmentFailureLine(head, context.ForeignExceptionMessage(),
                                                     context.Foreign(statement)));
}

bool AddMissingColumn(const SchemaAlignmentParts& context, const std::string& table,
                      const std::string& column, std::string definition) {
  Query& statement = context.MSQuery2;
  statement.SetSQL(std::move(definition));
  return GuardItem(
      [&] {
        context.log().AddLogLine("N", std::string(kAltering) + table);
        context.Changes().Execute(statement, "schema: add column " + table + "." + column);
        ++context.counts.columns_added;
        context.log().AddLogLine("N",
                                 std::string(kAlteredPrefix) + table + std::string(kAlteredSuffix));
      },
      [&] {
        LogFailure(context, std::string(kAlterFailed) + table + "." + column, statement.Text());
      });
}

bool CreateTable(const SchemaAlignmentParts& context, const std::string& table) {
  Query& statement = context.MSQuery2;
  return GuardItem(
      [&] {
        context.log().AddLogLine("N", std::string(kCreating) + table);
        context.Changes().Execute(statement, "schema: create table " + table);
        ++context.counts.tables_created;
        context.log().AddLogLine("N",
                                 std::string(kCreatedPrefix) + table + std::string(kCreatedSuffix));
      },
      [&] { LogFailure(context, std::string(kCreateFailed) + table, statement.Text()); });
}

// `existing` is what the catalogue read found, kept up to date with what this phase adds, so a
// table the dictionary lists twice is found the second time as it was then created.
void AlignTable(const SchemaAlignmentParts& context, const std::string& table,
                const std::string& separator, const DictionaryColumns& dictionary_columns,
                ExistingColumns& existing) {
  Query& statement = context.MSQuery2;
  statement.Close();
  statement.ClearSQL();

  const std::string key = NameKey(table);
  const std::string existing_key = NameKey(table, existing.name_case);
  const auto found = existing.tables.find(existing_key);
  const bool exists = found != existing.tables.end() && !found->second.empty();
  // Stands alone while the columns are gathered, so that an alert then shows it.
  if (!exists) statement.AddLine("CREATE TABLE " + BracketQuote(table) + " ( ");

  static const std::vector<contract::DictionaryColumn> kNone;
  const auto listed = dictionary_columns.find(key);
  const std::vector<contract::DictionaryColumn>& dictionary =
      listed == dictionary_columns.end() ? kNone : listed->second;

  if (!exists) {
    statement.ClearSQL();
    for (std::string& line : CreateTableLines(table, dictionary, separator)) {
      statement.AddLine(std::move(line));
    }
    if (CreateTable(context, table)) {
      std::vector<std::string>& created = existing.tables[existing_key];
      for (const auto& column : dictionary)
        created.push_back(NameKey(column.CAMPO, existing.name_case));
      for (const std::string_view name : kBookkeepingNames)
        created.push_back(NameKey(name, existing.name_case));
    }
    return;
  }
  // Each missing column is added by a statement of its own, at once. A column is missing when no
  // existing one has its name as the database compares names.
  std::vector<std::string>& columns = found->second;
  for (const contract::DictionaryColumn& column : dictionary) {
    std::string column_key = NameKey(column.CAMPO, existing.name_case);
    if (std::find(columns.begin(), columns.end(), column_key) != columns.end()) continue;
    if (AddMissingColumn(
            context, table, column.CAMPO,
            "ALTER TABLE " + BracketQuote(table) + " ADD " + ColumnText(column, separator)))
      columns.push_back(std::move(column_key));
  }
}

}  // namespace

std::vector<std::string> CreateTableLines(std::string_view table,
                                          const std::vector<contract::DictionaryColumn>& columns,
                                          std::string_view decimal_separator) {
  std::vector<std::string> lines = {"CREATE TABLE " + BracketQuote(table) + " ( "};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string line = std::string(kIndent) + ColumnText(columns[i], decimal_separator);
    if (i == 0) {
      // The first column is the primary key and is always followed by the bookkeeping lines, so
      // only a later column closes the statement.
      line += " PRIMARY KEY";
      line += kNextColumn;
      lines.push_back(std::move(line));
      lines.insert(lines.end(), kBookkeepingLines.begin(), kBookkeepingLines.end());
      // A table with a single dictionary column has nothing after these lines.
      if (columns.size() == 1) lines.back().back() = ')';
      continue;
    }
    line += i + 1 == columns.size() ? kLastColumn : kNextColumn;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string AlignmentFailureLine(std::string_view head, std::string_view message,
                                 std::string_view statement) {
  std::string line(head);
  for (const std::string_view piece : {kPersists, message, statement}) {
    line += kCr;
    line += piece;
  }
  return line;
}

void AlignSchema(const SchemaAlignmentParts& context) {
  context.log().AddLogLine("N", kPhaseLine);
  const std::string separator = ddl::SystemDecimalSeparator();

  Query& tables = context.Tabelas_Local;
  tables.Close();
  tables.SetSQL(std::string(contract::kDictionaryTablesSql));
  tables.Open();
  tables.First();
  if (tables.Eof()) return;
  // Read once for every table; a failure here ends the phase in its guard.
  ExistingColumns existing = ReadExistingColumns(context.TTabela_SQL);
  const DictionaryColumns dictionary = ReadDictionaryColumns(context.Campos_Local);

  Field& name = tables.FieldByName("TABELA");
  std::string scratch;
  while (!tables.Eof()) {
    const std::string table(DictionaryText(name, scratch));
    GuardItem(
        [&] { AlignTable(context, table, separator, dictionary, existing); },
        [&] { LogFailure(context, std::string(kTableAlert) + table, context.MSQuery2.Text()); });
    tables.Next();
  }
}

}  // namespace ortanvel
