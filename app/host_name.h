// The name of the machine the program runs on, as the run record names it.
#pragma once

#include <string>

namespace ortanvel {

// "" when the system does not tell.
std::string HostName();

}  // namespace ortanvel
