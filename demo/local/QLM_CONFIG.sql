-- Demo site, local server: the configuration database QLM_CONFIG.
-- The ACESSOS row names the servers' ports, known only once they listen: it is inserted then.
CREATE TABLE ACESSOS (
  DESCRICAO VARCHAR(60),
  SERVIDOR VARCHAR(100),
  BANCO_DE_DADOS VARCHAR(100),
  DICIONARIO VARCHAR(100),
  REMOTO_SERVIDOR VARCHAR(100),
  REMOTO_BANCO_DE_DADOS VARCHAR(100),
  REMOTO_DICIONARIO VARCHAR(100)
)
GO
