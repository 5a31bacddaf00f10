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
  return DatabaseSetting(name, {kRecoveryTable, "model", kDefaultRecovery});
}

void Session::Impl::SetDatabaseRecovery(const std::string& name, const std::string& model) {
  const std::string schema = AlteredDatabaseSchema(name);
  if (model != "SIMPLE" && model != "FULL" && model != "BULK_LOGGED") {
    ThrowSql(102, 15, "Incorrect syntax near '" + model + "'.");
  }
  SetDatabaseSetting(schema, {kRecoveryTable, "model", kDefaultRecovery}, model);
}

}  // namespace standin
