// Text conversions at the TDS boundary: UTF-8 inside the stand-in, UTF-16LE and CP1252 on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// UTF-16LE bytes; invalid UTF-8 becomes U+FFFD.
std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view utf8);
void AppendUtf16Le(std::vector<std::uint8_t>& out, std::string_view utf8);
// An odd trailing byte and unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(const std::uint8_t* data, std::size_t size);

// Windows-1252, the code page of varchar data under SQL_Latin1_General_CP1_CI_AS. Characters
// outside it become '?', as SQL Server stores them.
std::vector<std::uint8_t> Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(const std::uint8_t* data, std::size_t size);

// Code points of a UTF-8 text (for declared lengths).
std::size_t Utf16Length(std::string_view utf8);

}  // namespace standin
