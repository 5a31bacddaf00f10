// The program's fixed SQL texts that are built or too long to stand in the header.
#include "db/contract.h"

namespace ortanvel::contract {

const std::string_view kExistingColumnsSql =
    "SELECT C.COLORDER AS ORDEM , C.NAME AS CAMPO FROM SYSOBJECTS O , SYSCOLUMNS C "
    "WHERE O.NAME = :TABELA AND C.ID = O.ID ORDER BY C.COLORDER";

std::string RemoteInstructionSql(std::string_view dictionary_database, std::string_view name) {
  return "SELECT INSTRUCOES FROM " + std::string(dictionary_database) +
         "..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL = '" + std::string(name) + "'";
}

std::string RemoteScriptsSql(std::string_view dictionary_database) {
  return "SELECT INSTRUCOES , SQL FROM " + std::string(dictionary_database) +
         "..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL LIKE 'SCRIPT_%'";
}

}  // namespace ortanvel::contract
