-- Demo site, remote server: the remote data database, home of the run reports.
CREATE TABLE SYNC_QLM_LOCAL (
  ID NUMERIC(10) IDENTITY PRIMARY KEY,
  EMPRESA NUMERIC(10),
  LOG NTEXT,
  ERRO NTEXT
)
GO
