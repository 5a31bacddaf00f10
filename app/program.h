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

// Where --help, --version and a preview print (a console, or a message-free stdout under Windows).
using ConsoleOutput = std::function<void(const std::string&)>;

// arguments: the command line without the program name, in UTF-8. `error_output` takes the log
// of a preview. Returns the exit code.
int OrtanvelMain(const std::vector<std::string>& arguments, ConsoleOutput output,
                 ConsoleOutput error_output);

}  // namespace ortanvel
