// Reading diagnostic records and turning them into OdbcError.
#include "db/odbc/diagnostics.h"

#include <algorithm>
#include <optional>

#include "db/text.h"

namespace ortanvel {
namespace {

// The text inside a "[...]" at the start of `s`.
std::optional<std::string_view> LeadingComponent(std::string_view s) noexcept {
  if (s.empty() || s.front() != '[') return std::nullopt;
  const auto close = s.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return s.substr(1, close - 1);
}

// The vendors that put "[vendor][component]" before a message: the driver managers and the
// SQL Server drivers.
constexpr std::string_view kVendors[] = {"Microsoft", "FreeTDS", "unixODBC", "iODBC"};
// The data-source components that follow the driver's pair: the server itself, or a network
// library of the old Windows driver.
constexpr std::string_view kDataSources[] = {"SQL Server", "DBNETLIB", "DBMSLPCN", "DBMSSOCN",
                                             "DBNMPNTW"};

template <std::size_t N>
bool IsOneOf(std::string_view value, const std::string_view (&list)[N]) noexcept {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

}  // namespace

std::string_view MessageText(std::string_view message) noexcept {
  std::string_view rest = message;
  bool stripped = false;
  // A vendor and its component, repeated where a driver manager passes on a driver's message
  // ("[unixODBC][FreeTDS][SQL Server]...", "[unixODBC][Microsoft][ODBC Driver 18 ...]...").
  for (;;) {
    const auto vendor = LeadingComponent(rest);
    if (!vendor || !IsOneOf(*vendor, kVendors)) break;
    rest.remove_prefix(vendor->size() + 2);
    stripped = true;
    const auto component = LeadingComponent(rest);
    if (!component) break;
    if (IsOneOf(*component, kVendors)) continue;
    rest.remove_prefix(component->size() + 2);
  }
  if (!stripped) return message;
  if (const auto source = LeadingComponent(rest); source && IsOneOf(*source, kDataSources))
    rest.remove_prefix(source->size() + 2);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest.empty() ? message : rest;
}

bool IsInformational(const DiagnosticRecord& record) noexcept {
  return record.sqlstate.rfind("01", 0) == 0;
}

std::vector<DiagnosticRecord> ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle,
                                              GetDiagRecWFunction get_diag_rec) {
  std::vector<DiagnosticRecord> records;
  if (handle == nullptr || get_diag_rec == nullptr) return records;
  // Most messages fit; a longer one is asked for again with room for its whole length.
  std::u16string message(512, u'\0');
  for (SQLSMALLINT i = 1; i > 0; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQL_ERROR;
    for (;;) {
      rc = get_diag_rec(handle_type, handle, i, state, &native,
                        reinterpret_cast<SQLWCHAR*>(message.data()),
                        static_cast<SQLSMALLINT>(message.size()), &length);
      if (!SQL_SUCCEEDED(rc) || length < 0) break;
      const auto needed = static_cast<std::size_t>(length) + 1;  // with its NUL
      if (needed <= message.size()) break;
      message.assign(needed, u'\0');
    }
    if (!SQL_SUCCEEDED(rc)) break;
    DiagnosticRecord record;
    record.sqlstate = ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
    record.native_error = static_cast<long>(native);
    const auto used =
        std::min(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), message.size() - 1);
    record.message = ToUtf8(std::u16string_view(message.data(), used));
    records.push_back(std::move(record));
  }
  return records;
}

OdbcError ErrorFromRecords(const std::vector<DiagnosticRecord>& records,
                           std::string_view fallback) {
  if (records.empty()) return OdbcError(std::string(fallback));
  std::string message;
  for (const auto& record : records) {
    if (!message.empty()) message += "\r\n";
    message += MessageText(record.message);
  }
  return OdbcError(message, records.front().sqlstate, records.front().native_error, records);
}

OdbcError ErrorFromHandle(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view fallback) {
  return ErrorFromRecords(ReadDiagnostics(handle_type, handle), fallback);
}

void CheckOdbc(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what) {
  if (SQL_SUCCEEDED(rc)) return;
  throw ErrorFromHandle(handle_type, handle, std::string(what) + " failed.");
}

bool IsLinkLost(std::string_view sqlstate) noexcept {
  return sqlstate == "08S01" || sqlstate == "08003" || sqlstate == "08007";
}

bool ConnectionDead(SQLHDBC dbc) noexcept {
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (!SQL_SUCCEEDED(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
    return false;
  return dead == SQL_CD_TRUE;
}

}  // namespace ortanvel
