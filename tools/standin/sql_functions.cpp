// SQLite collation and functions used by translated T-SQL.
#include "tools/standin/sql_functions.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "db/text.h"
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_types.h"

namespace standin {

namespace {

// Marks an error message raised by the SQL functions here. Fail writes number, severity and text
// behind this tag into SQLite's single error string, and DecodeFunctionError finds the tag and
// splits them apart again. Writer and reader share this constant, so a change to it keeps both in
// step.
constexpr char kErrorTag[] = "\x1fstandin|";

// --- UTF-8
// -----------------------------------------------------------------------------------------
std::vector<char32_t> Decode(std::string_view s) {
  // The result has one entry per code point, so indexes and sizes taken from it count characters,
  // not bytes. Reserving the byte count is an upper bound, since each code point uses at least one
  // byte.
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A byte that starts no recognised sequence, or a sequence cut off by the end of the input,
    // yields U+FFFD and advances one byte. The loop therefore moves forward on malformed input and
    // cannot read past the end.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      // The lead byte carries the high bits and each continuation byte adds six more. For C3 A9
      // this is (0x03 << 6) | 0x29 = 0xE9.
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      len = 4;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Encodes the half-open range [from, to) of code points back to UTF-8. A `to` beyond the end is
// clamped, and a `from` at or past the end gives an empty string.
std::string Encode(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < cps.size(); ++i) ortanvel::AppendCodePoint(out, cps[i]);
  return out;
}

char32_t Lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // Latin-1 capitals lie 32 below their small letters, except that 0xD7 is the multiplication sign
  // and has no case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F && (c % 2 == 0) && c != 0x130 && c != 0x138) return c + 1;
  return c;
}

char32_t Upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // Mirrors the Latin-1 rule in Lower: 0xF7 is the division sign. 0xFF is outside the range
  // because its capital is not in Latin-1, so it stays as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c >= 0x101 && c <= 0x17F && (c % 2 == 1) && c != 0x131 && c != 0x149) return c - 1;
  return c;
}

// The letter without its accent, for the primary ordering level.
char32_t Base(char32_t c) {
  c = Lower(c);
  if (c < 0xE0 || c > 0xFF) return c;
  // One entry for each code point from 0xE0 to 0xFF, indexed by the distance from 0xE0. For
  // example 0xE9 selects entry 9, 'e'. The string must keep its 32 characters in this order.
  static const char kMap[] = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
  const char b = kMap[c - 0xE0];
  // These four are not accented forms of a base letter, so they keep their own code point and
  // their table entries go unused.
  if (c == 0xE6 || c == 0xF0 || c == 0xFE || c == 0xF7) return c;
  return static_cast<char32_t>(b);
}

// Orders text in two passes after dropping trailing blanks, so 'ab' equals 'ab  '. Base letters
// and then length decide first; accents count only when those tie, and case does not count at all.
// Thus 'côte' sorts before 'cotf' on e < f, while 'cote' sorts before 'côte' only through the
// second pass. The vectors are taken by value because they are trimmed here.
int CompareDecoded(std::vector<char32_t> a, std::vector<char32_t> b) {
  while (!a.empty() && a.back() == ' ') a.pop_back();
  while (!b.empty() && b.back() == ' ') b.pop_back();
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t x = Base(a[i]), y = Base(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Reached only with equal lengths and equal base letters, so a difference found here is one of
  // accent.
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// SQLite hands over each length ahead of its pointer and the text need not be NUL-terminated, so
// the views are built from the lengths.
int CollationCallback(void*, int la, const void* a, int lb, const void* b) {
  return CompareText(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(la)),
                     std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lb)));
}

// --- helpers on sqlite3 values ------------------------------------------------------------------
std::string Text(sqlite3_value* v) {
  // The text must be requested before the byte count: this call may convert the value to UTF-8,
  // and sqlite3_value_bytes then reports the length of the converted form. SQL NULL gives a null
  // pointer, which becomes an empty string, so callers that must tell NULL apart check the type
  // first.
  const unsigned char* t = sqlite3_value_text(v);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string();
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, which lets callers pass
  // temporaries and locals.
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Reports a SQL Server style error through SQLite's error channel. It only sets the result, so
// callers must return straight afterwards without setting another one.
void Fail(sqlite3_context* ctx, int number, int severity, const std::string& message) {
  const std::string e = EncodeFunctionError(number, severity, message);
  sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
}

// The text form of a value as SQL Server's implicit conversion to varchar gives it.
std::string AsText(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return FormatFloat(sqlite3_value_double(v));
    default:
      return Text(v);
  }
}

// Accepts optional surrounding white space around one whole base-10 integer. '12abc', '1.5' and
// values beyond 64 bits return false. `out` may have been written even then, so use it only on
// success.
bool ParseInteger(std::string s, long long& out) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  s = s.substr(i);
  if (s.empty()) {
    out = 0;  // '' converts to 0
    return true;
  }
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an old value would
  // make a good number look out of range.
  errno = 0;
  out = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// Follows the pattern of ParseInteger, with blank text giving 0, but also takes fractions and
