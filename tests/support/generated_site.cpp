// The benchmarks' generated site: dictionary rows, present tables and instruction rows written as
// multi-row INSERTs, a few hundred rows a batch.
#include "tests/support/generated_site.h"

#include <cstddef>
#include <stdexcept>

#include "tests/support/sql_literal.h"

namespace ortanvel::testing {
namespace {

// SQL Server takes at most 1,000 rows in one VALUES list.
constexpr std::size_t kRowsPerInsert = 500;

// The long-text columns of TABELAS a site's dictionary fills.
constexpr const char* kLongTextColumns[] = {
    "INTEGRACOES",   "SQL_TRIGGER",    "SQL_INTEGRIDADE",     "INFO_TECNICA",
    "AJUDA",         "SQL_RESTRITIVA", "SQL_VALIDACAO_FINAL", "SQL_INCLUSAO",
    "SQL_ALTERACAO", "SQL_EXCLUSAO",   "SQL_GRAVACAO",        "SQL_GRAVACAO_FINAL"};

// Padded(42, 5) is "00042"; a longer number is kept whole. The sizes are compared before
// subtracting because the unsigned difference would wrap.
std::string Padded(int n, std::size_t width) {
  const std::string digits = std::to_string(n);
  return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

// `head` followed by up to kRowsPerInsert of the value lists, one GO batch per INSERT.
std::string Inserts(const std::string& head, const std::vector<std::string>& rows) {
  std::string script;
  // 1,200 rows become batches of 500, 500 and 200. With no rows the script is empty, so no INSERT
  // is left without values.
  for (std::size_t i = 0; i < rows.size(); i += kRowsPerInsert) {
    script += head;
    for (std::size_t k = i; k < rows.size() && k < i + kRowsPerInsert; ++k)
      script += (k == i ? " " : " , ") + rows[k];
    script += "\nGO\n";
  }
  return script;
}

}  // namespace

std::string GeneratedSite::TableName(int t) const { return table_prefix + Padded(t, 5); }

// Builds the dictionary and table scripts in memory before sending either, so a description that
// throws leaves the servers untouched. Then it loads the dictionary, the present tables and the
// instructions, in that order.
void GeneratedSite::LoadInto(Site& site) const {
  // The size of `others` is the divisor in the column choice below; with one column at most, that
  // division is never reached.
  if (others.empty() && columns > 1) throw std::logic_error("no column type after the key");
  std::vector<std::string> tabelas, campos;
  std::string present;
  for (int t = 0; t < tables; ++t) {
    const std::string table = TableName(t);
    tabelas.push_back("( '" + table + "' )");
    // The last tables are the present ones: with 10 tables and 3 present, those at t = 7, 8 and 9.
    const bool make_present = t >= tables - tables_present;
    std::string create = "CREATE TABLE " + table + " ( ";
    for (int c = 1; c <= columns; ++c) {
      // Column 1 is the key and the rest cycle through `others`: with three kinds, columns 2, 3, 4
      // and 5 take kinds 0, 1, 2 and 0.
      const GeneratedColumn& kind =
          c == 1 ? key : others[static_cast<std::size_t>(c - 2) % others.size()];
      const std::string name = "COL" + std::to_string(c);
      campos.push_back("( '" + table + "' , " + std::to_string(c) + " , '" + name + "' , '" +
                       kind.tipo + "' , " + std::to_string(kind.tamanho) + " , " +
                       std::to_string(kind.decimal) + " )");
      if (make_present) {
        // Columns of tables that exist only in the dictionary may go without an SQL type.
        if (!kind.sql_type) throw std::logic_error("a present table's column needs its SQL type");
        create += (c == 1 ? "" : " , ") + name + " " + *kind.sql_type;
      }
    }
    if (make_present) present += create + " )\nGO\n";
  }
  std::string dictionary = Inserts("INSERT INTO TABELAS ( TABELA ) VALUES", tabelas);
  if (long_texts) {
    const std::string kilobyte = "'" + std::string(1024, 'x') + "'";
    std::string set;
    for (const char* column : kLongTextColumns)
      set += std::string(set.empty() ? "" : " , ") + column + " = " + kilobyte;
    // Has no WHERE, so it fills every row of TABELAS, and it must follow the INSERTs to find them.
    dictionary += "UPDATE TABELAS SET " + set + "\nGO\n";
  }
  dictionary += Inserts(
      "INSERT INTO CAMPOS ( TABELA , ORDEM , CAMPO , TIPO , TAMANHO , [DECIMAL] ) VALUES", campos);
  site.local_server().Exec(std::string(Site::kLocalDictionary), dictionary);
  if (!present.empty()) site.local_server().Exec(std::string(Site::kLocalData), present);
  LoadInstructions(site);
}

// Replaces the table, so instruction rows already there are lost. Numbering restarts at 0 in each
// group, so groups need distinct prefixes, or a keyed table refuses the repeated names.
// VARCHAR(50) less five digits leaves 45 characters for a prefix.
void GeneratedSite::LoadInstructions(Site& site) const {
  std::vector<std::string> rows;
  for (const auto& group : instructions)
    for (int i = 0; i < group.count; ++i)
      rows.push_back("( '" + group.prefix + Padded(i, 5) + "' , " + NLiteral(group.text) + " )");
  site.local_server().Exec(
      std::string(Site::kLocalDictionary),
      std::string("DROP TABLE INSTRUCOES_SQL\nGO\nCREATE TABLE INSTRUCOES_SQL ( SQL VARCHAR(50)") +
          (keyed_instructions ? " PRIMARY KEY" : "") + " , INSTRUCOES NTEXT )\nGO\n" +
          Inserts("INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES", rows));
}

}  // namespace ortanvel::testing
