// Schema alignment: every table of the local dictionary that the local data database lacks is
// created with its dictionary columns and the bookkeeping columns; every dictionary column an
// existing table lacks is added. Nothing is dropped or changed.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "db/contract.h"
#include "sync/align_schema.h"
#include "db/sql_identifier.h"
#include "sync/ddl_text.h"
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

// Added to every created table right after its first column.
constexpr std::array<std::string_view, 5> kBookkeepingLines = {
    "    FORMULARIO_ORIGEM NUMERIC(06),", "    TAB_MASTER_ORIGEM NUMERIC(06),",
    "    REG_MASTER_ORIGEM NUMERIC(15),", "    REG_LOG_INCLUSAO  NUMERIC(15),",
    "    ROWVERSION        BINARY (08),"};

// The dictionary columns of one table as Campos_Local returned them.
std::vector<contract::DictionaryColumn> ReadColumns(Query& columns) {
  std::vector<contract::DictionaryColumn> read;
  for (columns.First(); !columns.Eof(); columns.Next()) {
    contract::DictionaryColumn column;
    column.CAMPO = columns.FieldByName("CAMPO").AsString();
    column.TIPO = columns.FieldByName("TIPO").AsString();
    column.TAMANHO = columns.FieldByName("TAMANHO").AsFloat();
    column.DECIMAL = columns.FieldByName("DECIMAL").AsFloat();
    read.push_back(std::move(column));
  }
  return read;
}

// The column's name and the text of its type code.
std::string ColumnText(const contract::DictionaryColumn& column, std::string_view separator) {
  return BracketQuote(column.CAMPO) +
         ddl::TypeText(column.TIPO, column.TAMANHO, column.DECIMAL, separator);
}

// Logs the failure being handled; `statement` is the text of the statement at that moment.
void LogFailure(RunContext& context, std::string_view head, std::string_view statement) {
  context.log().AddLogLine("S", AlignmentFailureLine(head, context.ForeignExceptionMessage(),
                                                     context.Foreign(statement)));
}

void AddMissingColumn(RunContext& context, const std::string& table, const std::string& column,
                      std::string definition) {
  Query& statement = context.MSQuery2;
  statement.SetSQL(std::move(definition));
  try {
    context.log().AddLogLine("N", std::string(kAltering) + table);
    context.Send(statement, "schema: add column " + table + "." + column);
    context.log().AddLogLine("N",
                             std::string(kAlteredPrefix) + table + std::string(kAlteredSuffix));
  } catch (...) {
    LogFailure(context, std::string(kAlterFailed) + table + "." + column, statement.Text());
  }
}

void CreateTable(RunContext& context, const std::string& table) {
  Query& statement = context.MSQuery2;
  try {
    context.log().AddLogLine("N", std::string(kCreating) + table);
    context.Send(statement, "schema: create table " + table);
    context.log().AddLogLine("N",
                             std::string(kCreatedPrefix) + table + std::string(kCreatedSuffix));
  } catch (...) {
    LogFailure(context, std::string(kCreateFailed) + table, statement.Text());
  }
}

void AlignTable(RunContext& context, const std::string& table, const std::string& separator) {
  Query& statement = context.MSQuery2;
  statement.Close();
  statement.ClearSQL();

  Query& existing = context.TTabela_SQL;
  existing.Close();
  existing.ParamByName("TABELA").SetAsString(table);
  existing.Open();
  const bool exists = existing.RecordCount() > 0;
  // Stands alone while the columns are read, so that an alert then shows it.
  if (!exists) statement.AddLine("CREATE TABLE " + BracketQuote(table) + " ( ");

  Query& columns = context.Campos_Local;
  columns.Close();
  columns.ParamByName("TABELA").SetAsString(table);
  columns.Open();
  const std::vector<contract::DictionaryColumn> dictionary = ReadColumns(columns);

  if (!exists) {
    statement.ClearSQL();
    for (std::string& line : CreateTableLines(table, dictionary, separator)) {
      statement.AddLine(std::move(line));
    }
    CreateTable(context, table);
    return;
  }
  // Each missing column is added by a statement of its own, at once.
  for (const contract::DictionaryColumn& column : dictionary) {
    if (existing.Locate("CAMPO", column.CAMPO)) continue;
    AddMissingColumn(
        context, table, column.CAMPO,
        "ALTER TABLE " + BracketQuote(table) + " ADD " + ColumnText(column, separator));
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

void AlignSchema(RunContext& context) {
  context.log().AddLogLine("N", kPhaseLine);
  const std::string separator = ddl::SystemDecimalSeparator();

  context.TTabela_SQL.Close();
  context.TTabela_SQL.SetSQL(std::string(contract::kExistingColumnsSql));
  context.Campos_Local.Close();
  context.Campos_Local.SetSQL(std::string(contract::kDictionaryColumnsSql));

  Query& tables = context.Tabelas_Local;
  tables.Close();
  tables.SetSQL(std::string(contract::kDictionaryTablesSql));
  tables.Open();
  tables.First();
  while (!tables.Eof()) {
    const std::string table = tables.FieldByName("TABELA").AsString();
    try {
      AlignTable(context, table, separator);
    } catch (...) {
      LogFailure(context, std::string(kTableAlert) + table, context.MSQuery2.Text());
    }
    tables.Next();
  }
}

}  // namespace ortanvel
