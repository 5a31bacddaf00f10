// Value conversions for rows and RPC parameters.
#include "tools/standin/tds_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/standin/tds_text.h"

namespace standin {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too, so the year within the 400-year era stays in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0, 1 January gives 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count from 0000-03-01 to 1970-01-01. For that date era 4 gives 584388 and the
  // day of era is 135080, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil(), using the same March-based years and 400-year eras of 146097 days.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Month index 0 is March; 10 and 11 are January and February, which the next line moves into the
  // following calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Offsets of the two wire epochs from 1970: -25567 days here and -719162 for year 1.
const std::int64_t kDays1900 = DaysFromCivil(1900, 1, 1);
const std::int64_t kDays0001 = DaysFromCivil(1, 1, 1);

// Expects less than 86400000 ms, as a larger value would print an hour above 23. 3723004 prints as
// 01:02:03.004.
std::string FormatDateTime(std::int64_t days_from_epoch, std::int64_t ms_of_day) {
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days_from_epoch, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(y), m, d, static_cast<long long>(ms_of_day / 3600000),
                static_cast<long long>(ms_of_day / 60000 % 60),
                static_cast<long long>(ms_of_day / 1000 % 60),
                static_cast<long long>(ms_of_day % 1000));
  return buf;
}

std::string Hex(const std::vector<std::uint8_t>& b) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s = "0x";
  for (auto c : b) {
    s.push_back(kDigits[c >> 4]);
    s.push_back(kDigits[c & 15]);
  }
  return s;
}

// 128-bit magnitude as four 32-bit limbs, least significant first.
struct Magnitude {
  std::uint32_t limb[4] = {};
  void MulAdd(std::uint32_t mul, std::uint32_t add) {
    std::uint64_t carry = add;
    for (auto& l : limb) {
      // A 32-bit product plus a 32-bit carry fits in 64 bits, so nothing is lost between limbs.
      const std::uint64_t v = static_cast<std::uint64_t>(l) * mul + carry;
      l = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    // A carry out of the top limb means the number exceeds 128 bits. The limbs have been
    // overwritten by then, so the object is of no use after the throw.
    if (carry != 0) throw ValueError("numeric value out of range");
  }
  // Long division from the top limb down, leaving the quotient in place and returning the
  // remainder. The remainder stays below div, so each partial quotient fits its limb.
  std::uint32_t DivMod(std::uint32_t div) {
    std::uint64_t rem = 0;
    for (int i = 3; i >= 0; --i) {
      const std::uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<std::uint32_t>(cur / div);
      rem = cur % div;
    }
    return static_cast<std::uint32_t>(rem);
  }
  bool Zero() const { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
};

std::string TrimmedText(const Value& v) {
  std::string s = ValueAsText(v);
  const auto b = s.find_first_not_of(" \t");
  const auto e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Reads 1 to max_digits digits and leaves i on the first character not taken. The digit limit also
// keeps the result from overflowing.
unsigned ParseUnsigned(const std::string& s, std::size_t& i, int max_digits) {
  unsigned v = 0;
  int n = 0;
  while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    ++i;
    ++n;
  }
  if (n == 0) throw ValueError("not a date and time: '" + s + "'");
  return v;
}

}  // namespace

std::int64_t ValueAsInt(const Value& v) {
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  // Halves round away from zero: 2.5 becomes 3.
  if (auto p = std::get_if<double>(&v)) return static_cast<std::int64_t>(std::llround(*p));
  if (auto p = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    const std::string t = TrimmedText(v);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // The whole text must be consumed. "12.0" stops at the point and falls through to the
    // floating-point parse, which gives 12; "12abc" fails both and throws.
    if (ec == std::errc() && end == t.data() + t.size()) return out;
    double d = 0;
    auto [end2, ec2] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec2 == std::errc() && end2 == t.data() + t.size()) return std::llround(d);
    throw ValueError("not an integer: '" + *p + "'");
  }
  // Reached for NULL and for binary values, so callers must test for NULL first.
  throw ValueError("not an integer value");
}

double ValueAsDouble(const Value& v) {
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
  if (std::holds_alternative<std::string>(v)) {
    const std::string t = TrimmedText(v);
    double d = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec == std::errc() && end == t.data() + t.size()) return d;
    throw ValueError("not a number: '" + t + "'");
  }
  throw ValueError("not a number value");
}

