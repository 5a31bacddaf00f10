// One running copy per user: a named mutex (Windows) or an flock'ed file (POSIX).
#pragma once

#include <memory>

namespace ortanvel {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // The guard while this process holds it; nullptr when another copy holds it already.
  static std::unique_ptr<SingleInstance> Acquire();
};

}  // namespace ortanvel
