// Query: statement text and parameters, all rows read at once, edit and post of the current row.
#include "db/odbc/query.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>

#include "db/ascii.h"
#include "db/odbc/cancellation.h"
#include "db/odbc/diagnostics.h"
#include "db/odbc/error.h"
#include "db/odbc/failed_batch_drain.h"
#include "db/odbc/handle.h"
#include "db/odbc/session.h"
#include "db/odbc/watched_statement.h"
#include "db/text.h"
#include "db/tsql/identifier.h"
#include "db/tsql/row_update.h"
#include "db/tsql/statement_text.h"

namespace ortanvel {
namespace {

using detail::kShortTextLimit;
constexpr std::size_t kChunkChars = 4096;

bool IsBinaryType(SQLSMALLINT t) {
  return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}
bool IsFloatType(SQLSMALLINT t) { return t == SQL_FLOAT || t == SQL_DOUBLE || t == SQL_REAL; }
bool IsLongTextType(SQLSMALLINT t) { return t == SQL_WLONGVARCHAR || t == SQL_LONGVARCHAR; }
// CHAR and NCHAR: the server pads their values with blanks to the declared width.
bool IsFixedTextType(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_WCHAR; }

// A result whose columns all have a short declared size is read a block of rows per fetch, each
// column into an array of its own; one with a long (or unknown) column is read row by row.
constexpr std::size_t kBlockRows = 256;
constexpr std::size_t kBlockBytes = 1024 * 1024;
// The widest value read in a block: a short column's text or bytes.
constexpr SQLULEN kBlockMaxChars = 4000;
constexpr SQLULEN kBlockMaxBytes = 8000;
// Room past a column's declared size, so that no rendering of a value fills it.
constexpr SQLULEN kBlockMarginChars = 16;

// SQL Server's time(n) and datetimeoffset(n), as its drivers report them.
constexpr SQLSMALLINT kSsTime2 = -154;
constexpr SQLSMALLINT kSsTimestampOffset = -155;

// Types whose text the driver renders in at most their declared size or display size.
bool IsShortRenderedType(SQLSMALLINT t) {
  switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_GUID:
    case kSsTime2:
    case kSsTimestampOffset:
      return true;
    default:
      return false;
  }
}

// How one column is read in a block: the C type it is read as (the same as row by row) and the
// bytes a value takes in its array, the terminator's room included.
struct BlockColumn {
  SQLSMALLINT c_type = SQL_C_WCHAR;
  SQLLEN width = 0;
  std::size_t offset = 0;  // of its array in the block's data
};

// The block column for a described column; nullopt when it reads only row by row.
std::optional<BlockColumn> BlockColumnFor(SQLHSTMT stmt, SQLUSMALLINT n, SQLSMALLINT type,
                                          SQLULEN size) {
  if (IsFloatType(type)) return BlockColumn{SQL_C_DOUBLE, static_cast<SQLLEN>(sizeof(double))};
  if (type == SQL_BINARY || type == SQL_VARBINARY) {
    if (size == 0 || size > kBlockMaxBytes) return std::nullopt;
    return BlockColumn{SQL_C_BINARY, static_cast<SQLLEN>(size)};
  }
  if (!IsShortRenderedType(type)) return std::nullopt;
  SQLLEN display = 0;
  if (!SQL_SUCCEEDED(
          SQLColAttributeW(stmt, n, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display)) ||
      display < 0)
    return std::nullopt;
  const SQLULEN chars = std::max(size, static_cast<SQLULEN>(display));
  if (chars == 0 || chars > kBlockMaxChars) return std::nullopt;
  return BlockColumn{SQL_C_WCHAR,
                     static_cast<SQLLEN>((chars + kBlockMarginChars + 1) * sizeof(char16_t))};
}

// Reads a statement's remaining results, so freeing it sends the server no cancel.
void DrainResults(SQLHSTMT stmt) {
  for (int guard = 0; guard < 100000; ++guard) {
    const SQLRETURN rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) break;
    if (rc == SQL_ERROR && ReadDiagnostics(SQL_HANDLE_STMT, stmt).empty()) break;
  }
}

std::string FormatDouble(double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// The table name as the statement wrote it, for messages.
std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '.';
    out += parts[k];
  }
  return out;
}

struct Column {
  std::string name;
  SQLSMALLINT sql_type = 0;
};

// Every cell of every row in one text arena: no allocation per field. A floating-point value is
// kept as the number it arrived as, and written as text only when it is read as text.
struct Cell {
  std::size_t offset = 0;
  std::size_t length = 0;
  double number = 0;
  bool null = true;
  bool is_number = false;
};

struct RowSet {
  std::vector<Column> columns;
  std::vector<Cell> cells;  // row-major
  std::string arena;
  std::size_t rows = 0;

  const Cell& At(std::size_t row, std::size_t column) const {
    return cells[row * columns.size() + column];
  }
  // The cell's value as text (a null one as "").
  std::string Text(const Cell& c) const {
    if (c.is_number) return FormatDouble(c.number);
    return std::string(TextView(c));
  }
  // The same for a cell that holds text.
  std::string_view TextView(const Cell& c) const {
    return std::string_view(arena).substr(c.offset, c.length);
  }
  bool Equals(const Cell& c, std::string_view value) const {
    return c.is_number ? FormatDouble(c.number) == value : TextView(c) == value;
  }
  bool Same(const Cell& a, const Cell& b) const {
    if (a.null || b.null) return a.null == b.null;
    if (a.is_number && b.is_number) return a.number == b.number;
    if (!a.is_number && !b.is_number) return TextView(a) == TextView(b);
    return Text(a) == Text(b);
  }
  void Set(std::size_t row, std::size_t column, std::string_view value) {
    Cell& c = cells[row * columns.size() + column];
    c.offset = arena.size();
    c.length = value.size();
    c.null = false;
    c.is_number = false;
    arena.append(value);
  }
  void Clear() {
    columns.clear();
    cells.clear();
    arena.clear();
    rows = 0;
  }
};

// A parameter's value and the buffers ODBC reads it from while the statement runs.
class ParamImpl final : public Param {
 public:
  enum class Kind { Null, Text, LongText, Float };

  void SetAsString(std::string value) override {
    wide_ = ToUtf16(value);
    kind_ = wide_.size() <= kShortTextLimit ? Kind::Text : Kind::LongText;
  }
  void SetAsLongText(std::string value) override {
    wide_ = ToUtf16(value);
    kind_ = Kind::LongText;
  }
  void SetAsFloat(double value) override {
    number_ = value;
    kind_ = Kind::Float;
  }
  void SetNull() override {
    wide_.clear();
    kind_ = Kind::Null;
  }

  // Binds as marker `position`; `indicator` must live until the statement has run.
  void Bind(SQLHSTMT stmt, SQLUSMALLINT position, SQLLEN& indicator) {
    SQLRETURN rc;
    switch (kind_) {
      case Kind::Float:
        indicator = 0;
        rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                              &number_, 0, &indicator);
        break;
      case Kind::Text:
      case Kind::LongText: {
        const SQLULEN chars = std::max<SQLULEN>(wide_.size(), 1);
        indicator = static_cast<SQLLEN>(wide_.size() * sizeof(char16_t));
        rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_WCHAR,
                              kind_ == Kind::Text ? SQL_WVARCHAR : SQL_WLONGVARCHAR, chars, 0,
                              wide_.data(), indicator, &indicator);
        break;
      }
      case Kind::Null:
      default:
        indicator = SQL_NULL_DATA;
        rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                              wide_.data(), 0, &indicator);
        break;
    }
    CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "Binding a parameter");
  }

  std::string Literal() const {
    switch (kind_) {
      case Kind::Float:
        return FormatDouble(number_);
      case Kind::Text:
      case Kind::LongText:
        return detail::TextLiteral(ToUtf8(wide_));
      case Kind::Null:
      default:
        return "NULL";
    }
  }

 private:
  Kind kind_ = Kind::Null;
  std::u16string wide_;
  double number_ = 0;
};