std::string ValueAsText(const Value& v) {
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<double>(&v)) {
    char buf[64];
    // Shortest text that reads back as the same double, so 0.1 stays "0.1". It may use an
    // exponent.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *p);
    return ec == std::errc() ? std::string(buf, end) : std::string();
  }
  if (auto p = std::get_if<std::vector<std::uint8_t>>(&v)) return Hex(*p);
  // NULL gives an empty string, the same as an empty text; callers that must tell them apart check
  // beforehand.
  return {};
}

// One sign byte plus 4, 8, 12 or 16 magnitude bytes. Nine digits stay below 2^32 and so fit the
// first size.
int NumericSize(int precision) {
  if (precision <= 9) return 5;
  if (precision <= 19) return 9;
  if (precision <= 28) return 13;
  return 17;
}

NumericWire EncodeNumeric(const Value& v, int scale) {
  std::string text;
  if (auto p = std::get_if<double>(&v)) {
    char buf[128];
    // Fixed notation with exactly scale decimals: the digit loop below rejects exponents, and
    // rounding is done here.
    std::snprintf(buf, sizeof buf, "%.*f", scale, *p);
    text = buf;
  } else {
    text = TrimmedText(v);
  }
  NumericWire out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    out.positive = text[i] == '+';
    ++i;
  }
  Magnitude mag;
  bool any_digit = false;
  int fraction_digits = -1;  // -1 until the decimal point
  bool round_up = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && fraction_digits < 0) {
      fraction_digits = 0;
      continue;
    }
    if (c < '0' || c > '9') throw ValueError("not a numeric value: '" + text + "'");
    any_digit = true;
    if (fraction_digits >= 0) {
      // The first digit beyond the scale decides the rounding and the rest are skipped. At scale
      // 2, "1.256" accumulates 125, sees the 6 and ends as 126.
      if (fraction_digits == scale) {
        round_up = c >= '5';
        fraction_digits = scale + 1;  // drop the rest
        continue;
      }
      if (fraction_digits > scale) continue;
      ++fraction_digits;
    }
    mag.MulAdd(10, static_cast<std::uint32_t>(c - '0'));
  }
  if (!any_digit) throw ValueError("not a numeric value: '" + text + "'");
  // Supplies missing decimals: "1.5" at scale 2 goes from 15 to 150. After a dropped digit the
  // loop does not run.
  for (int k = std::max(fraction_digits, 0); k < scale; ++k) mag.MulAdd(10, 0);
  if (round_up) mag.MulAdd(1, 1);
  // Prevents a negative zero, for example from "-0.001" at scale 2.
  if (mag.Zero()) out.positive = true;
  for (int l = 0; l < 4; ++l)
    for (int b = 0; b < 4; ++b)
      out.magnitude[4 * l + b] = static_cast<std::uint8_t>(mag.limb[l] >> (8 * b));
  return out;
}

std::string DecodeNumeric(bool positive, const std::uint8_t* magnitude, std::size_t size,
                          int scale) {
  Magnitude mag;
  // Bytes are placed by shifting, so the host's byte order does not matter; those beyond 16 are
  // ignored.
  for (std::size_t i = 0; i < size && i < 16; ++i)
    mag.limb[i / 4] |= static_cast<std::uint32_t>(magnitude[i]) << (8 * (i % 4));
  std::string digits;
  while (!mag.Zero()) digits.insert(digits.begin(), static_cast<char>('0' + mag.DivMod(10)));
  // Ensures a digit before the point. Magnitude 5 at scale 2 grows to "005" and then reads "0.05";
  // a zero magnitude, which produced no digits, becomes "0.00".
  if (static_cast<int>(digits.size()) <= scale)
    digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
  if (scale > 0) digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  const bool zero = digits.find_first_not_of("0.") == std::string::npos;
  return (positive || zero ? "" : "-") + digits;
}

