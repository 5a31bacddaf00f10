// Statement-text parsing behind Query, as free functions the tests can reach.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ortanvel::detail {

struct ParsedStatement {
  std::string text;                     // each `:NAME` replaced by `?`
  std::vector<std::string> parameters;  // the names, in the order of their markers
};

// `:NAME` outside '...' literals, "..." and [...] identifiers and comments is a parameter;
// `::` is not.
ParsedStatement ParseParameters(std::string_view sql);

// The parts of the table name after the first top-level FROM: "DB..T" -> {"DB", "", "T"},
// "[A]]B]" -> {"A]B"}. Empty when the text has no FROM clause.
std::vector<std::string> ParseFromTable(std::string_view sql);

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

// Whether the text runs the same with another statement before it in its batch: false for a
// CREATE or ALTER of a procedure, function, trigger, view (and the like), which must open its
// batch, and for a text that does not open with a statement keyword (a procedure called by name).
bool MayFollowAStatement(std::string_view sql);

// What a request appends to read @@TRANCOUNT after its text, and the column it names. The leading
// ";" ends whatever statement the text leaves unended.
inline constexpr std::string_view kTransactionCountColumn = "ORTANVEL_TRANCOUNT";
inline constexpr std::string_view kTransactionCountTrailer =
    "\r\n;SELECT @@TRANCOUNT AS ORTANVEL_TRANCOUNT";

// Whether a statement may have another appended in its request: it may follow a statement
// (MayFollowAStatement) and leaves no literal, identifier or comment open.
bool MayCarryTrailer(std::string_view sql);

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

// A number written as text: blanks around it, an optional sign, digits with an optional
// decimal point and exponent. nullopt for anything else.
std::optional<double> ParseFloatText(std::string_view text);

// Values written as T-SQL literals, for showing a statement that is not sent: N'...' with each
// quote doubled, 0x followed by the bytes in hex.
std::string TextLiteral(std::string_view value);
std::string BinaryLiteral(std::string_view bytes);
// `text` with each `?` marker outside literals, quoted identifiers and comments replaced by the
// next of `literals`, in order; a marker past the last literal stays.
std::string FillMarkers(std::string_view text, const std::vector<std::string>& literals);

}  // namespace ortanvel::detail
