// Whether this process may run in its working directory: a run started by hand as another user
// than the one whose files are there would leave files of its own that the usual runs of that
// user cannot lock, truncate or replace.
#pragma once

#include <optional>
#include <string>

namespace ortanvel {

// Why the run must not start here, naming the user to run as; nullopt when it may. POSIX: the
// program's files in the working directory (Ortanvel.lock, .LOG, .ERR, .json) belong to another
// user, or none is there yet and the directory belongs to another user than root. Windows: never.
std::optional<std::string> ForeignWorkingDirectory();

}  // namespace ortanvel