DateTimeWire EncodeDateTime(const std::string& raw) {
  const std::string s = TrimmedText(raw);
  std::size_t i = 0;
  const unsigned y = ParseUnsigned(s, i, 4);
  if (i >= s.size() || s[i] != '-') throw ValueError("not a date and time: '" + s + "'");
  ++i;
  const unsigned mo = ParseUnsigned(s, i, 2);
  if (i >= s.size() || s[i] != '-') throw ValueError("not a date and time: '" + s + "'");
  ++i;
  const unsigned d = ParseUnsigned(s, i, 2);
  std::int64_t ms = 0;
  // The time is optional and may stop after the hour, minutes or seconds; parts left out count as
  // zero.
  if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
    ++i;
    const unsigned h = ParseUnsigned(s, i, 2);
    unsigned mi = 0, se = 0;
    if (i < s.size() && s[i] == ':') {
      ++i;
      mi = ParseUnsigned(s, i, 2);
    }
    if (i < s.size() && s[i] == ':') {
      ++i;
      se = ParseUnsigned(s, i, 2);
    }
    double frac = 0;
    if (i < s.size() && s[i] == '.') {
      double scale = 0.1;
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
        frac += (s[i] - '0') * scale;
    }
    ms = ((static_cast<std::int64_t>(h) * 60 + mi) * 60 + se) * 1000 +
         static_cast<std::int64_t>(std::llround(frac * 1000));
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31) throw ValueError("not a date and time: '" + s + "'");
  std::int64_t days = DaysFromCivil(y, mo, d) - kDays1900;
  // Rounds to the nearest 1/300 second: 997 ms gives 299 ticks and 999 ms gives 300, a full
  // second.
  std::int64_t ticks = (ms * 300 + 500) / 1000;
  // Rounding can reach midnight: 23:59:59.999 yields 25920000 ticks, which must become tick 0 of
  // the next day.
  if (ticks >= 300LL * 86400) {
    ticks -= 300LL * 86400;
    ++days;
  }
  return {static_cast<std::int32_t>(days), static_cast<std::uint32_t>(ticks)};
}

std::string DecodeDateTime(std::int32_t days, std::uint32_t ticks) {
  // Rounds to the nearest millisecond, so 299 ticks read back as .997.
  const std::int64_t ms = (static_cast<std::int64_t>(ticks) * 1000 + 150) / 300;
  return FormatDateTime(kDays1900 + days, ms);
}

std::string DecodeDateTime2(std::int64_t days_since_0001, std::uint64_t time_units, int scale) {
  // Time units per second, 10 to the power of scale: at scale 7 one second is 10000000 units.
  std::uint64_t per_second = 1;
  for (int k = 0; k < scale; ++k) per_second *= 10;
  // Milliseconds, truncated: the stored datetime keeps three digits.
  auto ms = static_cast<std::int64_t>(time_units * 1000 / per_second);
  // Keeps an out-of-range time on the same day, at its last millisecond.
  if (ms >= 86400000) ms = 86399999;
  return FormatDateTime(kDays0001 + days_since_0001, ms);
}

namespace {

constexpr std::uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;

Bytes ReadPlp(ByteReader& in, bool& is_null) {
  const std::uint64_t total = in.U64();
  is_null = total == kPlpNull;
  Bytes out;
  if (is_null) return out;
  // The announced total is just a hint for reserving memory. It is used when the remaining input
  // could hold it, so a huge figure causes no huge allocation; the chunk lengths decide the real
  // size.
  if (total != 0xFFFFFFFFFFFFFFFEull && total < in.remaining()) out.reserve(total);
  for (;;) {
    const std::uint32_t chunk = in.U32();
    // A zero chunk length ends the value, matching what TokenWriter::Row() writes.
    if (chunk == 0) break;
    const std::uint8_t* p = in.Take(chunk);
    out.insert(out.end(), p, p + chunk);
  }
  return out;
}

std::string Sized(const char* base, unsigned length) {
  return std::string(base) + "(" + std::to_string(length) + ")";
}

std::string TextOf(std::uint8_t type, const std::uint8_t* p, std::size_t n) {
  const bool unicode = type == 0xE7 || type == 0xEF || type == 0x63;
  return unicode ? Utf16LeToUtf8(p, n) : Cp1252ToUtf8(p, n);
}

}  // namespace