std::string LiteralOf(const detail::UpdateParameter& p) {
  using Type = detail::UpdateParameter::Type;
  switch (p.type) {
    case Type::kVarBinary:
    case Type::kLongVarBinary:
      return detail::BinaryLiteral(p.value);
    case Type::kFloat:
      return FormatDouble(p.number);
    case Type::kText:
    case Type::kLongText:
    default:
      return detail::TextLiteral(p.value);
  }
}

detail::ColumnKind KindOf(SQLSMALLINT t) {
  if (IsLongTextType(t)) return detail::ColumnKind::kLongText;
  if (t == SQL_LONGVARBINARY) return detail::ColumnKind::kLongBinary;
  if (IsBinaryType(t)) return detail::ColumnKind::kBinary;
  if (IsFloatType(t)) return detail::ColumnKind::kFloat;
  return detail::ColumnKind::kText;
}

class PostTransaction;

// The parameters of one generated statement (the post's UPDATE) and the buffers ODBC reads them
// from, kept alive while it runs.
class Bindings {
 public:
  explicit Bindings(const std::vector<detail::UpdateParameter>& parameters) {
    using Type = detail::UpdateParameter::Type;
    for (const auto& p : parameters) {
      Slot& slot = slots_.emplace_back();
      switch (p.type) {
        case Type::kText:
        case Type::kLongText:
          slot.wide = ToUtf16(p.value);
          slot.c_type = SQL_C_WCHAR;
          slot.sql_type = p.type == Type::kText ? SQL_WVARCHAR : SQL_WLONGVARCHAR;
          slot.data = slot.wide.data();
          slot.size = static_cast<SQLLEN>(slot.wide.size() * sizeof(char16_t));
          slot.column_size = std::max<SQLULEN>(slot.wide.size(), 1);
          break;
        case Type::kVarBinary:
        case Type::kLongVarBinary:
          slot.bytes = p.value;
          slot.c_type = SQL_C_BINARY;
          slot.sql_type = p.type == Type::kVarBinary ? SQL_VARBINARY : SQL_LONGVARBINARY;
          slot.data = slot.bytes.data();
          slot.size = static_cast<SQLLEN>(slot.bytes.size());
          slot.column_size = std::max<SQLULEN>(slot.bytes.size(), 1);
          break;
        case Type::kFloat:
          slot.number = p.number;
          slot.c_type = SQL_C_DOUBLE;
          slot.sql_type = SQL_DOUBLE;
          slot.data = &slot.number;
          slot.size = 0;
          slot.column_size = 15;
          break;
      }
      slot.indicator = slot.size;
    }
  }

  void BindAll(SQLHSTMT stmt) {
    SQLUSMALLINT n = 0;
    for (Slot& slot : slots_)
      CheckOdbc(SQLBindParameter(stmt, ++n, SQL_PARAM_INPUT, slot.c_type, slot.sql_type,
                                 slot.column_size, 0, slot.data, slot.size, &slot.indicator),
                SQL_HANDLE_STMT, stmt, "Binding a parameter");
  }

 private:
  struct Slot {
    std::u16string wide;
    std::string bytes;
    double number = 0;
    SQLSMALLINT c_type = SQL_C_WCHAR, sql_type = SQL_WVARCHAR;
    SQLPOINTER data = nullptr;
    SQLLEN size = 0, indicator = 0;
    SQLULEN column_size = 1;
  };
  // A deque: the bound addresses stay put while more slots are added.
  std::deque<Slot> slots_;
};

}  // namespace

struct Query::Impl {
  explicit Impl(Connection& c) : connection(c) {}

  class FieldImpl final : public Field {
   public:
    FieldImpl(Impl& owner, std::size_t index) : owner_(owner), index_(index) {}
    const std::string& Name() const override { return owner_.rows.columns[index_].name; }
    bool IsNull() const override {
      if (owner_.editing && owner_.pending[index_]) return false;
      if (owner_.AtEnd()) return true;
      return owner_.rows.At(owner_.current, index_).null;
    }
    std::string AsString() const override {
      if (const Cell* cell = ReadCell()) return owner_.rows.Text(*cell);
      return std::string(Pending());
    }
    double AsFloat() const override {
      if (IsNull()) return 0;
      const Cell* cell = ReadCell();
      if (cell != nullptr && cell->is_number) return cell->number;
      const std::string text = cell != nullptr ? owner_.rows.Text(*cell) : std::string(Pending());
      if (const auto value = detail::ParseFloatText(text)) return *value;
      throw OdbcError("'" + text + "' is not a valid floating point value");
    }
    void SetAsString(std::string value) override {
      if (!owner_.editing)
        throw OdbcError("Field '" + Name() + "' can be changed only between Edit and Post.");
      owner_.pending[index_] = std::move(value);
    }

   private:
    // The value being edited, or "" past the end.
    std::string_view Pending() const {
      if (owner_.editing && owner_.pending[index_]) return *owner_.pending[index_];
      return {};
    }
    // The cell read, when no edit stands in front of it and it holds a value.
    const Cell* ReadCell() const {
      if ((owner_.editing && owner_.pending[index_]) || owner_.AtEnd()) return nullptr;
      const Cell& cell = owner_.rows.At(owner_.current, index_);
      return cell.null ? nullptr : &cell;
    }
    Impl& owner_;
    std::size_t index_;
  };

  Connection& connection;
  std::vector<std::string> lines;
  bool stored = false;

  bool parsed_valid = false;
  detail::ParsedStatement parsed;
  std::map<std::string, std::unique_ptr<ParamImpl>> params;  // by upper-case name

  bool active = false;
  RowSet rows;
  std::deque<FieldImpl> fields;
  std::size_t current = 0;

  bool editing = false;
  std::vector<std::optional<std::string>> pending;

  // Posts kept for ApplyUpdates: the row and its new values.
  struct CachedPost {
    std::size_t row = 0;
    std::vector<std::optional<std::string>> values;
  };
  bool cached_updates = false;
  std::vector<CachedPost> cached;
  // Primary-key columns by table, looked up once per query.
  std::map<std::string, std::vector<std::string>> primary_keys;

  // Reused across fields and rows.
  std::u16string wide_chunk = std::u16string(kChunkChars, u'\0');
  std::string byte_chunk = std::string(kChunkChars * 2, '\0');
  // The arrays a block of rows is fetched into, reused across results: each column's values, then
  // the lengths of every column, column after column.
  std::unique_ptr<char[]> block_data;
  std::size_t block_capacity = 0;
  std::vector<SQLLEN> block_lengths;
  SQLULEN block_fetched = 0;

  bool AtEnd() const { return current >= rows.rows; }

  void TextChanged() {
    Close();
    parsed_valid = false;
  }

  void Close() {
    active = false;
    editing = false;
    pending.clear();
    cached.clear();
    fields.clear();
    rows.Clear();
    current = 0;
  }

