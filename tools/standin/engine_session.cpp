// The session: its databases, parameters and variables, transactions, and the walk of a batch.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "tools/standin/sql_functions.h"
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

// The session's own database becomes the connection's main schema, and the engine's others are
// attached beside it under their own names. An unknown name throws std::runtime_error rather than
// an SqlException, so a caller must expect both kinds.
Session::Impl::Impl(Engine& e, std::string name)
    : engine(*e.impl_), owner(e), session_id(e.impl_->next_session++) {
  auto found = e.FindDatabase(name);
  if (!found) throw std::runtime_error("stand-in: no database named '" + name + "'");
  database = *found;
  db = OpenFile(engine.PathOf(database), false);
  statements = std::make_unique<StatementCache>(db.get());
  runs = std::make_unique<StatementCache>(db.get(), StatementCache::Bounds{kKeptRuns, kKeptRunText},
                                          &MapSqliteError);
  Exec(db.get(), "PRAGMA synchronous=NORMAL");
  // Up to 64 MiB of pages per database: SQLite reads its whole schema table on every DDL, and
  // with thousands of tables that table outgrows the default cache of 2 MiB.
  Exec(db.get(), "PRAGMA cache_size=-65536");
  // Statement journals, sorts and transient indexes in memory: no temporary file made and removed
  // for a statement that changes several rows inside a transaction.
  Exec(db.get(), "PRAGMA temp_store=MEMORY");
  AttachAll();
}

Session::Impl::~Impl() {
  ReleaseAppLocks(TransactionOwner());
  ReleaseAppLocks(SessionOwner());
}

void Session::Impl::AttachAll() {
  // Called by the constructor, at the start of each batch and after CREATE DATABASE, so databases
  // that appear later are picked up. Nothing is attached here while a transaction is open.
  if (!sqlite3_get_autocommit(db.get())) return;
  for (const auto& name : owner.Databases()) {
    if (EqualsNoCase(name, database) || attached.count(UpperAscii(name))) continue;
    // Databases beyond the limit stay out until a statement names one; SchemaFor then makes room
    // for it.
    if (static_cast<int>(attached.size()) >= kMaxAttached) break;
    Attach(name);
  }
}

void Session::Impl::Attach(const std::string& name) {
  statements->Clear();
  runs->Clear();
  const std::string sql =
      "ATTACH DATABASE " + QuoteString(engine.PathOf(name).string()) + " AS " + QuoteIdent(name);
  char* err = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "";
    sqlite3_free(err);
    ThrowSql(50002, 16, "stand-in: cannot attach database '" + name + "': " + m);
  }
  // The key is upper-cased for lookup and the value keeps the spelling that serves as the schema
  // name. The entry is made after ATTACH succeeds, so a failure leaves the map true.
  attached[UpperAscii(name)] = name;
  // WAL with NORMAL syncs at checkpoints only; a test peer needs no more.
  Sql("PRAGMA " + QuoteIdent(name) + ".synchronous=NORMAL");
  Sql("PRAGMA " + QuoteIdent(name) + ".cache_size=-65536");
}

// Turns a database name into the SQLite schema that stands for it, attaching the database if
// needed. An empty name means the one chosen by USE, or else the session's own; the method calls
// itself once at most, since the second call has a name. nullopt means no such database exists.
std::optional<std::string> Session::Impl::SchemaFor(const std::string& name) {
  if (name.empty() && !current_database.empty()) return SchemaFor(current_database);
  if (name.empty() || EqualsNoCase(name, database)) return std::string("main");
  if (EqualsNoCase(name, "tempdb")) return TempSchema();
  const std::string key = UpperAscii(name);
  auto it = attached.find(key);
  if (it != attached.end()) {
    last_use[key] = ++use_clock;
    return it->second;
  }
  auto found = owner.FindDatabase(name);
  if (!found) return std::nullopt;
  // A transaction of the user's cannot be left to attach something, so that case is refused. With
  // trancount at 0 the open transaction is not one the user began, and AttachRetry carries the
  // database name out of it.
  if (!sqlite3_get_autocommit(db.get())) {
    if (trancount > 0) ThrowUnsupported("a database first named inside a transaction");
    throw AttachRetry{*found};
  }
  AttachEvicting(*found);
  return *found;
}

