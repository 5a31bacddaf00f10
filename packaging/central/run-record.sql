-- Ortanvel's run record on the central server: run it once in the remote data database, the one
-- that holds SYNC_QLM_LOCAL (sqlcmd -S server -d QLM_CENTRAL -i run-record.sql). Sites write to it
-- when their settings say run_record = yes; nothing here changes what SYNC_QLM_LOCAL receives.
--
-- ORTANVEL_SCRIPT_STATUS compares what the sites ran with the central dictionary's text; it reads
-- that dictionary as QLM_DICIONARIO. If yours has another name, replace QLM_DICIONARIO below (one
-- place) before running the script.

-- One row per run of a site, written at the end of the run, after its SYNC_QLM_LOCAL row.
CREATE TABLE ORTANVEL_RUN (
  RUN_ID INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_ORTANVEL_RUN PRIMARY KEY,
  -- The site: its company code (EMPRESA_LOCAL; NULL when the run could not read it), the site
  -- row's DESCRICAO in QLM_CONFIG and the machine the run ran on.
  EMPRESA NUMERIC(10) NULL,
  DESCRICAO VARCHAR(255) NULL,
  HOST NVARCHAR(255) NOT NULL,
  PROGRAM_VERSION VARCHAR(32) NOT NULL,
  -- When the run started and ended, UTC, as the site's clock tells it.
  START_UTC DATETIME NOT NULL,
  END_UTC DATETIME NOT NULL,
  -- The exit status with exit_status = errors: 0 no error line, 1 error lines, 2 a connection
  -- could not be opened, 3 another run of the site was in progress.
  EXIT_STATUS INT NOT NULL,
  ERROR_COUNT INT NOT NULL,
  -- Each step and its status, blank-separated: "connect=ok dictionary=ok ... close=skipped".
  PHASES VARCHAR(400) NOT NULL,
  -- 1 when the run's SYNC_QLM_LOCAL row was inserted.
  REPORT_SENT INT NOT NULL,
  -- The run summary (the JSON of Ortanvel.json as it stood when the record was written).
  SUMMARY NVARCHAR(MAX) NOT NULL
)
GO
-- A record kept on the site while the central could not be reached is sent again later: the same
-- run is refused a second time.
CREATE UNIQUE INDEX UX_ORTANVEL_RUN_HOST_START ON ORTANVEL_RUN ( HOST , START_UTC )
GO
CREATE INDEX IX_ORTANVEL_RUN_EMPRESA_START ON ORTANVEL_RUN ( EMPRESA , START_UTC )
GO

-- One row per one-time script (SCRIPT_...) that a run executed or that failed in it. A script
-- already journaled at the site runs no more and gets no row.
CREATE TABLE ORTANVEL_RUN_SCRIPT (
  RUN_ID INT NOT NULL,
  SEQ INT NOT NULL,
  EMPRESA NUMERIC(10) NULL,
  SCRIPT VARCHAR(255) NOT NULL,
  -- 'ran' (executed and journaled) or 'failed' (not journaled: the next run tries it again).
  RESULT VARCHAR(10) NOT NULL,
  -- The error line the site logged for a failed script; NULL when it ran.
  ERROR_LINE NVARCHAR(MAX) NULL,
  RUN_UTC DATETIME NOT NULL,
  -- SHA-256 of the script's text as the site read it from the dictionary (before its placeholders
  -- were filled in), taken over its UTF-16LE form: HASHBYTES('SHA2_256', CAST(INSTRUCOES AS
  -- NVARCHAR(MAX))) of the same text, in upper-case hexadecimal.
  TEXT_SHA256 CHAR(64) NOT NULL,
  CONSTRAINT PK_ORTANVEL_RUN_SCRIPT PRIMARY KEY ( RUN_ID , SEQ )
)
GO
CREATE INDEX IX_ORTANVEL_RUN_SCRIPT_SCRIPT ON ORTANVEL_RUN_SCRIPT ( SCRIPT , EMPRESA )
GO

