// The script runner: each request of a script on the runner's connection, its rows read past.
#include "db/odbc/script_runner.h"

#include <exception>
#include <string_view>
#include <vector>

#include "db/odbc/query.h"
#include "db/tsql/statement_text.h"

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

void ScriptRunner::Execute(const ScriptBatchOptions& options) {
  if (const auto open = Unterminated()) throw ScriptLeftOpen(*open);
  Query batch(connection_);
  std::size_t index = 0;
  bool abort_off = false;  // XACT_ABORT OFF for the batch that holds a TRY block
  // Sends `text`, with the SET that gives it the XACT_ABORT it wants in front when that changes.
  const auto send = [&](std::string_view text, bool wants_off) {
    if (wants_off == abort_off) {
      batch.ExecuteStored(text);
      return;
    }
    const std::string_view set = wants_off ? "SET XACT_ABORT OFF" : "SET XACT_ABORT ON";
    if (detail::MustOpenItsBatch(text)) {
      batch.ExecuteStored(set);
      abort_off = wants_off;
      batch.ExecuteStored(text);
      return;
    }
    batch.ExecuteStored(std::string(set) + "; " + std::string(text));
    abort_off = wants_off;
  };
  ForEachBatch(text_, [&](std::string_view text) {
    const bool wants_off = options.xact_abort_on && detail::HoldsTryBlock(text);
    try {
      send(text, wants_off);
    } catch (const OdbcError& error) {
      if (!options.resend) throw;
      const std::vector<std::string> pieces = PiecesAfterDefinitions(text);
      if (pieces.size() < 2 || !options.resend(error, index)) throw;
      const std::exception_ptr as_written = std::current_exception();
      try {
        for (const std::string& piece : pieces) send(piece, wants_off);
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
