// SELECT, SELECT ... INTO, INSERT, UPDATE and DELETE of a session.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "tools/standin/sql_functions.h"
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

// Under SET ROWCOUNT n, a query's first n rows.
std::string Session::Impl::LimitedRows(std::string select) const {
  // A limit of zero or less means no limit. Otherwise the query is wrapped, not extended, so the
  // limit counts rows of the whole result even when the query ends in clauses of its own. With a
  // limit of 5, SELECT a FROM t becomes SELECT * FROM (SELECT a FROM t) LIMIT 5.
  if (rowcount_limit <= 0) return select;
  return "SELECT * FROM (" + select + ") LIMIT " + std::to_string(rowcount_limit);
}

// Under SET ROWCOUNT n, the condition that keeps an UPDATE or DELETE to the first n rows it
// finds of `table` (exposed as `exposed`, its own condition `where`).
std::string Session::Impl::LimitedChange(const std::string& table, const std::string& exposed,
                                         const std::string& where) const {
  if (rowcount_limit <= 0) return where.empty() ? std::string() : " WHERE " + where;
  // A plain SQLite build takes no LIMIT on UPDATE or DELETE, so a subquery picks the rowids first.
  // Its table carries the same alias as the outer one, which makes the already translated
  // condition refer to the inner rows. No ORDER BY is given, so SQLite decides which rows come
  // first.
  std::string rows = "SELECT " + QuoteIdent(exposed) + ".rowid FROM " + table + " AS " +
                     QuoteIdent(exposed) + (where.empty() ? "" : " WHERE " + where) + " LIMIT " +
                     std::to_string(rowcount_limit);
  return " WHERE " + QuoteIdent(exposed) + ".rowid IN (" + rows + ")";
}

StatementResult Session::Impl::SelectStmt(const standin::Select& sel) {
  Translator tr(*this);
  std::vector<OutColumn> cols;
  const std::string sql = LimitedRows(tr.Select(sel, nullptr, &cols));
  std::vector<std::vector<Value>> rows;
  Run(sql, &rows);
  std::size_t assignments = 0;
  for (const auto& it : sel.items) assignments += it.variable.empty() ? 0 : 1;
  if (assignments > 0) {
    // Assignments must be all or nothing: with three items of which two assign, 2 is neither 0 nor
    // 3 and error 141 is raised. A UNION is refused too, even when its first part only assigns.
    if (assignments != sel.items.size() || sel.next) {
      ThrowSql(141, 15,
               "A SELECT statement that assigns a value to a variable must not be combined "
               "with data-retrieval operations.");
    }
    // Each variable keeps the value of the last row; no row leaves it unchanged.
    if (!rows.empty()) {
      for (std::size_t i = 0; i < sel.items.size(); ++i) {
        param_values[Param(sel.items[i].variable)->sqlite_name] = rows.back()[i];
      }
    }
    return Done(static_cast<std::int64_t>(rows.size()), kCmdSelect);
  }
  if (sel.has_into) return SelectInto(sel, cols, std::move(rows));
  ResultSet rs;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    TypeSpec t = cols[c].type;
    // A type the translator could not tell is inferred from the column's values. This has to
    // happen before FinalValue, which converts those values to the type.
    if (t.kind == TypeKind::Unknown) t = InferType(rows, c);
    for (auto& row : rows) row[c] = FinalValue(row[c], t);
    // SQLite does not enforce declared lengths, so a computed value can be longer than its column
    // type says. The length is measured after conversion, in characters for text and bytes for
    // binary; LOB types and length -1 have no bound to outgrow.
    if ((t.IsText() || t.IsBinary()) && !t.IsLob() && t.length != -1) {
      std::size_t longest = 0;
      for (const auto& row : rows) {
        if (const auto* s = std::get_if<std::string>(&row[c])) {
          longest = std::max(longest, CharCount(*s));
        } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&row[c])) {
          longest = std::max(longest, b->size());
        }
      }
      if (longest > static_cast<std::size_t>(t.length)) {
        // The length only grows. An NVARCHAR(10) column whose longest value has 25 characters is
        // reported as length 25, while one with 4,001 passes the national limit of 4,000 and
        // becomes -1, the mark for MAX.
        const std::size_t limit = t.IsNational() ? 4000 : 8000;
        t.length = longest > limit ? -1 : static_cast<int>(longest);
      }
    }
    rs.columns.push_back(ToColumnInfo(t, cols[c].name, cols[c].nullable, cols[c].table));
  }
  rs.rows = std::move(rows);
  StatementResult r = Done(static_cast<std::int64_t>(rs.rows.size()), kCmdSelect);
  r.result = std::move(rs);
  return r;
}

