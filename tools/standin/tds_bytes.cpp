// Length-prefixed UTF-16 strings for ByteWriter and ByteReader.
#include "tools/standin/tds_bytes.h"

#include "tools/standin/tds_text.h"

namespace standin {

// The length byte counts UTF-16 units, not bytes, so longer text is cut before the count is taken:
// 300 ASCII characters go out as length 255 followed by 510 bytes.
void ByteWriter::BVarchar(std::string_view utf8) {
  Bytes text = Utf8ToUtf16Le(utf8);
  if (text.size() > 2 * 255) text.resize(2 * 255);
  U8(static_cast<unsigned>(text.size() / 2));
  Append(text);
}

void ByteWriter::UsVarchar(std::string_view utf8) {
  Bytes text = Utf8ToUtf16Le(utf8);
  if (text.size() > 2 * 65535) text.resize(2 * 65535);
  U16(static_cast<unsigned>(text.size() / 2));
  Append(text);
}

// Take throws ProtocolError when fewer than 2 * n bytes are left.
std::string ByteReader::BVarchar() {
  const std::size_t n = U8();
  return Utf16LeToUtf8(Take(2 * n), 2 * n);
}

std::string ByteReader::UsVarchar() {
  const std::size_t n = U16();
  return Utf16LeToUtf8(Take(2 * n), 2 * n);
}

}  // namespace standin
