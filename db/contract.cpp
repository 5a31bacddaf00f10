// The program's fixed SQL texts that are built or too long to stand in the header.
#include "db/contract.h"

namespace ortanvel::contract {

const std::string_view kExistingColumnsSql =
    "SELECT CAST(C.COLORDER AS SMALLINT) AS ORDEM , "
    "CAST(C.NAME AS NVARCHAR(128)) AS CAMPO , "
    "CAST(CASE C.XTYPE WHEN 61 THEN 'D' WHEN 108 THEN 'N' WHEN 167 THEN 'A' ELSE NULL END "
    "AS VARCHAR(1)) AS TIPO , "
    "CAST(CASE WHEN C.XTYPE IN ( 61 , 167 ) THEN C.LENGTH WHEN C.XTYPE = 108 THEN C.XPREC "
    "ELSE NULL END AS SMALLINT) AS TAMANHO , "
    "CAST(CASE WHEN C.XTYPE = 108 THEN C.XSCALE ELSE 0 END AS INT) AS [DECIMAL] , "
    "CAST(CASE WHEN C.ISNULLABLE = 0 THEN 'S' ELSE 'N' END AS VARCHAR(1)) AS REQUERIDO , "
    "CAST(CASE WHEN C.XTYPE = 108 THEN SUBSTRING(M.TEXT, 2, LEN(M.TEXT) - 2) "
    "WHEN C.XTYPE = 167 THEN SUBSTRING(M.TEXT, 3, LEN(M.TEXT) - 4) ELSE NULL END "
    "AS NVARCHAR(4000)) AS VALOR_PADRAO "
    "FROM SYSOBJECTS O WITH(NOLOCK) "
    "JOIN SYSCOLUMNS C WITH(NOLOCK) ON C.ID = O.ID "
    "LEFT JOIN SYSCOMMENTS M WITH(NOLOCK) ON M.ID = C.CDEFAULT "
    "WHERE O.NAME = :TABELA "
    "ORDER BY C.COLORDER";

std::string RemoteInstructionSql(std::string_view dictionary_database, std::string_view name) {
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
