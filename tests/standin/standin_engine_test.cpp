// The stand-in's SQL engine in-process: statements against SQLite files, their rows, types and
// SQL Server errors.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "db/contract.h"
#include "tests/support/catalogue_sql.h"
#include "tools/standin/engine.h"

namespace {

using standin::ColumnInfo;
using standin::Engine;
using standin::Parameter;
using standin::Session;
using standin::SqlType;
using standin::StatementResult;
using standin::Value;

// Builds a path that is unique to the running test and the process, so tests run in parallel do
// not share files. It removes what an earlier process with the same id left there and returns the
// path without creating it. It works only inside a running test, because current_test_info() is
// null elsewhere.
std::filesystem::path FreshDir(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string id = std::string(info->test_suite_name()) + "_" + info->name() + "_" + name;
  for (char& c : id) {
    // Names of parameterised tests hold a slash, which would split the path. The cast is needed
    // because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  auto dir = std::filesystem::temp_directory_path() /
             ("standin_engine_" + id + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  return dir;
}

// A double is printed with six decimals, 2.5 as 2.500000, while a NUMERIC arrives as text and
// keeps its scale, as 10.50. A null and the text NULL look alike here.
std::string Text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  const auto& b = std::get<std::vector<std::uint8_t>>(v);
  std::string hex = "0x";
  static const char* digits = "0123456789ABCDEF";
  for (auto c : b) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Rows as "a|b|c" lines, for compact expectations.
std::vector<std::string> Lines(const StatementResult& r) {
  std::vector<std::string> out;
  // A statement without a result set gives the same empty list as a result set without rows.
  if (!r.result) return out;
  for (const auto& row : r.result->rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + Text(row[i]);
    out.push_back(line);
  }
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named per test, and the databases are created before the session because a
    // session on an unknown database throws.
    dir_ = FreshDir("data");
    engine_ = std::make_unique<Engine>(dir_);
    engine_->CreateDatabase("QLM_LOCAL_DADOS");
    engine_->CreateDatabase("QLM_LOCAL_DICIONARIO");
    session_ = std::make_unique<Session>(*engine_, "QLM_LOCAL_DADOS");
  }
  void TearDown() override {
    // The session uses the engine and the engine's database files lie in dir_, so they go in that
    // order; removing the files first would pull them from under open connections.
    session_.reset();
    engine_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The last result of a batch that must succeed.
  StatementResult Ok(const std::string& sql, const std::vector<Parameter>& params = {}) {
    // Checks each result of the batch, since an error in the middle need not be the last result.
    // The early return guards back(), which must not be called on an empty vector; EXPECT_FALSE
    // alone would let the method run on.
    auto results = session_->ExecuteBatch(sql, params);
    EXPECT_FALSE(results.empty()) << sql;
    if (results.empty()) return {};
    for (const auto& r : results) {
      // The text behind << is evaluated only when the check fails, that is when r.error holds a
      // value, which is what allows it to be read here.
      EXPECT_FALSE(r.error) << sql << "\n -> " << r.error->number << " " << r.error->message;
    }
    return results.back();
  }

  // Takes the error from the last result, so the statement expected to fail must be the last one
  // that yields a result: either it stands at the end of the batch or its error ends the batch.
  // Without an error it records a failure and hands back a default SqlError.
  standin::SqlError Fails(const std::string& sql, const std::vector<Parameter>& params = {}) {
    auto results = session_->ExecuteBatch(sql, params);
    EXPECT_FALSE(results.empty()) << sql;
    if (results.empty() || !results.back().error) {
      ADD_FAILURE() << "expected an error from: " << sql;
      return {};
    }
    return *results.back().error;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
};

TEST_F(EngineTest, ViewsAreReadAsTheirQueries) {
  session_->ExecuteScript(
      "CREATE TABLE RUNS ( SITE INT, STARTED DATETIME, OK INT );"
      "INSERT INTO RUNS VALUES (1, '2026-01-01 10:00', 1), (1, '2026-01-01 11:00', 0), "
      "(2, '2026-01-01 09:00', 1)");
  // Each view is created in a batch of its own, because CREATE VIEW must be the first statement of
  // a batch. For site 1 the latest run is 11:00 with OK 0, for site 2 it is 09:00 with OK 1, hence
  // 1|0 and 2|1 below.
  Ok("CREATE VIEW LAST_RUN AS SELECT R.SITE , R.STARTED , R.OK FROM RUNS R WHERE R.STARTED = "
     "( SELECT MAX(L.STARTED) FROM RUNS L WHERE L.SITE = R.SITE )");
  // A view over a view: its name LAST_RUN has to be resolved in turn, and the join after it meets
  // the 10:00 run of site 1, the one with OK = 1.
  Ok("CREATE VIEW FAILING AS SELECT SITE FROM LAST_RUN WHERE OK = 0");
  EXPECT_EQ(Lines(Ok("SELECT SITE , OK FROM LAST_RUN ORDER BY SITE")),
            (std::vector<std::string>{"1|0", "2|1"}));
  EXPECT_EQ(Lines(Ok("SELECT F.SITE FROM FAILING F JOIN RUNS R ON R.SITE = F.SITE AND R.OK = 1")),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM dbo.LAST_RUN")), (std::vector<std::string>{"2"}));
  // A view of another database would read its names in the session's: refused by name.
  auto other = std::make_unique<Session>(*engine_, "QLM_LOCAL_DICIONARIO");
  const auto results = other->ExecuteBatch("SELECT * FROM QLM_LOCAL_DADOS..LAST_RUN", {});
  ASSERT_FALSE(results.empty());
  ASSERT_TRUE(results.back().error);
  // 102 is what the engine answers for things it does not support, here with its own wording.
  EXPECT_EQ(results.back().error->number, 102);
  EXPECT_NE(results.back().error->message.find("view of another database"), std::string::npos);
  Ok("DROP VIEW FAILING");
  EXPECT_EQ(Fails("SELECT * FROM FAILING").number, 208);
}

TEST_F(EngineTest, StoredProceduresRunWithTheirParameters) {
  session_->ExecuteScript(
      "CREATE TABLE RUNS ( SITE INT, STARTED DATETIME );"
      "INSERT INTO RUNS VALUES (1, '2026-01-01'), (2, '2026-03-01'), (3, '2026-03-05')");
  Ok("CREATE PROCEDURE PURGE_RUNS @BEFORE DATETIME , @KEEP_SITE INT = 0\nAS\nBEGIN\n"
     "  SET NOCOUNT ON;\n  DECLARE @N INT;\n"
     "  DELETE FROM RUNS WHERE STARTED < @BEFORE AND SITE <> @KEEP_SITE;\nEND");
  // @KEEP_SITE falls back to 0, which spares no site: the runs of January 1 and March 1 lie before
  // March 2 and go, the run of March 5 stays.
  Ok("EXEC PURGE_RUNS @BEFORE = '2026-03-02'");
  EXPECT_EQ(Lines(Ok("SELECT SITE FROM RUNS ORDER BY SITE")), (std::vector<std::string>{"3"}));
  session_->ExecuteScript("INSERT INTO RUNS VALUES (4, '2026-01-01'), (5, '2026-01-01')");
  // Values without names are taken in the order of the declaration, so 4 is @KEEP_SITE. Row 5 has
  // the same date as row 4 and is deleted, which shows that the exclusion and not the date keeps
  // row 4.
  Ok("EXEC PURGE_RUNS '2026-02-01', 4");
  EXPECT_EQ(Lines(Ok("SELECT SITE FROM RUNS ORDER BY SITE")), (std::vector<std::string>{"3", "4"}));
  // The caller's variables are its own, and the body's NOCOUNT ends with it.
  EXPECT_EQ(Lines(Ok("DECLARE @BEFORE INT = 7; EXEC PURGE_RUNS @BEFORE = '2000-01-01'; SELECT "
                     "@BEFORE")),
            (std::vector<std::string>{"7"}));

  struct Refused {
    const char* sql;
    int number;
  };
  // Three ways a call can miss the declaration: 201 for a parameter without a default left out,
  // 8145 for a name the procedure does not have, 8144 for more values than parameters.
  for (const Refused& c :
       {Refused{"EXEC PURGE_RUNS", 201}, Refused{"EXEC PURGE_RUNS @WHEN = '2026-01-01'", 8145},
        Refused{"EXEC PURGE_RUNS '2026-01-01', 1, 2", 8144}}) {
    EXPECT_EQ(Fails(c.sql).number, c.number) << c.sql;
  }
  Ok("CREATE PROCEDURE WITH_OUTPUT @N INT OUTPUT AS SET @N = 1");
  EXPECT_EQ(Fails("DECLARE @X INT; EXEC WITH_OUTPUT @X OUTPUT").number, 102);
}

TEST_F(EngineTest, CreateInsertSelectAcrossDatabases) {
  Ok("CREATE TABLE QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL ( SQL VARCHAR(50) PRIMARY KEY, "
     "INSTRUCOES NTEXT )");
  auto ins =
      Ok("INSERT INTO QLM_LOCAL_DICIONARIO.dbo.INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES "
         "( 'SYNC_A' , N'Ação 1' ), ( 'SYNCX1' , 'two' ), ( 'LOOKUP_B', 'three' )");
  EXPECT_EQ(ins.row_count, 3);
  // The program's own statement is run here, with an ORDER BY added to make the row order certain.
  // SYNCX1 is among the expected rows, so the match is wider than a literal SYNC_ prefix; LOOKUP_B
  // stays out.
  auto r = Ok(std::string(ortanvel::contract::kLocalSyncInstructionsSql) + " ORDER BY SQL");
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"Ação 1|SYNC_A", "two|SYNCX1"}));
  ASSERT_EQ(r.result->columns.size(), 2u);
  EXPECT_EQ(r.result->columns[0].type, SqlType::NText);
  EXPECT_EQ(r.result->columns[0].table, "INSTRUCOES_SQL");
  EXPECT_EQ(r.result->columns[1].type, SqlType::VarChar);
  EXPECT_EQ(r.result->columns[1].length, 50);
}

TEST_F(EngineTest, CatalogueStatementDescribesColumns) {
  Ok("CREATE TABLE CLIENTES ( CODIGO NUMERIC(15) IDENTITY PRIMARY KEY, "
     "FORMULARIO_ORIGEM NUMERIC(06), ROWVERSION BINARY (08), NOME VARCHAR(50) DEFAULT '', "
     "VALOR NUMERIC(15,2) DEFAULT 0 NOT NULL, NASC DATETIME, OBS NTEXT, "
     "APELIDO NVARCHAR(50) CONSTRAINT DF_APELIDO DEFAULT 'x', TIPO VARCHAR(1) DEFAULT 'F' )");
  std::string sql(ortanvel::testing::kColumnCatalogueSql);
  // The catalogue statement carries the placeholder :TABELA, seven characters long, which is
  // swapped for a parameter name the engine can bind. The table name is then given in lower case
  // to show that the lookup ignores case.
  sql.replace(sql.find(":TABELA"), 7, "@P1");
  auto r = Ok(sql, {Parameter{"@P1", "NVARCHAR(4000)", std::string("clientes")}});
  // The S before the default marks a required column: CODIGO through its key, VALOR through NOT
  // NULL. Types the statement has no letter for, such as BINARY, NTEXT and NVARCHAR, give NULL for
  // type and size. An empty default (NOME) must stay distinct from no default (NULL).
  EXPECT_EQ(Lines(r), (std::vector<std::string>{
                          "1|CODIGO|N|15|0|S|NULL",
                          "2|FORMULARIO_ORIGEM|N|6|0|N|NULL",
                          "3|ROWVERSION|NULL|NULL|0|N|NULL",
                          "4|NOME|A|50|0|N|",
                          "5|VALOR|N|15|2|S|(0)",
                          "6|NASC|D|8|0|N|NULL",
                          "7|OBS|NULL|NULL|0|N|NULL",
                          "8|APELIDO|NULL|NULL|0|N|NULL",
                          "9|TIPO|A|1|0|N|F",
                      }));
  ASSERT_EQ(r.result->columns.size(), 7u);
  const auto& c = r.result->columns;
  EXPECT_EQ(c[0].name, "ORDEM");
  EXPECT_EQ(c[0].type, SqlType::SmallInt);
  EXPECT_EQ(c[1].type, SqlType::NVarChar);
  EXPECT_EQ(c[1].length, 128);
  EXPECT_EQ(c[2].type, SqlType::VarChar);
  EXPECT_EQ(c[2].length, 1);
  EXPECT_EQ(c[3].type, SqlType::SmallInt);
  EXPECT_EQ(c[4].name, "DECIMAL");
  EXPECT_EQ(c[4].type, SqlType::Int);
  EXPECT_EQ(c[6].type, SqlType::NVarChar);
  EXPECT_EQ(c[6].length, 4000);

  // A table that does not exist: no rows, same columns.
  auto none = Ok(sql, {Parameter{"@P1", "NVARCHAR(4000)", std::string("NADA")}});
  EXPECT_TRUE(none.result->rows.empty());
  EXPECT_EQ(none.result->columns.size(), 7u);
}

TEST_F(EngineTest, CatalogueViewsHoldSqlServerCodes) {
  Ok("CREATE TABLE T ( A INT NOT NULL, B NVARCHAR(50), C NUMERIC(15), D NUMERIC(15,2) "
     "DEFAULT 0, E BINARY(8), F NTEXT, G VARCHAR(MAX), H BIT DEFAULT (1), I FLOAT, J SMALLINT, "
     "K TINYINT, L BIGINT, M DATETIME, N CHAR(3), O NCHAR(2), P TEXT, Q IMAGE, R VARBINARY(16), "
     "S DECIMAL(10,4) )");
  // LENGTH is in bytes: NVARCHAR(50) gives 100 and NCHAR(2) gives 4, VARCHAR(MAX) gives -1, and
  // the large types NTEXT, TEXT and IMAGE give 16 for their pointer. The left join keeps columns
  // without a default, whose TEXT is then NULL; a default is stored in parentheses, DEFAULT 0 as
  // ((0)).
  auto r =
      Ok("SELECT C.NAME, C.XTYPE, C.LENGTH, C.XPREC, C.XSCALE, C.ISNULLABLE, C.COLID, "
         "M.TEXT FROM SYSCOLUMNS C LEFT JOIN SYSCOMMENTS M ON M.ID = C.CDEFAULT "
         "WHERE C.ID = OBJECT_ID('T') ORDER BY C.COLORDER");
  EXPECT_EQ(Lines(r),
            (std::vector<std::string>{
                "A|56|4|10|0|0|1|NULL",   "B|231|100|0|0|1|2|NULL", "C|108|9|15|0|1|3|NULL",
                "D|108|9|15|2|1|4|((0))", "E|173|8|0|0|1|5|NULL",   "F|99|16|0|0|1|6|NULL",
                "G|167|-1|0|0|1|7|NULL",  "H|104|1|1|0|1|8|((1))",  "I|62|8|53|0|1|9|NULL",
                "J|52|2|5|0|1|10|NULL",   "K|48|1|3|0|1|11|NULL",   "L|127|8|19|0|1|12|NULL",
                "M|61|8|23|3|1|13|NULL",  "N|175|3|0|0|1|14|NULL",  "O|239|4|0|0|1|15|NULL",
                "P|35|16|0|0|1|16|NULL",  "Q|34|16|0|0|1|17|NULL",  "R|165|16|0|0|1|18|NULL",
                "S|106|9|10|4|1|19|NULL",
            }));
  auto objects =
      Ok("SELECT NAME, XTYPE, TYPE FROM QLM_LOCAL_DADOS..SYSOBJECTS WHERE "
         "PARENT_OBJ = OBJECT_ID('T') OR NAME = 'T' ORDER BY ID");
  // The table itself plus one constraint object for each of its two defaults, D and H. XTYPE is
  // two characters wide, so U and D carry a trailing blank.
  ASSERT_EQ(objects.result->rows.size(), 3u);
  EXPECT_EQ(Lines(objects)[0], "T|U |U ");
  EXPECT_EQ(Text(objects.result->rows[1][1]), "D ");
  EXPECT_EQ(Text(objects.result->rows[2][1]), "D ");
  auto tables = Ok("SELECT COUNT(*) FROM SYSOBJECTS WHERE XTYPE = 'U' AND NAME = 't'");
  EXPECT_EQ(Lines(tables), std::vector<std::string>{"1"});
  EXPECT_EQ(tables.result->columns[0].type, SqlType::Int);
}

TEST_F(EngineTest, InformationSchemaViews) {
  Ok("CREATE TABLE QLM_LOCAL_DICIONARIO..CAMPOS ( TABELA VARCHAR(50) NOT NULL, ORDEM FLOAT, "
     "TITULO NVARCHAR(50) DEFAULT '', TAMANHO NUMERIC(15,2) )");
  // The qualifier before INFORMATION_SCHEMA picks the database; the session stays in
  // QLM_LOCAL_DADOS, which has no table of its own to show.
  auto tables =
      Ok("SELECT TABLE_CATALOG, TABLE_NAME, TABLE_TYPE FROM "
         "QLM_LOCAL_DICIONARIO.INFORMATION_SCHEMA.TABLES");
  EXPECT_EQ(Lines(tables), std::vector<std::string>{"QLM_LOCAL_DICIONARIO|CAMPOS|BASE TABLE"});
  auto cols =
      Ok("SELECT C.COLUMN_NAME, C.DATA_TYPE, C.CHARACTER_MAXIMUM_LENGTH, "
         "C.NUMERIC_PRECISION, C.NUMERIC_SCALE, C.IS_NULLABLE, C.COLUMN_DEFAULT FROM "
         "QLM_LOCAL_DICIONARIO.INFORMATION_SCHEMA.COLUMNS C WHERE C.TABLE_NAME = 'campos' "
         "ORDER BY C.ORDINAL_POSITION");
  // Lengths are in characters here, 50 for the NVARCHAR column, unlike the byte counts of
  // SYSCOLUMNS. FLOAT reports 53 bits of precision and no scale. Defaults keep the parentheses
  // they are stored with.
  EXPECT_EQ(Lines(cols), (std::vector<std::string>{
                             "TABELA|varchar|50|NULL|NULL|NO|NULL",
                             "ORDEM|float|NULL|53|NULL|YES|NULL",
                             "TITULO|nvarchar|50|NULL|NULL|YES|('')",
                             "TAMANHO|numeric|NULL|15|2|YES|NULL",
                         }));
  EXPECT_EQ(cols.result->columns[2].type, SqlType::Int);
}

struct QueryCase {
  const char* name;
  const char* sql;
  // Compared with Lines(), so the order of the rows counts and a null reads NULL.
  std::vector<std::string> rows;
};

// Rows loaded once per case by the fixture below.
const char* const kPeople =
    "CREATE TABLE PESSOAS ( ID INT PRIMARY KEY, NOME VARCHAR(30), CIDADE NVARCHAR(30), "
    "SALDO NUMERIC(10,2), NASC DATETIME );"
    "INSERT INTO PESSOAS VALUES (1, 'Ana', N'São Paulo', 10.5, '2001-02-03 04:05:06.789');"
    "INSERT INTO PESSOAS VALUES (2, 'bruno', N'Rio', -3, '20000101');"
    "INSERT INTO PESSOAS VALUES (3, 'Carla ', NULL, NULL, NULL);"
    "INSERT INTO PESSOAS (ID, NOME) VALUES (4, 'ÁLVARO');"
    "CREATE TABLE QLM_LOCAL_DICIONARIO..CIDADES ( NOME NVARCHAR(30), UF CHAR(2) );"
    "INSERT INTO QLM_LOCAL_DICIONARIO..CIDADES VALUES (N'são paulo', 'SP'), ('Rio', 'RJ')";

// Comparisons follow a collation that ignores case and trailing blanks but keeps accents: 'carla'
// finds 'Carla ', 'álvaro' finds 'ÁLVARO', 'alvaro' finds nothing. LIKE '%a%' still returns row 4
// because of the second A in ÁLVARO. Integer division cuts, 3 / 2 is 1, while a cast to NUMERIC
// rounds halves away from zero, -2.5 to -3.
const QueryCase kQueries[] = {
    {"EqualsIgnoresCase", "SELECT ID FROM PESSOAS WHERE NOME = 'ANA'", {"1"}},
    {"EqualsIgnoresTrailingBlanks", "SELECT ID FROM PESSOAS WHERE NOME = 'carla'", {"3"}},
    {"EqualsKeepsAccents", "SELECT ID FROM PESSOAS WHERE NOME = 'alvaro'", {}},
    {"EqualsFoldsAccentedCase", "SELECT ID FROM PESSOAS WHERE NOME = 'álvaro'", {"4"}},
    {"NotEqual", "SELECT ID FROM PESSOAS WHERE NOME <> 'ana' ORDER BY ID", {"2", "3", "4"}},
    {"LikeUnderscore", "SELECT ID FROM PESSOAS WHERE NOME LIKE '_RUNO'", {"2"}},
    {"LikePercent", "SELECT ID FROM PESSOAS WHERE NOME LIKE '%a%' ORDER BY ID", {"1", "3", "4"}},
    {"LikeBrackets", "SELECT ID FROM PESSOAS WHERE NOME LIKE '[ab]%' ORDER BY ID", {"1", "2"}},
    {"NotLike", "SELECT ID FROM PESSOAS WHERE NOME NOT LIKE '%a%'", {"2"}},
    {"OrderByTextIgnoresCase",
     "SELECT NOME FROM PESSOAS WHERE ID < 4 ORDER BY NOME DESC",
     {"Carla ", "bruno", "Ana"}},
    {"IsNull", "SELECT ID FROM PESSOAS WHERE CIDADE IS NULL ORDER BY ID", {"3", "4"}},
    {"InList", "SELECT ID FROM PESSOAS WHERE ID IN (2, 4, 9) ORDER BY ID", {"2", "4"}},
    {"AndOrNot",
     "SELECT ID FROM PESSOAS WHERE NOT (ID = 1) AND (NOME = 'bruno' OR ID > 3)",
     {"2", "4"}},
    {"Top", "SELECT TOP 2 ID FROM PESSOAS ORDER BY ID DESC", {"4", "3"}},
    {"CountStar", "SELECT COUNT(*) FROM PESSOAS WITH (NOLOCK)", {"4"}},
    {"NumericScale", "SELECT SALDO FROM PESSOAS ORDER BY ID", {"10.50", "-3.00", "NULL", "NULL"}},
    {"DateTimeText",
     "SELECT NASC FROM PESSOAS WHERE ID < 3 ORDER BY ID",
     {"2001-02-03 04:05:06.789", "2000-01-01 00:00:00.000"}},
    {"DateCompare", "SELECT ID FROM PESSOAS WHERE NASC > '2000-06-01'", {"1"}},
    {"Concatenation", "SELECT NOME + '-' + CIDADE FROM PESSOAS WHERE ID = 1", {"Ana-São Paulo"}},
    {"ConcatenationWithNull", "SELECT NOME + CIDADE FROM PESSOAS WHERE ID = 3", {"NULL"}},
    {"Arithmetic", "SELECT ID * 10 + 1, ID / 2 FROM PESSOAS WHERE ID = 3", {"31|1"}},
    {"LenIgnoresTrailingBlanks", "SELECT LEN(NOME) FROM PESSOAS WHERE ID = 3", {"5"}},
    {"Substring", "SELECT SUBSTRING(NOME, 2, 3) FROM PESSOAS WHERE ID = 2", {"run"}},
    {"LeftUpperLower",
     "SELECT LEFT(NOME, 2), UPPER(NOME), LOWER(NOME) FROM PESSOAS WHERE ID = 4",
     {"ÁL|ÁLVARO|álvaro"}},
    {"IsNullFunction", "SELECT ISNULL(CIDADE, 'nenhuma') FROM PESSOAS WHERE ID = 3", {"nenhuma"}},
    {"Case",
     "SELECT CASE WHEN SALDO > 0 THEN 'pos' WHEN SALDO < 0 THEN 'neg' ELSE '?' END "
     "FROM PESSOAS ORDER BY ID",
     {"pos", "neg", "?", "?"}},
    {"SimpleCase",
     "SELECT CASE NOME WHEN 'ANA' THEN 1 ELSE 0 END FROM PESSOAS WHERE ID < 3 "
     "ORDER BY ID",
     {"1", "0"}},
    {"CastAndConvert",
     "SELECT CAST(SALDO AS INT), CONVERT(VARCHAR(10), ID), CAST('12' AS INT) + 1 "
     "FROM PESSOAS WHERE ID = 1",
     {"10|1|13"}},
    {"CastToText",
     "SELECT CAST(SALDO AS VARCHAR(20)), CONVERT(VARCHAR(30), NASC, 120), "
     "CAST(NASC AS VARCHAR(30)), CAST(ID AS NVARCHAR(MAX)) FROM PESSOAS WHERE ID = 1",
     {"10.50|2001-02-03 04:05:06|Feb  3 2001  4:05AM|1"}},
    {"CastShortensText", "SELECT CAST(NOME AS VARCHAR(2)) FROM PESSOAS WHERE ID = 2", {"br"}},
    {"CrossDatabaseJoin",
     "SELECT P.NOME, C.UF FROM PESSOAS P JOIN QLM_LOCAL_DICIONARIO..CIDADES C WITH(NOLOCK) "
     "ON C.NOME = P.CIDADE ORDER BY P.ID",
     {"Ana|SP", "bruno|RJ"}},
    {"LeftJoin",
     "SELECT P.ID, C.UF FROM PESSOAS AS P LEFT JOIN QLM_LOCAL_DICIONARIO.dbo.CIDADES AS C "
     "ON C.NOME = P.CIDADE ORDER BY P.ID",
     {"1|SP", "2|RJ", "3|NULL", "4|NULL"}},
    {"CommaJoin",
     "SELECT P.ID FROM PESSOAS P, QLM_LOCAL_DICIONARIO..CIDADES C WHERE C.NOME = P.CIDADE AND "
     "C.UF = 'rj'",
     {"2"}},
    {"StarOfAlias",
     "SELECT C.* FROM QLM_LOCAL_DICIONARIO..CIDADES C WHERE UF = 'SP'",
     {"são paulo|SP"}},
    {"BracketedNames", "SELECT [ID] AS [o]]k] FROM [dbo].[PESSOAS] WHERE \"NOME\" = 'Ana'", {"1"}},
    {"CurrentDatabaseByEmptyName", "SELECT ID FROM ..PESSOAS WHERE NOME = 'Ana'", {"1"}},
    {"Subquery",
     "SELECT ID FROM PESSOAS WHERE CIDADE IN (SELECT NOME FROM "
     "QLM_LOCAL_DICIONARIO..CIDADES WHERE UF = 'SP')",
     {"1"}},
    {"Exists",
     "SELECT COUNT(*) FROM PESSOAS P WHERE EXISTS (SELECT 1 FROM "
     "QLM_LOCAL_DICIONARIO..CIDADES C WHERE C.NOME = P.CIDADE)",
     {"2"}},
    {"GroupBy",
     "SELECT CIDADE, COUNT(*) FROM PESSOAS GROUP BY CIDADE HAVING COUNT(*) > 1",
     {"NULL|2"}},
    {"GroupByExpression",
     "SELECT UPPER(LEFT(NOME, 1)), COUNT(*), MAX(ID) FROM PESSOAS GROUP BY UPPER(LEFT(NOME, 1)) "
     "ORDER BY 1",
     // Accented letters sort beside their base letter, as under SQL Server's collation.
     {"A|1|1", "Á|1|4", "B|1|2", "C|1|3"}},
    {"AggregateOfOuterColumn",
     "SELECT P.ID FROM PESSOAS P WHERE P.ID = (SELECT MAX(Q.ID) FROM PESSOAS Q WHERE Q.ID < P.ID + "
     "1)",
     {"1", "2", "3", "4"}},
    {"CorrelatedScalarSubquery",
     "SELECT P.ID, (SELECT C.UF FROM QLM_LOCAL_DICIONARIO..CIDADES C WHERE C.NOME = P.CIDADE) "
     "AS UF FROM PESSOAS P ORDER BY P.ID",
     {"1|SP", "2|RJ", "3|NULL", "4|NULL"}},
    {"TextComparedWithNumber",
     "SELECT UF FROM QLM_LOCAL_DICIONARIO..CIDADES WHERE UF = 'SP' AND '10' = 10.0 AND "
     "'7' + 1 = 8",
     {"SP"}},
    {"RoundingOfNumeric",
     "SELECT CAST(12.345 AS NUMERIC(10,2)), CAST(-2.5 AS NUMERIC(5,0)), "
     "CAST(0.125E0 AS NUMERIC(5,2))",
     {"12.35|-3|0.13"}},
    {"Modulo", "SELECT 7 % 3, 7 / 2, 7.0 / 2", {"1|3|3.5"}},
    {"Version", "SELECT LEFT(@@VERSION, 20)", {"Microsoft SQL Server"}},
    {"NoFrom", "SELECT 1 + 1, 'a' + 'b', N'ç'", {"2|ab|ç"}},
    {"Union",
     "SELECT NOME FROM PESSOAS WHERE ID = 1 UNION ALL SELECT UF FROM "
     "QLM_LOCAL_DICIONARIO..CIDADES ORDER BY 1",
     {"Ana", "RJ", "SP"}},
    {"Between", "SELECT ID FROM PESSOAS WHERE ID BETWEEN 2 AND 3 ORDER BY ID", {"2", "3"}},
    {"CharPadding", "SELECT UF + '|' FROM QLM_LOCAL_DICIONARIO..CIDADES WHERE UF = 'SP'", {"SP|"}},
    {"ValuesAsATable",
     "SELECT V.N, V.T FROM ( VALUES (2, 'b'), (1, N'ç'), (3, NULL) ) AS V (N, T) ORDER BY V.N",
     {"1|ç", "2|b", "3|NULL"}},
    {"ValuesJoinedUnderTheCollation",
     "SELECT P.ID, V.K FROM PESSOAS P JOIN ( VALUES ('ANA', 1), ('carla', 2), ('x', 3) ) V (NOME, "
     "K) ON P.NOME = V.NOME ORDER BY P.ID",
     {"1|1", "3|2"}},
};

class Queries : public EngineTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(Queries, ReturnRows) {
  session_->ExecuteScript(kPeople);
  auto r = Ok(GetParam().sql);
  EXPECT_EQ(Lines(r), GetParam().rows) << GetParam().sql;
}

// The name function has to give unique names of letters, digits and underscores, which GoogleTest
// demands; FreshDir builds the directory from the same name.
INSTANTIATE_TEST_SUITE_P(Select, Queries, ::testing::ValuesIn(kQueries),
                         [](const auto& i) { return std::string(i.param.name); });

// A built-in function's value and the type its result column is described with.
struct FunctionCase {
  const char* name;
  const char* sql;
  const char* value;
  SqlType type;
  int length;  // characters or bytes; 0 where the type has none
};

// The values come from kPeople. SUM skips nulls: 10.50 + -3.00 is 7.50. COUNT(DISTINCT ...) finds
// A, B, C and Á, four letters, because accents count. SUBSTRING(CIDADE, 5, 99) starts at the fifth
// character of São Paulo, not the fifth byte, and keeps the column's declared length of 30; a
// number turned into text is described with length 8000. The two hash cases differ in their input
// bytes: 'abc' is hashed as one byte per character, the NVARCHAR column as UTF-16.
const FunctionCase kFunctionResults[] = {
    {"CountSkipsNull", "SELECT COUNT(CIDADE) FROM PESSOAS", "2", SqlType::Int, 0},
    {"CountDistinct", "SELECT COUNT(DISTINCT UPPER(LEFT(NOME, 1))) FROM PESSOAS", "4", SqlType::Int,
     0},
    {"SumKeepsScale", "SELECT SUM(SALDO) FROM PESSOAS", "7.50", SqlType::Numeric, 0},
    {"SumOfNulls", "SELECT SUM(SALDO) FROM PESSOAS WHERE ID > 2", "NULL", SqlType::Numeric, 0},
    // Under the server's collation 'Carla' sorts after 'bruno' and 'ÁLVARO' beside 'Ana'.
    {"MaxOfTextUnderCollation", "SELECT MAX(NOME) FROM PESSOAS", "Carla ", SqlType::VarChar, 30},
    {"LenOfNull", "SELECT LEN(CIDADE) FROM PESSOAS WHERE ID = 3", "NULL", SqlType::Int, 0},
    {"LenOfNumber", "SELECT LEN(SALDO) FROM PESSOAS WHERE ID = 2", "2", SqlType::Int, 0},
    {"SubstringKeepsType", "SELECT SUBSTRING(CIDADE, 5, 99) FROM PESSOAS WHERE ID = 1", "Paulo",
     SqlType::NVarChar, 30},
    {"SubstringPastTheEnd", "SELECT SUBSTRING(NOME, 9, 2) FROM PESSOAS WHERE ID = 1", "",
     SqlType::VarChar, 30},
    {"SubstringOfNull", "SELECT SUBSTRING(CIDADE, 1, 2) FROM PESSOAS WHERE ID = 3", "NULL",
     SqlType::NVarChar, 30},
    {"LeftOfNational", "SELECT LEFT(CIDADE, 2) FROM PESSOAS WHERE ID = 1", "Sã", SqlType::NVarChar,
     30},
    {"LeftOfNumber", "SELECT LEFT(ID, 1) FROM PESSOAS WHERE ID = 4", "4", SqlType::VarChar, 8000},
    {"LeftLongerThanText", "SELECT LEFT(NOME, 50) FROM PESSOAS WHERE ID = 2", "bruno",
     SqlType::VarChar, 30},
    {"UpperOfNumber", "SELECT UPPER(ID) FROM PESSOAS WHERE ID = 2", "2", SqlType::VarChar, 8000},
    {"LowerOfNull", "SELECT LOWER(CIDADE) FROM PESSOAS WHERE ID = 4", "NULL", SqlType::NVarChar,
     30},
    {"IsNullTakesTheFirstTypedArgument", "SELECT ISNULL(NULL, CIDADE) FROM PESSOAS WHERE ID = 2",
     "Rio", SqlType::NVarChar, 30},
    {"IsNullOfValue", "SELECT ISNULL(NOME, 'x') FROM PESSOAS WHERE ID = 1", "Ana", SqlType::VarChar,
     30},
    {"DbName", "SELECT DB_NAME()", "QLM_LOCAL_DADOS", SqlType::NVarChar, 128},
    {"DbIdOfMissingDatabase", "SELECT DB_ID('NADA')", "NULL", SqlType::SmallInt, 0},
    {"ObjectIdOfMissingObject", "SELECT OBJECT_ID('NADA')", "NULL", SqlType::Int, 0},
    {"DateAddHours", "SELECT DATEADD(HOUR, -1, NASC) FROM PESSOAS WHERE ID = 1",
     "2001-02-03 03:05:06.789", SqlType::DateTime, 0},
    {"DateAddDaysAcrossLeapDay", "SELECT DATEADD(DAY, 1, '2024-02-28T23:00:00')",
     "2024-02-29 23:00:00.000", SqlType::DateTime, 0},
    {"DateAddOfNull", "SELECT DATEADD(MINUTE, 5, NASC) FROM PESSOAS WHERE ID = 3", "NULL",
     SqlType::DateTime, 0},
    {"HashOfVarcharIsOfItsBytes", "SELECT CONVERT(VARCHAR(64), HASHBYTES('SHA2_256', 'abc'), 2)",
     "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", SqlType::VarChar, 64},
    {"HashOfNvarcharIsOfItsUtf16",
     "SELECT CONVERT(VARCHAR(64), HASHBYTES('SHA2_256', CIDADE), 2) FROM PESSOAS WHERE ID = 2",
     "6AB5C66CB03A4F70DCA7046D1726ADFCD5FEBD881A2A44D7B0D4BEE71A1F3AE3", SqlType::VarChar, 64},
    {"HashOfNull", "SELECT HASHBYTES('SHA2_256', CIDADE) FROM PESSOAS WHERE ID = 3", "NULL",
     SqlType::VarBinary, 32},
    {"BinaryAsHexWithPrefix", "SELECT CONVERT(VARCHAR(10), 0xCAFE, 1)", "0xCAFE", SqlType::VarChar,
     10},
};

class FunctionResults : public EngineTest, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(FunctionResults, ValueAndType) {
  session_->ExecuteScript(kPeople);
  const FunctionCase& c = GetParam();
  auto r = Ok(c.sql);
  EXPECT_EQ(Lines(r), std::vector<std::string>{c.value}) << c.sql;
  // Lines() would give an empty list without a result set, so this check stands before the first
  // access to the columns.
  ASSERT_TRUE(r.result);
  ASSERT_EQ(r.result->columns.size(), 1u);
  EXPECT_EQ(r.result->columns[0].type, c.type) << c.sql;
  if (c.length) {
    EXPECT_EQ(r.result->columns[0].length, c.length) << c.sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Builtins, FunctionResults, ::testing::ValuesIn(kFunctionResults),
                         [](const auto& i) { return std::string(i.param.name); });

struct ErrorCase {
  const char* name;
  const char* sql;
  int number;
  int severity;
  // nullptr leaves the wording open; number and severity are compared in either case.
  const char* message;
};

// T holds the one row 1|um that the test reads back after each error. K has a key of two columns,
// and its rows differ in A alone, so changing y to X makes a duplicate of x.
const char* const kErrorSetup =
    "CREATE TABLE T ( ID INT PRIMARY KEY, NOME VARCHAR(5) NOT NULL, OBS NTEXT, B BINARY(2), "
    "N NVARCHAR(3) );"
    "INSERT INTO T (ID, NOME) VALUES (1, 'um');"
    "CREATE TABLE K ( A VARCHAR(10), B INT, CONSTRAINT PK_K PRIMARY KEY (A, B) );"
    "INSERT INTO K VALUES ('x', 1), ('y', 1)";

// Number 102 has two uses here, told apart by severity: 15 for text that does not parse, 16 for
// SQL the engine does not support. A clashing name is spelled as in the statement, nome and not
// NOME. 'X' collides with the stored 'x' because keys compare under the collation, and the message
// shows the new value. A text too long is reported with the part that would fit: 'abcdefg' in
// VARCHAR(5) gives 'abcde'.
const ErrorCase kErrors[] = {
    {"MissingTable", "SELECT * FROM NADA", 208, 16, "Invalid object name 'NADA'."},
    {"MissingTableInOtherDatabase", "SELECT * FROM QLM_LOCAL_DICIONARIO..NADA WITH(NOLOCK)", 208,
     16, "Invalid object name 'QLM_LOCAL_DICIONARIO..NADA'."},
    {"MissingDatabase", "SELECT * FROM OUTRO..T", 208, 16, "Invalid object name 'OUTRO..T'."},
    {"MissingColumn", "SELECT NADA FROM T", 207, 16, "Invalid column name 'NADA'."},
    {"MissingColumnInWhere", "SELECT ID FROM T WHERE X = 1", 207, 16, "Invalid column name 'X'."},
    {"MissingInsertColumn", "INSERT INTO T (ID, X) VALUES (1, 2)", 207, 16,
     "Invalid column name 'X'."},
    {"UnboundQualifier", "SELECT Z.ID FROM T", 4104, 16,
     "The multi-part identifier \"Z.ID\" could not be bound."},
    {"Syntax", "SELEC 1", 102, 15, "Incorrect syntax near 'SELEC'."},
    {"ConditionExpected", "SELECT * FROM T WHERE 1", 4145, 15, nullptr},
    {"SyntaxNearNumber", "SELECT * FROM T WHERE ID = 1 1", 102, 15, "Incorrect syntax near '1'."},
    {"CreateTableWithoutColumns", "CREATE TABLE NOVA ( \r\n", 102, 15,
     "Incorrect syntax near '('."},
    {"ColumnWithoutType", "ALTER TABLE T ADD NOVA", 173, 15,
     "The definition for column 'NOVA' must include a data type."},
    {"CreateColumnWithoutType", "CREATE TABLE NOVA ( A INT, B )", 173, 15,
     "The definition for column 'B' must include a data type."},
    {"DuplicateAddedColumn", "ALTER TABLE T ADD nome VARCHAR(50)", 2705, 16,
     "Column names in each table must be unique. Column name 'nome' in table 'T' is specified "
     "more than once."},
    {"DuplicateCreatedColumn", "CREATE TABLE NOVA ( A INT, a INT )", 2705, 16,
     "Column names in each table must be unique. Column name 'a' in table 'NOVA' is specified "
     "more than once."},
    {"TableExists", "CREATE TABLE t ( A INT )", 2714, 16,
     "There is already an object named 't' in the database."},
    {"DuplicateKey", "INSERT INTO T (ID, NOME) VALUES (1, 'dois')", 2627, 14, nullptr},
    {"DuplicateCompositeKey", "INSERT INTO K VALUES ('X', 1)", 2627, 14,
     "Violation of PRIMARY KEY constraint 'PK_K'. Cannot insert duplicate key in object "
     "'dbo.K'. The duplicate key value is (X, 1)."},
    {"NullIntoRequired", "INSERT INTO T (ID, NOME) VALUES (2, NULL)", 515, 16,
     "Cannot insert the value NULL into column 'NOME', table 'QLM_LOCAL_DADOS.dbo.T'; column "
     "does not allow nulls. INSERT fails."},
    {"RequiredLeftOut", "INSERT INTO T (ID) VALUES (2)", 515, 16,
     "Cannot insert the value NULL into column 'NOME', table 'QLM_LOCAL_DADOS.dbo.T'; column "
     "does not allow nulls. INSERT fails."},
    {"UpdateToNull", "UPDATE T SET NOME = NULL", 515, 16,
     "Cannot insert the value NULL into column 'NOME', table 'QLM_LOCAL_DADOS.dbo.T'; column "
     "does not allow nulls. UPDATE fails."},
    {"VarcharTooLong", "INSERT INTO T (ID, NOME) VALUES (2, 'abcdefg')", 2628, 16,
     "String or binary data would be truncated in table 'QLM_LOCAL_DADOS.dbo.T', column 'NOME'. "
     "Truncated value: 'abcde'."},
    {"NvarcharTooLong", "UPDATE T SET N = N'ãããã'", 2628, 16,
     "String or binary data would be truncated in table 'QLM_LOCAL_DADOS.dbo.T', column 'N'. "
     "Truncated value: 'ããã'."},
    {"BinaryTooLong", "UPDATE T SET B = 0x010203", 2628, 16, nullptr},
    {"NtextEquals", "SELECT ID FROM T WHERE OBS = 'x'", 402, 16,
     "The data types ntext and varchar are incompatible in the equal to operator."},
    {"NtextEqualsParameter", "SELECT ID FROM T WHERE OBS = N'x'", 402, 16,
     "The data types ntext and nvarchar are incompatible in the equal to operator."},
    {"UnsupportedStatement", "MERGE T USING K ON 1 = 1 WHEN MATCHED THEN DELETE;", 102, 16,
     nullptr},
    {"UnsupportedFunction", "SELECT NEWID()", 102, 16, nullptr},
    {"UnsupportedDatePart", "SELECT DATEADD(WEEK, 1, '2024-01-01')", 102, 16, nullptr},
    {"UnsupportedHashAlgorithm", "SELECT HASHBYTES('MD5', 'x')", 102, 16, nullptr},
    {"HashOfText", "SELECT HASHBYTES('SHA2_256', OBS) FROM T", 8116, 16, nullptr},
    {"ViewOrderedBy", "CREATE VIEW V AS SELECT ID FROM T ORDER BY ID", 102, 16, nullptr},
    {"ViewColumnList", "CREATE VIEW V ( X ) AS SELECT ID FROM T", 102, 16, nullptr},
    {"ViewOfMissingTable", "CREATE VIEW V AS SELECT ID FROM NADA", 208, 16, nullptr},
    {"UnknownFunction", "SELECT FOO(1)", 195, 15,
     "'FOO' is not a recognized built-in function name."},
    {"RefusedFunction", "SELECT GETDATE()", 102, 16,
     "Incorrect syntax near 'GETDATE'. The SQL Server stand-in does not support GETDATE."},
    {"RefusedRight", "SELECT RIGHT(NOME, 1) FROM T", 102, 16,
     "Incorrect syntax near 'RIGHT'. The SQL Server stand-in does not support RIGHT."},
    {"RefusedCurrentTimestamp", "SELECT CURRENT_TIMESTAMP", 102, 16,
     "Incorrect syntax near 'CURRENT_TIMESTAMP'. The SQL Server stand-in does not support "
     "CURRENT_TIMESTAMP."},
    {"RefusedDefaultFunction", "CREATE TABLE D ( A DATETIME DEFAULT GETDATE() )", 102, 16,
     "Incorrect syntax near 'DEFAULT GETDATE()'. The SQL Server stand-in does not support "
     "DEFAULT GETDATE()."},
    {"TooFewArguments", "SELECT LEFT(NOME) FROM T", 174, 15,
     "The left function requires 2 argument(s)."},
    {"TooManyArguments", "SELECT DB_ID('A', 'B')", 174, 15,
     "The db_id function requires 0 argument(s)."},
    {"StarOutsideCount", "SELECT MAX(*) FROM T", 174, 15,
     "The max function requires 1 argument(s)."},
    {"MaxOfNtext", "SELECT MAX(OBS) FROM T", 102, 16,
     "Incorrect syntax near 'MAX of text'. The SQL Server stand-in does not support MAX of text."},
    {"UpperOfNtext", "SELECT UPPER(OBS) FROM T", 8116, 16,
     "Argument data type ntext is invalid for argument 1 of upper function."},
    {"NegativeLeft", "SELECT LEFT(NOME, -1) FROM T", 536, 16,
     "Invalid length parameter passed to the left function."},
    {"NegativeSubstring", "SELECT SUBSTRING(NOME, 1, -1) FROM T", 537, 16,
     "Invalid length parameter passed to the LEFT or SUBSTRING function."},
    {"Raiserror", "RAISERROR('probe failure %d in %s', 16, 3, 42, N'x')", 50000, 16,
     "probe failure 42 in x"},
    {"UndeclaredParameter", "SELECT @P1", 137, 15, "Must declare the scalar variable \"@P1\"."},
    {"DuplicateKeyByUpdate", "UPDATE K SET A = 'X' WHERE A = 'y'", 2627, 14,
     "Violation of PRIMARY KEY constraint 'PK_K'. Cannot insert duplicate key in object "
     "'dbo.K'. The duplicate key value is (X, 1)."},
    {"UnknownProcedure", "EXEC sp_nada", 2812, 16, "Could not find stored procedure 'sp_nada'."},
    {"SystemProcedureNotRun", "EXEC sp_rename 'T', 'U'", 102, 16, nullptr},
    {"CaseSensitiveCollation", "SELECT ID FROM T WHERE NOME = 'UM' COLLATE Latin1_General_CS_AS",
     102, 16, nullptr},
    {"DropMissingTable", "DROP TABLE NADA", 3701, 11,
     "Cannot drop the table 'NADA', because it does not exist or you do not have permission."},
    {"CommitWithoutBegin", "COMMIT", 3902, 16,
     "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {"ExplicitIdentity",
     "CREATE TABLE I ( A INT IDENTITY, B INT ) INSERT INTO I (A, B) VALUES "
     "(1, 1)",
     544, 16,
     "Cannot insert explicit value for identity column in table 'I' when "
     "IDENTITY_INSERT is set to OFF."},
    {"TooFewValues", "INSERT INTO T (ID, NOME) VALUES (5)", 109, 16, nullptr},
    {"LenOfNtext", "SELECT LEN(OBS) FROM T", 8116, 16,
     "Argument data type ntext is invalid for argument 1 of len function."},
    {"OrderByNtext", "SELECT ID FROM T ORDER BY OBS", 306, 16, nullptr},
    {"NotGrouped", "SELECT NOME, COUNT(*) FROM T", 8120, 16,
     "Column 'T.NOME' is invalid in the select list because it is not contained in either an "
     "aggregate function or the GROUP BY clause."},
    {"NotGroupedStar", "SELECT * FROM T GROUP BY ID", 8120, 16, nullptr},
    {"SubqueryWithSeveralRows", "UPDATE T SET NOME = (SELECT A FROM K)", 512, 16,
     "Subquery returned more than 1 value. This is not permitted when the subquery follows =, "
     "!=, <, <= , >, >= or when the subquery is used as an expression."},
    {"TextThatIsNoNumber", "SELECT ID FROM T WHERE NOME = 1", 245, 16,
     "Conversion failed when converting the varchar value 'um' to data type int."},
    {"DivideByZero", "SELECT ID / 0 FROM T", 8134, 16, "Divide by zero error encountered."},
    {"ConversionFails", "INSERT INTO T (ID, NOME) VALUES ('x', 'a')", 245, 16,
     "Conversion failed when converting the varchar value 'x' to data type int."},
    {"ValuesRowsOfOtherWidths", "SELECT * FROM ( VALUES (1, 2), (3) ) AS V (A, B)", 10709, 16,
     "The number of columns for each row in a table value constructor must be the same."},
    {"ValuesWithFewerNames", "SELECT * FROM ( VALUES (1, 2) ) AS V (A)", 8158, 16,
     "'V' has more columns than were specified in the column list."},
    {"ValuesWithMoreNames", "SELECT * FROM ( VALUES (1) ) AS V (A, B)", 8159, 16,
     "'V' has fewer columns than were specified in the column list."},
};

class Errors : public EngineTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(Errors, CarrySqlServerNumbers) {
  session_->ExecuteScript(kErrorSetup);
  const ErrorCase& c = GetParam();
  // An error in the setup would throw from ExecuteScript, so what arrives here belongs to the
  // case's own statement.
  const auto e = Fails(c.sql);
  EXPECT_EQ(e.number, c.number) << e.message;
  EXPECT_EQ(e.severity, c.severity) << e.message;
  if (c.message) {
    EXPECT_EQ(e.message, c.message);
  }
  // A failed statement leaves the table as it was.
  auto rows = Ok("SELECT ID, NOME FROM T");
  EXPECT_EQ(Lines(rows), std::vector<std::string>{"1|um"});
}

INSTANTIATE_TEST_SUITE_P(Statements, Errors, ::testing::ValuesIn(kErrors),
                         [](const auto& i) { return std::string(i.param.name); });

// A variable set from a parameter holds the value its own type gives it, whether the value needs
// converting or not.
TEST_F(EngineTest, VariablesSetFromParameters) {
  const std::vector<Parameter> params = {
      {"@P1", "NVARCHAR(MAX)", std::string("ação longa")},
      {"@P2", "FLOAT", 2.5},
      {"@P3", "VARBINARY(4)", std::vector<std::uint8_t>{0xCA, 0xFE}},
      {"@P4", "NVARCHAR(MAX)", Value{}},
      {"@P5", "NVARCHAR(10)", std::string("12")},
  };
  auto r = Ok(
      "DECLARE @A NVARCHAR(MAX) = @P1, @B FLOAT = @P2, @C VARBINARY(MAX) = @P3, @D NVARCHAR(MAX) "
      "= @P4, @E NVARCHAR(3) = @P1, @F FLOAT = @P5, @G INT = @P5, @H VARCHAR(MAX) = @P1, @I "
      "NVARCHAR(MAX) = @P2; SELECT @A, @B, @C, @D, @E, @F, @G, @H, @I",
      params);
  EXPECT_EQ(Lines(r), (std::vector<std::string>{
                          "ação longa|2.500000|0xCAFE|NULL|açã|12.000000|12|ação longa|2.5"}));
}

// Many variables in one statement, beside texts and names that hold an @: each reads its own value.
TEST_F(EngineTest, ManyVariablesInOneStatement) {
  // @v1 is a prefix of @v10, @v11 and @v12, so putting values in by plain text replacement would
  // damage the longer names. The literal and the column name [@v3] must stay untouched as well.
  std::string declare = "DECLARE ", select = "SELECT '@v1 and @v2''s' AS [@v3], ";
  for (int k = 1; k <= 12; ++k) {
    // Variable k gets k * 10 and the list is read back from 12 to 1, so a mix-up of two variables
    // changes the row; the last column is 10 + 120.
    declare += (k > 1 ? ", @v" : "@v") + std::to_string(k) + " INT = " + std::to_string(k * 10);
    select += "@v" + std::to_string(13 - k) + (k < 12 ? ", " : "");
  }
  auto r = Ok(declare + "; " + select + ", @v1 + @v12");
  EXPECT_EQ(Lines(r),
            std::vector<std::string>{"@v1 and @v2's|120|110|100|90|80|70|60|50|40|30|20|10|130"});
}

TEST_F(EngineTest, IdentityDefaultsAndTypedParameters) {
  Ok("CREATE TABLE SYNC_QLM_LOCAL ( ID NUMERIC(15) IDENTITY PRIMARY KEY, EMPRESA NUMERIC(15,2), "
     "LOG NTEXT, ERRO NTEXT, QUANDO DATETIME, FLAG VARCHAR(1) DEFAULT 'N', BIN BINARY(4), "
     "QTD INT DEFAULT 0 NOT NULL )");
  // The parameters come in types other than their columns': 12.345 is rounded to 12.35 by
  // NUMERIC(15,2), the seven decimals of the DATETIME2 are cut to .123, and two bytes are padded
  // with zeros to BINARY(4). The statement writes @p4 in lower case, so parameter names ignore
  // case.
  const std::vector<Parameter> params = {
      {"@P1", "FLOAT", 12.345},
      {"@P2", "NVARCHAR(MAX)", std::string("linha 1\r\nlinha 2 ação")},
      {"@P3", "NVARCHAR(MAX)", Value{}},
      {"@P4", "DATETIME2", std::string("2024-05-06 07:08:09.1234567")},
      {"@P5", "VARBINARY(4)", std::vector<std::uint8_t>{0xCA, 0xFE}},
  };
  auto ins =
      Ok("INSERT INTO SYNC_QLM_LOCAL ( EMPRESA , LOG , ERRO, QUANDO, BIN ) VALUES "
         "( @P1 , @P2 , @P3, @p4, @P5 )",
         params);
  EXPECT_EQ(ins.row_count, 1);
  EXPECT_EQ(ins.command, standin::kCmdInsert);
  Ok("INSERT INTO SYNC_QLM_LOCAL ( EMPRESA ) VALUES ( 7 )");
  // @@IDENTITY is one value for the session, the 2 of the last insert, and so repeats in both
  // rows. The second row shows the defaults N and 0 beside nulls for the columns left out.
  auto r =
      Ok("SELECT ID, EMPRESA, LOG, ERRO, QUANDO, FLAG, BIN, QTD, @@IDENTITY FROM "
         "SYNC_QLM_LOCAL ORDER BY ID");
  EXPECT_EQ(Lines(r), (std::vector<std::string>{
                          "1|12.35|linha 1\r\nlinha 2 ação|NULL|2024-05-06 07:08:09.123|N|"
                          "0xCAFE0000|0|2",
                          "2|7.00|NULL|NULL|NULL|N|NULL|0|2",
                      }));
  const auto& c = r.result->columns;
  EXPECT_EQ(c[0].type, SqlType::Numeric);
  EXPECT_EQ(c[0].precision, 15);
  EXPECT_EQ(c[0].scale, 0);
  EXPECT_FALSE(c[0].nullable);
  EXPECT_EQ(c[1].type, SqlType::Numeric);
  EXPECT_EQ(c[1].scale, 2);
  EXPECT_EQ(c[2].type, SqlType::NText);
  EXPECT_EQ(c[2].table, "SYNC_QLM_LOCAL");
  EXPECT_EQ(c[4].type, SqlType::DateTime);
  EXPECT_EQ(c[5].type, SqlType::VarChar);
  EXPECT_EQ(c[5].length, 1);
  EXPECT_EQ(c[6].type, SqlType::Binary);
  EXPECT_EQ(c[6].length, 4);
  EXPECT_EQ(c[7].type, SqlType::Int);
  EXPECT_FALSE(c[7].nullable);

  // A parameter compared with a column of its own kind.
  auto found =
      Ok("SELECT COUNT(*) FROM SYNC_QLM_LOCAL WHERE QUANDO = @P1 AND EMPRESA = @P2",
         {{"@P1", "DATETIME2", std::string("2024-05-06 07:08:09.123")}, {"@P2", "FLOAT", 12.35}});
  // The stored values were rounded and cut on insert, so the search uses 12.35 and .123; the
  // original 12.345 would not match.
  EXPECT_EQ(Lines(found), std::vector<std::string>{"1"});
}

TEST_F(EngineTest, IdentityNotKeyAndSeed) {
  Ok("CREATE TABLE A ( CODIGO VARCHAR(10) PRIMARY KEY, N INT IDENTITY(10, 5) )");
  // Seed 10 and step 5 give 10, 15, 20, across two VALUES rows and an INSERT from SELECT alike.
  Ok("INSERT INTO A (CODIGO) VALUES ('x'), ('y'); INSERT INTO A (CODIGO) SELECT 'z'");
  EXPECT_EQ(Lines(Ok("SELECT CODIGO, N FROM A ORDER BY N")),
            (std::vector<std::string>{"x|10", "y|15", "z|20"}));
  Ok("CREATE TABLE B ( N INT IDENTITY(100,1) PRIMARY KEY, V INT )");
  // Number 100 is used up by the deleted row, so the next one is 101: the counter does not go back
  // when the table is emptied.
  Ok("INSERT INTO B (V) VALUES (1); DELETE FROM B; INSERT INTO B (V) VALUES (2)");
  EXPECT_EQ(Lines(Ok("SELECT N, V FROM B")), std::vector<std::string>{"101|2"});
  // With IDENTITY_INSERT on, a given value is taken as it is; without it the same insert is error
  // 544, as among the error cases.
  Ok("SET IDENTITY_INSERT B ON; INSERT INTO B (N, V) VALUES (500, 3); SET IDENTITY_INSERT B OFF");
  EXPECT_EQ(Lines(Ok("SELECT MAX(N) FROM B")), std::vector<std::string>{"500"});
}

TEST_F(EngineTest, AlterTableAddsColumnsToCatalogue) {
  Ok("CREATE TABLE T ( A INT ); INSERT INTO T VALUES (1)");
  // The row already there gets NULL in B despite its default, because adding a column fills in the
  // default only where the column is NOT NULL; C therefore reads 0.00. A row inserted later gets
  // both defaults.
  Ok("ALTER TABLE T ADD B VARCHAR(20) DEFAULT 'novo', C NUMERIC(15,2) DEFAULT 0 NOT NULL");
  Ok("INSERT INTO T (A) VALUES (2)");
  EXPECT_EQ(Lines(Ok("SELECT A, B, C FROM T ORDER BY A")),
            (std::vector<std::string>{"1|NULL|0.00", "2|novo|0.00"}));
  std::string sql(ortanvel::testing::kColumnCatalogueSql);
  sql.replace(sql.find(":TABELA"), 7, "@P1");
  EXPECT_EQ(Lines(Ok(sql, {{"@P1", "NVARCHAR(4000)", std::string("T")}})),
            (std::vector<std::string>{"1|A|NULL|NULL|0|N|NULL", "2|B|A|20|0|N|novo",
                                      "3|C|N|15|2|S|(0)"}));
  // An identity column numbers the existing rows and goes on from there.
  Ok("ALTER TABLE T ADD N NUMERIC(15) IDENTITY");
  Ok("INSERT INTO T (A) VALUES (3)");
  EXPECT_EQ(Lines(Ok("SELECT A, N FROM T ORDER BY A")),
            (std::vector<std::string>{"1|1", "2|2", "3|3"}));
  // A table may have one identity column, and N already is it.
  EXPECT_EQ(Fails("ALTER TABLE T ADD M INT IDENTITY").number, 2744);
  // A NOT NULL column without a default on a table with rows is refused.
  EXPECT_EQ(Fails("ALTER TABLE T ADD D INT NOT NULL").number, 4901);
  // Added NOT NULL columns are enforced although SQLite cannot declare them.
  Ok("CREATE TABLE E ( A INT ); ALTER TABLE E ADD D INT NOT NULL");
  EXPECT_EQ(Fails("INSERT INTO E (A) VALUES (1)").number, 515);
}

TEST_F(EngineTest, UpdateDeleteCountsAndNocount) {
  Ok("CREATE TABLE T ( ID INT PRIMARY KEY, V VARCHAR(10) ); "
     "INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  auto up = Ok("UPDATE T SET V = V + 'x' WHERE ID >= 2");
  EXPECT_EQ(up.row_count, 2);
  EXPECT_EQ(up.command, standin::kCmdUpdate);
  // The update made bx and cx; BX finds bx since comparisons ignore case.
  auto del = Ok("DELETE FROM T WHERE V = 'BX'");
  EXPECT_EQ(del.row_count, 1);
  EXPECT_EQ(del.command, standin::kCmdDelete);
  auto results = session_->ExecuteBatch("SET NOCOUNT ON; UPDATE T SET V = 'z'; SELECT @@ROWCOUNT");
  ASSERT_EQ(results.size(), 3u);
  // NOCOUNT withholds the count from the client, yet @@ROWCOUNT in the next statement still reads
  // 2. The SET has a result of its own, which puts the UPDATE at index 1.
  EXPECT_FALSE(results[1].row_count);
  EXPECT_EQ(Lines(results[2]), std::vector<std::string>{"2"});
  Ok("SET NOCOUNT OFF");
  // A statement that fails leaves @@ROWCOUNT at 0, not at the count before it.
  results = session_->ExecuteBatch(
      "UPDATE T SET V = 'y'; UPDATE T SET V = 'longer than ten'; SELECT @@ROWCOUNT");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[1].error);
  EXPECT_EQ(Lines(results[2]), std::vector<std::string>{"0"});
  EXPECT_EQ(Ok("DELETE T").row_count, 2);
}

TEST_F(EngineTest, UpdateFromJoin) {
  Ok("CREATE TABLE T ( ID INT PRIMARY KEY, V VARCHAR(10) ); "
     "CREATE TABLE QLM_LOCAL_DICIONARIO..S ( ID INT, V VARCHAR(10) ); "
     "INSERT INTO T VALUES (1, 'a'), (2, 'b'); INSERT INTO QLM_LOCAL_DICIONARIO..S VALUES (2, "
     "'novo')");
  // The target is named by its alias A. Of the two rows in T, ID 2 has a partner in S, so one row
  // is counted and row 1 stays as it was.
  auto r = Ok("UPDATE A SET V = B.V FROM T A JOIN QLM_LOCAL_DICIONARIO..S B ON B.ID = A.ID");
  EXPECT_EQ(r.row_count, 1);
  Ok("UPDATE T SET V = S.V + '!' FROM QLM_LOCAL_DICIONARIO..S S WHERE S.ID = T.ID");
  EXPECT_EQ(Lines(Ok("SELECT V FROM T ORDER BY ID")), (std::vector<std::string>{"a", "novo!"}));
  // Joined with rows of values held in variables.
  r =
      Ok("DECLARE @a VARCHAR(10) = 'A', @b VARCHAR(10) = 'um'; UPDATE R SET V = X.V FROM T AS R "
         "JOIN ( VALUES ('NOVO!', @b), (@a, 'b') ) AS X (OLD, V) ON R.V = X.OLD");
  // Row 1 held a and meets @a = 'A' under the collation, giving b; row 2 held novo! and meets
  // 'NOVO!', giving the value of @b, um.
  EXPECT_EQ(Lines(Ok("SELECT V FROM T ORDER BY ID")), (std::vector<std::string>{"b", "um"}));
}

// The statement the data layer sends to post an edited row of a table without a key.
TEST_F(EngineTest, PostOfAnEditedRow) {
  Ok("CREATE TABLE QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL ( SQL VARCHAR(50), INSTRUCOES NTEXT, "
     "VALOR NUMERIC(15,2), QUANDO DATETIME )");
  // Both rows share SQL = 'SYNC_A', so the update has to use the other columns to find the one it
  // means.
  Ok("INSERT INTO QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL VALUES ('SYNC_A', N'texto ç', 12.5, "
     "'2020-01-02 03:04:05'), ('SYNC_A', N'outro', 1, NULL)");
  // Without a key, the old value of each column serves as the condition. INSTRUCOES is cast
  // because NTEXT cannot be compared with =, which is error 402. The VARCHAR values are converted
  // to the column types: '12.50' equals the stored 12.5.
  auto r =
      Ok("UPDATE [QLM_LOCAL_DICIONARIO]..[INSTRUCOES_SQL] SET [INSTRUCOES] = @P1 WHERE "
         "CAST([INSTRUCOES] AS NVARCHAR(MAX)) = @P2 AND [SQL] = @P3 AND [VALOR] = @P4 AND "
         "[QUANDO] = @P5",
         {{"@P1", "NVARCHAR(MAX)", std::string("novo")},
          {"@P2", "NVARCHAR(MAX)", std::string("texto ç")},
          {"@P3", "VARCHAR(MAX)", std::string("SYNC_A")},
          {"@P4", "VARCHAR(MAX)", std::string("12.50")},
          {"@P5", "VARCHAR(MAX)", std::string("2020-01-02 03:04:05.000")}});
  // Exactly one row: more would mean that an unrelated row was overwritten, none that the old
  // values did not match.
  EXPECT_EQ(r.row_count, 1);
  EXPECT_EQ(Lines(Ok("SELECT INSTRUCOES FROM QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL ORDER BY VALOR")),
            (std::vector<std::string>{"outro", "novo"}));
}

TEST_F(EngineTest, SeveralStatementsStopAtFirstError) {
  auto results = session_->ExecuteBatch(
      "CREATE TABLE T ( A INT )\nINSERT INTO T VALUES (1)\n"
      "INSERT INTO T VALUES (2); SELECT * FROM T\n\nSELECT * FROM NADA\nINSERT INTO T VALUES (3)");
  // Create, two inserts, the select and the error make five; the insert of 3 did not run, as the
  // missing table ends the batch.
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[1].row_count, 1);
  EXPECT_EQ(Lines(results[3]), (std::vector<std::string>{"1", "2"}));
  ASSERT_TRUE(results[4].error);
  EXPECT_EQ(results[4].error->number, 208);
  EXPECT_EQ(results[4].error->line, 5);
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM T")), std::vector<std::string>{"2"});
  // Statement-level errors let the batch go on, as in SQL Server.
  auto goes_on = session_->ExecuteBatch(
      "RAISERROR('first problem', 16, 1); INSERT INTO T VALUES (7); "
      "RAISERROR('second problem', 16, 2); SELECT COUNT(*) FROM T");
  // RAISERROR with severity 16 does not end the batch, so both errors and both other statements
  // have results. The count is 3: rows 1, 2 and 7.
  ASSERT_EQ(goes_on.size(), 4u);
  ASSERT_TRUE(goes_on[0].error);
  EXPECT_EQ(goes_on[0].error->message, "first problem");
  EXPECT_EQ(goes_on[1].row_count, 1);
  ASSERT_TRUE(goes_on[2].error);
  EXPECT_EQ(goes_on[2].error->state, 2);
  EXPECT_EQ(Lines(goes_on[3]), std::vector<std::string>{"3"});
  Ok("DELETE FROM T WHERE A = 7");
  // A syntax error anywhere runs nothing of the batch.
  auto bad = session_->ExecuteBatch("INSERT INTO T VALUES (4) SELEC 1");
  // The INSERT before the fault gave no result either, because the batch is parsed as a whole
  // before its first statement runs.
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].error->number, 102);
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM T")), std::vector<std::string>{"2"});
}

