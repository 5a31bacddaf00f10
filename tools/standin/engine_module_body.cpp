// The bodies of stored procedures and triggers: text as SYSCOMMENTS holds it, run in a scope of
// its own, nested at most as deep as SQL Server allows.
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

namespace {

// SQL Server's limit on nested procedures and triggers.
constexpr std::size_t kMaxNesting = 32;

}  // namespace

std::string Session::Impl::StoredText(const std::string& schema, std::int64_t id) {
  std::vector<std::vector<Value>> parts;
  Run("SELECT text FROM " + QuoteIdent(schema) + ".syscomments WHERE id = " + std::to_string(id) +
          " ORDER BY colid",
      &parts);
  std::string text;
  for (const auto& p : parts) text += ValueText(p[0]);
  return text;
}

void Session::Impl::RunBody(std::int64_t id, const std::string& body,
                            const std::function<void(std::vector<StatementResult>&)>& prologue,
                            std::vector<StatementResult>& out) {
  if (firing.size() >= kMaxNesting) {
    ThrowSql(217, 16,
             "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit "
             "32).");
  }
  // The body has its own variables and SET NOCOUNT; the table its statements change is not the
  // caller's.
  const auto saved_info = param_info;
  const auto saved_values = param_values;
  const bool saved_nocount = nocount;
  const auto saved_target = last_target;
  param_info.clear();
  param_values.clear();
  firing.push_back(id);
  const auto restore = [&] {
    firing.pop_back();
    param_info = saved_info;
    param_values = saved_values;
    nocount = saved_nocount;
    last_target = saved_target;
  };
  std::vector<StatementResult> results;
  try {
    if (prologue) prologue(results);
    results.clear();
    for (const auto& st : ParseBatch(body)) RunStatement(st, results);
  } catch (const ReturnSignal&) {
  } catch (...) {
    restore();
    throw;
  }
  restore();
  for (auto& r : results) {
    // An error in the body ends the statement that ran it.
    if (r.error) throw SqlException(*r.error);
    r.in_trigger = true;
    out.push_back(std::move(r));
  }
}

}  // namespace standin