// The rows arrive already read, so the new table cannot feed its own source query. Its definition
// is assembled as a CREATE TABLE statement and handed to CreateTable, the method that serves a
// written one, and the rows are then inserted one at a time.
StatementResult Session::Impl::SelectInto(const standin::Select& sel,
                                          const std::vector<OutColumn>& cols,
                                          std::vector<std::vector<Value>> rows) {
  if (sel.next) ThrowUnsupported("SELECT ... INTO with UNION");
  Stmt create;
  create.kind = SK::CreateTable;
  create.table = sel.into;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (cols[c].name.empty()) {
      ThrowSql(1038, 15,
               "An object or column name is missing or empty. For SELECT INTO statements, "
               "verify each column has a name. For other statements, look for empty alias "
               "names. Aliases defined as \"\" or [] are not allowed. Change the alias to a "
               "valid name.");
    }
    ColumnDef d;
    d.name = cols[c].name;
    d.type = cols[c].type;
    if (d.type.kind == TypeKind::Unknown) d.type = InferType(rows, c);
    if ((d.type.IsText() || d.type.IsBinary()) && !d.type.IsLob() && d.type.length != -1) {
      // Starting at 1 keeps a column from getting length 0: if the source type has length 0 and
      // there are no rows, 1 > 0 still holds and the column gets length 1.
      std::size_t longest = 1;
      for (const auto& row : rows) {
        if (const auto* s = std::get_if<std::string>(&row[c])) {
          longest = std::max(longest, CharCount(*s));
        } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&row[c])) {
          longest = std::max(longest, b->size());
        }
      }
      if (longest > static_cast<std::size_t>(d.type.length)) {
        const std::size_t limit = d.type.IsNational() ? 4000 : 8000;
        d.type.length = longest > limit ? -1 : static_cast<int>(longest);
      }
    }
    d.type.sysname = false;
    d.nullable = cols[c].nullable ? 1 : 0;
    create.coldefs.push_back(d);
  }
  CreateTable(create);
  const std::string schema = SchemaOf(sel.into);
  std::string list, marks;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    list += (c ? ", " : "") + QuoteIdent(cols[c].name);
    marks += c ? ", ?" : "?";
  }
  // One statement serves all rows. Its parameters are nameless question marks, so the Bind call
  // inside Prepare passes over them and the loop below fills them by position.
  StmtPtr insert = Prepare("INSERT INTO " + QuoteIdent(schema) + "." + QuoteIdent(sel.into.table) +
                           " (" + list + ") VALUES (" + marks + ")");
  for (const auto& row : rows) {
    // sqlite3_reset allows another run but keeps the old bindings. That is why a NULL is bound
    // explicitly below: skipping it would repeat the value of the row before.
    sqlite3_reset(insert.get());
    for (std::size_t c = 0; c < row.size(); ++c) {
      const int i = static_cast<int>(c + 1);
      const Value& v = row[c];
      if (const auto* x = std::get_if<std::int64_t>(&v)) {
        sqlite3_bind_int64(insert.get(), i, *x);
      } else if (const auto* d = std::get_if<double>(&v)) {
        sqlite3_bind_double(insert.get(), i, *d);
      } else if (const auto* t = std::get_if<std::string>(&v)) {
        sqlite3_bind_text(insert.get(), i, t->data(), static_cast<int>(t->size()),
                          SQLITE_TRANSIENT);
      } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v)) {
        sqlite3_bind_blob(insert.get(), i, b->data(), static_cast<int>(b->size()),
                          SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(insert.get(), i);
      }
    }
    const int rc = sqlite3_step(insert.get());
    if (rc != SQLITE_DONE) throw SqlException(MapSqliteError(db.get(), rc));
  }
  return Done(static_cast<std::int64_t>(rows.size()), kCmdSelect);
}

void Session::Impl::RefuseSystem(const TableMeta& t) {
  if (t.xtype == "S") ThrowUnsupported("writing to system tables");
}

// identity_insert holds one upper-cased schema.table name, so the option is on for at most one
// table at a time.
bool Session::Impl::IdentityInsert(const TableMeta& t) const {
  return identity_insert == UpperAscii(t.schema + "." + t.name);
}

