// Query: a statement's text and parameters, sent through one request (db/odbc/request.h), its
// rows read at once (db/odbc/rows.h), the current row's fields, and its posts (db/odbc/posting.h).
#include "db/odbc/query.h"

#include <algorithm>
#include <deque>
#include <map>

#include "db/ascii.h"
#include "db/odbc/cancellation.h"
#include "db/odbc/diagnostics.h"
#include "db/odbc/parameters.h"
#include "db/odbc/posting.h"
#include "db/odbc/request.h"
#include "db/odbc/results.h"
#include "db/odbc/rows.h"
#include "db/odbc/session.h"
#include "db/text.h"
#include "db/tsql/statement_text.h"

namespace ortanvel {
namespace {

// A stretch of a caller's text given up while its request is in flight: the request's UTF-16 and
// the driver's copy of it are then the only copies of it, the rest of the text kept aside. Only a
// stretch longer than the rest is worth it (the rest is copied), and only one that its UTF-16 gives
// back byte for byte.
class TextAside {
 public:
  TextAside(std::string* owner, std::string_view stretch) {
    if (owner == nullptr || stretch.size() <= owner->size() - stretch.size() ||
        !IsValidUtf8(stretch))
      return;
    owner_ = owner;
    const auto offset = static_cast<std::size_t>(stretch.data() - owner->data());
    length_ = stretch.size();
    after_.assign(*owner, offset + length_);
    std::string before(owner->data(), offset);
    owner->swap(before);
  }
  TextAside(const TextAside&) = delete;
  TextAside& operator=(const TextAside&) = delete;

  // The stretch back in its place, from `sent`, its UTF-16 as the request carried it.
  void GiveBack(std::u16string_view sent) {
    if (owner_ == nullptr) return;
    std::string whole;
    whole.reserve(owner_->size() + length_ + after_.size());
    whole += *owner_;
    AppendUtf8(whole, sent);
    whole += after_;
    owner_->swap(whole);
    owner_ = nullptr;
    std::string().swap(after_);
  }

 private:
  std::string* owner_ = nullptr;
  std::size_t length_ = 0;
  std::string after_;
};

}  // namespace

struct Query::Impl {
  explicit Impl(Connection& c) : connection(c) {}

  class FieldImpl final : public Field {
   public:
    FieldImpl(Impl& owner, std::size_t index) : owner_(owner), index_(index) {}
    const std::string& Name() const override { return owner_.rows.columns[index_].name; }
    bool IsNull() const override {
      if (owner_.posting.Pending(index_) != nullptr) return false;
      if (owner_.AtEnd()) return true;
      return owner_.rows.At(owner_.current, index_).null;
    }
    std::string AsString() const override {
      if (const Cell* cell = ReadCell()) return owner_.rows.Text(*cell);
      return std::string(Pending());
    }
    std::string_view AsStringView(std::string& scratch) const override {
      const Cell* cell = ReadCell();
      if (cell == nullptr) return Pending();
      if (!cell->is_number) return owner_.rows.TextView(*cell);
      scratch = owner_.rows.Text(*cell);
      return scratch;
    }
    double AsFloat() const override {
      if (IsNull()) return 0;
      const Cell* cell = ReadCell();
      if (cell != nullptr && cell->is_number) return cell->number;
      const std::string text = cell != nullptr ? owner_.rows.Text(*cell) : std::string(Pending());
      if (const auto value = detail::ParseFloatText(text)) return *value;
      throw OdbcError("'" + text + "' is not a valid floating point value");
    }
    void SetAsString(std::string value) override { owner_.posting.Set(index_, std::move(value)); }

   private:
    // The value being edited, or "" past the end.
    std::string_view Pending() const {
      if (const std::string* pending = owner_.posting.Pending(index_)) return *pending;
      return {};
    }
    // The cell read, when no edit stands in front of it and it holds a value.
    const Cell* ReadCell() const {
      if (owner_.posting.Pending(index_) != nullptr || owner_.AtEnd()) return nullptr;
      const Cell& cell = owner_.rows.At(owner_.current, index_);
      return cell.null ? nullptr : &cell;
    }
    Impl& owner_;
    std::size_t index_;
  };

