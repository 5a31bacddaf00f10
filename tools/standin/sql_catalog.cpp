// Catalogue tables inside each database file.
#include "tools/standin/sql_catalog.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <utility>

#include "tools/standin/sql_error.h"
#include "tools/standin/sql_functions.h"
#include "tools/standin/sql_lexer.h"

namespace standin {

namespace {

// Lets unique_ptr finalize a statement on every exit, including when Step throws. It serves the
// one-off statements of the catalogue writers; the lookups go through StatementCache, whose leases
// finalize or reset for themselves.
struct StmtCloser {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Compiles a statement for a single use, outside any StatementCache. The SQLite message is read
// straight after the failure, because a later call on the same connection may replace it.
StmtPtr Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    ThrowSql(50002, 16, std::string("stand-in catalogue: ") + sqlite3_errmsg(db));
  }
  return StmtPtr(s);
}

[[noreturn]] void FailPrepare(sqlite3* db) {
  ThrowSql(50002, 16, std::string("stand-in catalogue: ") + sqlite3_errmsg(db));
}

// Reads a column as text, with SQL NULL turned into an empty string. LoadTable relies on this: a
// column without an identity has NULL in standin_identity, and the empty result is what marks it
// as plain.
std::string Col(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// SQLITE_TRANSIENT makes SQLite take its own copy during the call. Callers pass temporaries such
// as Now() and text.substr(...), which are gone before the statement is stepped.
void BindText(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Accepts both a row and completion, so the same helper runs the INSERTs and the single-row
// aggregate queries. Anything else becomes error 50002 with the connection's message.
void Step(sqlite3* db, sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    ThrowSql(50002, 16, std::string("stand-in catalogue: ") + sqlite3_errmsg(db));
  }
}

// Formats local time with three millisecond digits, splitting one clock reading so that seconds
// and fraction belong together: a count ending in 042 gives ".042". Zero padding keeps the width
// fixed, so as text the values also sort in time order.
std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  std::time_t t = static_cast<std::time_t>(ms.count() / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms.count() % 1000));
  return buf;
}

// One column of a catalogue table, described twice: decl builds the real SQLite table in
// CreateSql, while type is what Describe records for clients to see. The text "NOT NULL" inside
// decl also decides the recorded nullability.
struct SysColumn {
  const char* name;
  const char* type;  // SQL Server type text
  const char* decl;  // SQLite declaration
};

// Array order is both the SQLite column order and the recorded ordinal. A NOT NULL column without
// a default must be supplied by InsertObject, so adding one here means extending that INSERT too.
// TSQL_CI is not a collation built into SQLite; the connection must have it registered before
// these tables are created.
const SysColumn kSysObjects[] = {
    {"name", "sysname", "TEXT COLLATE TSQL_CI NOT NULL"},
    {"id", "int", "INTEGER PRIMARY KEY"},
    {"xtype", "char(2)", "TEXT COLLATE TSQL_CI NOT NULL"},
    {"uid", "smallint", "INTEGER NOT NULL DEFAULT 1"},
    {"info", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"status", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"base_schema_ver", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"replinfo", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"parent_obj", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"crdate", "datetime", "TEXT NOT NULL"},
    {"ftcatid", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"schema_ver", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"stats_schema_ver", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"type", "char(2)", "TEXT COLLATE TSQL_CI NOT NULL"},
    {"userstat", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"sysstat", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"indexdel", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"refdate", "datetime", "TEXT NOT NULL"},
    {"version", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"deltrig", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"instrig", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"updtrig", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"seltrig", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"category", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"cache", "smallint", "INTEGER NOT NULL DEFAULT 0"},
};

