// The script runner: each request of a script on the runner's connection, its rows read past.
#include "db/odbc/script_runner.h"

#include <exception>
#include <functional>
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

// Hands each request of the text (`split`: ForEachBatch or ForEachStatement) to `each` in order,
// with its place in text_ when it is a stretch of it. A request longer than the rest of the text
// (a script of one long batch) is handed over once the split has passed it, so that text_ may
// give it up while it is in flight (Query::ExecuteStoredStretch); the split then starts again
// after it. At most one request is longer than the rest.
template <class Split, class Each>
void ScriptRunner::ForEachRequest(Split split, Each each) {
  std::size_t done = 0;
  for (;;) {
    std::size_t index = 0;
    std::optional<TextStretch> longest;
    split(text_, [&](std::string_view text) {
      if (index++ < done || longest) return;
      std::optional<TextStretch> at;
      // A batch gathered past an empty statement is a copy of its own (std::less orders pointers
      // into different objects too).
      const std::less<const char*> before;
      if (!before(text.data(), text_.data()) && before(text.data(), text_.data() + text_.size()))
        at = TextStretch{static_cast<std::size_t>(text.data() - text_.data()), text.size()};
      if (at && text.size() > text_.size() - text.size()) {
        longest = at;
        return;
      }
      each(text, at, done++);
    });
    if (!longest) return;
    each(std::string_view(text_).substr(longest->offset, longest->length), longest, done++);
  }
}

void ScriptRunner::Execute(const ScriptBatchOptions& options) {
  if (const auto open = Unterminated()) throw ScriptLeftOpen(*open);
  Query batch(connection_);
  bool abort_off = false;  // XACT_ABORT OFF for the batch that holds a TRY block
  // Sends `text` (at `at` in text_, if there), `lead` in front of it.
  const auto execute = [&](std::string_view lead, std::string_view text,
                           const std::optional<TextStretch>& at) {
    if (at) {
      batch.ExecuteStoredStretch(lead, text_, at->offset, at->length);
    } else if (lead.empty()) {
      batch.ExecuteStored(text);
    } else {
      batch.ExecuteStored(std::string(lead) + std::string(text));
    }
  };
  // Sends `text`, with the SET that gives it the XACT_ABORT it wants in front when that changes.
  const auto send = [&](std::string_view text, const std::optional<TextStretch>& at,
                        bool wants_off) {
    if (wants_off == abort_off) {
      execute({}, text, at);
      return;
    }
    const std::string_view set = wants_off ? "SET XACT_ABORT OFF" : "SET XACT_ABORT ON";
    if (detail::MustOpenItsBatch(text)) {
      batch.ExecuteStored(set);
      abort_off = wants_off;
      execute({}, text, at);
      return;
    }
    execute(std::string(set) + "; ", text, at);
    abort_off = wants_off;
  };
  ForEachRequest(ForEachBatch, [&](std::string_view text, const std::optional<TextStretch>& at,
                                   std::size_t index) {
    const bool wants_off = options.xact_abort_on && detail::HoldsTryBlock(text);
    try {
      send(text, at, wants_off);
    } catch (const OdbcError& error) {
      if (!options.resend) throw;
      // The batch as text_ holds it now: a stretch of it came back elsewhere.
      if (at) text = std::string_view(text_).substr(at->offset, at->length);
      const std::vector<std::string> pieces = PiecesAfterDefinitions(text);
      if (pieces.size() < 2 || !options.resend(error, index)) throw;
      const std::exception_ptr as_written = std::current_exception();
      try {
        for (const std::string& piece : pieces) send(piece, std::nullopt, wants_off);
      } catch (const OdbcError&) {
        std::rethrow_exception(as_written);
      }
    }
  });
  batch.Close();
}

void ScriptRunner::ExecuteEachStatement() {
  if (const auto open = Unterminated()) throw ScriptLeftOpen(*open);
  Query statement(connection_);
  ForEachRequest(ForEachStatement,
                 [&](std::string_view text, const std::optional<TextStretch>& at, std::size_t) {
                   if (at) {
                     statement.ExecuteStoredStretch({}, text_, at->offset, at->length);
                   } else {
                     statement.ExecuteStored(text);
                   }
                 });
  statement.Close();
}

}  // namespace ortanvel