  Connection& connection;
  std::vector<std::string> lines;
  bool stored = false;

  bool parsed_valid = false;
  detail::ParsedStatement parsed;
  std::map<std::string, std::unique_ptr<QueryParam>> params;  // by upper-case name

  bool active = false;
  RowSet rows;
  std::deque<FieldImpl> fields;
  std::size_t current = 0;
  RowReader reader;
  Posting posting{connection, rows, current};

  bool AtEnd() const { return current >= rows.rows; }

  void TextChanged() {
    Close();
    parsed_valid = false;
  }

  void Close() {
    active = false;
    posting.Close();
    fields.clear();
    rows.Clear();
    current = 0;
  }

  std::string SentText() const {
    if (stored) return lines.empty() ? std::string() : lines.front();
    std::string text;
    for (const auto& line : lines) {
      text += line;
      text += "\r\n";
    }
    return text;
  }

  void EnsureParsed() {
    if (parsed_valid) return;
    // A stored text is sent as it is: Prepare gives it from `lines` without a copy here.
    parsed = stored ? detail::ParsedStatement{} : detail::ParseParameters(SentText());
    for (const auto& name : parsed.parameters) {
      auto& slot = params[ascii::ToUpper(name)];
      if (!slot) slot = std::make_unique<QueryParam>();
    }
    parsed_valid = true;
  }

  // Closes what was open and parses the text when it changed; returns the text to send.
  std::string_view Prepare() {
    Close();
    EnsureParsed();
    return stored ? (lines.empty() ? std::string_view() : std::string_view(lines.front()))
                  : std::string_view(parsed.text);
  }

  // Sends `body` then `trailer`, the session's pending head in front where the request can carry
  // it and the parameters bound, and hands every result of the batch to `consumer`. Every error of
  // every result is raised (joined by CR LF), not only the first one; the holder is closed then.
  void Run(std::string_view body, ResultConsumer& consumer, std::string_view trailer = {}) {
    Run({}, body, nullptr, consumer, trailer);
  }
  // The same with `lead` in front of `body`; `owner`, when given, holds `body` as a stretch of its
  // text and gives it up while the request is in flight (TextAside).
  void Run(std::string_view lead, std::string_view body, std::string* owner,
           ResultConsumer& consumer, std::string_view trailer = {}) {
    SQLHDBC dbc = session::HandleLeavingPending(connection);
    // The request opens with `lead` when there is one.
    const CarriedHead head =
        session::TakeHead(connection, lead.empty() ? body : lead, !parsed.parameters.empty());
    Request request(connection, dbc);
    SQLHSTMT s = request.Statement();
    if (stored)
      CheckOdbc(SQLSetStmtAttrW(s, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0),
                SQL_HANDLE_STMT, s, "Switching off escape scanning");
    std::vector<SQLLEN> indicators(parsed.parameters.size());
    for (std::size_t i = 0; i < parsed.parameters.size(); ++i)
      params[ascii::ToUpper(parsed.parameters[i])]->Bind(s, static_cast<SQLUSMALLINT>(i + 1),
                                                         indicators[i]);
    // On one line with the text, so that the server's line numbers stay the text's own. Built in
    // one buffer of its final size (a UTF-8 byte is at most one UTF-16 unit): a long text is held
    // once in UTF-16, never copied while it grows.
    std::u16string text;
    text.reserve((head.text.empty() ? 0 : head.text.size() + 2) + lead.size() + body.size() +
                 trailer.size());
    if (!head.text.empty()) {
      AppendUtf16(text, head.text);
      AppendUtf16(text, detail::kHeadJoint);
    }
    AppendUtf16(text, lead);
    const std::size_t body_at = text.size();
    AppendUtf16(text, body);
    const std::size_t body_units = text.size() - body_at;
    AppendUtf16(text, trailer);
    const std::u16string_view sent_body = std::u16string_view(text).substr(body_at, body_units);
    TextAside aside(owner, body);
    try {
      request.Send(text, consumer);
    } catch (...) {
      request.End();
      aside.GiveBack(sent_body);
      throw;
    }
    // The driver's copy of the text goes with the statement, before the owner's text comes back.
    request.End();
    aside.GiveBack(sent_body);
    if (request.LinkLost()) connection.MarkLinkLost();
    // A failed batch may not have run the session statement. With parameters the text runs
    // inside sp_executesql, whose SET options end with it, so the next request carries the
    // statement again.
    session::HeadAnswered(connection, head, !request.Errors().empty());
    if (Cancellation* cancellation = connection.GetCancellation();
        cancellation != nullptr && cancellation->Cancelled()) {
      Close();
      cancellation->ThrowIfCancelled();
    }
    if (!request.Errors().empty()) {
      Close();
      Fail(connection, request.Errors());
    }
  }