// @@IDENTITY is read back from the stored row, which also covers values that SQLite chose itself.
// For an insert of several rows this is the last one, as last_insert_rowid() names it.
void Session::Impl::NoteIdentity(const TableMeta& t, std::int64_t changes) {
  // After an insert of no rows last_insert_rowid() still points at some earlier insert, and
  // reading it would report a wrong value.
  if (changes <= 0) return;
  for (const auto& c : t.columns) {
    if (!c.identity) continue;
    std::vector<std::vector<Value>> rows;
    Run("SELECT " + QuoteIdent(c.name) + " FROM " + QuoteIdent(t.schema) + "." +
            QuoteIdent(t.name) + " WHERE rowid = last_insert_rowid()",
        &rows);
    if (!rows.empty()) {
      const Value v = FinalValue(rows[0][0], TypeSpec{TypeKind::BigInt});
      if (const auto* i = std::get_if<std::int64_t>(&v)) identity = *i;
    }
  }
}

StatementResult Session::Impl::InsertStmt(const Stmt& s) {
  Translator tr(*this);
  TableMeta t = tr.ResolveTable(s.table);
  // Set before any SQL runs, because Dispatch reads it after a duplicate key error to find the
  // table whose triggers it needs.
  last_target = t;
  RefuseSystem(t);
  // Points into t.columns, and a column is recognised by its address here and in the searches
  // below. Changing or replacing t after this line would break both.
  std::vector<const ColumnMeta*> cols;
  if (s.columns.empty()) {
    for (const auto& c : t.columns) {
      if (!c.identity || IdentityInsert(t)) cols.push_back(&c);
    }
  } else {
    for (const auto& name : s.columns) {
      const ColumnMeta* c = t.Find(name);
      if (!c) ThrowSql(207, 16, "Invalid column name '" + name + "'.");
      for (const auto* other : cols) {
        if (other == c) {
          ThrowSql(264, 16,
                   "The column name '" + c->name +
                       "' is specified more than once in the SET clause or column list of an "
                       "INSERT. A column cannot be assigned more than one value in the same "
                       "clause. Modify the clause to make sure that a column is updated only "
                       "once. If this is an UPDATE statement, please check the column names.");
        }
      }
      if (c->identity && !IdentityInsert(t)) {
        ThrowSql(544, 16,
                 "Cannot insert explicit value for identity column in table '" + t.name +
                     "' when IDENTITY_INSERT is set to OFF.");
      }
      cols.push_back(c);
    }
    // With IDENTITY_INSERT ON the identity column must be given.
    if (IdentityInsert(t)) {
      for (const auto& c : t.columns) {
        if (c.identity && std::find(cols.begin(), cols.end(), &c) == cols.end()) {
          ThrowSql(545, 16,
                   "Explicit value must be specified for identity column in table '" + t.name +
                       "' either when IDENTITY_INSERT is set to ON or when a replication user is "
                       "inserting into a NOT FOR REPLICATION identity column.");
        }
      }
    }
  }
  const std::size_t given = cols.size();
  // Required columns the statement leaves out fail as SQL Server does: on each inserted row.
  std::vector<const ColumnMeta*> missing;
  for (const auto& c : t.columns) {
    // Each column in missing gets an explicit NULL, so the check that StoreSql puts around it
    // fails when a row is inserted. An INSERT ... SELECT that finds no rows therefore succeeds.
    // Columns that are nullable, identity or have a default can be left to SQLite.
    if (c.nullable || c.identity || c.has_default) continue;
    if (std::find(cols.begin(), cols.end(), &c) == cols.end()) missing.push_back(&c);
  }
  std::string target = tr.TableSql(t);
  std::string sql;
  if (s.default_values) {
    // DEFAULT VALUES has no value list to carry the NULLs and stands for exactly one row, so the
    // first missing column raises the error here.
    if (!missing.empty()) {
      ThrowSql(515, 16,
               "Cannot insert the value NULL into column '" + missing[0]->name + "', table '" +
                   t.Label() + "'; column does not allow nulls. INSERT fails.");
    }
    sql = "INSERT INTO " + target + " DEFAULT VALUES";
  } else {
    std::string list;
    for (const auto* c : cols) list += (list.empty() ? "" : ", ") + QuoteIdent(c->name);
    for (const auto* c : missing) list += (list.empty() ? "" : ", ") + QuoteIdent(c->name);
    if (!s.rows.empty()) {
      sql = "INSERT INTO " + target + " (" + list + ") VALUES ";
      Scope scope;
      for (std::size_t r = 0; r < s.rows.size(); ++r) {
        const auto& row = s.rows[r];
        // Each row is checked on its own: for three columns, two values raise 109 and four raise
        // 110.
        if (row.size() < given) {
          ThrowSql(109, 16,
                   "There are more columns in the INSERT statement than values specified in "
                   "the VALUES clause. The number of values in the VALUES clause must match "
                   "the number of columns specified in the INSERT statement.");
        }
        if (row.size() > given) {
          ThrowSql(110, 16,
                   "There are fewer columns in the INSERT statement than values specified in "
                   "the VALUES clause. The number of values in the VALUES clause must match "
                   "the number of columns specified in the INSERT statement.");
        }
        sql += r ? ", (" : "(";
        for (std::size_t i = 0; i < given; ++i) {
          sql += (i ? ", " : "") + StoreSql(tr.Expression(*row[i], scope), *cols[i], t, "INSERT");
        }
        for (const auto* c : missing) sql += ", " + StoreSql("NULL", *c, t, "INSERT");
        sql += ")";
      }
    } else {
      std::vector<OutColumn> out;
      const std::string inner = LimitedRows(tr.Select(*s.select, nullptr, &out));
      if (out.size() < given) {
        ThrowSql(120, 15,
                 "The select list for the INSERT statement contains fewer items than the "
                 "insert list. The number of SELECT values must match the number of INSERT "
                 "columns.");
      }
      if (out.size() > given) {
        ThrowSql(121, 15,
                 "The select list for the INSERT statement contains more items than the "
                 "insert list. The number of SELECT values must match the number of INSERT "
                 "columns.");
      }
      std::string names, values;
      for (std::size_t i = 0; i < given; ++i) {
        // The source's own column names may repeat or be absent, so the CTE renames them by
        // position. SELECT a, a + 1 yields standin_c1 and standin_c2, which the outer SELECT
        // passes through StoreSql for the columns they go to.
        const std::string n = "standin_c" + std::to_string(i + 1);
        names += (i ? ", " : "") + n;
        values += (i ? ", " : "") + StoreSql(n, *cols[i], t, "INSERT");
      }
      for (const auto* c : missing) values += ", " + StoreSql("NULL", *c, t, "INSERT");
      sql = "WITH standin_source(" + names + ") AS (" + inner + ") INSERT INTO " + target + " (" +
            list + ") SELECT " + values + " FROM standin_source WHERE true";
    }
  }
  Run(sql);
  const std::int64_t changes = sqlite3_changes64(db.get());
  NoteIdentity(t, changes);
  return Done(changes, kCmdInsert);
}

