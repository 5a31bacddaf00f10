// CREATE, ALTER and DROP of tables, indexes and stored-but-never-run modules.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "tools/standin/sql_functions.h"
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

// Turns parsed DDL into SQLite statements and keeps the matching catalogue rows for objects,
// columns and source text in the same schema. Tables get both a SQLite table and catalogue rows,
// indexes only a SQLite index, and modules only catalogue rows. A statement resolves its schema,
// makes most of its checks, runs the SQLite DDL and then records the result under ids counted up
// from NextObjectId. Identity columns that SQLite's rowid cannot serve get a trigger, and
// duplicate keys get temporary triggers that supply the message.
std::string Session::Impl::SchemaOf(const TableName& n) {
  if (!n.table.empty() && n.table[0] == '#') {
    if (!n.db.empty() && !EqualsNoCase(n.db, "tempdb")) {
      ThrowUnsupported("#tables outside tempdb");
    }
    return TempSchema();
  }
  if (!n.schema.empty() && !EqualsNoCase(n.schema, "dbo")) {
    ThrowUnsupported("schemas other than dbo");
  }
  auto schema = SchemaFor(n.db);
  if (!schema) {
    ThrowSql(2702, 16, "Database '" + n.db + "' does not exist.");
  }
  return *schema;
}

// LIMIT 1 keeps the test cheap however large the table is.
bool Session::Impl::TableHasRows(const TableMeta& t) {
  std::vector<std::vector<Value>> rows;
  Run("SELECT 1 FROM " + QuoteIdent(t.schema) + "." + QuoteIdent(t.name) + " LIMIT 1", &rows);
  return !rows.empty();
}

std::string Session::Impl::ColumnSql(const ColumnDef& c, bool rowid_identity, bool not_null) {
  std::string sql = QuoteIdent(c.name) + " ";
  // SQLite accepts AUTOINCREMENT only on a column declared exactly INTEGER PRIMARY KEY, so type,
  // default and NOT NULL are left out on this path.
  if (rowid_identity) return sql + "INTEGER PRIMARY KEY AUTOINCREMENT";
  sql += SqliteAffinity(c.type);
  // Comparisons, keys and indexes on the column then use the engine's own collation instead of
  // SQLite's byte order.
  if (c.type.IsText()) sql += std::string(" COLLATE ") + kCollation;
  if (not_null) sql += " NOT NULL";
  if (c.has_default) sql += " DEFAULT " + c.default_sqlite;
  return sql;
}

void Session::Impl::CheckIdentity(const ColumnDef& c, const std::string& table) {
  // Bit is ruled out by name, apart from the integer test. Only an explicit NULL (nullable 1) is
  // refused below; a column that says nothing about nulls passes.
  const bool ok = c.type.IsInteger() && c.type.kind != TypeKind::Bit;
  const bool numeric =
      (c.type.kind == TypeKind::Numeric || c.type.kind == TypeKind::Decimal) && c.type.scale == 0;
  if ((!ok && !numeric) || c.nullable == 1) {
    ThrowSql(2749, 16,
             "Identity column '" + c.name +
                 "' must be of data type int, bigint, smallint, "
                 "tinyint, or decimal or numeric with a scale of 0, and constrained to be "
                 "nonnullable.");
  }
  if (c.has_default) {
    ThrowSql(1754, 16,
             "Defaults cannot be created on columns with an identity property. Table '" + table +
                 "', column '" + c.name + "'.");
  }
}

// Records a column's default as an object of its own under the table. `next_id` is the statement's
// running counter and moves on only if there is a default; without one, `default_id` keeps the
// caller's 0.
void Session::Impl::AddDefaultObject(const std::string& schema, const std::string& table,
                                     std::int64_t table_id, const ColumnDef& c,
                                     std::int64_t& next_id, std::int64_t& default_id) {
  if (!c.has_default) return;
  default_id = next_id++;
  std::string name = c.default_name;
  if (name.empty()) {
    // A generated name cuts the table to 9 characters and the column to 5: OrderLines and Quantity
    // give "DF__OrderLine__Quant__" and then the suffix made from the id.
    name = "DF__" + table.substr(0, 9) + "__" + c.name.substr(0, 5) + "__" +
           ConstraintSuffix(default_id);
  }
  if (FindObject(db.get(), schema, name)) {
    ThrowSql(2714, 16, "There is already an object named '" + name + "' in the database.");
  }
  InsertObject(db.get(), schema, default_id, name, "D", table_id);
  // The catalogue keeps `default_text`, while the SQLite column is created with `default_sqlite`.
  InsertComment(db.get(), schema, default_id, c.default_text);
}

