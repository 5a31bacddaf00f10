// Cursors: named ones (the session's, or the batch's when LOCAL) and cursor variables (the
// batch's). A cursor reads its rows when it opens, as a STATIC cursor does; FETCH walks them.
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

namespace {

// Keeps cursors in two maps, one by upper-case cursor name and one by lower-case variable name
// without its '@', and runs the cursor statements on them. Declaring or setting a cursor stores
// only its query; OPEN runs that query once and keeps columns and rows, and FETCH moves an index
// over them. The index goes from -1, before the first row, to the row count, past the last. The
// other operations find their cursor through NamedCursor, which raises the errors for unknown
// names and unset variables.
std::string VariableKey(const std::string& name) {
  std::string key = LowerAscii(name);
  if (!key.empty() && key[0] == '@') key.erase(0, 1);
  return key;
}

}  // namespace

bool Session::Impl::IsCursorVariable(const std::string& name) const {
  return cursor_variables.count(VariableKey(name)) > 0;
}

// An empty optional means declared but with no cursor allocated, which NamedCursor reports as
// 16950 and not as an unknown variable.
void Session::Impl::DeclareCursorVariable(const std::string& name) {
  cursor_variables[VariableKey(name)] = std::nullopt;
}

// Cursors that are not local stay in the map for later batches of the session.
void Session::Impl::EndBatchCursors() {
  cursor_variables.clear();
  for (auto it = cursors.begin(); it != cursors.end();) {
    it = it->second.local ? cursors.erase(it) : std::next(it);
  }
}

Session::Impl::Cursor& Session::Impl::NamedCursor(const Stmt& s) {
  if (!s.proc.empty()) {
    auto it = cursor_variables.find(VariableKey(s.proc));
    if (it == cursor_variables.end()) {
      if (Param(s.proc)) {
        ThrowSql(16951, 16,
                 "The variable '" + s.proc +
                     "' is not a cursor variable, but it is used in a place where a cursor "
                     "variable is expected.");
      }
      ThrowSql(137, 15, "Must declare the scalar variable \"" + s.proc + "\".");
    }
    if (!it->second) {
      ThrowSql(16950, 16,
               "The variable '" + s.proc + "' does not currently have a cursor allocated to it.");
    }
    return *it->second;
  }
  auto it = cursors.find(UpperAscii(s.object_name));
  if (it == cursors.end()) {
    ThrowSql(16916, 16, "A cursor with the name '" + s.object_name + "' does not exist.");
  }
  return it->second;
}

StatementResult Session::Impl::DeclareCursor(const Stmt& s) {
  const std::string key = UpperAscii(s.object_name);
  if (cursors.count(key)) {
    ThrowSql(16915, 16, "A cursor with the name '" + s.object_name + "' already exists.");
  }
  Cursor cursor;
  cursor.query = s.select;
  // The statement's `unique` flag carries LOCAL here.
  cursor.local = s.unique;
  cursors.emplace(key, std::move(cursor));
  return Done(std::nullopt, 0);
}

// Whatever cursor the variable held is replaced, open or not, and the new one starts closed.
StatementResult Session::Impl::SetCursor(const Stmt& s) {
  auto it = cursor_variables.find(VariableKey(s.proc));
  if (it == cursor_variables.end()) {
    ThrowSql(137, 15, "Must declare the scalar variable \"" + s.proc + "\".");
  }
  Cursor cursor;
  cursor.query = s.select;
  it->second = std::move(cursor);
  return Done(std::nullopt, 0);
}

StatementResult Session::Impl::CursorOp(const Stmt& s) {
  Cursor& cursor = NamedCursor(s);
  if (s.option == "OPEN") {
    if (cursor.open) ThrowSql(16905, 16, "The cursor is already open.");
    // The cursor is changed only after the query has succeeded; if it throws, the cursor stays
    // closed and can be opened again.
    StatementResult read = Atomic([&] { return SelectStmt(*cursor.query); });
    cursor.columns = read.result ? read.result->columns : std::vector<ColumnInfo>{};
    cursor.rows = read.result ? std::move(read.result->rows) : std::vector<std::vector<Value>>{};
    cursor.at = -1;
    cursor.open = true;
  } else if (s.option == "CLOSE") {
    if (!cursor.open) ThrowSql(16917, 16, "Cursor is not open.");
    // The query is kept, so a closed cursor can be opened again and then reads fresh rows.
    cursor.open = false;
    cursor.rows.clear();
  } else if (!s.proc.empty()) {  // DEALLOCATE @c
    // The variable itself stays declared and can be set to another cursor.
    cursor_variables[VariableKey(s.proc)] = std::nullopt;
  } else {
    cursors.erase(UpperAscii(s.object_name));
  }
  return Done(std::nullopt, 0);
}

StatementResult Session::Impl::Fetch(const Stmt& s) {
  Cursor& cursor = NamedCursor(s);
  if (!cursor.open) ThrowSql(16917, 16, "Cursor is not open.");
  const auto count = static_cast<std::ptrdiff_t>(cursor.rows.size());
  if (s.option == "NEXT") {
    // The position stops one past the end: with 3 rows, NEXT goes from 2 to 3 and stays there, and
    // a PRIOR then returns to the last row.
    cursor.at = std::min(cursor.at + 1, count);
  } else if (s.option == "PRIOR") {
    cursor.at = std::max(cursor.at - 1, std::ptrdiff_t{-1});
  } else if (s.option == "FIRST") {
    cursor.at = count > 0 ? 0 : -1;
  } else {  // LAST
    cursor.at = count - 1;
  }
  const bool on_row = cursor.at >= 0 && cursor.at < count;
  if (!s.columns.empty() && s.columns.size() != cursor.columns.size()) {
    ThrowSql(16924, 16,
             "Cursorfetch: The number of variables declared in the INTO list must match that of "
             "selected columns.");
  }
  // All variables are checked before the first is written, so an undeclared one leaves none half
  // assigned.
  for (const auto& variable : s.columns) {
    if (!Param(variable))
      ThrowSql(137, 15, "Must declare the scalar variable \"" + variable + "\".");
  }
  fetch_status = on_row ? 0 : -1;
  if (s.columns.empty()) {
    // Off the rows the client still gets the columns, with no row and a count of 0.
    StatementResult r = Done(on_row ? 1 : 0, kCmdSelect);
    r.result = ResultSet{cursor.columns, {}};
    if (on_row) r.result->rows.push_back(cursor.rows[static_cast<std::size_t>(cursor.at)]);
    return r;
  }
  // When there is no row, the variables keep their former values.
  if (on_row) {
    const auto& row = cursor.rows[static_cast<std::size_t>(cursor.at)];
    for (std::size_t i = 0; i < s.columns.size(); ++i) {
      param_values[Param(s.columns[i])->sqlite_name] = row[i];
    }
  }
  return Done(std::nullopt, 0);
}

}  // namespace standin