TEST_F(EngineTest, ConditionalStatements) {
  Ok("IF NOT EXISTS (SELECT * FROM SYSOBJECTS WHERE NAME = 'T' AND XTYPE = 'U') "
     "CREATE TABLE T ( A INT )");
  // The same text again: the condition now fails and the CREATE is skipped, where it would
  // otherwise be error 2714. Ok() needs a result, so a skipped IF still yields one.
  Ok("IF NOT EXISTS (SELECT * FROM SYSOBJECTS WHERE NAME = 'T' AND XTYPE = 'U') "
     "CREATE TABLE T ( A INT )");
  // OBJECT_ID is no longer null, so the ELSE branch runs and inserts row 1, on which the next IF
  // depends.
  Ok("IF OBJECT_ID('T') IS NULL CREATE TABLE T ( A INT ) ELSE INSERT INTO T VALUES (1)");
  Ok("IF EXISTS (SELECT 1 FROM T WHERE A = 1) BEGIN INSERT INTO T VALUES (2); "
     "INSERT INTO T VALUES (3) END ELSE INSERT INTO T VALUES (99)");
  // T does not exist in QLM_LOCAL_DICIONARIO, so OBJECT_ID gives NULL there and the table of the
  // session's database must survive.
  Ok("IF OBJECT_ID('QLM_LOCAL_DICIONARIO..T') IS NOT NULL DROP TABLE T");
  EXPECT_EQ(Lines(Ok("SELECT A FROM T ORDER BY A")), (std::vector<std::string>{"1", "2", "3"}));
  Ok("IF OBJECT_ID('dbo.T', 'U') IS NOT NULL DROP TABLE T");
  EXPECT_EQ(Fails("SELECT * FROM T").number, 208);
}

