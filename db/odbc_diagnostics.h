// Diagnostic records of an ODBC handle, and the OdbcError built from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/odbc.h"
#include "db/odbc_error.h"

namespace ortanvel {

struct DiagnosticRecord {
  std::string sqlstate;
  long native_error = 0;
  std::string message;  // as the driver gives it, prefixes included
};

// SQLGetDiagRecW's signature: the driver manager's, or a driver library's own entry point.
using GetDiagRecWFunction = SQLRETURN(SQL_API*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*,
                                                SQLINTEGER*, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*);

// Every record of the handle, up to SQL_NO_DATA, each message whole whatever its length.
std::vector<DiagnosticRecord> ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle,
                                              GetDiagRecWFunction get_diag_rec = &SQLGetDiagRecW);

// Messages joined by CR LF; sqlstate and native error of the first record. With no records the
// message is `fallback` (context chosen by the caller: never a connection string or a password).
OdbcError ErrorFromRecords(const std::vector<DiagnosticRecord>& records, std::string_view fallback);
OdbcError ErrorFromHandle(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view fallback);

// Throws ErrorFromHandle unless rc is SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
void CheckOdbc(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what);

// SQLSTATEs that mean the link to the server is gone (the connection must be opened anew).
bool IsLinkLost(std::string_view sqlstate) noexcept;

// Whether the driver knows the connection's link to be gone (SQL_ATTR_CONNECTION_DEAD).
bool ConnectionDead(SQLHDBC dbc) noexcept;

}  // namespace ortanvel
