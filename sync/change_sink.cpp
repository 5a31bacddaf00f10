// The two change sinks: the one that sends, the one that writes the preview.
#include "sync/change_sink.h"

#include "db/odbc/transaction.h"
#include "db/tsql/splitter.h"

namespace ortanvel {
namespace {

// Passes each change straight to the server and ignores the `shown` texts, which only a preview
// uses. It holds no state, so how a change is committed depends on which method the phase picks.
class SendingSink final : public ChangeSink {
 public:
  void Execute(Query& statement, std::string_view) override { statement.Execute(); }
  void ExecuteInTransaction(Query& statement, std::string_view) override {
    // The transaction opens before the statement runs; if the statement throws, the commit line is
    // never reached.
    Transaction transaction(statement.GetConnection());
    statement.ExecuteDiscardingRows();
    transaction.CheckCountAndCommit();
  }
  void ExecuteLeavingNoTransactionOpen(Query& statement, std::string_view) override {
    // The namespace must be written out: inside the class the bare name finds this two-argument
    // member and hides the free function.
    ortanvel::ExecuteLeavingNoTransactionOpen(statement);
  }
  void ApplyUpdates(Query& list, std::size_t rows_per_request, const std::vector<std::string>&,
                    std::string_view) override {
    list.ApplyUpdates(rows_per_request);
  }
  void RunScript(ScriptRunner&, std::string_view, const std::function<Query&()>&, std::string_view,
                 const std::function<void()>& send) override {
    // `send` covers both the script and its journal row, so `journal_row` is not called here;
    // calling it too would prepare the row outside the script's transaction policy.
    send();
  }
  void WhenSending(std::string_view, const std::function<void()>& step) override { step(); }
  std::string_view Password(std::string_view password) const override { return password; }
  void Note(std::string_view) override {}
};

class PreviewSink final : public ChangeSink {
 public:
  explicit PreviewSink(PreviewOutput& output) : output_(output) {}

  void Execute(Query& statement, std::string_view shown) override {
    output_.Statement(shown, statement.LiteralText());
  }
  void ExecuteInTransaction(Query& statement, std::string_view shown) override {
    Execute(statement, shown);
  }
  void ExecuteLeavingNoTransactionOpen(Query& statement, std::string_view shown) override {
    Execute(statement, shown);
  }
  // Each request under the names of the rows it carries; the kept edits are dropped and the rows
  // read stay as they were.
  void ApplyUpdates(Query& list, std::size_t rows_per_request,
                    const std::vector<std::string>& names, std::string_view shown) override {
    // `next` is the index in `names` of the current request's first row. With names A, B, C and
    // two rows a request, the first comment ends in " A, B", `next` becomes 2, and the second ends
    // in " C".
    std::size_t next = 0;
    for (const auto& [text, rows] : list.UpdateRequestsText(rows_per_request)) {
      std::string comment(shown);
      for (std::size_t k = next; k < next + rows && k < names.size(); ++k)
        comment += (k == next ? " " : ", ") + names[k];
      next += rows;
      output_.Statement(comment, text);
    }
  }
  void RunScript(ScriptRunner& script, std::string_view shown,
                 const std::function<Query&()>& journal_row, std::string_view journal_shown,
                 const std::function<void()>&) override {
    const std::vector<std::string> batches = ScriptBatches(script.Text());
    for (std::size_t i = 0; i < batches.size(); ++i) {
      output_.Statement(std::string(shown) + " (batch " + std::to_string(i + 1) + " of " +
                            std::to_string(batches.size()) + ")",
                        batches[i]);
    }
    // The row is prepared only after the batches are written, and it is shown even when the script
    // yields no batch.
    Execute(journal_row(), journal_shown);
  }
  void WhenSending(std::string_view skipped, const std::function<void()>&) override {
    // `step` is never run, so a result it would assign keeps the caller's initial value, as `lock`
    // in TakeSiteLock stays kHeld.
    if (!skipped.empty()) output_.Note(skipped);
  }
  std::string_view Password(std::string_view) const override { return "****"; }
  void Note(std::string_view text) override { output_.Note(text); }

 private:
  // Held by reference: the output must outlive the sink.
  PreviewOutput& output_;
};

}  // namespace

std::unique_ptr<ChangeSink> MakeSendingSink() { return std::make_unique<SendingSink>(); }

std::unique_ptr<ChangeSink> MakePreviewSink(PreviewOutput& output) {
  return std::make_unique<PreviewSink>(output);
}

}  // namespace ortanvel