// @@ERROR holds the number of the last statement's error, and 0 after one that succeeded.
TEST_F(EngineTest, ErrorNumberOfTheLastStatement) {
  // A RAISERROR with a text of its own has number 50000. The IF reads it before SELECT 'sim'
  // succeeds and sets @@ERROR back to 0 for the last statement.
  auto results = session_->ExecuteBatch(
      "RAISERROR('recusado', 16, 1); IF @@ERROR = 50000 SELECT 'sim' ELSE SELECT 'nao'; SELECT "
      "@@ERROR");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(Lines(results[1]), std::vector<std::string>{"sim"});
  EXPECT_EQ(Lines(results[2]), std::vector<std::string>{"0"});
}

// RETURN ends the batch (or the dynamic text) it runs in, whatever block it stands in; the
// statements after it never run.
TEST_F(EngineTest, ReturnEndsItsBatch) {
  Ok("CREATE TABLE T ( A INT )");
  auto results = session_->ExecuteBatch(
      "INSERT INTO T VALUES (1) IF 1 = 1 BEGIN INSERT INTO T VALUES (2) RETURN END\n"
      "INSERT INTO T VALUES (3); SELECT 1");
  // The two results are the inserts of 1 and 2; RETURN adds none.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[1].error);
  // RETURN ends the text given to sp_executesql and not the batch that called it: 5 is left out, 6
  // goes in.
  Ok("EXEC sp_executesql N'INSERT INTO T VALUES (4); RETURN; INSERT INTO T VALUES (5)'; "
     "INSERT INTO T VALUES (6)");
  Ok("INSERT INTO T VALUES (7); RETURN");
  EXPECT_EQ(Lines(Ok("SELECT A FROM T ORDER BY A")),
            (std::vector<std::string>{"1", "2", "4", "6", "7"}));
}

