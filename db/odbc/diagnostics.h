// Diagnostic records of an ODBC handle, and the OdbcError built from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/odbc/error.h"
#include "db/odbc/odbc.h"

namespace ortanvel {

// SQLGetDiagRecW's signature: the driver manager's, or a driver library's own entry point.
using GetDiagRecWFunction = SQLRETURN(SQL_API*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*,
                                                SQLINTEGER*, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*);

// Every record of the handle, up to SQL_NO_DATA, each message whole whatever its length.
std::vector<DiagnosticRecord> ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle,
                                              GetDiagRecWFunction get_diag_rec = &SQLGetDiagRecW);

// The message's own text: without the bracketed components that the driver manager and the driver
// put before it ("[FreeTDS][SQL Server]Login failed..." -> "Login failed..."). A bracket that
// belongs to the text itself ("[FreeTDS][SQL Server][dbo].[T] ...") stays.
std::string_view MessageText(std::string_view message) noexcept;

// A warning or an informational message (SQLSTATE class 01: PRINT, RAISERROR of severity 10 or
// less, a changed database or language), never an error.
bool IsInformational(const DiagnosticRecord& record) noexcept;

// Each record's MessageText joined by CR LF; sqlstate and native error of the first record, every
// record kept whole in records(). With no records the message is `fallback` (context chosen by the
// caller: never a connection string or a password).
OdbcError ErrorFromRecords(const std::vector<DiagnosticRecord>& records, std::string_view fallback);
OdbcError ErrorFromHandle(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view fallback);

// Throws ErrorFromHandle unless rc is SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
void CheckOdbc(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what);

// SQLSTATEs that mean the link to the server is gone (the connection must be opened anew).
bool IsLinkLost(std::string_view sqlstate) noexcept;

// Whether the driver knows the connection's link to be gone (SQL_ATTR_CONNECTION_DEAD).
bool ConnectionDead(SQLHDBC dbc) noexcept;

}  // namespace ortanvel