  std::string SentText() const {
    if (stored) return lines.empty() ? std::string() : lines.front();
    std::string text;
    for (const auto& line : lines) {
      text += line;
      text += "\r\n";
    }
    return text;
  }

  void EnsureParsed() {
    if (parsed_valid) return;
    // A stored text is sent as it is: Run converts it from `lines` without a copy here.
    parsed = stored ? detail::ParsedStatement{} : detail::ParseParameters(SentText());
    for (const auto& name : parsed.parameters) {
      auto& slot = params[ascii::ToUpper(name)];
      if (!slot) slot = std::make_unique<ParamImpl>();
    }
    parsed_valid = true;
  }

  // Registered with the connection's cancellation for as long as it lives; refused once that is
  // cancelled.
  WatchedStatement NewStatement(SQLHDBC dbc) {
    Cancellation* cancellation = connection.GetCancellation();
    if (cancellation != nullptr) cancellation->ThrowIfCancelled();
    SQLHANDLE s = nullptr;
    CheckOdbc(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_HANDLE_DBC, dbc,
              "Allocating a statement");
    WatchedStatement stmt(s, cancellation, session::LinkSocket(connection));
    // No statement time-out, except that with a deadline a statement gives up at the latest when
    // its driver's own time-out passes it: where a link cannot be cut (Windows), that still ends a
    // statement whose server answers neither it nor its cancel.
    const SQLULEN timeout =
        cancellation != nullptr ? cancellation->SecondsLeft().value_or(0) : SQLULEN{0};
    SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    return stmt;
  }

  // Diagnostics that are errors: warnings, PRINT, RAISERROR of severity 10 or less and context
  // changes are not, even where they share a failed result with an error.
  // Returns whether the driver gave any record.
  // Moves to the batch's next result; false at its end. unixODBC answers SQL_NO_DATA itself after
  // a first result that failed, so the rest of such a batch is read in the driver.
  static bool NextResult(SQLHDBC dbc, SQLHSTMT stmt, SQLRETURN& rc, bool first,
                         std::vector<DiagnosticRecord>& errors) {
    const SQLRETURN previous = rc;
    rc = SQLMoreResults(stmt);
    if (rc != SQL_NO_DATA) return true;
    if (previous == SQL_ERROR && first) {
      auto rest = DrainBatchInDriver(dbc, stmt);
      errors.insert(errors.end(), rest.begin(), rest.end());
    }
    return false;
  }