void Session::Impl::AttachEvicting(const std::string& name) {
  while (static_cast<int>(attached.size()) >= kMaxAttached) {
    auto oldest = attached.begin();
    // The least recently named database goes. One that AttachAll attached but no statement has
    // named has no entry in last_use, so operator[] gives it 0 and it goes first: with A at 3, B
    // at 7 and C unnamed, C is detached.
    for (auto a = attached.begin(); a != attached.end(); ++a) {
      if (last_use[a->first] < last_use[oldest->first]) oldest = a;
    }
    statements->Clear();
    runs->Clear();
    Sql("DETACH DATABASE " + QuoteIdent(oldest->second));
    // oldest supplies the key here, so the attached entry it points to is erased last.
    last_use.erase(oldest->first);
    attached.erase(oldest);
  }
  Attach(name);
  last_use[UpperAscii(name)] = ++use_clock;
}

std::string Session::Impl::TempSchema() {
  std::vector<std::vector<Value>> rows;
  // The temp schema starts empty on a new connection. A missing sysobjects table shows that its
  // catalog has yet to be made, so the first use creates it.
  Run("SELECT 1 FROM temp.sqlite_master WHERE name = 'sysobjects'", &rows);
  if (rows.empty()) InitCatalog(db.get(), "tempdb", "temp");
  return "temp";
}

std::string Session::Impl::DatabaseOfSchema(const std::string& schema) {
  if (schema == "main") return database;
  if (schema == "temp") return "tempdb";
  return schema;
}

std::optional<TableMeta> Session::Impl::Table(const std::string& schema, const std::string& name) {
  return LoadTable(*statements, schema, DatabaseOfSchema(schema), name);
}

// A view's text is stored in pieces, one per syscomments row, and joined in colid order. nullopt
// means the object is absent or is not a view.
std::optional<std::string> Session::Impl::ViewText(const std::string& schema,
                                                   const std::string& name) {
  const auto object = FindObject(db.get(), schema, name);
  if (!object || object->xtype != "V") return std::nullopt;
  auto s = statements->Prepare("SELECT text FROM " + QuoteIdent(schema) +
                               ".syscomments WHERE id = ?1 ORDER BY colid");
  sqlite3_bind_int64(s.get(), 1, object->id);
  std::string text;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    if (bytes) text.append(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)));
  }
  if (rc != SQLITE_DONE) throw SqlException(MapSqliteError(db.get(), rc));
  return text;
}

// Keys are lower case without the leading @, so @Id, @ID and id find the same entry. The pointer
// is valid until SetParams clears the map.
const ParamInfo* Session::Impl::Param(const std::string& name) {
  std::string key = LowerAscii(name);
  if (!key.empty() && key[0] == '@') key.erase(0, 1);
  auto it = param_info.find(key);
  return it == param_info.end() ? nullptr : &it->second;
}

// The result is SQL text to be placed in a translated statement, which is why strings come quoted
// and a missing identity is the word NULL. Names are compared exactly, so n must be upper case.
std::optional<std::string> Session::Impl::SystemVariable(const std::string& n) {
  if (n == "@@VERSION") return QuoteString(kVersion);
  if (n == "@@ROWCOUNT") return std::to_string(rowcount);
  if (n == "@@IDENTITY") return identity ? std::to_string(*identity) : std::string("NULL");
  if (n == "@@TRANCOUNT") return std::to_string(trancount);
  if (n == "@@SPID") return std::string("51");
  if (n == "@@ERROR") return std::to_string(last_error);
  if (n == "@@SERVERNAME" || n == "@@SERVICENAME") return std::string("'STANDIN'");
  if (n == "@@LANGUAGE") return std::string("'us_english'");
  if (n == "@@MAX_PRECISION") return std::string("38");
  if (n == "@@LOCK_TIMEOUT") return std::to_string(busy_ms);
  if (n == "@@FETCH_STATUS") return std::to_string(fetch_status);
  return std::nullopt;
}

std::optional<int> Session::Impl::DatabaseId(const std::string& name) {
  const auto all = owner.Databases();
  // An id is the position in the engine's list plus 5, so the first database gets 5 and the third
  // 7.
  for (std::size_t i = 0; i < all.size(); ++i) {
    // 1 to 4 are SQL Server's own databases.
    if (EqualsNoCase(all[i], name)) return static_cast<int>(i) + 5;
  }
  return std::nullopt;
}

void Session::Impl::NoteLookup(const std::string& schema, std::int64_t table_id,
                               const std::string& table, const std::string& column) {
  if (schema == "temp") return;
  lookups.push_back({schema, table_id, table, column});
}

