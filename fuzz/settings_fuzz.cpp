// The settings parser against a line-by-line reading of its format: it accepts exactly the texts
// whose every line is blank, a comment or `known_key = value` (each key once), reads the same
// values, and its error messages hold nothing of the input but known key names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/near_miss.h"
#include "db/settings/settings.h"
#include "db/text.h"
#include "fuzz/fuzz_check.h"

namespace ortanvel::fuzz {
namespace {

constexpr std::string_view kSource = "fuzz.conf";
constexpr std::array<std::string_view, 17> kKeyNames = {
    "config_password",
    "site_password",
    "site_password_alternate",
    "sync_password",
    "driver",
    "encrypt",
    "trust_server_certificate",
    "exit_status",
    "summary",
    "metrics_file",
    "run_time_limit_minutes",
    "run_record",
    "fleet_login",
    "fleet_password",
    "run_record_spool",
    "login_retry_seconds",
    "report_lock_timeout_seconds"};  // in the order the messages list them

// What the operating settings accept (an empty value always: it means "not set"), and the
// message that names what is allowed.
constexpr std::array<std::string_view, 7> kValueRules = {
    "exit_status must be always-zero or errors",
    "summary must be yes or no",
    "run_time_limit_minutes must be a positive number of minutes",
    "run_record must be yes or no",
    "run_record_spool must be a number of records",
    "login_retry_seconds must be a whole number of seconds from 0 to 86400",
    "report_lock_timeout_seconds must be a whole number of seconds from 0 to 86400"};

// One to five digits, at most 86400.
bool DaySeconds(std::string_view v) {
  if (v.empty() || v.size() > 5) return false;
  long n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n <= 86400;
}

// At most six digits before and after an optional point, not both empty, a point never last,
// and above zero.
bool PositiveMinutes(std::string_view v) {
  const std::size_t point = v.find('.');
  const std::string_view whole = v.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : v.substr(point + 1);
  bool nonzero = false;
  for (const std::string_view part : {whole, fraction}) {
    if (part.size() > 6) return false;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      nonzero = nonzero || c != '0';
    }
  }
  if (whole.empty() && fraction.empty()) return false;
  if (point != std::string_view::npos && fraction.empty()) return false;
  return nonzero;
}

std::optional<std::string_view> RefusedValue(std::string_view key, std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (key == "exit_status" && value != "always-zero" && value != "errors") return kValueRules[0];
  if (key == "summary" && value != "yes" && value != "no") return kValueRules[1];
  if (key == "run_time_limit_minutes" && !PositiveMinutes(value)) return kValueRules[2];
  if (key == "run_record" && value != "yes" && value != "no") return kValueRules[3];
  if (key == "run_record_spool" &&
      (value.size() > 6 || value.find_first_not_of("0123456789") != std::string_view::npos))
    return kValueRules[4];
  if (key == "login_retry_seconds" && !DaySeconds(value)) return kValueRules[5];
  if (key == "report_lock_timeout_seconds" && !DaySeconds(value)) return kValueRules[6];
  return std::nullopt;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Expected {
  std::optional<std::string> error;                // the whole message, when the text is refused
  std::map<std::string_view, std::string> values;  // key -> value as written (trimmed)
};

// A file saved as UTF-16 (either byte order, after its byte order mark) reads as its UTF-8 text.
std::optional<std::string> DecodeUtf16(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  bool little = false;
  if (byte(0) == 0xFF && byte(1) == 0xFE) {
    little = true;
  } else if (!(byte(0) == 0xFE && byte(1) == 0xFF)) {
    return std::nullopt;
  }
  std::u16string units;
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    units.push_back(
        static_cast<char16_t>(little ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1)));
  }
  if (text.size() % 2 != 0) units.push_back(u'\xFFFD');
  return ToUtf8(units);
}

// The message for an unknown name that is no near miss of a key: the name is not repeated.
std::string UnknownKeyNotShownText() {
  std::string known;
  for (const std::string_view k : kKeyNames) known += (known.empty() ? "" : ", ") + std::string(k);
  return "unknown key (not shown: it may be a value typed in the wrong place); the keys are " +
         known;
}
const std::string kUnknownKeyNotShown = UnknownKeyNotShownText();

