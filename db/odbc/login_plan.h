// The login's plan: the connection string (or a temporary data source) and the driver choice, as
// free functions the tests can reach.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/odbc/connection.h"

namespace ortanvel::detail {

enum class DriverFamily { Microsoft, FreeTds };

// A registered driver name or a driver library path. `library` is the library the driver's
// registration names: when known, it decides, so that a driver registered under another
// driver's name ("SQL Server" for FreeTDS) still gets its own connection form.
DriverFamily FamilyOf(std::string_view driver, std::string_view library = {});

// Newest first.
extern const std::vector<std::string_view> kWindowsDriverPreference;
extern const std::vector<std::string_view> kLinuxDriverPreference;
// The list of the platform this build runs on.
const std::vector<std::string_view>& PlatformDriverPreference();

// The first driver of `preference` found among `installed` (names compared case-insensitively).
std::optional<std::string> NewestInstalledDriver(const std::vector<std::string>& installed,
                                                 const std::vector<std::string_view>& preference);

// `{value}` with every `}` doubled.
std::string BraceQuote(std::string_view value);

// Whether a password goes into a FreeTDS connection string as `PWD={value}`: not when it holds a
// ';' (FreeTDS ends a braced value at "};", and a trace of the string would show what follows the
// first ';'); such a password goes through a temporary data source.
bool FreeTdsTakesPasswordInString(std::string_view password);

struct LoginRequest {
  std::string driver;  // the chosen driver: a registered name or a library path
  std::string server;
  std::string database;
  std::string username;
  std::string password;
  std::string password_setting;  // named in messages, never the value
  std::string application;
  DriverOptions options;
  std::string driver_library;  // the library the driver's registration names; empty: unknown
};

struct LoginPlan {
  // For SQLDriverConnect; it holds the password unless `through_dsn`.
  std::string connection_string;
  // When set, log in with SQLConnect through a temporary data source made of `dsn_attributes`,
  // user name and password passed as arguments.
  bool through_dsn = false;
  std::vector<std::pair<std::string, std::string>> dsn_attributes;
};

// Throws OdbcError for a value holding a NUL, an unknown `encrypt` or `trust_server_certificate`
// word, or (without a temporary data source) a password FreeTDS cannot take.
LoginPlan PlanLogin(const LoginRequest& request, bool temporary_dsn_available);

}  // namespace ortanvel::detail
