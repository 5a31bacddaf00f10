// The stand-in's SQL engine: databases as SQLite files, sessions that run T-SQL batches.
#include "tools/standin/engine.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "tools/standin/sql_ast.h"
#include "tools/standin/sql_catalog.h"
#include "tools/standin/sql_error.h"
#include "tools/standin/sql_functions.h"
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_translate.h"

namespace standin {

namespace {

constexpr int kDefaultBusyMs = 10000;
constexpr int kMaxAttached = 10;  // SQLite's compiled limit
constexpr const char* kVersion =
    "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tSep 24 2019 13:48:23 \n\t"
    "Copyright (C) 2019 Microsoft Corporation\n\tOrtanvel SQL Server stand-in (SQLite)";

struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

bool ValidDatabaseName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '$' ||
          c == '#' || c == '@')) {
      return false;
    }
  }
  return true;
}

DbPtr OpenFile(const std::filesystem::path& path, bool create) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("stand-in: cannot open " + path.string() + ": " +
                             (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kDefaultBusyMs);
  // Double-quoted names must never fall back to string literals.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  RegisterSqlFunctions(raw);
  return db;
}

SqlError MapSqliteError(sqlite3* db, int rc) {
  const std::string m = sqlite3_errmsg(db);
  if (auto e = DecodeFunctionError(m)) {
    e->line = 0;
    return *e;
  }
  SqlError e;
  e.line = 0;
  e.severity = 16;
  const int primary = rc & 0xFF;
  auto after = [&](const char* prefix) -> std::optional<std::string> {
    const auto at = m.find(prefix);
    if (at == std::string::npos) return std::nullopt;
    return m.substr(at + std::strlen(prefix));
  };
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    e.number = 1222;
    e.message = "Lock request time out period exceeded.";
  } else if (auto t = after("no such table: ")) {
    std::string name = *t;
    if (name.rfind("main.", 0) == 0) name = name.substr(5);
    e.number = 208;
    e.message = "Invalid object name '" + name + "'.";
  } else if (auto c = after("no such column: ")) {
    std::string name = *c;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    e.number = 207;
    e.message = "Invalid column name '" + name + "'.";
  } else if (auto u = after("UNIQUE constraint failed: ")) {
    e.number = 2627;
    e.severity = 14;
    const std::string table = u->substr(0, u->find('.'));
    e.message = "Violation of UNIQUE KEY constraint on '" + *u +
                "'. Cannot insert duplicate key in object 'dbo." + table + "'.";
  } else if (auto s = after("near \"")) {
    e.number = 102;
    e.severity = 15;
    e.message = "Incorrect syntax near '" + s->substr(0, s->find('"')) + "'.";
  } else {
    e.number = 50002;
    e.message = "stand-in: " + m;
  }
  return e;
}

Value RawValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, i);
    case SQLITE_TEXT: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, i));
      return std::vector<std::uint8_t>(p, p + n);
    }
    default:
      return std::monostate{};
  }
}

std::string ValueText(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return FormatFloat(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v)) {
    return std::string(b->begin(), b->end());
  }
  return "";
}

Value FinalValue(const Value& raw, const TypeSpec& t) {
  if (std::holds_alternative<std::monostate>(raw)) return raw;
  if (t.IsInteger()) {
    if (const auto* d = std::get_if<double>(&raw)) return static_cast<std::int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&raw)) {
      return static_cast<std::int64_t>(std::strtoll(s->c_str(), nullptr, 10));
    }
    return raw;
  }
  switch (t.kind) {
    case TypeKind::Float:
    case TypeKind::Real:
      if (const auto* i = std::get_if<std::int64_t>(&raw)) return static_cast<double>(*i);
      if (const auto* s = std::get_if<std::string>(&raw)) return std::strtod(s->c_str(), nullptr);
      return raw;
    case TypeKind::Numeric:
    case TypeKind::Decimal:
      if (const auto* d = std::get_if<double>(&raw)) return FormatNumeric(*d, t.scale);
      return FormatNumericText(ValueText(raw), t.scale);
    case TypeKind::DateTime:
    case TypeKind::SmallDateTime: {
      const std::string s = ValueText(raw);
      return NormalizeDateTime(s).value_or(s);
    }
    case TypeKind::Binary:
    case TypeKind::VarBinary:
    case TypeKind::Image:
      if (const auto* s = std::get_if<std::string>(&raw)) {
        return std::vector<std::uint8_t>(s->begin(), s->end());
      }
      return raw;
    default:
      return ValueText(raw);
  }
}

// The type of a computed column, from its values.
TypeSpec InferType(const std::vector<std::vector<Value>>& rows, std::size_t col) {
  bool any_real = false, any_text = false, any_blob = false, any_int = false, national = false;
  std::int64_t lo = 0, hi = 0;
  std::size_t maxlen = 1;
  for (const auto& row : rows) {
    const Value& v = row[col];
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      any_int = true;
      lo = std::min(lo, *i);
      hi = std::max(hi, *i);
    } else if (std::holds_alternative<double>(v)) {
      any_real = true;
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      any_text = true;
      maxlen = std::max(maxlen, CharCount(*s));
      if (!FitsCodePage(*s)) national = true;
    } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v)) {
      any_blob = true;
      maxlen = std::max(maxlen, b->size());
    }
  }
  TypeSpec t;
  if (any_text) {
    t.kind = national ? TypeKind::NVarChar : TypeKind::VarChar;
    t.length = static_cast<int>(maxlen);
    if (maxlen > (national ? 4000u : 8000u)) t.length = -1;
  } else if (any_blob) {
    t.kind = TypeKind::VarBinary;
    t.length = maxlen > 8000 ? -1 : static_cast<int>(maxlen);
  } else if (any_real) {
    t.kind = TypeKind::Float;
  } else {
    t.kind = any_int && (lo < INT32_MIN || hi > INT32_MAX) ? TypeKind::BigInt : TypeKind::Int;
  }
  return t;
}

std::string Rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// --- Engine --------------------------------------------------------------------------------------
struct Engine::Impl {
  std::filesystem::path dir;
  std::mutex create_mutex;

  std::filesystem::path PathOf(const std::string& name) const { return dir / (name + ".sqlite"); }
};

Engine::Engine(std::filesystem::path data_dir) : impl_(std::make_unique<Impl>()) {
  impl_->dir = std::move(data_dir);
  std::filesystem::create_directories(impl_->dir);
}

Engine::~Engine() = default;

const std::filesystem::path& Engine::DataDir() const noexcept { return impl_->dir; }