// Working copies of the FROM list, condition and target come first, since the code below rewrites
// them while Dispatch may run the same statement a second time. The SQL is then put together in
// SQLite's order: SET, FROM, WHERE.
StatementResult Session::Impl::UpdateStmt(const Stmt& s) {
  Translator tr(*this);
  std::vector<Source> from = s.from;
  ExprP where = s.where;
  TableName target_name = s.table;
  std::string exposed = s.table.table;
  // UPDATE A SET ... FROM T A JOIN ...: the target is one of the FROM sources.
  for (std::size_t i = 0; i < from.size(); ++i) {
    const std::string ex = from[i].alias.empty() ? from[i].name.table : from[i].alias;
    if (!s.table.db.empty() || !s.table.schema.empty() || CompareText(ex, s.table.table) != 0) {
      continue;
    }
    if (from[i].kind != Source::Table) ThrowUnsupported("UPDATE of a derived table");
    for (const auto& src : from) {
      // The ON conditions are about to move into WHERE, which gives the same rows for inner joins
      // but not for outer ones.
      if (src.join != "" && src.join != "," && src.join != "JOIN") {
        ThrowUnsupported("UPDATE ... FROM with outer joins");
      }
    }
    target_name = from[i].name;
    exposed = ex;
    for (auto& src : from) {
      if (src.on) {
        if (where) {
          // A new node joins the two conditions, because the existing ones are shared with the
          // parsed statement and must stay as they are.
          auto both = std::make_shared<Expr>();
          both->kind = EK::Binary;
          both->text = "AND";
          both->args = {where, src.on};
          where = both;
        } else {
          where = src.on;
        }
        src.on = nullptr;
      }
    }
    // SQLite's UPDATE ... FROM joins the target by itself, so it leaves the list. FROM t a JOIN u
    // b ON b.id = a.id JOIN v c ON c.id = b.id leaves u b, v c, with both ON conditions now in
    // WHERE.
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(i));
    if (!from.empty()) from[0].join = "";
    for (std::size_t k = 1; k < from.size(); ++k) from[k].join = ",";
    break;
  }
  TableMeta t = tr.ResolveTable(target_name);
  last_target = t;
  RefuseSystem(t);
  Scope scope;
  // The target enters the scope first and the other sources follow, all before SET or WHERE is
  // translated, so both can refer to columns of each.
  ScopeSource self = TableSource(t, exposed);
  scope.sources.push_back(self);
  std::string from_sql;
  if (!from.empty()) from_sql = " FROM " + tr.Sources(from, scope);
  std::string sets;
  std::vector<const ColumnMeta*> seen;
  for (const auto& [name, e] : s.sets) {
    const ColumnMeta* c = t.Find(name);
    if (!c) ThrowSql(207, 16, "Invalid column name '" + name + "'.");
    if (c->identity) ThrowSql(8102, 16, "Cannot update identity column '" + c->name + "'.");
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) {
      ThrowSql(264, 16,
               "The column name '" + c->name +
                   "' is specified more than once in the SET clause or column list of an "
                   "INSERT. A column cannot be assigned more than one value in the same clause. "
                   "Modify the clause to make sure that a column is updated only once. If this "
                   "is an UPDATE statement, please check the column names.");
    }
    seen.push_back(c);
    sets += (sets.empty() ? "" : ", ") + QuoteIdent(c->name) + " = " +
            StoreSql(tr.Expression(*e, scope), *c, t, "UPDATE");
  }
  std::string sql =
      "UPDATE " + tr.TableSql(t) + " AS " + QuoteIdent(exposed) + " SET " + sets + from_sql;
  // The subquery LimitedChange builds reads the target table alone, so a condition on a joined
  // source would have nothing to refer to.
  if (rowcount_limit > 0 && !from.empty()) ThrowUnsupported("UPDATE ... FROM under SET ROWCOUNT");
  std::string condition;
  if (where) {
    condition = tr.Condition(*where, scope);
    tr.NoteLookups(*where, scope);
  }
  sql += LimitedChange(tr.TableSql(t), exposed, condition);
  Run(sql);
  return Done(sqlite3_changes64(db.get()), kCmdUpdate);
}

