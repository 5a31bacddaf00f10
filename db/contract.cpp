// The program's fixed SQL texts that are built or too long to stand in the header.
#include "db/contract.h"

namespace ortanvel::contract {

std::string RemoteInstructionSql(std::string_view dictionary_database, std::string_view name) {
  // T-SQL takes no bound parameter for a database name, so it is joined into the text; the two
  // dots leave the schema to the default.
  return "SELECT INSTRUCOES FROM " + std::string(dictionary_database) +
         "..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL = '" + std::string(name) + "'";
}

// In name order, whatever order the table keeps: publishers number their scripts.
std::string RemoteScriptsSql(std::string_view dictionary_database) {
  return "SELECT SQL FROM " + std::string(dictionary_database) +
         "..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL LIKE 'SCRIPT_%' ORDER BY SQL";
}

std::string RemoteScriptTextSql(std::string_view dictionary_database) {
  return "SELECT SQL , INSTRUCOES FROM " + std::string(dictionary_database) +
         "..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL = :SQL";
}

std::string ScriptJournalInsertSql(std::string_view journal_table) {
  return "INSERT INTO " + std::string(journal_table) + " ( SCRIPT ) VALUES ( :SCRIPT )";
}

std::string ScriptJournalDeleteSql(std::string_view journal_table) {
  return "DELETE FROM " + std::string(journal_table) + " WHERE SCRIPT = :SCRIPT";
}

std::string ScriptJournalCountsSql(std::size_t names) {
  std::string sql = "SELECT ";
  for (std::size_t k = 0; k < names; ++k) {
    if (k > 0) sql += " , ";
    sql += "( SELECT COUNT(*) FROM SCRIPT_EXECUTADOS WITH(NOLOCK) WHERE SCRIPT = :S" +
           std::to_string(k) + " )";
  }
  return sql;
}

}  // namespace ortanvel::contract
