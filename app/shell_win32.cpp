// The Win32 shell: a hidden application window with the tray icon, the main form with its two
// panes (shown only on a double-click of the icon), the one-shot start timer and the pump.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/POrtanvel.h"
#include "app/shell.h"
#include "app/win32_handles.h"
#include "app/win32_tray.h"
#include "db/text.h"

namespace ortanvel {
namespace {

constexpr wchar_t kAppClassName[] = L"Ortanvel.Application";
constexpr UINT_PTR kTimer1Id = 1;
constexpr int kFontHeight = -11;  // 8 pt at 96 pixels per inch
constexpr wchar_t kFontFace[] = L"MS Sans Serif";
constexpr int kMemo1Id = 101;
constexpr int kMemo2Id = 102;

// A registered window class, unregistered after its last window is gone.
class WindowClass {
 public:
  WindowClass() = default;
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;
  ~WindowClass() {
    if (registered_) UnregisterClassW(name_, instance_);
  }
  void Register(const WNDCLASSEXW& definition) {
    if (RegisterClassExW(&definition) == 0) throw std::runtime_error("RegisterClassExW failed");
    name_ = definition.lpszClassName;
    instance_ = definition.hInstance;
    registered_ = true;
  }

 private:
  const wchar_t* name_ = nullptr;
  HINSTANCE instance_ = nullptr;
  bool registered_ = false;
};

// The notification-area icon: owns its NOTIFYICONDATA, is added after its window exists, added
// again when the taskbar comes back, and deleted before the window goes.
class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon() { Remove(); }

  // Without `tooltip` (the form's default) the icon has no tooltip: no NIF_TIP.
  void Attach(HWND window, HICON icon, const std::u16string* tooltip) noexcept {
    data_.cbSize = sizeof data_;
    data_.hWnd = window;
    data_.uID = kTrayIconId;
    data_.uFlags = NIF_ICON | NIF_MESSAGE;
    data_.uCallbackMessage = kTrayCallbackMessage;
    data_.hIcon = icon;
    if (tooltip != nullptr) {
      data_.uFlags |= NIF_TIP;
      const std::size_t length = std::min(tooltip->size(), std::size(data_.szTip) - 1);
      std::copy_n(tooltip->data(), length, data_.szTip);
      data_.szTip[length] = L'\0';
    }
  }
  // Without a taskbar (none yet, or none at all) the program simply runs unseen.
  void Add() noexcept {
    if (data_.hWnd == nullptr) return;
    added_ = Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
  }
  void Remove() noexcept {
    if (!added_) return;
    Shell_NotifyIconW(NIM_DELETE, &data_);
    added_ = false;
  }

