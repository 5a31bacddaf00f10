// The terminal view's line text.
#include "app/terminal.h"

#include <cstdio>

namespace ortanvel {
namespace {

// A control character as visible text: `\x1b` for C0 and DEL, `\u009b` for C1 (UTF-8 C2 80..9F),
// which a terminal would otherwise act on (retitle, clear, move the cursor).
void AppendEscaped(std::string& text, unsigned code, bool c1) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, c1 ? "\\u%04x" : "\\x%02x", code);
  text += buffer;
}

}  // namespace

std::string TerminalLine(std::string_view line, bool error, bool colour) {
  std::string text;
  if (error && colour) text += "\x1b[31m";
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte == '\r') {
      if (i + 1 >= line.size() || line[i + 1] != '\n') text += '\n';
    } else if (byte == '\n' || byte == '\t') {
      text += line[i];
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendEscaped(text, byte, false);
    } else if (byte == 0xC2 && i + 1 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
      AppendEscaped(text, static_cast<unsigned char>(line[++i]), true);
    } else {
      text += line[i];
    }
  }
  if (error && colour) text += "\x1b[0m";
  text += '\n';
  return text;
}

std::string JournalLine(std::string_view line, bool error) {
  const std::string text = TerminalLine(line, false, false);
  const std::string_view priority = error ? "<3>" : "<6>";
  std::string journal;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    journal += priority;
    journal.append(text, start, end + 1 - start);
  }
  return journal;
}

}  // namespace ortanvel