// Builds indexes for columns that statements searched by, after RunStatement has finished the
// statement itself. The work is a speed-up and nothing more: errors are dropped and a column is
// tried once per session, whether or not it got an index.
void Session::Impl::IndexLookups() {
  // A table below this many rows is scanned about as fast as an index is searched.
  constexpr int kIndexedRows = 256;
  std::vector<Lookup> pending;
  // Swapping empties lookups even if the method returns at once, so what was noted inside an open
  // transaction is forgotten and not built later.
  pending.swap(lookups);
  if (pending.empty() || !sqlite3_get_autocommit(db.get())) return;
  // With no waiting, a lock held by another session makes the attempt fail at once instead of
  // delaying the client. The loop moves on by continue, so the session's own timeout is restored
  // after it.
  sqlite3_busy_timeout(db.get(), 0);
  for (const Lookup& l : pending) {
    const std::string index = "standin_lookup_" + std::to_string(l.table_id) + "_" + l.column;
    if (!lookups_seen.insert(UpperAscii(DatabaseOfSchema(l.schema) + "." + index)).second) {
      continue;
    }
    const std::string table = QuoteIdent(l.schema) + "." + QuoteIdent(l.table);
    sqlite3_stmt* probe = nullptr;
    const std::string probe_sql =
        "SELECT 1 FROM " + table + " LIMIT 1 OFFSET " + std::to_string(kIndexedRows - 1);
    const bool large =
        sqlite3_prepare_v2(db.get(), probe_sql.c_str(), -1, &probe, nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW;
    sqlite3_finalize(probe);
    if (!large) continue;
    const std::string create = "CREATE INDEX IF NOT EXISTS " + QuoteIdent(l.schema) + "." +
                               QuoteIdent(index) + " ON " + QuoteIdent(l.table) + " (" +
                               QuoteIdent(l.column) + ")";
    sqlite3_exec(db.get(), create.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_busy_timeout(db.get(), busy_ms);
}

void Session::Impl::Declare(const std::string& name, const TypeSpec& type) {
  std::string key = LowerAscii(name);
  if (!key.empty() && key[0] == '@') key.erase(0, 1);
  ParamInfo info;
  // param_info is keyed by the name as written, in lower case, while SQLite gets a name of plain
  // letters, digits and underscores: @total# is kept as total# and bound as @total_. The value is
  // NULL until something is assigned.
  info.sqlite_name = "@";
  for (char c : key) info.sqlite_name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  info.type = type;
  param_info[key] = info;
  param_values[info.sqlite_name] = Value{};
}

void Session::Impl::Assign(const std::string& name, const Expr& e) {
  // p is used unchecked, so the variable must have been declared; DECLARE and SET both see to that
  // before they call.
  const ParamInfo* p = Param(name);
  // A parameter or variable whose value the variable's type takes as it is: NULL, any text into
  // NVARCHAR(MAX), a number into FLOAT, bytes into VARBINARY(MAX).
  if (e.kind == EK::Param) {
    if (const ParamInfo* from = Param(e.text)) {
      const Value& value = param_values[from->sqlite_name];
      const bool as_it_is =
          std::holds_alternative<std::monostate>(value) ||
          (p->type.kind == TypeKind::NVarChar && p->type.length == -1 &&
           std::holds_alternative<std::string>(value) && from->type.IsText()) ||
          (p->type.kind == TypeKind::Float && std::holds_alternative<double>(value)) ||
          (p->type.kind == TypeKind::VarBinary && p->type.length == -1 &&
           std::holds_alternative<std::vector<std::uint8_t>>(value));
      if (as_it_is) {
        param_values[p->sqlite_name] = Value(value);
        return;
      }
    }
  }
  Translator tr(*this);
  Scope scope;
  std::vector<std::vector<Value>> rows;
  // All other values are evaluated by SQLite and cast to the variable's declared type. The scope
  // is empty, as no table's columns are in reach.
  Run("SELECT " + CastSql(tr.Expression(e, scope), p->type), &rows);
  param_values[p->sqlite_name] = rows.empty() ? Value{} : rows[0][0];
}

void Session::Impl::SetParams(const std::vector<Parameter>& params) {
  param_info.clear();
  param_values.clear();
  for (const auto& p : params) {
    std::string key = LowerAscii(p.name);
    if (!key.empty() && key[0] == '@') key.erase(0, 1);
    ParamInfo info;
    info.sqlite_name = "@";
    for (char c : key) {
      info.sqlite_name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    info.type = ParseDeclaredType(p.declared_type);
    Value v = p.value;
    if (info.type.IsDateTime()) {
      if (const auto* s = std::get_if<std::string>(&v)) {
        if (auto n = NormalizeDateTime(*s)) v = *n;
      }
    }
    param_values[info.sqlite_name] = v;
    param_info[key] = info;
  }
}

namespace {

// The named parameters of a translated statement in the order SQLite numbers them (their first
// appearance), read outside its '...' literals and "..." names. SQLite finds a parameter's name by
// its number walking its list of names, so asking it for each one costs the square of their
// number; a statement of 2,000 variables took milliseconds that way.
std::vector<std::string_view> ParameterNames(std::string_view sql) {
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // To the closing quote; a doubled one stands for itself.
      ++i;
      // In 'it''s @x' the doubled quote is stepped over as a pair and the scan ends at the last
      // quote, so @x is not taken for a parameter.
      while (i < sql.size() && !(sql[i] == c && (i + 1 >= sql.size() || sql[i + 1] != c)))
        i += sql[i] == c ? 2 : 1;
    } else if (c == '@') {
      std::size_t end = i + 1;
      while (end < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_' ||
              sql[end] == '$' || static_cast<unsigned char>(sql[end]) >= 0x80))
        ++end;
      const std::string_view name = sql.substr(i, end - i);
      // A repeated name keeps its first number: @a + @b + @a gives @a as 1 and @b as 2. A lone @
      // is not a name.
      if (name.size() > 1 && seen.insert(name).second) names.push_back(name);
      i = end - 1;
    }
  }
  return names;
}

}  // namespace

// Values are matched to parameters by name, so the order in which variables were declared does not
// matter. Nameless parameters are left to the caller, as SelectInto needs.
void Session::Impl::Bind(sqlite3_stmt* s, std::string_view sql) {
  const int n = sqlite3_bind_parameter_count(s);
  std::vector<std::string_view> names;
  if (n > 8) {
    names = ParameterNames(sql);
    // Used only when it agrees with SQLite: as many names, the last one the same.
    const char* last = sqlite3_bind_parameter_name(s, n);
    if (names.size() != static_cast<std::size_t>(n) || !last || names.back() != last) names.clear();
  }
  for (int i = 1; i <= n; ++i) {
    std::string name_text;
    const char* name = nullptr;
    if (!names.empty()) {
      name_text = names[static_cast<std::size_t>(i - 1)];
      name = name_text.c_str();
    } else {
      name = sqlite3_bind_parameter_name(s, i);
    }
    if (!name) continue;
    auto it = param_values.find(name);
    if (it == param_values.end()) continue;
    const Value& v = it->second;
    if (const auto* x = std::get_if<std::int64_t>(&v)) {
      sqlite3_bind_int64(s, i, *x);
    } else if (const auto* d = std::get_if<double>(&v)) {
      sqlite3_bind_double(s, i, *d);
    } else if (const auto* t = std::get_if<std::string>(&v)) {
      sqlite3_bind_text(s, i, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v)) {
      sqlite3_bind_blob(s, i, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(s, i);
    }
  }
}

StmtPtr Session::Impl::Prepare(const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  StmtPtr s(raw);
  if (rc != SQLITE_OK) throw SqlException(MapSqliteError(db.get(), rc));
  Bind(raw, sql);
  return s;
}

// A statement from the cache may carry values of an earlier run, so parameters are bound again
// each time. Stepping goes on to SQLITE_DONE even when rows is null, since a change is complete
// only then. Result rows are appended; the caller's vector is not cleared.
void Session::Impl::Run(const std::string& sql, std::vector<std::vector<Value>>* rows) {
  auto s = runs->Prepare(sql);
  Bind(s.get(), sql);
  const int cols = sqlite3_column_count(s.get());
  while (true) {
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw SqlException(MapSqliteError(db.get(), rc));
    if (rows) {
      std::vector<Value> row;
      row.reserve(static_cast<std::size_t>(cols));
      for (int i = 0; i < cols; ++i) row.push_back(RawValue(s.get(), i));
      rows->push_back(std::move(row));
    }
  }
}

void Session::Impl::Sql(const std::string& sql) {
  const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqlException(MapSqliteError(db.get(), rc));
}

void Session::Impl::SqlKept(const std::string& sql) {
  auto s = statements->Prepare(sql);
  const int rc = sqlite3_step(s.get());
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw SqlException(MapSqliteError(db.get(), rc));
}

// A count always updates @@ROWCOUNT; SET NOCOUNT only keeps it from the client. Without a count
// @@ROWCOUNT stays as the previous statement left it.
StatementResult Session::Impl::Done(std::optional<std::int64_t> count, std::uint16_t command) {
  StatementResult r;
  r.command = command;
  if (count) {
    rowcount = *count;
    if (!nocount) r.row_count = count;
  }
  return r;
}

void Session::Impl::Begin() {
  // SQLite has one level of transaction, so a nested BEGIN just raises the counter. The autocommit
  // test covers a statement that already runs inside a transaction opened for it.
  if (trancount == 0 && sqlite3_get_autocommit(db.get())) Sql("BEGIN");
  ++trancount;
}

void Session::Impl::CommitOne() {
  if (trancount == 0) {
    ThrowSql(3902, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  }
  if (doomed) {
    ThrowSql(3930, 16,
             "The current transaction cannot be committed and cannot support operations that "
             "write to the log file. Roll back the transaction.");
  }
  // Only the outermost COMMIT writes. With trancount at 2 the first brings it to 1 and changes
  // nothing else; the second brings it to 0, drops the transaction's locks and savepoints and
  // reaches SQLite's COMMIT.
  if (--trancount == 0) {
    ReleaseAppLocks(TransactionOwner());
    rolled_back = false;
    savepoints.clear();
  }
  if (trancount == 0 && !sqlite3_get_autocommit(db.get())) {
    const int rc = sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      // The error is read before ROLLBACK, which would replace SQLite's message. The rollback is
      // needed because a failed COMMIT can leave SQLite's transaction open while trancount is
      // already 0.
      SqlError e = MapSqliteError(db.get(), rc);
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw SqlException(e);
    }
  }
}

void Session::Impl::RollbackAll() {
  if (trancount == 0) {
    ThrowSql(3903, 16, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  }
  // ROLLBACK ends all nested levels at once and also clears the doomed state, which CommitOne
  // refuses to commit.
  trancount = 0;
  rolled_back = true;
  savepoints.clear();
  doomed = false;
  ReleaseAppLocks(TransactionOwner());
  // Some errors make SQLite roll back by itself, and a second ROLLBACK would then fail.
  if (!sqlite3_get_autocommit(db.get())) {
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// Tells errors after which the batch goes on from those that end it; a number not listed ends it.
// After 2627, a duplicate key, the next statement runs, while 207, an unknown column, stops the
// batch. RunStatement ignores this list inside TRY and, except for 50000, under XACT_ABORT.
bool Session::Impl::EndsStatementOnly(int number) {
  switch (number) {
    case 50000:
    case 2627:
    case 515:
    case 2628:
    case 8152:
    case 544:
    case 2714:
    case 2705:
    case 3701:
    case 4901:
    case 4902:
    case 1911:
    case 8110:
    case 2744:
    case 2749:
    case 1754:
    case 3902:
    case 3903:
    case 264:
    case 8102:
    case 2812:
    case 1801:
    case 226:
    case 574:
    case 3021:
    case 134:
    case 109:
    case 110:
    case 120:
    case 121:
    case 8106:
    case 1919:
    case 1222:
    case 628:    // SAVE TRANSACTION outside a transaction
    case 16905:  // cursors: already open, already declared, missing, not open, ...
    case 16915:
    case 16916:
    case 16917:
    case 16924:
    case 16950:
    case 16951:
      return true;
    default:
      return false;
  }
}

// Inner statements of a block, IF or EXEC string pass through here on their own, so an error they
// can survive is recorded at their level and the block goes on. One that reaches the compound
// statement itself is thrown on.
void Session::Impl::RunStatement(const Stmt& s, std::vector<StatementResult>& out) {
  try {
    if (s.kind == SK::Select || s.kind == SK::Insert || s.kind == SK::Update ||
        s.kind == SK::Delete)
      WaitForHeldTables(s);
    RefuseInDoomedTransaction(s);
    Dispatch(s, out);
    IndexLookups();
    // Reset after the statement, so SELECT @@ERROR still sees the error of the statement before
    // it.
    last_error = 0;
  } catch (SqlException& e) {
    SqlError err = e.error();
    if (err.line == 0) err.line = s.line;
    // THROW ends the batch whatever its number.
    const bool leaf = s.kind != SK::Block && s.kind != SK::If && s.kind != SK::ExecString &&
                      s.kind != SK::Throw && s.kind != SK::TryCatch;
    // With XACT_ABORT ON every error but RAISERROR's ends the batch (which rolls back).
    const bool aborts = xact_abort && err.number != 50000;
    // Inside TRY the error goes to the CATCH block instead.
    if (leaf && EndsStatementOnly(err.number) && !aborts && try_depth == 0) {
      rowcount = 0;  // as after any failed statement
      last_error = err.number;
      StatementResult r;
      r.error = err;
      out.push_back(r);
      return;
    }
    throw SqlException(err);
  }
}

void Session::Impl::Use(const std::string& name) {
  const auto found = owner.FindDatabase(name);
  if (!found) {
    ThrowSql(
        911, 16,
        "Database '" + name + "' does not exist. Make sure that the name is entered correctly.");
  }
  // The session's own database is stored as an empty name, which SchemaFor reads as main.
  current_database = EqualsNoCase(*found, database) ? std::string() : *found;
  // The database must be attached now: inside a transaction it could not be later.
  if (!current_database.empty() && !SchemaFor(current_database))
    ThrowUnsupported("USE of a database that cannot be attached");
}

// With IMPLICIT_TRANSACTIONS ON, a statement that reads or changes a table opens a transaction
// when none is open.
void Session::Impl::BeginImplicitly(const Stmt& s) {
  if (!implicit_transactions || trancount > 0) return;
  const bool reads_a_table = s.kind == SK::Select && s.select && !s.select->from.empty();
  if (reads_a_table || WritesDataOrSchema(s)) Begin();
}

// Each case adds its results to out. Data and schema statements run inside Atomic as one unit,
// while blocks and IF branches go back through RunStatement so that their statements succeed or
// fail singly.
void Session::Impl::Dispatch(const Stmt& s, std::vector<StatementResult>& out) {
  BeginImplicitly(s);
  switch (s.kind) {
    case SK::Select:
      out.push_back(Atomic([&] { return SelectStmt(*s.select); }));
      return;
    case SK::Insert:
    case SK::Update:
    case SK::Delete: {
      const char* event = s.kind == SK::Insert   ? "INSERT"
                          : s.kind == SK::Update ? "UPDATE"
                                                 : "DELETE";
      auto run = [&] {
        last_target.reset();
        StatementResult r = s.kind == SK::Insert   ? InsertStmt(s)
                            : s.kind == SK::Update ? UpdateStmt(s)
                                                   : DeleteStmt(s);
        return WithTriggers(std::move(r), event);
      };
      auto results = Atomic([&] {
        try {
          return run();
        } catch (const SqlException& e) {
          // InsertStmt and UpdateStmt set last_target before they run their SQL, so after a key
          // error it holds the table. A second failure is not caught here and leaves the
          // statement.
          if (s.kind == SK::Delete || !KeyValueMissing(e.error())) throw;
          // A duplicate key: the statement runs again from its savepoint, with the triggers
          // that name the key's value.
          const TableMeta target = *last_target;
          // ROLLBACK TO undoes the failed attempt but keeps the savepoint open, so the second run
          // is still inside it.
          Sql("ROLLBACK TO standin_statement");
          KeyTriggers(target);
          return run();
        }
      });
      for (auto& r : results) out.push_back(std::move(r));
      return;
    }
    case SK::Truncate:
      out.push_back(Atomic([&] { return DeleteStmt(s); }));
      return;
    case SK::CreateTable:
      out.push_back(Atomic([&] { return CreateTable(s); }));
      return;
    case SK::CreateDatabase: {
      if (trancount > 0 || !sqlite3_get_autocommit(db.get())) {
        ThrowSql(226, 16,
                 "CREATE DATABASE statement not allowed within multi-statement transaction.");
      }
      if (owner.FindDatabase(s.object_name)) {
        ThrowSql(
            1801, 16,
            "Database '" + s.object_name + "' already exists. Choose a different database name.");
      }
      try {
        owner.CreateDatabase(s.object_name);
      } catch (const std::invalid_argument&) {
        ThrowUnsupported("the database name '" + s.object_name + "'");
      }
      AttachAll();
      out.push_back(Done(std::nullopt, 0));
      return;
    }
    case SK::CreateIndex:
      out.push_back(Atomic([&] { return CreateIndex(s); }));
      return;
    case SK::AlterAdd:
      out.push_back(Atomic([&] { return AlterAdd(s); }));
      return;
    case SK::DropTable:
      out.push_back(Atomic([&] { return DropTable(s); }));
      return;
    case SK::CreateModule:
      out.push_back(Atomic([&] { return CreateModule(s); }));
      return;
    case SK::DropModule:
      out.push_back(Atomic([&] { return DropModule(s); }));
      return;
    case SK::If: {
      const bool yes = Atomic([&] { return Condition(*s.cond); });
      const auto& branch = yes ? s.body : s.else_body;
      const std::size_t before = out.size();
      for (const auto& b : branch) RunStatement(b, out);
      // A branch that ran nothing, such as an absent ELSE, still yields one result without a
      // count.
      if (out.size() == before) out.push_back(Done(std::nullopt, 0));
      return;
    }
    case SK::Block: {
      const std::size_t before = out.size();
      for (const auto& b : s.body) RunStatement(b, out);
      if (out.size() == before) out.push_back(Done(std::nullopt, 0));
      return;
    }
    case SK::BeginTran:
      Begin();
      out.push_back(Done(std::nullopt, 0));
      return;
    case SK::CommitTran:
      CommitOne();
      out.push_back(Done(std::nullopt, 0));
      return;
    case SK::RollbackTran:
      if (s.object_name.empty()) {
        RollbackAll();
      } else {
        RollbackTo(s.object_name);
      }
      out.push_back(Done(std::nullopt, 0));
      return;
    case SK::DeclareCursor:
      out.push_back(DeclareCursor(s));
      return;
    case SK::SetCursor:
      out.push_back(SetCursor(s));
      return;
    case SK::CursorOp:
      out.push_back(CursorOp(s));
      return;
    case SK::Fetch:
      out.push_back(Fetch(s));
      return;
    case SK::Throw:
      Throw(s);
    case SK::SaveTran:
      SaveTransaction(s);
      out.push_back(Done(std::nullopt, 0));
      return;
    case SK::Permission:
      out.push_back(Done(std::nullopt, 0));
      return;
    case SK::TryCatch:
      RunTryCatch(s, out);
      return;
    case SK::SetOption:
      SetOption(s);
      out.push_back(Done(std::nullopt, 0));
      return;
    case SK::Exec: {
      std::vector<std::pair<std::string, Value>> args;
      // Arguments are evaluated before the procedure is looked up. The order of lookup is
      // sp_executesql, then a stored procedure if no database was named, then Procedure.
      for (const auto& [name, e] : s.args) args.emplace_back(name, Evaluate(*e));
      if (!s.table.db.empty() && !SchemaFor(s.table.db)) {
        ThrowSql(2812, 16, "Could not find stored procedure '" + s.table.written + "'.");
      }
      std::string result;  // the SQLite name of the variable taking the return status
      if (!s.result_variable.empty()) {
        const ParamInfo* p = Param(s.result_variable);
        if (!p) {
          ThrowSql(137, 15, "Must declare the scalar variable \"" + s.result_variable + "\".");
        }
        result = p->sqlite_name;
      }
      if (EqualsNoCase(s.proc, "sp_executesql")) {
        ExecuteSql(args, out);
        if (!result.empty()) param_values[result] = std::int64_t{0};
        return;
      }
      if (s.table.db.empty() && RunStoredProcedure(s.proc, args, out)) {
        if (!result.empty()) param_values[result] = std::int64_t{0};
        return;
      }
      StatementResult r = Procedure(s.proc, args, s.table.written);
      if (r.error) r.error->line = s.line;
      for (auto& info : r.infos) info.line = s.line;
      if (!result.empty()) param_values[result] = std::int64_t{r.return_status.value_or(0)};
      out.push_back(std::move(r));
      return;
    }
    case SK::ExecString: {
      const Value v = Evaluate(*s.cond);
      const std::string text = ValueText(v);
      // RETURN inside the string ends the string only; the calling batch goes on after EXEC.
      try {
        for (const auto& inner : ParseBatch(text)) RunStatement(inner, out);
      } catch (const ReturnSignal&) {
      }
      return;
    }
    case SK::Raiserror: {
      StatementResult r = Done(std::nullopt, 0);
      r.infos.push_back(Raiserror(s));
      out.push_back(std::move(r));
      return;
    }
    case SK::Print: {
      SqlError note;
      note.number = 0;
      note.severity = 0;
      note.state = 1;
      note.message = ValueText(Evaluate(*s.cond));
      note.line = s.line;
      StatementResult r = Done(std::nullopt, 0);
      r.infos.push_back(std::move(note));
      out.push_back(std::move(r));
      return;
    }
    case SK::ServerLevel:
      ServerLevel(s);
      out.push_back(Done(std::nullopt, 0));
      return;
    case SK::Return:
      // Thrown so that it leaves enclosing blocks and IFs in one step, until Batch or the EXEC
      // string case catches it.
      throw ReturnSignal{};
    case SK::WaitFor:
      WaitFor(s);
      out.push_back(Done(std::nullopt, 0));
      return;
    case SK::Declare: {
      for (std::size_t i = 0; i < s.coldefs.size(); ++i) {
        const std::string& name = s.coldefs[i].name;
        if (Param(name) || IsCursorVariable(name)) {
          ThrowSql(134, 15,
                   "The variable name '" + name +
                       "' has already been declared. Variable names must be unique within a "
                       "query batch or stored procedure.");
        }
        if (s.coldefs[i].cursor) {
          DeclareCursorVariable(name);
          continue;
        }
        Declare(name, s.coldefs[i].type);
        // coldefs[i] and args[i] describe the same variable. The initial value is assigned after
        // the declaration, since Assign needs the variable to exist.
        if (s.args[i].second) Assign(name, *s.args[i].second);
      }
      out.push_back(Done(std::nullopt, 0));
      return;
    }
    case SK::SetVariable: {
      if (!Param(s.proc)) {
        ThrowSql(137, 15, "Must declare the scalar variable \"" + s.proc + "\".");
      }
      Assign(s.proc, *s.cond);
      out.push_back(Done(std::nullopt, 0));
      return;
    }
    case SK::Use:
      Use(s.value);
      out.push_back(Done(std::nullopt, 0));
      return;
  }
}

Value Session::Impl::Evaluate(const Expr& e) {
  Translator tr(*this);
  Scope scope;
  std::vector<std::vector<Value>> rows;
  Run("SELECT " + tr.Expression(e, scope), &rows);
  return rows.empty() ? Value{} : rows[0][0];
}

bool Session::Impl::Condition(const Expr& e) {
  Translator tr(*this);
  Scope scope;
  std::vector<std::vector<Value>> rows;
  // An unknown result, as from NULL = 1, falls to ELSE and counts as false.
  Run("SELECT CASE WHEN " + tr.Condition(e, scope) + " THEN 1 ELSE 0 END", &rows);
  const auto* v = std::get_if<std::int64_t>(&rows.at(0)[0]);
  return v && *v == 1;
}

// Order matters: databases are attached first, then the last batch's variables and cursors are
// cleared, then the text is parsed and checked as a whole before its first statement runs. Results
// already in out stay there when a later statement ends the batch.
std::vector<StatementResult> Session::Impl::Batch(std::string_view sql,
                                                  const std::vector<Parameter>& params) {
  std::vector<StatementResult> out;
  AttachAll();
  SetParams(params);
  EndBatchCursors();
  std::vector<Stmt> stmts;
  try {
    stmts = ParseBatch(sql);
  } catch (const SqlException& e) {
    out.push_back(FailedStatement(e, 1));
    return out;
  }
  // Refused whole: nothing runs, and the transaction stays as it was, XACT_ABORT or not.
  if (auto refused = CompileBatch(stmts)) {
    StatementResult r;
    r.error = std::move(refused);
    out.push_back(std::move(r));
    return out;
  }
  for (const auto& s : stmts) {
    try {
      RunStatement(s, out);
    } catch (const ReturnSignal&) {
      break;
    } catch (const SqlException& e) {
      out.push_back(FailedStatement(e, s.line));
      // Under XACT_ABORT an error that ends the batch also undoes the open transaction, except for
      // 50000. Without it the transaction stays open for the next batch.
      if (xact_abort && trancount > 0 && e.error().number != 50000) RollbackAll();
      break;
    }
  }
  if (doomed) {
    // doomed is cleared even when no transaction is left, so the state cannot reach the next
    // batch. If one is still open, it is rolled back and error 3998 is reported after the batch's
    // other results.
    doomed = false;
    if (trancount > 0) {
      RollbackAll();
      SqlError e;
      e.number = 3998;
      e.severity = 16;
      e.message =
          "Uncommittable transaction is detected at the end of the batch. The transaction is "
          "rolled back.";
      StatementResult r;
      r.error = std::move(e);
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace standin
