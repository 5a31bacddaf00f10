// One running copy at a time: a named mutex per user (Windows) or an flock'ed file in the working
// directory, beside the log files two copies there would clobber (POSIX).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace ortanvel {

// The guard exists but cannot be trusted (POSIX: the lock file is a symbolic link, no regular
// file, or another user's): a hostile or broken setup, so the program ends without a run.
class SingleInstanceRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // The guard while this process holds it; nullptr when another copy holds it already. Throws
  // SingleInstanceRefused when the guard cannot be trusted.
  static std::unique_ptr<SingleInstance> Acquire();
};

#if !defined(_WIN32)
// The lock file Ortanvel.lock in `directory`: created 0600 when missing, opened without following
// a symbolic link and without blocking on a FIFO, refused unless it is a regular file of this
// process's user, then locked with flock without waiting.
std::unique_ptr<SingleInstance> AcquireLockFile(const std::string& directory);
#endif

}  // namespace ortanvel
