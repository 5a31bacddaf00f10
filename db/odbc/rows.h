// The rows of a result as the data layer holds them: every cell of every row in one text arena,
// and the reader that fills it from a statement's current result.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/odbc/error.h"
#include "db/odbc/odbc.h"
#include "db/tsql/row_update.h"
#include "db/tsql/statement_text.h"

namespace ortanvel {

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
    if (c.is_number) return detail::FloatText(c.number);
    return std::string(TextView(c));
  }
  // The same for a cell that holds text.
  std::string_view TextView(const Cell& c) const {
    return std::string_view(arena).substr(c.offset, c.length);
  }
  bool Equals(const Cell& c, std::string_view value) const {
    return c.is_number ? detail::FloatText(c.number) == value : TextView(c) == value;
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

// How a column of the given SQL type compares and binds in a post.
detail::ColumnKind ColumnKindOf(SQLSMALLINT sql_type);

// How one column is read in a block: the C type it is read as, the bytes a value takes in its
// array (a text's terminator included), and what its values are kept as.
struct BlockColumn {
  enum class Form { kNumber, kBytes, kUtf16 };
  SQLSMALLINT c_type = SQL_C_WCHAR;
  SQLLEN width = 0;
  Form form = Form::kUtf16;
  bool terminated = false;  // the driver ends each value with a terminator inside the width
  bool padded = false;      // fixed-width text: trailing blanks are the server's padding
  std::size_t offset = 0;   // of its array in the block's data
};

// The block arrays and chunk buffers a result is read through, reused across results.
class RowReader {
 public:
  // Reads the current result's rows into `rows` (its columns described first). A result whose
  // columns all have a short declared size is read a block of rows per fetch, each column into an
  // array of its own; one with a long (or unknown) column is read row by row, long values in
  // chunks. Every value reads the same either way.
  void Read(SQLHSTMT stmt, SQLSMALLINT column_count, RowSet& rows,
            std::vector<DiagnosticRecord>& errors);
  // Reads past the current result's rows, keeping none: errors among them are still collected.
  static void Skip(SQLHSTMT stmt, std::vector<DiagnosticRecord>& errors);

 private:
  // Reads the current result a block of rows per fetch, each column bound to an array; false
  // when the driver refuses the binding before any row is fetched.
  bool ReadBlocks(RowSet& rows, SQLHSTMT stmt, std::vector<BlockColumn>& columns,
                  std::vector<DiagnosticRecord>& errors);
  bool KeepBlock(RowSet& rows, const std::vector<BlockColumn>& columns, std::size_t fetched,
                 std::size_t block_rows);
  void ReadCell(RowSet& rows, SQLHSTMT stmt, std::size_t c, std::vector<DiagnosticRecord>& errors);

  static constexpr std::size_t kChunkChars = 4096;
  std::u16string wide_chunk_ = std::u16string(kChunkChars, u'\0');
  std::string byte_chunk_ = std::string(kChunkChars * 2, '\0');
  // The arrays a block of rows is fetched into: each column's values, then the lengths of every
  // column, column after column.
  std::unique_ptr<char[]> block_data_;
  std::size_t block_capacity_ = 0;
  std::vector<SQLLEN> block_lengths_;
  SQLULEN block_fetched_ = 0;
};

}  // namespace ortanvel