// exponents. The isfinite test rejects 'inf', 'nan' and numbers too large for a double.
bool ParseDouble(std::string s, double& out) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  s = s.substr(i);
  if (s.empty()) {
    out = 0;
    return true;
  }
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

// Rounds half away from zero at `scale` decimals on the shortest decimal text of the value, so
// that 12.345 becomes 12.35 although its binary value lies a little below.
double RoundDecimal(double d, int scale) {
  char buf[64];
  // Fifteen significant digits hide the binary error: 12.345 prints as "12.345", so the digit
  // after the cut is a true '5'.
  std::snprintf(buf, sizeof buf, "%.15g", d);
  std::string text = buf;
  // An exponent, or the 'n' of "inf" and "nan", means there is no plain digit string to work on,
  // so rounding falls back to arithmetic.
  if (text.find_first_of("eEn") != std::string::npos) {
    const double factor = std::pow(10.0, scale);
    return std::round(d * factor) / factor;
  }
  // The sign is taken off and put back at the end, so rounding works on the magnitude: -2.5 at
  // scale 0 becomes -3, away from zero.
  const bool neg = text[0] == '-';
  if (neg) text.erase(0, 1);
  const auto dot = text.find('.');
  std::string ip = dot == std::string::npos ? text : text.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : text.substr(dot + 1);
  const auto s = static_cast<std::size_t>(scale);
  // Text with no more decimals than the scale needs no rounding. Otherwise the first dropped digit
  // alone decides: for 12.345 at scale 2 the digits become "1234", the '5' rounds them up to
  // "1235", and the split gives 12.35.
  if (fp.size() > s) {
    const bool up = fp[s] >= '5';
    fp.resize(s);
    std::string digits = ip + fp;
    if (up) {
      std::size_t i = digits.size();
      while (i > 0) {
        --i;
        if (digits[i] == '9') {
          digits[i] = '0';
          // The carry ran through every digit, so the number grows by one: 9.99 at scale 1 goes
          // from "99" to "00" to "100", which splits into 10 and 0.
          if (i == 0) digits.insert(0, "1");
        } else {
          ++digits[i];
          break;
        }
      }
      if (digits.empty()) digits = "1";
    }
    // Splitting from the right keeps exactly `scale` decimals even when a carry has lengthened the
    // integer part.
    ip = digits.substr(0, digits.size() - s);
    fp = digits.substr(digits.size() - s);
  }
  const std::string rounded = (neg ? "-" : "") + (ip.empty() ? "0" : ip) + "." + fp + "0";
  return std::strtod(rounded.c_str(), nullptr);
}

