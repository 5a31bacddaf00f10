// Log files on POSIX: opened with O_NOFOLLOW and O_NONBLOCK, checked with fstat, created 0600.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/log_file.h"

namespace ortanvel {

struct LogFile::Impl {
  int fd = -1;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

LogFile::LogFile(const std::string& path, Mode mode) : impl_(std::make_unique<Impl>()) {
  // O_TRUNC waits for the fstat below: only a regular file is emptied.
  int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  flags |= mode == Mode::Truncate ? O_CREAT : O_APPEND;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && mode == Mode::Append) {
      status_ = LogFileStatus::Absent;
    } else if (error == ELOOP || error == ENXIO || error == EISDIR || error == EWOULDBLOCK) {
      status_ = LogFileStatus::NotRegular;  // a link, a FIFO without reader, a directory
    } else {
      status_ = LogFileStatus::Failed;
    }
    return;
  }
  impl_->fd = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  if (!S_ISREG(info.st_mode)) {
    status_ = LogFileStatus::NotRegular;
    return;
  }
  if (mode == Mode::Truncate && ::ftruncate(fd, 0) != 0) return;
  status_ = LogFileStatus::Open;
}

LogFile::~LogFile() = default;

bool LogFile::Write(std::string_view bytes) noexcept {
  if (status_ != LogFileStatus::Open) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(impl_->fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace ortanvel
