// Settings on Windows: the file under %ProgramData%, refused when its access list lets every
// local user read it; the environment read as UTF-16.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "db/settings/dacl.h"
#include "db/settings/file.h"
#include "db/text.h"

namespace ortanvel::settings_detail {
namespace {

std::optional<std::u16string> WideEnvironment(const char16_t* name) {
  const auto* wname = reinterpret_cast<const wchar_t*>(name);
  // With no buffer the call returns the size needed in UTF-16 units, terminating null included, so
  // 0 here means the variable could not be read.
  const DWORD size = GetEnvironmentVariableW(wname, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::u16string value(size, u'\0');
  const DWORD n = GetEnvironmentVariableW(wname, reinterpret_cast<wchar_t*>(value.data()), size);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // On success the second call returns the length without the null: for "C:\X" size is 5 and n is
  // 4, so this cuts the null off the string.
  value.resize(n);
  return value;
}

// LoadSettings catches this and keeps the text as the problem of its refused settings.
[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw std::runtime_error("Settings file " + path + ": " + why);
}

// Owns one block that must be released with LocalFree; copying is deleted so that it is freed
// once.
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() {
    if (p_ != nullptr) LocalFree(p_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  // Lets an API store its pointer here. A block already held would not be freed first, so pass it
  // only while the holder is empty.
  HLOCAL* out() noexcept { return &p_; }
  HLOCAL get() const noexcept { return p_; }

 private:
  HLOCAL p_ = nullptr;
};

// Gives an empty string when the SID cannot be converted; the caller still keeps the entry.
std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::string result = ToUtf8(reinterpret_cast<const char16_t*>(text));
  LocalFree(text);
  return result;
}

// The file's DACL as entries of the decision.
AccessList ReadAccessList(const std::u16string& path16, const std::string& path) {
  // Points into the block that descriptor owns, so descriptor has to live until the entries are
  // copied out.
  PACL dacl = nullptr;
  LocalMemory descriptor;
  const DWORD rc = GetNamedSecurityInfoW(
      reinterpret_cast<LPCWSTR>(path16.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
      nullptr, &dacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.out()));
  if (rc != ERROR_SUCCESS) Fail(path, "its permissions cannot be read");
  // Success with a null pointer means the file has no DACL and is open to everyone; returning an
  // empty vector instead would say that nobody has access.
  if (dacl == nullptr) return std::nullopt;
  std::vector<AccessEntry> entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) Fail(path, "its permissions cannot be read");
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry entry;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      entry.allow = true;
      entry.mask = allowed->Mask;
      // SidStart is only the first DWORD of a SID of variable length stored in the entry itself,
      // so its address is the SID's.
      entry.sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      const auto* denied = static_cast<const ACCESS_DENIED_ACE*>(ace);
      entry.allow = false;
      entry.mask = denied->Mask;
      entry.sid = SidText(const_cast<DWORD*>(&denied->SidStart));
    } else {
      // Other entry types may be laid out differently, so the casts above would not fit them.
      continue;
    }
    entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::string DefaultSettingsPath() {
  const auto program_data = WideEnvironment(u"ProgramData");
  const std::string base =
      program_data && !program_data->empty() ? ToUtf8(*program_data) : "C:\\ProgramData";
  return base + "\\Ortanvel\\ortanvel.conf";
}

std::optional<std::string> ReadSettingsFile(const std::string& path) {
  const std::u16string path16 = ToUtf16(path);
  const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path16.c_str()));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // A missing folder counts as a missing file. Any other error, such as denied access, throws,
    // so that LoadSettings refuses the settings rather than reporting them as not found.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    Fail(path, "cannot be examined");
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) Fail(path, "refused: it is not a regular file");
  const std::string broad = BroadReadAccess(ReadAccessList(path16, path));
  // The command names Administrators (S-1-5-32-544) and SYSTEM (S-1-5-18) by SID, since account
  // names differ between language versions of Windows.
  if (!broad.empty())
    Fail(path, "refused: readable by " + broad +
                   "; keep it to the service account and the administrators with icacls \"" + path +
                   "\" /inheritance:r /grant:r \"<the account that runs the program>:R\" "
                   "*S-1-5-32-544:F *S-1-5-18:F");
  // Binary mode keeps the bytes as stored, which UTF-16 text needs; ParseSettings deals with byte
  // order marks and '\r' itself.
  std::ifstream in(std::filesystem::path(path16), std::ios::binary);
  if (!in) Fail(path, "cannot be opened");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail(path, "cannot be read");
  return text;
}

void CheckDriverLibrary(const std::string&) {}

std::optional<std::string> GetEnvironment(const char* name) {
  std::u16string wide;
  // Widening byte by byte is right for ASCII names only, which all the ORTANVEL_* names are.
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<char16_t>(*p));
  const auto value = WideEnvironment(wide.c_str());
  if (!value) return std::nullopt;
  return ToUtf8(*value);
}

}  // namespace ortanvel::settings_detail