// The standin_ columns at the end carry what LoadTable needs to rebuild a ColumnMeta: the full
// type text, the identity as "seed,increment" and the position in the primary key. The numeric
// columns beside them are derived from the same ColumnMeta by InsertColumn.
const SysColumn kSysColumns[] = {
    {"name", "sysname", "TEXT COLLATE TSQL_CI"},
    {"id", "int", "INTEGER NOT NULL"},
    {"xtype", "tinyint", "INTEGER NOT NULL"},
    {"typestat", "tinyint", "INTEGER NOT NULL DEFAULT 0"},
    {"xusertype", "smallint", "INTEGER NOT NULL"},
    {"length", "smallint", "INTEGER NOT NULL"},
    {"xprec", "tinyint", "INTEGER NOT NULL"},
    {"xscale", "tinyint", "INTEGER NOT NULL"},
    {"colid", "smallint", "INTEGER NOT NULL"},
    {"xoffset", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"bitpos", "tinyint", "INTEGER NOT NULL DEFAULT 0"},
    {"reserved", "tinyint", "INTEGER NOT NULL DEFAULT 0"},
    {"colstat", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"cdefault", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"domain", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"number", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"colorder", "smallint", "INTEGER NOT NULL"},
    {"autoval", "varbinary(8000)", "BLOB"},
    {"offset", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"collationid", "int", "INTEGER"},
    {"language", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"status", "tinyint", "INTEGER NOT NULL DEFAULT 0"},
    {"type", "tinyint", "INTEGER NOT NULL"},
    {"usertype", "smallint", "INTEGER"},
    {"printfmt", "varchar(255)", "TEXT COLLATE TSQL_CI"},
    {"prec", "smallint", "INTEGER"},
    {"scale", "int", "INTEGER"},
    {"iscomputed", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"isoutparam", "int", "INTEGER NOT NULL DEFAULT 0"},
    {"isnullable", "int", "INTEGER NOT NULL"},
    {"collation", "sysname", "TEXT COLLATE TSQL_CI"},
    {"tdscollation", "binary(5)", "BLOB"},
    {"standin_type", "varchar(64)", "TEXT COLLATE TSQL_CI NOT NULL"},
    {"standin_identity", "varchar(64)", "TEXT COLLATE TSQL_CI"},
    {"standin_pk", "int", "INTEGER NOT NULL DEFAULT 0"},
};

const SysColumn kSysComments[] = {
    {"id", "int", "INTEGER NOT NULL"},
    {"number", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"colid", "smallint", "INTEGER NOT NULL DEFAULT 1"},
    {"status", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"ctext", "varbinary(8000)", "BLOB"},
    {"texttype", "smallint", "INTEGER NOT NULL DEFAULT 2"},
    {"language", "smallint", "INTEGER NOT NULL DEFAULT 0"},
    {"encrypted", "bit", "INTEGER NOT NULL DEFAULT 0"},
    {"compressed", "bit", "INTEGER NOT NULL DEFAULT 0"},
    {"text", "nvarchar(4000)", "TEXT COLLATE TSQL_CI"},
};

// These rows describe a view, so no table is created from them and decl holds no SQLite type. Only
// its "NOT NULL" matters, as the nullability that Describe records. Names and order have to match
// the SELECT list in InitCatalog.
const SysColumn kInfoTables[] = {
    {"TABLE_CATALOG", "nvarchar(128)", ""},
    {"TABLE_SCHEMA", "nvarchar(128)", ""},
    {"TABLE_NAME", "sysname", "NOT NULL"},
    {"TABLE_TYPE", "varchar(10)", ""},
};

const SysColumn kInfoColumns[] = {
    {"TABLE_CATALOG", "nvarchar(128)", ""},  {"TABLE_SCHEMA", "nvarchar(128)", ""},
    {"TABLE_NAME", "sysname", "NOT NULL"},   {"COLUMN_NAME", "sysname", ""},
    {"ORDINAL_POSITION", "int", ""},         {"COLUMN_DEFAULT", "nvarchar(4000)", ""},
    {"IS_NULLABLE", "varchar(3)", ""},       {"DATA_TYPE", "nvarchar(128)", ""},
    {"CHARACTER_MAXIMUM_LENGTH", "int", ""}, {"CHARACTER_OCTET_LENGTH", "int", ""},
    {"NUMERIC_PRECISION", "tinyint", ""},    {"NUMERIC_SCALE", "int", ""},
    {"DATETIME_PRECISION", "smallint", ""},
};