// Consumes exactly one parameter: name, status, type byte, type details, then the value. Any
// miscount would make the next parameter start at the wrong byte. For NULL it returns early with
// type_name set and value untouched, so the declared type is still known.
WireParameter ReadParameter(ByteReader& in) {
  WireParameter p;
  p.name = in.BVarchar();
  p.status = in.U8();
  const std::uint8_t type = in.U8();
  auto fixed = [&](std::size_t n) { return in.Take(n); };
  auto le = [](const std::uint8_t* b, std::size_t n) {
    std::uint64_t v = 0;
    // Starts at the last byte because the wire order is low byte first. At most 8 bytes fit the
    // result.
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[i];
    return v;
  };
  auto signed_int = [&](const std::uint8_t* b, std::size_t n) -> std::int64_t {
    const std::uint64_t v = le(b, n);
    if (n == 8) return static_cast<std::int64_t>(v);
    // Sign extension by flipping the top bit and subtracting it: FE FF is 0xFFFE, flipped 0x7FFE,
    // less 0x8000 gives -2. Eight bytes need no extension and returned above.
    const std::uint64_t sign = 1ull << (8 * n - 1);
    return static_cast<std::int64_t>(v ^ sign) - static_cast<std::int64_t>(sign);
  };
  auto int_name = [](std::size_t n) {
    return n == 1 ? "TINYINT" : n == 2 ? "SMALLINT" : n == 8 ? "BIGINT" : "INT";
  };
  switch (type) {
    case 0x1F:  // NULLTYPE
      p.type_name = "INT";
      return p;
    case 0x30:
    case 0x34:
    case 0x38:
    case 0x7F: {
      // These types have no length byte: the value follows the type directly and cannot be NULL.
      const std::size_t n = type == 0x30 ? 1 : type == 0x34 ? 2 : type == 0x38 ? 4 : 8;
      p.type_name = int_name(n);
      // One-byte integers are unsigned, 0 to 255, so they bypass the sign extension.
      p.value = n == 1 ? static_cast<std::int64_t>(*fixed(1)) : signed_int(fixed(n), n);
      return p;
    }
    case 0x32:
      p.type_name = "BIT";
      p.value = static_cast<std::int64_t>(*fixed(1) != 0);
      return p;
    case 0x3B:
    case 0x3E: {
      p.type_name = type == 0x3B ? "REAL" : "FLOAT";
      if (type == 0x3B) {
        float f = 0;
        std::memcpy(&f, fixed(4), 4);
        p.value = static_cast<double>(f);
      } else {
        double d = 0;
        std::memcpy(&d, fixed(8), 8);
        p.value = d;
      }
      return p;
    }
    case 0x3D: {
      p.type_name = "DATETIME";
      const std::uint8_t* b = fixed(8);
      p.value = DecodeDateTime(static_cast<std::int32_t>(le(b, 4)),
                               static_cast<std::uint32_t>(le(b + 4, 4)));
      return p;
    }
    case 0x26:
    case 0x68:
    case 0x6D:
    case 0x6F: {
      // The declared size chooses the type name and the actual length says how many bytes follow.
      // An INT parameter that is NULL arrives as 4 and 0.
      const std::uint8_t max = in.U8();
      const std::uint8_t n = in.U8();
      if (type == 0x26) p.type_name = int_name(max);
      if (type == 0x68) p.type_name = "BIT";
      if (type == 0x6D) p.type_name = max == 4 ? "REAL" : "FLOAT";
      if (type == 0x6F) p.type_name = max == 4 ? "SMALLDATETIME" : "DATETIME";
      if (n == 0) return p;
      // Rejected before any bytes are taken, because the integer decoding is meant for these four
      // widths.
      if (type == 0x26 && n != 1 && n != 2 && n != 4 && n != 8) {
        throw ProtocolError("bad INTN length");
      }
      const std::uint8_t* b = fixed(n);
      if (type == 0x26) {
        p.value = n == 1 ? static_cast<std::int64_t>(*b) : signed_int(b, n);
      } else if (type == 0x68) {
        p.value = static_cast<std::int64_t>(*b != 0);
      } else if (type == 0x6D) {
        if (n == 4) {
          float f = 0;
          std::memcpy(&f, b, 4);
          p.value = static_cast<double>(f);
        } else if (n == 8) {
          double d = 0;
          std::memcpy(&d, b, 8);
          p.value = d;
        } else {
          throw ProtocolError("bad FLTN length");
        }
      } else if (n == 4) {
        // The short form holds two unsigned 16-bit numbers, days and minutes. A minute is 18000
        // ticks, so 90 minutes become 1620000.
        p.value = DecodeDateTime(static_cast<std::int32_t>(le(b, 2)),
                                 static_cast<std::uint32_t>(le(b + 2, 2) * 60 * 300));
      } else if (n == 8) {
        p.value = DecodeDateTime(static_cast<std::int32_t>(le(b, 4)),
                                 static_cast<std::uint32_t>(le(b + 4, 4)));
      } else {
        throw ProtocolError("bad DATETIMN length");
      }
      return p;
    }
    case 0x6A:
    case 0x6C: {
      in.U8();  // max length
      const int precision = in.U8();
      const int scale = in.U8();
      p.type_name = "NUMERIC(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
      const std::uint8_t n = in.U8();
      if (n == 0) return p;
      const std::uint8_t* b = fixed(n);
      // The length includes the sign byte, where 1 means positive, so the magnitude is one byte
      // shorter.
      p.value = DecodeNumeric(b[0] == 1, b + 1, n - 1u, scale);
      return p;
    }
    case 0x28: {
      p.type_name = "DATE";
      const std::uint8_t n = in.U8();
      if (n == 0) return p;
      // Three bytes of days since 0001-01-01; the time is passed as zero.
      p.value = DecodeDateTime2(static_cast<std::int64_t>(le(fixed(3), 3)), 0, 0);
      return p;
    }
    case 0x2A: {
      const int scale = in.U8();
      if (scale > 7) throw ProtocolError("bad DATETIME2N scale");
      p.type_name = "DATETIME2";
      const std::uint8_t n = in.U8();
      if (n == 0) return p;
      // Three date bytes and at least one time byte are needed, or the subtraction below would
      // leave no time part.
      if (n < 4) throw ProtocolError("bad DATETIME2N length");
      const std::uint8_t* b = fixed(n);
      // The time comes first and the date takes the last three bytes: a length of 8 leaves 5 for
      // the time.
      const std::size_t time_len = n - 3u;
      p.value =
          DecodeDateTime2(static_cast<std::int64_t>(le(b + time_len, 3)), le(b, time_len), scale);
      return p;
    }
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF:
    case 0xA5:
    case 0xAD: {
      const std::uint16_t max = in.U16();
      const bool text = type != 0xA5 && type != 0xAD;
      // Character types carry a collation that binary types lack. It is skipped, as the decoding
      // depends on the type alone.
      if (text) in.Skip(5);  // collation
      const bool unicode = type == 0xE7 || type == 0xEF;
      const char* base = type == 0xA7   ? "VARCHAR"
                         : type == 0xAF ? "CHAR"
                         : type == 0xE7 ? "NVARCHAR"
                         : type == 0xEF ? "NCHAR"
                         : type == 0xA5 ? "VARBINARY"
                                        : "BINARY";
      // This declared size marks a max type, whose value comes in chunks instead of behind a
      // two-byte length.
      if (max == 0xFFFF) {
        p.type_name = std::string(base) + "(MAX)";
        bool is_null = false;
        Bytes data = ReadPlp(in, is_null);
        if (is_null) return p;
        if (text)
          p.value = TextOf(type, data.data(), data.size());
        else
          p.value = std::move(data);
        return p;
      }
      // The declared size is in bytes, so 100 is NVARCHAR(50) but VARCHAR(100).
      p.type_name = Sized(base, unicode ? max / 2u : max);
      const std::uint16_t n = in.U16();
      // The NULL marker; a length of 0 goes on and yields an empty value.
      if (n == 0xFFFF) return p;
      const std::uint8_t* b = fixed(n);
      if (text)
        p.value = TextOf(type, b, n);
      else
        p.value = std::vector<std::uint8_t>(b, b + n);
      return p;
    }
    case 0x23:
    case 0x63:
    case 0x22: {
      in.U32();  // max length
      if (type != 0x22) in.Skip(5);
      p.type_name = type == 0x23 ? "TEXT" : type == 0x63 ? "NTEXT" : "IMAGE";
      const std::uint32_t n = in.U32();
      // Same rule as for the short types, with a four-byte length and marker.
      if (n == 0xFFFFFFFF) return p;
      const std::uint8_t* b = fixed(n);
      if (type == 0x22)
        p.value = std::vector<std::uint8_t>(b, b + n);
      else
        p.value = TextOf(type, b, n);
      return p;
    }
    // The length of an unknown type cannot be told, so there is no way to skip to the next
    // parameter and the request has to fail.
    default: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02X", type);
      throw ProtocolError(std::string("unsupported RPC parameter type ") + buf);
    }
  }
}

}  // namespace standin