StatementResult Session::Impl::CreateTable(const Stmt& s) {
  const std::string& name = s.table.table;
  const std::string schema = SchemaOf(s.table);
  if (FindObject(db.get(), schema, name)) {
    ThrowSql(2714, 16, "There is already an object named '" + name + "' in the database.");
  }
  std::vector<ColumnDef> cols = s.coldefs;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Names are compared with CompareText, as in the key lookup below, so both agree on which
      // names are the same.
      if (CompareText(cols[i].name, cols[j].name) == 0) {
        ThrowSql(2705, 16,
                 "Column names in each table must be unique. Column name '" + cols[i].name +
                     "' in table '" + name + "' is specified more than once.");
      }
    }
  }
  // Primary key: column-level or table-level, one at most.
  std::vector<std::string> pk = s.pk_columns;
  std::string pk_name = s.pk_name;
  for (const auto& c : cols) {
    if (!c.primary_key) continue;
    // `pk` is already filled either by a table-level key or by an earlier column, and both cases
    // are a second key.
    if (!pk.empty()) {
      ThrowSql(8110, 16, "Cannot add multiple PRIMARY KEY constraints to table '" + name + "'.");
    }
    pk = {c.name};
    pk_name = c.pk_name;
  }
  // Holds each column's place in the key, counted from 1, with 0 for columns outside it. Columns
  // a, b, c with PRIMARY KEY (c, a) give 2, 0, 1.
  std::vector<int> pk_seq(cols.size(), 0);
  for (std::size_t k = 0; k < pk.size(); ++k) {
    bool found = false;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (CompareText(cols[i].name, pk[k]) == 0) {
        if (cols[i].type.IsLob()) {
          ThrowSql(1919, 16,
                   "Column '" + cols[i].name + "' in table '" + name +
                       "' is of a type that is invalid for use as a key column in an index.");
        }
        pk_seq[i] = static_cast<int>(k + 1);
        found = true;
      }
    }
    if (!found) {
      ThrowSql(1911, 16, "Column name '" + pk[k] + "' does not exist in the target table or view.");
    }
  }
  int identities = 0;
  for (const auto& c : cols) {
    if (!c.identity) continue;
    if (++identities > 1) {
      ThrowSql(2744, 16,
               "Multiple identity columns specified for table '" + name +
                   "'. Only one identity column per table is allowed.");
    }
    CheckIdentity(c, name);
  }
  std::string sql = "CREATE TABLE " + QuoteIdent(schema) + "." + QuoteIdent(name) + " (";
  bool rowid_pk = false;
  std::vector<std::string> pk_sql;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const ColumnDef& c = cols[i];
    // AUTOINCREMENT can serve the identity only if the column is the whole key and steps by 1. In
    // other cases the column is an ordinary one and IdentityTrigger fills it.
    const bool rowid = c.identity && pk.size() == 1 && pk_seq[i] == 1 && c.increment == 1;
    rowid_pk = rowid_pk || rowid;
    const bool not_null = c.nullable == 0 || pk_seq[i] > 0 || (c.identity && !rowid);
    // Identity columns filled by a trigger stay nullable in SQLite until the trigger runs.
    sql += (i ? ", " : "") + ColumnSql(c, rowid, not_null && !c.identity);
  }
  // A rowid identity already has PRIMARY KEY in its column definition, and SQLite rejects a table
  // with two.
  if (!pk.empty() && !rowid_pk) {
    sql += ", PRIMARY KEY (";
    for (std::size_t k = 0; k < pk.size(); ++k) sql += (k ? ", " : "") + QuoteIdent(pk[k]);
    sql += ")";
  }
  for (const auto& u : s.unique_columns) {
    sql += ", UNIQUE (";
    for (std::size_t k = 0; k < u.size(); ++k) sql += (k ? ", " : "") + QuoteIdent(u[k]);
    sql += ")";
  }
  sql += ")";
  Sql(sql);

  // One counter serves the table, its defaults and its key, in that order, so ids within the
  // statement do not collide.
  std::int64_t next = NextObjectId(db.get(), schema);
  const std::int64_t table_id = next++;
  InsertObject(db.get(), schema, table_id, name, "U", 0);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const ColumnDef& c = cols[i];
    std::int64_t default_id = 0;
    AddDefaultObject(schema, name, table_id, c, next, default_id);
    ColumnMeta m;
    m.name = c.name;
    m.type = c.type;
    // The catalogue reports key and identity columns as not nullable, even where the SQLite column
    // had to stay nullable for the identity trigger.
    m.nullable = !(c.nullable == 0 || pk_seq[i] > 0 || c.identity);
    m.identity = c.identity;
    m.seed = c.seed;
    m.increment = c.increment;
    m.pk_seq = pk_seq[i];
    InsertColumn(db.get(), schema, table_id, static_cast<int>(i + 1), m, default_id);
    if (c.identity) {
      if (pk_seq[i] == 1 && pk.size() == 1 && c.increment == 1) {
        // SQLite hands out the stored sequence value plus one, so a seed of 100 stores 99 and the
        // first row gets 100. A seed of 1 is what it starts with anyway.
        if (c.seed != 1) {
          Sql("INSERT INTO " + QuoteIdent(schema) + ".sqlite_sequence (name, seq) VALUES (" +
              QuoteString(name) + ", " + std::to_string(c.seed - 1) + ")");
        }
      } else {
        IdentityTrigger(schema, name, table_id, c);
      }
    }
  }
  if (!pk.empty()) {
    const std::int64_t pk_id = next++;
    // The table name is cut to 8 characters: Customers gives "PK__Customer__" and the suffix.
    if (pk_name.empty()) pk_name = "PK__" + name.substr(0, 8) + "__" + ConstraintSuffix(pk_id);
    if (FindObject(db.get(), schema, pk_name)) {
      ThrowSql(2714, 16, "There is already an object named '" + pk_name + "' in the database.");
    }
    InsertObject(db.get(), schema, pk_id, pk_name, "PK", table_id);
  }
  return Done(std::nullopt, 0);
}

