// The one header that brings in the ODBC API (and <windows.h> first, where Windows needs it).
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

static_assert(sizeof(SQLWCHAR) == 2, "the data layer speaks UTF-16 to the driver");
