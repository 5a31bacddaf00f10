// The live session behind a Connection as the data layer's requests use it: its ODBC handle, the
// socket of its link, and what travels in front of the next request (the pending SET LOCK_TIMEOUT
// and a transaction's opening).
#pragma once

#include <cstdint>
#include <string>

#include "db/odbc/connection.h"
#include "db/odbc/odbc.h"

namespace ortanvel::session {

// The live ODBC connection handle (connects first when closed), the pending head run.
SQLHDBC Handle(Connection& connection);
// The same, with the pending head left to the caller: it sends PendingHead() in front of its
// request (where the request can carry it) and reports HeadSent() once the server has answered.
SQLHDBC HandleLeavingPending(Connection& connection);
// What must run before the next request's own text, joined by "; ": "SET LOCK_TIMEOUT n" until
// the session has run it, then the opening of a transaction (OpenTransactionWithNextRequest).
// Empty when nothing is pending.
std::string PendingHead(const Connection& connection);
// Whether the pending head opens a transaction, which must not travel inside sp_executesql.
bool TransactionOpeningPending(const Connection& connection) noexcept;
// After a request that carried PendingHead(): the opening is no longer pending either way (if
// the request failed, the transaction's owner rolls back whatever began); the session
// statement is, unless `session_ran` (no error, and not run inside sp_executesql).
void HeadSent(Connection& connection, bool session_ran) noexcept;
// Runs the pending head as a request of its own.
void Settle(Connection& connection);
// `opening` ("BEGIN TRANSACTION" and the like) travels in front of the next request on this
// session rather than as a request of its own. Connects first when closed.
void OpenTransactionWithNextRequest(Connection& connection, std::string opening);
// Drops an opening that no request has carried yet: the transaction never began.
void CancelTransactionOpening(Connection& connection) noexcept;

// The TCP socket of the live link when it was noted at login (with a deadline set), else -1.
int LinkSocket(const Connection& connection) noexcept;
// Changes with every login: a transaction knows from it whether it is still on its link.
std::uint64_t LinkNumber(const Connection& connection) noexcept;

}  // namespace ortanvel::session
