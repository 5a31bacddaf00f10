// Errors of the stand-in's SQL engine, carrying SQL Server's number, class and text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/standin/engine.h"

namespace standin {

class SqlException : public std::runtime_error {
 public:
  explicit SqlException(SqlError error)
      : std::runtime_error(error.message), error_(std::move(error)) {}
  const SqlError& error() const noexcept { return error_; }

 private:
  SqlError error_;
};

// A RETURN: unwinds to the batch, the sp_executesql text or the trigger body it ends.
struct ReturnSignal {};

// The number used for constructs the stand-in refuses to run (SQL Server's syntax-error number
// with class 16, the text naming the construct).
inline constexpr int kUnsupportedNumber = 102;

[[noreturn]] inline void ThrowSql(int number, int severity, std::string message, int state = 1) {
  SqlError e;
  e.number = number;
  e.severity = severity;
  e.state = state;
  e.message = std::move(message);
  e.line = 0;  // filled in by the statement that raised it
  throw SqlException(std::move(e));
}

[[noreturn]] inline void ThrowSyntax(std::string_view near) {
  ThrowSql(102, 15, "Incorrect syntax near '" + std::string(near) + "'.");
}

[[noreturn]] inline void ThrowUnsupported(std::string_view construct) {
  ThrowSql(kUnsupportedNumber, 16,
           "Incorrect syntax near '" + std::string(construct) +
               "'. The SQL Server stand-in does not support " + std::string(construct) + ".");
}

}  // namespace standin
