// Schema alignment: every table of the local dictionary that the local data database lacks is
// created with its dictionary columns and the bookkeeping columns; every dictionary column an
// existing table lacks is added. Nothing is dropped or changed.
#include <array>
#include <string>
#include <string_view>

#include "app/POrtanvel.h"
#include "db/contract.h"
#include "db/exception_text.h"
#include "sync/ddl_text.h"
#include "sync/phases.h"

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

// `head`, then the advice, the message of the exception being handled and the statement as it
// stood, one CR apart.
void LogFailure(TFOrtanvel& form, std::string head) {
  head += kCr;
  head += kPersists;
  head += kCr;
  head += CurrentExceptionMessage();
  head += kCr;
  head += form.MSQuery2.Text();
  form.AddLogLine("S", head);
}

void AddBookkeepingLines(Query& statement, bool closes_statement) {
  for (std::size_t i = 0; i < kBookkeepingLines.size(); ++i) {
    std::string line(kBookkeepingLines[i]);
    // A table with a single dictionary column has nothing after these lines.
    if (closes_statement && i + 1 == kBookkeepingLines.size()) line.back() = ')';
    statement.AddLine(std::move(line));
  }
}

void AddMissingColumn(TFOrtanvel& form, const std::string& table, const std::string& column,
                      std::string definition) {
  Query& statement = form.MSQuery2;
  statement.SetSQL(std::move(definition));
  try {
    form.AddLogLine("N", std::string(kAltering) + table);
    statement.Execute();
    form.AddLogLine("N", std::string(kAlteredPrefix) + table + std::string(kAlteredSuffix));
  } catch (...) {
    LogFailure(form, std::string(kAlterFailed) + table + "." + column);
  }
}

void CreateTable(TFOrtanvel& form, const std::string& table) {
  try {
    form.AddLogLine("N", std::string(kCreating) + table);
    form.MSQuery2.Execute();
    form.AddLogLine("N", std::string(kCreatedPrefix) + table + std::string(kCreatedSuffix));
  } catch (...) {
    LogFailure(form, std::string(kCreateFailed) + table);
  }
}

void AlignTable(TFOrtanvel& form, const std::string& table, const std::string& separator) {
  Query& statement = form.MSQuery2;
  statement.Close();
  statement.ClearSQL();

  Query& existing = form.TTabela_SQL;
  existing.Close();
  existing.ParamByName("TABELA").SetAsString(table);
  existing.Open();
  const bool exists = existing.RecordCount() > 0;
  if (!exists) statement.AddLine("CREATE TABLE " + ddl::QuoteName(table) + " ( ");

  Query& columns = form.Campos_Local;
  columns.Close();
  columns.ParamByName("TABELA").SetAsString(table);
  columns.Open();
  columns.First();
  int counter = 0;
  while (!columns.Eof()) {
    const std::string column = columns.FieldByName("CAMPO").AsString();
    std::string definition;
    if (!exists) {
      ++counter;
      definition = ddl::QuoteName(column);
    } else {
      counter = 0;
      if (!existing.Locate("CAMPO", column))
        definition = "ALTER TABLE " + ddl::QuoteName(table) + " ADD " + ddl::QuoteName(column);
    }
    if (!definition.empty()) {
      definition += ddl::TypeText(columns.FieldByName("TIPO").AsString(),
                                  columns.FieldByName("TAMANHO").AsFloat(),
                                  columns.FieldByName("DECIMAL").AsFloat(), separator);
    }
    if (!exists && counter == 1) definition += " PRIMARY KEY";
    columns.Next();
    const bool last = columns.Eof();
    if (counter != 0) {
      // The first column is always followed by the bookkeeping lines, so only a later one closes.
      const bool closes = last && counter != 1;
      statement.AddLine(std::string(kIndent) + definition +
                        std::string(closes ? kLastColumn : kNextColumn));
    }
    if (counter == 1) AddBookkeepingLines(statement, last);
    if (exists && !definition.empty()) AddMissingColumn(form, table, column, std::move(definition));
  }

  if (!exists) CreateTable(form, table);
}

}  // namespace

void AlignSchema(TFOrtanvel& form) {
  form.AddLogLine("N", kPhaseLine);
  const std::string separator = ddl::SystemDecimalSeparator();

  form.TTabela_SQL.Close();
  form.TTabela_SQL.SetSQL(std::string(contract::kExistingColumnsSql));
  form.Campos_Local.Close();
  form.Campos_Local.SetSQL(std::string(contract::kDictionaryColumnsSql));

  Query& tables = form.Tabelas_Local;
  tables.Close();
  tables.SetSQL(std::string(contract::kDictionaryTablesSql));
  tables.Open();
  tables.First();
  while (!tables.Eof()) {
    const std::string table = tables.FieldByName("TABELA").AsString();
    try {
      AlignTable(form, table, separator);
    } catch (...) {
      LogFailure(form, std::string(kTableAlert) + table);
    }
    tables.Next();
  }
}

}  // namespace ortanvel