  static bool CollectErrors(SQLRETURN rc, SQLHSTMT stmt, std::vector<DiagnosticRecord>& errors) {
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA || rc == SQL_NEED_DATA) return false;
    auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
    const bool any = !records.empty();
    const std::size_t before = errors.size();
    for (auto& record : records) {
      if (IsInformational(record)) continue;
      errors.push_back(std::move(record));
    }
    if (rc == SQL_ERROR && errors.size() == before)
      errors.push_back({"HY000", 0, "The statement failed without a message from the driver."});
    return any;
  }

  void FailOn(std::vector<DiagnosticRecord>& errors) {
    for (const auto& e : errors)
      if (IsLinkLost(e.sqlstate)) connection.MarkLinkLost();
    throw ErrorFromRecords(errors, "The statement failed.");
  }

  // SQLGetData into buffer until the value ends: a NULL leaves the cell null, an error is collected
  // and ends the value, and take(length) keeps each chunk and says whether more follows.
  template <class Take>
  static void GetDataInChunks(SQLHSTMT stmt, SQLUSMALLINT n, SQLSMALLINT c_type, SQLPOINTER buffer,
                              SQLLEN size, Cell& cell, std::vector<DiagnosticRecord>& errors,
                              Take&& take) {
    for (;;) {
      SQLLEN length = 0;
      const SQLRETURN rc = SQLGetData(stmt, n, c_type, buffer, size, &length);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        CollectErrors(rc, stmt, errors);
        break;
      }
      if (length == SQL_NULL_DATA) break;
      cell.null = false;
      if (!take(length)) break;
    }
  }

  // Whether the current result's one column is the count the request's trailer reads.
  static bool IsTransactionCountColumn(SQLHSTMT stmt) {
    SQLWCHAR name[64] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLColAttributeW(stmt, 1, SQL_DESC_NAME, name, sizeof(name), &length, nullptr)))
      return false;
    const std::u16string_view got(reinterpret_cast<const char16_t*>(name),
                                  static_cast<std::size_t>(length) / sizeof(SQLWCHAR));
    return ToUtf8(got) == detail::kTransactionCountColumn;
  }

  // Reads past the current result's rows, keeping none: errors among them are still collected.
  static void SkipRows(SQLHSTMT stmt, std::vector<DiagnosticRecord>& errors) {
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        CollectErrors(rc, stmt, errors);
        break;
      }
    }
  }

  // Reads the current result's rows into `rows` (the first result with columns only).
  void ReadRows(SQLHSTMT stmt, SQLSMALLINT column_count, std::vector<DiagnosticRecord>& errors) {
    rows.columns.resize(static_cast<std::size_t>(column_count));
    std::optional<std::vector<BlockColumn>> block(std::in_place);
    for (SQLSMALLINT i = 1; i <= column_count; ++i) {
      SQLWCHAR name[256];
      SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      CheckOdbc(SQLDescribeColW(stmt, static_cast<SQLUSMALLINT>(i), name, 256, &name_length, &type,
                                &size, &digits, &nullable),
                SQL_HANDLE_STMT, stmt, "Describing a column");
      Column& column = rows.columns[static_cast<std::size_t>(i - 1)];
      column.name = ToUtf8(
          std::u16string_view(reinterpret_cast<const char16_t*>(name),
                              std::min<std::size_t>(static_cast<std::size_t>(name_length), 255)));
      column.sql_type = type;
      if (block) {
        if (auto b = BlockColumnFor(stmt, static_cast<SQLUSMALLINT>(i), type, size))
          block->push_back(*b);
        else
          block.reset();
      }
    }
    if (block && ReadBlocks(stmt, *block, errors)) return;
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        CollectErrors(rc, stmt, errors);
        break;
      }
      for (std::size_t c = 0; c < rows.columns.size(); ++c) ReadCell(stmt, c, errors);
      ++rows.rows;
    }
  }

  // Takes the statement's column bindings and block size back to one row and none, however the
  // read ends, so that it keeps no pointer into the block's arrays.
  struct BlockBinding {
    SQLHSTMT stmt;
    ~BlockBinding() {
      SQLFreeStmt(stmt, SQL_UNBIND);
      SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
      SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    }
  };

  // Reads the current result a block of rows per fetch, each column bound to an array; false
  // when the driver refuses the binding before any row is fetched (the result is then read row
  // by row). Every value reads as it does row by row; a value that would not fit its array (its
  // declared size makes that impossible) is an error, never a cut value.
  bool ReadBlocks(SQLHSTMT stmt, std::vector<BlockColumn>& columns,
                  std::vector<DiagnosticRecord>& errors) {
    std::size_t row_bytes = 0;
    for (const auto& c : columns)
      row_bytes += static_cast<std::size_t>(c.width) + alignof(std::max_align_t) + sizeof(SQLLEN);
    const std::size_t block_rows =
        std::clamp<std::size_t>(kBlockBytes / std::max<std::size_t>(row_bytes, 1), 1, kBlockRows);
    std::size_t bytes = 0;
    for (auto& c : columns) {
      c.offset = bytes;
      bytes += static_cast<std::size_t>(c.width) * block_rows;
      bytes = (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
              alignof(std::max_align_t);
    }
    if (block_capacity < bytes) {
      block_data = std::make_unique_for_overwrite<char[]>(bytes);
      block_capacity = bytes;
    }
    block_lengths.resize(columns.size() * block_rows);

    const BlockBinding binding{stmt};
    if (SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block_rows),
                        0) != SQL_SUCCESS ||
        SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &block_fetched, 0) != SQL_SUCCESS)
      return false;
    for (std::size_t c = 0; c < columns.size(); ++c)
      if (SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), columns[c].c_type,
                     block_data.get() + columns[c].offset, columns[c].width,
                     &block_lengths[c * block_rows]) != SQL_SUCCESS)
        return false;

    bool overflow = false;
    for (;;) {
      // A driver that ignores the block size fetches one row and leaves the count alone.
      block_fetched = std::numeric_limits<SQLULEN>::max();
      const SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        CollectErrors(rc, stmt, errors);
        break;
      }
      const std::size_t fetched =
          block_fetched == std::numeric_limits<SQLULEN>::max()
              ? 1
              : std::min<std::size_t>(static_cast<std::size_t>(block_fetched), block_rows);
      for (std::size_t r = 0; r < fetched; ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c)
          overflow |= !KeepBlockCell(columns[c], c, r, block_rows);
        ++rows.rows;
      }
      // A block cut short ends the result (or holds a row that failed): the errors that ended
      // it come with it. A full block's notes are those of its rows, which reading row by row
      // passes over too.
      if (rc == SQL_SUCCESS_WITH_INFO && fetched < block_rows) CollectErrors(rc, stmt, errors);
    }
    if (overflow)
      errors.push_back({"22001", 0, "A value did not fit the room its column's size gives it."});
    return true;
  }

  // Row r of column c of the block into the rows read, as ReadCell would have read it; false
  // when its length says it did not fit (the cell is then left null).
  bool KeepBlockCell(const BlockColumn& block, std::size_t c, std::size_t r,
                     std::size_t block_rows) {
    const SQLLEN length = block_lengths[c * block_rows + r];
    const char* value = block_data.get() + block.offset + r * static_cast<std::size_t>(block.width);
    Cell cell;
    cell.offset = rows.arena.size();
    bool fits = true;
    if (length == SQL_NULL_DATA) {
    } else if (length < 0 || length > block.width ||
               (block.c_type == SQL_C_WCHAR && length >= block.width)) {
      fits = false;
    } else if (block.c_type == SQL_C_DOUBLE) {
      std::memcpy(&cell.number, value, sizeof cell.number);
      cell.is_number = true;
      cell.null = false;
    } else if (block.c_type == SQL_C_BINARY) {
      rows.arena.append(value, static_cast<std::size_t>(length));
      cell.null = false;
    } else {
      AppendUtf8(rows.arena, std::u16string_view(reinterpret_cast<const char16_t*>(value),
                                                 static_cast<std::size_t>(length) / 2));
      cell.null = false;
      // Fixed-width text arrives without its padding: trailing blanks only, never leading ones.
      if (IsFixedTextType(rows.columns[c].sql_type))
        while (rows.arena.size() > cell.offset && rows.arena.back() == ' ') rows.arena.pop_back();
    }
    cell.length = rows.arena.size() - cell.offset;
    rows.cells.push_back(cell);
    return fits;
  }

  void ReadCell(SQLHSTMT stmt, std::size_t c, std::vector<DiagnosticRecord>& errors) {
    const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(c + 1);
    const SQLSMALLINT type = rows.columns[c].sql_type;
    Cell cell;
    cell.offset = rows.arena.size();
    if (IsFloatType(type)) {
      double value = 0;
      SQLLEN ind = 0;
      const SQLRETURN rc = SQLGetData(stmt, n, SQL_C_DOUBLE, &value, sizeof value, &ind);
      if (!SQL_SUCCEEDED(rc)) {
        CollectErrors(rc, stmt, errors);
      } else if (ind != SQL_NULL_DATA) {
        cell.number = value;
        cell.is_number = true;
        cell.null = false;
      }
    } else if (IsBinaryType(type)) {
      const auto size = static_cast<SQLLEN>(byte_chunk.size());
      GetDataInChunks(
          stmt, n, SQL_C_BINARY, byte_chunk.data(), size, cell, errors, [&](SQLLEN length) {
            const bool truncated = length == SQL_NO_TOTAL || length > size;
            rows.arena.append(byte_chunk.data(),
                              truncated ? byte_chunk.size() : static_cast<std::size_t>(length));
            return truncated;
          });
    } else {
      const auto size = static_cast<SQLLEN>(wide_chunk.size() * sizeof(char16_t));
      // Each chunk goes to UTF-8 as it comes, so a long value is held once. A chunk may end
      // between the two halves of a surrogate pair: its last unit then waits for the next chunk.
      std::optional<char16_t> held;
      bool first = true;
      GetDataInChunks(
          stmt, n, SQL_C_WCHAR, wide_chunk.data(), size, cell, errors, [&](SQLLEN length) {
            const bool truncated = length == SQL_NO_TOTAL || length >= size;
            if (first && truncated && length != SQL_NO_TOTAL)
              rows.arena.reserve(rows.arena.size() + static_cast<std::size_t>(length) / 2);
            first = false;
            std::u16string_view chunk(
                wide_chunk.data(), truncated ? wide_chunk.size() - 1
                                             : static_cast<std::size_t>(length) / sizeof(char16_t));
            if (held && !chunk.empty()) {
              const char16_t pair[2] = {*held, chunk.front()};
              const bool joined = chunk.front() >= 0xDC00 && chunk.front() <= 0xDFFF;
              AppendUtf8(rows.arena, std::u16string_view(pair, joined ? 2 : 1));
              if (joined) chunk.remove_prefix(1);
              held.reset();
            }
            if (truncated && !chunk.empty() && chunk.back() >= 0xD800 && chunk.back() <= 0xDBFF) {
              held = chunk.back();
              chunk.remove_suffix(1);
            }
            AppendUtf8(rows.arena, chunk);
            return truncated;
          });
      if (held) AppendUtf8(rows.arena, std::u16string_view(&*held, 1));
      // Fixed-width text arrives without its padding: trailing blanks only, never leading ones.
      if (IsFixedTextType(type))
        while (rows.arena.size() > cell.offset && rows.arena.back() == ' ') rows.arena.pop_back();
    }
    cell.length = rows.arena.size() - cell.offset;
    rows.cells.push_back(cell);
  }

  // Runs the text, walks every result, and keeps the rows of the first one that has columns (with
  // `keep_rows`; else every row is read past). `borrowed`, when given, is a stored text sent in
  // place of the holder's own.
  // With `count_transactions`, the request ends with a read of @@TRANCOUNT when the text can
  // carry it after itself; with `keep_rows` off, that count is then the only result kept.
  void Run(bool always_active, bool keep_rows = true,
           std::optional<std::string_view> borrowed = std::nullopt,
           bool count_transactions = false) {
    Close();
    EnsureParsed();
    SQLHDBC dbc = session::HandleLeavingPending(connection);
    const std::string_view body =
        borrowed ? *borrowed
        : stored ? (lines.empty() ? std::string_view() : std::string_view(lines.front()))
                 : std::string_view(parsed.text);
    // The session's SET LOCK_TIMEOUT and a transaction's opening travel at the head of the first
    // request that can carry them; an opening never inside sp_executesql.
    std::string head = session::PendingHead(connection);
    if (!head.empty() &&
        (!detail::MayFollowAStatement(body) ||
         (!parsed.parameters.empty() && session::TransactionOpeningPending(connection)))) {
      session::Settle(connection);
      head.clear();
    }
    const bool trailed = count_transactions && detail::MayCarryTrailer(body);
    WatchedStatement stmt = NewStatement(dbc);
    SQLHSTMT s = stmt.get();
    if (stored)
      CheckOdbc(SQLSetStmtAttrW(s, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0),
                SQL_HANDLE_STMT, s, "Switching off escape scanning");
    std::vector<SQLLEN> indicators(parsed.parameters.size());
    for (std::size_t i = 0; i < parsed.parameters.size(); ++i)
      params[ascii::ToUpper(parsed.parameters[i])]->Bind(s, static_cast<SQLUSMALLINT>(i + 1),
                                                         indicators[i]);
    // On one line with the text, so that the server's line numbers stay the text's own.
    std::u16string text = ToUtf16(body);
    if (!head.empty()) text.insert(0, ToUtf16(head + "; "));
    if (trailed) text += ToUtf16(detail::kTransactionCountTrailer);
    std::vector<DiagnosticRecord> errors;
    bool have_rows = false;
    SQLRETURN rc = SQLExecDirectW(s, reinterpret_cast<SQLWCHAR*>(text.data()),
                                  static_cast<SQLINTEGER>(text.size()));
    bool link_lost = false;
    for (bool first = true;;) {
      if (rc == SQL_INVALID_HANDLE) break;
      const std::size_t before = errors.size();
      const bool reported = CollectErrors(rc, s, errors);
      if (SQL_SUCCEEDED(rc)) {
        SQLSMALLINT column_count = 0;
        const SQLRETURN counted = SQLNumResultCols(s, &column_count);
        if (!SQL_SUCCEEDED(counted)) {
          CollectErrors(counted, s, errors);
          column_count = 0;
        }
        if (column_count > 0 && !keep_rows && trailed) {
          // Only the count, when it is the last result, is kept.
          rows.Clear();
          have_rows = column_count == 1 && IsTransactionCountColumn(s);
          if (have_rows) {
            ReadRows(s, column_count, errors);
          } else {
            SkipRows(s, errors);
          }
        } else if (column_count > 0 && !keep_rows) {
          SkipRows(s, errors);
        } else if (column_count > 0 && !have_rows) {
          ReadRows(s, column_count, errors);
          have_rows = true;
        }
      }
      // A failure without any record would repeat forever; a lost link ends the walk too.
      if (rc == SQL_ERROR && !reported) break;
      if (rc == SQL_ERROR && ConnectionDead(dbc)) {
        link_lost = true;
        break;
      }
      if (std::any_of(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end(),
                      [](const DiagnosticRecord& e) { return IsLinkLost(e.sqlstate); }))
        break;
      if (!NextResult(dbc, s, rc, first, errors)) break;
      first = false;
    }
    stmt.reset();
    if (link_lost) connection.MarkLinkLost();
    // A failed batch may not have run the session statement. With parameters the text runs
    // inside sp_executesql, whose SET options end with it, so the next request carries the
    // statement again.
    if (!head.empty()) session::HeadSent(connection, errors.empty() && parsed.parameters.empty());
    if (Cancellation* cancellation = connection.GetCancellation();
        cancellation != nullptr && cancellation->Cancelled()) {
      Close();
      cancellation->ThrowIfCancelled();
    }
    if (!errors.empty()) {
      Close();
      FailOn(errors);
    }
    if (have_rows || always_active) {
      active = true;
      for (std::size_t c = 0; c < rows.columns.size(); ++c) fields.emplace_back(*this, c);
    } else {
      rows.Clear();
    }
  }

  std::size_t ColumnIndex(std::string_view name) const {
    if (!active)
      throw OdbcError("Field '" + std::string(name) + "' cannot be read: the query is not open.");
    for (std::size_t c = 0; c < rows.columns.size(); ++c)
      if (ascii::EqualsNoCase(rows.columns[c].name, name)) return c;
    throw OdbcError("Field '" + std::string(name) + "' not found.");
  }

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
  void KeepPosted(const RowKeyColumns& key, const std::vector<std::size_t>& changed,
                  long long rows);
  // Ends the edit when the post is over, however it ends.
  struct EditEnd {
    Impl& impl;
    ~EditEnd() {
      impl.editing = false;
      impl.pending.clear();
    }
  };
  // The columns set since Edit, in column order.
  std::vector<std::size_t> PendingColumns() const {
    std::vector<std::size_t> changed;
    for (std::size_t c = 0; c < pending.size(); ++c)
      if (pending[c]) changed.push_back(c);
    return changed;
  }
  void Post();
  // The batch Post would send for the pending changes, its parameters written in as literals;
  // nullopt when Post would send none. Only the table's key is read.
  std::optional<std::string> PreviewPost();
  detail::PostBatchOutcome RunUpdates(SQLHDBC dbc, const detail::RowUpdate& batch);
  void ApplyUpdates(std::size_t rows_per_request);
  std::vector<std::pair<std::string, std::size_t>> PreviewUpdates(std::size_t rows_per_request);
  std::vector<detail::RowUpdate> KeptUpdates(const std::vector<CachedPost>& posts,
                                             const std::vector<std::string>& parts,
                                             const RowKeyColumns& key,
                                             std::vector<std::vector<std::size_t>>& changed_of);
  void ReplayPosts(const RowSet& read, const std::vector<CachedPost>& posts,
                   const std::vector<std::vector<std::size_t>>& changed_of,
                   const RowKeyColumns& key, std::size_t written);
};