// Taking the array by reference lets the compiler deduce N, so the column count cannot drift from
// the table. The table name is pasted in unquoted and must be a plain identifier; schema and
// column names are quoted.
template <std::size_t N>
std::string CreateSql(const std::string& schema, const char* table, const SysColumn (&cols)[N]) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + QuoteIdent(schema) + "." + table + " (";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) sql += ", ";
    sql += QuoteIdent(cols[i].name) + " " + cols[i].decl;
  }
  return sql + ")";
}

// Registers a catalogue table or view in the catalogue itself, so that LoadTable finds it like a
// user table. The xtype "S" keeps it out of the INFORMATION_SCHEMA views, which select only 'U '
// and 'V '. The tables must exist already, since this inserts into sysobjects and syscolumns.
template <std::size_t N>
void Describe(sqlite3* db, const std::string& schema, std::int64_t id, const char* table,
              const SysColumn (&cols)[N]) {
  InsertObject(db, schema, id, table, "S", 0);
  for (std::size_t i = 0; i < N; ++i) {
    ColumnMeta c;
    c.name = cols[i].name;
    // The optional is dereferenced without a test, so each type text in the arrays must be one
    // that ParseTypeText accepts.
    c.type = *ParseTypeText(cols[i].type);
    if (std::string(cols[i].type) == "sysname") c.type.sysname = true;
    c.nullable = std::string(cols[i].decl).find("NOT NULL") == std::string::npos;
    InsertColumn(db, schema, id, static_cast<int>(i + 1), c, 0);
  }
}

// Keeps the low 32 bits and pads with zeros, so the result is eight digits for any input.
std::string Hex8(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v & 0xFFFFFFFFu));
  return buf;
}

}  // namespace

// Linear search with CompareText, the first match winning. The pointer refers into columns and is
// invalid once that vector is changed or its TableMeta is gone; nullptr means no such column.
const ColumnMeta* TableMeta::Find(const std::string& column) const {
  for (const auto& c : columns) {
    if (CompareText(c.name, column) == 0) return &c;
  }
  return nullptr;
}

// Doubling the inner quote keeps the name a single identifier: a"b becomes "a""b". A dot is not
// special inside the quotes, so a schema and an object name must be quoted separately and joined
// outside.
std::string QuoteIdent(const std::string& name) {
  std::string r = "\"";
  for (char c : name) r += c == '"' ? std::string("\"\"") : std::string(1, c);
  return r + "\"";
}

std::string QuoteString(const std::string& text) {
  std::string r = "'";
  for (char c : text) r += c == '\'' ? std::string("''") : std::string(1, c);
  return r + "'";
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it. If SQLite gave no message, the
    // connection's own is used.
    std::string m = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    // An error raised inside an SQL function reaches this point only as message text. Decoding it
    // first preserves the original error; only a text that does not decode is reported as 50002.
    if (auto e = DecodeFunctionError(m)) throw SqlException(*e);
    ThrowSql(50002, 16, "stand-in: " + m);
  }
}

