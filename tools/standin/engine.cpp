// The stand-in's SQL engine: databases as SQLite files, the SQLite helpers of its sessions, and
// the Session calls the protocol layer makes.
#include "tools/standin/engine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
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
#include "tools/standin/sql_session.h"
#include "tools/standin/sql_translate.h"

namespace standin {
namespace engine_detail {

// The name becomes part of a file name in CreateDatabase, so '/', '.' and blanks are refused along
// with every other ASCII character not listed. The 128 limit counts bytes, not characters: an
// accented letter in UTF-8 uses two.
bool ValidDatabaseName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  // Bytes of UTF-8 sequences too (names such as QLM_DICIONÁRIO); none of them is '/' or NUL.
  for (char ch : name) {
    // std::isalnum is undefined for negative values, which a plain char may hold for bytes from
    // 0x80 up.
    const auto c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) || c >= 0x80 || c == '_' || c == '-' || c == '$' || c == '#' ||
          c == '@')) {
      return false;
    }
  }
  return true;
}

// With create false, a missing file is an error instead of a new empty database.
// SQLITE_OPEN_NOMUTEX means SQLite does not serialise calls on the handle, so two threads must not
// use one connection at the same time.
DbPtr OpenFile(const std::filesystem::path& path, bool create) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
  // Ownership is taken before rc is checked: sqlite3_open_v2 usually hands back a handle even on
  // failure, and it must be closed after its message has been read. Only when memory ran out is
  // raw null.
  DbPtr db(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("stand-in: cannot open " + path.string() + ": " +
                             (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  sqlite3_extended_result_codes(raw, 1);
  // A locked database is retried for this long before SQLITE_BUSY comes back, which MapSqliteError
  // then reports as error 1222.
  sqlite3_busy_timeout(raw, kDefaultBusyMs);
  // Double-quoted names must never fall back to string literals.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  RegisterSqlFunctions(raw);
  return db;
}

// Turns the connection's latest failure into a server-style error, mostly by matching SQLite's
// message text. It must run before another call on db replaces that message. Text matching none of
// the known phrases becomes number 50002 with SQLite's own words.
SqlError MapSqliteError(sqlite3* db, int rc) {
  const std::string m = sqlite3_errmsg(db);
  // Errors raised inside the registered SQL functions carry their own number and text, so they are
  // decoded before any phrase is searched for.
  if (auto e = DecodeFunctionError(m)) {
    e->line = 0;
    return *e;
  }
  SqlError e;
  e.line = 0;
  e.severity = 16;
  // Extended result codes are switched on in OpenFile, and the low byte holds the primary code.
  // For example, SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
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
    // Only the part after the last dot is reported: "no such column: o.total" gives 'total'.
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    e.number = 207;
    e.message = "Invalid column name '" + name + "'.";
  } else if (auto u = after("UNIQUE constraint failed: ")) {
    e.number = 2627;
    e.severity = 14;
    // SQLite lists the columns as table.column, so for "orders.id, orders.line" the text before
    // the first dot, "orders", is the table.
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

// Copies the column out, since SQLite's pointers die at the next step or finalize. The type must
// be read before any conversion, and the text or blob is fetched before its byte count so that the
// count belongs to that form. Using the count keeps embedded NUL bytes.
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

// Null gives an empty string, the same as empty text, so a caller that must tell them apart tests
// for null first, as FinalValue does.
std::string ValueText(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return FormatFloat(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v)) {
    return std::string(b->begin(), b->end());
  }
  return "";
}

// Fits a value as SQLite stored it to the column's declared type, because SQLite may hold another
// storage class than the one declared. Null stays null for every type.
Value FinalValue(const Value& raw, const TypeSpec& t) {
  if (std::holds_alternative<std::monostate>(raw)) return raw;
  if (t.IsInteger()) {
    // The cast drops the fraction, so 2.9 becomes 2 and -2.9 becomes -2. Text below is read up to
    // its first non-digit: "12abc" gives 12 and "abc" gives 0.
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
      // Text that cannot be read as a date is passed on unchanged rather than turned into null or
      // an error.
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

// Picks a type for a result column that has only its values to go by. The widest kind seen wins:
// text over blob, blob over float, float over integer. A column with no rows or only nulls becomes
// Int.
TypeSpec InferType(const std::vector<std::vector<Value>>& rows, std::size_t col) {
  bool any_real = false, any_text = false, any_blob = false, any_int = false, national = false;
  std::int64_t lo = 0, hi = 0;
  // Starting at 1 keeps a column of empty strings from getting length 0.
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
    // Length -1 stands for the unbounded form. The limit is 4000 characters once a value falls
    // outside the code page, otherwise 8000, so a longest text of 5000 stays bounded as VarChar
    // but not as NVarChar.
    if (maxlen > (national ? 4000u : 8000u)) t.length = -1;
  } else if (any_blob) {
    t.kind = TypeKind::VarBinary;
    t.length = maxlen > 8000 ? -1 : static_cast<int>(maxlen);
  } else if (any_real) {
    t.kind = TypeKind::Float;
  } else {
    // lo and hi start at 0, which lies inside the 32-bit range and so cannot force BigInt. A value
    // of 3000000000 exceeds 2147483647 and does.
    t.kind = any_int && (lo < INT32_MIN || hi > INT32_MAX) ? TypeKind::BigInt : TypeKind::Int;
  }
  return t;
}

// Carriage returns are stripped too, so that ExecuteScript recognises a GO line in a script with
// CRLF line ends.
std::string Rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace engine_detail

using namespace engine_detail;

// --- Engine --------------------------------------------------------------------------------------

Engine::Engine(std::filesystem::path data_dir) : impl_(std::make_unique<Impl>()) {
  impl_->dir = std::move(data_dir);
  std::filesystem::create_directories(impl_->dir);
}

Engine::~Engine() = default;

const std::filesystem::path& Engine::DataDir() const noexcept { return impl_->dir; }

void Engine::HoldTable(std::string table, std::chrono::steady_clock::time_point until) {
  // Names are kept in lower case, so whoever compares against held_tables must use lower case as
  // well.
  for (auto& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard lock(impl_->held_mutex);
  impl_->held_tables.push_back({std::move(table), until});
}

std::vector<std::string> Engine::Databases() const {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a directory that cannot be opened yields an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(impl_->dir, ec)) {
    const auto& p = entry.path();
    if (p.extension() == ".sqlite" && entry.is_regular_file()) out.push_back(p.stem().string());
  }
  // Directory order is unspecified. Sorting makes the list stable, and with it FindDatabase's
  // choice when two names differ only in case.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the name as spelled on disk, which may differ in case from the one asked for.
std::optional<std::string> Engine::FindDatabase(std::string_view name) const {
  for (const auto& db : Databases()) {
    if (EqualsNoCase(db, name)) return db;
  }
  return std::nullopt;
}

// Does nothing if the name already exists in any case. The mutex covers threads sharing this
// Engine; the hard link below settles races between processes.
void Engine::CreateDatabase(const std::string& name) {
  if (!ValidDatabaseName(name)) {
    throw std::invalid_argument("stand-in: invalid database name '" + name + "'");
  }
  std::lock_guard<std::mutex> lock(impl_->create_mutex);
  if (FindDatabase(name)) return;
  // Built under a private name and linked into place whole, so that another process never
  // opens a half-made database.
  const auto final_path = impl_->PathOf(name);
  // The extension is not ".sqlite", so Databases never lists the unfinished file. Process and
  // thread id keep concurrent creators apart.
  const auto tmp =
      impl_->dir / (name + ".creating-" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  // A run that died midway may have left a file under the same ids.
  std::filesystem::remove(tmp);
  {
    DbPtr db = OpenFile(tmp, true);
    // The journal mode cannot be switched to WAL inside a transaction, so this comes before BEGIN.
    // The connection closes at the end of this block, which folds the log back into the main file
    // before that file is linked.
    Exec(db.get(), "PRAGMA journal_mode=WAL");
    Exec(db.get(), "BEGIN IMMEDIATE");
    try {
      InitCatalog(db.get(), name);
      Exec(db.get(), "COMMIT");
    } catch (...) {
      // The result is ignored on purpose, so that the exception already in flight is the one
      // rethrown.
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      db.reset();
      std::filesystem::remove(tmp);
      throw;
    }
  }
  std::error_code ec;
  // Unlike a rename, a hard link fails when the target exists, so a database finished by another
  // process is never replaced. Removing tmp afterwards drops only the extra name.
  std::filesystem::create_hard_link(tmp, final_path, ec);
  std::filesystem::remove(tmp);
  // Losing the race to another process is fine: its file is as good as ours.
  if (ec && !std::filesystem::exists(final_path)) {
    throw std::runtime_error("stand-in: cannot create " + final_path.string() + ": " +
                             ec.message());
  }
}
// --- Session -------------------------------------------------------------------------------------

Session::Session(Engine& engine, std::string database)
    : impl_(std::make_unique<Impl>(engine, std::move(database))) {}

Session::~Session() {
  // Autocommit is off exactly while a transaction is open, so work left uncommitted is discarded
  // when the session ends.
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
  // This stands outside the try block, so a failure here reaches the caller as an exception, while
  // an SqlException from the procedure becomes a failed result.
  impl_->AttachAll();
  try {
    std::vector<std::pair<std::string, Value>> args;
    for (const auto& p : params) args.emplace_back(p.name, p.value);
    std::string_view n = name;
    // The schema prefix is removed in any case, so "DBO.sp_who" is looked up as "sp_who". The name
    // as the caller wrote it is passed along as the third argument.
    for (std::string_view prefix : {"dbo.", "sys."}) {
      if (n.size() > prefix.size() && EqualsNoCase(n.substr(0, prefix.size()), prefix)) {
        n.remove_prefix(prefix.size());
      }
    }
    out.push_back(impl_->Procedure(n, args, std::string(name)));
  } catch (const SqlException& e) {
    out.push_back(FailedStatement(e, 1));
  }
  return out;
}

// Runs the batches between GO lines in order and throws at the first batch holding an error.
// Earlier batches are not undone here.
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
    // GO must stand alone on its line, in any case and with blanks around it allowed: "  go "
    // splits, "GO 5" does not.
    if (EqualsNoCase(trimmed.substr(lead), "GO")) {
      flush();
    } else {
      // The line goes in untrimmed, since its blanks may belong to a string literal.
      batch += std::string(line) + "\n";
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // The last batch needs no closing GO.
  flush();
}

void Session::BeginTransaction() { impl_->Begin(); }

void Session::Commit() {
  if (impl_->trancount == 0) return;
  // Nested levels collapse to one, so a single CommitOne ends them all: a count of 3 becomes 1 and
  // is then committed.
  impl_->trancount = 1;
  impl_->CommitOne();
}

void Session::Rollback() {
  if (impl_->trancount == 0) return;
  impl_->RollbackAll();
}

bool Session::InTransaction() const noexcept { return impl_->trancount > 0; }

bool Session::LastEndWasRollback() const noexcept { return impl_->rolled_back; }

void Session::SetInterruptWait(InterruptWait wait) { impl_->interrupt_wait = std::move(wait); }

void Session::SetNoCount(bool on) noexcept { impl_->nocount = on; }

}  // namespace standin
