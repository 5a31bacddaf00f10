// The terminal view on POSIX: standard output when isatty says it is a terminal, or the
// journal's stream when systemd started the program with standard output connected to it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/terminal.h"

namespace ortanvel {

namespace {

void WriteAll(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;  // a closed terminal or journal never stops the run
    done += static_cast<std::size_t>(written);
  }
}

// JOURNAL_STREAM holds "device:inode" of the stream systemd connected; it is inherited, so it
// counts only while standard output still is that stream.
bool StdoutIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr || *stream == '\0') return false;
  unsigned long long device = 0, inode = 0;
  char rest = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

}  // namespace

FormRunLog::LineEcho TerminalView() {
  if (::isatty(STDOUT_FILENO) != 1) {
    if (!StdoutIsTheJournal()) return {};
    return [](bool error, std::string_view line) { WriteAll(JournalLine(line, error)); };
  }
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';
  return
      [colour](bool error, std::string_view line) { WriteAll(TerminalLine(line, error, colour)); };
}

}  // namespace ortanvel
