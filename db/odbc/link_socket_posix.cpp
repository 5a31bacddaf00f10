// TCP sockets of the process on POSIX: the descriptors of /proc/self/fd (Linux) that are stream
// sockets of the internet families.
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "db/odbc/link_socket.h"

namespace ortanvel {

// Walks the process's descriptor entries and keeps the numbers that pass three kernel queries: a
// socket, of an internet family, of stream type. The set holds bare numbers and owns nothing, so
// an entry is meaningful only while its descriptor stays open.
std::set<int> OpenTcpSockets() {
  std::set<int> sockets;
  std::error_code error;
  // With the error code passed, a directory that cannot be opened gives an empty set instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long fd = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0') continue;
    struct stat info {};
    // The descriptor that reads this directory is listed too; it is no socket and drops out here.
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int type = 0;
    socklen_t type_length = sizeof type;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6))
      continue;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 ||
        type != SOCK_STREAM)
      continue;
    sockets.insert(static_cast<int>(fd));
  }
  return sockets;
}

// Closing instead would free the number for reuse while the driver still holds it.
void ShutDownSocket(int socket) noexcept { ::shutdown(socket, SHUT_RDWR); }

}  // namespace ortanvel