TEST_F(EngineTest, ModulesAreStoredAndTriggersRun) {
  // The body names a table that does not exist. Creating the procedure must succeed all the same,
  // as names in a body are looked up when it runs; it is not run here.
  const std::string proc =
      "CREATE PROCEDURE dbo.SP_TESTE @X INT AS\nBEGIN\n  DELETE FROM NADA; SELECT 1;\nEND";
  Ok(proc);
  auto r =
      Ok("SELECT O.XTYPE, M.TEXT FROM SYSOBJECTS O JOIN SYSCOMMENTS M ON M.ID = O.ID "
         "WHERE O.NAME = 'sp_teste'");
  EXPECT_EQ(Lines(r), std::vector<std::string>{"P |" + proc});
  EXPECT_EQ(Fails(proc).number, 2714);
  // The new definition replaces the stored text as a whole, with its ALTER PROCEDURE wording.
  Ok("ALTER PROCEDURE SP_TESTE AS SELECT 2");
  EXPECT_EQ(Lines(Ok("SELECT TEXT FROM SYSCOMMENTS WHERE ID = OBJECT_ID('SP_TESTE')")),
            std::vector<std::string>{"ALTER PROCEDURE SP_TESTE AS SELECT 2"});
  Ok("CREATE FUNCTION F1 (@A INT) RETURNS INT AS BEGIN RETURN @A END");
  Ok("CREATE FUNCTION F2 () RETURNS TABLE AS RETURN SELECT 1 AS X");
  Ok("CREATE TABLE T ( A INT )");
  Ok("CREATE TRIGGER TR_T ON T FOR INSERT AS DELETE FROM T");
  Ok("CREATE VIEW V_T AS SELECT * FROM T");
  // The kinds are told apart by their definition: F1 returns a scalar (FN), F2 is an inline table
  // function (IF).
  EXPECT_EQ(Lines(Ok("SELECT NAME, XTYPE FROM SYSOBJECTS WHERE NAME IN ('F1', 'F2', 'TR_T', "
                     "'V_T') ORDER BY NAME")),
            (std::vector<std::string>{"F1|FN", "F2|IF", "TR_T|TR", "V_T|V "}));
  // The trigger runs after the insert (it empties the table).
  Ok("INSERT INTO T VALUES (1)");
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM T")), std::vector<std::string>{"0"});
  Ok("DROP PROCEDURE SP_TESTE");
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM SYSOBJECTS WHERE NAME = 'SP_TESTE'")),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM SYSCOMMENTS WHERE TEXT LIKE 'ALTER PROC%'")),
            std::vector<std::string>{"0"});
  // CREATE PROCEDURE has to open its batch; after another statement it is error 111.
  EXPECT_EQ(Fails("SELECT 1 CREATE PROCEDURE P2 AS SELECT 1").number, 111);
}

