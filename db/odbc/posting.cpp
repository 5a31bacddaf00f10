// Editing and posting rows back: one post in a transaction of its own, the kept posts of cached
// updates in batches, and the text of those batches without sending them. The SQL text comes
// from db/tsql/row_update.h.
#include "db/odbc/posting.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "db/ascii.h"
#include "db/odbc/diagnostics.h"
#include "db/odbc/parameters.h"
#include "db/odbc/request.h"
#include "db/odbc/results.h"
#include "db/odbc/session.h"
#include "db/text.h"
#include "db/tsql/statement_text.h"

namespace ortanvel {
namespace {

// The table name as the statement wrote it, for messages.
std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '.';
    out += parts[k];
  }
  return out;
}

}  // namespace

// The rows of a result holding the same values in the key columns, which a keyless post changes
// together: found by a hash of those values and confirmed by comparing them, so that a post costs
// the same however many rows the result holds.
class TwinIndex {
 public:
  TwinIndex(const RowSet& rows, const std::vector<std::size_t>& columns)
      : rows_(rows), columns_(columns), hash_of_(rows.rows), place_(rows.rows) {
    buckets_.reserve(rows.rows);
    for (std::size_t r = 0; r < rows.rows; ++r) Add(r);
  }

  // `row` and the rows holding its values.
  std::vector<std::size_t> Twins(std::size_t row) const {
    std::vector<std::size_t> twins{row};
    const auto bucket = buckets_.find(hash_of_[row]);
    if (bucket == buckets_.end()) return twins;
    for (const std::size_t r : bucket->second)
      if (r != row && Same(r, row)) twins.push_back(r);
    return twins;
  }
  // Around a change of the row's values: out of its place before, in its new one after.
  void Remove(std::size_t row) {
    std::vector<std::size_t>& bucket = buckets_[hash_of_[row]];
    const std::size_t moved = bucket.back();
    bucket[place_[row]] = moved;
    place_[moved] = place_[row];
    bucket.pop_back();
  }
  void Add(std::size_t row) {
    hash_of_[row] = Hash(row);
    std::vector<std::size_t>& bucket = buckets_[hash_of_[row]];
    place_[row] = bucket.size();
    bucket.push_back(row);
  }