 private:
  NOTIFYICONDATAW data_{};
  bool added_ = false;
};

UniqueHicon LoadMainIcon(HINSTANCE instance, int size) {
  return UniqueHicon(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kMainIconResource),
                                                   IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

class Win32Shell final : public Shell {
 public:
  Win32Shell()
      : instance_(GetModuleHandleW(nullptr)),
        taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {}
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;
  ~Win32Shell() override {
    tray_.Remove();
    // The windows outlive this object's state by a few messages; let those go to the default.
    for (HWND window : {form_.get(), app_window_.get()}) {
      if (window) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
  }

  int Run(TFOrtanvel& form) override;
  void ProcessMessages() override;
  void ShowPaneLine(Pane pane, std::string_view line) override;
  void CloseMainForm() override;

 private:
  static LRESULT CALLBACK AppWindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  static LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT AppMessage(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT FormMessage(HWND window, UINT message, WPARAM w, LPARAM l);

  void CreateWindows();
  HWND CreatePane(int id);
  void LayoutPanes(int width, int height) noexcept;
  void ShowForm() noexcept;
  void OnTimer1() noexcept;

  HINSTANCE instance_;
  UINT taskbar_created_;
  TFOrtanvel* model_ = nullptr;
  bool running_ = false;
  bool close_requested_ = false;

  // Declaration order is teardown order reversed: the tray icon goes first, then the form (an
  // owned window), the application window, the classes, and the icons and font they used.
  UniqueHicon icon_;
  UniqueHicon small_icon_;
  UniqueHfont font_;
  WindowClass app_class_;
  WindowClass form_class_;
  UniqueHwnd app_window_;
  UniqueHwnd form_;
  HWND memo1_ = nullptr;  // children of form_, destroyed with it
  HWND memo2_ = nullptr;
  TrayIcon tray_;
};

void Win32Shell::CreateWindows() {
  icon_ = LoadMainIcon(instance_, GetSystemMetrics(SM_CXICON));
  small_icon_ = LoadMainIcon(instance_, GetSystemMetrics(SM_CXSMICON));
  font_.reset(CreateFontW(kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, kFontFace));

  WNDCLASSEXW definition{};
  definition.cbSize = sizeof definition;
  definition.lpfnWndProc = AppWindowProc;
  definition.hInstance = instance_;
  definition.hIcon = icon_.get();
  definition.hIconSm = small_icon_.get();
  definition.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  definition.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  definition.lpszClassName = kAppClassName;
  app_class_.Register(definition);
  definition.lpfnWndProc = FormWindowProc;
  definition.lpszClassName = kFormClassName;
  form_class_.Register(definition);

  // The application window is never shown and, as a tool window, never has a taskbar button;
  // its caption is what other copies and other tools look for.
  const std::u16string title = ToUtf16(TFOrtanvel::kApplicationTitle);
  app_window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, kAppClassName, WidePtr(title),
                                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                                    nullptr, nullptr, instance_, this));
  if (!app_window_) throw std::runtime_error("CreateWindowExW failed for the application window");
  // The first ShowWindow of a process may take the starter's show state; spend it on hiding.
  ShowWindow(app_window_.get(), SW_HIDE);

  // The main form is owned by the application window and created hidden; when shown it gets its
  // own taskbar button.
  const std::u16string caption = ToUtf16(TFOrtanvel::kCaption);
  form_.reset(CreateWindowExW(WS_EX_APPWINDOW, kFormClassName, WidePtr(caption),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, TFOrtanvel::kLeft,
                              TFOrtanvel::kTop, TFOrtanvel::kWidth, TFOrtanvel::kHeight,
                              app_window_.get(), nullptr, instance_, this));
  if (!form_) throw std::runtime_error("CreateWindowExW failed for the main form");
  memo1_ = CreatePane(kMemo1Id);
  memo2_ = CreatePane(kMemo2Id);
  RECT client{};
  GetClientRect(form_.get(), &client);
  LayoutPanes(client.right - client.left, client.bottom - client.top);

  if (taskbar_created_ != 0) {
    ChangeWindowMessageFilterEx(app_window_.get(), taskbar_created_, MSGFLT_ALLOW, nullptr);
  }
  const bool tooltip = model_ != nullptr && model_->RzTrayIcon1.ShowTooltip;
  tray_.Attach(app_window_.get(), small_icon_.get(), tooltip ? &title : nullptr);
  tray_.Add();
}

// Read-only, word-wrapped (no horizontal scrolling), vertical scroll bar, no text limit.
HWND Win32Shell::CreatePane(int id) {
  HWND pane = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 0, 0,
      form_.get(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  if (pane == nullptr) throw std::runtime_error("CreateWindowExW failed for a pane");
  SendMessageW(pane, EM_SETLIMITTEXT, 0, 0);
  SendMessageW(pane, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  return pane;
}

// Memo2 is docked at the bottom; Memo1 takes the rest of the client area.
void Win32Shell::LayoutPanes(int width, int height) noexcept {
  const int memo2_height = std::min(TFOrtanvel::kMemo2Height, std::max(height, 0));
  if (memo2_) MoveWindow(memo2_, 0, height - memo2_height, width, memo2_height, TRUE);
  if (memo1_) MoveWindow(memo1_, 0, 0, width, height - memo2_height, TRUE);
}

void Win32Shell::ShowForm() noexcept {
  if (!form_) return;
  ShowWindow(form_.get(), IsIconic(form_.get()) ? SW_RESTORE : SW_SHOWNORMAL);
  SetForegroundWindow(form_.get());
}

int Win32Shell::Run(TFOrtanvel& form) {
  model_ = &form;
  CreateWindows();
  if (!form.RzTrayIcon1.HideOnStartup) ShowForm();
  if (form.Timer1.Enabled) {
    SetTimer(form_.get(), kTimer1Id, static_cast<UINT>(form.Timer1.Interval), nullptr);
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  tray_.Remove();
  model_ = nullptr;
  return 0;
}

void Win32Shell::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Ends the program once the run is over, as a close of the form would.
      close_requested_ = true;
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Win32Shell::ShowPaneLine(Pane pane, std::string_view line) {
  HWND control = pane == Pane::Memo1 ? memo1_ : memo2_;
  if (control == nullptr) return;
  const std::u16string text = ToUtf16(line);
  const auto end = static_cast<WPARAM>(GetWindowTextLengthW(control));
  SendMessageW(control, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(WidePtr(text)));
}

void Win32Shell::CloseMainForm() {
  close_requested_ = true;
  if (!running_) form_.reset();
}

// The one tick: the timer is killed first, so a run never starts twice; a close asked for during
// the run is carried out when it returns.
void Win32Shell::OnTimer1() noexcept {
  if (form_) KillTimer(form_.get(), kTimer1Id);
  if (model_ == nullptr || !model_->Timer1.Enabled) return;
  running_ = true;
  try {
    model_->Timer1Timer();
  } catch (...) {
    // Nothing may cross the window procedure; the program still closes.
    close_requested_ = true;
  }
  running_ = false;
  if (close_requested_) form_.reset();
}

// Each window keeps its shell in GWLP_USERDATA from its first message on.
Win32Shell* ShellOf(HWND window, UINT message, LPARAM l) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK Win32Shell::AppWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  Win32Shell* shell = ShellOf(window, message, l);
  return shell ? shell->AppMessage(window, message, w, l) : DefWindowProcW(window, message, w, l);
}

LRESULT CALLBACK Win32Shell::FormWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  Win32Shell* shell = ShellOf(window, message, l);
  return shell ? shell->FormMessage(window, message, w, l) : DefWindowProcW(window, message, w, l);
}

LRESULT Win32Shell::AppMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    tray_.Add();
    return 0;
  }
  switch (message) {
    case kTrayCallbackMessage:
      if (static_cast<UINT>(l) == WM_LBUTTONDBLCLK) ShowForm();
      return 0;
    case WM_ENDSESSION:
      if (w) tray_.Remove();
      return 0;
    case WM_CLOSE:
      CloseMainForm();
      return 0;
    case WM_NCDESTROY:
      app_window_.release();
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

LRESULT Win32Shell::FormMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_TIMER:
      if (w == kTimer1Id) {
        OnTimer1();
        return 0;
      }
      break;
    case WM_SIZE:
      // Minimizing hides the form and its taskbar button; the tray icon brings it back.
      if (w == SIZE_MINIMIZED) {
        ShowWindow(window, SW_HIDE);
      } else {
        LayoutPanes(LOWORD(l), HIWORD(l));
      }
      return 0;
    case WM_CTLCOLORSTATIC: {
      // Read-only panes keep the window colour rather than turning grey.
      const auto dc = reinterpret_cast<HDC>(w);
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_CLOSE:
      CloseMainForm();
      return 0;
    case WM_ENDSESSION:
      if (w) tray_.Remove();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      memo1_ = nullptr;
      memo2_ = nullptr;
      form_.release();
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

std::unique_ptr<Shell> CreatePlatformShell() { return std::make_unique<Win32Shell>(); }

}  // namespace ortanvel
