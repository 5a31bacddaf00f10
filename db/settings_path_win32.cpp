// Settings on Windows: the file under %ProgramData%, the environment read as UTF-16.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <filesystem>

#include "db/settings_file.h"
#include "db/text.h"

namespace ortanvel::settings_detail {
namespace {

// Fetches environment variables as UTF-16 and hands them on as UTF-8, builds the default path from
// one of them, and reads the settings file whole. The casts depend on wchar_t having 16 bits, as
// it does on Windows.
std::optional<std::u16string> WideEnvironment(const char16_t* name) {
  const auto* wname = reinterpret_cast<const wchar_t*>(name);
  // Without a buffer the call returns the size with the final NUL, so a variable set to nothing
  // gives 1 and is not taken for an unset one.
  const DWORD size = GetEnvironmentVariableW(wname, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::u16string value(size, u'\0');
  const DWORD n = GetEnvironmentVariableW(wname, reinterpret_cast<wchar_t*>(value.data()), size);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // n leaves out the NUL: for "abc" size is 4 and n is 3.
  value.resize(n);
  return value;
}

}  // namespace

std::string DefaultSettingsPath() {
  const auto program_data = WideEnvironment(u"ProgramData");
  // An empty ProgramData is treated like an unset one, else the path would begin at "\Ortanvel".
  const std::string base =
      program_data && !program_data->empty() ? ToUtf8(*program_data) : "C:\\ProgramData";
  return base + "\\Ortanvel\\ortanvel.conf";
}

std::string ReadSettingsFile(const std::string& path) {
  const std::filesystem::path file(ToUtf16(path));
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    throw std::runtime_error("Settings file " + path + ": not found");
  }
  // Binary mode, so CR LF line ends arrive untranslated.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Settings file " + path + ": cannot be opened");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Settings file " + path + ": cannot be read");
  return text;
}

std::optional<std::string> GetEnvironment(const char* name) {
  std::u16string wide;
  // Widening byte by byte is right for ASCII names only.
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<char16_t>(*p));
  const auto value = WideEnvironment(wide.c_str());
  if (!value) return std::nullopt;
  return ToUtf8(*value);
}

}  // namespace ortanvel::settings_detail
