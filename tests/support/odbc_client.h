// A minimal raw-ODBC client (wide API) for the stand-in's own tests: connect, run a statement
// with bound parameters, read every result as text, transactions, cancel.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/odbc/odbc.h"

namespace ortanvel::testing {

struct DiagRecord {
  std::string sqlstate;
  int native = 0;
  std::string message;
};

class OdbcFailure : public std::runtime_error {
 public:
  OdbcFailure(const std::string& what, std::vector<DiagRecord> records);
  const std::vector<DiagRecord>& records() const noexcept { return records_; }
  std::string sqlstate() const { return records_.empty() ? "" : records_[0].sqlstate; }
  int native() const { return records_.empty() ? 0 : records_[0].native; }

 private:
  std::vector<DiagRecord> records_;
};

struct ColumnDesc {
  std::string name;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
};

// Values as text (binary as 0x + upper-case hex), NULL as nullopt.
using Cell = std::optional<std::string>;

struct OdbcResult {
  std::vector<ColumnDesc> columns;
  std::vector<std::vector<Cell>> rows;
  SQLLEN row_count = -1;
  std::vector<DiagRecord> infos;  // informational messages of the call that opened this result
};

struct OdbcParam {
  enum class Kind { WideText, WideLongText, Text, LongText, Int, Double, Timestamp, Binary };
  Kind kind = Kind::WideText;
  std::optional<std::string> value;  // UTF-8 text, a number, "YYYY-MM-DD HH:MM:SS.mmm", raw bytes
  SQLULEN size = 0;                  // column size; 0 picks one from the value

  static OdbcParam Of(Kind kind, std::optional<std::string> value, SQLULEN size = 0) {
    return OdbcParam{kind, std::move(value), size};
  }
};

struct CallResult {
  std::vector<OdbcResult> results;
  std::optional<int> status;  // the procedure's return status, once the results are read
};

class OdbcClient {
 public:
  // Throws OdbcFailure with every diagnostic record.
  explicit OdbcClient(const std::string& connection_string);
  ~OdbcClient();
  OdbcClient(const OdbcClient&) = delete;
  OdbcClient& operator=(const OdbcClient&) = delete;

  // SQLExecDirect (SQLPrepare + SQLExecute when `prepared`), then every result set.
  std::vector<OdbcResult> Execute(const std::string& sql,
                                  const std::vector<OdbcParam>& params = {});
  // One SQLPrepare, then one SQLExecute per parameter set; the results of each run.
  std::vector<std::vector<OdbcResult>> ExecutePrepared(
      const std::string& sql, const std::vector<std::vector<OdbcParam>>& runs);
  // Executes and fetches nothing; then SQLCancel, or just SQLFreeHandle with the results still
  // pending. Either way FreeTDS sends an attention.
  void ExecuteAndAbandon(const std::string& sql, bool cancel);
  // "{? = call procedure(?, ...)}": FreeTDS sends an RPC by name; the status comes back in the
  // first parameter.
  CallResult CallForStatus(const std::string& procedure, const std::vector<OdbcParam>& params);
  // SQLPrimaryKeys (FreeTDS calls sp_pkeys by name).
  std::vector<OdbcResult> PrimaryKeys(const std::string& table);
  void SetQueryTimeout(int seconds);
  void SetAutocommit(bool on);
  void Commit();
  void Rollback();
  std::string Info(SQLUSMALLINT info_type);

 private:
  std::vector<OdbcResult> ReadResults(SQLHSTMT stmt, SQLRETURN rc);
  SQLHSTMT NewStatement();

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  int query_timeout_ = 0;
};

}  // namespace ortanvel::testing
