// Time for the run log's stamps; tests set it to a fixed instant.
#pragma once

#include <chrono>
#include <string>

namespace ortanvel {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
};

// Local time as the user's short date, one blank, the user's long time; the time part is left
// out when it is exactly 00:00:00. Platform code (GetDateFormatEx / strftime "%x %X").
std::string FormatLogTimestamp(std::chrono::system_clock::time_point when);

}  // namespace ortanvel