TEST_F(EngineTest, PrimaryKeysProcedure) {
  Ok("CREATE TABLE INSTRUCOES_SQL ( SQL VARCHAR(50) NOT NULL, INSTRUCOES NTEXT, "
     "CONSTRAINT PK_INSTRUCOES PRIMARY KEY (SQL) )");
  Ok("CREATE TABLE QLM_LOCAL_DICIONARIO..K2 ( B INT, A INT, PRIMARY KEY (A, B) )");
  // Called directly with parameters here and through EXEC below, so both ways in are covered. The
  // table name given in lower case comes back in its declared spelling.
  auto r = session_->CallProcedure(
      "sp_pkeys", {{"@table_name", "NVARCHAR(128)", std::string("instrucoes_sql")}});
  ASSERT_EQ(r.size(), 1u);
  ASSERT_FALSE(r[0].error);
  EXPECT_EQ(Lines(r[0]),
            std::vector<std::string>{"QLM_LOCAL_DADOS|dbo|INSTRUCOES_SQL|SQL|1|PK_INSTRUCOES"});
  const auto& c = r[0].result->columns;
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[4].name, "KEY_SEQ");
  EXPECT_EQ(c[4].type, SqlType::SmallInt);
  auto other =
      Ok("EXEC sp_pkeys @table_name = N'K2', @table_owner = N'dbo', "
         "@table_qualifier = N'QLM_LOCAL_DICIONARIO'");
  // K2 declares B before A but its key is (A, B): the rows follow the order of the key, so A comes
  // first.
  ASSERT_EQ(other.result->rows.size(), 2u);
  EXPECT_EQ(Text(other.result->rows[0][3]), "A");
  EXPECT_EQ(Text(other.result->rows[1][3]), "B");
  EXPECT_TRUE(Ok("EXEC sp_pkeys N'NADA'").result->rows.empty());
}