std::vector<std::string> Query::Impl::PrimaryKey(SQLHDBC dbc,
                                                 const std::vector<std::string>& parts) {
  WatchedStatement stmt = NewStatement(dbc);
  std::u16string catalog = parts.size() >= 3 ? ToUtf16(parts[parts.size() - 3]) : u"";
  std::u16string schema = parts.size() >= 2 ? ToUtf16(parts[parts.size() - 2]) : u"";
  std::u16string table = ToUtf16(parts.back());
  auto arg = [](std::u16string& s) {
    return s.empty() ? nullptr : reinterpret_cast<SQLWCHAR*>(s.data());
  };
  auto len = [](const std::u16string& s) {
    return s.empty() ? SQLSMALLINT{0} : static_cast<SQLSMALLINT>(s.size());
  };
  std::vector<std::string> key;
  SQLRETURN rc = SQLPrimaryKeysW(stmt.get(), arg(catalog), len(catalog), arg(schema), len(schema),
                                 arg(table), len(table));
  if (!SQL_SUCCEEDED(rc)) return key;
  // Column 4 is COLUMN_NAME, column 5 KEY_SEQ; rows come ordered by key sequence.
  while (SQL_SUCCEEDED(SQLFetch(stmt.get()))) {
    SQLWCHAR name[256];
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt.get(), 4, SQL_C_WCHAR, name, sizeof name, &ind)) ||
        ind == SQL_NULL_DATA)
      continue;
    const auto chars = std::min<std::size_t>(static_cast<std::size_t>(ind) / 2, 255);
    key.push_back(ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), chars)));
  }
  DrainResults(stmt.get());
  return key;
}

