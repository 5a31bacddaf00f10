// UTF-8 inside the program, UTF-16 only at the ODBC and Win32 wide-character boundaries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ortanvel {

// Invalid input becomes U+FFFD, so no text is ever lost on the way.
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

// ToUtf16 into the end of out, without a string of its own (for a request built in one buffer).
void AppendUtf16(std::u16string& out, std::string_view utf8);
// ToUtf8 into the end of out, without a string of its own (for readers filling one buffer).
void AppendUtf8(std::string& out, std::u16string_view utf16);
// Whether ToUtf8(ToUtf16(utf8)) gives utf8 back: no byte of it is replaced.
bool IsValidUtf8(std::string_view utf8);
// One code point (at most U+10FFFF) as UTF-8 at the end of out.
void AppendCodePoint(std::string& out, char32_t cp);

// The most bytes of UTF-8 one UTF-16 unit becomes (a pair of units takes four).
inline constexpr std::size_t kMaxUtf8PerUtf16 = 3;
// ToUtf8 written from out on, which has room for kMaxUtf8PerUtf16 bytes a unit; returns the end
// of what it wrote.
char* Utf8Into(char* out, std::u16string_view utf16);
// One code point as UTF-8 from out on (at most four bytes); returns the end of what it wrote.
char* CodePointInto(char* out, char32_t cp);

}  // namespace ortanvel
