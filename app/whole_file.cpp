// The temporary names of WriteWholeFile.
#include <cstdio>
#include <random>

#include "app/whole_file.h"

namespace ortanvel::whole_file_detail {

// Appends 16 hex digits from a per-thread generator, seeded once by random_device, so the name
// stays in the target's directory, where a rename can replace it.
std::filesystem::path TemporaryName(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  std::filesystem::path temporary = path;
  temporary += suffix;
  return temporary;
}

}  // namespace ortanvel::whole_file_detail