// The columns that find the row again: the table's primary key when the result holds all of it,
// else every column with its original value.
Query::Impl::RowKeyColumns Query::Impl::RowKey(SQLHDBC dbc, const std::vector<std::string>& parts) {
  RowKeyColumns key;
  const std::string table = ascii::ToUpper(JoinParts(parts));
  auto known = primary_keys.find(table);
  if (known == primary_keys.end())
    known = primary_keys.emplace(table, PrimaryKey(dbc, parts)).first;
  for (const auto& name : known->second) {
    const auto it = std::find_if(rows.columns.begin(), rows.columns.end(), [&](const Column& c) {
      return ascii::EqualsNoCase(c.name, name);
    });
    if (it == rows.columns.end()) {
      key.columns.clear();
      break;
    }
    key.columns.push_back(static_cast<std::size_t>(it - rows.columns.begin()));
  }
  key.primary = !key.columns.empty();
  if (!key.primary) {
    for (std::size_t c = 0; c < rows.columns.size(); ++c) key.columns.push_back(c);
    // Short values first: a server that scans the table compares the long ones only where the
    // short ones matched.
    std::stable_partition(key.columns.begin(), key.columns.end(), [&](std::size_t c) {
      const auto kind = KindOf(rows.columns[c].sql_type);
      return kind != detail::ColumnKind::kLongText && kind != detail::ColumnKind::kLongBinary;
    });
  }
  return key;
}

// The value a changed column is posted with: a null field set to the empty text it reads as stays
// null.
std::optional<std::string> Query::Impl::NewValue(std::size_t column) const {
  if (pending[column]->empty() && rows.At(current, column).null) return std::nullopt;
  return pending[column];
}

detail::RowUpdate Query::Impl::BuildUpdate(const std::vector<std::string>& parts,
                                           const std::vector<std::size_t>& changed,
                                           const std::vector<std::size_t>& key) const {
  std::vector<detail::RowValue> set, where;
  for (const std::size_t c : changed)
    set.push_back({rows.columns[c].name, KindOf(rows.columns[c].sql_type), NewValue(c)});
  for (const std::size_t c : key) {
    const Cell& cell = rows.At(current, c);
    where.push_back({rows.columns[c].name, KindOf(rows.columns[c].sql_type),
                     cell.null ? std::nullopt : std::optional<std::string>(rows.Text(cell))});
  }
  return detail::BuildRowUpdate(parts, set, where);
}

namespace {

// Manual commit for one post. Ending it switches autocommit back on; where that (or the rollback
// before it) fails, the connection is dropped: it must not stay inside an open transaction, and
// autocommit switched on over one would commit it.
class PostTransaction {
 public:
  PostTransaction(Connection& connection, SQLHDBC dbc) : connection_(connection), dbc_(dbc) {
    CheckOdbc(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_HANDLE_DBC, dbc, "Starting the transaction of the post");
  }
  PostTransaction(const PostTransaction&) = delete;
  PostTransaction& operator=(const PostTransaction&) = delete;
  ~PostTransaction() { Rollback(); }

  void Commit() {
    if (!open_) return;
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT))) {
      OdbcError error = ErrorFromHandle(SQL_HANDLE_DBC, dbc_, "Committing the post failed.");
      Rollback();
      throw error;
    }
    open_ = false;
    RestoreAutocommit();
  }

  void Rollback() noexcept {
    if (!open_) return;
    open_ = false;
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) {
      connection_.MarkLinkLost();
      return;
    }
    RestoreAutocommit();
  }

 private:
  void RestoreAutocommit() noexcept {
    if (!SQL_SUCCEEDED(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
      connection_.MarkLinkLost();
  }

  Connection& connection_;
  SQLHDBC dbc_;
  bool open_ = true;
};

}  // namespace

// Runs a statement of the post and returns the number its last result holds. A failure rolls the
// post back and throws.
long long Query::Impl::RunCounting(SQLHDBC dbc, const std::string& sql,
                                   const std::vector<detail::UpdateParameter>& parameters,
                                   PostTransaction& transaction) {
  Bindings bindings(parameters);
  WatchedStatement stmt = NewStatement(dbc);
  SQLHSTMT s = stmt.get();
  bindings.BindAll(s);
  std::u16string text = ToUtf16(sql);
  std::vector<DiagnosticRecord> errors;
  long long count = 0;
  bool counted = false;
  SQLRETURN rc = SQLExecDirectW(s, reinterpret_cast<SQLWCHAR*>(text.data()),
                                static_cast<SQLINTEGER>(text.size()));
  // An update that matched no row may answer SQL_NO_DATA; the count still follows it.
  for (int guard = 0; guard < 100000 && rc != SQL_INVALID_HANDLE; ++guard) {
    const bool reported = CollectErrors(rc, s, errors);
    SQLSMALLINT column_count = 0;
    if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLNumResultCols(s, &column_count)) &&
        column_count > 0) {
      counted = false;
      const SQLRETURN fetched = SQLFetch(s);
      SQLBIGINT value = 0;
      SQLLEN indicator = 0;
      if (SQL_SUCCEEDED(fetched) &&
          SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SBIGINT, &value, 0, &indicator)) &&
          indicator != SQL_NULL_DATA) {
        count = static_cast<long long>(value);
        counted = true;
      } else if (fetched != SQL_NO_DATA) {
        CollectErrors(fetched, s, errors);
      }
    }
    if (rc == SQL_ERROR && (!reported || ConnectionDead(dbc))) break;
    rc = SQLMoreResults(s);
    if (rc == SQL_NO_DATA) break;
  }
  stmt.reset();
  if (errors.empty() && !counted)
    errors.push_back({"HY000", 0, "The post read no row count from the server."});
  if (!errors.empty()) {
    // Ended before FailOn, which may drop the connection of a lost link.
    transaction.Rollback();
    if (Cancellation* cancellation = connection.GetCancellation(); cancellation != nullptr)
      cancellation->ThrowIfCancelled();
    FailOn(errors);
  }
  return count;
}

// Runs the update in a transaction of its own and commits it when it changed exactly the rows its
// condition matched: one by a primary key; without one, every row identical in the selected
// columns, which posting each of them would have given the same new values.
Query::Impl::PostCount Query::Impl::RunUpdate(SQLHDBC dbc, const detail::RowUpdate& update,
                                              bool by_primary_key) {
  PostTransaction transaction(connection, dbc);
  PostCount count;
  count.matched =
      by_primary_key ? 1 : RunCounting(dbc, update.count_sql, update.count_parameters, transaction);
  if (count.matched == 0) return count;
  count.changed =
      RunCounting(dbc, detail::CountedUpdateBatch(update), update.parameters, transaction);
  if (count.changed == count.matched) transaction.Commit();
  return count;
}

// The posted values into the rows read: the current one and, when the update changed several
// rows identical to it, those of them this result holds.
void Query::Impl::KeepPosted(const RowKeyColumns& key, const std::vector<std::size_t>& changed,
                             long long rows_changed) {
  std::vector<std::size_t> targets{current};
  if (!key.primary && rows_changed > 1) {
    const auto same_key = [&](std::size_t row) {
      return std::all_of(key.columns.begin(), key.columns.end(), [&](std::size_t c) {
        const Cell& a = rows.At(row, c);
        const Cell& b = rows.At(current, c);
        return rows.Same(a, b);
      });
    };
    for (std::size_t r = 0; r < rows.rows; ++r)
      if (r != current && same_key(r)) targets.push_back(r);
  }
  std::vector<std::optional<std::string>> values;
  for (const auto c : changed) values.push_back(NewValue(c));
  for (const auto r : targets)
    for (std::size_t k = 0; k < changed.size(); ++k)
      if (values[k]) rows.Set(r, changed[k], *values[k]);
}

