// SQL Server data types: catalogue codes and sizes, text forms of numbers and dates.
#include "tools/standin/sql_types.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/standin/sql_error.h"
#include "tools/standin/sql_lexer.h"

namespace standin {

// Text and NText count here as well as in IsLob, so the two tests overlap. Binary kinds and Image
// are not text even where they carry a length.
bool TypeSpec::IsText() const {
  switch (kind) {
    case TypeKind::Char:
    case TypeKind::VarChar:
    case TypeKind::NChar:
    case TypeKind::NVarChar:
    case TypeKind::Text:
    case TypeKind::NText:
      return true;
    default:
      return false;
  }
}
// MakeType uses this to choose the length limit, so a two-byte character kind left out here would
// get the 8000 limit instead of 4000.
bool TypeSpec::IsNational() const {
  return kind == TypeKind::NChar || kind == TypeKind::NVarChar || kind == TypeKind::NText;
}
bool TypeSpec::IsLob() const {
  return kind == TypeKind::Text || kind == TypeKind::NText || kind == TypeKind::Image;
}
// Bit counts as an integer, which gives it INTEGER affinity in SqliteAffinity and makes it a
// number for IsNumber.
bool TypeSpec::IsInteger() const {
  return kind == TypeKind::Int || kind == TypeKind::SmallInt || kind == TypeKind::TinyInt ||
         kind == TypeKind::BigInt || kind == TypeKind::Bit;
}
bool TypeSpec::IsNumber() const {
  return IsInteger() || kind == TypeKind::Float || kind == TypeKind::Real ||
         kind == TypeKind::Numeric || kind == TypeKind::Decimal;
}
// Image is both binary and a LOB, so callers that treat the two differently must mind the order of
// their tests.
bool TypeSpec::IsBinary() const {
  return kind == TypeKind::Binary || kind == TypeKind::VarBinary || kind == TypeKind::Image;
}
bool TypeSpec::IsDateTime() const {
  return kind == TypeKind::DateTime || kind == TypeKind::SmallDateTime;
}

// Builds a TypeSpec from a type name in any letter case and its already parsed arguments. An
// absent argument is nullopt and -1 stands for max. Unknown names and out-of-range sizes end in a
// throw, so a returned value has passed the checks of its branch.
TypeSpec MakeType(std::string_view name, std::optional<int> arg1, std::optional<int> arg2,
                  bool had_args) {
  const std::string u = UpperAscii(name);
  TypeSpec t;
  // Called by the branches of types that take no arguments. It needs had_args because the values
  // alone cannot show that parentheses were written.
  auto no_args = [&] {
    if (had_args) ThrowSyntax("(");
  };
  if (u == "INT" || u == "INTEGER") {
    no_args();
    t.kind = TypeKind::Int;
  } else if (u == "SMALLINT") {
    no_args();
    t.kind = TypeKind::SmallInt;
  } else if (u == "TINYINT") {
    no_args();
    t.kind = TypeKind::TinyInt;
  } else if (u == "BIGINT") {
    no_args();
    t.kind = TypeKind::BigInt;
  } else if (u == "BIT") {
    no_args();
    t.kind = TypeKind::Bit;
  } else if (u == "FLOAT") {
    // The argument is a count of mantissa bits: float(24) becomes real, while float(25) and a bare
    // float become the eight-byte float.
    t.kind = arg1 && *arg1 <= 24 ? TypeKind::Real : TypeKind::Float;
  } else if (u == "REAL") {
    no_args();
    t.kind = TypeKind::Real;
  } else if (u == "NUMERIC" || u == "DECIMAL" || u == "DEC") {
    // DEC and DECIMAL share the Decimal kind. Numeric stays separate because Xtype and TypeName
    // report the two differently.
    t.kind = u == "NUMERIC" ? TypeKind::Numeric : TypeKind::Decimal;
    // A bare numeric is numeric(18,0), and numeric(5) is numeric(5,0).
    t.precision = arg1.value_or(18);
    t.scale = arg2.value_or(0);
    if (t.precision < 1 || t.precision > 38) {
      ThrowSql(2750, 16,
               "Column or parameter #1: Specified column precision " + std::to_string(t.precision) +
                   " is greater than the maximum precision of 38.");
    }
    // Compared with a precision that has just been checked, so numeric(5,5) passes and
    // numeric(5,7) throws 2751.
    if (t.scale < 0 || t.scale > t.precision) {
      ThrowSql(2751, 16,
               "Column or parameter #1: Specified column scale " + std::to_string(t.scale) +
                   " is greater than the specified precision of " + std::to_string(t.precision) +
                   ".");
    }
  } else if (u == "DATETIME" || u == "DATETIME2" || u == "DATE" || u == "SMALLDATETIME") {
    // DATETIME2 and DATE only arrive as parameter declarations; they are kept as datetime.
    t.kind = u == "SMALLDATETIME" ? TypeKind::SmallDateTime : TypeKind::DateTime;
  } else if (u == "CHAR" || u == "CHARACTER" || u == "VARCHAR" || u == "NCHAR" || u == "NVARCHAR" ||
             u == "BINARY" || u == "VARBINARY") {
    if (u == "CHAR" || u == "CHARACTER") t.kind = TypeKind::Char;
    if (u == "VARCHAR") t.kind = TypeKind::VarChar;
    if (u == "NCHAR") t.kind = TypeKind::NChar;
    if (u == "NVARCHAR") t.kind = TypeKind::NVarChar;
    if (u == "BINARY") t.kind = TypeKind::Binary;
    if (u == "VARBINARY") t.kind = TypeKind::VarBinary;
    // With no length written the length is 1, so a bare varchar is varchar(1).
    t.length = arg1.value_or(1);
    // Only the variable-length kinds may be max. The fixed-length ones are turned away here,
    // before the range check below, which would let -1 through.
    if (t.length == -1 &&
        (t.kind == TypeKind::Char || t.kind == TypeKind::NChar || t.kind == TypeKind::Binary)) {
      ThrowSyntax("max");
    }
    // Both limits come to 8000 bytes, since national characters take two bytes each.
    // nvarchar(4000) passes and nvarchar(4001) throws 131.
    const int limit = t.IsNational() ? 4000 : 8000;
    if (t.length == 0 || t.length > limit) {
      ThrowSql(131, 15,
               "The size (" + std::to_string(t.length) + ") given to the type '" + LowerAscii(u) +
                   "' exceeds the maximum allowed for any data type (" + std::to_string(limit) +
                   ").");
    }
  } else if (u == "SYSNAME") {
    no_args();
    // sysname is an nvarchar(128) with a flag. The size and code functions treat it as any other
    // nvarchar, and only TypeName and TypeText look at the flag.
    t.kind = TypeKind::NVarChar;
    t.length = 128;
    t.sysname = true;
  } else if (u == "TEXT") {
    no_args();
    t.kind = TypeKind::Text;
  } else if (u == "NTEXT") {
    no_args();
    t.kind = TypeKind::NText;
  } else if (u == "IMAGE") {
    no_args();
    t.kind = TypeKind::Image;
  } else {
    ThrowSql(2715, 16,
             "Column, parameter, or variable #1: Cannot find data type " + std::string(name) + ".");
  }
  return t;
}

// Reads a type written as text, such as "numeric(10, 2)", and hands the pieces to MakeType. Unlike
// MakeType it reports a type it cannot accept through a blank TypeSpec instead of an SqlException,
// so callers have to look at the kind.
TypeSpec ParseDeclaredType(std::string_view text) {
  std::string s(text);
  std::string name;
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) {
    name += s[i++];
  }
  std::optional<int> a1, a2;
  bool had = false;
  // The search starts after the name and skips whatever stands between, so "varchar (20)" reads
  // the same as "varchar(20)".
  const auto open = s.find('(', i);
  if (open != std::string::npos) {
    had = true;
    const auto close = s.find(')', open);
    // Without a closing parenthesis the rest of the string is taken as the arguments.
    std::string inner =
        s.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    const auto comma = inner.find(',');
    // With no comma, find gives npos and substr returns the whole text. "10, 2" splits into "10"
    // and " 2", and parse drops the space.
    std::string first = inner.substr(0, comma);
    auto parse = [](std::string v) -> int {
      std::string t;
      for (char c : v)
        if (!std::isspace(static_cast<unsigned char>(c))) t += c;
      // Produces the -1 that MakeType and ByteLength understand as max.
      if (EqualsNoCase(t, "MAX")) return -1;
      return std::atoi(t.c_str());
    };
    a1 = parse(first);
    if (comma != std::string::npos) a2 = parse(inner.substr(comma + 1));
  }
  const std::string u = UpperAscii(name);
  // These become plain datetime before MakeType is asked, because it has no branch for TIME or
  // DATETIMEOFFSET. A fractional-seconds argument, as in datetime2(7), is dropped.
  if (u == "DATETIME2" || u == "DATE" || u == "TIME" || u == "DATETIMEOFFSET") {
    TypeSpec t;
    t.kind = TypeKind::DateTime;
    return t;
  }
  try {
    // The had_args flag matters only for types that take no arguments: int(4) is rejected in
    // MakeType and comes back as a blank TypeSpec.
    return MakeType(name, a1, a2,
                    had && u != "FLOAT" && u != "NUMERIC" && u != "DECIMAL" && u != "VARCHAR" &&
                        u != "NVARCHAR" && u != "CHAR" && u != "NCHAR" && u != "BINARY" &&
                        u != "VARBINARY");
  } catch (const SqlException&) {
    return TypeSpec{};
  }
}

