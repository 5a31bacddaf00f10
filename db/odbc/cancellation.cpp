// Cancelling a run's statement in progress from another thread.
#include "db/odbc/cancellation.h"

#include <algorithm>
#include <type_traits>

#include "db/odbc/link_socket.h"
#include "db/odbc/odbc.h"
#include "db/odbc/watched_statement.h"

namespace ortanvel {

static_assert(std::is_same_v<SQLHSTMT, void*>, "a statement handle is kept as void*");

Cancellation::Registration::Registration(Cancellation& cancellation, SQLHSTMT statement,
                                         int link_socket)
    : cancellation_(cancellation) {
  std::lock_guard lock(cancellation_.mutex_);
  id_ = cancellation_.next_id_++;
  cancellation_.statements_.push_back({id_, statement, link_socket});
}

Cancellation::Registration::~Registration() {
  std::lock_guard lock(cancellation_.mutex_);
  auto& statements = cancellation_.statements_;
  std::erase_if(statements, [&](const Active& a) { return a.id == id_; });
}

void Cancellation::Cancel(std::string reason) {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  reason_ = std::move(reason);
  cancelled_ids_.clear();
  // SQLCancel is the one call ODBC allows on a statement another thread is executing.
  for (const Active& active : statements_) {
    SQLCancel(static_cast<SQLHSTMT>(active.statement));
    cancelled_ids_.push_back(active.id);
  }
}

void Cancellation::CutLinksOfCancelled() {
  std::lock_guard lock(mutex_);
  for (const Active& active : statements_) {
    if (active.link_socket >= 0 &&
        std::find(cancelled_ids_.begin(), cancelled_ids_.end(), active.id) != cancelled_ids_.end())
      ShutDownSocket(active.link_socket);
  }
  cancelled_ids_.clear();
}

void Cancellation::Clear() {
  std::lock_guard lock(mutex_);
  cancelled_ = false;
}

bool Cancellation::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Cancellation::ThrowIfCancelled() const {
  std::lock_guard lock(mutex_);
  if (cancelled_) throw RunCancelled(reason_);
}

void Cancellation::SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard lock(mutex_);
  deadline_ = deadline;
}

std::optional<unsigned long long> Cancellation::SecondsLeft() const {
  std::lock_guard lock(mutex_);
  if (!deadline_) return std::nullopt;
  const auto left =
      std::chrono::ceil<std::chrono::seconds>(*deadline_ - std::chrono::steady_clock::now());
  return static_cast<unsigned long long>(std::max<std::chrono::seconds::rep>(left.count(), 1));
}

WatchedStatement::WatchedStatement(SQLHSTMT statement, Cancellation* cancellation, int link_socket)
    : handle_(statement) {
  if (cancellation != nullptr)
    registration_ =
        std::make_unique<Cancellation::Registration>(*cancellation, statement, link_socket);
}

}  // namespace ortanvel