// Tables and indexes use IF NOT EXISTS and are attempted on each call. The self-description and
// the views are made only when sysobjects is empty, which is how a fresh schema is recognised. The
// database name is written into the view text at that moment, so later calls with another name
// leave the views unchanged.
void InitCatalog(sqlite3* db, const std::string& database, const std::string& schema) {
  const std::string catalog = QuoteString(database);
  const std::string q = QuoteIdent(schema);
  Exec(db, CreateSql(schema, "sysobjects", kSysObjects));
  Exec(db, CreateSql(schema, "syscolumns", kSysColumns));
  Exec(db, CreateSql(schema, "syscomments", kSysComments));
  // SQLite takes the schema on the index name, not on the table after ON; the table is looked up
  // in the index's schema.
  Exec(db, "CREATE INDEX IF NOT EXISTS " + q + ".standin_sysobjects_name ON sysobjects(name)");
  Exec(db,
       "CREATE INDEX IF NOT EXISTS " + q + ".standin_sysobjects_parent ON sysobjects(parent_obj)");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + q + ".standin_syscolumns_id ON syscolumns(id)");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + q + ".standin_syscomments_id ON syscomments(id)");
  auto s = Prepare(db, "SELECT count(*) FROM " + q + ".sysobjects");
  Step(db, s.get());
  if (sqlite3_column_int64(s.get(), 0) == 0) {
    // Ids 1 to 5 are fixed for the catalogue's own objects. NextObjectId starts at 1001, so they
    // stay clear of the ids it hands out.
    Describe(db, schema, 1, "sysobjects", kSysObjects);
    Describe(db, schema, 2, "syscolumns", kSysColumns);
    Describe(db, schema, 3, "syscomments", kSysComments);
    // The INFORMATION_SCHEMA views exist in main only; an attached or temp schema gets just the
    // three tables.
    if (schema != "main") return;
    // The dot is part of one quoted identifier, because SQLite has no second schema level to hold
    // INFORMATION_SCHEMA. The literals 'U ' and 'V ' carry a trailing blank since InsertObject
    // pads one-letter kinds to two characters.
    Exec(db, "CREATE VIEW main.\"INFORMATION_SCHEMA.TABLES\" AS SELECT " + catalog +
                 " AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, o.name AS TABLE_NAME, CASE WHEN "
                 "o.xtype = 'V ' THEN 'VIEW' ELSE 'BASE TABLE' END AS TABLE_TYPE FROM "
                 "sysobjects o WHERE o.xtype IN ('U ', 'V ')");
    // DATA_TYPE is standin_type cut at its parenthesis: "varchar(20)" gives "varchar". For xtypes
    // 231 and 239 the stored length counts two bytes per character, so 100 reports 50 characters
    // and 100 octets, while -1 stays -1. A CASE without a matching branch yields NULL, which is
    // how a property that does not apply is shown. The LEFT JOIN keeps columns without a default,
    // whose cdefault is 0.
    Exec(db,
         "CREATE VIEW main.\"INFORMATION_SCHEMA.COLUMNS\" AS SELECT " + catalog +
             " AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, o.name AS TABLE_NAME, c.name AS "
             "COLUMN_NAME, c.colorder AS ORDINAL_POSITION, m.text AS COLUMN_DEFAULT, CASE WHEN "
             "c.isnullable = 1 THEN 'YES' ELSE 'NO' END AS IS_NULLABLE, CASE WHEN "
             "instr(c.standin_type, '(') > 0 THEN substr(c.standin_type, 1, "
             "instr(c.standin_type, '(') - 1) ELSE c.standin_type END AS DATA_TYPE, CASE WHEN "
             "c.xtype IN (167, 175, 165, 173) THEN c.length WHEN c.xtype IN (231, 239) THEN CASE "
             "WHEN c.length = -1 THEN -1 ELSE c.length / 2 END WHEN c.xtype IN (34, 35) THEN "
             "2147483647 WHEN c.xtype = 99 THEN 1073741823 END AS CHARACTER_MAXIMUM_LENGTH, CASE "
             "WHEN c.xtype IN (167, 175, 165, 173, 231, 239) THEN c.length WHEN c.xtype IN (34, "
             "35) THEN 2147483647 WHEN c.xtype = 99 THEN 2147483646 END AS "
             "CHARACTER_OCTET_LENGTH, CASE WHEN c.xtype IN (48, 52, 56, 127, 59, 62, 106, 108) "
             "THEN c.xprec END AS NUMERIC_PRECISION, CASE WHEN c.xtype IN (48, 52, 56, 127, 106, "
             "108) THEN c.xscale END AS NUMERIC_SCALE, CASE WHEN c.xtype = 61 THEN 3 WHEN "
             "c.xtype = 58 THEN 0 END AS DATETIME_PRECISION FROM sysobjects o JOIN syscolumns c "
             "ON c.id = o.id LEFT JOIN syscomments m ON m.id = c.cdefault WHERE o.xtype = 'U '");
    Describe(db, schema, 4, "INFORMATION_SCHEMA.TABLES", kInfoTables);
    Describe(db, schema, 5, "INFORMATION_SCHEMA.COLUMNS", kInfoColumns);
  }
}

