// The running program's own file name (no directory), announced as an application name.
#pragma once

#include <string>

namespace ortanvel {

// "ortanvel" on Linux, "Ortanvel.exe" on Windows; "" when the platform cannot tell.
std::string ExecutableFileName();

}  // namespace ortanvel