namespace {

// A post that did not change exactly the rows it matched.
OdbcError PostError(const std::vector<std::string>& parts, bool by_primary_key, long long matched,
                    long long changed) {
  const std::string shown = JoinParts(parts);
  if (matched == 0 || changed == 0)
    return OdbcError("The row to update was not found in " + shown + ".");
  if (by_primary_key)
    return OdbcError("The row to update is not unique: more than one row of " + shown +
                     " matched.");
  return OdbcError("The rows to update in " + shown +
                   " changed while they were posted: " + std::to_string(matched) + " matched, " +
                   std::to_string(changed) + " would have changed.");
}

}  // namespace

void Query::Impl::Post() {
  if (!editing) throw OdbcError("Post without Edit.");
  const EditEnd end_edit{*this};
  const std::vector<std::size_t> changed = PendingColumns();
  if (changed.empty() || AtEnd()) return;
  if (cached_updates) {
    cached.push_back({current, std::move(pending)});
    return;
  }

  const auto parts = detail::ParseFromTable(SentText());
  if (parts.empty()) throw OdbcError("The statement has no FROM clause to post the row to.");

  SQLHDBC dbc = session::Handle(connection);
  const RowKeyColumns key = RowKey(dbc, parts);
  const PostCount count = RunUpdate(dbc, BuildUpdate(parts, changed, key.columns), key.primary);
  if (count.matched == 0 || count.changed == 0 || count.changed != count.matched)
    throw PostError(parts, key.primary, count.matched, count.changed);
  KeepPosted(key, changed, count.changed);
}

std::optional<std::string> Query::Impl::PreviewPost() {
  if (!editing) throw OdbcError("Post without Edit.");
  const EditEnd end_edit{*this};
  const std::vector<std::size_t> changed = PendingColumns();
  if (changed.empty() || AtEnd()) return std::nullopt;

  const auto parts = detail::ParseFromTable(SentText());
  if (parts.empty()) throw OdbcError("The statement has no FROM clause to post the row to.");
  const RowKeyColumns key = RowKey(session::Handle(connection), parts);
  const detail::RowUpdate update = BuildUpdate(parts, changed, key.columns);
  std::vector<std::string> literals;
  for (const auto& parameter : update.parameters) literals.push_back(LiteralOf(parameter));
  return detail::FillMarkers(detail::CountedUpdateBatch(update), literals);
}

// Runs a batch of posts (detail::BuildPostBatch) and reads how it ended. An error of the server
// is raised, after any transaction it left open is rolled back.
detail::PostBatchOutcome Query::Impl::RunUpdates(SQLHDBC dbc, const detail::RowUpdate& batch) {
  detail::PostBatchOutcome outcome;
  std::vector<DiagnosticRecord> errors;
  bool link_lost = false;
  {
    Bindings bindings(batch.parameters);
    WatchedStatement stmt = NewStatement(dbc);
    SQLHSTMT s = stmt.get();
    bindings.BindAll(s);
    std::u16string text = ToUtf16(batch.sql);
    SQLRETURN rc = SQLExecDirectW(s, reinterpret_cast<SQLWCHAR*>(text.data()),
                                  static_cast<SQLINTEGER>(text.size()));
    for (bool first = true; rc != SQL_INVALID_HANDLE; first = false) {
      const bool reported = CollectErrors(rc, s, errors);
      SQLSMALLINT column_count = 0;
      if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLNumResultCols(s, &column_count)) &&
          column_count >= 3 && SQL_SUCCEEDED(SQLFetch(s))) {
        SQLBIGINT values[3] = {0, 0, 0};
        for (SQLUSMALLINT k = 0; k < 3; ++k) {
          SQLLEN indicator = 0;
          if (!SQL_SUCCEEDED(SQLGetData(s, k + 1, SQL_C_SBIGINT, &values[k], 0, &indicator)) ||
              indicator == SQL_NULL_DATA)
            values[k] = 0;
        }
        outcome.reported = true;
        outcome.failed_row = static_cast<long long>(values[0]);
        outcome.matched = static_cast<long long>(values[1]);
        outcome.changed = static_cast<long long>(values[2]);
      }
      if (rc == SQL_ERROR && !reported) break;
      if (rc == SQL_ERROR && ConnectionDead(dbc)) {
        link_lost = true;
        break;
      }
      if (!NextResult(dbc, s, rc, first, errors)) break;
    }
  }
  if (link_lost) connection.MarkLinkLost();
  if (!errors.empty()) {
    // An error that ended the batch leaves the transaction of its row open.
    if (!link_lost) {
      WatchedStatement stmt = NewStatement(dbc);
      std::u16string text = u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
      const SQLRETURN rc = SQLExecDirectW(stmt.get(), reinterpret_cast<SQLWCHAR*>(text.data()),
                                          static_cast<SQLINTEGER>(text.size()));
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) connection.MarkLinkLost();
    }
    FailOn(errors);
  }
  if (!outcome.reported)
    throw OdbcError("The posts to " + JoinParts(detail::ParseFromTable(SentText())) +
                    " ended without reporting their outcome.");
  return outcome;
}

// The kept posts, in requests of up to `rows_per_request` rows, each row still in a transaction
// of its own under the rules of a single post. The first row that fails ends the posts: the rows
// before it are written, it and the rows after it are not.
void Query::Impl::ApplyUpdates(std::size_t rows_per_request) {
  std::vector<CachedPost> posts = std::move(cached);
  cached.clear();
  if (posts.empty()) return;
  const auto parts = detail::ParseFromTable(SentText());
  if (parts.empty()) throw OdbcError("The statement has no FROM clause to post the row to.");

  SQLHDBC dbc = session::Handle(connection);
  const RowKeyColumns key = RowKey(dbc, parts);
  const RowSet before = rows;
  std::vector<std::vector<std::size_t>> changed_of;
  const std::vector<detail::RowUpdate> updates = KeptUpdates(posts, parts, key, changed_of);

  for (std::size_t begin = 0; begin < updates.size();) {
    const std::size_t end = detail::PostBatchEnd(updates, begin, rows_per_request, key.primary);
    detail::PostBatchOutcome outcome;
    try {
      outcome = RunUpdates(dbc, detail::BuildPostBatch(updates, begin, end, key.primary));
    } catch (...) {
      ReplayPosts(before, posts, changed_of, key, begin);
      throw;
    }
    if (outcome.failed_row > 0) {
      ReplayPosts(before, posts, changed_of, key,
                  begin + static_cast<std::size_t>(outcome.failed_row) - 1);
      throw PostError(parts, key.primary, outcome.matched, outcome.changed);
    }
    begin = end;
  }
}