// Shared body of standin_div and standin_mod. NULL is tested before the divisor, so NULL divided
// by 0 is NULL and not an error. SQLite's own operators would return NULL for a zero divisor,
// where this raises 8134.
void Divide(sqlite3_context* ctx, sqlite3_value** argv, bool modulo) {
  const int a = sqlite3_value_type(argv[0]), b = sqlite3_value_type(argv[1]);
  if (a == SQLITE_NULL || b == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (a == SQLITE_INTEGER && b == SQLITE_INTEGER) {
    const sqlite3_int64 x = sqlite3_value_int64(argv[0]), y = sqlite3_value_int64(argv[1]);
    if (y == 0) {
      Fail(ctx, 8134, 16, "Divide by zero error encountered.");
      return;
    }
    // Two integers stay integers and truncate toward zero: 7 / 2 is 3, -7 / 2 is -3, and -7 % 3 is
    // -1.
    sqlite3_result_int64(ctx, modulo ? x % y : x / y);
    return;
  }
  // One operand that is not an integer is enough to make the whole operation floating point, so 7
  // / 2.0 is 3.5.
  const double x = sqlite3_value_double(argv[0]), y = sqlite3_value_double(argv[1]);
  if (y == 0) {
    Fail(ctx, 8134, 16, "Divide by zero error encountered.");
    return;
  }
  sqlite3_result_double(ctx, modulo ? std::fmod(x, y) : x / y);
}
void DivideFn(sqlite3_context* ctx, int, sqlite3_value** argv) { Divide(ctx, argv, false); }
void ModuloFn(sqlite3_context* ctx, int, sqlite3_value** argv) { Divide(ctx, argv, true); }

// Gives the type name for a Target code as it appears in error messages; codes without a case here
// read as varchar.
const char* KindName(char code) {
  switch (code) {
    case 'i':
      return "int";
    case 's':
      return "smallint";
    case 't':
      return "tinyint";
    case 'g':
      return "bigint";
    case 'b':
      return "bit";
    case 'f':
      return "float";
    case 'n':
      return "numeric";
    case 'd':
      return "datetime";
    case 'm':
      return "smalldatetime";
    default:
      return "varchar";
  }
}

// Converts `v` to the storage form of a column or CAST target. Returns false after setting an
// error on ctx. `truncate_ok` is CAST's behaviour (strings cut silently).
struct Target {
  // Besides the codes named in KindName, Convert treats 'x' as binary padded to its length, 'y' as
  // binary without padding, 'c' as blank-padded text, and other codes as plain text.
  char code = 'v';
  // A length of 0 means no limit. Text counts it in characters, binary data in bytes. Precision
  // and scale are read for 'n' alone.
  int length = 0, precision = 0, scale = 0;
};

bool Convert(sqlite3_context* ctx, sqlite3_value* v, const Target& t, bool truncate_ok,
             const std::string& table_label, const std::string& column) {
  const int vt = sqlite3_value_type(v);
  if (vt == SQLITE_NULL) {
    // NULL passes through for every target type; the check for columns that forbid it is made
    // earlier, in StoreFn.
    sqlite3_result_null(ctx);
    return true;
  }
  switch (t.code) {
    case 'i':
    case 's':
    case 't':
    case 'g':
    case 'b': {
      long long x = 0;
      if (vt == SQLITE_INTEGER) {
        x = sqlite3_value_int64(v);
      } else if (vt == SQLITE_FLOAT) {
        const double d = sqlite3_value_double(v);
        if (t.code == 'b') {
          // Tested before any truncation, so 0.5 becomes bit 1 rather than 0.
          x = d != 0 ? 1 : 0;
        } else {
          // The bound lies just under 2^63, about 9.223e18, because casting a double outside the
          // range of long long is undefined in C++. Narrower types are checked further down.
          if (std::fabs(d) > 9.2e18) {
            Fail(ctx, 8115, 16,
                 std::string("Arithmetic overflow error converting expression to data type ") +
                     KindName(t.code) + ".");
            return false;
          }
          x = static_cast<long long>(d);  // float to integer truncates toward zero
        }
      } else {
        const std::string s = AsText(v);
        if (t.code == 'b' && (EqualsNoCase(s, "true") || EqualsNoCase(s, "false"))) {
          x = EqualsNoCase(s, "true") ? 1 : 0;
        } else if (!ParseInteger(s, x)) {
          // Text that is not a whole integer gets a second chance only for bit, and only as a
          // plain decimal: '0.5' becomes 1. For the other integer types '1.5' fails with 245, and
          // an exponent or a blob fails for bit too.
          double d = 0;
          if (vt == SQLITE_BLOB || !ParseDouble(s, d) ||
              s.find_first_of("eE") != std::string::npos || t.code != 'b') {
            Fail(ctx, 245, 16,
                 "Conversion failed when converting the varchar value '" + s + "' to data type " +
                     KindName(t.code) + ".");
            return false;
          }
          x = d != 0;
        }
      }
      if (t.code == 'b') x = x != 0 ? 1 : 0;
      // Starts with the range of int, which the following lines replace for the other codes. Bit
      // is left out of the check because it has already been reduced to 0 or 1. As an example,
      // 40000 for smallint exceeds 32767 and raises 220.
      long long lo = INT32_MIN, hi = INT32_MAX;
      if (t.code == 's') lo = -32768, hi = 32767;
      if (t.code == 't') lo = 0, hi = 255;
      if (t.code == 'g') lo = INT64_MIN, hi = INT64_MAX;
      if (t.code != 'b' && (x < lo || x > hi)) {
        Fail(ctx, 220, 16,
             std::string("Arithmetic overflow error for data type ") + KindName(t.code) +
                 ", value = " + std::to_string(x) + ".");
        return false;
      }
      sqlite3_result_int64(ctx, x);
      return true;
    }
    case 'f': {
      double d = 0;
      if (vt == SQLITE_INTEGER || vt == SQLITE_FLOAT) {
        d = sqlite3_value_double(v);
      } else if (!ParseDouble(AsText(v), d)) {
        Fail(ctx, 8114, 16, "Error converting data type varchar to float.");
        return false;
      }
      sqlite3_result_double(ctx, d);
      return true;
    }
    case 'n': {
      double d = 0;
      if (vt == SQLITE_INTEGER) {
        d = static_cast<double>(sqlite3_value_int64(v));
      } else if (vt == SQLITE_FLOAT) {
        d = sqlite3_value_double(v);
      } else if (!ParseDouble(AsText(v), d)) {
        Fail(ctx, 8114, 16, "Error converting data type varchar to numeric.");
        return false;
      }
      // Rounding comes before the overflow check because it can add a digit. With precision 5 and
      // scale 2 the limit is 10^3; 999.995 is below it but rounds to 1000.00 and is refused.
      double r = RoundDecimal(d, t.scale);
      const double limit = std::pow(10.0, t.precision - t.scale);
      if (std::fabs(r) >= limit) {
        Fail(ctx, 8115, 16, "Arithmetic overflow error converting numeric to data type numeric.");
        return false;
      }
      // Whole numbers are stored as SQLite integers, which keeps later division and text
      // conversion in integer form. Below 9e15 a double holds each integer exactly, so the cast
      // loses nothing.
      if (t.scale == 0 && std::fabs(r) < 9e15) {
        sqlite3_result_int64(ctx, static_cast<long long>(r));
      } else {
        sqlite3_result_double(ctx, r);
      }
      return true;
    }
    case 'd':
    case 'm': {
      if (vt == SQLITE_INTEGER || vt == SQLITE_FLOAT) {
        // Numbers convert as days since 1900-01-01.
        const double days = sqlite3_value_double(v);
        const std::time_t base = -2208988800;  // 1900-01-01 00:00:00 UTC
        const double secs = days * 86400.0;
        // floor, unlike truncation, leaves a fraction that is never negative, also for dates
        // before 1900: -0.5 seconds becomes second -1 plus 500 ms. For a value of 1.5 days the
        // result is 1900-01-02 12:00:00.000.
        const auto whole = static_cast<std::time_t>(std::floor(secs));
        const int ms = static_cast<int>(std::lround((secs - std::floor(secs)) * 1000.0));
        std::time_t tt = base + whole;
        std::tm tm{};
        gmtime_r(&tt, &tm);
        char buf[96];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      ms > 999 ? 999 : ms);
        ResultText(ctx, buf);
        return true;
      }
      auto n = NormalizeDateTime(AsText(v), t.code == 'm');
      if (!n) {
        Fail(ctx, 241, 16,
             "Conversion failed when converting date and/or time from character "
             "string.");
        return false;
      }
      ResultText(ctx, *n);
      return true;
    }
    case 'x':
    case 'y': {
      std::string bytes;
      if (vt == SQLITE_BLOB) {
        const void* p = sqlite3_value_blob(v);
        bytes.assign(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v)));
      } else if (vt == SQLITE_INTEGER) {
        // SQL Server converts an int to 4 big-endian bytes.
        const long long x = sqlite3_value_int64(v);
        // Takes the highest byte first, so 258 becomes 00 00 01 02.
        for (int i = 3; i >= 0; --i) bytes += static_cast<char>((x >> (8 * i)) & 0xFF);
      } else {
        bytes = AsText(v);
      }
      // A store refuses data that is too long and quotes the part that would fit; a cast cuts it
      // to the length without an error.
      if (t.length > 0 && bytes.size() > static_cast<std::size_t>(t.length)) {
        if (!truncate_ok) {
          Fail(ctx, 2628, 16,
               "String or binary data would be truncated in table '" + table_label + "', column '" +
                   column + "'. Truncated value: '" +
                   bytes.substr(0, static_cast<std::size_t>(t.length)) + "'.");
          return false;
        }
        bytes.resize(static_cast<std::size_t>(t.length));
      }
      // Fixed-length binary is filled with zero bytes on the right, so two bytes stored at length
      // 4 gain two zeros. Code 'y' keeps its actual size.
      if (t.code == 'x' && t.length > 0 && bytes.size() < static_cast<std::size_t>(t.length)) {
        bytes.append(static_cast<std::size_t>(t.length) - bytes.size(), '\0');
      }
      sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      return true;
    }
    default: {
      std::string s = AsText(v);
      if (t.length > 0) {
        // The limit applies to characters, so the text is decoded first; cutting the UTF-8 bytes
        // could split a character.
        std::vector<char32_t> cps = Decode(s);
        const auto limit = static_cast<std::size_t>(t.length);
        if (cps.size() > limit) {
          bool blanks = true;
          // Surplus characters that are all blanks may be dropped even on a store: 'ab  ' with
          // length 3 becomes 'ab ' without an error.
          for (std::size_t i = limit; i < cps.size(); ++i) blanks = blanks && cps[i] == ' ';
          if (!blanks && !truncate_ok) {
            Fail(ctx, 2628, 16,
                 "String or binary data would be truncated in table '" + table_label +
                     "', column '" + column + "'. Truncated value: '" + Encode(cps, 0, limit) +
                     "'.");
            return false;
          }
          s = Encode(cps, 0, limit);
          cps.resize(limit);
        }
        // The number of blanks comes from the character count, not the byte count: 'é' at length 3
        // gets two blanks although it takes two bytes.
        if (t.code == 'c' && cps.size() < limit) s.append(limit - cps.size(), ' ');
      }
      ResultText(ctx, s);
      return true;
    }
  }
}

