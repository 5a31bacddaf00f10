// Editing the current row's columns and posting them back to the table of the statement's FROM
// clause: a post in a transaction of its own that changes exactly the row it was read from, or,
// with cached updates, the kept posts written in batches. Query's rows are edited in place.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/odbc/connection.h"
#include "db/odbc/odbc.h"
#include "db/odbc/rows.h"
#include "db/tsql/row_update.h"

namespace ortanvel {

class PostTransaction;
class TwinIndex;

class Posting {
 public:
  // `rows` and `current` are the query's rows as read and its current row.
  Posting(Connection& connection, RowSet& rows, std::size_t& current);
  Posting(const Posting&) = delete;
  Posting& operator=(const Posting&) = delete;

  // Starts the edit of the current row: no column set yet.
  void Edit();
  // Ends the edit without a post (the current row moved).
  void EndEdit() noexcept { editing_ = false; }
  // The value set for `column` since Edit, nullptr when none (or not editing).
  const std::string* Pending(std::size_t column) const noexcept;
  // Throws OdbcError unless editing.
  void Set(std::size_t column, std::string value);
  // Ends the edit and drops the kept posts (the query closed).
  void Close() noexcept;

  // `text` is the statement the rows were read with: its FROM clause names the table.
  void Post(std::string_view text);
  void SetCachedUpdates(bool cached);
  void ApplyUpdates(std::string_view text, std::size_t rows_per_request);
  std::vector<std::pair<std::string, std::size_t>> UpdateRequestsText(std::string_view text,
                                                                      std::size_t rows_per_request);

 private:
  // Posts kept for ApplyUpdates: the row and its new values.
  struct CachedPost {
    std::size_t row = 0;
    std::vector<std::optional<std::string>> values;
  };
  // The columns that find the post's row again.
  struct RowKeyColumns {
    std::vector<std::size_t> columns;
    bool primary = false;  // the table's primary key; else every selected column
  };
  // What a post found: the rows its condition matched inside its transaction, and the rows its
  // update changed.
  struct PostCount {
    long long matched = 0;
    long long changed = 0;
  };
  // Ends the edit when the post is over, however it ends.
  struct EditEnd {
    Posting& posting;
    ~EditEnd() {
      posting.editing_ = false;
      posting.pending_.clear();
    }
  };

  bool AtEnd() const noexcept { return current_ >= rows_.rows; }
  // The columns set since Edit, in column order.
  std::vector<std::size_t> PendingColumns() const {
    std::vector<std::size_t> changed;
    for (std::size_t c = 0; c < pending_.size(); ++c)
      if (pending_[c]) changed.push_back(c);
    return changed;
  }
  std::vector<std::string> PrimaryKey(SQLHDBC dbc, const std::vector<std::string>& parts);
  RowKeyColumns RowKey(SQLHDBC dbc, const std::vector<std::string>& parts);
  std::optional<std::string> NewValue(std::size_t column) const;
  detail::RowUpdate BuildUpdate(const std::vector<std::string>& parts,
                                const std::vector<std::size_t>& changed,
                                const std::vector<std::size_t>& key) const;
  long long RunCounting(SQLHDBC dbc, const std::string& sql,
                        const std::vector<detail::UpdateParameter>& parameters,
                        PostTransaction& transaction);
  PostCount RunUpdate(SQLHDBC dbc, const detail::RowUpdate& update, bool by_primary_key);
  // The posted values into the rows read: the current row and, when the update changed several
  // rows, those of the result identical to it (found through `twins` when given).
  void KeepPosted(const RowKeyColumns& key, const std::vector<std::size_t>& changed, long long rows,
                  TwinIndex* twins = nullptr);
  detail::PostBatchOutcome RunUpdates(SQLHDBC dbc, const detail::RowUpdate& batch,
                                      const std::vector<std::string>& parts);
  std::vector<detail::RowUpdate> KeptUpdates(const std::vector<CachedPost>& posts,
                                             const std::vector<std::string>& parts,
                                             const RowKeyColumns& key,
                                             std::vector<std::vector<std::size_t>>& changed_of);
  void ReplayPosts(const RowSet& read, const std::vector<CachedPost>& posts,
                   const std::vector<std::vector<std::size_t>>& changed_of,
                   const RowKeyColumns& key, std::size_t written);

  Connection& connection_;
  RowSet& rows_;
  std::size_t& current_;
  bool editing_ = false;
  std::vector<std::optional<std::string>> pending_;
  bool cached_updates_ = false;
  std::vector<CachedPost> cached_;
  // Primary-key columns by table, looked up once per query.
  std::map<std::string, std::vector<std::string>> primary_keys_;
};

}  // namespace ortanvel