// The key a typed name most likely meant (lower case, '-' read as '_'): the nearest near miss,
// the first of equals in the keys' order; empty when none is near.
std::string_view KeyMeant(std::string_view name) {
  std::string typed;
  for (const char c : name)
    typed += c == '-' ? '_' : (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  std::string_view best;
  std::size_t best_distance = 0;
  for (const std::string_view k : kKeyNames) {
    const std::size_t distance = EditDistance(typed, k);
    if (IsNearMiss(typed, k) && (best.empty() || distance < best_distance)) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

Expected ReadReference(std::string_view text) {
  Expected out;
  const std::optional<std::string> decoded = DecodeUtf16(text);
  if (decoded) text = *decoded;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::map<std::string_view, std::size_t> line_of;
  std::size_t number = 0;
  const auto fail = [&](const std::string& why) {
    out.error =
        "Settings file " + std::string(kSource) + ", line " + std::to_string(number) + ": " + why;
  };
  while (!text.empty()) {
    ++number;
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view content = TrimBlanks(line);
    if (content.empty() || content.front() == '#') continue;
    const std::size_t equals = content.find('=');
    const std::string_view name = equals == std::string_view::npos
                                      ? std::string_view()
                                      : TrimBlanks(content.substr(0, equals));
    std::string_view known;
    for (const std::string_view k : kKeyNames) {
      if (k == name) known = k;
    }
    if (known.empty()) {
      // Whether the parser calls it a malformed line or an unknown key, only the line is named.
      bool key_like = !name.empty() && name.size() <= 64;
      for (const char c : name) {
        key_like = key_like && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.');
      }
      if (!key_like) {
        fail("expected a line of the form key = value");
      } else if (const std::string_view meant = KeyMeant(name); !meant.empty()) {
        fail("unknown key '" + std::string(name) + "'; did you mean " + std::string(meant) + "?");
      } else {
        fail(std::string(kUnknownKeyNotShown));
      }
      return out;
    }
    if (const auto at = line_of.find(known); at != line_of.end()) {
      fail("key '" + std::string(known) + "' already set on line " + std::to_string(at->second));
      return out;
    }
    line_of.emplace(known, number);
    const std::string_view value = TrimBlanks(content.substr(equals + 1));
    if (const auto refused = RefusedValue(known, value)) {
      fail(std::string(*refused));
      return out;
    }
    out.values[known] = std::string(value);
  }
  return out;
}

// Runs of digits read as one '0', so that line numbers compare as one word.
std::string Normalized(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !out.empty() && out.back() == '0') continue;
    out += digit ? '0' : c;
  }
  return out;
}

// Every piece of four bytes of the message that also occurs in the input must come from the
// program's own words or a known key name.
void CheckNothingOfTheInputEchoed(std::string_view input, const std::string& message) {
  std::string allowed = Normalized("Settings file " + std::string(kSource) +
                                   ", line 0: expected a line of the form key = value\n"
                                   "Settings file " +
                                   std::string(kSource) + ", line 0: unknown key\n");
  for (const std::string_view rule : kValueRules) {
    allowed += Normalized("Settings file " + std::string(kSource) +
                          ", line 0: " + std::string(rule) + "\n");
  }
  for (const std::string_view k : kKeyNames) {
    allowed += Normalized("Settings file " + std::string(kSource) + ", line 0: key '" +
                          std::string(k) + "' already set on line 0\n");
  }
  allowed += Normalized("Settings file " + std::string(kSource) +
                        ", line 0: " + kUnknownKeyNotShown + "\n");
  // A name that is a near miss of a key is named back with the key meant: a typo of a key name,
  // not a value typed in the wrong place. Only that quoted name is taken out before the check.
  std::string shown = message;
  const std::string opening = ": unknown key '";
  if (const std::size_t at = shown.find(opening); at != std::string::npos) {
    const std::size_t begin = at + opening.size();
    const std::size_t end = shown.find("'; did you mean ", begin);
    if (end != std::string::npos &&
        !KeyMeant(std::string_view(shown).substr(begin, end - begin)).empty()) {
      shown.erase(begin, end - begin);
      allowed += Normalized(shown.substr(at) + "\n");
    }
  }
  const std::string text = Normalized(input);
  const std::string said = Normalized(shown);
  for (std::size_t i = 0; i + 4 <= said.size(); ++i) {
    const std::string_view piece = std::string_view(said).substr(i, 4);
    if (text.find(piece) != std::string::npos && allowed.find(piece) == std::string::npos) {
      Fail("an error message holds nothing of the input but known key names",
           "message " + Shown(message) + "\nechoes " + Shown(piece));
    }
  }
}

std::string Value(const std::optional<std::string>& v) { return v ? *v : std::string(); }

}  // namespace
}  // namespace ortanvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ortanvel;
  using namespace ortanvel::fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Expected expected = ReadReference(input);
  Settings settings;
  try {
    settings = ParseSettings(input, kSource);
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    CheckNothingOfTheInputEchoed(input, message);
    if (!expected.error) Fail("a text of well-formed lines is accepted", "refused: " + message);
    if (message != *expected.error) {
      Fail("the first faulty line is reported, and how",
           "expected " + Shown(*expected.error) + "\ngot " + Shown(message));
    }
    return 0;
  }
  if (expected.error) {
    Fail("a line that is not `known_key = value` is refused",
         "input " + Shown(input) + "\nexpected " + Shown(*expected.error));
  }
  Require(settings.source == kSource && settings.problem.empty(),
          "an accepted text has no problem");
  const auto written = [&](std::string_view key) {
    const auto at = expected.values.find(key);
    return at == expected.values.end() ? std::string() : at->second;
  };
  const auto check_secret = [&](std::string_view key, const std::optional<std::string>& got) {
    const std::string want = written(key);
    // An empty value leaves a secret unset.
    if (got.has_value() == want.empty() || Value(got) != want) {
      Fail("every secret is read as written", std::string(key) + ": expected " + Shown(want) +
                                                  (got ? " got " + Shown(*got) : " got unset"));
    }
  };
  check_secret("config_password", settings.config_password);
  check_secret("site_password", settings.site_password);
  check_secret("site_password_alternate", settings.site_password_alternate);
  check_secret("sync_password", settings.sync_password);
  check_secret("fleet_login", settings.fleet_login);
  check_secret("fleet_password", settings.fleet_password);
  Require(settings.driver == written("driver") && settings.encrypt == written("encrypt") &&
              settings.trust_server_certificate == written("trust_server_certificate") &&
              settings.exit_status == written("exit_status") &&
              settings.summary == written("summary") &&
              settings.metrics_file == written("metrics_file") &&
              settings.run_time_limit_minutes == written("run_time_limit_minutes") &&
              settings.run_record == written("run_record") &&
              settings.run_record_spool == written("run_record_spool") &&
              settings.login_retry_seconds == written("login_retry_seconds") &&
              settings.report_lock_timeout_seconds == written("report_lock_timeout_seconds"),
          "every plain setting is read as written");
  return 0;
}