  // The rows read are the query's result, open with a field per column.
  void Activate() {
    active = true;
    for (std::size_t c = 0; c < rows.columns.size(); ++c) fields.emplace_back(*this, c);
  }
  // Opens the result when `kept`, else leaves the holder closed.
  void ActivateIf(bool kept) {
    if (kept) {
      Activate();
    } else {
      rows.Clear();
    }
  }

  std::size_t ColumnIndex(std::string_view name) const {
    if (!active)
      throw OdbcError("Field '" + std::string(name) + "' cannot be read: the query is not open.");
    for (std::size_t c = 0; c < rows.columns.size(); ++c)
      if (ascii::EqualsNoCase(rows.columns[c].name, name)) return c;
    throw OdbcError("Field '" + std::string(name) + "' not found.");
  }
};

Query::Query(Connection& connection) : impl_(std::make_unique<Impl>(connection)) {}
Query::~Query() = default;
Connection& Query::GetConnection() noexcept { return impl_->connection; }

void Query::SetSQL(std::string text) {
  impl_->TextChanged();
  impl_->stored = false;
  impl_->lines = {std::move(text)};
}
void Query::ClearSQL() {
  impl_->TextChanged();
  impl_->stored = false;
  impl_->lines.clear();
}
void Query::AddLine(std::string line) {
  impl_->TextChanged();
  impl_->stored = false;
  impl_->lines.push_back(std::move(line));
}
void Query::SetStoredText(std::string text) {
  impl_->TextChanged();
  impl_->stored = true;
  impl_->lines = {std::move(text)};
}
std::string Query::Text() const {
  std::string text;
  for (const auto& line : impl_->lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

Param& Query::ParamByName(std::string_view name) {
  impl_->EnsureParsed();
  const auto it = impl_->params.find(ascii::ToUpper(name));
  const bool used = std::any_of(impl_->parsed.parameters.begin(), impl_->parsed.parameters.end(),
                                [&](const std::string& p) { return ascii::EqualsNoCase(p, name); });
  if (it == impl_->params.end() || !used)
    throw OdbcError("Parameter '" + std::string(name) + "' not found.");
  return *it->second;
}

void Query::Open() {
  const std::string_view body = impl_->Prepare();
  FirstRowSet rows(impl_->reader, impl_->rows);
  impl_->Run(body, rows);
  impl_->Activate();
}

void Query::Execute() {
  const std::string_view body = impl_->Prepare();
  FirstRowSet rows(impl_->reader, impl_->rows);
  impl_->Run(body, rows);
  impl_->ActivateIf(rows.Kept());
}

void Query::ExecuteDiscardingRows() {
  const std::string_view body = impl_->Prepare();
  RowsReadPast past;
  impl_->Run(body, past);
  impl_->ActivateIf(false);
}

std::optional<int> Query::ExecuteDiscardingRowsCountingTransactions() {
  const std::string_view body = impl_->Prepare();
  TrailingTransactionCount trailing(impl_->reader, impl_->rows);
  impl_->Run(body, trailing,
             detail::MayCarryTrailer(body) ? detail::kTransactionCountTrailer : std::string_view());
  impl_->ActivateIf(trailing.Kept());
  std::optional<int> count;
  if (impl_->active && RecordCount() == 1) count = static_cast<int>(Fields(0).AsFloat());
  Close();
  return count;
}

void Query::ExecuteStored(std::string_view text) {
  impl_->TextChanged();
  impl_->stored = true;
  impl_->lines.clear();
  impl_->Prepare();
  RowsReadPast past;
  impl_->Run(text, past);
  impl_->ActivateIf(false);
}
void Query::ExecuteStoredStretch(std::string_view lead, std::string& text, std::size_t offset,
                                 std::size_t length) {
  impl_->TextChanged();
  impl_->stored = true;
  impl_->lines.clear();
  impl_->Prepare();
  RowsReadPast past;
  impl_->Run(lead, std::string_view(text).substr(offset, length), &text, past);
  impl_->ActivateIf(false);
}
void Query::Close() { impl_->Close(); }
bool Query::Active() const noexcept { return impl_->active; }

void Query::First() {
  impl_->posting.EndEdit();
  impl_->current = 0;
}
void Query::Next() {
  impl_->posting.EndEdit();
  if (impl_->current < impl_->rows.rows) ++impl_->current;
}
bool Query::Eof() const { return impl_->AtEnd(); }
std::size_t Query::RecordCount() const { return impl_->rows.rows; }
std::size_t Query::FieldCount() const { return impl_->active ? impl_->rows.columns.size() : 0; }

Field& Query::FieldByName(std::string_view name) { return impl_->fields[impl_->ColumnIndex(name)]; }

Field& Query::Fields(std::size_t index) {
  if (!impl_->active)
    throw OdbcError("Field " + std::to_string(index) + " cannot be read: the query is not open.");
  if (index >= impl_->fields.size())
    throw OdbcError("Field " + std::to_string(index) + " not found: the query has " +
                    std::to_string(impl_->fields.size()) + " fields.");
  return impl_->fields[index];
}

std::string Query::TakeText(std::size_t index) {
  Fields(index);
  if (impl_->AtEnd()) throw OdbcError("Field " + std::to_string(index) + ": no current row.");
  RowSet& rows = impl_->rows;
  const Cell& cell = rows.At(impl_->current, index);
  std::string text;
  if (!cell.null && !cell.is_number && cell.offset + cell.length == rows.arena.size()) {
    const std::size_t offset = cell.offset;
    text = std::move(rows.arena);
    text.erase(0, offset);
    rows.arena.clear();
  } else {
    text = rows.Text(cell);
  }
  Close();
  return text;
}

bool Query::Locate(std::string_view field, std::string_view value) {
  const std::size_t c = impl_->ColumnIndex(field);
  for (std::size_t r = 0; r < impl_->rows.rows; ++r) {
    const Cell& cell = impl_->rows.At(r, c);
    if (!cell.null && impl_->rows.Equals(cell, value)) {
      impl_->posting.EndEdit();
      impl_->current = r;
      return true;
    }
  }
  return false;
}

void Query::Edit() {
  if (!impl_->active) throw OdbcError("Edit on a query that is not open.");
  if (impl_->AtEnd()) throw OdbcError("Edit without a current row.");
  impl_->posting.Edit();
}

void Query::Post() { impl_->posting.Post(impl_->SentText()); }

std::string Query::LiteralText() {
  impl_->EnsureParsed();
  if (impl_->stored) return impl_->SentText();
  std::vector<std::string> literals;
  for (const auto& name : impl_->parsed.parameters)
    literals.push_back(impl_->params[ascii::ToUpper(name)]->Literal());
  return detail::FillMarkers(impl_->parsed.text, literals);
}

void Query::SetCachedUpdates(bool cached) { impl_->posting.SetCachedUpdates(cached); }

void Query::ApplyUpdates(std::size_t rows_per_request) {
  impl_->posting.ApplyUpdates(impl_->SentText(), std::max<std::size_t>(rows_per_request, 1));
}

std::vector<std::pair<std::string, std::size_t>> Query::UpdateRequestsText(
    std::size_t rows_per_request) {
  return impl_->posting.UpdateRequestsText(impl_->SentText(),
                                           std::max<std::size_t>(rows_per_request, 1));
}

}  // namespace ortanvel