// Reads the four consecutive arguments code, length, precision and scale, starting at `first`. The
// layout is shared by standin_store and standin_cast, and an empty code is taken as 'v'.
Target TargetOf(sqlite3_value** argv, int first) {
  Target t;
  const std::string code = Text(argv[first]);
  t.code = code.empty() ? 'v' : code[0];
  t.length = sqlite3_value_int(argv[first + 1]);
  t.precision = sqlite3_value_int(argv[first + 2]);
  t.scale = sqlite3_value_int(argv[first + 3]);
  return t;
}

// standin_store(value, code, length, precision, scale, nullable, 'DB.dbo.T', 'C', 'INSERT')
void StoreFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string table = Text(argv[6]);
  const std::string column = Text(argv[7]);
  // A NULL is refused only when the nullable argument is 0; otherwise Convert stores it as NULL.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL && sqlite3_value_int(argv[5]) == 0) {
    Fail(ctx, 515, 16,
         "Cannot insert the value NULL into column '" + column + "', table '" + table +
             "'; column does not allow nulls. " + Text(argv[8]) + " fails.");
    return;
  }
  // Convert sets either the value or the error on ctx itself, so its return value is not needed
  // here. Passing false makes text or binary data that is too long an error naming this table and
  // column.
  Convert(ctx, argv[0], TargetOf(argv, 1), false, table, column);
}

