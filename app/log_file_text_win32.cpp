// On Windows the log files are 8-bit text in the system's ANSI code page.
#include <windows.h>

#include "app/log_file_text.h"
#include "db/text.h"

namespace ortanvel {

std::string ToLogFileText(std::string_view utf8) {
  if (utf8.empty()) return {};
  const std::u16string wide = ToUtf16(utf8);
  const auto* source = reinterpret_cast<const wchar_t*>(wide.data());
  const int length = static_cast<int>(wide.size());
  // Characters the code page lacks become its default character; the line is never lost.
  const int size = WideCharToMultiByte(CP_ACP, 0, source, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string(utf8);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, source, length, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace ortanvel
