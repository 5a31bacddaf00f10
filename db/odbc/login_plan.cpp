// Connection strings that no server, database, user or password value can add an attribute to.
#include <algorithm>

#include "db/ascii.h"
#include "db/odbc/error.h"
#include "db/odbc/login_plan.h"
#include "db/text.h"

namespace ortanvel::detail {
namespace {

void RejectNul(std::string_view value, std::string_view what) {
  if (value.find('\0') != std::string_view::npos)
    throw OdbcError("The " + std::string(what) + " holds a NUL character.");
}

void RejectLineBreak(std::string_view value, std::string_view what) {
  if (value.find_first_of("\r\n") != std::string_view::npos)
    throw OdbcError("The " + std::string(what) + " holds a line break.");
}

// SQLDriverConnectW takes the string's length as an SQLSMALLINT.
constexpr std::size_t kMaxConnectionString = 32767;

// A longer string would reach the driver with a wrapped length: the error names the longest
// value (an argument or a site row's column), never the password.
void RejectOverlong(const LoginPlan& plan, const LoginRequest& r) {
  const std::size_t length = ToUtf16(plan.connection_string).size();
  if (length <= kMaxConnectionString) return;
  std::string longest = "server name";
  std::size_t longest_size = r.server.size();
  const std::pair<std::string, const std::string*> values[] = {
      {"database name", &r.database},
      {"user name", &r.username},
      {"application name", &r.application},
      {"driver name", &r.driver},
      {"password of the setting " + r.password_setting, &r.password}};
  for (const auto& [what, value] : values) {
    if (value->size() > longest_size) longest = what, longest_size = value->size();
  }
  throw OdbcError("The " + longest + " is " + std::to_string(longest_size) +
                  " characters long: the login would take " + std::to_string(length) +
                  " characters, more than the " + std::to_string(kMaxConnectionString) +
                  " that ODBC allows.");
}

enum class Encrypt { Unset, Yes, No, Request, Strict };

Encrypt ParseEncrypt(std::string_view value) {
  const std::string v = ascii::ToLower(value);
  if (v.empty()) return Encrypt::Unset;
  if (v == "yes" || v == "true" || v == "mandatory" || v == "require" || v == "required")
    return Encrypt::Yes;
  if (v == "no" || v == "false" || v == "off") return Encrypt::No;
  if (v == "optional" || v == "request") return Encrypt::Request;
  if (v == "strict") return Encrypt::Strict;
  throw OdbcError(
      "The setting encrypt must be yes, no, strict or request (or empty for the driver's "
      "default).");
}

std::optional<bool> ParseTrust(std::string_view value) {
  const std::string v = ascii::ToLower(value);
  if (v.empty()) return std::nullopt;
  if (v == "yes" || v == "true") return true;
  if (v == "no" || v == "false") return false;
  throw OdbcError("The setting trust_server_certificate must be yes or no (or empty).");
}

// FreeTDS reads host,port as one host name; it wants the port apart.
std::pair<std::string, std::string> SplitPort(const std::string& server) {
  const auto comma = server.rfind(',');
  if (comma == std::string::npos || comma + 1 == server.size()) return {server, {}};
  const std::string port = server.substr(comma + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return ascii::IsDigit(c); }))
    return {server, {}};
  return {server.substr(0, comma), port};
}

// The driver manager finds the driver by a case-insensitive match with "DRIVER" that follows the
// process locale: under a Turkish one 'i' and 'I' are no pair, and only the upper-case spelling
// matches. The other keywords are the driver's, spelled as it spells them.
constexpr std::string_view kDriverKeyword = "DRIVER";

void Append(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ';';
  out += key;
  out += '=';
  out += value;
}

LoginPlan PlanMicrosoft(const LoginRequest& r) {
  LoginPlan plan;
  std::string& s = plan.connection_string;
  Append(s, kDriverKeyword, BraceQuote(r.driver));
  Append(s, "Server", BraceQuote(r.server));
  Append(s, "Database", BraceQuote(r.database));
  Append(s, "UID", BraceQuote(r.username));
  Append(s, "PWD", BraceQuote(r.password));
  Append(s, "APP", BraceQuote(r.application));
  switch (ParseEncrypt(r.options.encrypt)) {
    case Encrypt::Unset:
      break;
    case Encrypt::Yes:
      Append(s, "Encrypt", "yes");
      break;
    case Encrypt::No:
    case Encrypt::Request:
      Append(s, "Encrypt", "no");
      break;
    case Encrypt::Strict:
      Append(s, "Encrypt", "strict");
      break;
  }
  if (const auto trust = ParseTrust(r.options.trust_server_certificate))
    Append(s, "TrustServerCertificate", *trust ? "yes" : "no");
  return plan;
}

std::string FreeTdsEncryption(std::string_view setting) {
  switch (ParseEncrypt(setting)) {
    case Encrypt::Unset:
      return {};
    case Encrypt::Yes:
      return "require";
    case Encrypt::No:
      return "off";
    case Encrypt::Request:
      return "request";
    case Encrypt::Strict:
      break;
  }
  throw OdbcError("The setting encrypt is strict, which the FreeTDS driver does not offer.");
}

