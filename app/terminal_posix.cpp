// The terminal view on POSIX: standard output when isatty says it is a terminal.
#include <unistd.h>

#include <cstdlib>

#include "app/terminal.h"

namespace ortanvel {

FormRunLog::LineEcho TerminalView() {
  if (::isatty(STDOUT_FILENO) != 1) return {};
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';
  return [colour](bool error, std::string_view line) {
    const std::string text = TerminalLine(line, error, colour);
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (written <= 0) return;  // a closed terminal never stops the run
      done += static_cast<std::size_t>(written);
    }
  };
}

}  // namespace ortanvel