// The numbers are those SQL Server keeps in the xtype column of its catalogue, and clients compare
// against them, so they must not be renumbered. A sysname has the NVarChar kind and therefore
// gives 231.
int Xtype(const TypeSpec& t) {
  switch (t.kind) {
    case TypeKind::Image:
      return 34;
    case TypeKind::Text:
      return 35;
    case TypeKind::TinyInt:
      return 48;
    case TypeKind::SmallInt:
      return 52;
    case TypeKind::Int:
      return 56;
    case TypeKind::SmallDateTime:
      return 58;
    case TypeKind::Real:
      return 59;
    case TypeKind::DateTime:
      return 61;
    case TypeKind::Float:
      return 62;
    case TypeKind::NText:
      return 99;
    case TypeKind::Bit:
      return 104;
    case TypeKind::Decimal:
      return 106;
    case TypeKind::Numeric:
      return 108;
    case TypeKind::BigInt:
      return 127;
    case TypeKind::VarBinary:
      return 165;
    case TypeKind::VarChar:
      return 167;
    case TypeKind::Binary:
      return 173;
    case TypeKind::Char:
      return 175;
    case TypeKind::NVarChar:
      return 231;
    case TypeKind::NChar:
      return 239;
    case TypeKind::Unknown:
      return 0;
  }
  return 0;
}

