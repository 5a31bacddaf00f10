// The run's watchdog: a thread that cancels the run's statements when a deadline passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "db/odbc/cancellation.h"

namespace ortanvel {

class RunWatchdog {
 public:
  // The thread starts with the first Arm(); a watchdog never armed has none.
  explicit RunWatchdog(Cancellation& cancellation) : cancellation_(cancellation) {}
  ~RunWatchdog();
  RunWatchdog(const RunWatchdog&) = delete;
  RunWatchdog& operator=(const RunWatchdog&) = delete;

  // From now on, `after` from now cancels with `reason` (replacing any deadline set before).
  void Arm(std::chrono::steady_clock::duration after, std::string reason);
  // No deadline any more.
  void Disarm();

 private:
  void Watch();

  Cancellation& cancellation_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  // A statement still in progress this long after its cancel has its link cut: its server does
  // not answer even the cancel.
  static constexpr std::chrono::seconds kCutGrace{5};
  std::optional<std::chrono::steady_clock::time_point> cut_at_;
  std::string reason_;
  bool stopping_ = false;
  std::thread thread_;  // last: started when the rest is set up, joined first
};

}  // namespace ortanvel
