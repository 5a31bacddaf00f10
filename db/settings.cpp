// Settings and secrets: the `key = value` file, then the ORTANVEL_* environment overrides.
#include "db/settings.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include "db/settings_file.h"

namespace ortanvel {
namespace {

using settings_detail::GetEnvironment;

struct Key {
  std::string_view name;
  const char* environment;
  std::optional<std::string> Settings::*secret = nullptr;  // one of the two is set
  std::string Settings::*plain = nullptr;
};

constexpr std::array<Key, 7> kKeys{{
    {"config_password", "ORTANVEL_CONFIG_PASSWORD", &Settings::config_password, nullptr},
    {"site_password", "ORTANVEL_SITE_PASSWORD", &Settings::site_password, nullptr},
    {"site_password_alternate", "ORTANVEL_SITE_PASSWORD_ALTERNATE",
     &Settings::site_password_alternate, nullptr},
    {"sync_password", "ORTANVEL_SYNC_PASSWORD", &Settings::sync_password, nullptr},
    {"driver", "ORTANVEL_DRIVER", nullptr, &Settings::driver},
    {"encrypt", "ORTANVEL_ENCRYPT", nullptr, &Settings::encrypt},
    {"trust_server_certificate", "ORTANVEL_TRUST_SERVER_CERTIFICATE", nullptr,
     &Settings::trust_server_certificate},
}};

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

[[noreturn]] void Fail(std::string_view source, std::size_t line, const std::string& why) {
  throw std::runtime_error("Settings file " + std::string(source) + ", line " +
                           std::to_string(line) + ": " + why);
}

}  // namespace

Settings ParseSettings(std::string_view text, std::string_view source) {
  Settings settings;
  settings.source = std::string(source);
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
    // An unknown name may be a pasted secret: only its line is named.
    if (key == kKeys.end()) Fail(source, line_number, "unknown key");
    if (const auto [at, fresh] = seen.emplace(key->name, line_number); !fresh) {
      Fail(source, line_number,
           "key '" + std::string(name) + "' already set on line " + std::to_string(at->second));
    }
    Assign(settings, *key, std::string(Trim(content.substr(equals + 1))));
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
  try {
    settings = ParseSettings(settings_detail::ReadSettingsFile(path), path);
  } catch (const std::exception& e) {
    // Nothing of a refused or faulty file is used; the environment may still supply it all.
    settings = Settings{};
    settings.problem = e.what();
  } catch (...) {
    settings = Settings{};
    settings.problem = "Settings file " + path + ": cannot be read";
  }
  settings.source = path;

  for (const Key& key : kKeys) {
    if (auto value = GetEnvironment(key.environment); value && !value->empty()) {
      Assign(settings, key, std::move(*value));
    }
  }
  return settings;
}

}  // namespace ortanvel
