// Translation of parsed T-SQL expressions and queries into SQLite SQL, with the SQL Server type
// of every result column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/standin/sql_ast.h"
#include "tools/standin/sql_catalog.h"

namespace standin {

struct OutColumn {
  std::string name;
  TypeSpec type;  // Unknown: inferred from the values
  bool nullable = true;
  std::string table;  // base table, for text/ntext columns
};

struct ParamInfo {
  std::string sqlite_name;  // "@p1"
  TypeSpec type;
};

// What the translator needs from the session.
class TranslateContext {
 public:
  virtual ~TranslateContext() = default;
  // SQLite schema of the database part of a name ("" = current); nullopt when no such database.
  virtual std::optional<std::string> SchemaFor(const std::string& database) = 0;
  virtual std::string DatabaseOfSchema(const std::string& schema) = 0;
  virtual std::optional<TableMeta> Table(const std::string& schema, const std::string& name) = 0;
  // The stored CREATE VIEW text of a view with that name in that schema, if there is one.
  virtual std::optional<std::string> ViewText(const std::string& schema,
                                              const std::string& name) = 0;
  // The schema of #tables, its catalogue made on first use.
  virtual std::string TempSchema() = 0;
  virtual const ParamInfo* Param(const std::string& name) = 0;
  // SQL literal for @@ROWCOUNT, @@IDENTITY, @@TRANCOUNT, ...; nullopt for unknown ones.
  virtual std::optional<std::string> SystemVariable(const std::string& upper_name) = 0;
  // DB_ID: the database's number, or nullopt when there is no such database.
  virtual std::optional<int> DatabaseId(const std::string& name) = 0;
  // The database's collation as DATABASEPROPERTYEX reports it, or nullopt when there is no such
  // database.
  virtual std::optional<std::string> DatabaseCollation(const std::string& name) = 0;
  // The error a CATCH block handles (ERROR_MESSAGE() and the like), nullptr outside one.
  virtual const SqlError* HandledError() = 0;
  // XACT_STATE(): 0 without a transaction, 1 in one that can commit, -1 in a doomed one.
  virtual int TransactionState() = 0;
  // Its recovery model (SIMPLE, FULL, BULK_LOGGED), or nullopt when there is no such database.
  virtual std::optional<std::string> DatabaseRecovery(const std::string& name) = 0;
  // A user table's column that a statement looks rows up by (column = value), so that the
  // session can index it.
  virtual void NoteLookup(const std::string& schema, std::int64_t table_id,
                          const std::string& table, const std::string& column) = 0;
};

struct ScopeSource {
  std::string exposed;
  std::vector<OutColumn> columns;
  // The table behind a table source.
  std::string schema, table;
  std::int64_t table_id = 0;
  bool user_table = false;
};

// A table's columns as a source of a scope, under the name the statement exposes it by.
ScopeSource TableSource(const TableMeta& t, std::string exposed);

struct Scope {
  std::vector<ScopeSource> sources;
  const Scope* parent = nullptr;
  const std::vector<OutColumn>* aliases = nullptr;  // ORDER BY may name result columns
};

class Translator {
 public:
  explicit Translator(TranslateContext& ctx) : ctx_(ctx) {}

  std::string Select(const standin::Select& s, const Scope* parent, std::vector<OutColumn>* out);
  std::string Expression(const Expr& e, const Scope& scope, TypeSpec* type = nullptr);
  // An expression in a place that needs a condition (WHERE, ON, HAVING, IF, WHEN).
  std::string Condition(const Expr& e, const Scope& scope);
  // "FROM" body for the sources, adding them to the scope.
  std::string Sources(const std::vector<Source>& from, Scope& scope);
  // Resolves a table name; throws 208 with the written name.
  TableMeta ResolveTable(const TableName& name);
  // The query of the view a name stands for, if it names a view of the current database.
  std::shared_ptr<standin::Select> ResolveView(const TableName& name);
  std::string TableSql(const TableMeta& t) const;  // "schema"."name"
  // Notes the columns of a one-table scope that the AND terms of `where` compare with a literal
  // or a parameter, where an index on the column can serve the comparison.
  void NoteLookups(const Expr& where, const Scope& scope);

 private:
  std::string ValuesSql(const Source& src, const Scope& scope, ScopeSource& ss);
  TranslateContext& ctx_;
  bool scalar_subquery_ = false;  // the next Core is a scalar subquery's
  int view_depth_ = 0;            // views read inside views

  std::string Core(const standin::Select& s, const Scope* parent, std::vector<OutColumn>* out,
                   const std::vector<OrderItem>* order, const Expr* top);
  std::string OrderBy(const std::vector<OrderItem>& order, const Scope& scope);
  std::string Function(const Expr& e, const Scope& scope, TypeSpec* type);
  std::string Column(const Expr& e, const Scope& scope, TypeSpec* type, OutColumn* col);
  std::string Comparison(const std::string& op, const Expr& l, const Expr& r, const Scope& scope);
  std::string ObjectId(const Expr& e);
  void CheckGrouped(const Expr& e, const std::vector<std::string>& groups, const Scope& scope);
};

// "standin_cast(x, code, len, prec, scale, style)" for a CAST / CONVERT target.
std::string CastSql(const std::string& value, const TypeSpec& t, int style = -1);
// "standin_store(...)" converting a value for a column of a table.
std::string StoreSql(const std::string& value, const ColumnMeta& c, const TableMeta& t,
                     const char* operation);

}  // namespace standin
