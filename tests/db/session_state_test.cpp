// Which scripts can leave something on their session for the requests after them (everything not
// known to end with its batch or its transaction does), and which may end their runner's
// transaction.
#include <gtest/gtest.h>

#include "db/tsql/session_state.h"

namespace ortanvel {
namespace {

TEST(MayLeaveSessionState, OnlyPlainDataAndSchemaWorkEndsWithItsBatch) {
  const struct {
    const char* script;
    bool may_leave;
  } cases[] = {
      // Plain work: nothing of it outlives its batch or its transaction.
      {"INSERT INTO T ( A ) VALUES ( 1 );\r\nUPDATE T SET A = 2 WHERE A = 1", false},
      {"UPDATE T SET T.A += 1 , [B] = 'x' ; DELETE FROM T WHERE A = 0", false},
      {"UPDATE dbo.[T] SET [dbo].[T].[A] = NULL", false},
      {"DECLARE @V INT;\r\nSET @V = 1;\r\nSELECT @V = COUNT(*) FROM T;\r\nPRINT @V", false},
      {"IF NOT EXISTS ( SELECT 1 FROM T ) BEGIN INSERT INTO T VALUES ( 1 ) END", false},
      {"CREATE TABLE T2 ( A INT )\r\nGO\r\nALTER TABLE T2 ADD B INT\r\nGO\r\nDROP TABLE T2", false},
      {"MERGE T USING S ON T.A = S.A WHEN MATCHED THEN UPDATE SET B = S.B;", false},
      {"SELECT A INTO T_COPIA FROM T", false},
      {"DECLARE @T TABLE ( A INT ); INSERT INTO @T VALUES ( 1 )", false},
      {"INSERT INTO T VALUES ( 'USE QLM; SET ROWCOUNT 1; EXEC P' ) -- USE X\r\n/* SET NOCOUNT ON "
       "*/",
       false},
      {"INSERT INTO [USE] ( [SET] , [OPEN] ) VALUES ( 1 , 2 )", false},
      {"", false},
      // Options, database, temporary tables, cursors, keys, transactions, procedures, dynamic SQL.
      {"USE QLM_CONFIG", true},
      {"SET NOCOUNT ON", true},
      {"SET ROWCOUNT 1", true},
      {"SET IDENTITY_INSERT T ON", true},
      {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", true},
      {"set implicit_transactions on", true},
      {"IF 1 = 1 SET ANSI_WARNINGS OFF", true},
      {"UPDATE T SET A = 1\r\nSET NOCOUNT ON", true},
      {"UPDATE STATISTICS T\r\nSET LANGUAGE us_english", true},
      {"ALTER DATABASE QLM SET RECOVERY SIMPLE", true},
      {"CREATE TABLE #T ( A INT )", true},
      {"SELECT A INTO ##T FROM T", true},
      {"SELECT A INTO [#T] FROM T", true},
      {"DECLARE C CURSOR FOR SELECT A FROM T;\r\nOPEN C", true},
      {"DECLARE @C CURSOR", true},
      {"OPEN SYMMETRIC KEY K DECRYPTION BY PASSWORD = 'x'", true},
      {"EXEC sp_setapprole 'papel', 'senha'", true},
      {"sp_setapprole 'papel', 'senha'", true},
      {"dbo.P_SYNC 1", true},
      {"EXECUTE ( 'SET NOCOUNT ON' )", true},
      {"INSERT INTO T EXEC P", true},
      {"BEGIN TRANSACTION; INSERT INTO T VALUES ( 1 )", true},
      {"COMMIT", true},
      {"DBCC TRACEON ( 1204 )", true},
      {"EXECUTE AS USER = 'U'", true},
      {"SETUSER 'U'", true},
      {"INSERT INTO T VALUES ( 'open", true},  // what the scanner cannot read to its end
      {"ETIQUETA: INSERT INTO T VALUES ( 1 )", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::MayLeaveSessionState(c.script), c.may_leave) << c.script;
}

// A script that may end the transaction its runner opened: a COMMIT or ROLLBACK word of its code.
TEST(MayEndTransaction, OnlyACommitOrRollbackOfTheCodeItself) {
  const struct {
    const char* script;
    bool may_end;
  } cases[] = {
      {"INSERT INTO T VALUES ( 1 );\r\nCOMMIT", true},
      {"IF @@ERROR <> 0 rollback transaction", true},
      {"BEGIN TRAN; UPDATE T SET A = 1; COMMIT TRAN", true},
      {"INSERT INTO T VALUES ( 'COMMIT' ) -- ROLLBACK\r\n/* COMMIT */", false},
      {"INSERT INTO [COMMIT] ( \"ROLLBACK\" ) VALUES ( 1 )", false},
      {"UPDATE T SET COMMITTED = 1 , @ROLLBACK = 0", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::MayEndTransaction(c.script), c.may_end) << c.script;
}

}  // namespace
}  // namespace ortanvel
