// Single instance on POSIX: an exclusive flock on Ortanvel.lock in the working directory, held
// until exit. Two runs in one directory would write the same log files; runs in different
// directories are kept apart on the server by the site lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/single_instance.h"

namespace ortanvel {
namespace {

constexpr char kLockFileName[] = "Ortanvel.lock";

class FileLock final : public SingleInstance {
 public:
  explicit FileLock(int fd) : fd_(fd) {}  // -1: nothing to exclude with
  ~FileLock() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

SingleInstanceRefused Refusal(const std::string& path, const std::string& what) {
  return SingleInstanceRefused("the lock file " + path + " " + what +
                               "; no run. Remove it and start again.");
}

// Throws unless `st` describes a regular file of this process's user that no one else can open:
// flock needs only a descriptor, so whoever can open the file can hold it and stop every run.
void RequireTrusted(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) throw Refusal(path, "is a symbolic link");
  if (!S_ISREG(st.st_mode)) throw Refusal(path, "is not a regular file");
  if (st.st_uid != ::geteuid()) {
    throw Refusal(path, "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
                            std::to_string(::geteuid()) + ")");
  }
  if ((st.st_mode & 0077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw Refusal(path, std::string("is open to other users (mode ") + mode + ")");
  }
}

}  // namespace

std::unique_ptr<SingleInstance> AcquireLockFile(const std::string& directory) {
  const std::string path = directory + "/" + kLockFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) RequireTrusted(path, st);
    if (error == ELOOP) throw Refusal(path, "is a symbolic link");
    // No lock file can be made (a read-only directory): run rather than never run.
    return std::make_unique<FileLock>(-1);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::make_unique<FileLock>(-1);
  }
  try {
    RequireTrusted(path, st);
  } catch (...) {
    ::close(fd);
    throw;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK || error == EAGAIN) {
      ::close(fd);
      return nullptr;
    }
    // A file system without flock: run rather than never run; the site lock still holds.
    ::close(fd);
    return std::make_unique<FileLock>(-1);
  }
  return std::make_unique<FileLock>(fd);
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire() {
  return AcquireLockFile(CurrentDirectory());
}

}  // namespace ortanvel
