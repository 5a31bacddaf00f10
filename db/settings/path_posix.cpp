// Settings on POSIX: the file under /etc, used only when no other user could have written or read
// it: a regular file owned by the running user or root, private to its owner, in a folder that
// only they may write (the rules ssh applies to its own files).
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "db/settings/file.h"
#include "db/settings/user_name.h"

namespace ortanvel::settings_detail {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void Fail(std::string_view what, const std::string& path, const std::string& why) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + why);
}

std::string Octal(mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return octal;
}

std::string UserOf(uid_t uid) {
  const std::string name = UserNameOf(uid);
  const std::string number = "uid " + std::to_string(uid);
  return name == number ? number : name + " (" + number + ")";
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// For the settings file the fix named is to run as its owner: a chown to the user at hand would
// take the file from the service account that owns it. A library is given to root, whom every
// user trusts.
enum class OwnerFix { RunAsOwner, GiveToRoot };

void CheckOwner(std::string_view what, const std::string& path, const struct stat& info,
                OwnerFix fix) {
  if (TrustedOwner(info.st_uid)) return;
  const std::string owner = UserNameOf(info.st_uid);
  Fail(what, path,
       "refused: owned by " + UserOf(info.st_uid) + ", neither the user running the program (" +
           UserOf(::geteuid()) + ") nor root; " +
           (fix == OwnerFix::RunAsOwner
                ? "run the program as " + owner + " (" + RunAsUserHint(owner) + ")"
                : "give it to root with chown root " + path));
}

// The folder holding `path` (as named, a relative path below the working directory), then every
// folder above it: another user who may write one of them could swap the file. Folders above may
// be shared when they are sticky (as /tmp is), since then no one may rename another's entries.
void CheckFolders(std::string_view what, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr)
    Fail(what, path, "its folder cannot be examined (" + std::string(std::strerror(errno)) + ")");
  std::string current = resolved;
  for (bool first = true;; first = false) {
    struct stat info {};
    if (::stat(current.c_str(), &info) != 0)
      Fail(what, path, "the folder " + current + " cannot be examined");
    const bool shared = (info.st_mode & 022) != 0;
    if (!TrustedOwner(info.st_uid))
      Fail(what, path,
           "refused: its folder " + current + " is owned by " + UserOf(info.st_uid) +
               ", neither the user running the program nor root; give it to root with chown "
               "root " +
               current);
    if (shared && (first || (info.st_mode & S_ISVTX) == 0))
      Fail(what, path,
           "refused: its folder " + current + " may be written by group or others (mode " +
               Octal(info.st_mode) + "); make it writable by its owner only with chmod go-w " +
               current);
    if (current == "/") return;
    const std::size_t up = current.rfind('/');
    current = up == 0 ? "/" : current.substr(0, up);
  }
}

}  // namespace

std::string DefaultSettingsPath() { return "/etc/ortanvel/ortanvel.conf"; }

std::optional<std::string> ReadSettingsFile(const std::string& path) {
  constexpr std::string_view kWhat = "Settings file";
  // A link is not followed and a FIFO or device does not block the open.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    if (error == ELOOP)
      Fail(kWhat, path,
           "refused: it is a symbolic link; name the file itself in ORTANVEL_SETTINGS or put the "
           "file in the link's place");
    Fail(kWhat, path, std::string("cannot be opened (") + std::strerror(error) + ")");
  }
  // Checked on the open file, so the file read is the file checked.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) Fail(kWhat, path, "cannot be examined");
  if (!S_ISREG(info.st_mode)) Fail(kWhat, path, "refused: it is not a regular file");
  CheckOwner(kWhat, path, info, OwnerFix::RunAsOwner);
  if ((info.st_mode & 066) != 0)
    Fail(kWhat, path,
         "refused: readable or writable by group or others (mode " + Octal(info.st_mode) +
             "); make it private with chmod 600 " + path);
  CheckFolders(kWhat, path);
  // Back to blocking reads: a regular file never waits, and EAGAIN is then no concern.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(kWhat, path, std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

void CheckDriverLibrary(const std::string& path) {
  constexpr std::string_view kWhat = "Driver library";
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return;  // a missing library fails at login
  struct stat info {};
  if (::stat(resolved, &info) != 0) return;
  CheckOwner(kWhat, resolved, info, OwnerFix::GiveToRoot);
  if ((info.st_mode & 022) != 0)
    Fail(kWhat, resolved,
         "refused: writable by group or others (mode " + Octal(info.st_mode) +
             "); make it writable by its owner only with chmod go-w " + resolved);
  // Both where it is named and where it really is: a link in an open folder could be swapped.
  CheckFolders(kWhat, path);
  CheckFolders(kWhat, resolved);
}

std::optional<std::string> GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace ortanvel::settings_detail