// Formats a normalised date and time by cutting fields at fixed positions, so `dt` must have the
// full 23 characters. An empty result means the style is not supported, which CastFn turns into
// error 281.
std::string DateStyle(const std::string& dt, int style) {
  // dt is "YYYY-MM-DD HH:MM:SS.mmm"
  const std::string y = dt.substr(0, 4), mo = dt.substr(5, 2), d = dt.substr(8, 2),
                    time = dt.substr(11, 8), ms = dt.substr(20, 3);
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  switch (style) {
    case 0:
    case 100: {
      // "Jan  2 2024 10:05AM"
      const int month = std::atoi(mo.c_str());
      const int day = std::atoi(d.c_str());
      int hour = std::atoi(time.substr(0, 2).c_str());
      const char* half = hour >= 12 ? "PM" : "AM";
      // Turns 24-hour time into 12-hour time: 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM.
      // AM or PM must be picked before this step loses the difference.
      hour %= 12;
      if (hour == 0) hour = 12;
      char buf[64];
      // Adding 11 modulo 12 maps months 1 to 12 onto indexes 0 to 11. Day and hour are padded with
      // a blank to two places, which keeps the column width constant.
      std::snprintf(buf, sizeof buf, "%s %2d %s %2d:%s%s", kMonths[(month + 11) % 12], day,
                    y.c_str(), hour, time.substr(3, 2).c_str(), half);
      return buf;
    }
    case 20:
    case 120:
      return dt.substr(0, 19);
    case 21:
    case 121:
    case 126:
      // Style 126 puts a 'T' where the blank at position 10 was; the other two return the text
      // unchanged.
      return style == 126 ? dt.substr(0, 10) + "T" + dt.substr(11) : dt;
    case 23:
      return dt.substr(0, 10);
    case 112:
      return y + mo + d;
    case 102:
      return y + "." + mo + "." + d;
    case 111:
      return y + "/" + mo + "/" + d;
    case 101:
      return mo + "/" + d + "/" + y;
    case 103:
      return d + "/" + mo + "/" + y;
    case 104:
      return d + "." + mo + "." + y;
    case 105:
      return d + "-" + mo + "-" + y;
    case 108:
      return time;
    default:
      return "";
  }
}

// standin_cast(value, code, length, precision, scale, style)
void CastFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Target t = TargetOf(argv, 1);
  const int style = sqlite3_value_int(argv[5]);
  // Dates are kept as text, so a style has to be applied by recognising a date in that text. A
  // negative style skips this step.
  if (style >= 0 && (t.code == 'v' || t.code == 'c') &&
      sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
    auto dt = NormalizeDateTime(
        std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                         static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
    // Text that does not parse as a date falls through and is converted like other text.
    if (dt) {
      std::string s = DateStyle(*dt, style);
      if (s.empty()) {
        Fail(ctx, 281, 16,
             std::to_string(style) +
                 " is not a valid style number when "
                 "converting from datetime to a character "
                 "string.");
        return;
      }
      // The styled text is pure ASCII, so cutting by bytes is the same as cutting by characters.
      if (t.length > 0 && s.size() > static_cast<std::size_t>(t.length)) {
        s.resize(static_cast<std::size_t>(t.length));
      }
      ResultText(ctx, s);
      return;
    }
  }
  // Binary to text in styles 1 (0x and hexadecimal digits) and 2 (the digits alone).
  if ((style == 1 || style == 2) && (t.code == 'v' || t.code == 'c') &&
      sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto* blob = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    std::string s = style == 1 ? "0x" : "";
    for (int i = 0; i < sqlite3_value_bytes(argv[0]); ++i) {
      // High half first, so the bytes 0A FF give 0x0AFF in style 1 and 0AFF in style 2. A length
      // limit below also counts the 0x prefix.
      s.push_back(kHex[blob[i] >> 4]);
      s.push_back(kHex[blob[i] & 0x0F]);
    }
    if (t.length > 0 && s.size() > static_cast<std::size_t>(t.length)) {
      s.resize(static_cast<std::size_t>(t.length));
    }
    ResultText(ctx, s);
    return;
  }
  // With truncation allowed, the error that names table and column cannot arise, so both labels
  // are empty.
  Convert(ctx, argv[0], t, true, "", "");
}

