// UTF-8 inside the program, UTF-16 only at the ODBC and Win32 wide-character boundaries.
#pragma once

#include <string>
#include <string_view>

namespace ortanvel {

// Invalid input becomes U+FFFD, so no text is ever lost on the way.
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

}  // namespace ortanvel