// Emptying the source leaves its destructor with nothing to do; otherwise the statement would be
// finalized twice, or released while the new lease still uses it.
StatementCache::Lease::Lease(Lease&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), in_use_(std::exchange(other.in_use_, nullptr)) {}

// A null in_use_ means the lease owns its statement and finalizes it. Otherwise the statement
// belongs to the cache and is only made ready for the next user.
StatementCache::Lease::~Lease() {
  if (stmt_ == nullptr) return;
  if (in_use_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  // The reset ends the running query, so that it no longer holds a read open on the database. It
  // does not touch bound values, hence the separate clearing. The flag is dropped last, once the
  // statement is ready for reuse.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
}

// Finalizes without looking at in_use, so every lease of a kept statement must have ended first:
// its destructor would reach into a freed entry.
StatementCache::~StatementCache() {
  for (auto& [sql, entry] : entries_) sqlite3_finalize(entry->stmt);
}

// Hands out the kept statement when it is free, and a private one when keeping is off, the text is
// too long or the kept one is busy. With max_text 100, a text of 100 bytes is kept and one of 101
// is not.
StatementCache::Lease StatementCache::Prepare(const std::string& sql) {
  const auto prepare = [&] {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(s);
      if (map_error_) throw SqlException(map_error_(db_, rc));
      FailPrepare(db_);
    }
    return s;
  };
  if (!keep_ || (bounds_.max_text != 0 && sql.size() > bounds_.max_text)) {
    return Lease(prepare(), nullptr);
  }
  auto found = entries_.find(sql);
  if (found == entries_.end()) {
    // Clearing happens before the insertion, so the new entry is not swept away. Entries in use
    // survive it, so the map can exceed max_entries while many leases are open.
    if (bounds_.max_entries != 0 && entries_.size() >= bounds_.max_entries) Clear();
    auto entry = std::make_unique<Entry>();
    // Compiling before the emplace means that a text that fails to compile throws without leaving
    // an entry behind.
    entry->stmt = prepare();
    found = entries_.emplace(sql, std::move(entry)).first;
  }
  Entry& entry = *found->second;
  // A nested request for the same text must not share the statement, because rebinding or
  // resetting it would disturb the rows the outer user is still reading.
  if (entry.in_use) return Lease(prepare(), nullptr);
  entry.in_use = true;
  return Lease(entry.stmt, &entry.in_use);
}

// Entries in use are skipped because their leases hold pointers to both the statement and the
// flag. They stay in the map and can be reused after release. The loop continues from the iterator
// erase returns, as the erased one is no longer valid.
void StatementCache::Clear() noexcept {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second->in_use) {
      ++it;
      continue;
    }
    sqlite3_finalize(it->second->stmt);
    it = entries_.erase(it);
  }
}