// Tells whether running the statement again with KeyTriggers can give a better message. The error
// must start with the generic text, and the last target must have a named key that is not the
// rowid identity.
bool Session::Impl::KeyValueMissing(const SqlError& e) const {
  // SQLite's own key check names no value; the message with the value comes from KeyTriggers.
  return e.number == 2627 && e.message.rfind("Violation of UNIQUE KEY constraint on '", 0) == 0 &&
         last_target && !last_target->pk_name.empty() && !last_target->rowid_identity;
}

// SQL Server's message for a duplicate key carries the key's value, which SQLite's check does not
// give. Temporary triggers raise it instead: created inside the failed statement's savepoint for
// the statement's second run, they go with that savepoint, so the table's schema holds nothing of
// them and creating a table costs one SQLite DDL.
void Session::Impl::KeyTriggers(const TableMeta& t) {
  std::vector<const ColumnMeta*> pk;
  for (const auto& c : t.columns) {
    if (c.pk_seq > 0) pk.push_back(&c);
  }
  // Columns come in table order, but the message must list the values in key order.
  std::sort(pk.begin(), pk.end(),
            [](const ColumnMeta* a, const ColumnMeta* b) { return a->pk_seq < b->pk_seq; });
  const std::string target = QuoteIdent(t.schema) + "." + QuoteIdent(t.name);
  // For a key (a, b) the condition becomes a = NEW.a AND b = NEW.b, and the value part joins both
  // with a comma, as in "5, x".
  std::string cond, value, columns;
  for (std::size_t k = 0; k < pk.size(); ++k) {
    const std::string col = QuoteIdent(pk[k]->name);
    cond += (k ? " AND " : "") + col + " = NEW." + col;
    // In SQLite, joining NULL with || makes the whole text NULL, so a NULL key value is replaced
    // by the word.
    value +=
        std::string(k ? " || ', ' || " : "") + "coalesce(CAST(NEW." + col + " AS TEXT), 'NULL')";
    columns += (k ? ", " : "") + col;
  }
  const std::string raise = "standin_error(2627, 14, " +
                            QuoteString("Violation of PRIMARY KEY constraint '" + t.pk_name +
                                        "'. Cannot insert duplicate key in object 'dbo." + t.name +
                                        "'. The duplicate key value is (") +
                            " || " + value + " || ').')";
  // Temporary triggers share one schema while their tables may lie in different databases, so the
  // name needs the schema as well as the table's id.
  const std::string suffix = t.schema + "_" + std::to_string(t.id);
  // BEFORE makes the trigger speak ahead of SQLite's own key check, which would give the message
  // without a value. The update trigger below leaves out the row itself by rowid, so that setting
  // a key to its present value is no duplicate.
  Sql("CREATE TEMP TRIGGER IF NOT EXISTS " + QuoteIdent("standin_pk_" + suffix) +
      " BEFORE INSERT ON " + target + " WHEN EXISTS (SELECT 1 FROM " + target + " WHERE " + cond +
      ") BEGIN SELECT " + raise + "; END");
  // SQLite checks keys row by row on UPDATE too; the trigger only adds the value.
  Sql("CREATE TEMP TRIGGER IF NOT EXISTS " + QuoteIdent("standin_pk_update_" + suffix) +
      " BEFORE UPDATE OF " + columns + " ON " + target + " WHEN EXISTS (SELECT 1 FROM " + target +
      " WHERE " + cond + " AND rowid <> OLD.rowid) BEGIN SELECT " + raise + "; END");
}

