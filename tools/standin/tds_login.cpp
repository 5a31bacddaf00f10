// LOGIN7's offset table and the password scrambling FreeTDS applies.
#include "tools/standin/tds_login.h"

#include "tools/standin/tds_text.h"

namespace standin {

// Builds the fixed PRELOGIN answer and decodes a client's LOGIN7 into UTF-8 strings. Five 5-byte
// options and the 0xFF terminator take 26 bytes, hence the first offset 0x1A; adding an option
// shifts every offset. ParseLogin7 follows offset and length pairs in the fixed part.
Bytes PreloginReply() {
  // Option table (token, offset, length) then the values; offsets count from the message start.
  return {0x00, 0x00, 0x1A, 0x00, 0x06,  // VERSION
          0x01, 0x00, 0x20, 0x00, 0x01,  // ENCRYPTION
          0x02, 0x00, 0x21, 0x00, 0x01,  // INSTOPT
          0x03, 0x00, 0x22, 0x00, 0x00,  // THREADID
          0x04, 0x00, 0x22, 0x00, 0x01,  // MARS
          0xFF, 0x0C, 0x00, 0x07, 0xD0, 0x00, 0x00,
          0x02,  // ENCRYPT_NOT_SUP
          0x00, 0x00};
}

Login7 ParseLogin7(const Bytes& data) {
  constexpr std::size_t kFixed = 94;
  if (data.size() < kFixed) throw ProtocolError("LOGIN7 shorter than its fixed part");
  ByteReader fixed(data);
  fixed.U32();  // length
  Login7 login;
  login.tds_version = fixed.U32();
  // The length counts UTF-16 units, so it is doubled for bytes; the bounds check must precede both
  // uses of the data.
  auto field = [&](std::size_t at, bool password = false) {
    ByteReader r(data.data() + at, 4);
    const std::size_t offset = r.U16();
    const std::size_t chars = r.U16();
    if (offset + 2 * chars > data.size()) throw ProtocolError("LOGIN7 field outside the message");
    if (!password) return Utf16LeToUtf8(data.data() + offset, 2 * chars);
    Bytes plain(data.begin() + static_cast<std::ptrdiff_t>(offset),
                data.begin() + static_cast<std::ptrdiff_t>(offset + 2 * chars));
    // Undoes the scrambling in reverse order, XOR before the nibble swap: 0xB3 becomes 0x16, then
    // 0x61, the letter a.
    for (auto& b : plain) {
      b ^= 0xA5;
      b = static_cast<std::uint8_t>((b << 4) | (b >> 4));
    }
    return Utf16LeToUtf8(plain.data(), plain.size());
  };
  login.host = field(36);
  login.user = field(40);
  login.password = field(44, true);
  login.app = field(48);
  login.server = field(52);
  login.language = field(64);
  login.database = field(68);
  return login;
}

}  // namespace standin