 private:
  std::size_t Hash(std::size_t row) const {
    std::size_t h = 0;
    for (const std::size_t c : columns_) {
      const Cell& cell = rows_.At(row, c);
      std::size_t v = 0x9e3779b9;
      if (cell.is_number) {
        // As the text it compares by; both zeros alike, as numbers compare them.
        v = std::hash<std::string>{}(detail::FloatText(cell.number == 0 ? 0.0 : cell.number));
      } else if (!cell.null) {
        v = std::hash<std::string_view>{}(rows_.TextView(cell));
      }
      h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
  bool Same(std::size_t a, std::size_t b) const {
    return std::all_of(columns_.begin(), columns_.end(),
                       [&](std::size_t c) { return rows_.Same(rows_.At(a, c), rows_.At(b, c)); });
  }

  const RowSet& rows_;
  const std::vector<std::size_t>& columns_;
  std::vector<std::size_t> hash_of_, place_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> buckets_;
};

// Manual commit for one post. Ending it switches autocommit back on; where that (or the rollback
// before it) fails, the connection is dropped: it must not stay inside an open transaction, and
// autocommit switched on over one would commit it.
class PostTransaction {
 public:
  PostTransaction(Connection& connection, SQLHDBC dbc) : connection_(connection), dbc_(dbc) {
    CheckOdbc(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_HANDLE_DBC, dbc, "Starting the transaction of the post");
  }
  PostTransaction(const PostTransaction&) = delete;
  PostTransaction& operator=(const PostTransaction&) = delete;
  ~PostTransaction() { Rollback(); }

  void Commit() {
    if (!open_) return;
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT))) {
      OdbcError error = ErrorFromHandle(SQL_HANDLE_DBC, dbc_, "Committing the post failed.");
      Rollback();
      throw error;
    }
    open_ = false;
    RestoreAutocommit();
  }

  void Rollback() noexcept {
    if (!open_) return;
    open_ = false;
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) {
      connection_.MarkLinkLost();
      return;
    }
    RestoreAutocommit();
  }

 private:
  void RestoreAutocommit() noexcept {
    if (!SQL_SUCCEEDED(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
      connection_.MarkLinkLost();
  }

  Connection& connection_;
  SQLHDBC dbc_;
  bool open_ = true;
};

Posting::Posting(Connection& connection, RowSet& rows, std::size_t& current)
    : connection_(connection), rows_(rows), current_(current) {}

void Posting::Edit() {
  editing_ = true;
  pending_.assign(rows_.columns.size(), std::nullopt);
}

const std::string* Posting::Pending(std::size_t column) const noexcept {
  if (!editing_ || !pending_[column]) return nullptr;
  return &*pending_[column];
}

void Posting::Set(std::size_t column, std::string value) {
  if (!editing_)
    throw OdbcError("Field '" + rows_.columns[column].name +
                    "' can be changed only between Edit and Post.");
  pending_[column] = std::move(value);
}

void Posting::Close() noexcept {
  editing_ = false;
  pending_.clear();
  cached_.clear();
}

void Posting::SetCachedUpdates(bool cached) {
  cached_updates_ = cached;
  if (!cached) cached_.clear();
}

// The columns that find the row again: the table's primary key when the result holds all of it,
// else every column with its original value.
Posting::RowKeyColumns Posting::RowKey(SQLHDBC dbc, const std::vector<std::string>& parts) {
  RowKeyColumns key;
  const std::string table = ascii::ToUpper(JoinParts(parts));
  auto known = primary_keys_.find(table);
  if (known == primary_keys_.end())
    known = primary_keys_.emplace(table, PrimaryKey(dbc, parts)).first;
  for (const auto& name : known->second) {
    const auto it = std::find_if(rows_.columns.begin(), rows_.columns.end(), [&](const Column& c) {
      return ascii::EqualsNoCase(c.name, name);
    });
    if (it == rows_.columns.end()) {
      key.columns.clear();
      break;
    }
    key.columns.push_back(static_cast<std::size_t>(it - rows_.columns.begin()));
  }
  key.primary = !key.columns.empty();
  if (!key.primary) {
    for (std::size_t c = 0; c < rows_.columns.size(); ++c) key.columns.push_back(c);
    // Short values first: a server that scans the table compares the long ones only where the
    // short ones matched.
    std::stable_partition(key.columns.begin(), key.columns.end(), [&](std::size_t c) {
      const auto kind = ColumnKindOf(rows_.columns[c].sql_type);
      return kind != detail::ColumnKind::kLongText && kind != detail::ColumnKind::kLongBinary;
    });
  }
  return key;
}

// The value a changed column is posted with: a null field set to the empty text it reads as stays
// null.
std::optional<std::string> Posting::NewValue(std::size_t column) const {
  if (pending_[column]->empty() && rows_.At(current_, column).null) return std::nullopt;
  return pending_[column];
}

detail::RowUpdate Posting::BuildUpdate(const std::vector<std::string>& parts,
                                       const std::vector<std::size_t>& changed,
                                       const std::vector<std::size_t>& key) const {
  std::vector<detail::RowValue> set, where;
  for (const std::size_t c : changed)
    set.push_back({rows_.columns[c].name, ColumnKindOf(rows_.columns[c].sql_type), NewValue(c)});
  for (const std::size_t c : key) {
    const Cell& cell = rows_.At(current_, c);
    where.push_back({rows_.columns[c].name, ColumnKindOf(rows_.columns[c].sql_type),
                     cell.null ? std::nullopt : std::optional<std::string>(rows_.Text(cell))});
  }
  return detail::BuildRowUpdate(parts, set, where);
}

std::vector<std::string> Posting::PrimaryKey(SQLHDBC dbc, const std::vector<std::string>& parts) {
  Request request(connection_, dbc);
  std::u16string catalog = parts.size() >= 3 ? ToUtf16(parts[parts.size() - 3]) : u"";
  std::u16string schema = parts.size() >= 2 ? ToUtf16(parts[parts.size() - 2]) : u"";
  std::u16string table = ToUtf16(parts.back());
  auto arg = [](std::u16string& s) {
    return s.empty() ? nullptr : reinterpret_cast<SQLWCHAR*>(s.data());
  };
  auto len = [](const std::u16string& s) {
    return s.empty() ? SQLSMALLINT{0} : static_cast<SQLSMALLINT>(s.size());
  };
  PrimaryKeyColumns key;
  const SQLRETURN rc = SQLPrimaryKeysW(request.Statement(), arg(catalog), len(catalog), arg(schema),
                                       len(schema), arg(table), len(table));
  if (!SQL_SUCCEEDED(rc)) return {};
  // Read to the end, so that freeing the statement sends the server no cancel.
  request.Walk(rc, key);
  return std::move(key.Names());
}

// Runs a statement of the post and returns the number its last result holds. A failure rolls the
// post back and throws.
long long Posting::RunCounting(SQLHDBC dbc, const std::string& sql,
                               const std::vector<detail::UpdateParameter>& parameters,
                               PostTransaction& transaction) {
  Bindings bindings(parameters);
  Request request(connection_, dbc);
  bindings.BindAll(request.Statement());
  std::u16string text = ToUtf16(sql);
  // An update that matched no row may answer SQL_NO_DATA; the count still follows it.
  LastResultCount count;
  request.Send(text, count);
  request.End();
  if (request.Errors().empty() && !count.Count())
    request.Errors().push_back({"HY000", 0, "The post read no row count from the server."});
  if (!request.Errors().empty()) {
    // Ended before the errors are thrown, which may drop the connection of a lost link.
    transaction.Rollback();
    request.ThrowErrors();
  }
  return *count.Count();
}

// Runs the update in a transaction of its own and commits it when it changed exactly the rows its
// condition matched: one by a primary key; without one, every row identical in the selected
// columns, which posting each of them would have given the same new values.
Posting::PostCount Posting::RunUpdate(SQLHDBC dbc, const detail::RowUpdate& update,
                                      bool by_primary_key) {
  PostTransaction transaction(connection_, dbc);
  PostCount count;
  count.matched =
      by_primary_key ? 1 : RunCounting(dbc, update.count_sql, update.count_parameters, transaction);
  if (count.matched == 0) return count;
  count.changed =
      RunCounting(dbc, detail::CountedUpdateBatch(update), update.parameters, transaction);
  if (count.changed == count.matched) transaction.Commit();
  return count;
}

// The posted values into the rows read: the current one and, when the update changed several
// rows identical to it, those of them this result holds.
void Posting::KeepPosted(const RowKeyColumns& key, const std::vector<std::size_t>& changed,
                         long long rows_changed, TwinIndex* twins) {
  std::vector<std::size_t> targets{current_};
  if (!key.primary && rows_changed > 1 && twins != nullptr) {
    targets = twins->Twins(current_);
  } else if (!key.primary && rows_changed > 1) {
    const auto same_key = [&](std::size_t row) {
      return std::all_of(key.columns.begin(), key.columns.end(), [&](std::size_t c) {
        const Cell& a = rows_.At(row, c);
        const Cell& b = rows_.At(current_, c);
        return rows_.Same(a, b);
      });
    };
    for (std::size_t r = 0; r < rows_.rows; ++r)
      if (r != current_ && same_key(r)) targets.push_back(r);
  }
  std::vector<std::optional<std::string>> values;
  for (const auto c : changed) values.push_back(NewValue(c));
  for (const auto r : targets) {
    if (twins != nullptr) twins->Remove(r);
    for (std::size_t k = 0; k < changed.size(); ++k)
      if (values[k]) rows_.Set(r, changed[k], *values[k]);
    if (twins != nullptr) twins->Add(r);
  }
}

namespace {

// A post that did not change exactly the rows it matched.
OdbcError PostError(const std::vector<std::string>& parts, bool by_primary_key, long long matched,
                    long long changed) {
  const std::string shown = JoinParts(parts);
  if (matched == 0 || changed == 0)
    return OdbcError("The row to update was not found in " + shown + ".");
  if (by_primary_key)
    return OdbcError("The row to update is not unique: more than one row of " + shown +
                     " matched.");
  return OdbcError("The rows to update in " + shown +
                   " changed while they were posted: " + std::to_string(matched) + " matched, " +
                   std::to_string(changed) + " would have changed.");
}

}  // namespace

void Posting::Post(std::string_view text) {
  if (!editing_) throw OdbcError("Post without Edit.");
  const EditEnd end_edit{*this};
  const std::vector<std::size_t> changed = PendingColumns();
  if (changed.empty() || AtEnd()) return;
  if (cached_updates_) {
    cached_.push_back({current_, std::move(pending_)});
    return;
  }

  const auto parts = detail::ParseFromTable(text);
  if (parts.empty()) throw OdbcError("The statement has no FROM clause to post the row to.");

  SQLHDBC dbc = session::Handle(connection_);
  const RowKeyColumns key = RowKey(dbc, parts);
  const PostCount count = RunUpdate(dbc, BuildUpdate(parts, changed, key.columns), key.primary);
  if (count.matched == 0 || count.changed == 0 || count.changed != count.matched)
    throw PostError(parts, key.primary, count.matched, count.changed);
  KeepPosted(key, changed, count.changed);
}

// Runs a batch of posts (detail::BuildPostBatch) and reads how it ended. An error of the server
// is raised, after any transaction it left open is rolled back.
detail::PostBatchOutcome Posting::RunUpdates(SQLHDBC dbc, const detail::RowUpdate& batch,
                                             const std::vector<std::string>& parts) {
  PostBatchReport report;
  Request request(connection_, dbc);
  {
    Bindings bindings(batch.parameters);
    bindings.BindAll(request.Statement());
    std::u16string text = ToUtf16(batch.sql);
    request.Send(text, report);
    request.End();
  }
  if (request.LinkLost()) connection_.MarkLinkLost();
  // A set-based run catches its own errors and declines; the errors come again when its posts go
  // on their own.
  if (!request.LinkLost() && report.Outcome().reported && report.Outcome().declined)
    return report.Outcome();
  if (!request.Errors().empty()) {
    // An error that ended the batch leaves the transaction of its row open.
    if (!request.LinkLost()) {
      Request rollback(connection_, dbc);
      std::u16string text = u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
      const SQLRETURN rc =
          SQLExecDirectW(rollback.Statement(), reinterpret_cast<SQLWCHAR*>(text.data()),
                         static_cast<SQLINTEGER>(text.size()));
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) connection_.MarkLinkLost();
    }
    Fail(connection_, request.Errors());
  }
  if (!report.Outcome().reported)
    throw OdbcError("The posts to " + JoinParts(parts) + " ended without reporting their outcome.");
  return report.Outcome();
}