// SQL Server's storage size for a decimal, which grows in steps with the precision: numeric(9)
// takes 5 bytes, numeric(10) takes 9 and numeric(38) takes 17.
static int NumericBytes(int precision) {
  if (precision <= 9) return 5;
  if (precision <= 19) return 9;
  if (precision <= 28) return 13;
  return 17;
}

// Size in bytes, not characters. For the character and binary kinds it is the declared maximum,
// with -1 for max.
int ByteLength(const TypeSpec& t) {
  switch (t.kind) {
    case TypeKind::Int:
      return 4;
    case TypeKind::SmallInt:
      return 2;
    case TypeKind::TinyInt:
      return 1;
    case TypeKind::BigInt:
      return 8;
    case TypeKind::Bit:
      return 1;
    case TypeKind::Float:
      return 8;
    case TypeKind::Real:
      return 4;
    case TypeKind::Numeric:
    case TypeKind::Decimal:
      return NumericBytes(t.precision);
    case TypeKind::DateTime:
      return 8;
    case TypeKind::SmallDateTime:
      return 4;
    case TypeKind::Char:
    case TypeKind::VarChar:
    case TypeKind::Binary:
    case TypeKind::VarBinary:
      return t.length;
    case TypeKind::NChar:
    case TypeKind::NVarChar:
      // The -1 has to be kept apart from the doubling, or max would turn into -2. nvarchar(128)
      // gives 256.
      return t.length == -1 ? -1 : 2 * t.length;
    case TypeKind::Text:
    case TypeKind::NText:
    case TypeKind::Image:
      // The size of the pointer held in the row, as the value itself is stored elsewhere.
      return 16;
    case TypeKind::Unknown:
      return 0;
  }
  return 0;
}

// The unit depends on the kind: decimal digits for integers and decimals, mantissa bits for float
// and real, and the length of the text form for dates. "2024-01-31 10:20:30.123" has 23
// characters, and without seconds 16 remain.
int Xprec(const TypeSpec& t) {
  switch (t.kind) {
    case TypeKind::Int:
      return 10;
    case TypeKind::SmallInt:
      return 5;
    case TypeKind::TinyInt:
      return 3;
    case TypeKind::BigInt:
      return 19;
    case TypeKind::Bit:
      return 1;
    case TypeKind::Float:
      return 53;
    case TypeKind::Real:
      return 24;
    case TypeKind::Numeric:
    case TypeKind::Decimal:
      return t.precision;
    case TypeKind::DateTime:
      return 23;
    case TypeKind::SmallDateTime:
      return 16;
    default:
      return 0;
  }
}

