// Settings and secrets: the `key = value` file, then the ORTANVEL_* environment overrides.
#include "db/settings/settings.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include "db/settings/file.h"
#include "db/text.h"
#include "db/ascii.h"
#include "db/near_miss.h"

namespace ortanvel {
namespace {

using settings_detail::GetEnvironment;

struct Key {
  std::string_view name;
  const char* environment;
  std::optional<std::string> Settings::*secret = nullptr;  // one of the two is set
  std::string Settings::*plain = nullptr;
};

constexpr std::array<Key, 17> kKeys{{
    {"config_password", "ORTANVEL_CONFIG_PASSWORD", &Settings::config_password, nullptr},
    {"site_password", "ORTANVEL_SITE_PASSWORD", &Settings::site_password, nullptr},
    {"site_password_alternate", "ORTANVEL_SITE_PASSWORD_ALTERNATE",
     &Settings::site_password_alternate, nullptr},
    {"sync_password", "ORTANVEL_SYNC_PASSWORD", &Settings::sync_password, nullptr},
    {"driver", "ORTANVEL_DRIVER", nullptr, &Settings::driver},
    {"encrypt", "ORTANVEL_ENCRYPT", nullptr, &Settings::encrypt},
    {"trust_server_certificate", "ORTANVEL_TRUST_SERVER_CERTIFICATE", nullptr,
     &Settings::trust_server_certificate},
    {"exit_status", "ORTANVEL_EXIT_STATUS", nullptr, &Settings::exit_status},
    {"summary", "ORTANVEL_SUMMARY", nullptr, &Settings::summary},
    {"metrics_file", "ORTANVEL_METRICS_FILE", nullptr, &Settings::metrics_file},
    {"run_time_limit_minutes", "ORTANVEL_RUN_TIME_LIMIT_MINUTES", nullptr,
     &Settings::run_time_limit_minutes},
    {"run_record", "ORTANVEL_RUN_RECORD", nullptr, &Settings::run_record},
    {"fleet_login", "ORTANVEL_FLEET_LOGIN", &Settings::fleet_login, nullptr},
    {"fleet_password", "ORTANVEL_FLEET_PASSWORD", &Settings::fleet_password, nullptr},
    {"run_record_spool", "ORTANVEL_RUN_RECORD_SPOOL", nullptr, &Settings::run_record_spool},
    {"login_retry_seconds", "ORTANVEL_LOGIN_RETRY_SECONDS", nullptr,
     &Settings::login_retry_seconds},
    {"report_lock_timeout_seconds", "ORTANVEL_REPORT_LOCK_TIMEOUT_SECONDS", nullptr,
     &Settings::report_lock_timeout_seconds},
}};

constexpr int kDefaultLoginRetrySeconds = 120;
constexpr int kDefaultReportLockTimeoutSeconds = 60;
constexpr int kMostSeconds = 86400;

// A whole number of seconds from 0 to a day, written with digits only; nullopt otherwise.
std::optional<int> ParseSeconds(std::string_view text) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int seconds = 0;
  for (const char c : text) seconds = seconds * 10 + (c - '0');
  if (seconds > kMostSeconds) return std::nullopt;
  return seconds;
}

// A positive decimal number of at most a few digits each side ("240", "0.5"); nullopt otherwise.
std::optional<double> ParseMinutes(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.size() > 6 || fraction.size() > 6 || (whole.empty() && fraction.empty()) ||
      !digits(whole) || !digits(fraction) || (point != std::string_view::npos && fraction.empty()))
    return std::nullopt;
  double minutes = 0;
  for (const char c : whole) minutes = minutes * 10 + (c - '0');
  double scale = 0.1;
  for (const char c : fraction) {
    minutes += (c - '0') * scale;
    scale /= 10;
  }
  if (minutes <= 0) return std::nullopt;
  return minutes;
}

// Why a value of an operating setting is refused; nullopt when it is fine (or empty). Values of
// these settings are no secrets, but the message names only what is allowed.
std::optional<std::string> RefusedValue(std::string_view key, std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (key == "exit_status" && value != "always-zero" && value != "errors")
    return "exit_status must be always-zero or errors";
  if (key == "summary" && value != "yes" && value != "no") return "summary must be yes or no";
  if (key == "run_record" && value != "yes" && value != "no") return "run_record must be yes or no";
  if (key == "run_record_spool" &&
      (value.size() > 6 ||
       !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })))
    return "run_record_spool must be a number of records";
  if (key == "run_time_limit_minutes" && !ParseMinutes(value))
    return "run_time_limit_minutes must be a positive number of minutes";
  if ((key == "login_retry_seconds" || key == "report_lock_timeout_seconds") &&
      !ParseSeconds(value))
    return std::string(key) + " must be a whole number of seconds from 0 to 86400";
  return std::nullopt;
}