StatementResult Session::Impl::CreateIndex(const Stmt& s) {
  Translator tr(*this);
  TableMeta t = tr.ResolveTable(s.table);
  RefuseSystem(t);
  std::string cols;
  for (const auto& c : s.columns) {
    const ColumnMeta* m = t.Find(c);
    if (!m) {
      ThrowSql(1911, 16, "Column name '" + c + "' does not exist in the target table or view.");
    }
    // Uses the catalogue's spelling of the column, not the statement's.
    cols += (cols.empty() ? "" : ", ") + QuoteIdent(m->name);
  }
  // SQLite wants index names unique in a database file, T-SQL only within a table; the table's id
  // in the name lets two tables each have an index of the same name. The table after ON stays
  // unqualified because SQLite looks for it in the index's schema.
  Sql(std::string("CREATE ") + (s.unique ? "UNIQUE " : "") + "INDEX " + QuoteIdent(t.schema) + "." +
      QuoteIdent("standin_ix_" + std::to_string(t.id) + "_" + s.object_name) + " ON " +
      QuoteIdent(t.name) + " (" + cols + ")");
  return Done(std::nullopt, 0);
}

// An identity column that is not SQLite's rowid takes its next value from a trigger.
void Session::Impl::IdentityTrigger(const std::string& schema, const std::string& table,
                                    std::int64_t table_id, const ColumnDef& c) {
  const std::string col = QuoteIdent(c.name);
  // The new row is already stored with NULL, which max and min skip. With seed 10 and increment 5,
  // an empty table gives coalesce(NULL, 5) + 5 = 10 and the next row 15. A negative step uses min:
  // seed -1 and increment -1 give -1, then -2. A value supplied by the insert is left alone.
  Sql("CREATE TRIGGER " + QuoteIdent(schema) + "." +
      QuoteIdent("standin_identity_" + std::to_string(table_id)) + " AFTER INSERT ON " +
      QuoteIdent(table) + " WHEN NEW." + col + " IS NULL BEGIN UPDATE " + QuoteIdent(table) +
      " SET " + col + " = (SELECT coalesce(" + (c.increment > 0 ? "max(" : "min(") + col + "), " +
      std::to_string(c.seed - c.increment) + ") + " + std::to_string(c.increment) + " FROM " +
      QuoteIdent(table) + ") WHERE rowid = NEW.rowid; END");
}

