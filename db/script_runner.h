// The script runner: splits a script into statements and executes them one by one, in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/tsql_scanner.h"

namespace ortanvel {

// Statements exactly as written between their delimiters (comments kept); empty ones skipped.
std::vector<std::string_view> SplitScript(std::string_view script);

struct ScriptSplit {
  std::vector<std::string_view> statements;  // as SplitScript gives them
  // A literal, identifier or comment the script leaves open: it runs to the end of the text.
  std::optional<tsql::Unterminated> unterminated;
};
ScriptSplit SplitScriptChecked(std::string_view script);

class ScriptRunner {
 public:
  explicit ScriptRunner(Connection& connection);

  void SetText(std::string text);
  const std::string& Text() const noexcept;
  // Stops at the first failing statement (OdbcError); the statements before it stay done.
  void Execute();

 private:
  Connection& connection_;
  std::string text_;
};

}  // namespace ortanvel