// standin_sha256(value, national): SHA-256 of the value's bytes; a national text's as UTF-16LE.
void Sha256Fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string bytes;
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
    const auto* blob = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    // SQLite returns a null pointer for a blob of zero length; an empty string takes its place so
    // that assign gets a valid pointer.
    bytes.assign(blob ? blob : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  } else {
    bytes = Text(argv[0]);
    if (sqlite3_value_int(argv[1]) != 0) {
      const std::u16string wide = ortanvel::ToUtf16(bytes);
      bytes.clear();
      for (const char16_t unit : wide) {
        // The low byte goes first whatever the byte order of the host, so 'A' is hashed as 41 00.
        // The same text therefore has different digests with and without the national flag.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    Fail(ctx, 50000, 16, "SHA-256 is not available.");
    return;
  }
  // The digest lives on the stack, so SQLite must take its own copy.
  sqlite3_result_blob(ctx, digest, static_cast<int>(length), SQLITE_TRANSIENT);
}

// Lets a translated statement raise an error itself, from the arguments number, severity and
// message.
void ErrorFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Fail(ctx, sqlite3_value_int(argv[0]), sqlite3_value_int(argv[1]), Text(argv[2]));
}

// Implements T-SQL's `+`, whose meaning depends on the operands: two texts or blobs are joined,
// anything else is added as numbers. Either side being NULL makes the result NULL, also when
// joining text.
void AddFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int a = sqlite3_value_type(argv[0]), b = sqlite3_value_type(argv[1]);
  if (a == SQLITE_NULL || b == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if ((a == SQLITE_TEXT || a == SQLITE_BLOB) && (b == SQLITE_TEXT || b == SQLITE_BLOB)) {
    ResultText(ctx, Text(argv[0]) + Text(argv[1]));
    return;
  }
  long long i = 0, j = 0;
  // A text operand is parsed while the test runs, which fills i or j; integer operands are read
  // afterwards. So 3 + '5' gives the integer 8, while 1 + '1.5' fails this test and goes on to
  // floating point.
  const bool ints = (a == SQLITE_INTEGER || (a == SQLITE_TEXT && ParseInteger(Text(argv[0]), i))) &&
                    (b == SQLITE_INTEGER || (b == SQLITE_TEXT && ParseInteger(Text(argv[1]), j)));
  if (ints) {
    if (a == SQLITE_INTEGER) i = sqlite3_value_int64(argv[0]);
    if (b == SQLITE_INTEGER) j = sqlite3_value_int64(argv[1]);
    sqlite3_result_int64(ctx, i + j);
    return;
  }
  double x = 0, y = 0;
  if (!ParseDouble(AsText(argv[0]), x) || !ParseDouble(AsText(argv[1]), y)) {
    Fail(ctx, 245, 16,
         "Conversion failed when converting the varchar value '" +
             (a == SQLITE_TEXT ? Text(argv[0]) : Text(argv[1])) + "' to data type int.");
    return;
  }
  sqlite3_result_double(ctx, x + y);
}

void LenFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::vector<char32_t> cps = Decode(AsText(argv[0]));
  while (!cps.empty() && cps.back() == ' ') cps.pop_back();
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(cps.size()));
}

void SubstringFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int i = 0; i < 3; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
  }
  const long long start = sqlite3_value_int64(argv[1]);
  const long long len = sqlite3_value_int64(argv[2]);
  if (len < 0) {
    Fail(ctx, 537, 16, "Invalid length parameter passed to the LEFT or SUBSTRING function.");
    return;
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
    const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    const long long n = sqlite3_value_bytes(argv[0]);
    // Positions start at 1 and the range is [from, to). The end is computed from the original
    // start, so a start below 1 uses up part of the length: start 0 with length 3 covers positions
    // 1 and 2 only.
    const long long from = std::max(1LL, start), to = std::min(n + 1, start + len);
    if (to <= from) {
      // A range that lies outside the data gives an empty blob, not NULL.
      sqlite3_result_zeroblob(ctx, 0);
      return;
    }
    sqlite3_result_blob(ctx, p + from - 1, static_cast<int>(to - from), SQLITE_TRANSIENT);
    return;
  }
  const std::vector<char32_t> cps = Decode(AsText(argv[0]));
  const long long n = static_cast<long long>(cps.size());
  // The same clamping as for blobs, but counted in characters: 'abcdef' with start 5 and length 10
  // runs from 5 to 7 and gives 'ef'.
  const long long from = std::max(1LL, start), to = std::min(n + 1, start + len);
  if (to <= from) {
    ResultText(ctx, "");
    return;
  }
  ResultText(ctx,
             Encode(cps, static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - 1)));
}

void LeftFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const long long k = sqlite3_value_int64(argv[1]);
  if (k < 0) {
    Fail(ctx, 536, 16, "Invalid length parameter passed to the left function.");
    return;
  }
  const std::vector<char32_t> cps = Decode(AsText(argv[0]));
  // A count larger than the text returns all of it.
  ResultText(ctx, Encode(cps, 0, std::min(cps.size(), static_cast<std::size_t>(k))));
}

void CaseFn(sqlite3_context* ctx, sqlite3_value** argv, bool upper) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::vector<char32_t> cps = Decode(AsText(argv[0]));
  // The mapping is one code point to one, so the number of characters stays the same; letters
  // without a mapping in Upper or Lower pass through.
  for (char32_t& c : cps) c = upper ? Upper(c) : Lower(c);
  ResultText(ctx, Encode(cps, 0, cps.size()));
}
void UpperFn(sqlite3_context* ctx, int, sqlite3_value** argv) { CaseFn(ctx, argv, true); }
void LowerFn(sqlite3_context* ctx, int, sqlite3_value** argv) { CaseFn(ctx, argv, false); }

