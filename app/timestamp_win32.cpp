// Log time stamps on Windows: the user's short date and long time (GetDateFormatEx /
// GetTimeFormatEx); the time is left out at 00:00:00.
#include <windows.h>

#include "app/clock.h"
#include "db/text.h"

namespace ortanvel {
namespace {

// FILETIME counts 100 ns steps from 1601-01-01; the system clock counts from 1970-01-01.
constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;

SYSTEMTIME ToLocalSystemTime(std::chrono::system_clock::time_point when) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
          when.time_since_epoch())
          .count() +
      kUnixEpochAsFileTime;
  ULARGE_INTEGER value{};
  value.QuadPart = static_cast<ULONGLONG>(ticks);
  FILETIME utc_file{value.LowPart, value.HighPart};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&utc_file, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    GetLocalTime(&local);
  }
  return local;
}

std::string Render(int (*format)(LPCWSTR, DWORD, const SYSTEMTIME*, LPCWSTR, LPWSTR, int),
                   DWORD flags, const SYSTEMTIME& when) {
  wchar_t buffer[128];
  const int n = format(LOCALE_NAME_USER_DEFAULT, flags, &when, nullptr, buffer, 128);
  if (n <= 1) return {};
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer),
                                    static_cast<std::size_t>(n - 1)));
}

int DateFormat(LPCWSTR locale, DWORD flags, const SYSTEMTIME* when, LPCWSTR picture, LPWSTR buffer,
               int size) {
  return GetDateFormatEx(locale, flags, when, picture, buffer, size, nullptr);
}

int TimeFormat(LPCWSTR locale, DWORD flags, const SYSTEMTIME* when, LPCWSTR picture, LPWSTR buffer,
               int size) {
  return GetTimeFormatEx(locale, flags, when, picture, buffer, size);
}

}  // namespace

std::string FormatLogTimestamp(std::chrono::system_clock::time_point when) {
  const SYSTEMTIME local = ToLocalSystemTime(when);
  std::string text = Render(DateFormat, DATE_SHORTDATE, local);
  // Midnight to the second, as the stamp shows it; the milliseconds are not part of it.
  const bool midnight = local.wHour == 0 && local.wMinute == 0 && local.wSecond == 0;
  if (!midnight) {
    text += ' ';
    text += Render(TimeFormat, 0, local);
  }
  return text;
}

}  // namespace ortanvel
