// The SQL text of posts: the UPDATE of one row found by its key or its original values, and
// several rows' posts in one batch. Text only: the data layer's posting sends it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ortanvel::detail {

// How a column of the post's row compares and binds.
enum class ColumnKind {
  kText,        // text, numbers, dates: compared as the text the server produced
  kLongText,    // text/ntext: '=' is refused on them, compared as NVARCHAR(MAX)
  kFloat,       // float and real: compared as the number
  kBinary,      // binary and varbinary
  kLongBinary,  // image: compared as VARBINARY(MAX)
};

// A column as the post sees it: its name, kind and (for the key) its value as read, nullopt for
// NULL.
struct RowValue {
  std::string column;
  ColumnKind kind = ColumnKind::kText;
  std::optional<std::string> value;
};

struct UpdateParameter {
  enum class Type { kText, kLongText, kFloat, kVarBinary, kLongVarBinary };
  Type type = Type::kText;
  std::string value;  // text or bytes
  double number = 0;  // kFloat
  bool operator==(const UpdateParameter&) const = default;
};

// The same post as one row of a set-based update: the table (alias R) joined with the posts'
// values (alias V, one row each, its columns named by `value_names` in the order of the post's
// parameters). Only for a post whose condition names every column it changes (a post by its
// values, not by a key).
struct SetRow {
  std::string table;        // quoted
  std::string value_names;  // "N1, O1, O2": the new values, then the condition's values
  std::string assignments;  // "[C] = V.N1, [D] = NULL"
  std::string join;         // "R.[A] = V.O1 AND R.[B] IS NULL"
  // Hashes of the row's values in the condition's columns before and after the post.
  std::size_t old_hash = 0, new_hash = 0;
  bool changes_nothing = false;  // every new value is the value as read
};

struct RowUpdate {
  std::string sql;                          // markers `?`, one per parameter
  std::vector<UpdateParameter> parameters;  // in the order of their markers
  // SELECT COUNT(*) of the rows the update's condition matches, and its parameters.
  std::string count_sql;
  std::vector<UpdateParameter> count_parameters;
  std::optional<SetRow> set_row;
};

// UPDATE <table> SET <each new value> WHERE <each key column equals its value as read>. The new
// values are text (long text for a long-text column or a value past the short-text limit), a
// nullopt new value is NULL; a NULL key value compares with IS NULL. `table` holds the parts of the
// table's name.
RowUpdate BuildRowUpdate(const std::vector<std::string>& table, const std::vector<RowValue>& set,
                         const std::vector<RowValue>& where);

// The update and, right after it in the same batch, the count of rows it changed: exact whatever
// SET NOCOUNT says, and not counting the rows of triggers. The count is the batch's last result.
std::string CountedUpdateBatch(const RowUpdate& update);

// Several posts in one request, in their order. A post on its own is in a transaction of its own
// that commits when its update changed exactly the rows its condition matched (by a primary key:
// one row; else the rows identical in the selected columns, counted first) and rolls back
// otherwise; a row that fails skips the rows after it. Posts by their values from `set_from` on
// go in runs (SetRunEnd) of one set-based update each, in one transaction that commits only when
// the update is what the same posts one after the other would do: every post matches a row, no
// row matches two posts, and no row matches a post's values once the run is written (a post's new
// values meeting a later post's condition, or writing what it read). Anything else, a server
// error included, rolls the run back and declines it: it reports the run's first row as FAILED
// and DECLINED 1, and the rows from there are to be sent again, the run's posts on their own.
// The batch ends with one result row: FAILED (the 1-based position of the failed or declined row
// in the batch, 0 when none), MATCHED and CHANGED (a failed row's counts), DECLINED.
RowUpdate BuildPostBatch(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t end,
                         bool by_primary_key, std::size_t set_from = 0);
// Where the batch that starts at `begin` ends: at most `rows` rows and as many parameters as a
// request takes.
std::size_t PostBatchEnd(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t rows,
                         bool by_primary_key, std::size_t set_from = 0);
// Where the run of posts for one set-based update that starts at `begin` ends, at most at `end`;
// `begin` itself when that post goes on its own (no set row, or it writes what it read). A run's
// posts share their statement's shape, and none meets the values an earlier one of the run read or
// wrote (by hash: a collision only ends the run sooner).
std::size_t SetRunEnd(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t end);
// SQL Server takes at most 2100 parameters in one request.
constexpr std::size_t kMaxRequestParameters = 2000;

struct PostBatchOutcome {
  bool reported = false;
  long long failed_row = 0;  // 1-based in the batch; 0 when every row was written
  long long matched = 0, changed = 0;
  bool declined = false;  // failed_row starts a set-based run that was not written
};

// Text longer than this (in UTF-16 units) binds as long text, so it is never cut.
constexpr std::size_t kShortTextLimit = 4000;

}  // namespace ortanvel::detail
