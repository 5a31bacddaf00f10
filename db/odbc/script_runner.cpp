// The script runner: each request of a script on the runner's connection, its rows read past.
#include "db/odbc/script_runner.h"

#include <exception>
#include <string_view>
#include <vector>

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

bool IsRefusedForANameItsBatchMakes(long native_error) noexcept {
  return native_error == 207 || native_error == 213;
}

void ScriptRunner::Execute(const ResendRefusedBatch& resend) {
  if (const auto open = Unterminated()) throw ScriptLeftOpen(*open);
  Query batch(connection_);
  std::size_t index = 0;
  ForEachBatch(text_, [&](std::string_view text) {
    try {
      batch.ExecuteStored(text);
    } catch (const OdbcError& error) {
      if (!resend) throw;
      const std::vector<std::string> pieces = PiecesAfterDefinitions(text);
      if (pieces.size() < 2 || !resend(error, index)) throw;
      const std::exception_ptr as_written = std::current_exception();
      try {
        for (const std::string& piece : pieces) batch.ExecuteStored(piece);
      } catch (const OdbcError&) {
        std::rethrow_exception(as_written);
      }
    }
    ++index;
  });
  batch.Close();
}

void ScriptRunner::ExecuteEachStatement() {
  if (const auto open = Unterminated()) throw ScriptLeftOpen(*open);
  Query statement(connection_);
  ForEachStatement(text_, [&](std::string_view text) { statement.ExecuteStored(text); });
  statement.Close();
}

}  // namespace ortanvel