// The kept posts, in requests of up to `rows_per_request` rows, each row still in a transaction
// of its own under the rules of a single post. The first row that fails ends the posts: the rows
// before it are written, it and the rows after it are not.
void Posting::ApplyUpdates(std::string_view text, std::size_t rows_per_request) {
  std::vector<CachedPost> posts = std::move(cached_);
  cached_.clear();
  if (posts.empty()) return;
  const auto parts = detail::ParseFromTable(text);
  if (parts.empty()) throw OdbcError("The statement has no FROM clause to post the row to.");

  SQLHDBC dbc = session::Handle(connection_);
  const RowKeyColumns key = RowKey(dbc, parts);
  const RowSet before = rows_;
  std::vector<std::vector<std::size_t>> changed_of;
  const std::vector<detail::RowUpdate> updates = KeptUpdates(posts, parts, key, changed_of);

  // A set-based run the server declined goes again from its first row, its posts on their own.
  std::size_t set_from = 0;
  for (std::size_t begin = 0; begin < updates.size();) {
    const std::size_t end =
        detail::PostBatchEnd(updates, begin, rows_per_request, key.primary, set_from);
    detail::PostBatchOutcome outcome;
    try {
      outcome = RunUpdates(dbc, detail::BuildPostBatch(updates, begin, end, key.primary, set_from),
                           parts);
    } catch (...) {
      ReplayPosts(before, posts, changed_of, key, begin);
      throw;
    }
    if (outcome.failed_row > 0 && outcome.declined) {
      const std::size_t declined = begin + static_cast<std::size_t>(outcome.failed_row) - 1;
      set_from = detail::SetRunEnd(updates, declined, end);
      begin = declined;
      continue;
    }
    if (outcome.failed_row > 0) {
      ReplayPosts(before, posts, changed_of, key,
                  begin + static_cast<std::size_t>(outcome.failed_row) - 1);
      throw PostError(parts, key.primary, outcome.matched, outcome.changed);
    }
    begin = end;
  }
}

