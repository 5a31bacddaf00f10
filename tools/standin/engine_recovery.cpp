// Database recovery models: kept in a one-row table of each database's file, reported through
// DATABASEPROPERTYEX(name, 'Recovery'), changed by ALTER DATABASE name SET RECOVERY model.
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

namespace {

constexpr const char* kDefaultRecovery = "FULL";
constexpr const char* kRecoveryTable = "standin_recovery";

}  // namespace

std::optional<std::string> Session::Impl::DatabaseRecovery(const std::string& name) {
  const auto schema = SchemaFor(name);
  if (!schema) return std::nullopt;
  std::vector<std::vector<Value>> found;
  Run("SELECT 1 FROM " + QuoteIdent(*schema) +
          ".sqlite_master WHERE type = 'table' AND name = " + QuoteString(kRecoveryTable),
      &found);
  if (found.empty()) return std::string(kDefaultRecovery);
  std::vector<std::vector<Value>> rows;
  Run("SELECT model FROM " + QuoteIdent(*schema) + "." + kRecoveryTable, &rows);
  if (rows.empty()) return std::string(kDefaultRecovery);
  return ValueText(rows[0][0]);
}

void Session::Impl::SetDatabaseRecovery(const std::string& name, const std::string& model) {
  const std::string target = EqualsNoCase(name, "CURRENT") ? database : name;
  const auto schema = SchemaFor(target);
  if (!schema) {
    ThrowSql(
        911, 16,
        "Database '" + target + "' does not exist. Make sure that the name is entered correctly.");
  }
  if (model != "SIMPLE" && model != "FULL" && model != "BULK_LOGGED") {
    ThrowSql(102, 15, "Incorrect syntax near '" + model + "'.");
  }
  const std::string table = QuoteIdent(*schema) + "." + kRecoveryTable;
  Sql("CREATE TABLE IF NOT EXISTS " + table + " (model TEXT NOT NULL)");
  Sql("DELETE FROM " + table);
  Sql("INSERT INTO " + table + " (model) VALUES (" + QuoteString(model) + ")");
}

}  // namespace standin
