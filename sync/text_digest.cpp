// The text digest's UTF-16LE form and hexadecimal spelling; the hash itself is the platform's.
#include "sync/text_digest.h"

#include "db/text.h"

namespace ortanvel {

std::string TextSha256(std::string_view utf8) {
  const std::u16string wide = ToUtf16(utf8);
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (const char16_t unit : wide) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return Sha256Hex(bytes);
}

}  // namespace ortanvel