int Xscale(const TypeSpec& t) {
  switch (t.kind) {
    case TypeKind::Numeric:
    case TypeKind::Decimal:
      return t.scale;
    // Counts the three millisecond digits. smalldatetime has none and falls to 0.
    case TypeKind::DateTime:
      return 3;
    default:
      return 0;
  }
}

// Gives the bare name without length or precision, which TypeText adds. sysname is told from
// nvarchar by its flag alone.
std::string TypeName(const TypeSpec& t) {
  switch (t.kind) {
    case TypeKind::Int:
      return "int";
    case TypeKind::SmallInt:
      return "smallint";
    case TypeKind::TinyInt:
      return "tinyint";
    case TypeKind::BigInt:
      return "bigint";
    case TypeKind::Bit:
      return "bit";
    case TypeKind::Float:
      return "float";
    case TypeKind::Real:
      return "real";
    case TypeKind::Numeric:
      return "numeric";
    case TypeKind::Decimal:
      return "decimal";
    case TypeKind::DateTime:
      return "datetime";
    case TypeKind::SmallDateTime:
      return "smalldatetime";
    case TypeKind::Char:
      return "char";
    case TypeKind::VarChar:
      return "varchar";
    case TypeKind::NChar:
      return "nchar";
    case TypeKind::NVarChar:
      return t.sysname ? "sysname" : "nvarchar";
    case TypeKind::Text:
      return "text";
    case TypeKind::NText:
      return "ntext";
    case TypeKind::Binary:
      return "binary";
    case TypeKind::VarBinary:
      return "varbinary";
    case TypeKind::Image:
      return "image";
    case TypeKind::Unknown:
      return "sql_variant";
  }
  return "";
}

// Writes the form that ParseTypeText reads back, such as "numeric(10,2)" or "varchar(max)", so a
// change to the format has to be made on both sides.
std::string TypeText(const TypeSpec& t) {
  std::string name = TypeName(t);
  switch (t.kind) {
    case TypeKind::Numeric:
    case TypeKind::Decimal:
      return name + "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case TypeKind::Char:
    case TypeKind::VarChar:
    case TypeKind::NChar:
    case TypeKind::NVarChar:
    case TypeKind::Binary:
    case TypeKind::VarBinary:
      // sysname must stay without a length, because MakeType rejects parentheses after it.
      if (t.sysname) return name;
      return name + "(" + (t.length == -1 ? std::string("max") : std::to_string(t.length)) + ")";
    default:
      return name;
  }
}

// Inverse of TypeText. The "sql_variant" that TypeName gives for an Unknown type is no name
// MakeType accepts, so it does not come back as a type.
std::optional<TypeSpec> ParseTypeText(std::string_view text) {
  TypeSpec t = ParseDeclaredType(text);
  if (t.kind == TypeKind::Unknown) return std::nullopt;
  return t;
}

// Dates have no branch of their own and get TEXT, as do the character kinds and Unknown. The text
// from NormalizeDateTime has a fixed width with the largest unit first, so comparing it as text
// orders it by time.
const char* SqliteAffinity(const TypeSpec& t) {
  if (t.IsInteger()) return "INTEGER";
  if (t.kind == TypeKind::Float || t.kind == TypeKind::Real) return "REAL";
  if (t.kind == TypeKind::Numeric || t.kind == TypeKind::Decimal) return "NUMERIC";
  if (t.IsBinary()) return "BLOB";
  return "TEXT";
}

// Several kinds share a letter, so the kind cannot be recovered from it: float and real are both
// 'f', char and nchar both 'c', and text and varchar both 'v'.
char StoreCode(const TypeSpec& t) {
  switch (t.kind) {
    case TypeKind::Int:
      return 'i';
    case TypeKind::SmallInt:
      return 's';
    case TypeKind::TinyInt:
      return 't';
    case TypeKind::BigInt:
      return 'g';
    case TypeKind::Bit:
      return 'b';
    case TypeKind::Float:
    case TypeKind::Real:
      return 'f';
    case TypeKind::Numeric:
    case TypeKind::Decimal:
      return 'n';
    case TypeKind::DateTime:
      return 'd';
    case TypeKind::SmallDateTime:
      return 'm';
    case TypeKind::Char:
    case TypeKind::NChar:
      return 'c';
    case TypeKind::VarChar:
    case TypeKind::NVarChar:
    case TypeKind::Text:
    case TypeKind::NText:
      return 'v';
    case TypeKind::Binary:
      return 'x';
    case TypeKind::VarBinary:
    case TypeKind::Image:
      return 'y';
    case TypeKind::Unknown:
      return '?';
  }
  return '?';
}

