// The computer's DNS host name.
#include <windows.h>

#include "app/host_name.h"
#include "db/text.h"

namespace ortanvel {

std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), size));
}

}  // namespace ortanvel
