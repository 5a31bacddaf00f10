// The script runner: a script's requests (db/tsql/splitter.h) executed in order on one connection.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "db/odbc/connection.h"
#include "db/odbc/error.h"
#include "db/tsql/scanner.h"
#include "db/tsql/splitter.h"

namespace ortanvel {

// A script refused before anything is sent: it leaves a literal, identifier or comment open.
class ScriptLeftOpen : public OdbcError {
 public:
  explicit ScriptLeftOpen(const tsql::Unterminated& open);
  // The construct left open and the line it opens on.
  const tsql::Unterminated& open() const noexcept { return open_; }

 private:
  tsql::Unterminated open_;
};

// Server errors of a batch refused whole for a name that one of its own statements makes: SQL
// Server compiles a batch before it runs any of it, so a column an earlier statement adds is not
// there yet (207 Invalid column name, 213 the number of values does not match the columns).
bool IsRefusedForANameItsBatchMakes(long native_error) noexcept;

// Asked about a batch that failed with `error` (batches numbered from 0 in the script) and that
// PiecesAfterDefinitions cuts in several: true when nothing of it ran and it is to be sent again
// in those pieces.
using ResendRefusedBatch = std::function<bool(const OdbcError& error, std::size_t batch)>;

// How the runner sends a script's batches.
struct ScriptBatchOptions {
  // Asked about a failing batch; none: every failure ends the script.
  ResendRefusedBatch resend;
  // The session runs with XACT_ABORT ON: a batch that holds a TRY block goes with it OFF (the
  // SET travels in front of the batch, on its first line), so that an error its CATCH block
  // handles leaves the transaction able to commit; the next batch turns it ON again. Errors the
  // script handles never reach the caller, which rolls back on any other.
  bool xact_abort_on = false;
};

class ScriptRunner {
 public:
  explicit ScriptRunner(Connection& connection);

  void SetText(std::string text);
  const std::string& Text() const noexcept;
  // The literal, identifier or comment the text leaves open, if any.
  std::optional<tsql::Unterminated> Unterminated() const;
  // A text that leaves a construct open is refused (ScriptLeftOpen) before anything is sent. Else
  // the batches (ForEachBatch) run one by one, their rows read past and not kept; the first failing
  // one (OdbcError) ends it, and whatever ran before it belongs to the caller's transaction, if
  // any. Inside a failing batch the statements after the failing one run too unless the session has
  // XACT_ABORT ON (see ScriptBatchOptions::xact_abort_on). A failing batch that `resend` says
  // nothing of ran goes again in its pieces
  // (PiecesAfterDefinitions), and the run goes on; when a piece fails too, the batch's own error is
  // thrown, the error of the script as it was written.
  void Execute(const ScriptBatchOptions& options = {});
  // The same one statement per request: the first failing statement ends it.
  void ExecuteEachStatement();

 private:
  struct TextStretch {
    std::size_t offset;
    std::size_t length;
  };
  template <class Split, class Each>
  void ForEachRequest(Split split, Each each);

  Connection& connection_;
  std::string text_;
};

}  // namespace ortanvel
