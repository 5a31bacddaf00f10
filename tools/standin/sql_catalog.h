// The catalogue kept inside each database file: SYSOBJECTS, SYSCOLUMNS and SYSCOMMENTS as real
// tables, with the SQL Server type of every column. Read on every use, never cached (the
// statements that read it may be).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/standin/sql_error.h"
#include "tools/standin/sql_types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace standin {

// Prepared statements of one connection, kept by their text so that a lookup run for every
// statement is compiled once. A statement still in use when asked for again is prepared anew for
// the second user and finalized after it. SQLite recompiles a kept statement by itself when the
// schema it was compiled against changes. Destroyed before its connection is closed.
class StatementCache {
 public:
  // One use of a statement: its bindings and position are cleared when it ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    sqlite3_stmt* get() const noexcept { return stmt_; }

   private:
    friend class StatementCache;
    Lease(sqlite3_stmt* stmt, bool* in_use) : stmt_(stmt), in_use_(in_use) {}
    sqlite3_stmt* stmt_;
    bool* in_use_;  // the cached entry's flag; nullptr for a statement of its own
  };

  // The error a text that does not compile is reported with.
  using MapError = SqlError (*)(sqlite3* db, int rc);
  struct Bounds {
    std::size_t max_entries = 0;  // 0: no bound; when full, every entry not in use is dropped
    std::size_t max_text = 0;     // 0: no bound; a longer text gets a statement of its own
  };

  // With `keep` false nothing is kept: every lease prepares and finalizes its own.
  explicit StatementCache(sqlite3* db, bool keep = true) : db_(db), keep_(keep) {}
  StatementCache(sqlite3* db, Bounds bounds, MapError map_error)
      : db_(db), keep_(true), bounds_(bounds), map_error_(map_error) {}
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sqlite3* db() const noexcept { return db_; }
  // Throws SqlException when the text does not compile: by default 50002 with SQLite's message.
  Lease Prepare(const std::string& sql);
  // Finalizes every statement not in use: for when the connection's attached databases change.
  void Clear() noexcept;

 private:
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  sqlite3* db_;
  bool keep_;
  Bounds bounds_;
  MapError map_error_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

struct ColumnMeta {
  std::string name;
  TypeSpec type;
  bool nullable = true;
  bool identity = false;
  std::int64_t seed = 1, increment = 1;
  int pk_seq = 0;
  bool has_default = false;
};

struct TableMeta {
  std::string schema;    // SQLite schema: "main" or the attached database's name
  std::string database;  // catalogued database name
  std::string name;      // as catalogued
  std::int64_t id = 0;
  std::string xtype;  // "U", "S"
  std::vector<ColumnMeta> columns;
  std::string pk_name;
  bool rowid_identity = false;  // identity column is SQLite's INTEGER PRIMARY KEY

  const ColumnMeta* Find(const std::string& column) const;
  std::string Label() const { return database + ".dbo." + name; }  // "DB.dbo.T"
};

// Creates the catalogue tables in a new database file, or in the connection's temp schema for
// #tables (idempotent).
void InitCatalog(sqlite3* db, const std::string& database, const std::string& schema = "main");

std::optional<TableMeta> LoadTable(sqlite3* db, const std::string& schema,
                                   const std::string& database, const std::string& name);
// The same through the connection's kept statements.
std::optional<TableMeta> LoadTable(StatementCache& statements, const std::string& schema,
                                   const std::string& database, const std::string& name);
// The object of any kind with that name (id, xtype trimmed), if any.
struct ObjectRow {
  std::int64_t id = 0;
  std::string name, xtype;
  std::int64_t parent = 0;
};
std::optional<ObjectRow> FindObject(sqlite3* db, const std::string& schema,
                                    const std::string& name);

std::int64_t NextObjectId(sqlite3* db, const std::string& schema);
void InsertObject(sqlite3* db, const std::string& schema, std::int64_t id, const std::string& name,
                  const std::string& xtype, std::int64_t parent);
void InsertComment(sqlite3* db, const std::string& schema, std::int64_t id,
                   const std::string& text);
void InsertColumn(sqlite3* db, const std::string& schema, std::int64_t table_id, int colorder,
                  const ColumnMeta& c, std::int64_t default_id);
void DeleteObjectTree(sqlite3* db, const std::string& schema, std::int64_t id);

// A constraint name's hexadecimal tail, as SQL Server generates one (PK__T__1A2B3C4D).
std::string ConstraintSuffix(std::int64_t id);

// Runs SQL without results; throws SqlException carrying the SQLite message.
void Exec(sqlite3* db, const std::string& sql);
std::string QuoteIdent(const std::string& name);   // "name" with quotes doubled
std::string QuoteString(const std::string& text);  // 'text' with quotes doubled

}  // namespace standin