// Maps a type to the column description given to the client, which knows fewer kinds: real is
// reported as float, smalldatetime as datetime and image as varbinary. The table name is passed on
// only for text and ntext and is otherwise dropped.
ColumnInfo ToColumnInfo(const TypeSpec& t, std::string name, bool nullable, std::string table) {
  ColumnInfo c;
  c.name = std::move(name);
  c.nullable = nullable;
  switch (t.kind) {
    case TypeKind::Int:
      c.type = SqlType::Int;
      break;
    case TypeKind::SmallInt:
      c.type = SqlType::SmallInt;
      break;
    case TypeKind::TinyInt:
      c.type = SqlType::TinyInt;
      break;
    case TypeKind::BigInt:
      c.type = SqlType::BigInt;
      break;
    case TypeKind::Bit:
      c.type = SqlType::Bit;
      break;
    case TypeKind::Float:
    case TypeKind::Real:
      c.type = SqlType::Float;
      break;
    case TypeKind::Numeric:
    case TypeKind::Decimal:
      c.type = SqlType::Numeric;
      c.precision = t.precision;
      c.scale = t.scale;
      break;
    case TypeKind::DateTime:
    case TypeKind::SmallDateTime:
      c.type = SqlType::DateTime;
      c.precision = 23;
      c.scale = 3;
      break;
    case TypeKind::Char:
      c.type = SqlType::Char;
      c.length = t.length;
      break;
    case TypeKind::VarChar:
      c.type = SqlType::VarChar;
      c.length = t.length;
      break;
    case TypeKind::NChar:
      c.type = SqlType::NChar;
      c.length = t.length;
      break;
    case TypeKind::NVarChar:
    case TypeKind::Unknown:
      c.type = SqlType::NVarChar;
      // An Unknown type has no usable length, so it is sent as nvarchar with the largest length
      // short of max.
      c.length = t.kind == TypeKind::Unknown ? 4000 : t.length;
      break;
    case TypeKind::Text:
      c.type = SqlType::Text;
      // The largest signed 32-bit number, counted in bytes. ntext below has half of it, as its
      // characters take two bytes.
      c.length = 2147483647;
      c.table = std::move(table);
      break;
    case TypeKind::NText:
      c.type = SqlType::NText;
      c.length = 1073741823;
      c.table = std::move(table);
      break;
    case TypeKind::Binary:
      c.type = SqlType::Binary;
      c.length = t.length;
      break;
    case TypeKind::VarBinary:
      c.type = SqlType::VarBinary;
      c.length = t.length;
      break;
    case TypeKind::Image:
      c.type = SqlType::VarBinary;
      // Image has no declared length, so it is reported with the -1 that means max.
      c.length = -1;
      break;
  }
  return c;
}