namespace {

// The comparison uses the TSQL_CI collation declared on the name column rather than bytes. Should
// several objects share a name, the lowest id wins. The kind is trimmed, so callers compare with
// "U" and not "U ".
std::optional<ObjectRow> FindObject(StatementCache& statements, const std::string& schema,
                                    const std::string& name) {
  auto s =
      statements.Prepare("SELECT id, name, rtrim(xtype), parent_obj FROM " + QuoteIdent(schema) +
                         ".sysobjects WHERE name = ?1 ORDER BY id LIMIT 1");
  BindText(s.get(), 1, name);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  ObjectRow r;
  r.id = sqlite3_column_int64(s.get(), 0);
  r.name = Col(s.get(), 1);
  r.xtype = Col(s.get(), 2);
  r.parent = sqlite3_column_int64(s.get(), 3);
  return r;
}

}  // namespace

// A cache that keeps nothing gives the one-off caller the same code path; its statement is
// finalized as the inner lookup returns.
std::optional<ObjectRow> FindObject(sqlite3* db, const std::string& schema,
                                    const std::string& name) {
  StatementCache once(db, /*keep=*/false);
  return FindObject(once, schema, name);
}

// Builds the metadata from three lookups: the object row, its columns by colorder, and the primary
// key constraint among its children. Kinds other than "U" and "S", such as a view, give nullopt
// just like an unknown name. The name is taken from the catalogue, so it has the stored spelling
// and not the caller's.
std::optional<TableMeta> LoadTable(StatementCache& statements, const std::string& schema,
                                   const std::string& database, const std::string& name) {
  auto obj = FindObject(statements, schema, name);
  if (!obj || (obj->xtype != "U" && obj->xtype != "S")) return std::nullopt;
  TableMeta t;
  t.schema = schema;
  t.database = database;
  t.name = obj->name;
  t.id = obj->id;
  t.xtype = obj->xtype;
  auto s = statements.Prepare(
      "SELECT name, standin_type, isnullable, standin_identity, standin_pk, cdefault "
      "FROM " +
      QuoteIdent(schema) + ".syscolumns WHERE id = ?1 ORDER BY colorder");
  sqlite3_bind_int64(s.get(), 1, t.id);
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    ColumnMeta c;
    c.name = Col(s.get(), 0);
    auto type = ParseTypeText(Col(s.get(), 1));
    if (type) c.type = *type;
    // InsertColumn stores the bare word "sysname" for such a column, so the flag is restored from
    // that text.
    if (EqualsNoCase(Col(s.get(), 1), "sysname")) c.type.sysname = true;
    c.nullable = sqlite3_column_int(s.get(), 2) != 0;
    const std::string ident = Col(s.get(), 3);
    // The text is what InsertColumn wrote: "100,5" means seed 100 and increment 5.
    if (!ident.empty()) {
      c.identity = true;
      std::sscanf(ident.c_str(), "%lld,%lld", reinterpret_cast<long long*>(&c.seed),
                  reinterpret_cast<long long*>(&c.increment));
    }
    c.pk_seq = sqlite3_column_int(s.get(), 4);
    c.has_default = sqlite3_column_int64(s.get(), 5) != 0;
    t.columns.push_back(std::move(c));
  }
  auto k = statements.Prepare("SELECT name FROM " + QuoteIdent(schema) +
                              ".sysobjects WHERE parent_obj = ?1 AND xtype = 'PK' LIMIT 1");
  sqlite3_bind_int64(k.get(), 1, t.id);
  if (sqlite3_step(k.get()) == SQLITE_ROW) t.pk_name = Col(k.get(), 0);
  int pk_count = 0;
  // Points into t.columns, which is complete by now; appending a column after this could leave the
  // pointer dangling.
  const ColumnMeta* pk = nullptr;
  for (const auto& c : t.columns) {
    if (c.pk_seq > 0) {
      ++pk_count;
      pk = &c;
    }
  }
  // True only for a single key column that is an identity with increment 1. IDENTITY(1,5) as the
  // key gives false, and so does a two-column key containing an identity. The count is tested
  // first because pk is null in a table without a key.
  t.rowid_identity = pk_count == 1 && pk->identity && pk->increment == 1;
  return t;
}

