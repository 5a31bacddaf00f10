// The classes of a failed login, from the servers' and drivers' error numbers and states.
#include "db/odbc/login_failure.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "db/ascii.h"

namespace ortanvel {
namespace {

// SQL Server: 18456 login failed, 18452 untrusted domain, 18470 login disabled, 18486 locked
// out, 18487 password expired, 18488 password must be changed.
constexpr std::array<long, 6> kCredentials = {18456, 18452, 18470, 18486, 18487, 18488};
// 4060: the database the login asked for cannot be opened (sent together with 18456).
constexpr long kCannotOpenDatabase = 4060;
// SQL Server: 17809 no user connection left, 10928/10929 resource limit reached, 40501 service
// busy. FreeTDS: 20003 connection timed out, 20004 read failed, 20006 write failed, 20017
// unexpected EOF. Windows sockets: 10053 connection aborted, 10054 connection reset, 10060
// connection timed out.
constexpr std::array<long, 11> kForNow = {17809, 10928, 10929, 40501, 20003, 20004,
                                          20006, 20017, 10053, 10054, 10060};

bool Has(const auto& list, long number) {
  return std::find(list.begin(), list.end(), number) != list.end();
}

bool ReadsForNow(const DiagnosticRecord& record) {
  if (Has(kForNow, record.native_error)) return true;
  // HYT00/HYT01: the login or connection time-out expired.
  if (record.sqlstate == "HYT00" || record.sqlstate == "HYT01") return true;
  // A server that speaks the protocol over another engine says "sorry, too many clients
  // already"; a link reset by the peer reads the same way on every platform.
  const std::string lower = ascii::ToLower(record.message);
  return lower.find("too many clients") != std::string::npos ||
         lower.find("connection reset") != std::string::npos;
}

}  // namespace

LoginFailure ClassifyLoginFailure(const OdbcError& error) noexcept {
  try {
    std::vector<DiagnosticRecord> records = error.records();
    if (records.empty())
      records.push_back({error.sqlstate(), error.native_error(), std::string(error.what())});
    if (std::any_of(records.begin(), records.end(), ReadsForNow)) return LoginFailure::ForNow;
    const bool database = std::any_of(records.begin(), records.end(), [](const auto& r) {
      return r.native_error == kCannotOpenDatabase;
    });
    const bool credentials = std::any_of(records.begin(), records.end(), [](const auto& r) {
      return Has(kCredentials, r.native_error);
    });
    return credentials && !database ? LoginFailure::Credentials : LoginFailure::Other;
  } catch (...) {
    return LoginFailure::Other;
  }
}

}  // namespace ortanvel
