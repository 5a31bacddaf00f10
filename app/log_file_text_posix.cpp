// On POSIX the log files are UTF-8, like the locale the program runs under.
#include "app/log_file_text.h"

namespace ortanvel {

std::string ToLogFileText(std::string_view utf8) { return std::string(utf8); }

}  // namespace ortanvel