StatementResult Session::Impl::AlterAdd(const Stmt& s) {
  const std::string schema = SchemaOf(s.table);
  auto t = LoadTable(db.get(), schema, DatabaseOfSchema(schema), s.table.table);
  if (!t) {
    ThrowSql(4902, 16,
             "Cannot find the object \"" + s.table.table +
                 "\" because it does not exist or you do not have permissions.");
  }
  RefuseSystem(*t);
  // Names, identity rules and key clauses of all new columns are checked before the first one is
  // added.
  for (std::size_t i = 0; i < s.coldefs.size(); ++i) {
    const ColumnDef& c = s.coldefs[i];
    bool dup = t->Find(c.name) != nullptr;
    // A name may also clash with an earlier column of the same statement, which `t` does not
    // contain.
    for (std::size_t j = 0; j < i; ++j) dup = dup || CompareText(s.coldefs[j].name, c.name) == 0;
    if (dup) {
      ThrowSql(2705, 16,
               "Column names in each table must be unique. Column name '" + c.name +
                   "' in table '" + t->name + "' is specified more than once.");
    }
    if (c.identity) {
      bool has_identity = false;
      for (const auto& existing : t->columns) has_identity = has_identity || existing.identity;
      for (std::size_t j = 0; j < i; ++j) has_identity = has_identity || s.coldefs[j].identity;
      if (has_identity) {
        ThrowSql(2744, 16,
                 "Multiple identity columns specified for table '" + t->name +
                     "'. Only one identity column per table is allowed.");
      }
      CheckIdentity(c, t->name);
    }
    if (c.primary_key || c.unique) ThrowUnsupported("ALTER TABLE ADD with a key constraint");
  }
  const bool has_rows = TableHasRows(*t);
  std::int64_t next = NextObjectId(db.get(), schema);
  // New columns are numbered after the existing ones: a table with 3 gets its next as 4.
  int order = static_cast<int>(t->columns.size());
  for (const ColumnDef& c : s.coldefs) {
    const bool not_null = c.nullable == 0;
    // An identity column is exempt, since the numbering below fills the rows already there.
    if (not_null && !c.has_default && has_rows && !c.identity) {
      ThrowSql(4901, 16,
               "ALTER TABLE only allows columns to be added that can contain nulls, or have a "
               "DEFAULT definition specified, or the column being added is an identity or "
               "timestamp column, or alternatively if none of the previous conditions are "
               "satisfied the table must be empty to allow addition of this column. Column '" +
                   c.name + "' cannot be added to non-empty table '" + t->name +
                   "' because it does not satisfy these conditions.");
    }
    // SQLite cannot add a NOT NULL column without a default; the conversion on every write
    // enforces it instead.
    Sql("ALTER TABLE " + QuoteIdent(schema) + "." + QuoteIdent(t->name) + " ADD COLUMN " +
        ColumnSql(c, false, not_null && c.has_default));
    // SQLite gives a new column's default to the rows that were there before, so a nullable column
    // has to be cleared again. A NOT NULL column keeps the default.
    if (c.has_default && !not_null && has_rows) {
      // SQL Server leaves existing rows NULL in a nullable column added with a default.
      Sql("UPDATE " + QuoteIdent(schema) + "." + QuoteIdent(t->name) + " SET " +
          QuoteIdent(c.name) + " = NULL");
    }
    if (c.identity) {
      // Existing rows are numbered in their order, as SQL Server does.
      const std::string target = QuoteIdent(schema) + "." + QuoteIdent(t->name);
      // Row n gets seed + (n - 1) * increment: with seed 100 and increment 10, three rows become
      // 100, 110 and 120, and the trigger created next goes on with 130.
      Sql("UPDATE " + target + " SET " + QuoteIdent(c.name) + " = " + std::to_string(c.seed) +
          " + (standin_n.n - 1) * " + std::to_string(c.increment) +
          " FROM (SELECT rowid AS r, row_number() OVER (ORDER BY rowid) AS n FROM " + target +
          ") AS standin_n WHERE " + QuoteIdent(t->name) + ".rowid = standin_n.r");
      IdentityTrigger(schema, t->name, t->id, c);
    }
    std::int64_t default_id = 0;
    AddDefaultObject(schema, t->name, t->id, c, next, default_id);
    ColumnMeta m;
    m.name = c.name;
    m.type = c.type;
    m.nullable = !not_null && !c.identity;
    m.identity = c.identity;
    m.seed = c.seed;
    m.increment = c.increment;
    InsertColumn(db.get(), schema, t->id, ++order, m, default_id);
  }
  return Done(std::nullopt, 0);
}

