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

struct RowUpdate {
  std::string sql;                          // markers `?`, one per parameter
  std::vector<UpdateParameter> parameters;  // in the order of their markers
  // SELECT COUNT(*) of the rows the update's condition matches, and its parameters.
  std::string count_sql;
  std::vector<UpdateParameter> count_parameters;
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

// Several posts in one request, each row's in a transaction of its own that commits when its
// update changed exactly the rows its condition matched (by a primary key: one row; else the rows
// identical in the selected columns, counted first) and rolls back otherwise; a row that fails
// skips the rows after it. The batch ends with one result row: FAILED (the 1-based position of the
// failed row in the batch, 0 when none), MATCHED and CHANGED (that row's counts).
RowUpdate BuildPostBatch(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t end,
                         bool by_primary_key);
// Where the batch that starts at `begin` ends: at most `rows` rows and as many parameters as a
// request takes.
std::size_t PostBatchEnd(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t rows,
                         bool by_primary_key);
// SQL Server takes at most 2100 parameters in one request.
constexpr std::size_t kMaxRequestParameters = 2000;

struct PostBatchOutcome {
  bool reported = false;
  long long failed_row = 0;  // 1-based in the batch; 0 when every row was written
  long long matched = 0, changed = 0;
};

// Text longer than this (in UTF-16 units) binds as long text, so it is never cut.
constexpr std::size_t kShortTextLimit = 4000;

}  // namespace ortanvel::detail
