// AFTER (FOR) triggers: after an INSERT, UPDATE or DELETE the table's triggers for that event run
// their bodies, as stored in SYSCOMMENTS, once per statement.
#include <algorithm>

#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

namespace {

struct TriggerText {
  bool after = false;  // AFTER or FOR; INSTEAD OF triggers are not run
  std::vector<std::string> events;
  std::string body;
};

// CREATE|ALTER TRIGGER name ON table [WITH ...] {FOR|AFTER|INSTEAD OF} event [, event] ... AS body
TriggerText ParseTrigger(const std::string& text) {
  TriggerText out;
  const std::vector<Token> toks = Tokenize(text);
  std::size_t i = 0;
  while (i < toks.size() &&
         !(toks[i].IsWord("FOR") || toks[i].IsWord("AFTER") || toks[i].IsWord("INSTEAD"))) {
    ++i;
  }
  if (i == toks.size()) return out;
  out.after = !toks[i].IsWord("INSTEAD");
  for (++i; i < toks.size() && !toks[i].IsWord("AS"); ++i) {
    for (const char* e : {"INSERT", "UPDATE", "DELETE"})
      if (toks[i].IsWord(e)) out.events.emplace_back(e);
  }
  if (i < toks.size()) out.body = text.substr(toks[i].end);
  return out;
}

}  // namespace

std::vector<StatementResult> Session::Impl::WithTriggers(StatementResult r, const char* event) {
  std::vector<StatementResult> out;
  if (!last_target || last_target->schema == "temp") {
    out.push_back(std::move(r));
    return out;
  }
  const TableMeta target = *last_target;
  const std::string q = QuoteIdent(target.schema);
  std::vector<std::int64_t> ids;
  {
    auto s = statements->Prepare("SELECT id FROM " + q +
                                 ".sysobjects WHERE parent_obj = ?1 AND xtype = 'TR' ORDER BY id");
    sqlite3_bind_int64(s.get(), 1, target.id);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
      ids.push_back(sqlite3_column_int64(s.get(), 0));
    if (rc != SQLITE_DONE) throw SqlException(MapSqliteError(db.get(), rc));
  }
  const std::int64_t statement_rows = rowcount;
  for (const std::int64_t id : ids) {
    // A trigger does not fire itself again (RECURSIVE_TRIGGERS OFF).
    if (std::find(firing.begin(), firing.end(), id) != firing.end()) continue;
    const TriggerText trigger = ParseTrigger(StoredText(target.schema, id));
    if (!trigger.after ||
        std::find(trigger.events.begin(), trigger.events.end(), event) == trigger.events.end()) {
      continue;
    }
    // An error in a trigger undoes its statement.
    RunBody(id, trigger.body, {}, out);
  }
  rowcount = statement_rows;
  out.push_back(std::move(r));
  return out;
}

}  // namespace standin