-- The sites the operator expects to report: fill it in (INSERT INTO ORTANVEL_EXPECTED_SITE
-- ( EMPRESA , DESCRICAO ) VALUES ( 12 , 'Loja Centro' )). A site missing here shows in
-- ORTANVEL_LAST_RUN once it reports, but never as silent.
CREATE TABLE ORTANVEL_EXPECTED_SITE (
  EMPRESA NUMERIC(10) NOT NULL CONSTRAINT PK_ORTANVEL_EXPECTED_SITE PRIMARY KEY,
  DESCRICAO VARCHAR(255) NULL
)
GO

-- The latest run of each site (by its start).
CREATE VIEW ORTANVEL_LAST_RUN AS
SELECT R.EMPRESA , R.DESCRICAO , R.HOST , R.PROGRAM_VERSION , R.START_UTC , R.END_UTC ,
       R.EXIT_STATUS , R.ERROR_COUNT , R.PHASES , R.REPORT_SENT , R.RUN_ID
FROM ORTANVEL_RUN R
WHERE R.START_UTC = ( SELECT MAX(L.START_UTC) FROM ORTANVEL_RUN L WHERE L.EMPRESA = R.EMPRESA )
GO

-- Every expected site with its last run and last successful run (exit status 0), and its state:
-- 'never reported' (no run at all), 'silent' (no run in the last hour), 'failing' (runs, but none
-- successful in the last hour) or 'ok'.
CREATE VIEW ORTANVEL_SITE_STATUS AS
SELECT E.EMPRESA , E.DESCRICAO ,
       ( SELECT MAX(R.END_UTC) FROM ORTANVEL_RUN R WHERE R.EMPRESA = E.EMPRESA ) AS LAST_RUN_UTC ,
       ( SELECT MAX(R.END_UTC) FROM ORTANVEL_RUN R
         WHERE R.EMPRESA = E.EMPRESA AND R.EXIT_STATUS = 0 ) AS LAST_SUCCESS_UTC ,
       CASE
         WHEN NOT EXISTS ( SELECT * FROM ORTANVEL_RUN R WHERE R.EMPRESA = E.EMPRESA )
           THEN 'never reported'
         WHEN NOT EXISTS ( SELECT * FROM ORTANVEL_RUN R WHERE R.EMPRESA = E.EMPRESA
                           AND R.END_UTC >= DATEADD(HOUR, -1, GETUTCDATE()) )
           THEN 'silent'
         WHEN NOT EXISTS ( SELECT * FROM ORTANVEL_RUN R WHERE R.EMPRESA = E.EMPRESA
                           AND R.EXIT_STATUS = 0 AND R.END_UTC >= DATEADD(HOUR, -1, GETUTCDATE()) )
           THEN 'failing'
         ELSE 'ok'
       END AS STATE
FROM ORTANVEL_EXPECTED_SITE E
GO

-- The sites with no successful run in the last hour, those that never reported included.
CREATE VIEW ORTANVEL_SILENT_SITE AS
SELECT S.EMPRESA , S.DESCRICAO , S.LAST_RUN_UTC , S.LAST_SUCCESS_UTC , S.STATE
FROM ORTANVEL_SITE_STATUS S
WHERE S.STATE <> 'ok'
GO

