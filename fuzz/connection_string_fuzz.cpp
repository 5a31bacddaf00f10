// Connection-string planning: whatever the server, database, user, application and password, the
// planned string reads back, by the rules of the driver it is meant for, into exactly the planned
// attributes with exactly those values, or the login is refused. No value adds an attribute.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/odbc/error.h"
#include "db/odbc/login_plan.h"
#include "fuzz/fuzz_check.h"

namespace ortanvel::fuzz {
namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// How a driver reads a braced value.
enum class Braces {
  // The ODBC rule of the Microsoft drivers: "}}" stands for one "}", a single "}" ends the value.
  Doubled,
  // FreeTDS: the value runs to the first "}" followed by ";" or by the end, taken as written.
  FirstBraceSemicolon,
};

// attribute ( ";" attribute )* [";"], attribute = keyword "=" value; a value starting with "{"
// is braced, any other runs to the next ";". nullopt when the string does not read.
std::optional<Attributes> ReadConnectionString(std::string_view s, Braces braces) {
  Attributes out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t equals = s.find('=', i);
    if (equals == std::string_view::npos) return std::nullopt;
    std::string key(s.substr(i, equals - i));
    if (key.empty() || key.find(';') != std::string::npos) return std::nullopt;
    i = equals + 1;
    std::string value;
    if (i < s.size() && s[i] == '{') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] != '}') {
          value += s[i++];
          continue;
        }
        if (braces == Braces::Doubled) {
          if (i + 1 < s.size() && s[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (i + 1 == s.size() || s[i + 1] == ';') {
          ++i;
          closed = true;
          break;
        }
        value += s[i++];
      }
      if (!closed) return std::nullopt;
      if (i < s.size() && s[i] != ';') return std::nullopt;  // text after the closing brace
    } else {
      const std::size_t semicolon = std::min(s.find(';', i), s.size());
      value = std::string(s.substr(i, semicolon - i));
      i = semicolon;
    }
    out.emplace_back(std::move(key), std::move(value));
    if (i < s.size()) ++i;  // the ';'
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Describe(const detail::LoginRequest& r) {
  return "driver " + Shown(r.driver) + "\nserver " + Shown(r.server) + "\ndatabase " +
         Shown(r.database) + "\nuser " + Shown(r.username) + "\napplication " +
         Shown(r.application) + "\npassword " + Shown(r.password) + "\nencrypt " +
         Shown(r.options.encrypt) + "\ntrust " + Shown(r.options.trust_server_certificate);
}

// The attributes read back: each keyword once, the values asked for where they belong, and
// nothing else but the fixed options of the driver.
void CheckAttributes(const Attributes& read, const detail::LoginRequest& r, bool freetds,
                     bool in_string, const std::string& shown) {
  std::set<std::string> seen;
  std::optional<std::string> server, port;
  std::set<std::string> wanted = {"driver", "server", "database"};
  // Through a data source, user and password go as arguments and FreeTDS reads no application.
  if (in_string) wanted.insert({"uid", "pwd", "app"});
  for (const auto& attribute : read) {
    const std::string& key = attribute.first;
    const std::string& value = attribute.second;
    const std::string k = Lower(key);
    if (!seen.insert(k).second) Fail("no attribute is given twice", key + "\n" + shown);
    const auto expect = [&](std::string_view want) {
      if (value != want) {
        Fail("every value reads back as given",
             key + ": read " + Shown(value) + " expected " + Shown(want) + "\n" + shown);
      }
    };
    if (k == "driver") {
      expect(r.driver);
    } else if (k == "server") {
      server = value;
    } else if (k == "port") {
      port = value;
    } else if (k == "database") {
      expect(r.database);
    } else if (k == "uid" && in_string) {
      expect(r.username);
    } else if (k == "pwd" && in_string) {
      expect(r.password);
    } else if (k == "app" && in_string) {
      expect(r.application);
    } else if (freetds && k == "tds_version") {
      expect("7.4");
    } else if (freetds && k == "clientcharset") {
      expect("UTF-8");
    } else if (freetds && k == "encryption") {
      if (value != "require" && value != "off" && value != "request")
        Fail("only fixed option words", key + "=" + Shown(value) + "\n" + shown);
    } else if (!freetds && (k == "encrypt" || k == "trustservercertificate")) {
      if (value != "yes" && value != "no" && value != "strict")
        Fail("only fixed option words", key + "=" + Shown(value) + "\n" + shown);
    } else {
      Fail("no value adds an attribute", "unexpected attribute " + Shown(key) + "\n" + shown);
    }
  }
  for (const std::string& k : wanted) {
    if (!seen.count(k)) Fail("every value is in the plan", "missing " + k + "\n" + shown);
  }
  // FreeTDS takes a port apart from the host; the two together are the server given.
  const std::string whole = port ? *server + "," + *port : *server;
  if (whole != r.server) {
    Fail("the server reads back as given",
         "read " + Shown(whole) + " expected " + Shown(r.server) + "\n" + shown);
  }
  if (port && (!freetds || port->empty() || !std::all_of(port->begin(), port->end(), [](char c) {
        return c >= '0' && c <= '9';
      }))) {
    Fail("a port is digits, and only for FreeTDS", "port " + Shown(*port) + "\n" + shown);
  }
}

bool KnownWord(std::string_view v, std::initializer_list<std::string_view> words) {
  const std::string lower = Lower(v);
  return std::find(words.begin(), words.end(), lower) != words.end();
}

constexpr std::string_view kDrivers[] = {"FreeTDS", "ODBC Driver 18 for SQL Server",
                                         "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
                                         "ODBC Driver 17 for SQL Server"};

}  // namespace
}  // namespace ortanvel::fuzz

