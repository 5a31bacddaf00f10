// T-SQL expressions and queries to SQLite SQL.
#include "tools/standin/sql_translate.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "tools/standin/sql_error.h"
#include "tools/standin/sql_functions.h"
#include "tools/standin/sql_lexer.h"

namespace standin {

namespace {

// Builds a type from a kind and one number, which is a scale for Numeric and a length for the
// other kinds. Kind(Numeric, 2) gives precision 38, scale 2 and length 0. Decimal does not get
// this treatment, so a scale passed with it would end up in the length.
TypeSpec Kind(TypeKind k, int length = 0) {
  TypeSpec t;
  t.kind = k;
  t.length = length;
  if (k == TypeKind::Numeric) {
    t.precision = 38;
    t.scale = length;
    t.length = 0;
  }
  return t;
}

// The translating methods take an optional type pointer; a null one means the caller has no use
// for the result type.
void SetType(TypeSpec* out, const TypeSpec& t) {
  if (out) *out = t;
}

// In SQLite, COLLATE binds more tightly than the binary operators, so `sql` has to be one
// self-contained operand. The parentheses Expression puts around its operators provide that:
// ("t"."a" || 'x') COLLATE ... covers the whole concatenation and not just 'x'.
std::string Collated(const std::string& sql) { return sql + " COLLATE " + kCollation; }

// Words for error 402. An operator outside the list comes back as a pointer into `op` itself, so
// the result may be used no longer than that string lives.
const char* OperatorName(const std::string& op) {
  if (op == "=") return "equal to";
  if (op == "<>") return "not equal to";
  if (op == "<") return "less than";
  if (op == ">") return "greater than";
  if (op == "<=") return "less than or equal to";
  if (op == ">=") return "greater than or equal to";
  return op.c_str();
}

// Types a literal by its spelling: an exponent makes it float, a decimal point numeric, and the
// rest is int or bigint by value. 12.50 has four digits, two of them after the point, and becomes
// numeric(4,2); 2147483648 is one past the int range and becomes bigint.
TypeSpec NumberLiteralType(const std::string& text) {
  if (text.find_first_of("eE") != std::string::npos) return Kind(TypeKind::Float);
  const auto dot = text.find('.');
  if (dot != std::string::npos) {
    TypeSpec t;
    t.kind = TypeKind::Numeric;
    t.scale = static_cast<int>(text.size() - dot - 1);
    int digits = 0;
    for (char c : text)
      if (std::isdigit(static_cast<unsigned char>(c))) ++digits;
    // The precision is kept at 1 or more and no smaller than the scale.
    t.precision = std::max(digits, std::max(1, t.scale));
    return t;
  }
  const long long v = std::atoll(text.c_str());
  return Kind(v > 2147483647LL || v < -2147483648LL ? TypeKind::BigInt : TypeKind::Int);
}

// The type text converts to when compared with a number of type `t`.
TypeSpec NumberTarget(const TypeSpec& t) {
  // The bigint test has to come before the general integer one, which would narrow the target to
  // int. Numeric types reach the last line, so text compared with them is converted to float.
  if (t.kind == TypeKind::BigInt) return Kind(TypeKind::BigInt);
  if (t.IsInteger()) return Kind(TypeKind::Int);
  return Kind(TypeKind::Float);
}

// How a function's result type follows from its arguments.
enum class FunctionResult {
  Fixed,          // `fixed` (and `fixed_length`)
  First,          // the first argument's type
  FirstKnown,     // the first argument's, or the next one's when that is untyped (a NULL)
  TextOrVarChar,  // the first argument's when it is text, else varchar(8000)
  Substring,      // the first argument's, large objects and non-text ones as 8000-long varying
  Left,           // a varying type of the first argument's length (4000 / 8000 for the others)
};

// What a text, ntext or image first argument gets.
enum class Lob { Allowed, Refused, Unsupported };

// Functions whose SQLite form depends on the session rather than on their arguments.
enum class FunctionContext {
  None,
  ObjectId,
  DatabaseName,
  DatabaseId,
  DatabaseProperty,
  DateAdd,
  HashBytes,
  HandledError,
  TransactionState
};

// `max_args` of a function that checks its own arguments.
constexpr std::size_t kOwnArguments = static_cast<std::size_t>(-1);

enum FunctionFlag : unsigned {
  kAggregate = 1,
  kStar = 2,         // may be written with * instead of arguments
  kCollateText = 4,  // a text first argument orders under the server collation
};

// A T-SQL function the stand-in runs. In `sqlite`, $1..$9 are the translated arguments ($1 is
// `*` for COUNT(*)) and $D is DISTINCT when the call has it.
struct FunctionForm {
  std::string_view name;
  // Both bounds are inclusive. Function checks them before it looks at the context, so a function
  // that takes a varying or unusual argument list has to opt out through kOwnArguments.
  std::size_t min_args, max_args;
  FunctionResult result;
  TypeKind fixed;
  int fixed_length;
  // Empty for functions with a context, since Function builds their SQL in code and returns before
  // it reads the template.
  std::string_view sqlite;
  Lob lob = Lob::Allowed;
  unsigned flags = 0;
  FunctionContext context = FunctionContext::None;
};

using FR = FunctionResult;
using TK = TypeKind;

// FindFunction compares names exactly and takes the first match, so an entry needs an upper-case,
// unique name. An entry with a context also needs its case in the switch in Function, and a
// template may refer to no argument beyond those min_args guarantees.
const FunctionForm kFunctions[] = {
    {"COUNT", 1, 1, FR::Fixed, TK::Int, 0, "count($D$1)", Lob::Allowed, kAggregate | kStar},
    {"SUM", 1, 1, FR::First, TK::Unknown, 0, "sum($D$1)", Lob::Unsupported, kAggregate},
    {"MAX", 1, 1, FR::First, TK::Unknown, 0, "max($D$1)", Lob::Unsupported,
     kAggregate | kCollateText},
    {"LEN", 1, 1, FR::Fixed, TK::Int, 0, "standin_len($1)", Lob::Refused},
    {"SUBSTRING", 3, 3, FR::Substring, TK::Unknown, 0, "standin_substring($1, $2, $3)"},
    {"LEFT", 2, 2, FR::Left, TK::Unknown, 0, "standin_left($1, $2)"},
    {"UPPER", 1, 1, FR::TextOrVarChar, TK::Unknown, 0, "standin_upper($1)", Lob::Refused},
    {"LOWER", 1, 1, FR::TextOrVarChar, TK::Unknown, 0, "standin_lower($1)", Lob::Refused},
    {"ISNULL", 2, 2, FR::FirstKnown, TK::Unknown, 0, "ifnull($1, $2)"},
    {"OBJECT_ID", 0, kOwnArguments, FR::Fixed, TK::Int, 0, "", Lob::Allowed, 0,
     FunctionContext::ObjectId},
    {"DB_NAME", 0, 0, FR::Fixed, TK::NVarChar, 128, "", Lob::Allowed, 0,
     FunctionContext::DatabaseName},
    {"DB_ID", 0, 1, FR::Fixed, TK::SmallInt, 0, "", Lob::Allowed, 0, FunctionContext::DatabaseId},
    // The server's clock in UTC, as the datetime text the stand-in stores.
    {"GETUTCDATE", 0, 0, FR::Fixed, TK::DateTime, 0, "strftime('%Y-%m-%d %H:%M:%f', 'now')"},
    {"DATEADD", 3, 3, FR::Fixed, TK::DateTime, 0, "", Lob::Refused, 0, FunctionContext::DateAdd},
    {"HASHBYTES", 2, 2, FR::Fixed, TK::VarBinary, 32, "", Lob::Refused, 0,
     FunctionContext::HashBytes},
    {"DATABASEPROPERTYEX", 2, 2, FR::Fixed, TK::NVarChar, 128, "", Lob::Allowed, 0,
     FunctionContext::DatabaseProperty},
    {"ERROR_MESSAGE", 0, 0, FR::Fixed, TK::NVarChar, 4000, "", Lob::Allowed, 0,
     FunctionContext::HandledError},
    {"ERROR_NUMBER", 0, 0, FR::Fixed, TK::Int, 0, "", Lob::Allowed, 0,
     FunctionContext::HandledError},
    {"ERROR_SEVERITY", 0, 0, FR::Fixed, TK::Int, 0, "", Lob::Allowed, 0,
     FunctionContext::HandledError},
    {"ERROR_STATE", 0, 0, FR::Fixed, TK::Int, 0, "", Lob::Allowed, 0,
     FunctionContext::HandledError},
    {"ERROR_LINE", 0, 0, FR::Fixed, TK::Int, 0, "", Lob::Allowed, 0, FunctionContext::HandledError},
    {"XACT_STATE", 0, 0, FR::Fixed, TK::SmallInt, 0, "", Lob::Allowed, 0,
     FunctionContext::TransactionState},
};

// Built-in functions of SQL Server that the stand-in refuses by name, each between blanks.
constexpr std::string_view kRefusedFunctions =
    " ABS APP_NAME ASCII AVG CEILING CHAR CHARINDEX CHECKSUM CHOOSE COALESCE COL_LENGTH CONCAT"
    " COUNT_BIG CURRENT_TIMESTAMP CURRENT_USER DATALENGTH DATEADD DATEDIFF"
    " DATEPART DAY FLOOR FORMAT GETDATE HOST_NAME IDENT_CURRENT IIF"
    " ISNUMERIC LTRIM MIN MONTH NCHAR NEWID NULLIF OBJECT_NAME PATINDEX POWER QUOTENAME RANK"
    " REPLACE REPLICATE REVERSE RIGHT ROUND ROW_NUMBER RTRIM SCOPE_IDENTITY SERVERPROPERTY SIGN"
    " SOUNDEX SPACE SQRT STDEV STR STRING_AGG STUFF SUSER_NAME SUSER_SNAME SYSDATETIME"
    " SYSUTCDATETIME TRIM TRY_CAST TRY_CONVERT TYPE_NAME UNICODE USER_NAME VAR YEAR ";

// Searches for the name with a blank on both sides, so that STR does not match inside STRING_AGG.
// A name that itself holds a blank is turned away first, because "ABS APP_NAME" would otherwise
// match across two entries.
bool IsRefusedFunction(const std::string& name) {
  return !name.empty() && name.find(' ') == std::string::npos &&
         kRefusedFunctions.find(" " + name + " ") != std::string_view::npos;
}

// Returns a pointer into the static table, or null when the name is not there. Function looks here
// before it consults the refused list, so an entry in this table wins over the same name in that
// list.
const FunctionForm* FindFunction(std::string_view name) {
  for (const FunctionForm& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// `args` holds the types of the translated arguments and may be empty, as for COUNT(*), in which
// case the untyped default stands in for the first one.
TypeSpec ResultOf(const FunctionForm& form, const std::vector<TypeSpec>& args) {
  const TypeSpec t = args.empty() ? TypeSpec{} : args[0];
  switch (form.result) {
    case FR::Fixed:
      return Kind(form.fixed, form.fixed_length);
    case FR::First:
      return t;
    case FR::FirstKnown:
      // ISNULL(NULL, 'abc') skips the untyped NULL and takes varchar(3) from the second argument.
      // When all arguments are untyped, the result stays untyped too.
      for (const TypeSpec& a : args) {
        if (a.kind != TK::Unknown) return a;
      }
      return t;
    case FR::TextOrVarChar:
      return t.IsText() ? t : Kind(TK::VarChar, 8000);
    case FR::Substring:
      if (t.kind == TK::NText) return Kind(TK::NVarChar, 4000);
      if (t.kind == TK::Text) return Kind(TK::VarChar, 8000);
      if (t.kind == TK::Image) return Kind(TK::VarBinary, 8000);
      return t.IsText() || t.IsBinary() ? t : Kind(TK::VarChar, 8000);
    case FR::Left:
      // LEFT of nchar(10) gives nvarchar(10), of ntext nvarchar(4000), and of an int
      // varchar(8000). The count passed to LEFT does not shorten the type.
      return t.IsNational() ? Kind(TK::NVarChar, t.IsLob() ? 4000 : t.length)
                            : Kind(TK::VarChar, t.IsText() && !t.IsLob() ? t.length : 8000);
  }
  return t;
}

bool IsAggregate(const Expr& e) {
  if (e.kind != EK::Func) return false;
  const FunctionForm* f = FindFunction(e.text);
  return f && (f->flags & kAggregate);
}

// Walks the argument tree but not `sub`, so an aggregate inside a nested query does not make the
// outer query an aggregating one.
bool HasAggregate(const Expr& e) {
  if (IsAggregate(e)) return true;
  for (const auto& a : e.args) {
    if (a && HasAggregate(*a)) return true;
  }
  return false;
}

[[noreturn]] void NotGrouped(const std::string& qualified) {
  ThrowSql(8120, 16,
           "Column '" + qualified +
               "' is invalid in the select list because it is not contained in either an "
               "aggregate function or the GROUP BY clause.");
}

}  // namespace

// `value` is SQL text, not a value, and is placed in the call as it stands. Numeric and decimal
// send length 0 because precision and scale describe them. Expression passes style -1 when the
// cast has none.
std::string CastSql(const std::string& value, const TypeSpec& t, int style) {
  const int length = t.kind == TypeKind::Numeric || t.kind == TypeKind::Decimal ? 0 : t.length;
  return std::string("standin_cast(") + value + ", '" + StoreCode(t) + "', " +
         std::to_string(length) + ", " + std::to_string(t.precision) + ", " +
         std::to_string(t.scale) + ", " + std::to_string(style) + ")";
}

// Wraps a value on its way into a column in a call that carries the column's type and nullability,
// along with the table and column names. `operation` goes between quotes as it is, so it must be a
// plain word without a quote in it.
std::string StoreSql(const std::string& value, const ColumnMeta& c, const TableMeta& t,
                     const char* operation) {
  // Large objects and columns of length -1 send length 0, as numeric ones do, so that no limit
  // taken from the type goes into the call.
  const bool lob = c.type.IsLob() || c.type.length == -1;
  const int length = c.type.kind == TypeKind::Numeric || c.type.kind == TypeKind::Decimal || lob
                         ? 0
                         : c.type.length;
  // An identity column is flagged as accepting NULL even when it is declared otherwise.
  return std::string("standin_store(") + value + ", '" + StoreCode(c.type) + "', " +
         std::to_string(length) + ", " + std::to_string(c.type.precision) + ", " +
         std::to_string(c.type.scale) + ", " + (c.nullable || c.identity ? "1" : "0") + ", " +
         QuoteString(t.Label()) + ", " + QuoteString(c.name) + ", '" + operation + "')";
}

// Finds the table a written name stands for or throws error 208; it does not return an empty
// result. Sources relies on that exact number to decide whether to try the name as a view, so
// another number here would stop views from being found.
TableMeta Translator::ResolveTable(const TableName& name) {
  if (!name.table.empty() && name.table[0] == '#') {
    // A # name lives in the session's temporary schema, so t.#x qualified with a database other
    // than tempdb is an error and does not fall back to an ordinary table.
    if (name.db.empty() || EqualsNoCase(name.db, "tempdb")) {
      if (auto t = ctx_.Table(ctx_.TempSchema(), name.table)) return *t;
    }
    ThrowSql(208, 16, "Invalid object name '" + name.written + "'.");
  }
  auto schema = ctx_.SchemaFor(name.db);
  if (schema && EqualsNoCase(name.schema, "INFORMATION_SCHEMA")) {
    // These tables are registered under a dotted name: INFORMATION_SCHEMA.TABLES is looked up as
    // the single table name "INFORMATION_SCHEMA.TABLES" in the database's schema.
    if (auto t = ctx_.Table(*schema, "INFORMATION_SCHEMA." + name.table)) return *t;
  }
  if (schema && (name.schema.empty() || EqualsNoCase(name.schema, "dbo"))) {
    if (auto t = ctx_.Table(*schema, name.table)) return *t;
  }
  ThrowSql(208, 16, "Invalid object name '" + name.written + "'.");
}

// Returns null when the name is no view, which lets the caller report its own error. A view that
// exists but cannot be run throws instead, so the two outcomes stay apart.
std::shared_ptr<standin::Select> Translator::ResolveView(const TableName& name) {
  if (!name.table.empty() && name.table[0] == '#') return nullptr;
  if (!name.schema.empty() && !EqualsNoCase(name.schema, "dbo")) return nullptr;
  const auto schema = ctx_.SchemaFor(name.db);
  if (!schema) return nullptr;
  const auto text = ctx_.ViewText(*schema, name.table);
  if (!text) return nullptr;
  // The view's own names would resolve in its database, which the stand-in does only when that
  // database is the session's.
  if (*schema != "main") ThrowUnsupported("a view of another database (" + name.written + ")");
  // The stored text is parsed anew on each call. It has to yield exactly one statement, and that
  // statement must carry a query.
  std::vector<Stmt> stmts = ParseBatch(*text);
  if (stmts.size() != 1 || !stmts[0].select) ThrowUnsupported("the view " + name.written);
  return stmts[0].select;
}

std::string Translator::TableSql(const TableMeta& t) const {
  return QuoteIdent(t.schema) + "." + QuoteIdent(t.name);
}

// Copies a table's description into the form name lookup works on. `exposed` is the alias or the
// table's own name, and it is what column references are matched against. The schema, id and
// user_table fields are there for NoteLookups.
ScopeSource TableSource(const TableMeta& t, std::string exposed) {
  ScopeSource source;
  source.exposed = std::move(exposed);
  source.schema = t.schema;
  source.table = t.name;
  source.table_id = t.id;
  source.user_table = t.xtype == "U";
  for (const auto& c : t.columns) {
    OutColumn oc;
    oc.name = c.name;
    oc.type = c.type;
    oc.nullable = c.nullable;
    oc.table = t.name;
    source.columns.push_back(oc);
  }
  return source;
}

// Translates the FROM items from left to right and adds each to `scope` as it goes. The caller
// must run this before it translates any other clause, since columns are resolved against the
// sources gathered here.
std::string Translator::Sources(const std::vector<Source>& from, Scope& scope) {
  std::string sql;
  for (const Source& src : from) {
    ScopeSource ss;
    std::string item;
    // A name that is no table may name a view: looked up only then, so reading tables costs no
    // more than before.
    std::optional<TableMeta> table;
    std::shared_ptr<standin::Select> view;
    if (src.kind == Source::Table) {
      try {
        table = ResolveTable(src.name);
      } catch (const SqlException& e) {
        // Error 208 alone means the name was not found; other failures pass through. If there is
        // no such view either, the original error is raised again, with the name as the user wrote
        // it.
        if (e.error().number != 208) throw;
        view = ResolveView(src.name);
        if (!view) throw;
      }
    }
    if (view) {
      // Translating a view may reach further views through Select, and a view that refers to
      // itself would recurse without end. With 32 already open, the next one is refused.
      if (view_depth_ >= 32) {
        ThrowSql(217, 16,
                 "Maximum stored procedure, function, trigger, or view nesting level exceeded "
                 "(limit 32).");
      }
      std::vector<OutColumn> cols;
      ++view_depth_;
      try {
        // A view gets no parent scope, so its text cannot pick up columns of the query that uses
        // it.
        item = "(" + Select(*view, nullptr, &cols) + ")";
      } catch (...) {
        // The count has to come down on the failing path as well, or a later query on the same
        // translator would reach the limit too early.
        --view_depth_;
        throw;
      }
      --view_depth_;
      ss.exposed = src.alias.empty() ? src.name.table : src.alias;
      ss.columns = cols;
      item += " AS " + QuoteIdent(ss.exposed);
    } else if (table) {
      ss = TableSource(*table, src.alias.empty() ? src.name.table : src.alias);
      item = TableSql(*table) + " AS " + QuoteIdent(ss.exposed);
    } else if (src.kind == Source::Values) {
      item = ValuesSql(src, scope, ss);
    } else {
      std::vector<OutColumn> cols;
      // The subquery sees the parent of this scope and not the scope itself, so it can use columns
      // of an enclosing query but not those of its neighbours in the same FROM.
      item = "(" + Select(*src.sub, scope.parent, &cols) + ") AS " + QuoteIdent(src.alias);
      ss.exposed = src.alias;
      ss.columns = cols;
    }
    // Lookup by qualifier takes the first source with a matching name, so two sources sharing one
    // would hide the second. FROM t, t is refused here; FROM t AS a, t AS b passes.
    for (const auto& other : scope.sources) {
      if (CompareText(other.exposed, ss.exposed) == 0) {
        ThrowSql(1013, 16,
                 "The objects \"" + other.exposed + "\" and \"" + ss.exposed +
                     "\" in the FROM clause have the same exposed names. Use correlation names "
                     "to distinguish them.");
      }
    }
    scope.sources.push_back(ss);
    if (src.join.empty()) {
      sql += item;
    } else if (src.join == ",") {
      sql += ", " + item;
    } else {
      sql += " " + src.join + " " + item;
      // Translated after the source has been added, so the condition can name this source and
      // those to its left, but none that follow.
      if (src.on) sql += " ON " + Condition(*src.on, scope);
    }
  }
  return sql;
}

// A table value constructor as a derived table, in SQLite's form (its columns are column1,
// column2, ...). Each column takes the type of its first row that has one; text columns the
// longest length of their rows.
std::string Translator::ValuesSql(const Source& src, const Scope& scope, ScopeSource& ss) {
  // Needs at least one row. The first row sets the width that the other rows and the column list
  // must match.
  const std::size_t width = src.rows.front().size();
  for (const auto& row : src.rows) {
    if (row.size() != width) {
      ThrowSql(10709, 16,
               "The number of columns for each row in a table value constructor must be the "
               "same.");
    }
  }
  if (src.column_names.size() < width) {
    ThrowSql(8158, 16,
             "'" + src.alias + "' has more columns than were specified in the column list.");
  }
  if (src.column_names.size() > width) {
    ThrowSql(8159, 16,
             "'" + src.alias + "' has fewer columns than were specified in the column list.");
  }
  // The values are translated in a scope without sources, so they may use columns of an enclosing
  // query but not those of the FROM items beside them.
  Scope outer;
  outer.parent = scope.parent;
  std::vector<OutColumn> cols(width);
  std::string rows;
  for (std::size_t r = 0; r < src.rows.size(); ++r) {
    rows += r == 0 ? "(" : ", (";
    for (std::size_t c = 0; c < width; ++c) {
      TypeSpec t;
      if (c > 0) rows += ", ";
      rows += Expression(*src.rows[r][c], outer, &t);
      // Rows 'a', 'abc' and 'ab' give varchar(1), then varchar(3), and stay there. Length -1
      // stands for unlimited: it replaces any other length and is not replaced itself. A leading
      // NULL leaves the column untyped until a later row has a type.
      TypeSpec& kept = cols[c].type;
      if (kept.kind == TypeKind::Unknown) {
        kept = t;
      } else if (kept.IsText() && t.IsText() && kept.length != -1 &&
                 (t.length == -1 || t.length > kept.length)) {
        kept.length = t.length;
      }
    }
    rows += ")";
  }
  std::string sql = "(SELECT ";
  for (std::size_t c = 0; c < width; ++c) {
    cols[c].name = src.column_names[c];
    if (c > 0) sql += ", ";
    sql += "column" + std::to_string(c + 1) + " AS " + QuoteIdent(cols[c].name);
  }
  ss.exposed = src.alias;
  ss.columns = cols;
  return sql + " FROM (VALUES " + rows + ")) AS " + QuoteIdent(src.alias);
}

// A single query goes straight to Core with its ORDER BY and TOP. For a chain linked by `next`,
// Core gets neither, because SQLite accepts ORDER BY and LIMIT only after the last member of a
// compound query; the ORDER BY of the head is added here for the whole.
std::string Translator::Select(const standin::Select& s, const Scope* parent,
                               std::vector<OutColumn>* out) {
  if (!s.next) return Core(s, parent, out, &s.order_by, s.top.get());
  std::string sql;
  std::vector<OutColumn> first;
  for (const standin::Select* c = &s; c; c = c->next.get()) {
    std::vector<OutColumn> cols;
    if (c != &s && c->top) ThrowUnsupported("TOP inside UNION");
    sql += Core(*c, parent, &cols, nullptr, nullptr);
    if (c == &s) {
      // The first member gives the result its column names and types; the others are compared with
      // it by column count.
      first = cols;
    } else if (cols.size() != first.size()) {
      ThrowSql(205, 16,
               "All queries combined using a UNION, INTERSECT or EXCEPT operator must have an "
               "equal number of expressions in their target lists.");
    }
    if (c->next) sql += " " + c->set_op + " ";
  }
  if (!s.order_by.empty()) {
    // The scope has no sources, just the first member's output columns. ORDER BY can therefore use
    // their names or positions, and any other column fails as unknown.
    Scope alias_scope;
    alias_scope.aliases = &first;
    sql += OrderBy(s.order_by, alias_scope);
  }
  if (s.top) {
    if (s.top_percent) ThrowUnsupported("TOP ... PERCENT");
    Scope empty;
    sql += " LIMIT " + Expression(*s.top, empty);
  }
  if (out) *out = first;
  return sql;
}

// Builds one SELECT. The FROM clause is translated first to fill the scope, then the select list,
// whose columns are collected in `cols` for ORDER BY and for the caller. `order` and `top` may be
// null, as they are for members of a compound query.
std::string Translator::Core(const standin::Select& s, const Scope* parent,
                             std::vector<OutColumn>* out, const std::vector<OrderItem>* order,
                             const Expr* top) {
  // A scalar subquery that may return several rows fails on the second one, as SQL Server's
  // does, instead of yielding SQLite's first row.
  const bool single_row_check = scalar_subquery_ && !s.next && !s.distinct && !top &&
                                s.group_by.empty() && s.items.size() == 1 && s.items[0].expr &&
                                !HasAggregate(*s.items[0].expr) && s.items[0].variable.empty();
  // Cleared before anything nested is translated. Otherwise a derived table in this FROM, or a
  // query inside the item, would take the flag as its own and be wrapped too.
  scalar_subquery_ = false;
  Scope scope;
  scope.parent = parent;
  std::string from;
  if (!s.from.empty()) from = Sources(s.from, scope);
  std::string items;
  std::vector<OutColumn> cols;
  for (const SelectItem& it : s.items) {
    // An item without an expression is * or name.*. It is written out column by column, so `cols`
    // matches the SQL in count and order, which positions in ORDER BY depend on.
    if (!it.expr) {
      bool any = false;
      for (const auto& src : scope.sources) {
        if (!it.star_of.empty() && CompareText(src.exposed, it.star_of) != 0) continue;
        any = true;
        for (const auto& c : src.columns) {
          if (!items.empty()) items += ", ";
          items += QuoteIdent(src.exposed) + "." + QuoteIdent(c.name) + " AS " + QuoteIdent(c.name);
          cols.push_back(c);
        }
      }
      if (!any) {
        if (it.star_of.empty()) {
          ThrowSql(263, 16, "Must specify table to select from.");
        }
        ThrowSql(4104, 16, "The multi-part identifier \"" + it.star_of + "\" could not be bound.");
      }
      continue;
    }
    OutColumn oc;
    std::string sql;
    if (single_row_check) {
      sql = "standin_one(" + Expression(*it.expr, scope, &oc.type) + ")";
      // Expression reports just the type, so the column is resolved a second time for its name and
      // nullability. The returned SQL is dropped.
      if (it.expr->kind == EK::Column) Column(*it.expr, scope, nullptr, &oc);
    } else if (!it.variable.empty()) {
      // SELECT @x = expr yields the value converted to the variable's declared type, in an output
      // column that bears the variable's name.
      const ParamInfo* p = ctx_.Param(it.variable);
      if (!p) ThrowSql(137, 15, "Must declare the scalar variable \"" + it.variable + "\".");
      sql = CastSql(Expression(*it.expr, scope), p->type);
      oc.name = it.variable;
      oc.type = p->type;
    } else if (it.expr->kind == EK::Column) {
      sql = Column(*it.expr, scope, &oc.type, &oc);
    } else {
      sql = Expression(*it.expr, scope, &oc.type);
      if (it.expr->kind == EK::Cast) oc.nullable = true;
    }
    if (it.has_alias) oc.name = it.alias;
    if (!items.empty()) items += ", ";
    items += sql;
    // An unnamed expression gets no AS, and its empty name keeps ORDER BY from matching it by
    // name.
    if (!oc.name.empty()) items += " AS " + QuoteIdent(oc.name);
    cols.push_back(oc);
  }
  // An aggregate in the select list groups the query even without GROUP BY. `groups` is then
  // empty, so SELECT a, COUNT(*) FROM t fails on a with error 8120.
  bool grouped = !s.group_by.empty();
  for (const SelectItem& it : s.items) grouped = grouped || (it.expr && HasAggregate(*it.expr));
  if (grouped) {
    std::vector<std::string> groups;
    for (const auto& g : s.group_by) groups.push_back(Expression(*g, scope));
    for (const SelectItem& it : s.items) {
      if (it.expr) {
        CheckGrouped(*it.expr, groups, scope);
        continue;
      }
      for (const auto& src : scope.sources) {
        if (!it.star_of.empty() && CompareText(src.exposed, it.star_of) != 0) continue;
        for (const auto& c : src.columns) {
          // Compared as text with the translated GROUP BY expressions, so this spelling must stay
          // the same as the one Column returns. If they differed, grouped columns would be
          // reported as ungrouped.
          const std::string col = QuoteIdent(src.exposed) + "." + QuoteIdent(c.name);
          if (std::find(groups.begin(), groups.end(), col) == groups.end()) {
            NotGrouped(src.exposed + "." + c.name);
          }
        }
      }
    }
  }
  std::string sql = "SELECT ";
  if (s.distinct) sql += "DISTINCT ";
  sql += items;
  if (!from.empty()) sql += " FROM " + from;
  if (s.where) {
    sql += " WHERE " + Condition(*s.where, scope);
    // Comes after Condition, which has by then refused a clause that is no predicate or that names
    // unknown columns or variables.
    NoteLookups(*s.where, scope);
  }
  if (!s.group_by.empty()) {
    sql += " GROUP BY ";
    for (std::size_t i = 0; i < s.group_by.size(); ++i) {
      if (i) sql += ", ";
      TypeSpec t;
      std::string g = Expression(*s.group_by[i], scope, &t);
      // Text is grouped under the server collation, not SQLite's default byte comparison. The
      // plain form without COLLATE is the one kept in `groups` for matching.
      sql += t.IsText() ? Collated(g) : g;
    }
  }
  if (s.having) sql += " HAVING " + Condition(*s.having, scope);
  if (order && !order->empty()) {
    // A copy is used so that the output names are known to ORDER BY alone and do not affect the
    // clauses that share `scope`.
    Scope order_scope = scope;
    order_scope.aliases = &cols;
    sql += OrderBy(*order, order_scope);
  }
  if (top) {
    if (s.top_percent) ThrowUnsupported("TOP ... PERCENT");
    // The row count is translated in an empty scope, so it may be a literal or a variable but
    // cannot refer to a column.
    Scope empty;
    sql += " LIMIT " + Expression(*top, empty);
  }
  if (out) *out = cols;
  return sql;
}

// SQLite would pick any row's value for a column neither grouped nor aggregated; SQL Server
// refuses the query.
void Translator::CheckGrouped(const Expr& e, const std::vector<std::string>& groups,
                              const Scope& scope) {
  // An aggregate may use any column in its argument, and nested queries are checked when they are
  // translated themselves, so the walk stops at both.
  if (IsAggregate(e) || e.kind == EK::Exists || e.kind == EK::Subquery) return;
  if (e.kind == EK::Column) {
    // The scope is rebuilt without its parent. A column of an enclosing query is constant for this
    // one and needs no grouping; with the parent left in, it would resolve and then be reported.
    Scope own;
    own.sources = scope.sources;
    std::string sql;
    OutColumn col;
    try {
      sql = Column(e, own, nullptr, &col);
    } catch (const SqlException&) {
      return;  // a column of an outer query
    }
    if (std::find(groups.begin(), groups.end(), sql) != groups.end()) return;
    std::string qualified = sql;
    qualified.erase(std::remove(qualified.begin(), qualified.end(), '"'), qualified.end());
    NotGrouped(qualified);
  }
  if (!groups.empty()) {
    // A whole expression may match a group. With GROUP BY a + 1, the item (a + 1) * 2 does not
    // match itself, but its left part does, so the walk ends before it reaches the bare column a.
    const std::string sql = Expression(e, scope);
    if (std::find(groups.begin(), groups.end(), sql) != groups.end()) return;
  }
  for (const auto& a : e.args) {
    if (a) CheckGrouped(*a, groups, scope);
  }
}

// An item is tried as an output column name, then as a position, and then as an expression over
// the sources. With SELECT b AS a FROM t ORDER BY a, the rows are therefore sorted by b.
std::string Translator::OrderBy(const std::vector<OrderItem>& order, const Scope& scope) {
  std::string sql = " ORDER BY ";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) sql += ", ";
    const Expr& e = *order[i].expr;
    std::string item;
    TypeSpec t;
    bool done = false;
    if (scope.aliases && e.kind == EK::Column && e.parts.size() == 1) {
      for (const auto& c : *scope.aliases) {
        if (!c.name.empty() && CompareText(c.name, e.parts[0]) == 0) {
          item = QuoteIdent(c.name);
          t = c.type;
          done = true;
          break;
        }
      }
    }
    if (!done && e.kind == EK::Number && scope.aliases) {
      // Positions count from 1, so ORDER BY 2 takes the type at index 1. The type is needed even
      // though the number is written unchanged, as it decides on the collation and the refusal of
      // large objects.
      const long long pos = std::atoll(e.text.c_str());
      if (pos >= 1 && pos <= static_cast<long long>(scope.aliases->size())) {
        item = e.text;
        t = (*scope.aliases)[static_cast<std::size_t>(pos - 1)].type;
        done = true;
      } else {
        ThrowSql(108, 16,
                 "The ORDER BY position number " + e.text +
                     " is out of range of the number of items in the select list.");
      }
    }
    if (!done) item = Expression(e, scope, &t);
    if (t.IsLob()) {
      ThrowSql(306, 16,
               "The text, ntext, and image data types cannot be compared or sorted, except when "
               "using IS NULL or LIKE operator.");
    }
    if (t.IsText()) item = Collated(item);
    sql += item + (order[i].desc ? " DESC" : "");
  }
  return sql;
}

// Resolves a column and returns it as "source"."column", whatever form it was written in.
// CheckGrouped and Core compare that text, so it must be the same for a and t.a. `type` and `col`
// may be null; `col` gets the full description.
std::string Translator::Column(const Expr& e, const Scope& scope, TypeSpec* type, OutColumn* col) {
  const std::string& name = e.parts.back();
  if (e.parts.size() == 1) {
    // Scopes are searched from the innermost outwards, and the first one with a match wins. Two
    // sources of one scope that both have the name make it ambiguous, while the same name in an
    // outer scope is merely hidden.
    for (const Scope* s = &scope; s; s = s->parent) {
      const ScopeSource* found = nullptr;
      const OutColumn* fc = nullptr;
      for (const auto& src : s->sources) {
        for (const auto& c : src.columns) {
          if (CompareText(c.name, name) == 0) {
            if (found) ThrowSql(209, 16, "Ambiguous column name '" + name + "'.");
            found = &src;
            fc = &c;
            break;
          }
        }
      }
      if (found) {
        SetType(type, fc->type);
        if (col) *col = *fc;
        return QuoteIdent(found->exposed) + "." + QuoteIdent(fc->name);
      }
    }
    ThrowSql(207, 16, "Invalid column name '" + name + "'.");
  }
  // The last two parts decide: in dbo.t.a the qualifier is t. If t had been given an alias, the
  // alias would be the exposed name and t would no longer match.
  const std::string& qualifier = e.parts[e.parts.size() - 2];
  for (const Scope* s = &scope; s; s = s->parent) {
    for (const auto& src : s->sources) {
      if (CompareText(src.exposed, qualifier) != 0) continue;
      for (const auto& c : src.columns) {
        if (CompareText(c.name, name) == 0) {
          SetType(type, c.type);
          if (col) *col = c;
          return QuoteIdent(src.exposed) + "." + QuoteIdent(c.name);
        }
      }
      // The innermost source with that name settles the matter. When it lacks the column, the
      // search does not go on to an outer source of the same name.
      ThrowSql(207, 16, "Invalid column name '" + name + "'.");
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < e.parts.size(); ++i) joined += (i ? "." : "") + e.parts[i];
  ThrowSql(4104, 16, "The multi-part identifier \"" + joined + "\" could not be bound.");
}

// Both sides are translated first because their types decide which one is converted. Dates are
// tested before the other kinds, so text or a number against a date turns into a date. With text
// in a and a number on the right, a = 12 converts a to int.
std::string Translator::Comparison(const std::string& op, const Expr& l, const Expr& r,
                                   const Scope& scope) {
  TypeSpec lt, rt;
  std::string ls = Expression(l, scope, &lt);
  std::string rs = Expression(r, scope, &rt);
  if (lt.IsLob() || rt.IsLob()) {
    // A NULL has no type of its own and is named nvarchar in the message.
    const std::string ln = lt.kind == TypeKind::Unknown ? "nvarchar" : TypeName(lt);
    const std::string rn = rt.kind == TypeKind::Unknown ? "nvarchar" : TypeName(rt);
    ThrowSql(402, 16,
             "The data types " + ln + " and " + rn + " are incompatible in the " +
                 OperatorName(op) + " operator.");
  }
  if (lt.IsDateTime() || rt.IsDateTime()) {
    // Dates are stored as canonical text; a literal compares after conversion.
    if (!lt.IsDateTime()) ls = CastSql(ls, Kind(TypeKind::DateTime));
    if (!rt.IsDateTime()) rs = CastSql(rs, Kind(TypeKind::DateTime));
  } else if (lt.IsText() && rt.IsNumber()) {
    // The number's type wins: SQL Server converts the text, and fails on text that is no number.
    ls = CastSql(ls, NumberTarget(rt));
  } else if (rt.IsText() && lt.IsNumber()) {
    rs = CastSql(rs, NumberTarget(lt));
  } else if (lt.IsText() || rt.IsText()) {
    // An explicit COLLATE on one operand governs the whole comparison in SQLite, so marking the
    // right side is enough and the left stays a plain column.
    rs = Collated(rs);
  }
  return "(" + ls + " " + op + " " + rs + ")";
}

// Reports to the context which columns a query looks up by equality with a literal or a variable.
// Just a query over one user table is considered. For a = 1 AND 'x' = b it reports a and b; a term
// under OR is left out, since it does not narrow the rows by itself.
void Translator::NoteLookups(const Expr& where, const Scope& scope) {
  if (scope.sources.size() != 1 || !scope.sources[0].user_table) return;
  if (where.kind != EK::Binary) return;
  if (where.text == "AND") {
    NoteLookups(*where.args[0], scope);
    NoteLookups(*where.args[1], scope);
    return;
  }
  if (where.text != "=") return;
  const ScopeSource& source = scope.sources[0];
  // The column may stand on either side, so both arrangements are tried. The qualifier, if there
  // is one, has to be this source's exposed name.
  for (std::size_t side = 0; side < 2; ++side) {
    const Expr& column = *where.args[side];
    const Expr& value = *where.args[1 - side];
    if (column.kind != EK::Column || column.parts.size() > 2) continue;
    if (column.parts.size() == 2 && CompareText(column.parts[0], source.exposed) != 0) continue;
    const OutColumn* c = nullptr;
    for (const auto& candidate : source.columns) {
      if (CompareText(candidate.name, column.parts.back()) == 0) c = &candidate;
    }
    TypeSpec vt;
    if (value.kind == EK::String) {
      vt = Kind(TypeKind::VarChar);
    } else if (value.kind == EK::Number) {
      vt = NumberLiteralType(value.text);
    } else if (value.kind == EK::Param && ctx_.Param(value.text)) {
      vt = ctx_.Param(value.text)->type;
    } else {
      continue;
    }
    // Comparison converts the column itself here, which no index on it serves.
    if (!c || (c->type.IsText() && vt.IsNumber()) || (vt.IsDateTime() && !c->type.IsDateTime())) {
      continue;
    }
    ctx_.NoteLookup(source.schema, source.table_id, source.table, c->name);
  }
}

// Separates conditions from values, which SQLite does not: it would accept WHERE a and test the
// number. Here the outermost node must be a predicate, or error 4145 is thrown. AND, OR and NOT
// apply the same test to their operands.
std::string Translator::Condition(const Expr& e, const Scope& scope) {
  const bool predicate = e.kind == EK::IsNull || e.kind == EK::In || e.kind == EK::Like ||
                         e.kind == EK::Between || e.kind == EK::Exists ||
                         (e.kind == EK::Unary && e.text == "NOT") ||
                         (e.kind == EK::Binary &&
                          (e.text == "AND" || e.text == "OR" || e.text == "=" || e.text == "<>" ||
                           e.text == "<" || e.text == ">" || e.text == "<=" || e.text == ">="));
  if (!predicate) {
    std::string near;
    if (e.kind == EK::Number || e.kind == EK::String || e.kind == EK::Param) near = e.text;
    if (e.kind == EK::Column) near = e.parts.back();
    ThrowSql(4145, 15,
             "An expression of non-boolean type specified in a context where a condition is "
             "expected, near '" +
                 near + "'.");
  }
  return Expression(e, scope);
}

// Returns the SQLite text of an expression and, if asked, its T-SQL type. The methods around it
// call back into this one, and the types it reports drive the conversions, collations and refusals
// they add. Operators come back in parentheses, so a result can be placed inside a larger
// expression without changing its meaning.
std::string Translator::Expression(const Expr& e, const Scope& scope, TypeSpec* type) {
  switch (e.kind) {
    case EK::Number:
      SetType(type, NumberLiteralType(e.text));
      return e.text;
    case EK::String: {
      // A literal's length is counted in characters, and an empty one still gets length 1.
      SetType(type, Kind(e.national ? TypeKind::NVarChar : TypeKind::VarChar,
                         std::max<int>(1, static_cast<int>(CharCount(e.text)))));
      return QuoteString(e.text);
    }
    case EK::HexBinary: {
      // SQLite needs an even number of digits in a blob literal, so an odd one gets a leading
      // zero: ABC becomes X'0ABC', which is two bytes long.
      std::string hex = e.text.size() % 2 ? "0" + e.text : e.text;
      SetType(type, Kind(TypeKind::VarBinary, std::max<int>(1, static_cast<int>(hex.size() / 2))));
      return "X'" + hex + "'";
    }
    case EK::Null:
      SetType(type, TypeSpec{});
      return "NULL";
    case EK::Param: {
      const ParamInfo* p = ctx_.Param(e.text);
      if (!p) ThrowSql(137, 15, "Must declare the scalar variable \"" + e.text + "\".");
      SetType(type, p->type);
      // The parameter's SQLite name is written, not its value, so the value must be bound when the
      // statement runs.
      return p->sqlite_name;
    }
    case EK::SysVar: {
      if (e.text == "@@VERSION") {
        SetType(type, Kind(TypeKind::NVarChar, 300));
      } else if (e.text == "@@SERVERNAME" || e.text == "@@SERVICENAME" || e.text == "@@LANGUAGE") {
        SetType(type, Kind(TypeKind::NVarChar, 128));
      } else if (e.text == "@@IDENTITY") {
        SetType(type, Kind(TypeKind::Numeric, 0));
      } else {
        SetType(type, Kind(TypeKind::Int));
      }
      auto v = ctx_.SystemVariable(e.text);
      if (!v) ThrowUnsupported(e.text);
      return *v;
    }
    case EK::Column:
      return Column(e, scope, type, nullptr);
    case EK::Func:
      return Function(e, scope, type);
    case EK::Cast: {
      TypeSpec from;
      std::string v = Expression(*e.args[0], scope, &from);
      SetType(type, e.cast_type);
      // Text cast to text of unlimited length needs no shortening, so SQLite's own cast is enough.
      // A cast with a style does not take this path.
      if (e.cast_type.IsText() && from.IsText() && e.style < 0 && e.cast_type.length == -1) {
        return "CAST(" + v + " AS TEXT)";
      }
      if (e.cast_type.IsText() &&
          (from.kind == TypeKind::Numeric || from.kind == TypeKind::Decimal)) {
        // numeric keeps its scale in text: 12.50, not 12.5
        v = "printf('%." + std::to_string(from.scale) + "f', " + v + ")";
      }
      if (e.cast_type.IsText() && from.IsDateTime()) {
        // A date turned to text without a style uses style 0, while the general path below passes
        // -1.
        return CastSql(v, e.cast_type, e.style < 0 ? 0 : e.style);
      }
      // Binary to text spelled in hexadecimal digits (styles 1 and 2); other styles are refused.
      if (e.cast_type.IsText() && from.IsBinary() && e.style > 0) {
        if (e.style != 1 && e.style != 2) ThrowUnsupported("CONVERT of binary in that style");
        return CastSql(v, e.cast_type, e.style);
      }
      return CastSql(v, e.cast_type, -1);
    }
    case EK::Case: {
      std::string sql = "CASE";
      std::size_t i = 0;
      TypeSpec operand_type;
      // The arguments lie in one list: the operand if there is one, then WHEN and THEN in pairs,
      // then the ELSE value. CASE x WHEN 1 THEN 'a' ELSE 'b' END has four, so the pairs run from
      // index 1 up to, but not including, `end` at 3.
      if (e.has_operand) sql += " " + Expression(*e.args[i++], scope, &operand_type);
      TypeSpec result;
      const std::size_t end = e.args.size() - (e.has_else ? 1 : 0);
      for (; i + 1 < end + 1 && i < end; i += 2) {
        TypeSpec wt, tt;
        std::string w =
            e.has_operand ? Expression(*e.args[i], scope, &wt) : Condition(*e.args[i], scope);
        // SQLite compares the operand with a WHEN value as = does, so a collation on the value
        // applies to that comparison.
        if (e.has_operand && (operand_type.IsText() || wt.IsText())) w = Collated(w);
        std::string t = Expression(*e.args[i + 1], scope, &tt);
        // The result takes the type of the first branch that has one, so a leading THEN NULL
        // leaves the choice to a later branch.
        if (result.kind == TypeKind::Unknown) result = tt;
        sql += " WHEN " + w + " THEN " + t;
      }
      if (e.has_else) {
        TypeSpec et;
        sql += " ELSE " + Expression(*e.args.back(), scope, &et);
        if (result.kind == TypeKind::Unknown) result = et;
      }
      SetType(type, result);
      return sql + " END";
    }
    case EK::Unary: {
      TypeSpec t;
      std::string v = Expression(*e.args[0], scope, &t);
      if (e.text == "NOT") {
        SetType(type, Kind(TypeKind::Bit));
        // Called for its check alone: NOT of a plain value is refused with error 4145.
        Condition(*e.args[0], scope);
        return "(NOT " + v + ")";
      }
      SetType(type, t);
      // The parentheses also keep two minus signs apart. -(-5) becomes (-(-5)), whereas two
      // adjacent ones would start a comment in SQLite.
      return "(" + e.text + v + ")";
    }
    case EK::Binary: {
      const std::string& op = e.text;
      if (op == "AND" || op == "OR") {
        SetType(type, Kind(TypeKind::Bit));
        return "(" + Condition(*e.args[0], scope) + " " + op + " " + Condition(*e.args[1], scope) +
               ")";
      }
      if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
        SetType(type, Kind(TypeKind::Bit));
        return Comparison(op, *e.args[0], *e.args[1], scope);
      }
      TypeSpec lt, rt;
      std::string ls = Expression(*e.args[0], scope, &lt);
      std::string rs = Expression(*e.args[1], scope, &rt);
      if (lt.IsLob() || rt.IsLob()) {
        ThrowSql(402, 16,
                 "The data types " + TypeName(lt) + " and " + TypeName(rt) +
                     " are incompatible in the " + (op == "+" ? "add" : op) + " operator.");
      }
      if (lt.IsDateTime() || rt.IsDateTime()) ThrowUnsupported("datetime arithmetic");
      if (op == "+" && lt.IsText() && rt.IsText()) {
        const bool national = lt.IsNational() || rt.IsNational();
        // varchar(5) + varchar(3) gives varchar(8). A sum above 4000 for national text or 8000 for
        // other text becomes -1, as does one with an operand that is already unlimited.
        const int len = lt.length == -1 || rt.length == -1 ? -1 : lt.length + rt.length;
        SetType(type, Kind(national ? TypeKind::NVarChar : TypeKind::VarChar,
                           len > (national ? 4000 : 8000) ? -1 : len));
        return "(" + ls + " || " + rs + ")";
      }
      // Stays untyped unless both operands are numbers. Float wins over the other number types,
      // and two integers give bigint if one of them is bigint.
      TypeSpec result;
      if (lt.IsNumber() && rt.IsNumber()) {
        if (lt.kind == TypeKind::Float || lt.kind == TypeKind::Real || rt.kind == TypeKind::Float ||
            rt.kind == TypeKind::Real) {
          result = Kind(TypeKind::Float);
        } else if (lt.IsInteger() && rt.IsInteger()) {
          result =
              Kind(lt.kind == TypeKind::BigInt || rt.kind == TypeKind::BigInt ? TypeKind::BigInt
                                                                              : TypeKind::Int);
        } else {
          // Through Kind, the larger scale of the two is kept at precision 38: scales 2 and 1 give
          // numeric(38,2).
          result = Kind(TypeKind::Numeric, std::max(lt.scale, rt.scale));
        }
      }
      SetType(type, result);
      if (op == "+" && !(lt.IsNumber() && rt.IsNumber())) {
        // Reached when the operands are neither both text nor both numbers, so the choice between
        // adding and joining is left to the function at run time.
        return "standin_add(" + ls + ", " + rs + ")";
      }
      // SQLite has no exclusive-or operator, so the common bits are taken away from the combined
      // ones: 5 ^ 3 is 7 - 1 = 6. Both operands appear twice in the SQL.
      if (op == "^") return "((" + ls + " | " + rs + ") - (" + ls + " & " + rs + "))";
      // SQL Server fails a division by zero where SQLite gives NULL.
      if (op == "/") return "standin_div(" + ls + ", " + rs + ")";
      if (op == "%") return "standin_mod(" + ls + ", " + rs + ")";
      return "(" + ls + " " + op + " " + rs + ")";
    }
    case EK::IsNull:
      SetType(type, Kind(TypeKind::Bit));
      return "(" + Expression(*e.args[0], scope) + (e.negated ? " IS NOT NULL)" : " IS NULL)");
    case EK::In: {
      TypeSpec lt;
      std::string l = Expression(*e.args[0], scope, &lt);
      if (lt.IsLob()) {
        ThrowSql(402, 16,
                 "The data types " + TypeName(lt) +
                     " and varchar are incompatible in the equal to operator.");
      }
      // SQLite takes the collation for IN from the left side, so one COLLATE there covers the
      // whole list.
      if (lt.IsText()) l = Collated(l);
      std::string sql = "(" + l + (e.negated ? " NOT IN (" : " IN (");
      if (e.sub) {
        sql += Select(*e.sub, &scope, nullptr);
      } else {
        for (std::size_t i = 1; i < e.args.size(); ++i) {
          if (i > 1) sql += ", ";
          TypeSpec it;
          std::string v = Expression(*e.args[i], scope, &it);
          // Dates are stored as text, so a list value has to be brought to the same form before it
          // can be equal to one.
          if (lt.IsDateTime() && !it.IsDateTime()) v = CastSql(v, Kind(TypeKind::DateTime));
          sql += v;
        }
      }
      SetType(type, Kind(TypeKind::Bit));
      return sql + "))";
    }
    case EK::Like: {
      SetType(type, Kind(TypeKind::Bit));
      std::string sql = "(" + Expression(*e.args[0], scope) +
                        (e.negated ? " NOT LIKE " : " LIKE ") + Expression(*e.args[1], scope);
      if (e.args.size() > 2) sql += " ESCAPE " + Expression(*e.args[2], scope);
      return sql + ")";
    }
    case EK::Between: {
      SetType(type, Kind(TypeKind::Bit));
      TypeSpec t;
      std::string v = Expression(*e.args[0], scope, &t);
      std::string lo = Expression(*e.args[1], scope);
      std::string hi = Expression(*e.args[2], scope);
      if (t.IsDateTime()) {
        lo = CastSql(lo, Kind(TypeKind::DateTime));
        hi = CastSql(hi, Kind(TypeKind::DateTime));
      } else if (t.IsText()) {
        // BETWEEN amounts to two comparisons with the tested value on the left, so its collation
        // applies to both bounds.
        v = Collated(v);
      }
      return "(" + v + (e.negated ? " NOT BETWEEN " : " BETWEEN ") + lo + " AND " + hi + ")";
    }
    case EK::Exists:
      SetType(type, Kind(TypeKind::Bit));
      return "EXISTS (" + Select(*e.sub, &scope, nullptr) + ")";
    case EK::Subquery: {
      std::vector<OutColumn> cols;
      // Tells the next Core call that its query stands where one value is expected. Core reads and
      // clears the flag on entry, so nothing else may be translated between this line and Select.
      scalar_subquery_ = true;
      std::string sql = "(" + Select(*e.sub, &scope, &cols) + ")";
      scalar_subquery_ = false;
      if (cols.size() != 1) {
        ThrowSql(116, 16,
                 "Only one expression can be specified in the select list when the subquery is "
                 "not introduced with EXISTS.");
      }
      SetType(type, cols[0].type);
      return sql;
    }
  }
  ThrowSyntax("");
}

// Turns the call into a subquery on sysobjects, so the id is looked up when the statement runs.
// The name and the optional type must be literals, because the schema to search is chosen during
// translation.
std::string Translator::ObjectId(const Expr& e) {
  if (e.args.empty() || e.args.size() > 2 || e.args[0]->kind != EK::String) {
    ThrowUnsupported("OBJECT_ID with a non-literal name");
  }
  // Split 'db.schema.name' honouring [brackets].
  std::vector<std::string> parts;
  std::string cur;
  bool in_bracket = false;
  // A dot inside brackets belongs to the name: 'db.dbo.[a.b]' splits into db, dbo and a.b.
  for (char c : e.args[0]->text) {
    if (in_bracket) {
      if (c == ']') {
        in_bracket = false;
      } else {
        cur += c;
      }
    } else if (c == '[') {
      in_bracket = true;
    } else if (c == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  const std::string name = parts.back();
  // The database is the third part from the end. For 'db..t' the parts are db, an empty one and t,
  // so db is still found.
  const std::string db = parts.size() >= 3 ? parts[parts.size() - 3] : "";
  std::optional<std::string> schema;
  if (!name.empty() && name[0] == '#') {
    // Temporary names exist just in tempdb and ordinary ones are not looked for there, so a
    // mismatch gives NULL, the answer for an object that does not exist.
    if (!db.empty() && !EqualsNoCase(db, "tempdb")) return "NULL";
    schema = ctx_.TempSchema();
  } else if (EqualsNoCase(db, "tempdb")) {
    return "NULL";
  } else {
    schema = ctx_.SchemaFor(db);
  }
  if (!schema || parts.size() > 3) return "NULL";
  std::string sql =
      "(SELECT id FROM " + QuoteIdent(*schema) + ".sysobjects WHERE name = " + QuoteString(name);
  if (e.args.size() == 2) {
    if (e.args[1]->kind != EK::String) ThrowUnsupported("OBJECT_ID with a non-literal type");
    sql += " AND xtype = " + QuoteString(e.args[1]->text);
  }
  return sql + " ORDER BY id LIMIT 1)";
}

// Looks the function up, checks the argument count, and then takes one of two routes. A function
// with a context is built in its own case below; the others have their arguments translated and
// put into the template from the table.
std::string Translator::Function(const Expr& e, const Scope& scope, TypeSpec* type) {
  const std::string& f = e.text;
  const FunctionForm* form = FindFunction(f);
  if (!form) {
    if (IsRefusedFunction(f)) ThrowUnsupported(f);
    ThrowSql(195, 15, "'" + f + "' is not a recognized built-in function name.");
  }
  // A call written with * passes on the flag alone, since it has no arguments to count.
  if (form->max_args != kOwnArguments &&
      (e.star ? !(form->flags & kStar)
              : (e.args.size() < form->min_args || e.args.size() > form->max_args))) {
    ThrowSql(174, 15,
             "The " + LowerAscii(f) + " function requires " + std::to_string(form->min_args) +
                 " argument(s).");
  }
  // The cases other than None return from inside the switch, so they skip the large-object check
  // further down and must refuse unsuitable arguments themselves.
  switch (form->context) {
    case FunctionContext::None:
      break;
    case FunctionContext::ObjectId:
      SetType(type, Kind(form->fixed));
      return ObjectId(e);
    case FunctionContext::DatabaseName:
      SetType(type, Kind(form->fixed, form->fixed_length));
      // The session's current database is read during translation and written as a literal, so the
      // SQL has to be translated again after the database changes.
      return QuoteString(ctx_.DatabaseOfSchema(ctx_.SchemaFor("").value_or("main")));
    case FunctionContext::DatabaseId: {
      SetType(type, Kind(form->fixed));
      std::string name = ctx_.DatabaseOfSchema(ctx_.SchemaFor("").value_or("main"));
      if (!e.args.empty()) {
        if (e.args[0]->kind != EK::String) ThrowUnsupported("DB_ID with a non-literal name");
        name = e.args[0]->text;
      }
      const auto id = ctx_.DatabaseId(name);
      return id ? std::to_string(*id) : std::string("NULL");
    }
    case FunctionContext::DateAdd: {
      SetType(type, Kind(form->fixed));
      const Expr& part = *e.args[0];
      static constexpr std::pair<std::string_view, std::string_view> kParts[] = {
          {"YEAR", "years"}, {"YY", "years"},   {"YYYY", "years"},     {"MONTH", "months"},
          {"MM", "months"},  {"M", "months"},   {"DAY", "days"},       {"DD", "days"},
          {"D", "days"},     {"HOUR", "hours"}, {"HH", "hours"},       {"MINUTE", "minutes"},
          {"MI", "minutes"}, {"N", "minutes"},  {"SECOND", "seconds"}, {"SS", "seconds"},
          {"S", "seconds"}};
      std::string_view unit;
      // A date part is written as a bare word, which arrives here as a one-part column. It is
      // matched against the list and not resolved, so no column of that name is needed.
      if (part.kind == EK::Column && part.parts.size() == 1) {
        for (const auto& [name, sqlite_unit] : kParts) {
          if (EqualsNoCase(part.parts[0], name)) unit = sqlite_unit;
        }
      }
      if (unit.empty()) ThrowUnsupported("DATEADD of that date part");
      TypeSpec number_type;
      const std::string number = Expression(*e.args[1], scope, &number_type);
      const std::string date = CastSql(Expression(*e.args[2], scope), Kind(TK::DateTime));
      // The count is cut to a whole number and joined with the unit to form a SQLite date
      // modifier: DATEADD(day, -3, d) ends in '-3 days'.
      return "strftime('%Y-%m-%d %H:%M:%f', " + date + ", CAST(CAST(" + number +
             " AS INTEGER) AS TEXT) || ' " + std::string(unit) + "')";
    }
    case FunctionContext::HashBytes: {
      SetType(type, Kind(form->fixed, form->fixed_length));
      const Expr& algorithm = *e.args[0];
      if (algorithm.kind != EK::String || !EqualsNoCase(algorithm.text, "SHA2_256"))
        ThrowUnsupported("HASHBYTES with an algorithm other than 'SHA2_256'");
      TypeSpec value_type;
      const std::string value = Expression(*e.args[1], scope, &value_type);
      if (value_type.IsLob()) {
        ThrowSql(8116, 16,
                 "Argument data type " + TypeName(value_type) +
                     " is invalid for argument 2 of hashbytes function.");
      }
      // An nvarchar is hashed as the UTF-16LE the server holds it in.
      const bool national =
          value_type.kind == TK::NVarChar || value_type.kind == TK::NChar ||
          (value_type.kind == TK::Unknown && e.args[1]->kind == EK::String && e.args[1]->national);
      return "standin_sha256(" + value + ", " + (national ? "1" : "0") + ")";
    }
    case FunctionContext::DatabaseProperty: {
      SetType(type, Kind(form->fixed, form->fixed_length));
      const Expr& database = *e.args[0];
      const Expr& property = *e.args[1];
      std::string name;
      if (database.kind == EK::String) {
        name = database.text;
      } else if (database.kind == EK::Func && database.text == "DB_NAME" && database.args.empty()) {
        name = ctx_.DatabaseOfSchema(ctx_.SchemaFor("").value_or("main"));
      } else {
        ThrowUnsupported(
            "DATABASEPROPERTYEX of a database named other than by a literal or DB_NAME()");
      }
      if (property.kind == EK::String && EqualsNoCase(property.text, "Recovery")) {
        const auto model = ctx_.DatabaseRecovery(name);
        return model ? QuoteString(*model) : std::string("NULL");
      }
      if (property.kind != EK::String || !EqualsNoCase(property.text, "Collation")) {
        ThrowUnsupported("DATABASEPROPERTYEX properties other than 'Collation' and 'Recovery'");
      }
      const auto collation = ctx_.DatabaseCollation(name);
      return collation ? QuoteString(*collation) : std::string("NULL");
    }
    case FunctionContext::HandledError: {
      SetType(type, Kind(form->fixed, form->fixed_length));
      const SqlError* error = ctx_.HandledError();
      // Outside an error handler there is no error and the functions give NULL. Inside one, its
      // details are written as literals, so the SQL is valid for that error alone.
      if (!error) return "NULL";
      if (f == "ERROR_MESSAGE") return QuoteString(error->message);
      if (f == "ERROR_NUMBER") return std::to_string(error->number);
      if (f == "ERROR_SEVERITY") return std::to_string(error->severity);
      if (f == "ERROR_STATE") return std::to_string(error->state);
      return std::to_string(error->line);
    }
    case FunctionContext::TransactionState:
      SetType(type, Kind(form->fixed));
      return std::to_string(ctx_.TransactionState());
  }
  std::vector<std::string> args;
  std::vector<TypeSpec> types(e.args.size());
  for (std::size_t i = 0; i < e.args.size(); ++i) {
    args.push_back(Expression(*e.args[i], scope, &types[i]));
  }
  const TypeSpec first = types.empty() ? TypeSpec{} : types[0];
  if (first.IsLob()) {
    if (form->lob == Lob::Unsupported) ThrowUnsupported(f + " of text");
    if (form->lob == Lob::Refused) {
      ThrowSql(8116, 16,
               "Argument data type " + TypeName(first) + " is invalid for argument 1 of " +
                   LowerAscii(f) + " function.");
    }
  }
  // The collation goes on the argument so that MAX picks the largest text by the server's order
  // and not by byte values.
  if ((form->flags & kCollateText) && first.IsText()) args[0] = Collated(args[0]);
  // Added after the types were taken, so the star becomes $1 without counting as a typed argument.
  if (e.star) args.emplace_back("*");
  SetType(type, ResultOf(*form, types));
  std::string sql;
  // Copies the template and replaces the $ marks. COUNT(DISTINCT a) turns count($D$1) into
  // count(DISTINCT "t"."a"), and without DISTINCT the $D disappears. A $ at the very end is copied
  // as it is.
  for (std::size_t i = 0; i < form->sqlite.size(); ++i) {
    const char c = form->sqlite[i];
    if (c != '$' || i + 1 == form->sqlite.size()) {
      sql += c;
      continue;
    }
    const char what = form->sqlite[++i];
    if (what == 'D') {
      if (e.distinct) sql += "DISTINCT ";
    } else {
      // The digit is turned into an index, so $1 reads args[0]. A template that names an argument
      // the call lacks makes at() throw instead of reading past the end.
      sql += args.at(static_cast<std::size_t>(what - '1'));
    }
  }
  return sql;
}

}  // namespace standin