TEST_F(EngineTest, DynamicSql) {
  Ok("CREATE TABLE T ( A INT, B NVARCHAR(10) )");
  // The second argument declares the parameters of the inner text; values follow by name here and
  // by position in the SELECT below.
  Ok("EXEC sp_executesql N'INSERT INTO T VALUES (@a, @b)', N'@a INT, @b NVARCHAR(10)', @a = 1, "
     "@b = N'um'");
  Ok("EXECUTE ('INSERT INTO T VALUES (2, ''dois'')')");
  // Options that do not bear on the rows, such as CLUSTERED, PAD_INDEX and ON [PRIMARY], must
  // parse; the test asks nothing more of them.
  Ok("CREATE TABLE K ( A INT NOT NULL, N VARCHAR(5) COLLATE SQL_Latin1_General_CP1_CI_AS, "
     "CONSTRAINT PK_K PRIMARY KEY CLUSTERED (A ASC) WITH (PAD_INDEX = OFF) ON [PRIMARY] ) "
     "ON [PRIMARY]");
  auto r = Ok("EXEC sp_executesql N'SELECT B FROM T WHERE A = @x ORDER BY A', N'@x INT', 2");
  EXPECT_EQ(Lines(r), std::vector<std::string>{"dois"});
}

TEST_F(EngineTest, Variables) {
  Ok("CREATE TABLE T ( A INT, B NVARCHAR(10) ); INSERT INTO T VALUES (1, N'um'), (2, N'dois')");
  // A value too long for a variable is cut without an error, 'abcdef' to 'abc', unlike in a
  // column, where it is error 2628. @N becomes 2, so row (3, 'abc') is inserted; 2.25 in
  // NUMERIC(5,1) is 2.3. The last SELECT takes A > 1, rows 2 and 3.
  auto r =
      Ok("DECLARE @N INT, @S NVARCHAR(3) = N'abcdef', @V NUMERIC(5,1)\n"
         "SELECT @N = MAX(A) FROM T\nSET @V = 2.25\n"
         "IF @N = 2 BEGIN INSERT INTO T VALUES (@N + 1, @S) END\n"
         "SELECT A, B, @V FROM T WHERE A > @N - 1 ORDER BY A");
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"2|dois|2.3", "3|abc|2.3"}));
  // Variable names ignore case, so @x repeats @X. The next two errors are a variable that was not
  // declared and a SELECT that mixes assigning with returning rows.
  EXPECT_EQ(Fails("DECLARE @X INT; DECLARE @x INT").number, 134);
  EXPECT_EQ(Fails("SET @Y = 1").number, 137);
  EXPECT_EQ(Fails("DECLARE @X INT; SELECT @X = A, B FROM T").number, 141);
}

TEST_F(EngineTest, TemporaryTablesAndSelectInto) {
  Ok("CREATE TABLE T ( A INT, B NVARCHAR(10), C NUMERIC(9,2), D NTEXT ); "
     "INSERT INTO T VALUES (1, N'um', 1.5, N'x'), (2, N'dois', NULL, NULL)");
  // The new table takes its column types from the select list, with the expression B + N'!'
  // becoming NVARCHAR and the literal 'fixo' VARCHAR; the checks on c[1] to c[4] rest on this.
  Ok("SELECT A, B + N'!' AS B2, C, D, 'fixo' AS E INTO #COPIA FROM T WHERE A > 0");
  auto r = Ok("SELECT * FROM #COPIA ORDER BY A");
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"1|um!|1.50|x|fixo", "2|dois!|NULL|NULL|fixo"}));
  const auto& c = r.result->columns;
  EXPECT_EQ(c[1].type, SqlType::NVarChar);
  EXPECT_EQ(c[2].type, SqlType::Numeric);
  EXPECT_EQ(c[2].scale, 2);
  EXPECT_EQ(c[3].type, SqlType::NText);
  EXPECT_EQ(c[4].type, SqlType::VarChar);
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM tempdb..SYSOBJECTS WHERE NAME = '#COPIA'")),
            std::vector<std::string>{"1"});
  Ok("IF OBJECT_ID('tempdb..#COPIA') IS NOT NULL DROP TABLE #COPIA");
  EXPECT_EQ(Fails("SELECT * FROM #COPIA").number, 208);
  // A #table belongs to its session.
  Ok("CREATE TABLE #MINHA ( A INT PRIMARY KEY ); INSERT INTO #MINHA VALUES (1)");
  Session other(*engine_, "QLM_LOCAL_DADOS");
  EXPECT_EQ(other.ExecuteBatch("SELECT * FROM #MINHA").back().error->number, 208);
  EXPECT_EQ(Fails("INSERT INTO #MINHA VALUES (1)").number, 2627);
  // The expression A + 1 has no alias, and a table cannot be made with an unnamed column.
  EXPECT_EQ(Fails("SELECT A + 1 INTO #SEM_NOME FROM T").number, 1038);
}

TEST_F(EngineTest, BatchTransactions) {
  Ok("CREATE TABLE T ( A INT )");
  Ok("BEGIN TRAN; INSERT INTO T VALUES (1); ROLLBACK");
  Ok("BEGIN TRANSACTION; INSERT INTO T VALUES (2); COMMIT TRANSACTION");
  EXPECT_EQ(Lines(Ok("SELECT A FROM T")), std::vector<std::string>{"2"});
  // From here the transaction is opened through the session's methods and spans several batches,
  // unlike the two above, which begin and end inside one.
  session_->BeginTransaction();
  EXPECT_TRUE(session_->InTransaction());
  Ok("INSERT INTO T VALUES (3)");
  // A failing statement inside a transaction undoes itself only.
  Fails("INSERT INTO T VALUES ('x')");
  session_->Rollback();
  EXPECT_FALSE(session_->InTransaction());
  session_->BeginTransaction();
  Ok("INSERT INTO T VALUES (4)");
  session_->Commit();
  EXPECT_EQ(Lines(Ok("SELECT A FROM T ORDER BY A")), (std::vector<std::string>{"2", "4"}));
}

TEST_F(EngineTest, SessionsSeeEachOthersCommittedRows) {
  Ok("CREATE TABLE T ( ID INT PRIMARY KEY, WHO VARCHAR(10) )");
  // The name is matched without regard to case, and Database() returns the spelling it was created
  // with.
  Session other(*engine_, "qlm_local_dados");
  EXPECT_EQ(other.Database(), "QLM_LOCAL_DADOS");
  // Uncommitted rows stay invisible to the other session.
  session_->BeginTransaction();
  Ok("INSERT INTO T VALUES (0, 'tx')");
  // The reader must answer with the last committed state, 0 rows, rather than wait for the open
  // transaction.
  auto before = other.ExecuteBatch("SELECT COUNT(*) FROM T");
  EXPECT_EQ(Lines(before.back()), std::vector<std::string>{"0"});
  session_->Commit();
  EXPECT_EQ(Lines(other.ExecuteBatch("SELECT COUNT(*) FROM T").back()),
            std::vector<std::string>{"1"});

  // Two threads writing at once, each in its own session; a second engine on the same
  // directory stands for another process.
  Engine second(dir_);
  std::atomic<int> failures{0};
  // Each thread opens its own session, and the bases 1000 and 2000 keep the IDs apart (1001 to
  // 1050, 2001 to 2050), so a failure can come from locking but not from a duplicate key. Failures
  // are counted in an atomic because both threads add to them.
  auto writer = [&](Engine& e, int base) {
    Session s(e, "QLM_LOCAL_DADOS");
    for (int i = 1; i <= 50; ++i) {
      auto r = s.ExecuteBatch("INSERT INTO T VALUES (" + std::to_string(base + i) + ", 'w')");
      if (r.empty() || r.back().error) ++failures;
    }
  };
  std::thread a(writer, std::ref(*engine_), 1000);
  std::thread b(writer, std::ref(second), 2000);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM T")), std::vector<std::string>{"101"});
  Session third(second, "QLM_LOCAL_DICIONARIO");
  // Reads the rows through the second engine and from another database, so neither engine may rely
  // on a private view of the files.
  EXPECT_EQ(Lines(third.ExecuteBatch("SELECT COUNT(*) FROM QLM_LOCAL_DADOS..T").back()),
            std::vector<std::string>{"101"});
}

