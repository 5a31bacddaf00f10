-- Ortanvel on the central server, for a fleet of sites: the index that serves every run's reads of
-- the central dictionary, the report table's time and indexes, and a retention procedure that
-- deletes old report rows in small batches. Run it with sqlcmd, naming the two databases the
-- sites' site rows and command lines name:
--
--   sqlcmd -S server -v DICTIONARY=QLM_DICIONARIO DATA=QLM_CENTRAL -i fleet.sql
--
-- Every step checks what is there first, so the script can be run again (and before or after
-- run-record.sql, which adds the same RECEBIDO_UTC column). SQL Server 2016 SP1 or later.

-- ---- the central dictionary ---------------------------------------------------------------------
USE [$(DICTIONARY)]
GO
-- Each run reads INSTRUCOES_SQL by name (SQL = 'SYNC_DICIONARIO', SQL = 'LOOKUP_USUARIOS',
-- SQL LIKE 'SCRIPT_%'); without an index every one of those reads scans the table.
IF NOT EXISTS ( SELECT * FROM sys.indexes
                WHERE object_id = OBJECT_ID('dbo.INSTRUCOES_SQL') AND name = 'IX_INSTRUCOES_SQL_SQL' )
  CREATE INDEX IX_INSTRUCOES_SQL_SQL ON dbo.INSTRUCOES_SQL ( SQL )
GO

-- ---- the report table ---------------------------------------------------------------------------
USE [$(DATA)]
GO
-- A new central: report texts as NVARCHAR(MAX), which keeps a short report in its row, rather than
-- NTEXT, which stores every text apart from it. The sites insert EMPRESA, LOG and ERRO only; the
-- server stamps RECEBIDO_UTC.
IF OBJECT_ID('dbo.SYNC_QLM_LOCAL') IS NULL
  CREATE TABLE dbo.SYNC_QLM_LOCAL (
    ID INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_SYNC_QLM_LOCAL PRIMARY KEY,
    EMPRESA NUMERIC(10) NULL,
    LOG NVARCHAR(MAX) NULL,
    ERRO NVARCHAR(MAX) NULL,
    RECEBIDO_UTC DATETIME NULL CONSTRAINT DF_SYNC_QLM_LOCAL_RECEBIDO_UTC DEFAULT GETUTCDATE()
  )
GO
-- An existing table: the time each row was received, stamped by the server from now on (rows
-- already there keep NULL until the retention procedure stamps them).
IF COL_LENGTH('dbo.SYNC_QLM_LOCAL', 'RECEBIDO_UTC') IS NULL
  ALTER TABLE dbo.SYNC_QLM_LOCAL ADD RECEBIDO_UTC DATETIME NULL
GO
IF NOT EXISTS ( SELECT * FROM sys.default_constraints
                WHERE parent_object_id = OBJECT_ID('dbo.SYNC_QLM_LOCAL')
                  AND parent_column_id = COLUMNPROPERTY(OBJECT_ID('dbo.SYNC_QLM_LOCAL'),
                                                        'RECEBIDO_UTC', 'ColumnId') )
  ALTER TABLE dbo.SYNC_QLM_LOCAL
    ADD CONSTRAINT DF_SYNC_QLM_LOCAL_RECEBIDO_UTC DEFAULT GETUTCDATE() FOR RECEBIDO_UTC
GO
-- The reports of one site in time order, and the oldest rows for the retention.
IF NOT EXISTS ( SELECT * FROM sys.indexes WHERE object_id = OBJECT_ID('dbo.SYNC_QLM_LOCAL')
                                            AND name = 'IX_SYNC_QLM_LOCAL_EMPRESA_RECEBIDO' )
  CREATE INDEX IX_SYNC_QLM_LOCAL_EMPRESA_RECEBIDO ON dbo.SYNC_QLM_LOCAL ( EMPRESA , RECEBIDO_UTC )
GO
IF NOT EXISTS ( SELECT * FROM sys.indexes WHERE object_id = OBJECT_ID('dbo.SYNC_QLM_LOCAL')
                                            AND name = 'IX_SYNC_QLM_LOCAL_RECEBIDO' )
  CREATE INDEX IX_SYNC_QLM_LOCAL_RECEBIDO ON dbo.SYNC_QLM_LOCAL ( RECEBIDO_UTC )
GO

-- ---- retention ----------------------------------------------------------------------------------
-- Deletes the report rows received more than @KEEP_DAYS days ago, @BATCH rows per statement (each
-- its own transaction, below the 5,000 locks at which SQL Server escalates to a table lock), with a
-- pause between batches: the sites' report inserts are never held behind a long delete. Rows from
-- before RECEBIDO_UTC existed are stamped first, in batches as well, and so go @KEEP_DAYS days
-- after the first run of this procedure. The sites themselves delete nothing.
CREATE OR ALTER PROCEDURE dbo.ORTANVEL_REPORT_RETENTION
  @KEEP_DAYS INT = 90,
  @BATCH INT = 1000,
  @PAUSE CHAR(12) = '00:00:00.200'
AS
BEGIN
  SET NOCOUNT ON;
  DECLARE @CUTOFF DATETIME = DATEADD(DAY, -@KEEP_DAYS, GETUTCDATE());
  DECLARE @ROWS INT = 1;
  WHILE @ROWS > 0
  BEGIN
    UPDATE TOP (@BATCH) dbo.SYNC_QLM_LOCAL SET RECEBIDO_UTC = GETUTCDATE()
      WHERE RECEBIDO_UTC IS NULL;
    SET @ROWS = @@ROWCOUNT;
    IF @ROWS > 0 WAITFOR DELAY @PAUSE;
  END;
  SET @ROWS = 1;
  WHILE @ROWS > 0
  BEGIN
    DELETE TOP (@BATCH) FROM dbo.SYNC_QLM_LOCAL WHERE RECEBIDO_UTC < @CUTOFF;
    SET @ROWS = @@ROWCOUNT;
    IF @ROWS > 0 WAITFOR DELAY @PAUSE;
  END;
END
GO

-- Run it every night, for example as a SQL Server Agent job (SQL Server Express has no Agent: use
-- the Windows Task Scheduler with sqlcmd -Q "EXEC dbo.ORTANVEL_REPORT_RETENTION" instead):
--
--   EXEC msdb.dbo.sp_add_job @job_name = N'Ortanvel report retention';
--   EXEC msdb.dbo.sp_add_jobstep @job_name = N'Ortanvel report retention', @step_name = N'delete',
--        @database_name = N'QLM_CENTRAL', @command = N'EXEC dbo.ORTANVEL_REPORT_RETENTION 90';
--   EXEC msdb.dbo.sp_add_jobschedule @job_name = N'Ortanvel report retention',
--        @name = N'nightly', @freq_type = 4, @freq_interval = 1, @active_start_time = 30000;
--   EXEC msdb.dbo.sp_add_jobserver @job_name = N'Ortanvel report retention';
