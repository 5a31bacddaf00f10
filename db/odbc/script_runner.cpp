// The script runner: each request of a script on the runner's connection, its rows read past.
#include "db/odbc/script_runner.h"

#include <string_view>

#include "db/odbc/query.h"

namespace ortanvel {

ScriptLeftOpen::ScriptLeftOpen(const tsql::Unterminated& open)
    : OdbcError("The script ends inside a construct opened on line " + std::to_string(open.line) +
                "; nothing was run."),
      open_(open) {}

ScriptRunner::ScriptRunner(Connection& connection) : connection_(connection) {}

void ScriptRunner::SetText(std::string text) { text_ = std::move(text); }

const std::string& ScriptRunner::Text() const noexcept { return text_; }

std::optional<tsql::Unterminated> ScriptRunner::Unterminated() const {
  return ForEachStatement(text_, [](std::string_view) {});
}

void ScriptRunner::Execute() {
  if (const auto open = Unterminated()) throw ScriptLeftOpen(*open);
  Query batch(connection_);
  ForEachBatch(text_, [&](std::string_view text) { batch.ExecuteStored(text); });
  batch.Close();
}

void ScriptRunner::ExecuteEachStatement() {
  if (const auto open = Unterminated()) throw ScriptLeftOpen(*open);
  Query statement(connection_);
  ForEachStatement(text_, [&](std::string_view text) { statement.ExecuteStored(text); });
  statement.Close();
}

}  // namespace ortanvel
