// The script runner: splits a script into statements and executes them in batches, in order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/odbc/connection.h"
#include "db/tsql/scanner.h"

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

// The requests a script is sent in, handed to `each` in order: the consecutive statements up to a
// GO line, a "/" line or the end of the text, each after the ";" that ended the one before it. A
// statement that must open its batch (a CREATE or ALTER of a procedure, function, trigger, view and
// the like, a procedure called by name, anything that does not open with a statement keyword) goes
// alone. Returns the construct left open, if any.
std::optional<tsql::Unterminated> ForEachBatch(std::string_view script,
                                               const std::function<void(std::string_view)>& each);
std::vector<std::string> ScriptBatches(std::string_view script);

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
  // batches (ForEachBatch) run one by one, their rows read past and not kept; the first failing one
  // (OdbcError) ends it, and whatever ran before it belongs to the caller's transaction, if any.
  // Inside a failing batch the statements after the failing one run too unless the session has
  // XACT_ABORT ON.
  void Execute();
  // The same one statement per request: the first failing statement ends it.
  void ExecuteEachStatement();

 private:
  Connection& connection_;
  std::string text_;
};

}  // namespace ortanvel
