// The rows of a result: read a block of rows per fetch into bound arrays where every column is
// short, else row by row in chunks, each value into the row set's one text arena.
#include "db/odbc/rows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "db/odbc/diagnostics.h"
#include "db/odbc/request.h"
#include "db/text.h"
#include "db/tsql/statement_text.h"

namespace ortanvel {
namespace {

bool IsBinaryType(SQLSMALLINT t) {
  return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}
bool IsFloatType(SQLSMALLINT t) { return t == SQL_FLOAT || t == SQL_DOUBLE || t == SQL_REAL; }
bool IsLongTextType(SQLSMALLINT t) { return t == SQL_WLONGVARCHAR || t == SQL_LONGVARCHAR; }
// CHAR and NCHAR: the server pads their values with blanks to the declared width.
bool IsFixedTextType(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_WCHAR; }
bool IsWideTextType(SQLSMALLINT t) { return t == SQL_WCHAR || t == SQL_WVARCHAR; }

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

// The block column for a described column; nullopt when it reads only row by row.
std::optional<BlockColumn> BlockColumnFor(SQLHSTMT stmt, SQLUSMALLINT n, SQLSMALLINT type,
                                          SQLULEN size) {
  using Form = BlockColumn::Form;
  if (IsFloatType(type))
    return BlockColumn{SQL_C_DOUBLE, static_cast<SQLLEN>(sizeof(double)), Form::kNumber};
  if (type == SQL_BINARY || type == SQL_VARBINARY) {
    if (size == 0 || size > kBlockMaxBytes) return std::nullopt;
    return BlockColumn{SQL_C_BINARY, static_cast<SQLLEN>(size), Form::kBytes};
  }
  if (!IsShortRenderedType(type)) return std::nullopt;
  if (IsWideTextType(type)) {
    // Its UTF-16 units as they are: the driver copies them without a conversion of its own.
    if (size == 0 || size > kBlockMaxChars) return std::nullopt;
    return BlockColumn{SQL_C_BINARY,
                       static_cast<SQLLEN>((size + kBlockMarginChars) * sizeof(char16_t)),
                       Form::kUtf16, false, IsFixedTextType(type)};
  }
  SQLLEN display = 0;
  if (!SQL_SUCCEEDED(
          SQLColAttributeW(stmt, n, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display)) ||
      display < 0)
    return std::nullopt;
  const SQLULEN chars = std::max(size, static_cast<SQLULEN>(display));
  if (chars == 0 || chars > kBlockMaxChars) return std::nullopt;
  return BlockColumn{SQL_C_WCHAR,
                     static_cast<SQLLEN>((chars + kBlockMarginChars + 1) * sizeof(char16_t)),
                     Form::kUtf16, true, IsFixedTextType(type)};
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

// SQLGetData into buffer until the value ends: a NULL leaves the cell null, an error is collected
// and ends the value, and take(length) keeps each chunk and says whether more follows.
template <class Take>
void GetDataInChunks(SQLHSTMT stmt, SQLUSMALLINT n, SQLSMALLINT c_type, SQLPOINTER buffer,
                     SQLLEN size, Cell& cell, std::vector<DiagnosticRecord>& errors, Take&& take) {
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

// Fetches the next row; false at the result's end, or on an error (collected).
bool NextRow(SQLHSTMT stmt, std::vector<DiagnosticRecord>& errors) {
  const SQLRETURN rc = SQLFetch(stmt);
  if (rc == SQL_NO_DATA) return false;
  if (SQL_SUCCEEDED(rc)) return true;
  CollectErrors(rc, stmt, errors);
  return false;
}

}  // namespace

detail::ColumnKind ColumnKindOf(SQLSMALLINT t) {
  if (IsLongTextType(t)) return detail::ColumnKind::kLongText;
  if (t == SQL_LONGVARBINARY) return detail::ColumnKind::kLongBinary;
  if (IsBinaryType(t)) return detail::ColumnKind::kBinary;
  if (IsFloatType(t)) return detail::ColumnKind::kFloat;
  return detail::ColumnKind::kText;
}

void RowReader::Skip(SQLHSTMT stmt, std::vector<DiagnosticRecord>& errors) {
  while (NextRow(stmt, errors)) {
  }
}

void RowReader::Read(SQLHSTMT stmt, SQLSMALLINT column_count, RowSet& rows,
                     std::vector<DiagnosticRecord>& errors) {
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
  if (block && ReadBlocks(rows, stmt, *block, errors)) return;
  while (NextRow(stmt, errors)) {
    for (std::size_t c = 0; c < rows.columns.size(); ++c) ReadCell(rows, stmt, c, errors);
    ++rows.rows;
  }
}

// Reads the current result a block of rows per fetch, each column bound to an array; false
// when the driver refuses the binding before any row is fetched (the result is then read row
// by row). Every value reads as it does row by row; a value that would not fit its array (its
// declared size makes that impossible) is an error, never a cut value.
bool RowReader::ReadBlocks(RowSet& rows, SQLHSTMT stmt, std::vector<BlockColumn>& columns,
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
  if (block_capacity_ < bytes) {
    block_data_ = std::make_unique_for_overwrite<char[]>(bytes);
    block_capacity_ = bytes;
  }
  block_lengths_.resize(columns.size() * block_rows);

  const BlockBinding binding{stmt};
  if (SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block_rows), 0) !=
          SQL_SUCCESS ||
      SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &block_fetched_, 0) != SQL_SUCCESS)
    return false;
  for (std::size_t c = 0; c < columns.size(); ++c)
    if (SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), columns[c].c_type,
                   block_data_.get() + columns[c].offset, columns[c].width,
                   &block_lengths_[c * block_rows]) != SQL_SUCCESS)
      return false;

  bool overflow = false;
  for (;;) {
    // A driver that ignores the block size fetches one row and leaves the count alone.
    block_fetched_ = std::numeric_limits<SQLULEN>::max();
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      CollectErrors(rc, stmt, errors);
      break;
    }
    const std::size_t fetched =
        block_fetched_ == std::numeric_limits<SQLULEN>::max()
            ? 1
            : std::min<std::size_t>(static_cast<std::size_t>(block_fetched_), block_rows);
    overflow |= !KeepBlock(rows, columns, fetched, block_rows);
    // A block cut short ends the result (or holds a row that failed): the errors that ended
    // it come with it. A full block's notes are those of its rows, which reading row by row
    // passes over too.
    if (rc == SQL_SUCCESS_WITH_INFO && fetched < block_rows) CollectErrors(rc, stmt, errors);
  }
  if (overflow)
    errors.push_back({"22001", 0, "A value did not fit the room its column's size gives it."});
  return true;
}

