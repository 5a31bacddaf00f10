// Single instance on POSIX: an exclusive flock on a per-user lock file, held until exit.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/single_instance.h"

namespace ortanvel {
namespace {

std::string LockFilePath() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::string(runtime) + "/ortanvel.lock";
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp && *tmp) ? tmp : "/tmp";
  return dir + "/ortanvel-" + std::to_string(getuid()) + ".lock";
}

class FileLock final : public SingleInstance {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::Acquire() {
  const int fd = ::open(LockFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Without a lock file there is nothing to exclude with; run rather than never run.
  if (fd < 0) return std::make_unique<FileLock>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileLock>(fd);
}

}  // namespace ortanvel