std::optional<TableMeta> LoadTable(sqlite3* db, const std::string& schema,
                                   const std::string& database, const std::string& name) {
  StatementCache once(db, /*keep=*/false);
  return LoadTable(once, schema, database, name);
}

// An empty table gives max(id) NULL, read as 0, hence 1001; so do the built-in ids 1 to 5. After
// 1001 comes 1002. Nothing is reserved: two calls without an insert between them return the same
// id, and deleting the highest object frees its id for reuse.
std::int64_t NextObjectId(sqlite3* db, const std::string& schema) {
  auto s = Prepare(db, "SELECT max(id) FROM " + QuoteIdent(schema) + ".sysobjects");
  Step(db, s.get());
  const std::int64_t max = sqlite3_column_int64(s.get(), 0);
  return max < 1000 ? 1001 : max + 1;
}

// Kinds are stored two characters wide, "U" as "U ", which the views' literals depend on. The
// creation time is bound once as ?5 and fills both crdate and refdate, so the two are equal.
void InsertObject(sqlite3* db, const std::string& schema, std::int64_t id, const std::string& name,
                  const std::string& xtype, std::int64_t parent) {
  auto s = Prepare(db, "INSERT INTO " + QuoteIdent(schema) +
                           ".sysobjects (name, id, xtype, uid, parent_obj, crdate, type, refdate) "
                           "VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?5)");
  std::string x = xtype.size() == 1 ? xtype + " " : xtype;
  // TYPE is XTYPE but for constraints, whose TYPE is K (keys) or D (defaults).
  std::string type = x;
  if (xtype == "PK" || xtype == "UQ") type = "K ";
  BindText(s.get(), 1, name);
  sqlite3_bind_int64(s.get(), 2, id);
  BindText(s.get(), 3, x);
  sqlite3_bind_int64(s.get(), 4, parent);
  BindText(s.get(), 5, Now());
  BindText(s.get(), 6, type);
  Step(db, s.get());
}

// Splits at character boundaries, numbering the pieces by colid from 1: 9000 ASCII characters make
// rows of 4000, 4000 and 1000. Readers must join them in colid order. The loop tests at its end,
// so an empty text still gets one row.
void InsertComment(sqlite3* db, const std::string& schema, std::int64_t id,
                   const std::string& text) {
  // SYSCOMMENTS holds a text in rows of at most 4000 characters.
  auto s = Prepare(db, "INSERT INTO " + QuoteIdent(schema) +
                           ".syscomments (id, colid, text) VALUES (?1, ?2, ?3)");
  std::size_t pos = 0;
  int colid = 1;
  do {
    std::size_t end = pos, chars = 0;
    while (end < text.size() && chars < 4000) {
      const auto c = static_cast<unsigned char>(text[end]);
      // The lead byte of a UTF-8 sequence gives its length: 0xC3 starts two bytes, 0xE2 three,
      // 0xF0 four. Cutting by bytes could split a character between rows.
      end += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      ++chars;
    }
    // A sequence cut short at the end of the text would carry end past it; the clamp keeps pos
    // within the text.
    if (end > text.size()) end = text.size();
    // A stepped statement must be reset before SQLite accepts new bindings.
    sqlite3_reset(s.get());
    sqlite3_bind_int64(s.get(), 1, id);
    sqlite3_bind_int(s.get(), 2, colid++);
    BindText(s.get(), 3, text.substr(pos, end - pos));
    Step(db, s.get());
    pos = end;
  } while (pos < text.size());
}

