// What the program expects in each database: the record types and the program's fixed SQL texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ortanvel::contract {

// --- databases and fixed names -------------------------------------------------------------------
inline constexpr std::string_view kConfigDatabase = "QLM_CONFIG";
inline constexpr std::string_view kSiteLogin = "CALDRIM";
inline constexpr std::string_view kSyncLogin = "caldrim.sync";

// --- record types --------------------------------------------------------------------------------
// Dictionary column: the CAMPOS columns a created or altered table is built from.
struct DictionaryColumn {
  std::string CAMPO, TIPO;
  double TAMANHO = 0, DECIMAL = 0;
};

// --- fixed SQL texts -----------------------------------------------------------------------------
inline constexpr std::string_view kSiteRowSql =
    "SELECT A.* FROM ACESSOS A WITH(NOLOCK) WHERE BANCO_DE_DADOS = 'QLM_LOCAL_DADOS'";
// The dictionary's table names, the one column alignment uses. Names travel as NVARCHAR, which
// the driver hands over with the least conversion; 129 characters keep any name SQL Server takes
// (128 at most) whole, and one cut longer still fails as an identifier.
inline constexpr std::string_view kDictionaryTablesSql =
    "SELECT CAST(TABELA AS NVARCHAR(129)) AS TABELA FROM TABELAS WITH(NOLOCK)";
// The script journal takes the script name as a bound parameter.
inline constexpr std::string_view kScriptJournalCountSql =
    "SELECT COUNT(*) FROM SCRIPT_EXECUTADOS WITH(NOLOCK) WHERE SCRIPT = :SCRIPT";
// The journal's rows are written with its table named in full ([database]..SCRIPT_EXECUTADOS):
// a script may have left its session in another database.
std::string ScriptJournalInsertSql(std::string_view journal_table);
// A script that may have applied part of itself outside a transaction is held by a journal row of
// this prefix and its name (never a script's name: those begin with SCRIPT), until an operator
// deletes it.
inline constexpr std::string_view kScriptHoldPrefix = "RETIDO ";
std::string ScriptJournalDeleteSql(std::string_view journal_table);
inline constexpr std::string_view kLocalLookupInstructionsSql =
    "SELECT INSTRUCOES , SQL FROM QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL LIKE "
    "'LOOKUP_%'";
inline constexpr std::string_view kLocalSyncInstructionsSql =
    "SELECT INSTRUCOES , SQL FROM QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL WITH(NOLOCK) WHERE SQL LIKE "
    "'SYNC_%'";
inline constexpr std::string_view kCompanyRowSql =
    "SELECT * FROM QLM_LOCAL_DADOS..EMPRESA_LOCAL WITH(NOLOCK)";
inline constexpr std::string_view kRunReportSql =
    "INSERT INTO SYNC_QLM_LOCAL ( EMPRESA , LOG , ERRO ) VALUES ( :EMPRESA , :LOG , :ERRO )";
// The site lock: an exclusive application lock of the session on the local data database, not
// waited for. One row, one column: sp_getapplock's result (>= 0 granted, -1..-3 held elsewhere).
inline constexpr std::string_view kSiteLockSql =
    "DECLARE @Resultado INT; EXEC @Resultado = sp_getapplock @Resource = N'Ortanvel', "
    "@LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; SELECT @Resultado AS "
    "Resultado";
// The site lock at a later login of the same run, waited for up to 10 s: the run's own session
// before (ended after a script, or whose link was lost) frees the lock only once the server has
// seen its connection closed, which may come a moment after this login; another run's hold
// outlasts the wait.
inline constexpr std::string_view kSiteLockAgainSql =
    "DECLARE @Resultado INT; EXEC @Resultado = sp_getapplock @Resource = N'Ortanvel', "
    "@LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 10000; SELECT @Resultado AS "
    "Resultado";

// Schema alignment reads the dictionary columns of every table and the existing columns of every
// object at once, only the columns it uses: dictionary columns in ORDEM order (ROWVERSION left
// out), and the catalogue's object and column names.
// Names and the type code as NVARCHAR, as for the table names (a type code cut to two characters is
// still no code).
inline constexpr std::string_view kAllDictionaryColumnsSql =
    "SELECT CAST(TABELA AS NVARCHAR(129)) AS TABELA , CAST(CAMPO AS NVARCHAR(129)) AS CAMPO , "
    "CAST(TIPO AS NVARCHAR(2)) AS TIPO , TAMANHO , [DECIMAL] FROM CAMPOS WITH(NOLOCK) WHERE CAMPO "
    "<> 'ROWVERSION' ORDER BY ORDEM";
inline constexpr std::string_view kAllExistingColumnsSql =
    "SELECT CAST(O.NAME AS NVARCHAR(128)) AS TABELA , CAST(C.NAME AS NVARCHAR(128)) AS CAMPO "
    "FROM SYSOBJECTS O WITH(NOLOCK) JOIN SYSCOLUMNS C WITH(NOLOCK) ON C.ID = O.ID";
// The collation of the connection's database, which is also how it compares the names of its
// tables and columns.
inline constexpr std::string_view kDatabaseCollationSql =
    "SELECT CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS NVARCHAR(128)) AS COLLATION";

// Stored instructions of the remote dictionary, under the dictionary database name. The name must
// already be checked (sync/dictionary_name.h).
std::string RemoteInstructionSql(std::string_view dictionary_database, std::string_view name);
// The names of the one-time scripts (column SQL), without their texts.
std::string RemoteScriptsSql(std::string_view dictionary_database);
// One script's name and text, parameter :SQL = its name (namesakes under the server's collation
// come back too: SQL tells them apart).
std::string RemoteScriptTextSql(std::string_view dictionary_database);
// The journal checks of `names` scripts in one request: one row whose column k counts the journal
// rows of parameter :S<k>, compared by the server as the single check compares.
std::string ScriptJournalCountsSql(std::size_t names);

}  // namespace ortanvel::contract
