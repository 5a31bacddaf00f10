// Internals of the stand-in's engine shared by its files: the session's state and statement
// runners, and the SQLite helpers they use.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/engine.h"
#include "tools/standin/sql_ast.h"
#include "tools/standin/sql_catalog.h"
#include "tools/standin/sql_error.h"
#include "tools/standin/sql_translate.h"

namespace standin {

namespace engine_detail {

inline constexpr int kDefaultBusyMs = 10000;
inline constexpr int kMaxAttached = 10;  // SQLite's compiled limit
// Bounds of a session's kept statements: how many, and the longest text kept.
inline constexpr std::size_t kKeptRuns = 512;
inline constexpr std::size_t kKeptRunText = 4096;
inline constexpr const char* kVersion =
    "Microsoft SQL Server 2014 - 12.0.2000.8 (X64) \n\t"
    "Ortanvel SQL Server stand-in (SQLite), answering as the version its login reply names";

struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

bool ValidDatabaseName(const std::string& name);

// Whether the statement writes data or schema (what opens an implicit transaction, and what a
// doomed transaction refuses).
bool WritesDataOrSchema(const Stmt& s);
// A connection with the server collation and functions, its names never taken as strings.
DbPtr OpenFile(const std::filesystem::path& path, bool create);
// SQL Server's number and text for a failed SQLite call.
SqlError MapSqliteError(sqlite3* db, int rc);
Value RawValue(sqlite3_stmt* s, int i);
std::string ValueText(const Value& v);
// A stored value in the form its column type is sent in.
Value FinalValue(const Value& raw, const TypeSpec& t);
// The type of a computed column, from its values.
TypeSpec InferType(const std::vector<std::vector<Value>>& rows, std::size_t col);
std::string Rtrim(std::string s);

// Thrown inside a statement that names a database not attached yet: SQLite attaches only outside
// a transaction, so the statement is undone, the database attached, and the statement run again.
struct AttachRetry {
  std::string name;
};

// The result of a statement that failed with `e`, at `line` when the error names no line itself.
inline StatementResult FailedStatement(const SqlException& e, int line) {
  StatementResult r;
  r.error = e.error();
  if (r.error->line == 0) r.error->line = line;
  return r;
}

}  // namespace engine_detail

// Application locks (sp_getapplock) of the whole server, by database and resource.
struct AppLockTable {
  struct Grant {
    std::uint64_t owner;  // a session's id times two, plus one for its transaction
    int mode;
    int count;
  };
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, std::vector<Grant>> grants;  // "DATABASE\nresource"
};

struct Engine::Impl {
  std::filesystem::path dir;
  std::mutex create_mutex;
  AppLockTable applocks;
  struct HeldTable {
    std::string lower_name;
    std::chrono::steady_clock::time_point until;
  };
  std::mutex held_mutex;
  std::vector<HeldTable> held_tables;
  std::atomic<std::uint64_t> next_session{1};

  std::filesystem::path PathOf(const std::string& name) const { return dir / (name + ".sqlite"); }
};

struct Session::Impl : TranslateContext {
  Engine::Impl& engine;
  Engine& owner;
  std::string database;
  engine_detail::DbPtr db;
  // The statements run for every statement of the session (catalogue lookups, savepoints),
  // compiled once; destroyed before the connection.
  std::unique_ptr<StatementCache> statements;
  // The translated statements the session runs, kept by their text (a bounded number of short
  // ones): a statement sent again, or a script's statement repeated, is not compiled again.
  std::unique_ptr<StatementCache> runs;
  // Runs a kept statement that returns no rows; throws as Sql does.
  void SqlKept(const std::string& sql);
  std::map<std::string, std::string> attached;  // upper name -> catalogued name
  std::map<std::string, ParamInfo> param_info;  // lower name without '@'
  std::map<std::string, Value> param_values;    // by SQLite name
  bool nocount = false;
  bool xact_abort = false;
  int trancount = 0;
  bool rolled_back = false;  // how the last transaction ended
  const std::uint64_t session_id;
  InterruptWait interrupt_wait;
  std::int64_t rowcount = 0;
  int last_error = 0;  // @@ERROR: the number of the last statement's error, 0 when it succeeded
  std::optional<std::int64_t> identity;
  std::string identity_insert;  // "schema.table" in upper case
  // USE: the database unqualified names mean, "" for the login's; a rollback does not undo it.
  std::string current_database;
  std::int64_t rowcount_limit = 0;     // SET ROWCOUNT n: rows a statement reads or changes, 0 all
  bool implicit_transactions = false;  // SET IMPLICIT_TRANSACTIONS ON
  int busy_ms = engine_detail::kDefaultBusyMs;
  std::map<std::string, std::uint64_t> last_use;  // attached databases by upper name
  std::uint64_t use_clock = 0;
  struct Lookup {
    std::string schema;
    std::int64_t table_id;
    std::string table, column;
  };
  std::vector<Lookup> lookups;         // noted while translating, indexed after the statement
  std::set<std::string> lookups_seen;  // "DATABASE.index name" tried by this session

