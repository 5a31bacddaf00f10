// The run's watchdog thread.
#include "sync/run_watchdog.h"

namespace ortanvel {

// Runs one thread that sleeps until the nearer of two times: the deadline, when it cancels the
// run's statement, and the cut five seconds later, when it cuts the links of what was cancelled.
// Arm, Disarm and the destructor change the state under the mutex, then wake the thread.
RunWatchdog::~RunWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RunWatchdog::Arm(std::chrono::steady_clock::duration after, std::string reason) {
  {
    std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + after;
    reason_ = std::move(reason);
    cancellation_.SetDeadline(deadline_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
  }
  changed_.notify_all();
}

void RunWatchdog::Disarm() {
  {
    std::lock_guard lock(mutex_);
    deadline_.reset();
    cancellation_.SetDeadline(std::nullopt);
  }
  changed_.notify_all();
}

void RunWatchdog::Watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::optional<std::chrono::steady_clock::time_point> next = deadline_;
    if (cut_at_ && (!next || *cut_at_ < *next)) next = cut_at_;
    if (!next) {
      changed_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < *next) {
      changed_.wait_until(lock, *next);
      continue;
    }
    // The other locks are taken with this one released; the run may re-arm meanwhile.
    if (cut_at_ && now >= *cut_at_) {
      cut_at_.reset();
      lock.unlock();
      cancellation_.CutLinksOfCancelled();
      lock.lock();
      continue;
    }
    // Cleared before the lock is released, so the deadline fires once and an Arm made during
    // Cancel is kept.
    deadline_.reset();
    cut_at_ = now + kCutGrace;
    // Copied, since Arm may replace reason_ while the lock is released.
    const std::string reason = reason_;
    lock.unlock();
    cancellation_.Cancel(reason);
    lock.lock();
  }
}

}  // namespace ortanvel
