// THROW, the savepoints of SAVE TRANSACTION and ROLLBACK TRANSACTION name, and TRY ... CATCH.
#include <algorithm>

#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

namespace {

// Raises and recovers errors, and keeps named savepoints in step with the database. Saving issues
// a SAVEPOINT and appends the name to savepoints; rolling back to a name searches that list and
// trims it. RunTryCatch publishes the caught error in handled, which a THROW without arguments
// raises again. It may also set doomed, after which RefuseInDoomedTransaction rejects writes for
// as long as a transaction is open.
std::string SavepointName(const std::string& name) { return QuoteIdent("standin_save_" + name); }

}  // namespace

void Session::Impl::Throw(const Stmt& s) {
  if (s.args.empty() && handled) throw SqlException(*handled);
  if (s.args.empty()) {
    ThrowSql(10704, 15,
             "To rethrow an error, a THROW statement must be used inside a CATCH block.");
  }
  const Value number = Evaluate(*s.args[0].second);
  const Value message = Evaluate(*s.args[1].second);
  const Value state = Evaluate(*s.args[2].second);
  const auto* n = std::get_if<std::int64_t>(&number);
  // A NULL or non-integer number fails here along with one out of range, so the cast to int below
  // cannot overflow.
  if (!n || *n < 50000 || *n > 2147483647) {
    ThrowSql(35100, 16,
             "Error number " + ValueText(number) +
                 " in the THROW statement is outside the valid range. Specify an error number "
                 "in the valid range of 50000 to 2147483647.");
  }
  const auto* st = std::get_if<std::int64_t>(&state);
  ThrowSql(static_cast<int>(*n), 16, ValueText(message), st ? static_cast<int>(*st) : 1);
}

void Session::Impl::SaveTransaction(const Stmt& s) {
  if (trancount == 0) {
    ThrowSql(628, 16, "Cannot issue SAVE TRANSACTION when there is no active transaction.");
  }
  Sql("SAVEPOINT " + SavepointName(s.object_name));
  savepoints.push_back(s.object_name);
}

void Session::Impl::RollbackTo(const std::string& name) {
  // The search runs from the back, so a name used twice finds its latest savepoint. An unknown
  // name rolls back everything. found.base() points just past the match, which is why the erase
  // below keeps the match itself.
  const auto found = std::find(savepoints.rbegin(), savepoints.rend(), name);
  if (trancount == 0 || found == savepoints.rend()) {
    RollbackAll();
    return;
  }
  Sql("ROLLBACK TO " + SavepointName(name));
  // Later savepoints end with it; the savepoint itself stays.
  savepoints.erase(found.base(), savepoints.end());
}

void Session::Impl::RunTryCatch(const Stmt& s, std::vector<StatementResult>& out) {
  std::optional<SqlError> caught;
  ++try_depth;
  for (const Stmt& statement : s.body) {
    try {
      RunStatement(statement, out);
    } catch (const SqlException& e) {
      caught = e.error();
      if (caught->line == 0) caught->line = statement.line;
      break;
    } catch (...) {
      // Anything but an SqlException passes through without running the CATCH body, so try_depth
      // must be put back here.
      --try_depth;
      throw;
    }
  }
  --try_depth;
  if (!caught) return;
  rowcount = 0;
  last_error = caught->number;
  if (xact_abort && trancount > 0) doomed = true;
  // The outer error is kept so that a TRY nested in a CATCH body gives it back on leaving, whether
  // normally or by an exception.
  std::optional<SqlError> outer = std::move(handled);
  handled = std::move(caught);
  try {
    for (const Stmt& statement : s.else_body) RunStatement(statement, out);
  } catch (...) {
    handled = std::move(outer);
    throw;
  }
  handled = std::move(outer);
}

bool engine_detail::WritesDataOrSchema(const Stmt& s) {
  switch (s.kind) {
    case SK::Insert:
    case SK::Update:
    case SK::Delete:
    case SK::Truncate:
    case SK::CreateTable:
    case SK::CreateIndex:
    case SK::AlterAdd:
    case SK::DropTable:
    case SK::CreateModule:
    case SK::DropModule:
      return true;
    default:
      return false;
  }
}

void Session::Impl::RefuseInDoomedTransaction(const Stmt& s) const {
  if (!doomed || trancount == 0) return;
  // A savepoint writes to the log as well.
  if (WritesDataOrSchema(s) || s.kind == SK::SaveTran) {
    ThrowSql(3930, 16,
             "The current transaction cannot be committed and cannot support operations that "
             "write to the log file. Roll back the transaction.");
  }
}

}  // namespace standin
