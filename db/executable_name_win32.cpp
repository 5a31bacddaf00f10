// The executable's file name on Windows: the base name of GetModuleFileNameW.
#include <windows.h>

#include <string>

#include "db/executable_name.h"
#include "db/text.h"

namespace ortanvel {

std::string ExecutableFileName() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()), size);
    if (n == 0) return {};
    if (n < size) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // truncated: a long path
    if (path.size() > 32768) return {};
  }
  const std::size_t slash = path.find_last_of(u"\\/");
  return ToUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
}

}  // namespace ortanvel
