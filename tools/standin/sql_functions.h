// SQLite side of the stand-in: the server collation, T-SQL LIKE, and the conversion and string
// functions the translated statements call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/standin/engine.h"

struct sqlite3;

namespace standin {

inline constexpr const char* kCollation = "TSQL_CI";

// Registers the collation and every standin_* function (and LIKE) on a connection.
void RegisterSqlFunctions(sqlite3* db);

// Encodes an error for sqlite3_result_error; DecodeFunctionError reads it back from errmsg.
std::string EncodeFunctionError(int number, int severity, std::string_view message);
std::optional<SqlError> DecodeFunctionError(std::string_view errmsg);

// Collation compare of two UTF-8 texts: case-insensitive, accent-sensitive, trailing blanks
// ignored.
int CompareText(std::string_view a, std::string_view b);
// T-SQL LIKE under the same collation.
bool LikeMatch(std::string_view pattern, std::string_view value, int escape);
// Whether every character has a CP1252 code (varchar can hold it).
bool FitsCodePage(std::string_view utf8);
std::size_t CharCount(std::string_view utf8);

}  // namespace standin
