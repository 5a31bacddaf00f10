// Log time stamps on POSIX: strftime "%x" and "%X" under the user's locale.
#include <ctime>

#include "app/clock.h"

namespace ortanvel {

std::string FormatLogTimestamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[128];
  const char* format =
      (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0) ? "%x" : "%x %X";
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace ortanvel
