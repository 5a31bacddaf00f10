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
// GO line, a "/" line or the end of the text, each after the ";" that ended the one before it, so
// that variables and cursors keep their batch. Only a statement that must open its batch
// (detail::MustOpenItsBatch: a CREATE or ALTER of a procedure, function, trigger, view, schema,
// default or rule, a procedure called by name) goes alone. Returns the construct left open, if
// any.
std::optional<tsql::Unterminated> ForEachBatch(std::string_view script,
                                               const std::function<void(std::string_view)>& each);
std::vector<std::string> ScriptBatches(std::string_view script);

// A batch cut after each statement that creates or alters an object (detail::DefinesAnObject), so
// that what such a statement makes exists when the statements after it are compiled: the pieces
// in order, each its statements joined by ";". One piece when no such statement comes before the
// batch's last.
std::vector<std::string> PiecesAfterDefinitions(std::string_view batch);

}  // namespace ortanvel
