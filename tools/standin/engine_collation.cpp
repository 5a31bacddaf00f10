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
  return DatabaseSetting(name, {kCollationTable, "collation", kDefaultCollation});
}

void Session::Impl::SetDatabaseCollation(const std::string& name, const std::string& collation) {
  const std::string schema = AlteredDatabaseSchema(name);
  if (!ValidCollationName(collation)) {
    ThrowSql(448, 16, "Invalid collation '" + collation + "'.");
  }
  SetDatabaseSetting(schema, {kCollationTable, "collation", kDefaultCollation}, collation);
}

}  // namespace standin
