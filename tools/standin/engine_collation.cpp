// Database collations: kept in a one-row table of each database's file, reported through
// DATABASEPROPERTYEX(name, 'Collation'), changed by ALTER DATABASE name COLLATE collation.
#include <cctype>

#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

namespace {

constexpr const char* kDefaultCollation = "SQL_Latin1_General_CP1_CI_AS";
constexpr const char* kCollationTable = "standin_database";

// Collation names as SQL Server spells them: letters, digits and underscores.
bool ValidCollationName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (const char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> Session::Impl::DatabaseCollation(const std::string& name) {
  const auto schema = SchemaFor(name);
  if (!schema) return std::nullopt;
  std::vector<std::vector<Value>> found;
  Run("SELECT 1 FROM " + QuoteIdent(*schema) +
          ".sqlite_master WHERE type = 'table' AND name = " + QuoteString(kCollationTable),
      &found);
  if (found.empty()) return std::string(kDefaultCollation);
  std::vector<std::vector<Value>> rows;
  Run("SELECT collation FROM " + QuoteIdent(*schema) + "." + kCollationTable, &rows);
  if (rows.empty()) return std::string(kDefaultCollation);
  return ValueText(rows[0][0]);
}

void Session::Impl::SetDatabaseCollation(const std::string& name, const std::string& collation) {
  const std::string target = EqualsNoCase(name, "CURRENT") ? database : name;
  const auto schema = SchemaFor(target);
  if (!schema) {
    ThrowSql(
        911, 16,
        "Database '" + target + "' does not exist. Make sure that the name is entered correctly.");
  }
  if (!ValidCollationName(collation)) {
    ThrowSql(448, 16, "Invalid collation '" + collation + "'.");
  }
  const std::string table = QuoteIdent(*schema) + "." + kCollationTable;
  Sql("CREATE TABLE IF NOT EXISTS " + table + " (collation TEXT NOT NULL)");
  Sql("DELETE FROM " + table);
  Sql("INSERT INTO " + table + " (collation) VALUES (" + QuoteString(collation) + ")");
}

}  // namespace standin
