// What travels in front of a session's next request: the session's SET LOCK_TIMEOUT until it has
// run, then a transaction's opening. Both ride at the head of the first request that can carry
// them; in front of one that cannot, they go first as a request of their own. Every rule of when a
// request can carry them is here.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "db/odbc/odbc.h"

namespace ortanvel {

class Connection;

namespace detail {
// What joins the pieces of a head, and a head to the request that carries it.
inline constexpr std::string_view kHeadJoint = "; ";
}  // namespace detail

// The head a request carries in front of its own text ("" for none), and whether the request runs
// inside sp_executesql (it has parameters), whose SET options end with it.
struct CarriedHead {
  std::string text;
  bool inside_sp_executesql = false;
};

class RequestHead {
 public:
  // A new session: its SET LOCK_TIMEOUT is pending unless `lock_timeout` is 0.
  void NewSession(int lock_timeout) noexcept;
  // The session's lock time-out changed (it is sent as it stands when the head travels).
  void SetLockTimeout(int lock_timeout) noexcept { lock_timeout_ = lock_timeout; }
  // The link is gone: nothing is pending.
  void Clear() noexcept;

  // `opening` ("BEGIN TRANSACTION" and the like) travels with the next request.
  void OpenTransaction(std::string opening) { opening_ = std::move(opening); }
  // Drops an opening that no request has carried yet: the transaction never began.
  void CancelOpening() noexcept { opening_.clear(); }
  bool OpeningPending() const noexcept { return !opening_.empty(); }

  // For a request of `body` (with parameters: run inside sp_executesql) on the live `dbc` of
  // `connection`: the head it carries. A text that must open its batch (a routine's definition, a
  // procedure called by name) carries none, nor does a request with parameters carry an opening
  // (a transaction begun inside sp_executesql would end with it): the head then runs first as a
  // request of its own.
  CarriedHead TakeFor(Connection& connection, SQLHDBC dbc, std::string_view body,
                      bool with_parameters);
  // After the request that carried `head` was answered: the opening is no longer pending either
  // way (if the request failed, the transaction's owner rolls back whatever began); the session
  // statement is, unless the request `failed` or ran inside sp_executesql.
  void Answered(const CarriedHead& head, bool failed) noexcept;
  // Runs whatever is pending as a request of its own. Throws OdbcError when it fails.
  void Settle(Connection& connection, SQLHDBC dbc);

 private:
  // "SET LOCK_TIMEOUT n", then the opening, joined by "; ".
  std::string Text() const;

  int lock_timeout_ = 0;
  bool lock_timeout_pending_ = false;  // SET LOCK_TIMEOUT not yet run in this session
  std::string opening_;                // a transaction's opening no request has carried yet
};

}  // namespace ortanvel
