// Windows helper of the Wine tests: watches a running Ortanvel.exe from outside (its windows, its
// tray icon) and prints what it saw as key=value lines; also renders log time stamps.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/POrtanvel.h"
#include "app/clock.h"
#include "app/win32_tray.h"
#include "db/text.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::wstring Wide(std::string_view utf8) {
  const std::u16string text = ortanvel::ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string Utf8(const std::wstring& wide) {
  return ortanvel::ToUtf8(std::u16string(wide.begin(), wide.end()));
}

void Print(const std::string& key, const std::string& value) {
  std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

std::string Caption(HWND window) {
  wchar_t buffer[256] = {};
  GetWindowTextW(window, buffer, 256);
  return Utf8(buffer);
}

// The tray answers NIM_MODIFY (here changing nothing) only for an icon it holds.
bool TrayHasIcon(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = ortanvel::kTrayIconId;
  data.uFlags = 0;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

struct VisibleScan {
  DWORD process;
  std::set<std::string>* seen;
};

// The form's panes as "x,y,w,h" in its client area plus what makes them read-only, word-wrapped
// scrolling logs: " ro ml vs wrap unlimited" (else "limit=N" from EM_GETLIMITTEXT).
std::vector<std::string> DescribePanes(HWND form) {
  std::vector<std::string> panes;
  for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t class_name[32] = {};
    GetClassNameW(child, class_name, 32);
    if (_wcsicmp(class_name, L"Edit") != 0) continue;
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
    DWORD_PTR limit = 0;
    SendMessageTimeoutW(child, EM_GETLIMITTEXT, 0, 0, SMTO_NORMAL, 2000, &limit);
    std::string text = std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                       std::to_string(rect.right - rect.left) + "," +
                       std::to_string(rect.bottom - rect.top);
    if (style & ES_READONLY) text += " ro";
    if (style & ES_MULTILINE) text += " ml";
    if (style & WS_VSCROLL) text += " vs";
    if (!(style & (ES_AUTOHSCROLL | WS_HSCROLL))) text += " wrap";
    // The default limit is a few ten thousand characters; a lifted one is about 2^31 or more.
    text += limit >= 0x7FFFFFFE ? " unlimited" : " limit=" + std::to_string(limit);
    panes.push_back(text);
  }
  return panes;
}

BOOL CALLBACK CollectVisible(HWND window, LPARAM context) {
  auto* scan = reinterpret_cast<VisibleScan*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == scan->process && IsWindowVisible(window)) {
    scan->seen->insert(Caption(window));
  }
  return TRUE;
}

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// watch [--recreate-taskbar] [--double-click] [--end-session] [--close-early] [--timeout-ms N]
// [--ready-file PATH]: the actions in that order, all within the program's first second.
int Watch(const std::vector<std::wstring>& options) {
  bool double_click = false, close_early = false, recreate_taskbar = false, end_session = false;
  auto timeout = 30000ms;
  std::wstring ready_file;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == L"--double-click") double_click = true;
    if (options[i] == L"--close-early") close_early = true;
    if (options[i] == L"--recreate-taskbar") recreate_taskbar = true;
    if (options[i] == L"--end-session") end_session = true;
    if (options[i] == L"--timeout-ms" && i + 1 < options.size()) {
      timeout = std::chrono::milliseconds(std::wcstol(options[++i].c_str(), nullptr, 10));
    }
    if (options[i] == L"--ready-file" && i + 1 < options.size()) ready_file = options[++i];
  }
  const auto started = Clock::now();
  const std::wstring title = Wide(ortanvel::TFOrtanvel::kApplicationTitle);
  const std::wstring caption = Wide(ortanvel::TFOrtanvel::kCaption);

  // Every visible window of the program, from before its first window until its last is gone
  // (except while the actions show the form on purpose).
  std::set<std::string> visible;
  DWORD process = 0;
  VisibleScan scan{0, &visible};
  const auto note_visible = [&] {
    for (HWND window : {FindWindowW(nullptr, title.c_str()),
                        FindWindowW(ortanvel::kFormClassName, caption.c_str())}) {
      if (window && IsWindowVisible(window)) visible.insert(Caption(window));
    }
    if (process != 0) EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&scan));
  };

  if (!ready_file.empty()) {
    // Tells the test that the watch is on before it starts the program.
    CloseHandle(CreateFileW(ready_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  HWND app = nullptr;
  const bool found = WaitFor(
      [&] {
        note_visible();
        return (app = FindWindowW(nullptr, title.c_str())) != nullptr;
      },
      timeout);
  const auto found_at = Clock::now();
  Print("app_window", found ? "1" : "0");
  if (!found) {
    Print("visible_windows", std::to_string(visible.size()));
    return 0;
  }
  GetWindowThreadProcessId(app, &process);
  scan.process = process;
  HWND form = nullptr;
  WaitFor(
      [&] {
        note_visible();
        return (form = FindWindowW(ortanvel::kFormClassName, caption.c_str())) != nullptr;
      },
      2000ms);
  Print("form_window", form ? "1" : "0");
  DWORD owner_process = 0;
  if (form) GetWindowThreadProcessId(form, &owner_process);
  Print("form_same_process", owner_process == process ? "1" : "0");
  Print("form_owner_is_app", form && GetWindow(form, GW_OWNER) == app ? "1" : "0");
  Print("app_toolwindow", (GetWindowLongPtrW(app, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) ? "1" : "0");
  const bool tray_icon = WaitFor(
      [&] {
        note_visible();
        return TrayHasIcon(app);
      },
      500ms);
  note_visible();
  Print("tray_icon", tray_icon ? "1" : "0");
  // The tray icon comes last: by now the panes exist.
  if (form) {
    RECT client{};
    GetClientRect(form, &client);
    Print("form_client", std::to_string(client.right) + "," + std::to_string(client.bottom));
    for (const auto& pane : DescribePanes(form)) Print("pane", pane);
  }

  if (recreate_taskbar) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = app;
    data.uID = ortanvel::kTrayIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
    Print("tray_icon_after_delete", TrayHasIcon(app) ? "1" : "0");
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(app, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_NORMAL, 2000,
                        &ignored);
    Print("tray_icon_readded", WaitFor([&] { return TrayHasIcon(app); }, 500ms) ? "1" : "0");
  }
  if (double_click && form) {
    PostMessageW(app, ortanvel::kTrayCallbackMessage, ortanvel::kTrayIconId, WM_LBUTTONDBLCLK);
    const bool shown = WaitFor([&] { return IsWindowVisible(form) != FALSE; }, 2000ms);
    Print("form_shown", shown ? "1" : "0");
    RECT rect{};
    GetWindowRect(form, &rect);
    Print("form_rect", std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                           std::to_string(rect.right - rect.left) + "," +
                           std::to_string(rect.bottom - rect.top));
    Print("form_caption", Caption(form));
    // Showing and bringing to the front are two steps across processes: wait for the second.
    Print("form_foreground",
          WaitFor([&] { return GetForegroundWindow() == form; }, 1000ms) ? "1" : "0");
    PostMessageW(form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Print("form_hidden_after_minimize",
          WaitFor([&] { return IsWindowVisible(form) == FALSE; }, 2000ms) ? "1" : "0");
  }
  if (end_session) {
    // What Windows sends at log-off or shut-down; the icon must go while the window still exists.
    SendMessageTimeoutW(app, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 2000, nullptr);
    SendMessageTimeoutW(app, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 2000, nullptr);
    Print("tray_icon_after_end_session", TrayHasIcon(app) ? "1" : "0");
  }
  if (close_early && form) PostMessageW(form, WM_CLOSE, 0, 0);
  // How long the actions took after the window appeared: they must fit in the first second.
  Print(
      "actions_ms",
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - found_at).count()));

  const bool ended = WaitFor(
      [&] {
        note_visible();
        return IsWindow(app) == FALSE;
      },
      timeout);
  Print("app_window_gone", ended ? "1" : "0");
  Print("visible_windows", std::to_string(visible.size()));
  for (const auto& name : visible) Print("visible", name);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  Print("elapsed_ms", std::to_string(elapsed.count()));
  return 0;
}

// find [--wait-ms N]: whether the application window exists (waiting up to N ms for it).
int Find(const std::vector<std::wstring>& options) {
  auto wait = 0ms;
  if (options.size() == 2 && options[0] == L"--wait-ms") {
    wait = std::chrono::milliseconds(std::wcstol(options[1].c_str(), nullptr, 10));
  }
  const std::wstring title = Wide(ortanvel::TFOrtanvel::kApplicationTitle);
  Print("app_window",
        WaitFor([&] { return FindWindowW(nullptr, title.c_str()) != nullptr; }, wait) ? "1" : "0");
  return 0;
}

// timestamp YYYY MM DD hh mm ss ms: FormatLogTimestamp of that local time.
int Timestamp(const std::vector<std::wstring>& fields) {
  if (fields.size() != 7) return 2;
  std::vector<WORD> v;
  for (const auto& f : fields) v.push_back(static_cast<WORD>(std::wcstol(f.c_str(), nullptr, 10)));
  SYSTEMTIME local{v[0], v[1], 0, v[2], v[3], v[4], v[5], v[6]};
  SYSTEMTIME utc{};
  FILETIME file{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
      !SystemTimeToFileTime(&utc, &file)) {
    return 3;
  }
  ULARGE_INTEGER ticks{};
  ticks.LowPart = file.dwLowDateTime;
  ticks.HighPart = file.dwHighDateTime;
  constexpr unsigned long long kUnixEpochAsFileTime = 116444736000000000ULL;
  const auto since_epoch = std::chrono::duration<long long, std::ratio<1, 10000000>>(
      static_cast<long long>(ticks.QuadPart - kUnixEpochAsFileTime));
  const std::chrono::system_clock::time_point when(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  Print("timestamp", ortanvel::FormatLogTimestamp(when));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> rest(argv + std::min(argc, 2), argv + argc);
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"watch") return Watch(rest);
  if (command == L"find") return Find(rest);
  if (command == L"timestamp") return Timestamp(rest);
  std::fprintf(
      stderr,
      "usage: wine_probe watch [options] | find [--wait-ms N] | timestamp Y M D h m s ms\n");
  return 2;
}
