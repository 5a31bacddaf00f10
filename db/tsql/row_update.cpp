// The UPDATE statement of a post: one row, found by its key or by its original values.
#include "db/tsql/row_update.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "db/text.h"
#include "db/tsql/identifier.h"
#include "db/tsql/statement_text.h"

namespace ortanvel::detail {
namespace {

using Type = UpdateParameter::Type;

// The limit is compared with UTF-16 units, not with the UTF-8 bytes of the value, hence the
// conversion: ten 'é' are 20 bytes but 10 units. With long_text set, the length does not matter.
UpdateParameter TextParameter(std::string value, bool long_text) {
  const bool as_long = long_text || ToUtf16(value).size() > kShortTextLimit;
  return {as_long ? Type::kLongText : Type::kText, std::move(value), 0};
}

// Folds the values in order, with a constant standing in for NULL. Column names are left out, as
// SetRunEnd compares only posts with the same SQL. Two different rows with one hash merely end a
// run sooner, since a match there means a conflict.
std::size_t HashValues(const std::vector<const std::optional<std::string>*>& values) {
  std::size_t h = 0;
  for (const auto* value : values) {
    const std::size_t v = *value ? std::hash<std::string>{}(**value) : 0x51ed270b;
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

// The post as a row of a set-based update, when its condition names every column it changes.
std::optional<SetRow> SetRowOf(const std::string& quoted_table, const std::vector<RowValue>& set,
                               const std::vector<RowValue>& where) {
  SetRow row;
  row.table = quoted_table;
  // Both lists follow the order of `where`: `before` is the row as the condition describes it,
  // `after` the same row with the assignments applied. That common order makes old_hash and
  // new_hash comparable between posts.
  std::vector<const std::optional<std::string>*> before, after;
  for (const RowValue& key : where) {
    before.push_back(&key.value);
    after.push_back(&key.value);
  }
  row.changes_nothing = true;
  std::size_t value = 0;
  for (std::size_t k = 0; k < set.size(); ++k) {
    const auto in_where = std::find_if(
        where.begin(), where.end(), [&](const RowValue& w) { return w.column == set[k].column; });
    // Without the column's old value the row cannot be described before and after the change, so
    // the post gets no set form and runs singly.
    if (in_where == where.end()) return std::nullopt;
    after[static_cast<std::size_t>(in_where - where.begin())] = &set[k].value;
    // The optionals are compared, so going from NULL to "" is a change.
    if (set[k].value != in_where->value) row.changes_nothing = false;
    if (k > 0) row.assignments += ", ";
    row.assignments += BracketQuote(set[k].column);
    if (!set[k].value) {
      row.assignments += " = NULL";
      continue;
    }
    // Only values that take a parameter are numbered: a = 1, b = NULL, c = 2 uses N1 and N2.
    const std::string name = "N" + std::to_string(++value);
    row.assignments += " = V." + name;
    row.value_names += (row.value_names.empty() ? "" : ", ") + name;
  }
  // The O names follow the N names, as BuildRowUpdate pushes assignment parameters before
  // condition parameters. AppendSetRun pairs value_names with the parameters by position, so both
  // orders must change together.
  value = 0;
  for (std::size_t k = 0; k < where.size(); ++k) {
    if (k > 0) row.join += " AND ";
    const std::string column = "R." + BracketQuote(where[k].column);
    if (!where[k].value) {
      row.join += column + " IS NULL";
      continue;
    }
    const std::string name = "O" + std::to_string(++value);
    row.value_names += (row.value_names.empty() ? "" : ", ") + name;
    switch (where[k].kind) {
      case ColumnKind::kLongText:
        row.join += "CAST(" + column + " AS NVARCHAR(MAX)) = V." + name;
        break;
      case ColumnKind::kLongBinary:
        row.join += "CAST(" + column + " AS VARBINARY(MAX)) = V." + name;
        break;
      default:
        row.join += column + " = V." + name;
        break;
    }
  }
  row.old_hash = HashValues(before);
  row.new_hash = HashValues(after);
  return row;
}

// The type of the variable that holds a parameter of a set-based run.
const char* VariableType(Type type) {
  switch (type) {
    case Type::kFloat:
      return "FLOAT";
    case Type::kVarBinary:
    case Type::kLongVarBinary:
      return "VARBINARY(MAX)";
    case Type::kText:
    case Type::kLongText:
    default:
      return "NVARCHAR(MAX)";
  }
}

// One set-based update of the posts [begin, end), the `position`-th row of the batch first (see
// BuildPostBatch). The parameters go into variables once, so that the posts' values can be read
// by the three statements of the run.
void AppendSetRun(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t end,
                  std::size_t position, std::size_t& variables, RowUpdate& batch) {
  // The first post lends its table, assignments and join to the whole run; SetRunEnd admits only
  // posts whose SQL equals the first one's.
  const SetRow& shape = *updates[begin].set_row;
  std::string& sql = batch.sql;
  std::string values = "( VALUES ";
  sql += "IF @FAILED = 0 BEGIN DECLARE ";
  bool first_variable = true;
  for (std::size_t k = begin; k < end; ++k) {
    // Two posts of two values each give `(1, @V1, @V2), (2, @V3, @V4)`. The leading number becomes
    // V.K and tells which post a matched row belongs to.
    values += k > begin ? ", (" : "(";
    values += std::to_string(k - begin + 1);
    for (const UpdateParameter& parameter : updates[k].parameters) {
      // The counter goes on through the whole batch: a T-SQL variable is known to the end of its
      // batch, even when declared inside BEGIN ... END, so a second run must not declare @V1
      // again.
      const std::string name = "@V" + std::to_string(++variables);
      if (!first_variable) sql += ", ";
      first_variable = false;
      sql += name + " " + VariableType(parameter.type) + " = ?";
      values += ", " + name;
      batch.parameters.push_back(parameter);
    }
    values += ")";
  }
  values += " ) AS V ( K" + (shape.value_names.empty() ? "" : ", " + shape.value_names) + " ) ON " +
            shape.join;
  const std::string count = std::to_string(end - begin);
  const std::string& table = shape.table;
  const std::string declined = "SET @FAILED = " + std::to_string(position) + "; SET @DECLINED = 1";
  if (first_variable) sql += "@V" + std::to_string(++variables) + " INT";
  sql += "; SET @J = 0; SET @K = 0; SET @N = 0; SET @CH = 0; BEGIN TRY BEGIN TRANSACTION; ";
  // J counts the matches of rows with posts, K the posts that found at least one row. The locks
  // are held to the end of the transaction, so the rows counted cannot change before the UPDATE.
  sql += "SELECT @J = COUNT(*), @K = COUNT(DISTINCT V.K) FROM " + table +
         " AS R WITH (UPDLOCK, HOLDLOCK) JOIN " + values + "; ";
  // Updates only when every post found a row. CH then counts the rows that still match a post's
  // old values, as when a case-insensitive collation takes the new 'ABC' for the old 'abc'.
  sql += "IF @K = " + count + " BEGIN UPDATE R SET " + shape.assignments + " FROM " + table +
         " AS R JOIN " + values + "; SET @N = @@ROWCOUNT; SELECT @CH = COUNT(*) FROM " + table +
         " AS R JOIN " + values + " END; ";
  // Three posts with J = 4, N = 4 and CH = 0 commit: one of them met two equal rows. J = 4 with N
  // = 3 is rolled back, because one row matched two posts and was updated once. FAILED then names
  // the run's first post, and DECLINED = 1 tells this from the failure of a single post.
  sql += "IF @K = " + count +
         " AND @N = @J AND @CH = 0 COMMIT TRANSACTION ELSE BEGIN ROLLBACK TRANSACTION; " +
         declined + " END END TRY BEGIN CATCH IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION; " +
         declined + " END CATCH END\r\n";
}

}  // namespace

// Setting Name to 'B' where ID is '7' and Name is 'A' gives `SET [Name] = ? WHERE [ID] = ? AND
// [Name] = ?` with the parameters B, 7, A. They must be pushed in the order of their '?'. NULL is
// written into the text and takes no parameter.
RowUpdate BuildRowUpdate(const std::vector<std::string>& table, const std::vector<RowValue>& set,
                         const std::vector<RowValue>& where) {
  RowUpdate update;
  std::string& sql = update.sql;
  auto& parameters = update.parameters;
  const std::string quoted_table = BracketQuoteParts(table);
  sql = "UPDATE " + quoted_table + " SET ";
  for (std::size_t k = 0; k < set.size(); ++k) {
    if (k > 0) sql += ", ";
    if (!set[k].value) {
      sql += BracketQuote(set[k].column) + " = NULL";
      continue;
    }
    sql += BracketQuote(set[k].column) + " = ?";
    parameters.push_back(TextParameter(*set[k].value, set[k].kind == ColumnKind::kLongText));
  }
  // Marks where the condition's parameters begin, 1 in the example above, so that the count query
  // gets just 7 and A along with the condition text copied from condition_start.
  const std::size_t first_condition_parameter = parameters.size();
  sql += " WHERE ";
  const std::size_t condition_start = sql.size();
  for (std::size_t k = 0; k < where.size(); ++k) {
    const RowValue& key = where[k];
    const std::string name = BracketQuote(key.column);
    if (k > 0) sql += " AND ";
    if (!key.value) {
      // `= NULL` would match no row under the ANSI rules for NULL.
      sql += name + " IS NULL";
      continue;
    }
    switch (key.kind) {
      case ColumnKind::kLongText:
        // SQL Server refuses '=' on text and ntext.
        sql += "CAST(" + name + " AS NVARCHAR(MAX)) = ?";
        parameters.push_back({Type::kLongText, *key.value, 0});
        break;
      case ColumnKind::kLongBinary:
        sql += "CAST(" + name + " AS VARBINARY(MAX)) = ?";
        parameters.push_back({Type::kLongVarBinary, *key.value, 0});
        break;
      case ColumnKind::kBinary:
        sql += name + " = ?";
        parameters.push_back({Type::kVarBinary, *key.value, 0});
        break;
      case ColumnKind::kFloat:
        sql += name + " = ?";
        // The number travels in the third member; the text stays empty.
        parameters.push_back({Type::kFloat, {}, ParseFloatText(*key.value).value_or(0)});
        break;
      case ColumnKind::kText:
        // Numbers and dates compare as the server converts their text, as it produced it.
        sql += name + " = ?";
        parameters.push_back(TextParameter(*key.value, false));
        break;
    }
  }
  update.count_sql =
      "SELECT COUNT(*) FROM " + quoted_table + " WHERE " + sql.substr(condition_start);
  update.count_parameters.assign(
      parameters.begin() + static_cast<std::ptrdiff_t>(first_condition_parameter),
      parameters.end());
  update.set_row = SetRowOf(quoted_table, set, where);
  return update;
}

std::string CountedUpdateBatch(const RowUpdate& update) {
  // @@ROWCOUNT has to be read directly after the UPDATE, as the next statement resets it.
  return update.sql + "; SELECT @@ROWCOUNT";
}

std::size_t SetRunEnd(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t end) {
  const auto& first = updates[begin].set_row;
  // Returning begin means "no run here". A post that changes nothing would still match its old
  // values afterwards and so make CH non-zero in AppendSetRun.
  if (!first || first->changes_nothing) return begin;
  // The values the run's posts read, and those they write.
  std::unordered_set<std::size_t> read, written;
  std::size_t k = begin;
  // A run must give the same result at once as post by post. A->B with C->D may share one. A->B,
  // B->C stops at the second post, which reads what the first wrote; A->B, C->A stops too, because
  // the new A would match the first post's old values. Two posts may write the same value.
  for (; k < end; ++k) {
    const auto& row = updates[k].set_row;
    if (!row || row->changes_nothing || updates[k].sql != updates[begin].sql ||
        read.count(row->old_hash) > 0 || written.count(row->old_hash) > 0 ||
        read.count(row->new_hash) > 0)
      break;
    read.insert(row->old_hash);
    written.insert(row->new_hash);
  }
  return k;
}

// Each post or set run has its own transaction, so whatever precedes a failure stays committed,
// and `IF @FAILED = 0` passes over all that follows. The batch ends in one result row.
RowUpdate BuildPostBatch(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t end,
                         bool by_primary_key, std::size_t set_from) {
  RowUpdate batch;
  std::string& sql = batch.sql;
  sql =
      "DECLARE @M INT, @N INT, @FAILED INT, @MATCHED INT, @CHANGED INT, @DECLINED INT, @J INT, "
      "@K INT, @CH INT; SET @FAILED = 0; SET @MATCHED = 0; SET @CHANGED = 0; SET @DECLINED = 0;"
      "\r\n";
  std::size_t variables = 0;
  for (std::size_t k = begin; k < end;) {
    // set_from is an index into updates, not a position in the batch; posts before it run singly.
    if (!by_primary_key && k >= set_from) {
      const std::size_t run_end = SetRunEnd(updates, k, end);
      if (run_end > k) {
        AppendSetRun(updates, k, run_end, k - begin + 1, variables, batch);
        k = run_end;
        continue;
      }
    }
    const RowUpdate& row = updates[k];
    if (k > begin) sql += "IF @FAILED = 0 BEGIN ";
    sql += "BEGIN TRANSACTION; ";
    if (by_primary_key) {
      // A primary key finds at most one row, so 1 is expected without a count, and the count's
      // parameters are not sent.
      sql += "SET @M = 1; " + row.sql + "; SET @N = @@ROWCOUNT; ";
    } else {
      // The count stands before the UPDATE in the text, so its parameters are added first.
      sql += "SET @M = ( " + row.count_sql + " ); IF @M > 0 BEGIN " + row.sql +
             "; SET @N = @@ROWCOUNT END ELSE SET @N = 0; ";
      batch.parameters.insert(batch.parameters.end(), row.count_parameters.begin(),
                              row.count_parameters.end());
    }
    batch.parameters.insert(batch.parameters.end(), row.parameters.begin(), row.parameters.end());
    // M = 2 with N = 2 commits both rows; M = 0 leaves N at 0 and fails. The position starts at 1
    // because FAILED = 0 means that no post failed.
    sql +=
        "IF @N > 0 AND @N = @M COMMIT TRANSACTION ELSE BEGIN ROLLBACK TRANSACTION; "
        "SET @FAILED = " +
        std::to_string(k - begin + 1) + "; SET @MATCHED = @M; SET @CHANGED = @N END";
    if (k > begin) sql += " END";
    sql += "\r\n";
    ++k;
  }
  sql +=
      "SELECT @FAILED AS FAILED, @MATCHED AS MATCHED, @CHANGED AS CHANGED, @DECLINED AS "
      "DECLINED";
  return batch;
}

std::size_t PostBatchEnd(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t rows,
                         bool by_primary_key, std::size_t set_from) {
  std::size_t end = begin, parameters = 0;
  const auto row_parameters = [&](std::size_t k, bool in_set_run) {
    // Must mirror what BuildPostBatch sends: with 3 update and 2 count parameters, a post counts 5
    // when it runs singly by its values, but 3 in a set run or by primary key.
    return updates[k].parameters.size() +
           (by_primary_key || in_set_run ? 0 : updates[k].count_parameters.size());
  };
  std::size_t run_end = begin;  // the set-based run `end` is in, when past `end`
  while (end < updates.size() && end - begin < rows) {
    // A new run is looked for only once the last one is passed. It may reach beyond this batch;
    // BuildPostBatch then finds the shorter run up to its own end, as the start of a run is itself
    // a run.
    if (!by_primary_key && end >= set_from && end >= run_end)
      run_end = SetRunEnd(updates, end, updates.size());
    parameters += row_parameters(end, end < run_end);
    // The first post is taken even when it alone exceeds the limit, so a batch with rows above 0
    // and posts left is not empty.
    if (end > begin && parameters > kMaxRequestParameters) break;
    ++end;
  }
  return end;
}

}  // namespace ortanvel::detail
