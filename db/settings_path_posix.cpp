// Settings on POSIX: the file under /etc, refused when group or others may read or write it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "db/settings_file.h"

namespace ortanvel::settings_detail {
namespace {

// Reads the settings file through one descriptor: it is opened, examined and read to its end, and
// Fd closes it on every way out, the throws of Fail included. Fail puts the path and a reason into
// the message, never any content of the file.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Not copyable, since two owners would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw std::runtime_error("Settings file " + path + ": " + why);
}

}  // namespace

std::string DefaultSettingsPath() { return "/etc/ortanvel/ortanvel.conf"; }

std::string ReadSettingsFile(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    Fail(path, error == ENOENT ? "not found"
                               : std::string("cannot be opened (") + std::strerror(error) + ")");
  }
  // Checked on the open file, so the file read is the file checked.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) Fail(path, std::string("cannot be examined"));
  if (!S_ISREG(info.st_mode)) Fail(path, "is not a regular file");
  const auto mode = static_cast<unsigned>(info.st_mode & 07777);
  // 066 is read and write for group and others: 0640 & 066 = 040 is refused, while 0600 and 0711
  // pass, as execute bits are not tested.
  if ((mode & 066u) != 0) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    Fail(path, std::string("refused: readable or writable by group or others (mode ") + octal +
                   "); make it private with chmod 600");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal before any byte arrived is no failure; the read is repeated.
      if (errno == EINTR) continue;
      Fail(path, std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<std::string> GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty gives "", not nullopt.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace ortanvel::settings_detail