namespace {

// Reads exactly count digits at pos. It returns false when the text is too short, which lets
// callers probe without checking the size first. On failure out may hold a partial number, so it
// counts only after a true result.
bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

// Accepts yyyy-mm-dd, yyyy/mm/dd or yyyymmdd, optionally followed by a space or T and
// hh:mm[:ss[.fraction]], and returns "yyyy-mm-dd hh:mm:ss.mmm". Other forms and impossible dates
// give nullopt. A date alone means midnight.
std::optional<std::string> NormalizeDateTime(std::string_view in, bool small) {
  std::string_view s = in;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  double frac = 0;
  std::size_t p = 0;
  // The size test must come before s[4] and s[7] are read. Both separators must match, so
  // "2024/01-31" fails. The next branch reads y, mo and d afresh, so what a failed attempt leaves
  // in them does no harm.
  if (Digits(s, 0, 4, y) && s.size() >= 10 && (s[4] == '-' || s[4] == '/') && Digits(s, 5, 2, mo) &&
      s[7] == s[4] && Digits(s, 8, 2, d)) {
    p = 10;
  } else if (Digits(s, 0, 4, y) && Digits(s, 4, 2, mo) && Digits(s, 6, 2, d) &&
             (s.size() == 8 || s[8] == ' ' || s[8] == 'T')) {
    p = 8;
  } else {
    return std::nullopt;
  }
  if (p < s.size()) {
    if (s[p] != ' ' && s[p] != 'T') return std::nullopt;
    ++p;
    // Hours and minutes need two digits each, so "9:05" is rejected. The size test protects the
    // read of the colon.
    if (!Digits(s, p, 2, h) || p + 2 >= s.size() || s[p + 2] != ':' || !Digits(s, p + 3, 2, mi)) {
      return std::nullopt;
    }
    p += 5;
    if (p < s.size() && s[p] == ':') {
      if (!Digits(s, p + 1, 2, sec)) return std::nullopt;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        // Takes any number of digits, each worth a tenth of the one before: ".25" adds 0.2 and
        // 0.05. The rounding to milliseconds comes later.
        std::size_t q = p + 1;
        double scale = 0.1;
        while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) {
          frac += (s[q] - '0') * scale;
          scale /= 10;
          ++q;
        }
        p = q;
      }
    }
    // Anything left over, such as a zone suffix or AM/PM, makes the whole value invalid instead of
    // being ignored.
    if (p != s.size()) return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  // February is listed with 29 days, and the leap test then turns away the 29th in other years:
  // 2024-02-29 and 2000-02-29 pass, 1900-02-29 does not. The month was checked above, so the index
  // is in range.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  // datetime keeps 1/300 s; milliseconds are close enough and round-trip through TDS.
  int ms = static_cast<int>(std::lround(frac * 1000.0));
  // smalldatetime holds whole minutes, so the seconds are rounded into the minute: 10:20:29 gives
  // 10:20 and 10:20:30 gives 10:21.
  if (small) {
    if (sec >= 30 || ms >= 30000) ++mi;
    sec = 0;
    ms = 0;
    // Rounding can push the minute to 60, which has to carry: 10:59:45 becomes 11:00.
    if (mi == 60) {
      mi = 0;
      ++h;
    }
    if (h == 24) h = 23;  // no day carry for a corner this rare
  }
  // A fraction such as .9996 rounds to 1000, which would print four digits. It is held at 999 so
  // that no carry into seconds, minutes or the date is needed.
  if (ms >= 1000) ms = 999;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, sec, ms);
  return std::string(buf);
}

// Prints with exactly scale decimals and drops the sign of a result that rounds to zero: -0.001 at
// scale 2 would print as "-0.00" and becomes "0.00".
std::string FormatNumeric(double value, int scale) {
  // The longest double has 309 digits before the point, which with a sign, the point and up to 38
  // decimals still fits.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", scale, value);
  std::string r(buf);
  if (r.size() > 1 && r[0] == '-') {
    bool zero = true;
    for (char c : r.substr(1))
      if (c != '0' && c != '.') zero = false;
    if (zero) r.erase(0, 1);
  }
  return r;
}

// Works on the digits as text because a double holds only 15 to 17 significant digits, while a
// decimal may have 38.
std::string FormatNumericText(std::string_view text, int scale) {
  // Keeps exact digits when the text already is a plain decimal number.
  std::string s(text);
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  std::string ip, fp;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ip += s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) fp += s[i++];
  }
  // Text with an exponent, with other characters or with more decimals than the scale goes through
  // a double, which does the rounding: "2.346" at scale 2 gives "2.35" and "1e3" gives "1000.00".
  if (i != s.size() || (ip.empty() && fp.empty()) || fp.size() > static_cast<std::size_t>(scale)) {
    return FormatNumeric(std::strtod(s.c_str(), nullptr), scale);
  }
  while (fp.size() < static_cast<std::size_t>(scale)) fp += '0';
  while (ip.size() > 1 && ip[0] == '0') ip.erase(0, 1);
  // Text such as ".5" has no integer digits and needs a leading zero: at scale 2 it becomes
  // "0.50".
  if (ip.empty()) ip = "0";
  // Checked after padding and stripping, so "-0", "-00.0" and "-.0" all lose their sign, as in
  // FormatNumeric.
  const bool zero = ip == "0" && fp.find_first_not_of('0') == std::string::npos;
  return (neg && !zero ? "-" : "") + ip + (scale > 0 ? "." + fp : "");
}

// Whole numbers below 1e15 are printed in full, without a point or exponent. From there on the
// general form takes over, so 1e15 itself prints as "1e+15".
std::string FormatFloat(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
  }
  char buf[64];
  // Fifteen digits hide the binary rounding error: 0.1 + 0.2 prints as "0.3", where seventeen
  // digits would show 0.30000000000000004. Two doubles that differ only beyond that print alike.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

}  // namespace standin
