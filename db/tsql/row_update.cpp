// The UPDATE statement of a post: one row, found by its key or by its original values.
#include "db/tsql/row_update.h"

#include "db/text.h"
#include "db/tsql/identifier.h"
#include "db/tsql/statement_text.h"

namespace ortanvel::detail {
namespace {

using Type = UpdateParameter::Type;

UpdateParameter TextParameter(std::string value, bool long_text) {
  const bool as_long = long_text || ToUtf16(value).size() > kShortTextLimit;
  return {as_long ? Type::kLongText : Type::kText, std::move(value), 0};
}

}  // namespace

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
  const std::size_t first_condition_parameter = parameters.size();
  sql += " WHERE ";
  const std::size_t condition_start = sql.size();
  for (std::size_t k = 0; k < where.size(); ++k) {
    const RowValue& key = where[k];
    const std::string name = BracketQuote(key.column);
    if (k > 0) sql += " AND ";
    if (!key.value) {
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
  return update;
}

std::string CountedUpdateBatch(const RowUpdate& update) {
  return update.sql + "; SELECT @@ROWCOUNT";
}

RowUpdate BuildPostBatch(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t end,
                         bool by_primary_key) {
  RowUpdate batch;
  std::string& sql = batch.sql;
  sql =
      "DECLARE @M INT, @N INT, @FAILED INT, @MATCHED INT, @CHANGED INT; SET @FAILED = 0; "
      "SET @MATCHED = 0; SET @CHANGED = 0;\r\n";
  for (std::size_t k = begin; k < end; ++k) {
    const RowUpdate& row = updates[k];
    if (k > begin) sql += "IF @FAILED = 0 BEGIN ";
    sql += "BEGIN TRANSACTION; ";
    if (by_primary_key) {
      sql += "SET @M = 1; " + row.sql + "; SET @N = @@ROWCOUNT; ";
    } else {
      sql += "SET @M = ( " + row.count_sql + " ); IF @M > 0 BEGIN " + row.sql +
             "; SET @N = @@ROWCOUNT END ELSE SET @N = 0; ";
      batch.parameters.insert(batch.parameters.end(), row.count_parameters.begin(),
                              row.count_parameters.end());
    }
    batch.parameters.insert(batch.parameters.end(), row.parameters.begin(), row.parameters.end());
    sql +=
        "IF @N > 0 AND @N = @M COMMIT TRANSACTION ELSE BEGIN ROLLBACK TRANSACTION; "
        "SET @FAILED = " +
        std::to_string(k - begin + 1) + "; SET @MATCHED = @M; SET @CHANGED = @N END";
    if (k > begin) sql += " END";
    sql += "\r\n";
  }
  sql += "SELECT @FAILED AS FAILED, @MATCHED AS MATCHED, @CHANGED AS CHANGED";
  return batch;
}

std::size_t PostBatchEnd(const std::vector<RowUpdate>& updates, std::size_t begin, std::size_t rows,
                         bool by_primary_key) {
  std::size_t end = begin, parameters = 0;
  while (end < updates.size() && end - begin < rows) {
    parameters += updates[end].parameters.size() +
                  (by_primary_key ? 0 : updates[end].count_parameters.size());
    if (end > begin && parameters > kMaxRequestParameters) break;
    ++end;
  }
  return end;
}

}  // namespace ortanvel::detail
