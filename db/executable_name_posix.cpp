// The executable's file name on Linux: the base name of /proc/self/exe.
#include <unistd.h>

#include <array>

#include "db/executable_name.h"

namespace ortanvel {

std::string ExecutableFileName() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  const std::string path(buffer.data(), static_cast<std::size_t>(n));
  return path.substr(path.find_last_of('/') + 1);
}

}  // namespace ortanvel
