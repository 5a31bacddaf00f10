// Where the statements that change something leave the program. The run chooses the sink once: a
// real run sends them, a preview writes them out as it prints them and sends none. Phases hand
// every change to the sink and never ask which one they have.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/odbc/query.h"
#include "db/odbc/script_runner.h"

namespace ortanvel {

class ChangeSink {
 public:
  virtual ~ChangeSink() = default;

  // `shown` names the statement's phase and object (one comment line in a preview).
  // As it stands, in autocommit.
  virtual void Execute(Query& statement, std::string_view shown) = 0;
  // In a transaction of its own, its rows read past, the transaction count checked at the commit:
  // all or nothing.
  virtual void ExecuteInTransaction(Query& statement, std::string_view shown) = 0;
  // In autocommit, its rows read past; a transaction it leaves open is rolled back and reported
  // (ExecuteLeavingNoTransactionOpen).
  virtual void ExecuteLeavingNoTransactionOpen(Query& statement, std::string_view shown) = 0;
  // The kept edits of `list` (cached updates on) written back, `rows_per_request` rows a request;
  // `names` names the row of each kept edit, in order of the edits.
  virtual void ApplyUpdates(Query& list, std::size_t rows_per_request,
                            const std::vector<std::string>& names, std::string_view shown) = 0;
  // A script with the row that journals it: `send` runs the script and writes the row as the
  // script's transaction policy says. A preview shows each batch of the script, then the row
  // `journal_row` prepares.
  virtual void RunScript(ScriptRunner& script, std::string_view shown,
                         const std::function<Query&()>& journal_row, std::string_view journal_shown,
                         const std::function<void()>& send) = 0;
  // A step that only matters when changes are sent (a lock on the server, a login made only to
  // send); where none are sent, `skipped` (when not empty) says what was left out.
  virtual void WhenSending(std::string_view skipped, const std::function<void()>& step) = 0;
  // How a password stands in the statements handed to this sink.
  virtual std::string_view Password(std::string_view password) const = 0;
  // A remark on what the changes shown cannot show as a real run would; a real run has none.
  virtual void Note(std::string_view text) = 0;
};

// Sends every change.
std::unique_ptr<ChangeSink> MakeSendingSink();

// What a preview writes: each statement under its comment line, and remarks.
class PreviewOutput {
 public:
  virtual ~PreviewOutput() = default;
  virtual void Statement(std::string_view comment, std::string_view text) = 0;
  virtual void Note(std::string_view text) = 0;
};

// Sends nothing: each change goes to `output` as it would be sent, parameters written in as
// literals, a script batch by batch ("<shown> (batch i of n)"), a password as "****".
std::unique_ptr<ChangeSink> MakePreviewSink(PreviewOutput& output);

}  // namespace ortanvel
