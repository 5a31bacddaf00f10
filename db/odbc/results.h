// The ways a request's results are read, each a consumer of its own (db/odbc/request.h): a new way
// of reading a result is a new consumer here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/odbc/request.h"
#include "db/odbc/rows.h"
#include "db/tsql/row_update.h"

namespace ortanvel {

// What reads rows into a row set: whether it kept a result there.
class RowSetConsumer : public ResultConsumer {
 public:
  RowSetConsumer(RowReader& reader, RowSet& rows) : reader_(reader), rows_(rows) {}
  bool Kept() const noexcept { return kept_; }

 protected:
  ~RowSetConsumer() = default;
  RowReader& reader_;
  RowSet& rows_;
  bool kept_ = false;
};

// The first result with columns, its rows read into `rows`; the later results' rows are left to
// the driver. Kept(): a result with columns came.
class FirstRowSet final : public RowSetConsumer {
 public:
  using RowSetConsumer::RowSetConsumer;
  void Take(SQLHSTMT stmt, SQLSMALLINT column_count,
            std::vector<DiagnosticRecord>& errors) override;
};

// Every result's rows read past, none kept: the memory used does not grow with the result.
class RowsReadPast final : public ResultConsumer {
 public:
  void Take(SQLHSTMT stmt, SQLSMALLINT column_count,
            std::vector<DiagnosticRecord>& errors) override;
};

// Every result's rows read past, except that the last result is kept in `rows` when it is the
// count of open transactions a request's trailer reads (detail::kTransactionCountTrailer).
// Kept(): the last result was the count.
class TrailingTransactionCount final : public RowSetConsumer {
 public:
  using RowSetConsumer::RowSetConsumer;
  void Take(SQLHSTMT stmt, SQLSMALLINT column_count,
            std::vector<DiagnosticRecord>& errors) override;
};

// The number in the first column of the first row of the last result with columns: a post's
// count. A result without a row, or with a NULL there, gives none.
class LastResultCount final : public ResultConsumer {
 public:
  void Take(SQLHSTMT stmt, SQLSMALLINT column_count,
            std::vector<DiagnosticRecord>& errors) override;
  std::optional<long long> Count() const noexcept { return count_; }

 private:
  std::optional<long long> count_;
};

// How a batch of posts ended (detail::BuildPostBatch): the first row of a result of four columns
// or more, FAILED, MATCHED, CHANGED and DECLINED.
class PostBatchReport final : public ResultConsumer {
 public:
  void Take(SQLHSTMT stmt, SQLSMALLINT column_count,
            std::vector<DiagnosticRecord>& errors) override;
  const detail::PostBatchOutcome& Outcome() const noexcept { return outcome_; }

 private:
  detail::PostBatchOutcome outcome_;
};

// The column names of SQLPrimaryKeys' rows, in the order the rows come (by key sequence).
class PrimaryKeyColumns final : public ResultConsumer {
 public:
  void Take(SQLHSTMT stmt, SQLSMALLINT column_count,
            std::vector<DiagnosticRecord>& errors) override;
  std::vector<std::string>& Names() noexcept { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace ortanvel