StatementResult Session::Impl::DropTable(const Stmt& s) {
  for (const auto& n : s.names) {
    const std::string schema = SchemaOf(n);
    auto t = LoadTable(db.get(), schema, DatabaseOfSchema(schema), n.table);
    // An object that is not a user table, such as a system table, is treated like a missing one.
    if (!t || t->xtype != "U") {
      if (s.if_exists) continue;
      ThrowSql(3701, 11,
               "Cannot drop the table '" + n.written +
                   "', because it does not exist or you do not have permission.");
    }
    Sql("DROP TABLE " + QuoteIdent(schema) + "." + QuoteIdent(t->name));
    // Triggers on the table go with it, as in SQL Server.
    DeleteObjectTree(db.get(), schema, t->id);
    ForgetSequence(schema, t->name);
  }
  return Done(std::nullopt, 0);
}

// Supplies the word for DropModule's message; whatever is not a trigger, view or procedure is
// called a function.
const char* Session::Impl::ModuleWord(const std::string& xtype) {
  if (xtype == "TR") return "trigger";
  if (xtype == "V") return "view";
  if (xtype == "P") return "procedure";
  return "function";
}

// The three function kinds count as one, so ALTER may turn one kind into another and a single DROP
// covers them all.
bool Session::Impl::SameModuleKind(const std::string& a, const std::string& b) {
  auto fn = [](const std::string& x) { return x == "FN" || x == "IF" || x == "TF"; };
  return a == b || (fn(a) && fn(b));
}

StatementResult Session::Impl::CreateModule(const Stmt& s) {
  const std::string schema = SchemaOf(s.table);
  const std::string& name = s.object_name;
  auto existing = FindObject(db.get(), schema, name);
  std::int64_t parent = 0;
  // The first name is the table the module hangs on; resolving it fails if it does not exist. A
  // parent of 0 means there is none.
  if (!s.names.empty()) {
    Translator tr(*this);
    parent = tr.ResolveTable(s.names[0]).id;
  }
  // Altering keeps the object's id and replaces its text, so rows that refer to the id stay valid.
  if (s.alter) {
    if (!existing || !SameModuleKind(existing->xtype, s.module_xtype)) {
      ThrowSql(208, 16, "Invalid object name '" + name + "'.");
    }
    Run("DELETE FROM " + QuoteIdent(schema) +
        ".syscomments WHERE id = " + std::to_string(existing->id));
    // The type is written again because a function may have changed its kind. One-letter types are
    // padded to two characters, so "V" is stored as "V ".
    Run("UPDATE " + QuoteIdent(schema) + ".sysobjects SET xtype = " +
        QuoteString(s.module_xtype.size() == 1 ? s.module_xtype + " " : s.module_xtype) +
        ", type = " +
        QuoteString(s.module_xtype.size() == 1 ? s.module_xtype + " " : s.module_xtype) +
        " WHERE id = " + std::to_string(existing->id));
    InsertComment(db.get(), schema, existing->id, s.value);
    return Done(std::nullopt, 0);
  }
  if (existing) {
    ThrowSql(2714, 16, "There is already an object named '" + name + "' in the database.");
  }
  // A view must name what exists, as SQL Server checks when it compiles one.
  if (s.module_xtype == "V" && s.select) {
    // The query is translated only for the errors this raises; the translation itself is thrown
    // away.
    Translator check(*this);
    std::vector<OutColumn> columns;
    check.Select(*s.select, nullptr, &columns);
  }
  const std::int64_t id = NextObjectId(db.get(), schema);
  InsertObject(db.get(), schema, id, name, s.module_xtype, parent);
  InsertComment(db.get(), schema, id, s.value);
  return Done(std::nullopt, 0);
}

StatementResult Session::Impl::DropModule(const Stmt& s) {
  for (const auto& n : s.names) {
    const std::string schema = SchemaOf(n);
    auto existing = FindObject(db.get(), schema, n.table);
    // An object of another kind counts as missing: DROP VIEW on a procedure fails with 3701, or is
    // skipped with IF EXISTS.
    if (!existing || !SameModuleKind(existing->xtype, s.module_xtype)) {
      if (s.if_exists) continue;
      ThrowSql(3701, 11,
               std::string("Cannot drop the ") + ModuleWord(s.module_xtype) + " '" + n.written +
                   "', because it does not exist or you do not have permission.");
    }
    // Removing the catalogue rows is enough, because CreateModule makes no object in SQLite
    // itself.
    DeleteObjectTree(db.get(), schema, existing->id);
  }
  return Done(std::nullopt, 0);
}

}  // namespace standin
