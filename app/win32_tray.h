// The tray icon's identity on the application window; the Wine probe uses the same values.
#pragma once

#ifndef _WIN32
#error "app/win32_tray.h is part of the Windows build only"
#endif

#include <windows.h>

namespace ortanvel {

inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr int kMainIconResource = 1;
inline constexpr wchar_t kFormClassName[] = L"TFOrtanvel";

}  // namespace ortanvel
