// Syntax tree of the T-SQL subset, and the parser that builds it from a batch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/standin/sql_types.h"

namespace standin {

struct Select;
struct Expr;
using ExprP = std::shared_ptr<Expr>;

enum class EK {
  Number,
  String,
  HexBinary,
  Null,
  Param,
  SysVar,
  Column,
  Func,
  Cast,  // CAST and CONVERT
  Case,
  Unary,
  Binary,
  IsNull,
  In,
  Like,
  Between,
  Exists,
  Subquery,
};

struct Expr {
  EK kind = EK::Null;
  std::string text;                // literal, parameter name, operator, function name (upper)
  std::vector<std::string> parts;  // column reference parts ("" for an empty part of A..B)
  std::vector<ExprP> args;
  std::shared_ptr<Select> sub;
  TypeSpec cast_type;
  bool national = false;                       // N'...'
  bool negated = false;                        // NOT IN, NOT LIKE, IS NOT NULL, NOT BETWEEN
  bool star = false;                           // COUNT(*)
  bool distinct = false;                       // COUNT(DISTINCT x)
  bool has_operand = false, has_else = false;  // CASE
  int style = -1;                              // CONVERT style
};

struct TableName {
  std::string db, schema, table;
  std::string written;  // as the statement wrote it, for error texts
};

struct Source {
  enum Kind { Table, Subquery, Values } kind = Table;
  TableName name;
  std::shared_ptr<Select> sub;
  // (VALUES (a, b), (c, d)) AS alias (x, y): the rows and the column names.
  std::vector<std::vector<ExprP>> rows;
  std::vector<std::string> column_names;
  std::string alias;
  std::string join;  // "" for the first, ",", "JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN",
                     // "CROSS JOIN"
  ExprP on;
};

struct SelectItem {
  ExprP expr;           // null for * and A.*
  std::string star_of;  // "A" for A.*, "" for *
  std::string alias;
  bool has_alias = false;
  std::string variable;  // SELECT @v = expression
};

struct OrderItem {
  ExprP expr;
  bool desc = false;
};

struct Select {
  bool distinct = false;
  ExprP top;
  bool top_percent = false;
  std::vector<SelectItem> items;
  std::vector<Source> from;
  ExprP where;
  std::vector<ExprP> group_by;
  ExprP having;
  std::vector<OrderItem> order_by;  // on the first select of a UNION chain
  std::string set_op;               // "UNION", "UNION ALL", "EXCEPT", "INTERSECT" to `next`
  std::shared_ptr<Select> next;
  bool has_into = false;  // SELECT ... INTO table
  TableName into;
};

struct ColumnDef {
  std::string name;
  TypeSpec type;
  bool identity = false;
  std::int64_t seed = 1, increment = 1;
  int nullable = -1;  // -1 unspecified, 0 NOT NULL, 1 NULL
  bool primary_key = false;
  bool unique = false;
  std::string pk_name;
  bool has_default = false;
  std::string default_text;    // SQL Server's form: ((0)), ('x'), (getdate())
  std::string default_sqlite;  // the SQLite DEFAULT clause's expression
  std::string default_name;
  bool cursor = false;  // DECLARE @c CURSOR: a cursor variable, `type` unused
};

enum class SK {
  Select,
  Insert,
  Update,
  Delete,
  Truncate,
  CreateTable,
  CreateIndex,
  CreateDatabase,
  AlterAdd,
  DropTable,
  CreateModule,
  DropModule,
  If,
  Block,
  BeginTran,
  CommitTran,
  RollbackTran,
  SetOption,
  Exec,
  ExecString,
  Raiserror,
  Print,  // cond: the value
  // A server-level statement SQL Server refuses inside a transaction (ALTER DATABASE, BACKUP...);
  // option: its name as the error text gives it.
  ServerLevel,
  WaitFor,  // cond: the delay
  Return,   // ends the batch, the sp_executesql text or the trigger it runs in
  Use,
  Declare,      // coldefs: the variables (name, type); args: their initial values
  SetVariable,  // proc: the variable; cond: the value
  // DECLARE name CURSOR ... FOR select: object_name the cursor, select its query; unique: LOCAL.
  DeclareCursor,
  SetCursor,  // SET @c = CURSOR ... FOR select: proc the variable, select the query
  // OPEN, CLOSE, DEALLOCATE (option): object_name the cursor, or proc the cursor variable.
  CursorOp,
  // FETCH [NEXT|PRIOR|FIRST|LAST] [FROM] cursor [INTO @a, ...]: option the direction, the cursor
  // as for CursorOp, columns the variables.
  Fetch,
  Throw,     // args: number, message, state; none to throw again the error a CATCH handles
  SaveTran,  // SAVE TRAN[SACTION] name: object_name
  // GRANT, REVOKE, DENY (option): accepted, nothing kept.
  Permission,
  TryCatch,  // BEGIN TRY body END TRY BEGIN CATCH else_body END CATCH
};

struct Stmt {
  SK kind = SK::Select;
  int line = 1;
  std::string text;                // the statement's source text
  std::shared_ptr<Select> select;  // SELECT, INSERT ... SELECT
  TableName table;
  std::vector<std::string> columns;  // INSERT column list, CREATE INDEX columns
  std::vector<std::vector<ExprP>> rows;
  bool default_values = false;
  std::vector<std::pair<std::string, ExprP>> sets;  // UPDATE
  std::vector<Source> from;                         // UPDATE ... FROM
  ExprP where;
  std::vector<ColumnDef> coldefs;
  std::vector<std::string> pk_columns;  // table-level PRIMARY KEY
  std::string pk_name;
  std::vector<std::vector<std::string>> unique_columns;
  std::vector<TableName> names;  // DROP
  bool if_exists = false;
  bool unique = false;       // CREATE UNIQUE INDEX
  std::string object_name;   // module / index name
  std::string module_xtype;  // "P", "FN", "IF", "TF", "TR", "V"
  bool alter = false;
  ExprP cond;
  std::vector<Stmt> body;       // IF's THEN (one statement) or a BEGIN ... END block
  std::vector<Stmt> else_body;  // IF's ELSE
  bool has_else = false;
  std::string option, value;  // SET
  // ALTER DATABASE name SET RECOVERY model: "RECOVERY" (object_name the database, value the model).
  std::string database_setting;
  std::string proc;
  std::vector<std::pair<std::string, ExprP>> args;  // EXEC / RAISERROR arguments
  std::string result_variable;                      // EXEC @r = procedure
};

// Parses a whole batch; throws SqlException on a syntax error (nothing of the batch runs then).
std::vector<Stmt> ParseBatch(std::string_view sql);

}  // namespace standin
