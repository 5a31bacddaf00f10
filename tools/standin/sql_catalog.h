// The catalogue kept inside each database file: SYSOBJECTS, SYSCOLUMNS and SYSCOMMENTS as real
// tables, with the SQL Server type of every column. Read on every use, never cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/standin/sql_types.h"

struct sqlite3;

namespace standin {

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