std::vector<std::string> Engine::Databases() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(impl_->dir, ec)) {
    const auto& p = entry.path();
    if (p.extension() == ".sqlite" && entry.is_regular_file()) out.push_back(p.stem().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> Engine::FindDatabase(std::string_view name) const {
  for (const auto& db : Databases()) {
    if (EqualsNoCase(db, name)) return db;
  }
  return std::nullopt;
}

void Engine::CreateDatabase(const std::string& name) {
  if (!ValidDatabaseName(name)) {
    throw std::invalid_argument("stand-in: invalid database name '" + name + "'");
  }
  std::lock_guard<std::mutex> lock(impl_->create_mutex);
  if (FindDatabase(name)) return;
  // Built under a private name and linked into place whole, so that another process never
  // opens a half-made database.
  const auto final_path = impl_->PathOf(name);
  const auto tmp =
      impl_->dir / (name + ".creating-" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  std::filesystem::remove(tmp);
  {
    DbPtr db = OpenFile(tmp, true);
    Exec(db.get(), "PRAGMA journal_mode=WAL");
    Exec(db.get(), "BEGIN IMMEDIATE");
    try {
      InitCatalog(db.get(), name);
      Exec(db.get(), "COMMIT");
    } catch (...) {
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      db.reset();
      std::filesystem::remove(tmp);
      throw;
    }
  }
  std::error_code ec;
  std::filesystem::create_hard_link(tmp, final_path, ec);
  std::filesystem::remove(tmp);
  // Losing the race to another process is fine: its file is as good as ours.
  if (ec && !std::filesystem::exists(final_path)) {
    throw std::runtime_error("stand-in: cannot create " + final_path.string() + ": " +
                             ec.message());
  }
}

// --- Session -------------------------------------------------------------------------------------
struct Session::Impl : TranslateContext {
  Engine::Impl& engine;
  Engine& owner;
  std::string database;
  DbPtr db;
  std::map<std::string, std::string> attached;  // upper name -> catalogued name
  std::map<std::string, ParamInfo> param_info;  // lower name without '@'
  std::map<std::string, Value> param_values;    // by SQLite name
  bool nocount = false;
  int trancount = 0;
  std::int64_t rowcount = 0;
  std::optional<std::int64_t> identity;
  std::string identity_insert;  // "schema.table" in upper case
  int busy_ms = kDefaultBusyMs;

  Impl(Engine& e, std::string name) : engine(*e.impl_), owner(e) {
    auto found = e.FindDatabase(name);
    if (!found) throw std::runtime_error("stand-in: no database named '" + name + "'");
    database = *found;
    db = OpenFile(engine.PathOf(database), false);
    Exec(db.get(), "PRAGMA synchronous=NORMAL");
    AttachAll();
  }

  // --- databases -----------------------------------------------------------------------------
  void AttachAll() {
    if (!sqlite3_get_autocommit(db.get())) return;
    for (const auto& name : owner.Databases()) {
      if (EqualsNoCase(name, database) || attached.count(UpperAscii(name))) continue;
      if (static_cast<int>(attached.size()) >= kMaxAttached) break;
      Attach(name);
    }
  }

  void Attach(const std::string& name) {
    const std::string sql =
        "ATTACH DATABASE " + QuoteString(engine.PathOf(name).string()) + " AS " + QuoteIdent(name);
    char* err = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "";
      sqlite3_free(err);
      ThrowSql(50002, 16, "stand-in: cannot attach database '" + name + "': " + m);
    }
    attached[UpperAscii(name)] = name;
    // WAL with NORMAL syncs at checkpoints only; a test peer needs no more.
    Sql("PRAGMA " + QuoteIdent(name) + ".synchronous=NORMAL");
  }

  std::optional<std::string> SchemaFor(const std::string& name) override {
    if (name.empty() || EqualsNoCase(name, database)) return std::string("main");
    if (EqualsNoCase(name, "tempdb")) return TempSchema();
    auto it = attached.find(UpperAscii(name));
    if (it != attached.end()) return it->second;
    auto found = owner.FindDatabase(name);
    if (!found) return std::nullopt;
    if (!sqlite3_get_autocommit(db.get())) {
      ThrowUnsupported("a database created after the transaction began");
    }
    if (static_cast<int>(attached.size()) >= kMaxAttached) {
      ThrowUnsupported("more than " + std::to_string(kMaxAttached) +
                       " other databases in one session");
    }
    Attach(*found);
    return *found;
  }

  std::string TempSchema() override {
    std::vector<std::vector<Value>> rows;
    Run("SELECT 1 FROM temp.sqlite_master WHERE name = 'sysobjects'", &rows);
    if (rows.empty()) InitCatalog(db.get(), "tempdb", "temp");
    return "temp";
  }

  std::string DatabaseOfSchema(const std::string& schema) override {
    if (schema == "main") return database;
    if (schema == "temp") return "tempdb";
    return schema;
  }

  std::optional<TableMeta> Table(const std::string& schema, const std::string& name) override {
    return LoadTable(db.get(), schema, DatabaseOfSchema(schema), name);
  }

  const ParamInfo* Param(const std::string& name) override {
    std::string key = LowerAscii(name);
    if (!key.empty() && key[0] == '@') key.erase(0, 1);
    auto it = param_info.find(key);
    return it == param_info.end() ? nullptr : &it->second;
  }

  std::optional<std::string> SystemVariable(const std::string& n) override {
    if (n == "@@VERSION") return QuoteString(kVersion);
    if (n == "@@ROWCOUNT") return std::to_string(rowcount);
    if (n == "@@IDENTITY") return identity ? std::to_string(*identity) : std::string("NULL");
    if (n == "@@TRANCOUNT") return std::to_string(trancount);
    if (n == "@@SPID") return std::string("51");
    if (n == "@@ERROR") return std::string("0");
    if (n == "@@SERVERNAME" || n == "@@SERVICENAME") return std::string("'STANDIN'");
    if (n == "@@LANGUAGE") return std::string("'us_english'");
    if (n == "@@MAX_PRECISION") return std::string("38");
    if (n == "@@LOCK_TIMEOUT") return std::to_string(busy_ms);
    return std::nullopt;
  }

  std::optional<int> DatabaseId(const std::string& name) override {
    const auto all = owner.Databases();
    for (std::size_t i = 0; i < all.size(); ++i) {
      // 1 to 4 are SQL Server's own databases.
      if (EqualsNoCase(all[i], name)) return static_cast<int>(i) + 5;
    }
    return std::nullopt;
  }

  // Variables share the parameters' namespace: both are @names bound into each statement.
  void Declare(const std::string& name, const TypeSpec& type) {
    std::string key = LowerAscii(name);
    if (!key.empty() && key[0] == '@') key.erase(0, 1);
    ParamInfo info;
    info.sqlite_name = "@";
    for (char c : key) info.sqlite_name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    info.type = type;
    param_info[key] = info;
    param_values[info.sqlite_name] = Value{};
  }

  void Assign(const std::string& name, const Expr& e) {
    const ParamInfo* p = Param(name);
    Translator tr(*this);
    Scope scope;
    std::vector<std::vector<Value>> rows;
    Run("SELECT " + CastSql(tr.Expression(e, scope), p->type), &rows);
    param_values[p->sqlite_name] = rows.empty() ? Value{} : rows[0][0];
  }

  // --- parameters ----------------------------------------------------------------------------
  void SetParams(const std::vector<Parameter>& params) {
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

  void Bind(sqlite3_stmt* s) {
    const int n = sqlite3_bind_parameter_count(s);
    for (int i = 1; i <= n; ++i) {
      const char* name = sqlite3_bind_parameter_name(s, i);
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

  // --- running SQLite ------------------------------------------------------------------------
  StmtPtr Prepare(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    StmtPtr s(raw);
    if (rc != SQLITE_OK) throw SqlException(MapSqliteError(db.get(), rc));
    Bind(raw);
    return s;
  }

  // Runs a statement; returns the rows when `rows` is given.
  void Run(const std::string& sql, std::vector<std::vector<Value>>* rows = nullptr) {
    StmtPtr s = Prepare(sql);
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

  void Sql(const std::string& sql) {
    const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqlException(MapSqliteError(db.get(), rc));
  }

  // One statement, atomic: a savepoint inside a transaction, its own transaction outside one.
  // Outside a transaction a write that lost a race with another connection is retried.
  template <class F>
  auto Atomic(F&& f) {
    const bool autocommit = sqlite3_get_autocommit(db.get()) != 0;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      Sql("SAVEPOINT standin_statement");
      try {
        auto r = f();
        Sql("RELEASE standin_statement");
        return r;
      } catch (const SqlException& e) {
        sqlite3_exec(db.get(), "ROLLBACK TO standin_statement; RELEASE standin_statement", nullptr,
                     nullptr, nullptr);
        const bool busy = e.error().number == 1222;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (busy && autocommit && waited < busy_ms) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        throw;
      } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK TO standin_statement; RELEASE standin_statement", nullptr,
                     nullptr, nullptr);
        throw;
      }
    }
  }

  StatementResult Done(std::optional<std::int64_t> count, std::uint16_t command) {
    StatementResult r;
    r.command = command;
    if (count) {
      rowcount = *count;
      if (!nocount) r.row_count = count;
    }
    return r;
  }

  // --- transactions --------------------------------------------------------------------------
  void Begin() {
    if (trancount == 0 && sqlite3_get_autocommit(db.get())) Sql("BEGIN");
    ++trancount;
  }
  void CommitOne() {
    if (trancount == 0) {
      ThrowSql(3902, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    }
    if (--trancount == 0 && !sqlite3_get_autocommit(db.get())) {
      const int rc = sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        SqlError e = MapSqliteError(db.get(), rc);
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw SqlException(e);
      }
    }
  }
  void RollbackAll() {
    if (trancount == 0) {
      ThrowSql(3903, 16,
               "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    }
    trancount = 0;
    if (!sqlite3_get_autocommit(db.get())) {
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  // --- statements ----------------------------------------------------------------------------
  // As in SQL Server, most errors end the statement only and the batch goes on; missing objects,
  // conversion failures and the like end the whole batch.
  static bool EndsStatementOnly(int number) {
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
      case 134:
      case 109:
      case 110:
      case 120:
      case 121:
      case 8106:
      case 1919:
      case 1222:
        return true;
      default:
        return false;
    }
  }

  void RunStatement(const Stmt& s, std::vector<StatementResult>& out) {
    try {
      Dispatch(s, out);
    } catch (SqlException& e) {
      SqlError err = e.error();
      if (err.line == 0) err.line = s.line;
      const bool leaf = s.kind != SK::Block && s.kind != SK::If && s.kind != SK::ExecString;
      if (leaf && EndsStatementOnly(err.number)) {
        StatementResult r;
        r.error = err;
        out.push_back(r);
        return;
      }
      throw SqlException(err);
    }
  }

  void Dispatch(const Stmt& s, std::vector<StatementResult>& out) {
    switch (s.kind) {
      case SK::Select:
        out.push_back(Atomic([&] { return SelectStmt(*s.select); }));
        return;
      case SK::Insert:
        out.push_back(Atomic([&] { return InsertStmt(s); }));
        return;
      case SK::Update:
        out.push_back(Atomic([&] { return UpdateStmt(s); }));
        return;
      case SK::Delete:
      case SK::Truncate:
        out.push_back(Atomic([&] { return DeleteStmt(s); }));
        return;
      case SK::CreateTable:
        out.push_back(Atomic([&] { return CreateTable(s); }));
        return;
      case SK::CreateDatabase: {
        if (!sqlite3_get_autocommit(db.get())) {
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
        RollbackAll();
        out.push_back(Done(std::nullopt, 0));
        return;
      case SK::SetOption:
        SetOption(s);
        out.push_back(Done(std::nullopt, 0));
        return;
      case SK::Exec: {
        std::vector<std::pair<std::string, Value>> args;
        for (const auto& [name, e] : s.args) args.emplace_back(name, Evaluate(*e));
        if (!s.table.db.empty() && !SchemaFor(s.table.db)) {
          ThrowSql(2812, 16, "Could not find stored procedure '" + s.table.written + "'.");
        }
        if (EqualsNoCase(s.proc, "sp_executesql")) {
          ExecuteSql(args, out);
          return;
        }
        out.push_back(Procedure(s.proc, args, s.table.written));
        return;
      }
      case SK::ExecString: {
        const Value v = Evaluate(*s.cond);
        const std::string text = ValueText(v);
        for (const auto& inner : ParseBatch(text)) RunStatement(inner, out);
        return;
      }
      case SK::Raiserror:
        Raiserror(s);
        out.push_back(Done(std::nullopt, 0));
        return;
      case SK::Declare: {
        for (std::size_t i = 0; i < s.coldefs.size(); ++i) {
          const std::string& name = s.coldefs[i].name;
          if (Param(name)) {
            ThrowSql(134, 15,
                     "The variable name '" + name +
                         "' has already been declared. Variable names must be unique within a "
                         "query batch or stored procedure.");
          }
          Declare(name, s.coldefs[i].type);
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
        if (!EqualsNoCase(s.value, database)) ThrowUnsupported("USE of another database");
        out.push_back(Done(std::nullopt, 0));
        return;
    }
  }

  Value Evaluate(const Expr& e) {
    Translator tr(*this);
    Scope scope;
    std::vector<std::vector<Value>> rows;
    Run("SELECT " + tr.Expression(e, scope), &rows);
    return rows.empty() ? Value{} : rows[0][0];
  }

  bool Condition(const Expr& e) {
    Translator tr(*this);
    Scope scope;
    std::vector<std::vector<Value>> rows;
    Run("SELECT CASE WHEN " + tr.Condition(e, scope) + " THEN 1 ELSE 0 END", &rows);
    const auto* v = std::get_if<std::int64_t>(&rows.at(0)[0]);
    return v && *v == 1;
  }

  StatementResult SelectStmt(const standin::Select& sel) {
    Translator tr(*this);
    std::vector<OutColumn> cols;
    const std::string sql = tr.Select(sel, nullptr, &cols);
    std::vector<std::vector<Value>> rows;
    Run(sql, &rows);
    std::size_t assignments = 0;
    for (const auto& it : sel.items) assignments += it.variable.empty() ? 0 : 1;
    if (assignments > 0) {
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
      if (t.kind == TypeKind::Unknown) t = InferType(rows, c);
      for (auto& row : rows) row[c] = FinalValue(row[c], t);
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

  // SELECT ... INTO: a new table typed as the result columns, filled with the rows.
  StatementResult SelectInto(const standin::Select& sel, const std::vector<OutColumn>& cols,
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
    StmtPtr insert = Prepare("INSERT INTO " + QuoteIdent(schema) + "." +
                             QuoteIdent(sel.into.table) + " (" + list + ") VALUES (" + marks + ")");
    for (const auto& row : rows) {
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

  void RefuseSystem(const TableMeta& t) {
    if (t.xtype == "S") ThrowUnsupported("writing to system tables");
  }

  bool IdentityInsert(const TableMeta& t) const {
    return identity_insert == UpperAscii(t.schema + "." + t.name);
  }

  void NoteIdentity(const TableMeta& t, std::int64_t changes) {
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

  StatementResult InsertStmt(const Stmt& s) {
    Translator tr(*this);
    TableMeta t = tr.ResolveTable(s.table);
    RefuseSystem(t);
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
    }
    const std::size_t given = cols.size();
    // Required columns the statement leaves out fail as SQL Server does: on each inserted row.
    std::vector<const ColumnMeta*> missing;
    for (const auto& c : t.columns) {
      if (c.nullable || c.identity || c.has_default) continue;
      if (std::find(cols.begin(), cols.end(), &c) == cols.end()) missing.push_back(&c);
    }
    std::string target = tr.TableSql(t);
    std::string sql;
    if (s.default_values) {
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
        const std::string inner = tr.Select(*s.select, nullptr, &out);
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

  StatementResult UpdateStmt(const Stmt& s) {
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
        if (src.join != "" && src.join != "," && src.join != "JOIN") {
          ThrowUnsupported("UPDATE ... FROM with outer joins");
        }
      }
      target_name = from[i].name;
      exposed = ex;
      for (auto& src : from) {
        if (src.on) {
          if (where) {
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
      from.erase(from.begin() + static_cast<std::ptrdiff_t>(i));
      if (!from.empty()) from[0].join = "";
      for (std::size_t k = 1; k < from.size(); ++k) from[k].join = ",";
      break;
    }
    TableMeta t = tr.ResolveTable(target_name);
    RefuseSystem(t);
    Scope scope;
    ScopeSource self;
    self.exposed = exposed;
    for (const auto& c : t.columns) {
      OutColumn oc;
      oc.name = c.name;
      oc.type = c.type;
      oc.nullable = c.nullable;
      oc.table = t.name;
      self.columns.push_back(oc);
    }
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
    if (where) sql += " WHERE " + tr.Condition(*where, scope);
    Run(sql);
    return Done(sqlite3_changes64(db.get()), kCmdUpdate);
  }

  StatementResult DeleteStmt(const Stmt& s) {
    Translator tr(*this);
    TableMeta t = tr.ResolveTable(s.table);
    RefuseSystem(t);
    if (!s.from.empty()) ThrowUnsupported("DELETE ... FROM with a second FROM clause");
    Scope scope;
    ScopeSource self;
    self.exposed = s.table.table;
    for (const auto& c : t.columns) {
      OutColumn oc;
      oc.name = c.name;
      oc.type = c.type;
      oc.table = t.name;
      self.columns.push_back(oc);
    }
    scope.sources.push_back(self);
    std::string sql = "DELETE FROM " + tr.TableSql(t) + " AS " + QuoteIdent(self.exposed);
    if (s.where) sql += " WHERE " + tr.Condition(*s.where, scope);
    Run(sql);
    const std::int64_t changes = sqlite3_changes64(db.get());
    if (s.kind == SK::Truncate) {
      ForgetSequence(t.schema, t.name);
      for (const auto& c : t.columns) {
        if (c.identity && t.rowid_identity && c.seed != 1) {
          Run("INSERT INTO " + QuoteIdent(t.schema) + ".sqlite_sequence (name, seq) VALUES (" +
              QuoteString(t.name) + ", " + std::to_string(c.seed - 1) + ")");
        }
      }
      return Done(std::nullopt, kCmdDelete);
    }
    return Done(changes, kCmdDelete);
  }

  // SQLite keeps AUTOINCREMENT counters in sqlite_sequence, created with the first such table.
  void ForgetSequence(const std::string& schema, const std::string& table) {
    std::vector<std::vector<Value>> rows;
    Run("SELECT 1 FROM " + QuoteIdent(schema) +
            ".sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'",
        &rows);
    if (rows.empty()) return;
    Run("DELETE FROM " + QuoteIdent(schema) +
        ".sqlite_sequence WHERE name = " + QuoteString(table));
  }

  std::string SchemaOf(const TableName& n) {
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

  bool TableHasRows(const TableMeta& t) {
    std::vector<std::vector<Value>> rows;
    Run("SELECT 1 FROM " + QuoteIdent(t.schema) + "." + QuoteIdent(t.name) + " LIMIT 1", &rows);
    return !rows.empty();
  }

  std::string ColumnSql(const ColumnDef& c, bool rowid_identity, bool not_null) {
    std::string sql = QuoteIdent(c.name) + " ";
    if (rowid_identity) return sql + "INTEGER PRIMARY KEY AUTOINCREMENT";
    sql += SqliteAffinity(c.type);
    if (c.type.IsText()) sql += std::string(" COLLATE ") + kCollation;
    if (not_null) sql += " NOT NULL";
    if (c.has_default) sql += " DEFAULT " + c.default_sqlite;
    return sql;
  }

  void CheckIdentity(const ColumnDef& c, const std::string& table) {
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

  void AddDefaultObject(const std::string& schema, const std::string& table, std::int64_t table_id,
                        const ColumnDef& c, std::int64_t& next_id, std::int64_t& default_id) {
    if (!c.has_default) return;
    default_id = next_id++;
    std::string name = c.default_name;
    if (name.empty()) {
      name = "DF__" + table.substr(0, 9) + "__" + c.name.substr(0, 5) + "__" +
             ConstraintSuffix(default_id);
    }
    if (FindObject(db.get(), schema, name)) {
      ThrowSql(2714, 16, "There is already an object named '" + name + "' in the database.");
    }
    InsertObject(db.get(), schema, default_id, name, "D", table_id);
    InsertComment(db.get(), schema, default_id, c.default_text);
  }

  StatementResult CreateTable(const Stmt& s) {
    const std::string& name = s.table.table;
    const std::string schema = SchemaOf(s.table);
    if (FindObject(db.get(), schema, name)) {
      ThrowSql(2714, 16, "There is already an object named '" + name + "' in the database.");
    }
    std::vector<ColumnDef> cols = s.coldefs;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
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
      if (!pk.empty()) {
        ThrowSql(8110, 16, "Cannot add multiple PRIMARY KEY constraints to table '" + name + "'.");
      }
      pk = {c.name};
      pk_name = c.pk_name;
    }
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
        ThrowSql(1911, 16,
                 "Column name '" + pk[k] + "' does not exist in the target table or view.");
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
      const bool rowid = c.identity && pk.size() == 1 && pk_seq[i] == 1 && c.increment == 1;
      rowid_pk = rowid_pk || rowid;
      const bool not_null = c.nullable == 0 || pk_seq[i] > 0 || (c.identity && !rowid);
      // Identity columns filled by a trigger stay nullable in SQLite until the trigger runs.
      sql += (i ? ", " : "") + ColumnSql(c, rowid, not_null && !c.identity);
    }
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
      m.nullable = !(c.nullable == 0 || pk_seq[i] > 0 || c.identity);
      m.identity = c.identity;
      m.seed = c.seed;
      m.increment = c.increment;
      m.pk_seq = pk_seq[i];
      InsertColumn(db.get(), schema, table_id, static_cast<int>(i + 1), m, default_id);
      if (c.identity) {
        if (pk_seq[i] == 1 && pk.size() == 1 && c.increment == 1) {
          if (c.seed != 1) {
            Sql("INSERT INTO " + QuoteIdent(schema) + ".sqlite_sequence (name, seq) VALUES (" +
                QuoteString(name) + ", " + std::to_string(c.seed - 1) + ")");
          }
        } else {
          const std::string col = QuoteIdent(c.name);
          Sql("CREATE TRIGGER " + QuoteIdent(schema) + "." +
              QuoteIdent("standin_identity_" + std::to_string(table_id)) + " AFTER INSERT ON " +
              QuoteIdent(name) + " WHEN NEW." + col + " IS NULL BEGIN UPDATE " + QuoteIdent(name) +
              " SET " + col + " = (SELECT coalesce(max(" + col + "), " +
              std::to_string(c.seed - c.increment) + ") + " + std::to_string(c.increment) +
              " FROM " + QuoteIdent(name) + ") WHERE rowid = NEW.rowid; END");
        }
      }
    }
    if (!pk.empty()) {
      const std::int64_t pk_id = next++;
      if (pk_name.empty()) pk_name = "PK__" + name.substr(0, 8) + "__" + ConstraintSuffix(pk_id);
      if (FindObject(db.get(), schema, pk_name)) {
        ThrowSql(2714, 16, "There is already an object named '" + pk_name + "' in the database.");
      }
      InsertObject(db.get(), schema, pk_id, pk_name, "PK", table_id);
      if (!rowid_pk) {
        // The duplicate key's value goes into SQL Server's message, so the check is a trigger.
        std::string cond, value;
        for (std::size_t k = 0; k < pk.size(); ++k) {
          const std::string col = QuoteIdent(pk[k]);
          cond += (k ? " AND " : "") + col + " = NEW." + col;
          value += std::string(k ? " || ', ' || " : "") + "coalesce(CAST(NEW." + col +
                   " AS TEXT), 'NULL')";
        }
        const std::string message_head = "Violation of PRIMARY KEY constraint '" + pk_name +
                                         "'. Cannot insert duplicate key in object 'dbo." + name +
                                         "'. The duplicate key value is (";
        Sql("CREATE TRIGGER " + QuoteIdent(schema) + "." +
            QuoteIdent("standin_pk_" + std::to_string(table_id)) + " BEFORE INSERT ON " +
            QuoteIdent(name) + " WHEN EXISTS (SELECT 1 FROM " + QuoteIdent(name) + " WHERE " +
            cond + ") BEGIN SELECT standin_error(2627, 14, " + QuoteString(message_head) + " || " +
            value + " || ').'); END");
        // SQLite checks keys row by row on UPDATE too; the trigger only adds the value.
        std::string columns;
        for (std::size_t k = 0; k < pk.size(); ++k) columns += (k ? ", " : "") + QuoteIdent(pk[k]);
        Sql("CREATE TRIGGER " + QuoteIdent(schema) + "." +
            QuoteIdent("standin_pk_update_" + std::to_string(table_id)) + " BEFORE UPDATE OF " +
            columns + " ON " + QuoteIdent(name) + " WHEN EXISTS (SELECT 1 FROM " +
            QuoteIdent(name) + " WHERE " + cond +
            " AND rowid <> OLD.rowid) BEGIN SELECT "
            "standin_error(2627, 14, " +
            QuoteString(message_head) + " || " + value + " || ').'); END");
      }
    }
    return Done(std::nullopt, 0);
  }

  StatementResult CreateIndex(const Stmt& s) {
    Translator tr(*this);
    TableMeta t = tr.ResolveTable(s.table);
    RefuseSystem(t);
    std::string cols;
    for (const auto& c : s.columns) {
      const ColumnMeta* m = t.Find(c);
      if (!m) {
        ThrowSql(1911, 16, "Column name '" + c + "' does not exist in the target table or view.");
      }
      cols += (cols.empty() ? "" : ", ") + QuoteIdent(m->name);
    }
    Sql(std::string("CREATE ") + (s.unique ? "UNIQUE " : "") + "INDEX " + QuoteIdent(t.schema) +
        "." + QuoteIdent("standin_ix_" + std::to_string(t.id) + "_" + s.object_name) + " ON " +
        QuoteIdent(t.name) + " (" + cols + ")");
    return Done(std::nullopt, 0);
  }

  StatementResult AlterAdd(const Stmt& s) {
    const std::string schema = SchemaOf(s.table);
    auto t = LoadTable(db.get(), schema, DatabaseOfSchema(schema), s.table.table);
    if (!t) {
      ThrowSql(4902, 16,
               "Cannot find the object \"" + s.table.table +
                   "\" because it does not exist or you do not have permissions.");
    }
    RefuseSystem(*t);
    for (std::size_t i = 0; i < s.coldefs.size(); ++i) {
      const ColumnDef& c = s.coldefs[i];
      bool dup = t->Find(c.name) != nullptr;
      for (std::size_t j = 0; j < i; ++j) dup = dup || CompareText(s.coldefs[j].name, c.name) == 0;
      if (dup) {
        ThrowSql(2705, 16,
                 "Column names in each table must be unique. Column name '" + c.name +
                     "' in table '" + t->name + "' is specified more than once.");
      }
      if (c.identity) ThrowUnsupported("ALTER TABLE ADD of an IDENTITY column");
      if (c.primary_key || c.unique) ThrowUnsupported("ALTER TABLE ADD with a key constraint");
    }
    const bool has_rows = TableHasRows(*t);
    std::int64_t next = NextObjectId(db.get(), schema);
    int order = static_cast<int>(t->columns.size());
    for (const ColumnDef& c : s.coldefs) {
      const bool not_null = c.nullable == 0;
      if (not_null && !c.has_default && has_rows) {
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
      if (c.has_default && !not_null && has_rows) {
        // SQL Server leaves existing rows NULL in a nullable column added with a default.
        Sql("UPDATE " + QuoteIdent(schema) + "." + QuoteIdent(t->name) + " SET " +
            QuoteIdent(c.name) + " = NULL");
      }
      std::int64_t default_id = 0;
      AddDefaultObject(schema, t->name, t->id, c, next, default_id);
      ColumnMeta m;
      m.name = c.name;
      m.type = c.type;
      m.nullable = !not_null;
      InsertColumn(db.get(), schema, t->id, ++order, m, default_id);
    }
    return Done(std::nullopt, 0);
  }

  StatementResult DropTable(const Stmt& s) {
    for (const auto& n : s.names) {
      const std::string schema = SchemaOf(n);
      auto t = LoadTable(db.get(), schema, DatabaseOfSchema(schema), n.table);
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

  static const char* ModuleWord(const std::string& xtype) {
    if (xtype == "TR") return "trigger";
    if (xtype == "V") return "view";
    if (xtype == "P") return "procedure";
    return "function";
  }

  static bool SameModuleKind(const std::string& a, const std::string& b) {
    auto fn = [](const std::string& x) { return x == "FN" || x == "IF" || x == "TF"; };
    return a == b || (fn(a) && fn(b));
  }

  StatementResult CreateModule(const Stmt& s) {
    const std::string schema = SchemaOf(s.table);
    const std::string& name = s.object_name;
    auto existing = FindObject(db.get(), schema, name);
    std::int64_t parent = 0;
    if (!s.names.empty()) {
      Translator tr(*this);
      parent = tr.ResolveTable(s.names[0]).id;
    }
    if (s.alter) {
      if (!existing || !SameModuleKind(existing->xtype, s.module_xtype)) {
        ThrowSql(208, 16, "Invalid object name '" + name + "'.");
      }
      Run("DELETE FROM " + QuoteIdent(schema) +
          ".syscomments WHERE id = " + std::to_string(existing->id));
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
    const std::int64_t id = NextObjectId(db.get(), schema);
    InsertObject(db.get(), schema, id, name, s.module_xtype, parent);
    InsertComment(db.get(), schema, id, s.value);
    return Done(std::nullopt, 0);
  }

  StatementResult DropModule(const Stmt& s) {
    for (const auto& n : s.names) {
      const std::string schema = SchemaOf(n);
      auto existing = FindObject(db.get(), schema, n.table);
      if (!existing || !SameModuleKind(existing->xtype, s.module_xtype)) {
        if (s.if_exists) continue;
        ThrowSql(3701, 11,
                 std::string("Cannot drop the ") + ModuleWord(s.module_xtype) + " '" + n.written +
                     "', because it does not exist or you do not have permission.");
      }
      DeleteObjectTree(db.get(), schema, existing->id);
    }
    return Done(std::nullopt, 0);
  }

  void SetOption(const Stmt& s) {
    const std::string& o = s.option;
    const std::string& v = s.value;
    if (o == "NOCOUNT") {
      nocount = v == "ON";
    } else if (o == "LOCK_TIMEOUT") {
      const long long ms = std::atoll(v.c_str());
      busy_ms = ms < 0 ? INT_MAX : static_cast<int>(std::min<long long>(ms, INT_MAX));
      sqlite3_busy_timeout(db.get(), busy_ms);
    } else if (o == "IDENTITY_INSERT") {
      Translator tr(*this);
      TableMeta t = tr.ResolveTable(s.table);
      bool has_identity = false;
      for (const auto& c : t.columns) has_identity = has_identity || c.identity;
      if (!has_identity) {
        ThrowSql(8106, 16,
                 "Table '" + t.name +
                     "' does not have the identity property. Cannot perform SET "
                     "operation.");
      }
      const std::string key = UpperAscii(t.schema + "." + t.name);
      if (v == "ON") {
        identity_insert = key;
      } else if (identity_insert == key) {
        identity_insert.clear();
      }
    } else if ((o == "ANSI_NULLS" || o == "QUOTED_IDENTIFIER" || o == "ANSI_WARNINGS" ||
                o == "ANSI_PADDING" || o == "CONCAT_NULL_YIELDS_NULL" || o == "ARITHABORT" ||
                o == "ANSI_NULL_DFLT_ON") &&
               v == "ON") {
    } else if ((o == "IMPLICIT_TRANSACTIONS" || o == "CURSOR_CLOSE_ON_COMMIT" ||
                o == "NUMERIC_ROUNDABORT" || o == "XACT_ABORT" || o == "FMTONLY" ||
                o == "ARITHIGNORE") &&
               v == "OFF") {
    } else if (o == "TEXTSIZE" || o == "TRANSACTION" || o == "DEADLOCK_PRIORITY" ||
               (o == "ROWCOUNT" && v == "0") || (o == "DATEFORMAT" && v == "YMD") ||
               (o == "LANGUAGE" && (v == "US_ENGLISH" || v == "ENGLISH")) ||
               (o == "DATEFIRST" && v == "7")) {
    } else {
      ThrowUnsupported("SET " + o + " " + v);
    }
  }

  void Raiserror(const Stmt& s) {
    if (s.args[0].second->kind == EK::Number) ThrowUnsupported("RAISERROR with a message number");
    const std::string format = ValueText(Evaluate(*s.args[0].second));
    const Value sev = Evaluate(*s.args[1].second);
    const Value state = Evaluate(*s.args[2].second);
    std::vector<Value> args;
    for (std::size_t i = 3; i < s.args.size(); ++i) args.push_back(Evaluate(*s.args[i].second));
    std::string msg;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] != '%') {
        msg += format[i];
        continue;
      }
      if (i + 1 < format.size() && format[i + 1] == '%') {
        msg += '%';
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      std::string spec = "%";
      while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string::npos) {
        spec += format[j++];
      }
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
        spec += format[j++];
      }
      if (j < format.size() && format[j] == '.') {
        spec += format[j++];
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
          spec += format[j++];
        }
      }
      if (format.compare(j, 3, "I64") == 0) j += 3;
      while (j < format.size() && (format[j] == 'h' || format[j] == 'l')) ++j;
      if (j >= format.size()) break;
      const char conv = format[j];
      const Value arg = next < args.size() ? args[next++] : Value{};
      char buf[512];
      if (std::holds_alternative<std::monostate>(arg)) {
        msg += "(null)";
      } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' ||
                 conv == 'o') {
        const Value iv = FinalValue(arg, TypeSpec{TypeKind::BigInt});
        const auto* x = std::get_if<std::int64_t>(&iv);
        std::snprintf(buf, sizeof buf, (spec + "ll" + (conv == 'i' ? 'd' : conv)).c_str(),
                      static_cast<long long>(x ? *x : 0));
        msg += buf;
      } else if (conv == 's') {
        std::snprintf(buf, sizeof buf, (spec + "s").c_str(), ValueText(arg).c_str());
        msg += buf;
      } else {
        msg += spec + conv;
      }
      i = j;
    }
    const auto* sv = std::get_if<std::int64_t>(&sev);
    const auto* st = std::get_if<std::int64_t>(&state);
    const int severity = sv ? static_cast<int>(*sv) : 16;
    // Severity 10 and below is a message, not an error; the engine has no channel for it.
    if (severity <= 10) return;
    ThrowSql(50000, severity, msg, st ? static_cast<int>(*st) : 1);
  }

  // EXEC sp_executesql N'statement', N'@a INT, @b NVARCHAR(10)', @a = 1, @b = N'x'
  void ExecuteSql(const std::vector<std::pair<std::string, Value>>& args,
                  std::vector<StatementResult>& out) {
    if (args.empty()) {
      ThrowSql(201, 16,
               "Procedure or function 'sp_executesql' expects parameter '@statement', which was "
               "not supplied.");
    }
    const std::string text = ValueText(args[0].second);
    std::vector<Parameter> params;
    if (args.size() > 1) {
      const std::string decls = ValueText(args[1].second);
      std::string cur;
      int depth = 0;
      auto flush = [&] {
        std::size_t i = 0;
        while (i < cur.size() && std::isspace(static_cast<unsigned char>(cur[i]))) ++i;
        std::size_t j = i;
        while (j < cur.size() && !std::isspace(static_cast<unsigned char>(cur[j]))) ++j;
        if (j > i) {
          Parameter p;
          p.name = cur.substr(i, j - i);
          p.declared_type = Rtrim(cur.substr(j));
          if (p.declared_type.find("OUT") != std::string::npos) {
            ThrowUnsupported("OUTPUT parameters");
          }
          params.push_back(p);
        }
        cur.clear();
      };
      for (char c : decls) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
          flush();
        } else {
          cur += c;
        }
      }
      flush();
      for (std::size_t k = 2; k < args.size(); ++k) {
        std::size_t target = k - 2;
        if (!args[k].first.empty()) {
          target = params.size();
          for (std::size_t p = 0; p < params.size(); ++p) {
            if (EqualsNoCase(params[p].name, args[k].first)) target = p;
          }
        }
        if (target >= params.size()) {
          ThrowSql(8145, 16,
                   (args[k].first.empty() ? std::string("An argument") : args[k].first) +
                       " is not a parameter for procedure sp_executesql.");
        }
        params[target].value = args[k].second;
      }
    }
    const auto saved_info = param_info;
    const auto saved_values = param_values;
    SetParams(params);
    try {
      for (const auto& inner : ParseBatch(text)) RunStatement(inner, out);
    } catch (...) {
      param_info = saved_info;
      param_values = saved_values;
      throw;
    }
    param_info = saved_info;
    param_values = saved_values;
  }

  static bool IsSystemProcedure(const std::string& name) {
    static const char* const kKnown[] = {"sp_rename",
                                         "sp_help",
                                         "sp_helptext",
                                         "sp_columns",
                                         "sp_tables",
                                         "sp_statistics",
                                         "sp_special_columns",
                                         "sp_fkeys",
                                         "sp_stored_procedures",
                                         "sp_who",
                                         "sp_who2",
                                         "sp_configure",
                                         "sp_addextendedproperty",
                                         "sp_updateextendedproperty",
                                         "sp_dropextendedproperty",
                                         "sp_depends",
                                         "sp_helpindex",
                                         "sp_spaceused",
                                         "sp_lock",
                                         "sp_databases",
                                         "sp_server_info",
                                         "sp_datatype_info",
                                         "sp_sproc_columns",
                                         "sp_table_privileges",
                                         "sp_column_privileges",
                                         "sp_prepare",
                                         "sp_execute",
                                         "sp_unprepare",
                                         "sp_prepexec",
                                         "sp_getapplock",
                                         "sp_releaseapplock",
                                         "sp_recompile",
                                         "sp_refreshview",
                                         "sp_msforeachtable",
                                         "sp_msforeachdb",
                                         "sp_helpdb",
                                         "sp_helpconstraint",
                                         "sp_changedbowner",
                                         "sp_addlogin",
                                         "sp_adduser",
                                         "sp_grantdbaccess",
                                         "sp_password",
                                         "sp_attach_db",
                                         "sp_detach_db",
                                         "sp_dboption",
                                         "sp_bindefault",
                                         "sp_unbindefault",
                                         "xp_cmdshell"};
    for (const char* k : kKnown) {
      if (EqualsNoCase(name, k)) return true;
    }
    return false;
  }

  StatementResult Procedure(std::string_view name,
                            const std::vector<std::pair<std::string, Value>>& args,
                            const std::string& written) {
    std::string proc(name);
    const auto semi = proc.find(';');
    if (semi != std::string::npos) proc = proc.substr(0, semi);
    if (EqualsNoCase(proc, "sp_pkeys")) return PrimaryKeys(args);
    if (auto obj = FindObject(db.get(), "main", proc); obj && obj->xtype == "P") {
      ThrowUnsupported("running stored procedures (" + proc + ")");
    }
    if (IsSystemProcedure(proc)) ThrowUnsupported("the system procedure " + proc);
    ThrowSql(2812, 16, "Could not find stored procedure '" + written + "'.");
  }

  StatementResult PrimaryKeys(const std::vector<std::pair<std::string, Value>>& args) {
    static const char* const kOrder[] = {"@table_name", "@table_owner", "@table_qualifier"};
    std::string table, table_owner, qualifier;
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string key = args[i].first.empty() ? (i < 3 ? kOrder[i] : "") : args[i].first;
      if (!key.empty() && key[0] != '@') key = "@" + key;
      const std::string v = ValueText(args[i].second);
      if (EqualsNoCase(key, "@table_name"))
        table = v;
      else if (EqualsNoCase(key, "@table_owner"))
        table_owner = v;
      else if (EqualsNoCase(key, "@table_qualifier"))
        qualifier = v;
      else {
        ThrowSql(8145, 16, key + " is not a parameter for procedure sp_pkeys.");
      }
    }
    if (table.empty()) {
      ThrowSql(201, 16,
               "Procedure or function 'sp_pkeys' expects parameter '@table_name', which was not "
               "supplied.");
    }
    ResultSet rs;
    TypeSpec sysname = ParseDeclaredType("NVARCHAR(128)");
    sysname.sysname = true;
    for (const char* c : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME"}) {
      rs.columns.push_back(ToColumnInfo(
          sysname, c, std::string(c) == "TABLE_OWNER" || std::string(c) == "TABLE_QUALIFIER", ""));
    }
    rs.columns.push_back(ToColumnInfo(TypeSpec{TypeKind::SmallInt}, "KEY_SEQ", false, ""));
    rs.columns.push_back(ToColumnInfo(sysname, "PK_NAME", true, ""));
    std::optional<std::string> schema =
        qualifier.empty() ? std::string("main") : SchemaFor(qualifier);
    const bool owner_ok =
        table_owner.empty() || EqualsNoCase(table_owner, "dbo") || table_owner == "%";
    if (schema && owner_ok) {
      if (auto t = LoadTable(db.get(), *schema, DatabaseOfSchema(*schema), table)) {
        std::vector<const ColumnMeta*> keys;
        for (const auto& c : t->columns) {
          if (c.pk_seq > 0) keys.push_back(&c);
        }
        std::sort(keys.begin(), keys.end(),
                  [](const ColumnMeta* a, const ColumnMeta* b) { return a->pk_seq < b->pk_seq; });
        for (const auto* k : keys) {
          rs.rows.push_back({t->database, std::string("dbo"), t->name, k->name,
                             static_cast<std::int64_t>(k->pk_seq), t->pk_name});
        }
      }
    }
    StatementResult r = Done(static_cast<std::int64_t>(rs.rows.size()), kCmdSelect);
    r.result = std::move(rs);
    return r;
  }

  std::vector<StatementResult> Batch(std::string_view sql, const std::vector<Parameter>& params) {
    std::vector<StatementResult> out;
    AttachAll();
    SetParams(params);
    std::vector<Stmt> stmts;
    try {
      stmts = ParseBatch(sql);
    } catch (const SqlException& e) {
      StatementResult r;
      r.error = e.error();
      if (r.error->line == 0) r.error->line = 1;
      out.push_back(r);
      return out;
    }
    for (const auto& s : stmts) {
      try {
        RunStatement(s, out);
      } catch (const SqlException& e) {
        StatementResult r;
        r.error = e.error();
        if (r.error->line == 0) r.error->line = s.line;
        out.push_back(r);
        break;
      }
    }
    return out;
  }
};

Session::Session(Engine& engine, std::string database)
    : impl_(std::make_unique<Impl>(engine, std::move(database))) {}

Session::~Session() {
  if (impl_ && !sqlite3_get_autocommit(impl_->db.get())) {
    sqlite3_exec(impl_->db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

const std::string& Session::Database() const noexcept { return impl_->database; }

std::vector<StatementResult> Session::ExecuteBatch(std::string_view sql,
                                                   const std::vector<Parameter>& params) {
  return impl_->Batch(sql, params);
}

std::vector<StatementResult> Session::CallProcedure(std::string_view name,
                                                    const std::vector<Parameter>& params) {
  std::vector<StatementResult> out;
  impl_->AttachAll();
  try {
    std::vector<std::pair<std::string, Value>> args;
    for (const auto& p : params) args.emplace_back(p.name, p.value);
    std::string_view n = name;
    for (std::string_view prefix : {"dbo.", "sys."}) {
      if (n.size() > prefix.size() && EqualsNoCase(n.substr(0, prefix.size()), prefix)) {
        n.remove_prefix(prefix.size());
      }
    }
    out.push_back(impl_->Procedure(n, args, std::string(name)));
  } catch (const SqlException& e) {
    StatementResult r;
    r.error = e.error();
    if (r.error->line == 0) r.error->line = 1;
    out.push_back(r);
  }
  return out;
}

void Session::ExecuteScript(std::string_view script) {
  std::string batch;
  auto flush = [&] {
    if (Rtrim(batch).empty()) {
      batch.clear();
      return;
    }
    auto results = ExecuteBatch(batch);
    batch.clear();
    for (const auto& r : results) {
      if (r.error) throw std::runtime_error(r.error->message);
    }
  };
  std::size_t pos = 0;
  while (pos <= script.size()) {
    const auto nl = script.find('\n', pos);
    const std::string_view line =
        script.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string trimmed = Rtrim(std::string(line));
    std::size_t lead = 0;
    while (lead < trimmed.size() && (trimmed[lead] == ' ' || trimmed[lead] == '\t')) ++lead;
    if (EqualsNoCase(trimmed.substr(lead), "GO")) {
      flush();
    } else {
      batch += std::string(line) + "\n";
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  flush();
}

void Session::BeginTransaction() { impl_->Begin(); }

void Session::Commit() {
  if (impl_->trancount == 0) return;
  impl_->trancount = 1;
  impl_->CommitOne();
}

void Session::Rollback() {
  if (impl_->trancount == 0) return;
  impl_->RollbackAll();
}

bool Session::InTransaction() const noexcept { return impl_->trancount > 0; }

}  // namespace standin
