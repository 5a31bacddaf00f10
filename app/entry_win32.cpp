// Windows process entry: UTF-8 arguments for the program, console output for --help, --version and
// a preview.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "app/win32_handles.h"
#include "db/text.h"

namespace {

// The command line without the program name, as UTF-8.
std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  ortanvel::UniqueLocal owner;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return arguments;
  owner.reset(static_cast<HLOCAL>(argv));
  for (int i = 1; i < count; ++i) {
    arguments.push_back(ortanvel::ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return arguments;
}

// The standard handle when the program has one (a console, a pipe or a file); otherwise the
// console of the parent, if there is one. A GUI program never answers with a message box.
void WriteTo(DWORD which, const std::string& text) {
  const HANDLE out = GetStdHandle(which);
  DWORD written = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    const std::u16string wide = ortanvel::ToUtf16(text);
    if (GetFileType(out) == FILE_TYPE_CHAR &&
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
      return;
    }
    if (WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
  }
  // Already attached by an earlier write: the call fails with ERROR_ACCESS_DENIED.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  ortanvel::UniqueHandle console(
      CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (console.get() == INVALID_HANDLE_VALUE) {
    console.release();
    return;
  }
  const std::u16string wide = ortanvel::ToUtf16(text);
  WriteConsoleW(console.get(), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void WriteOutput(const std::string& text) { WriteTo(STD_OUTPUT_HANDLE, text); }
void WriteErrorOutput(const std::string& text) { WriteTo(STD_ERROR_HANDLE, text); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return ortanvel::OrtanvelMain(Arguments(), WriteOutput, WriteErrorOutput);
}