TEST_F(EngineTest, DatabasesAreFilesFoundByName) {
  EXPECT_EQ(engine_->FindDatabase("qlm_local_dicionario"), "QLM_LOCAL_DICIONARIO");
  EXPECT_FALSE(engine_->FindDatabase("NADA"));
  EXPECT_EQ(engine_->Databases(),
            (std::vector<std::string>{"QLM_LOCAL_DADOS", "QLM_LOCAL_DICIONARIO"}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "QLM_LOCAL_DADOS.sqlite"));
  // A name becomes a file name, as the line above shows, so one with blanks or a semicolon is
  // refused.
  EXPECT_THROW(engine_->CreateDatabase("bad name; x"), std::invalid_argument);
  // A database created after a session opened is reachable from it.
  engine_->CreateDatabase("QLM_CONFIG");
  Ok("CREATE TABLE QLM_CONFIG..ACESSOS ( BANCO_DE_DADOS VARCHAR(100), SERVIDOR VARCHAR(100) )");
  Ok("INSERT INTO QLM_CONFIG.dbo.ACESSOS VALUES ('QLM_LOCAL_DADOS', 'srv')");
  Session config(*engine_, "QLM_CONFIG");
  auto r = config.ExecuteBatch(std::string(ortanvel::contract::kSiteRowSql));
  EXPECT_EQ(Lines(r.back()), std::vector<std::string>{"QLM_LOCAL_DADOS|srv"});
  // Opening a session does not create the database: an unknown name throws.
  EXPECT_THROW(Session(*engine_, "NADA"), std::runtime_error);
  // CREATE DATABASE makes a new file, reachable by name at once.
  Ok("IF DB_ID('QLM_CENTRAL') IS NULL CREATE DATABASE QLM_CENTRAL");
  EXPECT_EQ(engine_->FindDatabase("qlm_central"), "QLM_CENTRAL");
  Ok("CREATE TABLE QLM_CENTRAL..X ( A INT ); INSERT INTO QLM_CENTRAL..X VALUES (1)");
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM QLM_CENTRAL..X")), std::vector<std::string>{"1"});
  EXPECT_EQ(Fails("CREATE DATABASE QLM_CENTRAL").number, 1801);
}

// The same statement texts run again and again, across what changes under a compiled statement:
// its table altered, dropped and made anew by another session, a failure in between, parameters
// with other values, more texts than are kept, and more databases than are attached at once.
TEST_F(EngineTest, RepeatedStatementsFollowWhatChangedUnderThem) {
  Session other(*engine_, "QLM_LOCAL_DADOS");
  // The lambda returns nothing, which ASSERT_FALSE requires since it leaves by a plain return.
  const auto other_ok = [&](const std::string& sql) {
    auto r = other.ExecuteBatch(sql);
    ASSERT_FALSE(r.empty());
    EXPECT_FALSE(r.back().error) << sql << "\n -> " << r.back().error->message;
  };
  const std::string insert = "INSERT INTO T ( ID ) VALUES ( 1 )";
  const std::string select = "SELECT * FROM T ORDER BY ID";
  Ok("CREATE TABLE T ( ID INT PRIMARY KEY, A VARCHAR(5) )");
  // The same text runs three times: it succeeds, fails on the duplicate key, and succeeds again
  // once the row is gone. A failure must not leave the statement unusable.
  Ok(insert);
  EXPECT_EQ(Fails(insert).number, 2627);
  Ok("DELETE FROM T");
  Ok(insert);
  EXPECT_EQ(Lines(Ok(select)), std::vector<std::string>{"1|NULL"});

  // The table changes through the other session, so nothing in this session's own batches
  // announces it; SELECT * must nevertheless show the new column B, filled with 7 for the row
  // already there.
  other_ok("ALTER TABLE T ADD B INT NOT NULL DEFAULT 7");
  EXPECT_EQ(Lines(Ok(select)), std::vector<std::string>{"1|NULL|7"});
  other_ok("DROP TABLE T");
  EXPECT_EQ(Fails(insert).number, 208);
  EXPECT_EQ(Fails(select).number, 208);
  // The new T shares its name and an ID column with the old one. The insert leaves out C, which is
  // NOT NULL here, so the right answer for the same text is now 515.
  other_ok("CREATE TABLE T ( ID BIGINT, C NVARCHAR(3) NOT NULL )");
  EXPECT_EQ(Fails(insert).number, 515);
  other_ok("DROP TABLE T; CREATE TABLE T ( C VARCHAR(3), ID INT )");
  Ok(insert);
  // C now stands first, so the columns must come from the current table and not from the order an
  // earlier compilation saw.
  EXPECT_EQ(Lines(Ok(select)), std::vector<std::string>{"NULL|1"});

  const std::string by_param = "SELECT ID + @P1 FROM T";
  // Three runs of one text with different values, the last a null, so a value bound earlier must
  // not stay in force.
  EXPECT_EQ(Lines(Ok(by_param, {{"@P1", "INT", std::int64_t{10}}})),
            std::vector<std::string>{"11"});
  EXPECT_EQ(Lines(Ok(by_param, {{"@P1", "INT", std::int64_t{20}}})),
            std::vector<std::string>{"21"});
  EXPECT_EQ(Lines(Ok(by_param, {{"@P1", "INT", Value{}}})), std::vector<std::string>{"NULL"});

  // k % 1000 gives 1000 different texts, then repeats the first 200. The last one is k = 1199,
  // which leaves 199; three digits still fit VARCHAR(3).
  for (int k = 0; k < 1200; ++k) Ok("UPDATE T SET C = '" + std::to_string(k % 1000) + "'");
  EXPECT_EQ(Lines(Ok(select)), std::vector<std::string>{"199|1"});

  for (int d = 0; d < 12; ++d) {
    engine_->CreateDatabase("QLM_EXTRA_" + std::to_string(d));
    Ok("CREATE TABLE QLM_EXTRA_" + std::to_string(d) + "..X ( D INT )");
  }
  // Two rounds over twelve databases bring each back after the others have been used. The sum is d
  // after the first round and 2 * d after the second: 5, then 10 for database 5.
  for (int round = 0; round < 2; ++round) {
    for (int d = 0; d < 12; ++d) {
      const std::string x = "QLM_EXTRA_" + std::to_string(d) + "..X";
      Ok("INSERT INTO " + x + " VALUES ( " + std::to_string(d) + " )");
      EXPECT_EQ(Lines(Ok("SELECT SUM(D) FROM " + x)),
                std::vector<std::string>{std::to_string(d * (round + 1))});
    }
  }
}

// The columns of the stand-in's lookup indexes in a database file, as "TABLE.COLUMN".
std::vector<std::string> LookupIndexes(const std::filesystem::path& file) {
  // Opens the file by itself and read-only, so the check looks at what is stored in it and changes
  // nothing. If opening or preparing fails, the list is empty, the same as for a file without
  // lookup indexes.
  sqlite3* db = nullptr;
  std::vector<std::string> names;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT m.tbl_name || '.' || i.name FROM sqlite_master m, "
                       "pragma_index_info(m.name) i WHERE m.type = 'index' AND m.name LIKE "
                       "'standin_lookup_%' ORDER BY 1",
                       -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
  }
  // Stands outside the if because sqlite3_open_v2 can hand back a handle even when it fails, and
  // that has to be closed as well.
  sqlite3_close(db);
  return names;
}

struct LookupCase {
  const char* name;
  const char* sql;
  std::vector<Parameter> params;
  std::size_t rows;
  const char* index;  // the index the lookup leaves behind, nullptr for none
};

// 300 rows: NOME cycles through 'Ana', 'ANA  ', 'ána', 'bruno'; CODIGO is ID as text.
const char* const kLargeTable =
    "CREATE TABLE GRANDE ( ID INT NOT NULL, NOME VARCHAR(30), CODIGO VARCHAR(10), "
    "QUANDO DATETIME )";

// Each name falls on 75 of the 300 rows. 'ana' meets Ana and ANA with blanks, 150 rows. ána stands
// at IDs 2, 6, 10 and so on, and ID > 10 drops the first three of its 75, leaving 72. The
// disjunction finds 75 times bruno plus row 1, 76. Delete matches nothing, as QUANDO is null
// throughout, yet the index is expected all the same.
const LookupCase kLookups[] = {
    // Equal under the collation: case and trailing blanks ignored, accents kept.
    {"TextUnderCollation", "SELECT ID FROM GRANDE WHERE NOME = 'ana'", {}, 150, "GRANDE.NOME"},
    {"TextParameter",
     "SELECT ID FROM GRANDE WITH(NOLOCK) WHERE NOME = @P1 AND ID > 10",
     {Parameter{"@P1", "NVARCHAR(4000)", std::string("ÁNA")}},
     72,
     "GRANDE.NOME"},
    {"NumberWithText", "SELECT NOME FROM GRANDE WHERE '7' = ID", {}, 1, "GRANDE.ID"},
    {"Update",
     "UPDATE GRANDE SET QUANDO = '2024-01-02' WHERE CODIGO = '12'",
     {},
     1,
     "GRANDE.CODIGO"},
    {"Delete", "DELETE FROM GRANDE WHERE QUANDO = '2001-01-01'", {}, 0, "GRANDE.QUANDO"},
    // The text column is converted to a number here, which an index cannot serve.
    {"TextColumnWithNumber", "SELECT ID FROM GRANDE WHERE CODIGO = 12", {}, 1, nullptr},
    {"Disjunction", "SELECT ID FROM GRANDE WHERE NOME = 'bruno' OR ID = 1", {}, 76, nullptr},
    {"Join",
     "SELECT G.ID FROM GRANDE G JOIN GRANDE H ON H.ID = G.ID WHERE G.NOME = 'bruno'",
     {},
     75,
     nullptr},
};

class Lookups : public EngineTest, public ::testing::WithParamInterface<LookupCase> {};

// A lookup in a large table leaves an index behind, and answers the same rows in the same order
// through it as by the scan before.
TEST_P(Lookups, AnswerAlikeOnceIndexed) {
  const LookupCase& c = GetParam();
  Ok(kLargeTable);
  std::string values;
  for (int i = 1; i <= 300; ++i) {
    static const char* const kNames[] = {"Ana", "ANA  ", "ána", "bruno"};
    values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(i) + ", '" +
              kNames[i % 4] + "', '" + std::to_string(i) + "')";
  }
  Ok("INSERT INTO GRANDE (ID, NOME, CODIGO) VALUES " + values);
  const auto file = dir_ / "QLM_LOCAL_DADOS.sqlite";
  const bool select = std::string(c.sql).rfind("SELECT", 0) == 0;
  const StatementResult scanned = Ok(c.sql, c.params);
  EXPECT_EQ(select ? scanned.result->rows.size() : static_cast<std::size_t>(*scanned.row_count),
            c.rows);
  // The first run has already left the index, so the second run below is the one that can use it.
  // For a case with nullptr the list must be empty.
  EXPECT_EQ(LookupIndexes(file),
            c.index ? std::vector<std::string>{c.index} : std::vector<std::string>{});
  if (select) {
    // Rows are compared in order, although the cases have no ORDER BY: reading through the index
    // must not reorder what the scan returned.
    EXPECT_EQ(Lines(Ok(c.sql, c.params)), Lines(scanned));
  }
}

INSTANTIATE_TEST_SUITE_P(LargeTable, Lookups, ::testing::ValuesIn(kLookups),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(EngineTest, LookupIndexesOnlyForLargeTablesAndOutsideTransactions) {
  const auto file = dir_ / "QLM_LOCAL_DADOS.sqlite";
  Ok("CREATE TABLE PEQUENA ( A INT ); INSERT INTO PEQUENA VALUES (1), (2)");
  Ok("SELECT * FROM PEQUENA WHERE A = 1");
  EXPECT_EQ(LookupIndexes(file), std::vector<std::string>{});
  Ok(kLargeTable);
  Ok("INSERT INTO GRANDE (ID) SELECT A FROM PEQUENA");
  // Each round doubles the table: 2 rows become 256 after seven rounds, enough for an index as the
  // end of the test shows. The IDs are 1 and 2 plus multiples of 1000, so ID = 3 finds nothing.
  for (int i = 0; i < 7; ++i) Ok("INSERT INTO GRANDE (ID) SELECT ID + 1000 FROM GRANDE");
  session_->BeginTransaction();
  Ok("SELECT * FROM GRANDE WHERE ID = 3");
  // Inside a transaction the lookup must not change the schema, so no index appears although the
  // table is large.
  EXPECT_EQ(LookupIndexes(file), std::vector<std::string>{});
  session_->Commit();
  // Another connection holding the write lock: the lookup runs as a scan, at once.
  Session writer(*engine_, "QLM_LOCAL_DADOS");
  writer.BeginTransaction();
  // The uncommitted update is what makes the writer hold the lock; beginning the transaction alone
  // may not take it.
  ASSERT_FALSE(writer.ExecuteBatch("UPDATE PEQUENA SET A = 3 WHERE A = 2").back().error);
  Session reader(*engine_, "QLM_LOCAL_DADOS");
  EXPECT_EQ(Lines(reader.ExecuteBatch("SELECT COUNT(*) FROM GRANDE WHERE ID = 3").back()),
            std::vector<std::string>{"0"});
  EXPECT_EQ(LookupIndexes(file), std::vector<std::string>{});
  // Once the lock is free, the same kind of lookup does leave its index, so the two empty lists
  // before it come from the transaction and the lock, not from the table.
  writer.Commit();
  Ok("SELECT * FROM GRANDE WHERE ID = 3");
  EXPECT_EQ(LookupIndexes(file), std::vector<std::string>{"GRANDE.ID"});
  // The table's catalogue and its index go with it.
  Ok("DROP TABLE GRANDE");
  EXPECT_EQ(LookupIndexes(file), std::vector<std::string>{});
}

// SQLite attaches at most ten databases to a connection; a session reaches any number of them.
TEST_F(EngineTest, ManyDatabases) {
  for (int i = 0; i < 14; ++i) engine_->CreateDatabase("DB" + std::to_string(i));
  Session s(*engine_, "QLM_LOCAL_DADOS");
  for (int i = 0; i < 14; ++i) {
    const std::string db = "DB" + std::to_string(i);
    // Walks through 14 databases in one session, more than can be attached together, so earlier
    // ones have to give way.
    auto r = s.ExecuteBatch("CREATE TABLE " + db + "..T ( A INT ); INSERT INTO " + db +
                            "..T VALUES (" + std::to_string(i) + ")");
    ASSERT_FALSE(r.back().error) << r.back().error->message;
  }
  std::string sql = "SELECT SUM(A) FROM (";
  // Nine databases in one statement, DB5 to DB13, stay within the ten. Each table holds its own
  // number, and 5 + 6 + ... + 13 is 81.
  for (int i = 0; i < 9; ++i) {
    sql +=
        (i ? " UNION ALL " : "") + std::string("SELECT A FROM DB") + std::to_string(i + 5) + "..T";
  }
  auto r = s.ExecuteBatch(sql + ") X");
  ASSERT_FALSE(r.back().error) << r.back().error->message;
  EXPECT_EQ(Lines(r.back()), std::vector<std::string>{"81"});
  // Inside a transaction no database can be attached.
  s.BeginTransaction();
  auto in_tx = s.ExecuteBatch("SELECT A FROM DB0..T");
  s.Rollback();
  // Whether DB0 is still attached depends on what the session used before, so both outcomes are
  // accepted: the refusal with 102, or the row 0 that DB0 holds.
  if (in_tx.back().error) {
    EXPECT_EQ(in_tx.back().error->number, 102);
  } else {
    EXPECT_EQ(Lines(in_tx.back()), std::vector<std::string>{"0"});
  }
}

TEST_F(EngineTest, ScriptsSplitOnGo) {
  // A GO line may be in lower case and have blanks around it. Splitting matters here: CREATE
  // PROCEDURE has to open its batch, and without the go after it the INSERT would belong to the
  // procedure's body.
  session_->ExecuteScript(
      "CREATE TABLE T ( A INT )\nGO\nCREATE PROCEDURE P AS\nSELECT 1\n  go  \n"
      "INSERT INTO T VALUES (1)\nGO");
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM SYSOBJECTS WHERE NAME IN ('T', 'P')")),
            std::vector<std::string>{"2"});
  EXPECT_THROW(session_->ExecuteScript("SELECT * FROM NADA"), std::runtime_error);
  // A statement-level error fails the script although its batch went on.
  try {
    session_->ExecuteScript("RAISERROR('no meio', 16, 1)\nINSERT INTO T VALUES (2)\nGO");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no meio");
  }
}