// Ignores case but not accents: 'É' matches 'é', and 'e' does not.
bool SameChar(char32_t a, char32_t b) { return Lower(a) == Lower(b); }

// Takes over SQLite's LIKE operator. SQLite calls like(pattern, value) for `value LIKE pattern`,
// so the pattern is the first argument.
void LikeFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  int escape = -1;
  if (argc > 2) {
    const std::vector<char32_t> e = Decode(Text(argv[2]));
    // An escape argument that is not exactly one character leaves escape at -1, meaning none.
    if (e.size() == 1) escape = static_cast<int>(e[0]);
  }
  sqlite3_result_int(ctx, LikeMatch(AsText(argv[0]), AsText(argv[1]), escape) ? 1 : 0);
}

// standin_one(x): the value of a scalar subquery's only row; a second row is SQL Server's 512.
struct OneState {
  // Counts the rows seen so far. SQLite zero-fills the aggregate context when it is first
  // allocated, so counting starts at 0 and `value` starts as null.
  sqlite3_int64 rows;
  // An owned copy, made in OneStep and freed in OneFinal.
  sqlite3_value* value;
};

void OneStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* st = static_cast<OneState*>(sqlite3_aggregate_context(ctx, sizeof(OneState)));
  if (!st) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (++st->rows > 1) {
    Fail(ctx, 512, 16,
         "Subquery returned more than 1 value. This is not permitted when the subquery follows "
         "=, !=, <, <= , >, >= or when the subquery is used as an expression.");
    return;
  }
  // The argument is valid only during this call, so it must be duplicated to outlive the step.
  st->value = sqlite3_value_dup(argv[0]);
}

void OneFinal(sqlite3_context* ctx) {
  // Asking for 0 bytes allocates nothing, so the result is null when no row was stepped. An empty
  // subquery then yields NULL.
  auto* st = static_cast<OneState*>(sqlite3_aggregate_context(ctx, 0));
  if (!st || !st->value) {
    sqlite3_result_null(ctx);
  } else {
    // SQLite copies the value into the result, so the duplicate can be freed below.
    sqlite3_result_value(ctx, st->value);
  }
  if (st && st->value) {
    sqlite3_value_free(st->value);
    st->value = nullptr;
  }
}

// Registers a scalar function for an exact argument count. The deterministic flag promises the
// same result for the same arguments, which lets SQLite reuse the result of a call with constant
// arguments.
void Register(sqlite3* db, const char* name, int argc,
              void (*fn)(sqlite3_context*, int, sqlite3_value**), bool deterministic = true) {
  sqlite3_create_function(db, name, argc, SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0),
                          nullptr, fn, nullptr, nullptr);
}

}  // namespace

// Builds tag, number, bar, severity, bar, message. The message goes last because it may itself
// contain bars.
std::string EncodeFunctionError(int number, int severity, std::string_view message) {
  return std::string(kErrorTag) + std::to_string(number) + "|" + std::to_string(severity) + "|" +
         std::string(message);
}

std::optional<SqlError> DecodeFunctionError(std::string_view m) {
  // The tag is searched for anywhere, so text in front of it does no harm. A message without it is
  // an ordinary SQLite error and gives nullopt.
  const auto at = m.find(kErrorTag);
  if (at == std::string_view::npos) return std::nullopt;
  m.remove_prefix(at + std::strlen(kErrorTag));
  const auto p1 = m.find('|');
  // Only the first two bars separate fields; later ones belong to the message. If either is
  // absent, the result is nullopt.
  const auto p2 = m.find('|', p1 + 1);
  if (p1 == std::string_view::npos || p2 == std::string_view::npos) return std::nullopt;
  SqlError e;
  e.number = std::atoi(std::string(m.substr(0, p1)).c_str());
  e.severity = std::atoi(std::string(m.substr(p1 + 1, p2 - p1 - 1)).c_str());
  e.message = std::string(m.substr(p2 + 1));
  return e;
}