// An empty value means "not set", so a blank password line fails as a missing setting.
void Assign(Settings& settings, const Key& key, std::string value) {
  if (key.secret != nullptr) {
    if (value.empty()) {
      (settings.*key.secret).reset();
    } else {
      settings.*key.secret = std::move(value);
    }
  } else {
    settings.*key.plain = std::move(value);
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A name made of these reads as a mistyped key; anything else makes the line malformed.
bool LooksLikeKeyName(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

// The key meant by a near miss (case, '-' for '_' and small typos aside); empty when none is near.
std::string_view KeyMeant(std::string_view name) {
  std::string typed;
  for (const char c : name) typed += c == '-' ? '_' : ascii::ToLower(c);
  std::string_view best;
  std::size_t best_distance = 0;
  for (const Key& key : kKeys) {
    const std::size_t distance = EditDistance(typed, key.name);
    if (IsNearMiss(typed, key.name) && (best.empty() || distance < best_distance)) {
      best = key.name;
      best_distance = distance;
    }
  }
  return best;
}

std::string UnknownKey(std::string_view name) {
  if (const std::string_view meant = KeyMeant(name); !meant.empty())
    return "unknown key '" + std::string(name) + "'; did you mean " + std::string(meant) + "?";
  std::string known;
  for (const Key& key : kKeys) known += (known.empty() ? "" : ", ") + std::string(key.name);
  return "unknown key (not shown: it may be a value typed in the wrong place); the keys are " +
         known;
}

[[noreturn]] void Fail(std::string_view source, std::size_t line, const std::string& why) {
  throw std::runtime_error("Settings file " + std::string(source) + ", line " +
                           std::to_string(line) + ": " + why);
}

// UTF-16 after its byte order mark, in either byte order, as UTF-8; nullopt without one.
std::optional<std::string> FromUtf16(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const bool little = byte(0) == 0xFF && byte(1) == 0xFE;
  const bool big = byte(0) == 0xFE && byte(1) == 0xFF;
  if (!little && !big) return std::nullopt;
  std::u16string wide;
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    const unsigned low = little ? byte(i) : byte(i + 1);
    const unsigned high = little ? byte(i + 1) : byte(i);
    wide.push_back(static_cast<char16_t>(high << 8 | low));
  }
  if (text.size() % 2 != 0) wide.push_back(u'\xFFFD');  // a torn last unit
  return ToUtf8(wide);
}

bool LooksLikeLibraryPath(std::string_view driver) {
  return driver.find('/') != std::string_view::npos;
}

// Nothing of a refused file is used, nor anything the environment offers in its place: the run
// must not go on with other settings (without encryption, say) than those the file gives.
Settings Refused(const std::string& path, std::string problem) {
  Settings settings;
  settings.source = path;
  settings.problem = std::move(problem);
  settings.refused = true;
  return settings;
}

}  // namespace

Settings ParseSettings(std::string_view text, std::string_view source) {
  Settings settings;
  settings.source = std::string(source);
  const std::optional<std::string> utf8 = FromUtf16(text);
  if (utf8) text = *utf8;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a BOM left by an editor

  std::map<std::string_view, std::size_t> seen;  // key -> line of its first occurrence
  std::size_t line_number = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    ++line_number;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view content = Trim(line);
    if (content.empty() || content.front() == '#') continue;
    // The first '=' ends the key: a value (a password) may hold '=' itself.
    const std::size_t equals = content.find('=');
    const std::string_view name =
        equals == std::string_view::npos ? std::string_view{} : Trim(content.substr(0, equals));
    if (!LooksLikeKeyName(name)) {
      Fail(source, line_number, "expected a line of the form key = value");
    }
    const auto key =
        std::find_if(kKeys.begin(), kKeys.end(), [&](const Key& k) { return k.name == name; });
    // An unknown name may be a pasted secret: it is named only as a near miss of a key, which
    // no secret is; otherwise the line and the keys a file may hold.
    if (key == kKeys.end()) Fail(source, line_number, UnknownKey(name));
    if (const auto [at, fresh] = seen.emplace(key->name, line_number); !fresh) {
      Fail(source, line_number,
           "key '" + std::string(name) + "' already set on line " + std::to_string(at->second));
    }
    const std::string_view value = Trim(content.substr(equals + 1));
    if (const auto refused = RefusedValue(key->name, value)) Fail(source, line_number, *refused);
    Assign(settings, *key, std::string(value));
  }
  return settings;
}

Settings LoadSettings() {
  std::string path;
  if (const auto from_environment = GetEnvironment("ORTANVEL_SETTINGS");
      from_environment && !from_environment->empty()) {
    path = *from_environment;
  } else {
    path = settings_detail::DefaultSettingsPath();
  }

  Settings settings;
  std::optional<std::string> text;
  try {
    text = settings_detail::ReadSettingsFile(path);
    if (text) settings = ParseSettings(*text, path);
  } catch (const std::exception& e) {
    settings = Refused(path, e.what());
  } catch (...) {
    settings = Refused(path, "Settings file " + path + ": cannot be read");
  }
  if (text) std::fill(text->begin(), text->end(), '\0');
  settings.source = path;
  if (settings.refused) return settings;
  if (!text) settings.problem = "Settings file " + path + ": not found";

  for (const Key& key : kKeys) {
    if (auto value = GetEnvironment(key.environment); value && !value->empty()) {
      // A value the file would refuse is not taken from the environment either.
      if (RefusedValue(key.name, *value)) continue;
      Assign(settings, key, std::move(*value));
    }
  }
  if (LooksLikeLibraryPath(settings.driver)) {
    try {
      settings_detail::CheckDriverLibrary(settings.driver);
    } catch (const std::exception& e) {
      return Refused(path, e.what());
    }
  }
  return settings;
}

std::optional<std::string> ExitStatusFromEnvironment() {
  auto value = GetEnvironment("ORTANVEL_EXIT_STATUS");
  if (!value || value->empty() || RefusedValue("exit_status", *value)) return std::nullopt;
  return value;
}

std::optional<double> RunTimeLimitMinutes(const Settings& settings) {
  if (settings.run_time_limit_minutes.empty()) return std::nullopt;
  return ParseMinutes(settings.run_time_limit_minutes);
}

int LoginRetrySeconds(const Settings& settings) {
  return ParseSeconds(settings.login_retry_seconds).value_or(kDefaultLoginRetrySeconds);
}

int ReportLockTimeoutSeconds(const Settings& settings) {
  return ParseSeconds(settings.report_lock_timeout_seconds)
      .value_or(kDefaultReportLockTimeoutSeconds);
}

}  // namespace ortanvel
