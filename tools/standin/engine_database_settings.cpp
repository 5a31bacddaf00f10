// Settings of a database that ALTER DATABASE changes (its collation, its recovery model): each kept
// in a one-row table of the database's own file, read back with SQL Server's default when never
// set.
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

// Reads and writes one value per setting, with a DatabaseSettingTable giving the table, the column
// and the fallback. A read asks sqlite_master first, since selecting from a table that was never
// created would fail; it gives the fallback when table or row is missing and nullopt for an
// unknown database. For a change, AlteredDatabaseSchema finds the schema or throws 911, and
// SetDatabaseSetting writes there.
std::optional<std::string> Session::Impl::DatabaseSetting(const std::string& name,
                                                          const DatabaseSettingTable& setting) {
  const auto schema = SchemaFor(name);
  if (!schema) return std::nullopt;
  std::vector<std::vector<Value>> found;
  Run("SELECT 1 FROM " + QuoteIdent(*schema) +
          ".sqlite_master WHERE type = 'table' AND name = " + QuoteString(setting.table),
      &found);
  if (found.empty()) return std::string(setting.fallback);
  std::vector<std::vector<Value>> rows;
  Run("SELECT " + QuoteIdent(setting.column) + " FROM " + QuoteIdent(*schema) + "." +
          QuoteIdent(setting.table),
      &rows);
  if (rows.empty()) return std::string(setting.fallback);
  return ValueText(rows[0][0]);
}

std::string Session::Impl::AlteredDatabaseSchema(const std::string& name) {
  // CURRENT is turned into a real name first, so that the error message can show it.
  const std::string target =
      EqualsNoCase(name, "CURRENT") ? DatabaseOfSchema(SchemaFor("").value_or("main")) : name;
  const auto schema = SchemaFor(target);
  if (!schema) {
    ThrowSql(
        911, 16,
        "Database '" + target + "' does not exist. Make sure that the name is entered correctly.");
  }
  return *schema;
}

void Session::Impl::SetDatabaseSetting(const std::string& schema,
                                       const DatabaseSettingTable& setting,
                                       const std::string& value) {
  const std::string table = QuoteIdent(schema) + "." + QuoteIdent(setting.table);
  const std::string column = QuoteIdent(setting.column);
  // The table is created by the first change; delete and insert then keep it at one row.
  Sql("CREATE TABLE IF NOT EXISTS " + table + " (" + column + " TEXT NOT NULL)");
  Sql("DELETE FROM " + table);
  Sql("INSERT INTO " + table + " (" + column + ") VALUES (" + QuoteString(value) + ")");
}

}  // namespace standin
