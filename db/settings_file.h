// The platform part of the settings: where the file lives, how it is read, the environment.
#pragma once

#include <optional>
#include <string>

namespace ortanvel::settings_detail {

// /etc/ortanvel/ortanvel.conf, or %ProgramData%\Ortanvel\ortanvel.conf on Windows.
std::string DefaultSettingsPath();

// The whole file. Throws std::runtime_error with a text naming the path (never a value) when the
// file is missing or unreadable, or on POSIX when group or others may read or write it.
std::string ReadSettingsFile(const std::string& path);

// An environment variable as UTF-8; nullopt when it is not set.
std::optional<std::string> GetEnvironment(const char* name);

}  // namespace ortanvel::settings_detail