// Writes the SQL Server view of the column and the standin_ fields that LoadTable reads back, so a
// change to either format must be made in both. Ordinal ?9 fills colid and colorder alike.
// Parameters left unbound are NULL: 12 and 19 for a non-text type, 21 without an identity. A
// default_id of 0 means no default.
void InsertColumn(sqlite3* db, const std::string& schema, std::int64_t table_id, int colorder,
                  const ColumnMeta& c, std::int64_t default_id) {
  auto s = Prepare(db, "INSERT INTO " + QuoteIdent(schema) +
                           ".syscolumns (name, id, xtype, typestat, xusertype, length, xprec, "
                           "xscale, colid, colstat, cdefault, colorder, collationid, status, "
                           "type, usertype, prec, scale, isnullable, collation, standin_type, "
                           "standin_identity, standin_pk) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                           "?8, ?9, ?10, ?11, ?9, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
                           "?21, ?22)");
  const int xtype = Xtype(c.type);
  BindText(s.get(), 1, c.name);
  sqlite3_bind_int64(s.get(), 2, table_id);
  sqlite3_bind_int(s.get(), 3, xtype);
  sqlite3_bind_int(s.get(), 4, c.nullable ? 0 : 1);
  sqlite3_bind_int(s.get(), 5, c.type.sysname ? 256 : xtype);
  sqlite3_bind_int(s.get(), 6, ByteLength(c.type));
  sqlite3_bind_int(s.get(), 7, Xprec(c.type));
  sqlite3_bind_int(s.get(), 8, Xscale(c.type));
  sqlite3_bind_int(s.get(), 9, colorder);
  sqlite3_bind_int(s.get(), 10, c.identity ? 1 : 0);
  sqlite3_bind_int64(s.get(), 11, default_id);
  if (c.type.IsText()) {
    sqlite3_bind_int(s.get(), 12, 872468488);
    BindText(s.get(), 19, "SQL_Latin1_General_CP1_CI_AS");
  }
  // Bit 8 marks a nullable column and bit 128 an identity: a NOT NULL identity stores 128, a plain
  // nullable column 8.
  sqlite3_bind_int(s.get(), 13, (c.nullable ? 8 : 0) | (c.identity ? 128 : 0));
  sqlite3_bind_int(s.get(), 14, xtype);
  sqlite3_bind_int(s.get(), 15, xtype);
  sqlite3_bind_int(s.get(), 16, c.type.IsText() ? ByteLength(c.type) : Xprec(c.type));
  sqlite3_bind_int(s.get(), 17, Xscale(c.type));
  sqlite3_bind_int(s.get(), 18, c.nullable ? 1 : 0);
  BindText(s.get(), 20, c.type.sysname ? std::string("sysname") : TypeText(c.type));
  if (c.identity) {
    BindText(s.get(), 21, std::to_string(c.seed) + "," + std::to_string(c.increment));
  }
  sqlite3_bind_int(s.get(), 22, c.pk_seq);
  Step(db, s.get());
}

// Removes the object and its direct children from the catalogue only; the SQLite table itself is
// not dropped here. Comments go first and sysobjects last, because the subquery finds the children
// through sysobjects. These are separate statements, so they form one unit only inside the
// caller's transaction.
void DeleteObjectTree(sqlite3* db, const std::string& schema, std::int64_t id) {
  const std::string q = QuoteIdent(schema);
  const std::string ids = "(SELECT id FROM " + q + ".sysobjects WHERE id = " + std::to_string(id) +
                          " OR parent_obj = " + std::to_string(id) + ")";
  Exec(db, "DELETE FROM " + q + ".syscomments WHERE id IN " + ids);
  Exec(db, "DELETE FROM " + q + ".syscolumns WHERE id = " + std::to_string(id));
  Exec(db, "DELETE FROM " + q + ".sysobjects WHERE id = " + std::to_string(id) +
               " OR parent_obj = " + std::to_string(id));
}

// The multiplier is odd, so ids that differ in their low 32 bits give different suffixes, and the
// same id gives the same one each time. Id 1 yields 9E3779B1 and id 2 yields 3C6EF362, the
// overflow beyond 32 bits being cut by Hex8.
std::string ConstraintSuffix(std::int64_t id) {
  return Hex8(static_cast<std::uint64_t>(id) * 2654435761u);
}

}  // namespace standin