  Impl(Engine& e, std::string name);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // --- databases -----------------------------------------------------------------------------
  void AttachAll();
  void Attach(const std::string& name);
  // Attaches, detaching the least recently used database first when SQLite's limit is reached.
  void AttachEvicting(const std::string& name);
  std::optional<std::string> SchemaFor(const std::string& name) override;
  std::string TempSchema() override;
  std::string DatabaseOfSchema(const std::string& schema) override;
  std::optional<TableMeta> Table(const std::string& schema, const std::string& name) override;
  std::optional<std::string> ViewText(const std::string& schema, const std::string& name) override;
  const ParamInfo* Param(const std::string& name) override;
  std::optional<std::string> SystemVariable(const std::string& n) override;
  std::optional<int> DatabaseId(const std::string& name) override;
  // Collations (engine_collation.cpp): each database's is kept in its own file; one never set is
  // SQL Server's default. Names and text still compare without case whatever the collation says.
  std::optional<std::string> DatabaseCollation(const std::string& name) override;
  // ALTER DATABASE name COLLATE collation, outside a transaction; CURRENT names the session's.
  void SetDatabaseCollation(const std::string& name, const std::string& collation);
  // Recovery models (engine_recovery.cpp): FULL until ALTER DATABASE name SET RECOVERY changes it.
  std::optional<std::string> DatabaseRecovery(const std::string& name) override;
  void SetDatabaseRecovery(const std::string& name, const std::string& model);
  // A one-row table of a database's file that holds one of its settings.
  struct DatabaseSettingTable {
    const char* table;
    const char* column;
    const char* fallback;  // SQL Server's default, while never set
  };
  std::optional<std::string> DatabaseSetting(const std::string& name,
                                             const DatabaseSettingTable& setting);
  // The schema of the database ALTER DATABASE names (CURRENT: the session's); 911 when none.
  std::string AlteredDatabaseSchema(const std::string& name);
  void SetDatabaseSetting(const std::string& schema, const DatabaseSettingTable& setting,
                          const std::string& value);
  void Use(const std::string& name);
  std::string LimitedRows(std::string select) const;
  std::string LimitedChange(const std::string& table, const std::string& exposed,
                            const std::string& where) const;
  void BeginImplicitly(const Stmt& s);
  void NoteLookup(const std::string& schema, std::int64_t table_id, const std::string& table,
                  const std::string& column) override;
  // Indexes the columns noted since the last statement, in tables large enough for a scan to
  // cost more than a lookup. Only outside a transaction, and without waiting for another
  // connection's lock: a lookup that cannot be indexed now is left as a scan.
  void IndexLookups();

  // Variables share the parameters' namespace: both are @names bound into each statement.
  void Declare(const std::string& name, const TypeSpec& type);
  void Assign(const std::string& name, const Expr& e);

  // --- parameters ----------------------------------------------------------------------------
  void SetParams(const std::vector<Parameter>& params);
  void Bind(sqlite3_stmt* s, std::string_view sql);

  // --- running SQLite ------------------------------------------------------------------------
  engine_detail::StmtPtr Prepare(const std::string& sql);

  // Runs a statement; returns the rows when `rows` is given.
  void Run(const std::string& sql, std::vector<std::vector<Value>>* rows = nullptr);
  void Sql(const std::string& sql);

