// The statements of schema alignment that are built without a server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/contract.h"

namespace ortanvel {

// The lines of the statement that creates `table` with `columns` (in dictionary order): the
// CREATE TABLE line; the first column, its type and " PRIMARY KEY", then ", "; the five
// bookkeeping lines; each later column with ", " after it, the last one closed by ")". With a
// single column the last bookkeeping line closes the statement; with none, the CREATE TABLE line
// stands alone.
std::vector<std::string> CreateTableLines(std::string_view table,
                                          const std::vector<contract::DictionaryColumn>& columns,
                                          std::string_view decimal_separator);

// An error line of the phase: `head`, the advice, `message` and the statement as it stood, one CR
// apart.
std::string AlignmentFailureLine(std::string_view head, std::string_view message,
                                 std::string_view statement);

}  // namespace ortanvel
