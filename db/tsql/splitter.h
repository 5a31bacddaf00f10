// The script splitter: a script's statements, and the requests a script is sent in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace ortanvel
