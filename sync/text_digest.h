// SHA-256 digests of texts, from the platform's cryptographic library.
#pragma once

#include <string>
#include <string_view>

namespace ortanvel {

// SHA-256 of the bytes, as 64 upper-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// SHA-256 of a text's UTF-16LE form: what SQL Server's HASHBYTES('SHA2_256', ...) computes for the
// same text as nvarchar, so a central server can compare it with a stored text.
std::string TextSha256(std::string_view utf8);

}  // namespace ortanvel
