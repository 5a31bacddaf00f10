// The host name from gethostname.
#include <unistd.h>

#include <climits>

#include "app/host_name.h"

namespace ortanvel {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace ortanvel
