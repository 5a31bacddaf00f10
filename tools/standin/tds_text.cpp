// UTF-8 <-> UTF-16LE and UTF-8 <-> CP1252 for the stand-in's wire formats.
#include "tools/standin/tds_text.h"

#include <array>

#include "db/text.h"

namespace standin {
namespace {

// Converts text by way of single code points: NextCodePoint() decodes and validates UTF-8 for the
// UTF-16 and CP1252 encoders and for the length count, so all three treat malformed input alike.
// Bad sequences turn into U+FFFD instead of failing the call. The opposite direction widens wire
// bytes to units or code points and leaves the UTF-8 encoding to the ortanvel helpers.
constexpr char32_t kReplacement = 0xFFFD;

// CP1252 0x80..0x9F; 0 marks the five undefined bytes, which map to the C1 control of the same
// value (as Windows' best-fit table does).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes one code point at text[i], advancing i.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  // The lead byte is consumed whatever it holds, so callers that loop until the end of the text
  // make progress even on garbage.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07u;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto c = static_cast<unsigned char>(text[i]);
    // The offending byte is not consumed and is decoded next as a lead: E2 41 gives U+FFFD and
    // then 'A'.
    if ((c & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (c & 0x3Fu);
    ++i;
  }
  // Smallest value that needs each sequence length. C0 80 decodes to 0, below 0x80, and is
  // rejected as overlong; encoded surrogates fail the same test.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void PushUnit(std::vector<std::uint8_t>& out, char32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
}

}  // namespace

void AppendUtf16Le(std::vector<std::uint8_t>& out, std::string_view utf8) {
  // Two bytes of output per input byte is the upper bound, reached by ASCII.
  out.reserve(out.size() + utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
      const char32_t v = cp - 0x10000;
      PushUnit(out, 0xD800 + (v >> 10));
      PushUnit(out, 0xDC00 + (v & 0x3FF));
    } else {
      PushUnit(out, cp);
    }
  }
}

std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  AppendUtf16Le(out, utf8);
  return out;
}

std::string Utf16LeToUtf8(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  std::string out;
  out.reserve(size / 2 + size / 8);
  ortanvel::AppendUtf8(out, units);
  if (size % 2 != 0) ortanvel::AppendCodePoint(out, kReplacement);
  return out;
}

std::vector<std::uint8_t> Utf8ToCp1252(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, i);
    // In these two ranges the CP1252 byte equals the code point.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<std::uint8_t>(cp));
      continue;
    }
    std::uint8_t byte = '?';
    for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
      // U+20AC matches slot 0 and becomes 0x80; U+0081 matches the empty slot 1 and becomes 0x81.
      const char32_t mapped =
          kCp1252High[k] != 0 ? kCp1252High[k] : static_cast<char32_t>(0x80 + k);
      if (mapped == cp) {
        byte = static_cast<std::uint8_t>(0x80 + k);
        break;
      }
    }
    out.push_back(byte);
  }
  return out;
}

std::string Cp1252ToUtf8(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve(size + size / 4);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b >= 0x80 && b <= 0x9F) {
      const char16_t mapped = kCp1252High[b - 0x80];
      ortanvel::AppendCodePoint(out, mapped != 0 ? mapped : b);
    } else {
      ortanvel::AppendCodePoint(out, b);
    }
  }
  return out;
}

// Counts UTF-16 units, so a code point above U+FFFF adds two. TokenWriter::Result() compares this
// with declared national lengths.
std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) n += NextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

}  // namespace standin