namespace {

bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

int CompareText(std::string_view a, std::string_view b) {
  // The collation compares every scanned row: ASCII text (where a letter's base is its lower
  // case) is compared in place, anything else decoded.
  if (!IsAscii(a) || !IsAscii(b)) return CompareDecoded(Decode(a), Decode(b));
  // Must give the same order as CompareDecoded. One pass is enough because ASCII has no accents,
  // so nothing is left to decide after base letters and length.
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t x = Lower(static_cast<unsigned char>(a[i]));
    const char32_t y = Lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// Matches T-SQL patterns with %, _, [set] and [^set], ignoring case. When a character fails, the
// match resumes just after the last %, which then absorbs one more character. Trying only the last
// % is enough, since an earlier one that matched as soon as possible leaves the most text for the
// rest.
bool LikeMatch(std::string_view pattern, std::string_view value, int escape) {
  const std::vector<char32_t> p = Decode(pattern);
  const std::vector<char32_t> v = Decode(value);
  // Iterative matcher with backtracking on the last %.
  std::size_t pi = 0, vi = 0;
  // star_p is the pattern position after the last %, with npos meaning none yet; star_v is the
  // value position where the text after that % is currently being tried.
  std::size_t star_p = std::string::npos, star_v = 0;
  auto match_one = [&](std::size_t& k, char32_t c) -> int {
    // Returns 1 match, 0 mismatch; advances k past the pattern element.
    if (escape >= 0 && p[k] == static_cast<char32_t>(escape) && k + 1 < p.size()) {
      const bool ok = SameChar(p[k + 1], c);
      k += 2;
      return ok;
    }
    if (p[k] == '_') {
      ++k;
      return 1;
    }
    if (p[k] == '[') {
      std::size_t j = k + 1;
      bool neg = false;
      if (j < p.size() && p[j] == '^') {
        neg = true;
        ++j;
      }
      bool found = false;
      const std::size_t set_start = j;
      // A ']' directly after '[' or '[^' belongs to the set, so '[]]' matches a closing bracket.
      while (j < p.size() && (p[j] != ']' || j == set_start)) {
        // A '-' forms a range only with a character on both sides: '[a-c]' is a range, whereas
        // '[a-]' matches 'a' or '-'.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          // All three are lowered so that '[a-c]' also matches 'B'.
          const char32_t lo = Lower(p[j]), hi = Lower(p[j + 2]), lc = Lower(c);
          if (lc >= lo && lc <= hi) found = true;
          j += 3;
        } else {
          if (SameChar(p[j], c)) found = true;
          ++j;
        }
      }
      if (j >= p.size()) {  // no closing bracket: a literal '['
        ++k;
        return SameChar('[', c);
      }
      k = j + 1;
      // For a plain set this is `found`; for a negated one it is the opposite.
      return found != neg;
    }
    const bool ok = SameChar(p[k], c);
    ++k;
    return ok;
  };
  while (vi < v.size()) {
    if (pi < p.size() && p[pi] == '%' &&
        !(escape >= 0 && pi > 0 && p[pi - 1] == static_cast<char32_t>(escape))) {
      // Starts by letting % match nothing. For 'a%b' against 'axxb', star_v moves from 1 to 2 to 3
      // until 'b' fits.
      star_p = ++pi;
      star_v = vi;
      continue;
    }
    if (pi < p.size()) {
      // match_one advances its index even on a mismatch, so it works on a copy and pi moves only
      // on success.
      std::size_t k = pi;
      if (match_one(k, v[vi])) {
        pi = k;
        ++vi;
        continue;
      }
    }
    if (star_p != std::string::npos) {
      pi = star_p;
      vi = ++star_v;
      continue;
    }
    return false;
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

// Tells whether each character is ASCII, in U+00A0 to U+00FF, or in the list of extras. U+0080 to
// U+009F are refused, and so are malformed bytes, which Decode turns into U+FFFD. Empty text fits.
bool FitsCodePage(std::string_view utf8) {
  static const char32_t kExtra[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018,
                                    0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
                                    0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};
  for (char32_t c : Decode(utf8)) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) continue;
    bool ok = false;
    for (char32_t e : kExtra) ok = ok || e == c;
    if (!ok) return false;
  }
  return true;
}

// Counts code points, the same unit Convert uses for text lengths, so a character outside the
// basic plane counts as one.
std::size_t CharCount(std::string_view utf8) { return Decode(utf8).size(); }

// SQLite keeps functions and collations per connection, so this must run on each connection before
// it executes a statement that uses them.
void RegisterSqlFunctions(sqlite3* db) {
  sqlite3_create_collation(db, kCollation, SQLITE_UTF8, nullptr, CollationCallback);
  Register(db, "standin_store", 9, StoreFn);
  Register(db, "standin_cast", 6, CastFn);
  // Not marked deterministic, so SQLite does not treat a call with constant arguments as a
  // constant.
  Register(db, "standin_error", 3, ErrorFn, false);
  Register(db, "standin_sha256", 2, Sha256Fn);
  Register(db, "standin_add", 2, AddFn);
  Register(db, "standin_len", 1, LenFn);
  Register(db, "standin_substring", 3, SubstringFn);
  Register(db, "standin_left", 2, LeftFn);
  Register(db, "standin_upper", 1, UpperFn);
  Register(db, "standin_lower", 1, LowerFn);
  Register(db, "standin_div", 2, DivideFn);
  Register(db, "standin_mod", 2, ModuloFn);
  // Registered directly because it is an aggregate with step and final callbacks, which Register
  // does not handle.
  sqlite3_create_function(db, "standin_one", 1, SQLITE_UTF8, nullptr, nullptr, OneStep, OneFinal);
  // The two-argument form serves plain LIKE and the three-argument form serves LIKE with ESCAPE;
  // both must be replaced to give the operator the same rules.
  Register(db, "like", 2, LikeFn);
  Register(db, "like", 3, LikeFn);
}

}  // namespace standin
