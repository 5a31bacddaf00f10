// The user's decimal separator on Windows: LOCALE_SDECIMAL of the user's default locale.
#include <windows.h>

#include "db/text.h"
#include "sync/ddl_text.h"

namespace ortanvel::ddl {

std::string SystemDecimalSeparator() {
  wchar_t buffer[8] = {};  // at most three characters and the terminator
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buffer,
                                static_cast<int>(sizeof buffer / sizeof buffer[0]));
  if (n <= 1) return ".";
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer),
                                    static_cast<std::size_t>(n - 1)));
}

}  // namespace ortanvel::ddl