// The block's rows into the rows read, each value as ReadCell would have read it; false when a
// length says its value did not fit (the cell is then left null). The arena grows once a block,
// by the most its values can take.
bool RowReader::KeepBlock(RowSet& rows, const std::vector<BlockColumn>& columns,
                          std::size_t fetched, std::size_t block_rows) {
  using Form = BlockColumn::Form;
  const std::size_t count = columns.size();
  std::size_t room = 0;
  for (std::size_t c = 0; c < count; ++c) {
    if (columns[c].form == Form::kNumber) continue;
    const SQLLEN* lengths = &block_lengths_[c * block_rows];
    for (std::size_t r = 0; r < fetched; ++r) {
      const auto bytes =
          static_cast<std::size_t>(std::clamp<SQLLEN>(lengths[r], 0, columns[c].width));
      room += columns[c].form == Form::kUtf16 ? bytes / sizeof(char16_t) * kMaxUtf8PerUtf16 : bytes;
    }
  }
  const std::size_t first = rows.cells.size();
  rows.cells.resize(first + fetched * count);
  std::size_t end = rows.arena.size();
  rows.arena.resize(end + room);
  char* const arena = rows.arena.data();
  const SQLLEN* const lengths = block_lengths_.data();
  const char* const data = block_data_.get();
  bool fits = true;
  Cell* cell = rows.cells.data() + first;
  for (std::size_t r = 0; r < fetched; ++r) {
    for (std::size_t c = 0; c < count; ++c, ++cell) {
      const BlockColumn& block = columns[c];
      const SQLLEN length = lengths[c * block_rows + r];
      cell->offset = end;
      if (length == SQL_NULL_DATA) continue;
      if (length < 0 || length > block.width || (block.terminated && length >= block.width) ||
          (block.form == Form::kUtf16 && length % 2 != 0)) {
        fits = false;
        continue;
      }
      const char* value = data + block.offset + r * static_cast<std::size_t>(block.width);
      const auto bytes = static_cast<std::size_t>(length);
      cell->null = false;
      switch (block.form) {
        case Form::kNumber:
          std::memcpy(&cell->number, value, sizeof cell->number);
          cell->is_number = true;
          break;
        case Form::kBytes:
          std::memcpy(arena + end, value, bytes);
          end += bytes;
          break;
        case Form::kUtf16: {
          // Each array is aligned for its units, and so is each value in it (an even width).
          char* to =
              Utf8Into(arena + end, std::u16string_view(reinterpret_cast<const char16_t*>(value),
                                                        bytes / sizeof(char16_t)));
          // Fixed-width text arrives without its padding: trailing blanks only, never leading
          // ones.
          if (block.padded)
            while (to > arena + end && to[-1] == ' ') --to;
          end = static_cast<std::size_t>(to - arena);
          break;
        }
      }
      cell->length = end - cell->offset;
    }
  }
  rows.arena.resize(end);
  rows.rows += fetched;
  return fits;
}

void RowReader::ReadCell(RowSet& rows, SQLHSTMT stmt, std::size_t c,
                         std::vector<DiagnosticRecord>& errors) {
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
    const auto size = static_cast<SQLLEN>(byte_chunk_.size());
    GetDataInChunks(
        stmt, n, SQL_C_BINARY, byte_chunk_.data(), size, cell, errors, [&](SQLLEN length) {
          const bool truncated = length == SQL_NO_TOTAL || length > size;
          rows.arena.append(byte_chunk_.data(),
                            truncated ? byte_chunk_.size() : static_cast<std::size_t>(length));
          return truncated;
        });
  } else {
    const auto size = static_cast<SQLLEN>(wide_chunk_.size() * sizeof(char16_t));
    // Each chunk goes to UTF-8 as it comes, so a long value is held once. A chunk may end
    // between the two halves of a surrogate pair: its last unit then waits for the next chunk.
    std::optional<char16_t> held;
    bool first = true;
    GetDataInChunks(
        stmt, n, SQL_C_WCHAR, wide_chunk_.data(), size, cell, errors, [&](SQLLEN length) {
          const bool truncated = length == SQL_NO_TOTAL || length >= size;
          if (first && truncated && length != SQL_NO_TOTAL)
            rows.arena.reserve(rows.arena.size() + static_cast<std::size_t>(length) / 2);
          first = false;
          std::u16string_view chunk(
              wide_chunk_.data(), truncated ? wide_chunk_.size() - 1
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

}  // namespace ortanvel
