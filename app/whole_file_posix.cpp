// WriteWholeFile on POSIX: open(O_CREAT|O_EXCL|O_NOFOLLOW|O_NONBLOCK) of a fresh name, rename(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/whole_file.h"

namespace ortanvel {
namespace {

// The caller passes the error number, since its clean-up may have changed errno by now.
std::runtime_error Failure(const std::filesystem::path& path, const std::string& what, int error) {
  return std::runtime_error("cannot write " + path.string() + ": " + what + ": " +
                            std::strerror(error));
}

}  // namespace

void WriteWholeFile(const std::filesystem::path& path, std::string_view text, FileReaders readers) {
  const mode_t mode = readers == FileReaders::Owner ? 0600 : 0644;
  std::filesystem::path temporary;
  int fd = -1;
  // Only a taken name (EEXIST) is retried, with a new one: at most 17 tries, attempts 0 to 16.
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = whole_file_detail::TemporaryName(path);
    fd = ::open(temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) throw Failure(path, "cannot create", errno);
  }
  // Saves errno before close and unlink can overwrite it; the caller throws the returned
  // exception.
  const auto abandon = [&](const char* what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return Failure(path, what, error);
  };
  // The umask may have taken bits away: the file gets exactly its mode.
  if (::fchmod(fd, mode) != 0) throw abandon("cannot set its mode");
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so a full disk is reported instead of a stale code.
      if (written == 0) errno = ENOSPC;
      throw abandon("cannot write");
    }
    done += static_cast<std::size_t>(written);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd) != 0) throw abandon("cannot write");
  // From here on abandon is not used: it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw Failure(path, "cannot write", error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw Failure(path, "cannot replace it", error);
  }
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  // Checks the opened descriptor, not the path, so the file tested is the file read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.emplace();
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // A failed read drops the part already read; end of file (0) keeps it, so an empty file
      // gives an empty string, not nullopt.
      if (n < 0) text.reset();
      if (n <= 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

}  // namespace ortanvel
