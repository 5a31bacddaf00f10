// The terminal view's line text.
#include "app/terminal.h"

namespace ortanvel {

std::string TerminalLine(std::string_view line, bool error, bool colour) {
  std::string text;
  if (error && colour) text += "\x1b[31m";
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A CR before LF is dropped because the LF is copied next: "a\rb\r\nc" becomes "a\nb\nc".
    if (line[i] != '\r') {
      text += line[i];
    } else if (i + 1 >= line.size() || line[i + 1] != '\n') {
      text += '\n';
    }
  }
  // Resets the colour before the closing line feed, so red never carries into later output.
  if (error && colour) text += "\x1b[0m";
  text += '\n';
  return text;
}

}  // namespace ortanvel
