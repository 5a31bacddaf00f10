// The live session behind a Connection as the data layer's requests use it: its ODBC handle, the
// socket of its link, and what travels in front of its next request (db/odbc/request_head.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/odbc/connection.h"
#include "db/odbc/odbc.h"
#include "db/odbc/request_head.h"

namespace ortanvel::session {

// The live ODBC connection handle (connects first when closed), whatever is pending in front of
// the next request run first as a request of its own.
SQLHDBC Handle(Connection& connection);
// The same, with the pending head left to travel with the caller's request (TakeHead).
SQLHDBC HandleLeavingPending(Connection& connection);

// For the caller's next request, of `body` (with parameters: inside sp_executesql): the head it
// carries in front of its text; what it cannot carry has run first (RequestHead::TakeFor).
CarriedHead TakeHead(Connection& connection, std::string_view body, bool with_parameters);
// After the request that carried `head` was answered, `failed` when it raised an error.
void HeadAnswered(Connection& connection, const CarriedHead& head, bool failed) noexcept;

// `opening` ("BEGIN TRANSACTION" and the like) travels in front of the next request on this
// session rather than as a request of its own. Connects first when closed.
void OpenTransactionWithNextRequest(Connection& connection, std::string opening);
// Drops an opening that no request has carried yet: the transaction never began.
void CancelTransactionOpening(Connection& connection) noexcept;
// Whether an opening is still waiting for a request to carry it.
bool TransactionOpeningPending(const Connection& connection) noexcept;

// The TCP socket of the live link when it was noted at login (with a deadline set), else -1.
int LinkSocket(const Connection& connection) noexcept;
// Changes with every login: a transaction knows from it whether it is still on its link.
std::uint64_t LinkNumber(const Connection& connection) noexcept;

}  // namespace ortanvel::session