-- For every script the record or the central dictionary knows and every expected site: 'ran' (a
-- run executed it), 'failed' (it failed, and no run executed it since; ERROR_LINE holds the last
-- failure's line) or 'pending' (no run of the site has executed it yet). TEXT_MATCHES: 1 when the
-- dictionary's text is still the text the site ran (or last failed), 0 when it was edited since,
-- NULL when there is nothing to compare. Ask for one script with WHERE SCRIPT = 'SCRIPT_...'.
CREATE VIEW ORTANVEL_SCRIPT_STATUS AS
SELECT K.SCRIPT , E.EMPRESA , E.DESCRICAO ,
       CASE
         WHEN EXISTS ( SELECT * FROM ORTANVEL_RUN_SCRIPT S
                       WHERE S.SCRIPT = K.SCRIPT AND S.EMPRESA = E.EMPRESA AND S.RESULT = 'ran' )
           THEN 'ran'
         WHEN EXISTS ( SELECT * FROM ORTANVEL_RUN_SCRIPT S
                       WHERE S.SCRIPT = K.SCRIPT AND S.EMPRESA = E.EMPRESA )
           THEN 'failed'
         ELSE 'pending'
       END AS RESULT ,
       ( SELECT MAX(S.RUN_UTC) FROM ORTANVEL_RUN_SCRIPT S
         WHERE S.SCRIPT = K.SCRIPT AND S.EMPRESA = E.EMPRESA ) AS LAST_UTC ,
       ( SELECT MAX(S.ERROR_LINE) FROM ORTANVEL_RUN_SCRIPT S
         WHERE S.SCRIPT = K.SCRIPT AND S.EMPRESA = E.EMPRESA AND S.RESULT = 'failed'
           AND S.RUN_UTC = ( SELECT MAX(F.RUN_UTC) FROM ORTANVEL_RUN_SCRIPT F
                             WHERE F.SCRIPT = K.SCRIPT AND F.EMPRESA = E.EMPRESA )
       ) AS ERROR_LINE ,
       CASE
         WHEN NOT EXISTS ( SELECT * FROM ORTANVEL_RUN_SCRIPT S
                           WHERE S.SCRIPT = K.SCRIPT AND S.EMPRESA = E.EMPRESA )
           THEN NULL
         WHEN NOT EXISTS ( SELECT * FROM QLM_DICIONARIO.dbo.INSTRUCOES_SQL D WHERE D.SQL = K.SCRIPT )
           THEN NULL
         WHEN EXISTS ( SELECT * FROM ORTANVEL_RUN_SCRIPT S , QLM_DICIONARIO.dbo.INSTRUCOES_SQL D
                       WHERE S.SCRIPT = K.SCRIPT AND S.EMPRESA = E.EMPRESA AND D.SQL = K.SCRIPT
                         AND S.RUN_UTC = ( SELECT MAX(L.RUN_UTC) FROM ORTANVEL_RUN_SCRIPT L
                                           WHERE L.SCRIPT = K.SCRIPT AND L.EMPRESA = E.EMPRESA )
                         AND S.TEXT_SHA256 = CONVERT(VARCHAR(64),
                               HASHBYTES('SHA2_256', CAST(D.INSTRUCOES AS NVARCHAR(MAX))), 2) )
           THEN 1
         ELSE 0
       END AS TEXT_MATCHES
FROM ( SELECT SCRIPT FROM ORTANVEL_RUN_SCRIPT
       UNION
       SELECT SQL AS SCRIPT FROM QLM_DICIONARIO.dbo.INSTRUCOES_SQL WHERE SQL LIKE 'SCRIPT_%' ) K ,
     ORTANVEL_EXPECTED_SITE E
GO

-- SYNC_QLM_LOCAL holds no time of its own: RECEBIDO_UTC is stamped by ORTANVEL_RETENTION on each
-- row it finds without one, so a row's age is known to within one run of that job. The column is
-- nullable and has no default: the sites' INSERT, which names its three columns, is unchanged.
IF NOT EXISTS ( SELECT * FROM SYSCOLUMNS WHERE ID = OBJECT_ID('SYNC_QLM_LOCAL')
                AND NAME = 'RECEBIDO_UTC' )
  ALTER TABLE SYNC_QLM_LOCAL ADD RECEBIDO_UTC DATETIME NULL
GO

-- Retention, to be run by a daily job (SQL Server Agent: EXEC ORTANVEL_RETENTION @KEEP_DAYS = 90):
-- deletes the runs (with their script rows) that started more than @KEEP_DAYS days ago, and the
-- SYNC_QLM_LOCAL rows stamped more than @KEEP_DAYS days ago. The sites themselves delete nothing.
CREATE PROCEDURE ORTANVEL_RETENTION @KEEP_DAYS INT
AS
BEGIN
  SET NOCOUNT ON;
  DECLARE @CUTOFF DATETIME;
  SET @CUTOFF = DATEADD(DAY, -@KEEP_DAYS, GETUTCDATE());
  UPDATE SYNC_QLM_LOCAL SET RECEBIDO_UTC = GETUTCDATE() WHERE RECEBIDO_UTC IS NULL;
  DELETE FROM SYNC_QLM_LOCAL WHERE RECEBIDO_UTC < @CUTOFF;
  DELETE FROM ORTANVEL_RUN_SCRIPT
  WHERE RUN_ID IN ( SELECT RUN_ID FROM ORTANVEL_RUN WHERE START_UTC < @CUTOFF );
  DELETE FROM ORTANVEL_RUN WHERE START_UTC < @CUTOFF;
END
GO