// The UPDATE of each kept post. Each finds its row by the values the rows hold once the posts
// before it are written (rows identical in every selected column change together), so the rows
// read are brought forward post by post.
std::vector<detail::RowUpdate> Posting::KeptUpdates(
    const std::vector<CachedPost>& posts, const std::vector<std::string>& parts,
    const RowKeyColumns& key, std::vector<std::vector<std::size_t>>& changed_of) {
  const std::size_t current_before = current_;
  std::vector<detail::RowUpdate> updates;
  changed_of.assign(posts.size(), {});
  std::optional<TwinIndex> twins;
  if (!key.primary) twins.emplace(rows_, key.columns);
  for (std::size_t k = 0; k < posts.size(); ++k) {
    current_ = posts[k].row;
    pending_ = posts[k].values;
    for (std::size_t c = 0; c < pending_.size(); ++c)
      if (pending_[c]) changed_of[k].push_back(c);
    updates.push_back(BuildUpdate(parts, changed_of[k], key.columns));
    KeepPosted(key, changed_of[k], key.primary ? 1 : 2, twins ? &*twins : nullptr);
  }
  current_ = current_before;
  pending_.clear();
  return updates;
}

// The requests ApplyUpdates would send, parameters written in as literals, each with the number
// of kept posts it carries; the kept posts are dropped and nothing but the table's key is read.
std::vector<std::pair<std::string, std::size_t>> Posting::UpdateRequestsText(
    std::string_view text, std::size_t rows_per_request) {
  std::vector<CachedPost> posts = std::move(cached_);
  cached_.clear();
  std::vector<std::pair<std::string, std::size_t>> requests;
  if (posts.empty()) return requests;
  const auto parts = detail::ParseFromTable(text);
  if (parts.empty()) throw OdbcError("The statement has no FROM clause to post the row to.");
  const RowKeyColumns key = RowKey(session::Handle(connection_), parts);
  const RowSet before = rows_;
  std::vector<std::vector<std::size_t>> changed_of;
  const std::vector<detail::RowUpdate> updates = KeptUpdates(posts, parts, key, changed_of);
  rows_ = before;
  for (std::size_t begin = 0; begin < updates.size();) {
    const std::size_t end = detail::PostBatchEnd(updates, begin, rows_per_request, key.primary);
    const detail::RowUpdate batch = detail::BuildPostBatch(updates, begin, end, key.primary);
    std::vector<std::string> literals;
    for (const auto& parameter : batch.parameters) literals.push_back(LiteralOf(parameter));
    requests.emplace_back(detail::FillMarkers(batch.sql, literals), end - begin);
    begin = end;
  }
  return requests;
}

// The rows as read, with the first `written` kept posts in them.
void Posting::ReplayPosts(const RowSet& read, const std::vector<CachedPost>& posts,
                          const std::vector<std::vector<std::size_t>>& changed_of,
                          const RowKeyColumns& key, std::size_t written) {
  const std::size_t current_before = current_;
  rows_ = read;
  std::optional<TwinIndex> twins;
  if (!key.primary) twins.emplace(rows_, key.columns);
  for (std::size_t k = 0; k < written && k < posts.size(); ++k) {
    current_ = posts[k].row;
    pending_ = posts[k].values;
    KeepPosted(key, changed_of[k], key.primary ? 1 : 2, twins ? &*twins : nullptr);
  }
  current_ = current_before;
  pending_.clear();
}

}  // namespace ortanvel
