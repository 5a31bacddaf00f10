// UTF-8 <-> UTF-16 at the API edges.
#include "db/text.h"

#include <cstdint>
#include <cstring>

namespace ortanvel {
namespace {

// Converts text between UTF-8 and UTF-16 one code point at a time. ToUtf16 draws code points from
// DecodeUtf8 and writes surrogate pairs where needed; AppendUtf8 joins the pairs again and passes
// each code point to AppendCodePoint. Malformed input raises no error in either direction but
// becomes kReplacement, so such text does not convert back to its original bytes.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i; malformed input yields U+FFFD and skips one byte.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07u;
  } else {
    ++i;
    return kReplacement;
  }
  // Checked before the loop below, so a sequence cut short by the end of s is never read past it.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Skipping one byte, not len, keeps what follows a broken lead byte: E2 41 42 gives U+FFFD,
    // "A", "B".
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  const bool overlong =
      (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  AppendUtf16(out, utf8);
  return out;
}

void AppendUtf16(std::u16string& out, std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
}

bool IsValidUtf8(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    // A replaced byte is skipped alone; a U+FFFD written in the text takes its three.
    if (DecodeUtf8(utf8, i) == kReplacement && i - at == 1) return false;
  }
  return true;
}

void AppendCodePoint(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(CodePointInto(bytes, cp) - bytes));
}

char* CodePointInto(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

char* Utf8Into(char* out, std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size();) {
    // Four ASCII units at a time: no unit of the four has a bit above the seventh.
    while (utf16.size() - i >= 4) {
      std::uint64_t four;
      std::memcpy(&four, utf16.data() + i, sizeof four);
      if ((four & 0xFF80FF80FF80FF80u) != 0) break;
      for (int k = 0; k < 4; ++k) *out++ = static_cast<char>(utf16[i++]);
    }
    if (i == utf16.size()) break;
    char32_t cp = utf16[i++];
    if (cp < 0x80) {
      *out++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i < utf16.size() && utf16[i] >= 0xDC00 && utf16[i] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i] - 0xDC00u);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    out = CodePointInto(out, cp);
  }
  return out;
}

// The bytes Utf8Into writes for utf16.
std::size_t Utf8Length(std::u16string_view utf16) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
               utf16[i + 1] <= 0xDFFF) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;  // the rest of the plane, or U+FFFD for a lone surrogate
    }
  }
  return bytes;
}

void AppendUtf8(std::string& out, std::u16string_view utf16) {
  const std::size_t at = out.size();
  // Room for the worst case where the string has it spare, else for exactly what the text takes:
  // a long text grows its string no further than its own length (a string grown by half again
  // holds the old and the new buffer at once, and a long one is resident whole).
  std::size_t room = kMaxUtf8PerUtf16 * utf16.size();
  if (room > out.capacity() - at) room = Utf8Length(utf16);
  out.resize(at + room);
  char* const begin = out.data();
  out.resize(static_cast<std::size_t>(Utf8Into(begin + at, utf16) - begin));
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Exact for ASCII only; U+20AC is one unit but three bytes, so out may still grow.
  out.reserve(utf16.size());
  AppendUtf8(out, utf16);
  return out;
}

}  // namespace ortanvel
