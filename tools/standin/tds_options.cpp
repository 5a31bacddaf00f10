// Command-line and config-file parsing for ortanvel-standin.
#include "tools/standin/tds_options.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace standin {

// Turns the argument list and an optional config file into one ServerOptions value.
// ParseCommandLine walks the arguments once from left to right, and LoadConfigFile appends to the
// same options at the point where --config stands, so list entries from both sources keep their
// order. Repeating a single-valued option replaces the earlier value. Bad input ends in a
// UsageError, and the required options are checked only after the whole list has been read.
const char* const kUsage =
    "usage: ortanvel-standin --port N --data-dir DIR [--config FILE] [--login USER:PASSWORD]...\n"
    "       [--database NAME]... [--journal FILE] [--load DB=FILE.sql]... [--latency-ms N]\n"
    "       [--refuse-logins] [--drop-after N] [--silent-after N] [--fail-pattern REGEX]\n"
    "       [--server-name NAME] [--nocount-default] [--max-connections N]\n"
    "       [--hold-lock TABLE=SECONDS]... [--deadlock-pattern REGEX [--deadlock-times N]]\n"
    "       [--journal-times] [--drop-after-running N] [--refuse-logins-from APP:N]\n"
    "       [--bandwidth-kbit N] [--journal-wire] [--close-delay-ms N]\n";

namespace {

// from_chars takes no leading blank or plus sign and reports overflow through ec, and the end
// check rejects trailing text: 250 passes, while an empty string, 12x and -1 throw.
long long ParseNumber(const std::string& option, const std::string& text) {
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0)
    throw UsageError(option + " needs a non-negative number, not '" + text + "'");
  return v;
}

}  // namespace

void LoadConfigFile(const std::filesystem::path& path, ServerOptions& options) {
  std::ifstream in(path);
  if (!in) throw UsageError("cannot read the config file " + path.string());
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // getline leaves the carriage return of a CRLF file on the line; kept, it would become the
    // last character of a password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto key_end = line.find_first_of(" \t", first);
    // Without a blank after the key, key_end is npos and substr cuts the huge length to the end of
    // the line.
    const std::string key = line.substr(first, key_end - first);
    // The value starts after exactly one blank, so a password may begin or end with blanks.
    const std::string rest = key_end == std::string::npos ? "" : line.substr(key_end + 1);
    const std::string where = path.string() + ":" + std::to_string(number);
    if (key == "login") {
      // The user ends at the first space and all the rest is the password: 'login sa  x y' gives
      // sa and ' x y', leading blank kept. A line ending right after that space gives an empty
      // password; one without the space is rejected.
      const auto user_end = rest.find(' ');
      if (rest.empty() || user_end == 0 || user_end == std::string::npos)
        throw UsageError(where + ": expected 'login <user> <password>'");
      options.logins.emplace_back(rest.substr(0, user_end), rest.substr(user_end + 1));
    } else if (key == "database") {
      // A database name is trimmed, unlike a password: for ' Sales ' b is 1 and e is 5, so five
      // characters are taken.
      const auto b = rest.find_first_not_of(" \t");
      const auto e = rest.find_last_not_of(" \t");
      if (b == std::string::npos) throw UsageError(where + ": expected 'database <name>'");
      options.databases.push_back(rest.substr(b, e - b + 1));
    } else {
      throw UsageError(where + ": unknown key '" + key + "'");
    }
  }
}

ServerOptions ParseCommandLine(const std::vector<std::string>& args) {
  ServerOptions options;
  // Port 0 is a legal request for any free port, so the default value cannot show whether --port
  // was given.
  bool have_port = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i past the value, so the loop does not read it as an option; a stays bound to the
    // option's own name. A value is taken as it stands, even when it starts with dashes.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--port") {
      const long long port = ParseNumber(a, value());
      if (port > 65535) throw UsageError("--port must be below 65536");
      options.port = static_cast<int>(port);
      have_port = true;
    } else if (a == "--data-dir") {
      options.data_dir = value();
    } else if (a == "--config") {
      LoadConfigFile(value(), options);
    } else if (a == "--login") {
      const std::string& v = value();
      // The first colon splits, so a password may hold colons: sa:a:b gives sa and a:b. An empty
      // password is accepted, an empty user is not.
      const auto colon = v.find(':');
      if (colon == std::string::npos || colon == 0) throw UsageError("--login needs USER:PASSWORD");
      options.logins.emplace_back(v.substr(0, colon), v.substr(colon + 1));
    } else if (a == "--database") {
      options.databases.push_back(value());
    } else if (a == "--journal") {
      options.journal = value();
    } else if (a == "--load") {
      const std::string& v = value();
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
        throw UsageError("--load needs DB=FILE.sql");
      options.loads.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--latency-ms") {
      options.latency_ms = static_cast<int>(ParseNumber(a, value()));
    } else if (a == "--refuse-logins") {
      options.refuse_logins = true;
    } else if (a == "--drop-after") {
      options.drop_after = ParseNumber(a, value());
    } else if (a == "--silent-after") {
      options.silent_after = ParseNumber(a, value());
    } else if (a == "--close-delay-ms") {
      options.close_delay_ms = ParseNumber(a, value());
    } else if (a == "--drop-after-running") {
      options.drop_after_running = ParseNumber(a, value());
    } else if (a == "--refuse-logins-from") {
      const std::string& v = value();
      // The last colon splits here, so the application name may hold colons: My:App:3 gives My:App
      // and 3.
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0)
        throw UsageError("--refuse-logins-from needs APP:N");
      options.refused_application = v.substr(0, colon);
      options.refused_logins = ParseNumber(a, v.substr(colon + 1));
    } else if (a == "--nocount-default") {
      options.nocount_default = true;
    } else if (a == "--fail-pattern") {
      options.fail_pattern = value();
    } else if (a == "--max-connections") {
      const long long n = ParseNumber(a, value());
      // Zero is rejected because max_connections uses 0 for no limit.
      if (n < 1 || n > 32767) throw UsageError("--max-connections needs a number from 1 to 32767");
      options.max_connections = static_cast<int>(n);
    } else if (a == "--hold-lock") {
      const std::string& v = value();
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0) throw UsageError("--hold-lock needs TABLE=SECONDS");
      const long long seconds = ParseNumber(a, v.substr(eq + 1));
      // The seconds are capped before the cast, which keeps them within int.
      options.held_tables.emplace_back(v.substr(0, eq),
                                       static_cast<int>(std::min<long long>(seconds, 86400)));
    } else if (a == "--deadlock-pattern") {
      options.deadlock_pattern = value();
    } else if (a == "--deadlock-times") {
      options.deadlock_times = ParseNumber(a, value());
    } else if (a == "--journal-times") {
      options.journal_times = true;
    } else if (a == "--bandwidth-kbit") {
      options.bandwidth_kbit = ParseNumber(a, value());
    } else if (a == "--journal-wire") {
      options.journal_wire = true;
    } else if (a == "--server-name") {
      options.server_name = value();
    } else {
      throw UsageError("unknown option '" + a + "'");
    }
  }
  if (!have_port) throw UsageError("--port is required");
  if (options.data_dir.empty()) throw UsageError("--data-dir is required");
  return options;
}

}  // namespace standin