// FreeTDS ends a braced value at the first "};" and keeps doubled braces as they are, so values
// go in braces unchanged; one holding "};" cannot go into its connection string at all.
std::string FreeTdsBraced(std::string_view value, std::string_view what) {
  if (value.find("};") != std::string_view::npos)
    throw OdbcError("The " + std::string(what) +
                    " holds '};', which the FreeTDS driver cannot take in a connection string.");
  return "{" + std::string(value) + "}";
}

LoginPlan PlanFreeTds(const LoginRequest& r, bool temporary_dsn_available) {
  ParseTrust(r.options.trust_server_certificate);  // validated; FreeTDS has no such keyword
  const auto [host, port] = SplitPort(r.server);
  const std::string encryption = FreeTdsEncryption(r.options.encrypt);
  LoginPlan plan;
  if (FreeTdsTakesPasswordInString(r.password)) {
    std::string& s = plan.connection_string;
    Append(s, kDriverKeyword, FreeTdsBraced(r.driver, "driver name"));
    Append(s, "Server", FreeTdsBraced(host, "server name"));
    if (!port.empty()) Append(s, "Port", port);
    Append(s, "Database", FreeTdsBraced(r.database, "database name"));
    Append(s, "UID", FreeTdsBraced(r.username, "user name"));
    Append(s, "PWD", "{" + r.password + "}");
    Append(s, "APP", FreeTdsBraced(r.application, "application name"));
    // Without the client charset FreeTDS garbles accented ntext.
    Append(s, "TDS_Version", "7.4");
    Append(s, "ClientCharset", "UTF-8");
    if (!encryption.empty()) Append(s, "Encryption", encryption);
    return plan;
  }
  if (!temporary_dsn_available)
    throw OdbcError("The password of the setting " + r.password_setting +
                    " holds ';', which the FreeTDS driver cannot take here; choose another "
                    "driver with the setting driver.");
  plan.through_dsn = true;
  auto& a = plan.dsn_attributes;
  a.emplace_back("Driver", r.driver);
  a.emplace_back("Server", host);
  if (!port.empty()) a.emplace_back("Port", port);
  a.emplace_back("Database", r.database);
  // FreeTDS reads no application name from a data source: this login announces none.
  a.emplace_back("TDS_Version", "7.4");
  a.emplace_back("ClientCharset", "UTF-8");
  if (!encryption.empty()) a.emplace_back("Encryption", encryption);
  RejectLineBreak(r.server, "server name");
  RejectLineBreak(r.database, "database name");
  RejectLineBreak(r.driver, "driver name");
  return plan;
}

}  // namespace

const std::vector<std::string_view> kWindowsDriverPreference = {
    "ODBC Driver 18 for SQL Server",
    "ODBC Driver 17 for SQL Server",
    "ODBC Driver 13 for SQL Server",
    "ODBC Driver 11 for SQL Server",
    "SQL Server Native Client 11.0",
    "SQL Server Native Client 10.0",
    "SQL Native Client",
    "SQL Server",
};

const std::vector<std::string_view> kLinuxDriverPreference = {
    "ODBC Driver 18 for SQL Server",
    "ODBC Driver 17 for SQL Server",
    "FreeTDS",
};

DriverFamily FamilyOf(std::string_view driver, std::string_view library) {
  // Names and library paths alike: FreeTDS's library is libtdsodbc, its registrations say FreeTDS.
  const std::string lower = ascii::ToLower(library.empty() ? driver : library);
  if (lower.find("freetds") != std::string::npos || lower.find("tdsodbc") != std::string::npos)
    return DriverFamily::FreeTds;
  return DriverFamily::Microsoft;
}

std::optional<std::string> NewestInstalledDriver(const std::vector<std::string>& installed,
                                                 const std::vector<std::string_view>& preference) {
  for (const auto wanted : preference) {
    for (const auto& name : installed)
      if (ascii::EqualsNoCase(name, wanted)) return name;
  }
  return std::nullopt;
}

std::string BraceQuote(std::string_view value) {
  std::string out = "{";
  for (const char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

bool FreeTdsTakesPasswordInString(std::string_view password) {
  // FreeTDS cuts a braced value at "};"; and the driver manager's trace hides a connection
  // string's PWD only up to its first ';', so a password holding one never goes into a string.
  return password.find(';') == std::string_view::npos;
}

LoginPlan PlanLogin(const LoginRequest& r, bool temporary_dsn_available) {
  RejectNul(r.driver, "driver name");
  RejectNul(r.server, "server name");
  RejectNul(r.database, "database name");
  RejectNul(r.username, "user name");
  RejectNul(r.application, "application name");
  RejectNul(r.password, "password of the setting " + r.password_setting);
  LoginPlan plan = FamilyOf(r.driver, r.driver_library) == DriverFamily::FreeTds
                       ? PlanFreeTds(r, temporary_dsn_available)
                       : PlanMicrosoft(r);
  RejectOverlong(plan, r);
  return plan;
}

}  // namespace ortanvel::detail
