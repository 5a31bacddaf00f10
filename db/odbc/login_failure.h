// What a failed login means for the next attempt: a refusal of the credentials, a refusal for now
// (the server full or busy, the login timed out, the link reset), or anything else.
#pragma once

#include "db/odbc/error.h"

namespace ortanvel {

enum class LoginFailure {
  // The server refused the login name or password (SQL Server 18456 and its kin): another
  // password may be accepted.
  Credentials,
  // The server could not take the login now: the same login may succeed a little later.
  ForNow,
  // Anything else (unknown host, no listener, a database that cannot be opened, a setting
  // missing): neither another password nor waiting helps.
  Other,
};

// Looks at every diagnostic record, not the first one only: drivers put a generic record ("Unable
// to connect to data source") before the server's own.
LoginFailure ClassifyLoginFailure(const OdbcError& error) noexcept;

}  // namespace ortanvel