// Serves TRUNCATE as well as DELETE. TRUNCATE ignores SET ROWCOUNT, restarts the identity
// numbering and reports no row count.
StatementResult Session::Impl::DeleteStmt(const Stmt& s) {
  Translator tr(*this);
  TableMeta t = tr.ResolveTable(s.table);
  last_target = t;
  RefuseSystem(t);
  if (!s.from.empty()) ThrowUnsupported("DELETE ... FROM with a second FROM clause");
  Scope scope;
  ScopeSource self = TableSource(t, s.table.table);
  scope.sources.push_back(self);
  std::string sql = "DELETE FROM " + tr.TableSql(t) + " AS " + QuoteIdent(self.exposed);
  std::string condition;
  if (s.where) {
    condition = tr.Condition(*s.where, scope);
    tr.NoteLookups(*s.where, scope);
  }
  sql += s.kind == SK::Truncate ? (condition.empty() ? "" : " WHERE " + condition)
                                : LimitedChange(tr.TableSql(t), self.exposed, condition);
  Run(sql);
  const std::int64_t changes = sqlite3_changes64(db.get());
  if (s.kind == SK::Truncate) {
    ForgetSequence(t.schema, t.name);
    for (const auto& c : t.columns) {
      // SQLite hands out seq + 1, so a seed of 100 is stored as 99. A seed of 1 needs no row,
      // since numbering starts there once ForgetSequence has removed the old one.
      if (c.identity && t.rowid_identity && c.seed != 1) {
        Run("INSERT INTO " + QuoteIdent(t.schema) + ".sqlite_sequence (name, seq) VALUES (" +
            QuoteString(t.name) + ", " + std::to_string(c.seed - 1) + ")");
      }
    }
    return Done(std::nullopt, kCmdDelete);
  }
  return Done(changes, kCmdDelete);
}

void Session::Impl::ForgetSequence(const std::string& schema, const std::string& table) {
  std::vector<std::vector<Value>> rows;
  Run("SELECT 1 FROM " + QuoteIdent(schema) +
          ".sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'",
      &rows);
  // sqlite_sequence appears with a database's first AUTOINCREMENT table; before that, a DELETE
  // from it would fail.
  if (rows.empty()) return;
  Run("DELETE FROM " + QuoteIdent(schema) + ".sqlite_sequence WHERE name = " + QuoteString(table));
}

}  // namespace standin
