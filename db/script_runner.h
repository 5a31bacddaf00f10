// The script runner: splits a script into statements and executes them one by one, in order.
#pragma once

#include <functional>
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

// The same statements handed to `each` one by one as they are found, none kept; returns the
// construct left open, if any.
std::optional<tsql::Unterminated> ForEachStatement(
    std::string_view script, const std::function<void(std::string_view)>& each);

// For the log: the construct left open and the line where it opens.
std::string UnterminatedMessage(const tsql::Unterminated& open);

class ScriptRunner {
 public:
  explicit ScriptRunner(Connection& connection);

  void SetText(std::string text);
  const std::string& Text() const noexcept;
  // The literal, identifier or comment the text leaves open, if any.
  std::optional<tsql::Unterminated> Unterminated() const;
  // A text that leaves a construct open is refused (OdbcError) before anything is sent. Else the
  // statements run one by one, their rows read past and not kept; the first failing one
  // (OdbcError) ends it, and whatever ran before it belongs to the caller's transaction, if any.
  void Execute();

 private:
  Connection& connection_;
  std::string text_;
};

}  // namespace ortanvel
