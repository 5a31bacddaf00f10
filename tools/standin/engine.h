// The stand-in's SQL engine: the T-SQL subset the program and its fixtures use, run over SQLite
// files (one per database). No TDS here; the protocol layer calls it per request.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace standin {

enum class SqlType {
  Int,
  SmallInt,
  TinyInt,
  BigInt,
  Bit,
  Float,
  Numeric,
  DateTime,
  Char,
  VarChar,
  NChar,
  NVarChar,
  Text,
  NText,
  Binary,
  VarBinary
};

struct ColumnInfo {
  std::string name;
  SqlType type = SqlType::NVarChar;
  int length = 0;  // (Var)Char/Binary/VarBinary: bytes; N(Var)Char: characters; -1 = MAX
  int precision = 0;
  int scale = 0;
  bool nullable = true;
  std::string table;  // base table of text/ntext columns ("" for expressions)
};

// Text is UTF-8; Numeric is its decimal text ("12345.67"); DateTime is "YYYY-MM-DD HH:MM:SS.mmm".
using Value =
    std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

struct ResultSet {
  std::vector<ColumnInfo> columns;
  std::vector<std::vector<Value>> rows;
};

struct SqlError {
  int number = 0;
  int state = 1;
  int severity = 16;
  std::string message;
  int line = 1;
};

// DONE's current-command field.
enum : std::uint16_t {
  kCmdSelect = 0xC1,
  kCmdInsert = 0xC3,
  kCmdDelete = 0xC4,
  kCmdUpdate = 0xC5,
  kCmdExecute = 0xE0
};

struct StatementResult {
  std::optional<ResultSet> result;        // the statement returned rows (even zero rows)
  std::optional<std::int64_t> row_count;  // DONE_COUNT applies
  std::uint16_t command = 0;
  std::optional<SqlError> error;  // this statement failed; the batch stopped here
  // Informational messages (INFO tokens: PRINT, RAISERROR of severity 10 or less, a system
  // procedure's notes), sent before the statement's own tokens; `severity` is the class sent.
  std::vector<SqlError> infos;
  bool in_trigger = false;  // a statement of a trigger: DONEINPROC, ahead of its statement's DONE
  // An EXEC of a procedure that returns a status: RETURNSTATUS and DONEPROC end it.
  std::optional<std::int32_t> return_status;
};

// Thrown out of a statement that a client interrupted while it waited (WAITFOR, an application
// lock): an attention came, or the connection is gone. Nothing more of the request is answered.
class StatementCancelled : public std::runtime_error {
 public:
  StatementCancelled() : std::runtime_error("the client cancelled the request") {}
};

// A bound parameter of an sp_executesql / sp_prepexec call.
struct Parameter {
  std::string name;           // "@P1"
  std::string declared_type;  // as declared in @params: "NVARCHAR(MAX)", "INT", "FLOAT", ...
  Value value;
};

// One per server process (and one per test fixture); thread-safe. Holds no catalogue in memory:
// several processes may open the same data directory at once.
class Engine {
 public:
  explicit Engine(std::filesystem::path data_dir);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Creates the database's file when it does not exist yet.
  void CreateDatabase(const std::string& name);
  // Case-insensitive; the name as catalogued when found.
  std::optional<std::string> FindDatabase(std::string_view name) const;
  std::vector<std::string> Databases() const;
  const std::filesystem::path& DataDir() const noexcept;
  // From now until `until`, every statement whose text names `table` (a whole word, any case)
  // waits for the hold to end, at most the session's LOCK_TIMEOUT; past that it fails with 1222,
  // as a statement does that waits for another session's lock.
  void HoldTable(std::string table, std::chrono::steady_clock::time_point until);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend class Session;
};

// One per client connection; used by one thread at a time. Outside a transaction each statement
// commits itself.
class Session {
 public:
  Session(Engine& engine, std::string database);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& Database() const noexcept;

  // One batch: one result per statement up to and including the first failing one that ends the
  // batch. As in SQL Server, a statement-level error (RAISERROR, a key or NULL violation,
  // truncation, an existing object...) comes back as that statement's result and the batch goes
  // on; missing objects, syntax and conversion errors end it.
  std::vector<StatementResult> ExecuteBatch(std::string_view sql,
                                            const std::vector<Parameter>& params = {});
  // A procedure called by name over RPC (sp_pkeys and the like).
  std::vector<StatementResult> CallProcedure(std::string_view name,
                                             const std::vector<Parameter>& params);
  // A fixture script: batches separated by lines holding only GO. Throws std::runtime_error with
  // the first error's text.
  void ExecuteScript(std::string_view script);

  void BeginTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const noexcept;
  // Whether the last transaction that ended was rolled back (else committed).
  bool LastEndWasRollback() const noexcept;

  // Waits up to the given time for the client to interrupt the running request (an attention, or
  // the connection gone); true when it did. Without one, waits just sleep.
  using InterruptWait = std::function<bool(std::chrono::milliseconds)>;
  void SetInterruptWait(InterruptWait wait);
  // SET NOCOUNT for the session.
  void SetNoCount(bool on) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