TEST_F(EngineTest, DatabaseCollations) {
  // Reads the session's database, another one and one that does not exist in a single row; the
  // last must be NULL and not an error.
  const std::string read =
      "SELECT DATABASEPROPERTYEX(DB_NAME(), 'Collation'), "
      "DATABASEPROPERTYEX('QLM_LOCAL_DICIONARIO', 'Collation'), "
      "DATABASEPROPERTYEX('NADA', 'Collation')";
  // SQL Server's default until a database is given another one.
  EXPECT_EQ(Lines(Ok(read)), std::vector<std::string>{"SQL_Latin1_General_CP1_CI_AS|"
                                                      "SQL_Latin1_General_CP1_CI_AS|NULL"});
  // CURRENT stands for the session's database, the next line names another; the two get different
  // collations so that a mix-up would show.
  Ok("ALTER DATABASE CURRENT COLLATE Latin1_General_CS_AS");
  Ok("ALTER DATABASE QLM_LOCAL_DICIONARIO COLLATE Latin1_General_BIN2");
  EXPECT_EQ(Lines(Ok(read)),
            std::vector<std::string>{"Latin1_General_CS_AS|Latin1_General_BIN2|NULL"});
  // Kept in the database: another session reads it too.
  Session other(*engine_, "QLM_LOCAL_DICIONARIO");
  EXPECT_EQ(Lines(other.ExecuteBatch("SELECT DATABASEPROPERTYEX(DB_NAME(), 'Collation')").back()),
            std::vector<std::string>{"Latin1_General_BIN2"});
  EXPECT_EQ(Fails("ALTER DATABASE NADA COLLATE Latin1_General_CS_AS").number, 911);
  EXPECT_EQ(Fails("SELECT DATABASEPROPERTYEX(DB_NAME(), 'Status')").number, 102);
  session_->BeginTransaction();
  // The collation cannot be changed inside a transaction. The rollback after it ends the one
  // opened for this check.
  EXPECT_EQ(Fails("ALTER DATABASE CURRENT COLLATE Latin1_General_CI_AS").number, 226);
  session_->Rollback();
}

// Cursors as scripts use them: named ones live with the session until DEALLOCATE (or with their
// batch when LOCAL), cursor variables with their batch.
TEST_F(EngineTest, Cursors) {
  Ok("CREATE TABLE T ( A INT, B VARCHAR(10) ); INSERT INTO T VALUES (1, 'um'), (2, 'dois')");
  // The third FETCH runs past the last row: the status becomes -1 and the variables keep 2 and
  // dois from the second. Ok() returns the last result, so the SELECT in the middle is checked for
  // errors alone.
  auto r =
      Ok("DECLARE @c CURSOR; DECLARE @a INT, @b VARCHAR(10); "
         "SET @c = CURSOR FAST_FORWARD FOR SELECT A, B FROM T ORDER BY A; OPEN @c; "
         "FETCH NEXT FROM @c INTO @a, @b; FETCH NEXT FROM @c INTO @a, @b; "
         "SELECT @a, @b, @@FETCH_STATUS; FETCH NEXT FROM @c INTO @a, @b; "
         "SELECT @a, @b, @@FETCH_STATUS");
  EXPECT_EQ(Lines(r), std::vector<std::string>{"2|dois|-1"});
  EXPECT_EQ(Lines(Ok("DECLARE c CURSOR FOR SELECT B FROM T ORDER BY A DESC FOR READ ONLY; "
                     "OPEN c; FETCH NEXT FROM c")),
            std::vector<std::string>{"dois"});
  // The named cursor outlives its batch; its rows were read when it opened.
  Ok("INSERT INTO T VALUES (3, 'tres')");
  // OPEN fixed the two rows, and dois was fetched in the batch before, so um is next; row 3 does
  // not turn up.
  EXPECT_EQ(Lines(Ok("FETCH FROM c")), std::vector<std::string>{"um"});
  EXPECT_EQ(Lines(Ok("FETCH c")), std::vector<std::string>{});
  // The cursor is still open after its last row, and its name stays taken until DEALLOCATE, so a
  // second DECLARE is refused too.
  EXPECT_EQ(Fails("OPEN c").number, 16905);
  EXPECT_EQ(Fails("DECLARE c CURSOR FOR SELECT 1").number, 16915);
  Ok("CLOSE c; DEALLOCATE c");
  EXPECT_EQ(Fails("OPEN c").number, 16916);
  // A cursor variable and a LOCAL cursor end with their batch.
  EXPECT_EQ(Fails("OPEN @c").number, 137);
  Ok("DECLARE l CURSOR LOCAL FOR SELECT A FROM T; OPEN l");
  EXPECT_EQ(Fails("FETCH NEXT FROM l").number, 16916);
  // Declared but not yet set to a cursor. The next line shows that cursor variables and plain ones
  // share one set of names.
  EXPECT_EQ(Fails("DECLARE @c CURSOR; OPEN @c").number, 16950);
  EXPECT_EQ(Fails("DECLARE @c CURSOR; DECLARE @c INT").number, 134);
  // The cursor has two columns and INTO names one variable; the counts must agree.
  EXPECT_EQ(Fails("DECLARE @a INT; DECLARE c2 CURSOR LOCAL FOR SELECT A, B FROM T; OPEN c2; "
                  "FETCH c2 INTO @a")
                .number,
            16924);
  EXPECT_EQ(Fails("DECLARE c3 CURSOR FOR SELECT A FROM T FOR UPDATE").number, 102);
}

// THROW ends its batch whatever its number; SAVE TRANSACTION and ROLLBACK TRANSACTION name undo
// part of a transaction; permissions are accepted and change nothing.
TEST_F(EngineTest, ThrowSavepointsAndPermissions) {
  Ok("CREATE TABLE T ( A INT )");
  // Unlike RAISERROR, which lets the batch go on, THROW stops it: the insert of 2 does not run,
  // and the check of T below also covers the second THROW, numbered 50000.
  auto thrown = session_->ExecuteBatch(
      "INSERT INTO T VALUES (1); THROW 50001, N'falhou', 3; INSERT INTO T VALUES (2)");
  ASSERT_TRUE(thrown.back().error);
  EXPECT_EQ(thrown.back().error->number, 50001);
  EXPECT_EQ(thrown.back().error->state, 3);
  EXPECT_EQ(thrown.back().error->message, "falhou");
  EXPECT_EQ(Fails("THROW 50000, 'x', 1; INSERT INTO T VALUES (2)").number, 50000);
  // Numbers below 50000 are not allowed for THROW, and THROW without arguments needs a CATCH block
  // around it.
  EXPECT_EQ(Fails("THROW 1, 'x', 1").number, 35100);
  EXPECT_EQ(Fails("THROW").number, 10704);
  EXPECT_EQ(Lines(Ok("SELECT A FROM T")), std::vector<std::string>{"1"});

  // Rolling back to antes takes 11 and 12 with it, including the later savepoint, but leaves the
  // transaction open. Rows 10 and 13 are then committed.
  Ok("BEGIN TRANSACTION; INSERT INTO T VALUES (10); SAVE TRANSACTION antes; "
     "INSERT INTO T VALUES (11); SAVE TRAN depois; INSERT INTO T VALUES (12); "
     "ROLLBACK TRANSACTION antes; INSERT INTO T VALUES (13); COMMIT");
  EXPECT_EQ(Lines(Ok("SELECT A FROM T ORDER BY A")), (std::vector<std::string>{"1", "10", "13"}));
  EXPECT_EQ(Fails("SAVE TRANSACTION fora").number, 628);
  // The name is no savepoint, and the test expects the whole transaction to be rolled back. Row 20
  // is gone, as the count of 3 below confirms.
  Ok("BEGIN TRANSACTION; INSERT INTO T VALUES (20); ROLLBACK TRANSACTION outro");
  EXPECT_FALSE(session_->InTransaction());

  Ok("GRANT SELECT, INSERT ON T TO public; GRANT EXECUTE ON SCHEMA::dbo TO usuario WITH GRANT "
     "OPTION; REVOKE SELECT ON T FROM public CASCADE; DENY DELETE ON T TO public");
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM T")), std::vector<std::string>{"3"});
}

// TRY ... CATCH: every error above class 10 in the TRY block, statement-level ones included, goes
// to the CATCH block and not to the client; under XACT_ABORT ON it dooms the transaction.
TEST_F(EngineTest, TryCatchAndDoomedTransactions) {
  Ok("CREATE TABLE T ( A INT )");
  // The division by zero jumps to CATCH, so 2 is skipped and 3 inserted. With XACT_ABORT off the
  // transaction stays usable, and COMMIT keeps row 1, written before the error.
  Ok("BEGIN TRANSACTION; BEGIN TRY INSERT INTO T VALUES (1); SELECT 1 / 0; INSERT INTO T VALUES "
     "(2) END TRY BEGIN CATCH INSERT INTO T VALUES (3); SELECT ERROR_NUMBER(), ERROR_MESSAGE(), "
     "XACT_STATE() END CATCH; COMMIT");
  EXPECT_EQ(Lines(Ok("SELECT A FROM T ORDER BY A")), (std::vector<std::string>{"1", "3"}));
  // RAISERROR, which outside TRY lets the batch go on, here leaves even the inner BEGIN block, and
  // row 4 is not written. The loop below makes sure that the caught error does not also reach the
  // client.
  auto caught = session_->ExecuteBatch(
      "BEGIN TRY BEGIN RAISERROR('no bloco', 16, 2); INSERT INTO T VALUES (4) END END TRY "
      "BEGIN CATCH SELECT ERROR_NUMBER(), ERROR_MESSAGE(), ERROR_STATE() END CATCH");
  EXPECT_EQ(Lines(caught.back()), std::vector<std::string>{"50000|no bloco|2"});
  for (const auto& result : caught) EXPECT_FALSE(result.error);
  // Outside a CATCH block there is no current error, so ERROR_NUMBER() is NULL; XACT_STATE() is 0
  // without a transaction.
  EXPECT_EQ(Lines(Ok("SELECT ERROR_NUMBER(), XACT_STATE()")), std::vector<std::string>{"NULL|0"});
  // THROW without arguments hands the client the error the CATCH block handles.
  const auto rethrown =
      Fails("BEGIN TRY SELECT 1 / 0 END TRY BEGIN CATCH PRINT 'x'; THROW END CATCH");
  EXPECT_EQ(rethrown.number, 8134);

  // Under XACT_ABORT ON the caught error dooms the transaction: no write, no commit, and at the
  // end of the batch it is rolled back with error 3998.
  Ok("SET XACT_ABORT ON");
  auto doomed = session_->ExecuteBatch(
      "BEGIN TRANSACTION; INSERT INTO T VALUES (5); BEGIN TRY SELECT 1 / 0 END TRY BEGIN CATCH "
      "SELECT XACT_STATE() END CATCH");
  // Guards the access to the result before the last, where size() - 2 would wrap around for fewer
  // than two results.
  ASSERT_GE(doomed.size(), 2u);
  EXPECT_EQ(Lines(doomed[doomed.size() - 2]), std::vector<std::string>{"-1"});
  ASSERT_TRUE(doomed.back().error);
  EXPECT_EQ(doomed.back().error->number, 3998);
  EXPECT_FALSE(session_->InTransaction());
  // 3930 is the refused write inside the doomed transaction. The error leaves the CATCH block, and
  // the transaction is gone afterwards.
  EXPECT_EQ(Fails("BEGIN TRANSACTION; BEGIN TRY SELECT 1 / 0 END TRY BEGIN CATCH INSERT INTO T "
                  "VALUES (6) END CATCH")
                .number,
            3930);
  EXPECT_FALSE(session_->InTransaction());
  Ok("SET XACT_ABORT OFF");
  // Rows 1 and 3 remain; 5 and 6 went with the doomed transactions.
  EXPECT_EQ(Lines(Ok("SELECT COUNT(*) FROM T")), std::vector<std::string>{"2"});
}

}  // namespace
