// The log files' character set: the ANSI code page on Windows, the locale's (UTF-8) elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace ortanvel {

std::string ToLogFileText(std::string_view utf8);

}  // namespace ortanvel
