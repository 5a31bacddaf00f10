// The platform-neutral program entry, called by entry_posix.cpp / entry_win32.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#define ORTANVEL_DEFAULT_SETTINGS "%ProgramData%\\Ortanvel\\ortanvel.conf"
#else
#define ORTANVEL_DEFAULT_SETTINGS "/etc/ortanvel/ortanvel.conf"
#endif

namespace ortanvel {

// Where --help and --version print (a console, or a message-free stdout under Windows).
using ConsoleOutput = std::function<void(const std::string&)>;

// arguments: the command line without the program name, in UTF-8. Returns the exit code.
int OrtanvelMain(const std::vector<std::string>& arguments, ConsoleOutput output);

}  // namespace ortanvel