// Input: a control byte (driver choice, temporary data source available), then server, database,
// user, application, password, encrypt, trust_server_certificate and a driver name, separated by
// 0x1E.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ortanvel;
  using namespace ortanvel::fuzz;
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const auto f = Fields(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 8);
  detail::LoginRequest r;
  r.server = f[0];
  r.database = f[1];
  r.username = f[2];
  r.application = f[3];
  r.password = f[4];
  r.options.encrypt = f[5];
  r.options.trust_server_certificate = f[6];
  const std::size_t pick = control & 7u;
  r.driver = pick < std::size(kDrivers) ? std::string(kDrivers[pick]) : std::string(f[7]);
  r.options.driver = r.driver;
  r.password_setting = "site_password";
  const bool dsn_available = (control & 8u) != 0;
  const bool freetds = detail::FamilyOf(r.driver) == detail::DriverFamily::FreeTds;
  const std::string shown = Describe(r);

  detail::LoginPlan plan;
  try {
    plan = detail::PlanLogin(r, dsn_available);
  } catch (const OdbcError& e) {
    // A refusal must have its reason: a NUL, an unknown option word, or what FreeTDS cannot take.
    const auto nul = [](std::string_view v) { return v.find('\0') != std::string_view::npos; };
    const bool has_nul = nul(r.driver) || nul(r.server) || nul(r.database) || nul(r.username) ||
                         nul(r.application) || nul(r.password);
    const bool bad_word =
        !KnownWord(r.options.encrypt, {"", "yes", "true", "mandatory", "require", "required", "no",
                                       "false", "off", "optional", "request", "strict"}) ||
        !KnownWord(r.options.trust_server_certificate, {"", "yes", "true", "no", "false"}) ||
        (freetds && Lower(r.options.encrypt) == "strict");
    const auto breaks = [](std::string_view v) {
      return v.find_first_of("\r\n") != std::string_view::npos;
    };
    const bool braced_end = [&] {
      for (std::string_view v :
           {std::string_view(r.driver), std::string_view(r.server), std::string_view(r.database),
            std::string_view(r.username), std::string_view(r.application)}) {
        if (v.find("};") != std::string_view::npos) return true;
      }
      return false;
    }();
    // A password holding ';' (so also "};") never goes into a FreeTDS connection string.
    const bool password_end = r.password.find(';') != std::string::npos;
    const bool freetds_reason =
        freetds && ((!password_end && braced_end) || (password_end && !dsn_available) ||
                    (password_end && (breaks(r.server) || breaks(r.database) || breaks(r.driver))));
    if (!has_nul && !bad_word && !freetds_reason) {
      Fail("a login is refused only for a reason", std::string(e.what()) + "\n" + shown);
    }
    return 0;
  }

  if (plan.through_dsn) {
    Require(freetds, "only FreeTDS logs in through a temporary data source", shown);
    Require(plan.connection_string.empty(), "a data source login has no connection string", shown);
    for (const auto& [key, value] : plan.dsn_attributes) {
      // One line per key in the data source file.
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        Fail("no data source value spans lines", key + "=" + Shown(value) + "\n" + shown);
    }
    CheckAttributes(plan.dsn_attributes, r, freetds, false, shown);
    return 0;
  }
  const auto read = ReadConnectionString(plan.connection_string,
                                         freetds ? Braces::FirstBraceSemicolon : Braces::Doubled);
  if (!read) {
    Fail("the planned string reads by the driver's rules",
         Shown(plan.connection_string) + "\n" + shown);
  }
  CheckAttributes(*read, r, freetds, true, shown + "\nstring " + Shown(plan.connection_string));
  return 0;
}
