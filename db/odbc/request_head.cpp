// What travels in front of a session's next request, and when a request can carry it.
#include "db/odbc/request_head.h"

#include "db/odbc/diagnostics.h"
#include "db/odbc/request.h"
#include "db/text.h"
#include "db/tsql/statement_text.h"

namespace ortanvel {

void RequestHead::NewSession(int lock_timeout) noexcept {
  lock_timeout_ = lock_timeout;
  lock_timeout_pending_ = lock_timeout != 0;
}

void RequestHead::Clear() noexcept {
  lock_timeout_pending_ = false;
  opening_.clear();
}

std::string RequestHead::Text() const {
  std::string head;
  if (lock_timeout_pending_) head = "SET LOCK_TIMEOUT " + std::to_string(lock_timeout_);
  if (!opening_.empty()) {
    if (!head.empty()) head += detail::kHeadJoint;
    head += opening_;
  }
  return head;
}

CarriedHead RequestHead::TakeFor(Connection& connection, SQLHDBC dbc, std::string_view body,
                                 bool with_parameters) {
  CarriedHead head{Text(), with_parameters};
  if (head.text.empty()) return head;
  if (detail::MustOpenItsBatch(body) || (with_parameters && OpeningPending())) {
    Settle(connection, dbc);
    head.text.clear();
  }
  return head;
}

void RequestHead::Answered(const CarriedHead& head, bool failed) noexcept {
  if (head.text.empty()) return;
  opening_.clear();
  if (!failed && !head.inside_sp_executesql) lock_timeout_pending_ = false;
}

void RequestHead::Settle(Connection& connection, SQLHDBC dbc) {
  if (!lock_timeout_pending_ && opening_.empty()) return;
  // Watched like every statement: a server that stops answering right after the login does not
  // hold the run past its limit.
  Request request(connection, dbc);
  const std::string head = Text();
  std::u16string text = ToUtf16(head);
  // Whatever the answer, the opening is not sent again: if it failed, the transaction's owner
  // rolls back.
  opening_.clear();
  const SQLRETURN rc = SQLExecDirectW(request.Statement(), reinterpret_cast<SQLWCHAR*>(text.data()),
                                      static_cast<SQLINTEGER>(text.size()));
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
    throw ErrorFromHandle(SQL_HANDLE_STMT, request.Statement(), head + " failed.");
  lock_timeout_pending_ = false;
}

}  // namespace ortanvel
