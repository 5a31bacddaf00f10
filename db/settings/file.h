// The platform part of the settings: where the file lives, how it is read, the environment.
#pragma once

#include <optional>
#include <string>

namespace ortanvel::settings_detail {

// /etc/ortanvel/ortanvel.conf, or %ProgramData%\Ortanvel\ortanvel.conf on Windows.
std::string DefaultSettingsPath();

// The whole file, or nullopt when there is no file at `path`. Throws std::runtime_error with a
// text naming the path and the fix (never a value) when the file exists but may not be used: not
// a regular file (a symbolic link is not followed), unreadable, or open to other users (POSIX:
// owned by another user than the running one or root, readable or writable by group or others,
// in a folder that group or others may write; Windows: readable by everyone or all users).
std::optional<std::string> ReadSettingsFile(const std::string& path);

// Throws std::runtime_error naming `path` and the fix when the driver library there could have
// been planted by another user (POSIX: the same ownership and folder rules as the settings file,
// writable by its owner only). Does nothing on Windows.
void CheckDriverLibrary(const std::string& path);

// An environment variable as UTF-8; nullopt when it is not set.
std::optional<std::string> GetEnvironment(const char* name);

}  // namespace ortanvel::settings_detail