// The UPDATE of each kept post. Each finds its row by the values the rows hold once the posts
// before it are written (rows identical in every selected column change together), so the rows
// read are brought forward post by post.
std::vector<detail::RowUpdate> Query::Impl::KeptUpdates(
    const std::vector<CachedPost>& posts, const std::vector<std::string>& parts,
    const RowKeyColumns& key, std::vector<std::vector<std::size_t>>& changed_of) {
  const std::size_t current_before = current;
  std::vector<detail::RowUpdate> updates;
  changed_of.assign(posts.size(), {});
  for (std::size_t k = 0; k < posts.size(); ++k) {
    current = posts[k].row;
    pending = posts[k].values;
    for (std::size_t c = 0; c < pending.size(); ++c)
      if (pending[c]) changed_of[k].push_back(c);
    updates.push_back(BuildUpdate(parts, changed_of[k], key.columns));
    KeepPosted(key, changed_of[k], key.primary ? 1 : 2);
  }
  current = current_before;
  pending.clear();
  return updates;
}

// The requests ApplyUpdates would send, parameters written in as literals, each with the number
// of kept posts it carries; the kept posts are dropped and nothing but the table's key is read.
std::vector<std::pair<std::string, std::size_t>> Query::Impl::PreviewUpdates(
    std::size_t rows_per_request) {
  std::vector<CachedPost> posts = std::move(cached);
  cached.clear();
  std::vector<std::pair<std::string, std::size_t>> requests;
  if (posts.empty()) return requests;
  const auto parts = detail::ParseFromTable(SentText());
  if (parts.empty()) throw OdbcError("The statement has no FROM clause to post the row to.");
  const RowKeyColumns key = RowKey(session::Handle(connection), parts);
  const RowSet before = rows;
  std::vector<std::vector<std::size_t>> changed_of;
  const std::vector<detail::RowUpdate> updates = KeptUpdates(posts, parts, key, changed_of);
  rows = before;
  for (std::size_t begin = 0; begin < updates.size();) {
    const std::size_t end = detail::PostBatchEnd(updates, begin, rows_per_request, key.primary);
    const detail::RowUpdate batch = detail::BuildPostBatch(updates, begin, end, key.primary);
    std::vector<std::string> literals;
    for (const auto& parameter : batch.parameters) literals.push_back(LiteralOf(parameter));
    requests.emplace_back(detail::FillMarkers(batch.sql, literals), end - begin);
    begin = end;
  }
  return requests;
}

// The rows as read, with the first `written` kept posts in them.
void Query::Impl::ReplayPosts(const RowSet& read, const std::vector<CachedPost>& posts,
                              const std::vector<std::vector<std::size_t>>& changed_of,
                              const RowKeyColumns& key, std::size_t written) {
  const std::size_t current_before = current;
  rows = read;
  for (std::size_t k = 0; k < written && k < posts.size(); ++k) {
    current = posts[k].row;
    pending = posts[k].values;
    KeepPosted(key, changed_of[k], key.primary ? 1 : 2);
  }
  current = current_before;
  pending.clear();
}

Query::Query(Connection& connection) : impl_(std::make_unique<Impl>(connection)) {}
Query::~Query() = default;
Connection& Query::GetConnection() noexcept { return impl_->connection; }

void Query::SetSQL(std::string text) {
  impl_->TextChanged();
  impl_->stored = false;
  impl_->lines = {std::move(text)};
}
void Query::ClearSQL() {
  impl_->TextChanged();
  impl_->stored = false;
  impl_->lines.clear();
}
void Query::AddLine(std::string line) {
  impl_->TextChanged();
  impl_->stored = false;
  impl_->lines.push_back(std::move(line));
}
void Query::SetStoredText(std::string text) {
  impl_->TextChanged();
  impl_->stored = true;
  impl_->lines = {std::move(text)};
}
std::string Query::Text() const {
  std::string text;
  for (const auto& line : impl_->lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

Param& Query::ParamByName(std::string_view name) {
  impl_->EnsureParsed();
  const auto it = impl_->params.find(ascii::ToUpper(name));
  const bool used = std::any_of(impl_->parsed.parameters.begin(), impl_->parsed.parameters.end(),
                                [&](const std::string& p) { return ascii::EqualsNoCase(p, name); });
  if (it == impl_->params.end() || !used)
    throw OdbcError("Parameter '" + std::string(name) + "' not found.");
  return *it->second;
}

void Query::Open() { impl_->Run(true); }
void Query::Execute() { impl_->Run(false); }
void Query::ExecuteDiscardingRows() { impl_->Run(false, false); }
std::optional<int> Query::ExecuteDiscardingRowsCountingTransactions() {
  impl_->Run(false, false, std::nullopt, /*count_transactions=*/true);
  std::optional<int> count;
  if (impl_->active && RecordCount() == 1) count = static_cast<int>(Fields(0).AsFloat());
  Close();
  return count;
}
void Query::ExecuteStored(std::string_view text) {
  impl_->TextChanged();
  impl_->stored = true;
  impl_->lines.clear();
  impl_->Run(false, false, text);
}
void Query::Close() { impl_->Close(); }
bool Query::Active() const noexcept { return impl_->active; }

void Query::First() {
  impl_->editing = false;
  impl_->current = 0;
}
void Query::Next() {
  impl_->editing = false;
  if (impl_->current < impl_->rows.rows) ++impl_->current;
}
bool Query::Eof() const { return impl_->AtEnd(); }
std::size_t Query::RecordCount() const { return impl_->rows.rows; }
std::size_t Query::FieldCount() const { return impl_->active ? impl_->rows.columns.size() : 0; }

Field& Query::FieldByName(std::string_view name) { return impl_->fields[impl_->ColumnIndex(name)]; }

Field& Query::Fields(std::size_t index) {
  if (!impl_->active)
    throw OdbcError("Field " + std::to_string(index) + " cannot be read: the query is not open.");
  if (index >= impl_->fields.size())
    throw OdbcError("Field " + std::to_string(index) + " not found: the query has " +
                    std::to_string(impl_->fields.size()) + " fields.");
  return impl_->fields[index];
}

bool Query::Locate(std::string_view field, std::string_view value) {
  const std::size_t c = impl_->ColumnIndex(field);
  for (std::size_t r = 0; r < impl_->rows.rows; ++r) {
    const Cell& cell = impl_->rows.At(r, c);
    if (!cell.null && impl_->rows.Equals(cell, value)) {
      impl_->editing = false;
      impl_->current = r;
      return true;
    }
  }
  return false;
}

void Query::Edit() {
  if (!impl_->active) throw OdbcError("Edit on a query that is not open.");
  if (impl_->AtEnd()) throw OdbcError("Edit without a current row.");
  impl_->editing = true;
  impl_->pending.assign(impl_->rows.columns.size(), std::nullopt);
}

void Query::Post() { impl_->Post(); }

std::string Query::LiteralText() {
  impl_->EnsureParsed();
  if (impl_->stored) return impl_->SentText();
  std::vector<std::string> literals;
  for (const auto& name : impl_->parsed.parameters)
    literals.push_back(impl_->params[ascii::ToUpper(name)]->Literal());
  return detail::FillMarkers(impl_->parsed.text, literals);
}

std::optional<std::string> Query::PreviewPost() { return impl_->PreviewPost(); }

void Query::SetCachedUpdates(bool cached) {
  impl_->cached_updates = cached;
  if (!cached) impl_->cached.clear();
}

void Query::ApplyUpdates(std::size_t rows_per_request) {
  impl_->ApplyUpdates(std::max<std::size_t>(rows_per_request, 1));
}

std::vector<std::pair<std::string, std::size_t>> Query::PreviewUpdates(
    std::size_t rows_per_request) {
  return impl_->PreviewUpdates(std::max<std::size_t>(rows_per_request, 1));
}

}  // namespace ortanvel