  // One statement, atomic: a savepoint inside a transaction, its own transaction outside one.
  // Outside a transaction a write that lost a race with another connection is retried.
  template <class F>
  auto Atomic(F&& f) {
    const bool autocommit = sqlite3_get_autocommit(db.get()) != 0;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      SqlKept("SAVEPOINT standin_statement");
      try {
        auto r = f();
        SqlKept("RELEASE standin_statement");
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
      } catch (const engine_detail::AttachRetry& retry) {
        sqlite3_exec(db.get(), "ROLLBACK TO standin_statement; RELEASE standin_statement", nullptr,
                     nullptr, nullptr);
        if (!autocommit) throw;
        AttachEvicting(retry.name);
      } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK TO standin_statement; RELEASE standin_statement", nullptr,
                     nullptr, nullptr);
        throw;
      }
    }
  }

  StatementResult Done(std::optional<std::int64_t> count, std::uint16_t command);

  // --- transactions --------------------------------------------------------------------------
  void Begin();
  void CommitOne();
  void RollbackAll();

  // --- application locks (engine_applock.cpp) -------------------------------------------------
  std::uint64_t SessionOwner() const noexcept { return session_id * 2; }
  std::uint64_t TransactionOwner() const noexcept { return session_id * 2 + 1; }
  StatementResult GetAppLock(const std::vector<std::pair<std::string, Value>>& args);
  StatementResult ReleaseAppLock(const std::vector<std::pair<std::string, Value>>& args);
  // Releases every application lock the owner holds.
  void ReleaseAppLocks(std::uint64_t owner) noexcept;
  // Sleeps, stopping early (StatementCancelled) when the client interrupts.
  void Wait(std::chrono::milliseconds how_long);
  // The wait of a statement that names a held table (Engine::HoldTable).
  void WaitForHeldTables(const Stmt& s);

  // --- statements ----------------------------------------------------------------------------
  // As in SQL Server, most errors end the statement only and the batch goes on; missing objects,
  // conversion failures and the like end the whole batch.
  static bool EndsStatementOnly(int number);
  void RunStatement(const Stmt& s, std::vector<StatementResult>& out);
  void Dispatch(const Stmt& s, std::vector<StatementResult>& out);
  Value Evaluate(const Expr& e);
  bool Condition(const Expr& e);
  StatementResult SelectStmt(const standin::Select& sel);

  // SELECT ... INTO: a new table typed as the result columns, filled with the rows.
  StatementResult SelectInto(const standin::Select& sel, const std::vector<OutColumn>& cols,
                             std::vector<std::vector<Value>> rows);
  void RefuseSystem(const TableMeta& t);
  bool IdentityInsert(const TableMeta& t) const;
  void NoteIdentity(const TableMeta& t, std::int64_t changes);
  // The table the last INSERT, UPDATE or DELETE changed, for its triggers.
  std::optional<TableMeta> last_target;
  std::vector<std::int64_t> firing;  // ids of the triggers running, outermost first
  // The statement's result after the results of the AFTER triggers of last_target for `event`
  // ("INSERT", "UPDATE", "DELETE"), run once per statement (engine_trigger.cpp).
  std::vector<StatementResult> WithTriggers(StatementResult r, const char* event);
  // The text of the object `id` of `schema` as its SYSCOMMENTS rows hold it.
  std::string StoredText(const std::string& schema, std::int64_t id);
  // Runs `body`, the body of the procedure or trigger `id`, with variables and SET NOCOUNT of its
  // own and `id` among the firing while it runs (error 217 past 32 deep). `prologue` (may be
  // empty) runs first in the body's scope, its results dropped. RETURN ends the body. Its results
  // go to `out`, marked in_trigger; an error among them is thrown.
  void RunBody(std::int64_t id, const std::string& body,
               const std::function<void(std::vector<StatementResult>&)>& prologue,
               std::vector<StatementResult>& out);
  // EXEC of a procedure created in this database: its body run with its parameters; false when
  // there is no such procedure.
  bool RunStoredProcedure(const std::string& name,
                          const std::vector<std::pair<std::string, Value>>& args,
                          std::vector<StatementResult>& out);
  StatementResult InsertStmt(const Stmt& s);
  StatementResult UpdateStmt(const Stmt& s);
  StatementResult DeleteStmt(const Stmt& s);

  // SQLite keeps AUTOINCREMENT counters in sqlite_sequence, created with the first such table.
  void ForgetSequence(const std::string& schema, const std::string& table);
  std::string SchemaOf(const TableName& n);
  bool TableHasRows(const TableMeta& t);
  std::string ColumnSql(const ColumnDef& c, bool rowid_identity, bool not_null);
  void CheckIdentity(const ColumnDef& c, const std::string& table);
  void AddDefaultObject(const std::string& schema, const std::string& table, std::int64_t table_id,
                        const ColumnDef& c, std::int64_t& next_id, std::int64_t& default_id);
  StatementResult CreateTable(const Stmt& s);
  // Whether `e` is SQLite's own duplicate-key failure on the primary key of last_target, whose
  // message lacks the key's value.
  bool KeyValueMissing(const SqlError& e) const;
  // Temporary triggers on `t` that fail a duplicate key with SQL Server's message.
  void KeyTriggers(const TableMeta& t);
  StatementResult CreateIndex(const Stmt& s);
  void IdentityTrigger(const std::string& schema, const std::string& table, std::int64_t table_id,
                       const ColumnDef& c);
  StatementResult AlterAdd(const Stmt& s);
  StatementResult DropTable(const Stmt& s);
  static const char* ModuleWord(const std::string& xtype);
  static bool SameModuleKind(const std::string& a, const std::string& b);
  StatementResult CreateModule(const Stmt& s);
  StatementResult DropModule(const Stmt& s);
  void SetOption(const Stmt& s);
  // ALTER DATABASE, BACKUP and the like: refused inside a transaction as SQL Server refuses them;
  // outside one ALTER DATABASE ... COLLATE and SET RECOVERY are carried out, other ALTER DATABASE
  // forms refused as not supported, RECONFIGURE installs nothing (no sp_configure change is ever
  // pending), the others are not supported.
  void ServerLevel(const Stmt& s);
  // The message of a RAISERROR of severity 10 or less (sent as INFO); throws the error of one
  // above 10.
  SqlError Raiserror(const Stmt& s);
  // WAITFOR DELAY 'hh:mm[:ss[.mmm]]'.
  void WaitFor(const Stmt& s);

  // EXEC sp_executesql N'statement', N'@a INT, @b NVARCHAR(10)', @a = 1, @b = N'x'
  void ExecuteSql(const std::vector<std::pair<std::string, Value>>& args,
                  std::vector<StatementResult>& out);
  static bool IsSystemProcedure(const std::string& name);
  StatementResult Procedure(std::string_view name,
                            const std::vector<std::pair<std::string, Value>>& args,
                            const std::string& written);
  StatementResult PrimaryKeys(const std::vector<std::pair<std::string, Value>>& args);
  std::vector<StatementResult> Batch(std::string_view sql, const std::vector<Parameter>& params);

  // What SQL Server refuses when it compiles the batch, before any of it runs
  // (engine_compile.cpp): the batch's error, if any.
  std::optional<SqlError> CompileBatch(const std::vector<Stmt>& batch);

  // --- cursors (engine_cursor.cpp) -------------------------------------------------------------
  // A cursor's rows are read when it opens; FETCH walks them.
  struct Cursor {
    std::shared_ptr<standin::Select> query;
    bool local = false;  // LOCAL: ends with its batch
    bool open = false;
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<Value>> rows;
    std::ptrdiff_t at = -1;  // the current row; -1 before the first, rows.size() past the last
  };
  std::map<std::string, Cursor> cursors;  // named cursors of the session, by upper name
  // Cursor variables of the batch, by lower name without '@': nullopt while none is assigned.
  std::map<std::string, std::optional<Cursor>> cursor_variables;
  int fetch_status = -1;  // @@FETCH_STATUS
  bool IsCursorVariable(const std::string& name) const;
  void DeclareCursorVariable(const std::string& name);
  // At the start of a batch: the previous batch's cursor variables and LOCAL cursors end.
  void EndBatchCursors();
  // The cursor a statement names (proc or object_name); throws SQL Server's error when none.
  Cursor& NamedCursor(const Stmt& s);
  StatementResult DeclareCursor(const Stmt& s);
  StatementResult SetCursor(const Stmt& s);
  StatementResult CursorOp(const Stmt& s);
  StatementResult Fetch(const Stmt& s);

  // --- THROW, SAVE TRANSACTION, permissions (engine_flow.cpp) ------------------------------------
  [[noreturn]] void Throw(const Stmt& s);
  void SaveTransaction(const Stmt& s);
  std::vector<std::string> savepoints;  // SAVE TRANSACTION names of the open transaction
  // ROLLBACK TRANSACTION name: to that savepoint when the transaction holds one; else all.
  void RollbackTo(const std::string& name);

  // --- TRY ... CATCH (engine_flow.cpp) -----------------------------------------------------------
  // Inside a TRY block every error above class 10 goes to its CATCH block, statement-level ones
  // included; under XACT_ABORT ON it dooms the open transaction, which then takes no write and no
  // commit (3930) and is rolled back at the end of the batch (3998).
  int try_depth = 0;
  bool doomed = false;
  std::optional<SqlError> handled;  // the error the running CATCH block handles
  void RunTryCatch(const Stmt& s, std::vector<StatementResult>& out);
  // Throws 3930 when the transaction is doomed and the statement writes or commits.
  void RefuseInDoomedTransaction(const Stmt& s) const;
  const SqlError* HandledError() override { return handled ? &*handled : nullptr; }
  int TransactionState() override { return trancount == 0 ? 0 : doomed ? -1 : 1; }
};

}  // namespace standin
