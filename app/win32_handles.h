// Owners for Win32 handles: one move-only template over (handle, close function), one alias per
// handle kind. Windows build only.
#pragma once

#ifndef _WIN32
#error "app/win32_handles.h is part of the Windows build only"
#endif

#include <windows.h>

#include <string>
#include <utility>

namespace ortanvel {

template <class Handle, auto Close>
class UniqueWin32 {
 public:
  UniqueWin32() = default;
  explicit UniqueWin32(Handle h) noexcept : h_(h) {}
  UniqueWin32(UniqueWin32&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueWin32& operator=(UniqueWin32&& o) noexcept {
    reset(std::exchange(o.h_, nullptr));
    return *this;
  }
  UniqueWin32(const UniqueWin32&) = delete;
  UniqueWin32& operator=(const UniqueWin32&) = delete;
  ~UniqueWin32() { reset(); }

  void reset(Handle h = nullptr) noexcept {
    if (h_) Close(h_);
    h_ = h;
  }
  Handle release() noexcept { return std::exchange(h_, nullptr); }
  Handle get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

 private:
  Handle h_ = nullptr;
};

using UniqueHwnd = UniqueWin32<HWND, DestroyWindow>;
using UniqueHicon = UniqueWin32<HICON, DestroyIcon>;
using UniqueHfont = UniqueWin32<HFONT, DeleteObject>;
using UniqueHandle = UniqueWin32<HANDLE, CloseHandle>;
using UniqueLocal = UniqueWin32<HLOCAL, LocalFree>;

// UTF-16 text for the wide-character API (wchar_t is 16 bits on Windows).
inline const wchar_t* WidePtr(const std::u16string& text) noexcept {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace ortanvel
