// The general number format and the type-code table of the generated DDL.
#include "sync/ddl_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace ortanvel::ddl {
namespace {

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as "0.3", not
// "0.30000000000000004".
constexpr int kGeneralPrecision = 15;

}  // namespace

std::string FormatGeneral(double value, std::string_view decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) value = 0;  // no "-0"

  // to_chars ignores the C locale, so the separator is ours to place.
  char buffer[64];
  // The general format drops trailing zeros and turns to an exponent below 1e-4 or from 1e15 up:
  // 0.0001 stays plain, 0.00001 gives "1e-05".
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                          std::chars_format::general, kGeneralPrecision);
  if (error != std::errc()) return {};
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

  // Without an exponent this is npos, so the mantissa below is the whole text.
  const std::size_t e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  std::string out;
  for (const char c : mantissa) {
    if (c == '.')
      out += decimal_separator;
    else
      out += c;
  }
  if (e != std::string_view::npos) {
    // "e+15" becomes "E15", "e-07" becomes "E-7".
    std::string_view exponent = text.substr(e + 1);
    out += 'E';
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
      if (exponent.front() == '-') out += '-';
      exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
  }
  return out;
}

// Each result starts with a space, so it can follow the column name directly: "N" with 10 and 2
// gives " NUMERIC(10,2)".
std::string TypeText(std::string_view tipo, double tamanho, double decimal,
                     std::string_view decimal_separator) {
  if (tipo == "M" || tipo == "T") return " NTEXT";
  if (tipo == "A" || tipo == "L")
    return " VARCHAR(" + FormatGeneral(tamanho, decimal_separator) + ")";
  if (tipo == "N")
    return " NUMERIC(" + FormatGeneral(tamanho, decimal_separator) + "," +
           FormatGeneral(decimal, decimal_separator) + ")";
  // `decimal` is ignored here: NUMERIC with one argument has scale 0, which SQL Server requires of
  // an IDENTITY column.
  if (tipo == "+") return " NUMERIC(" + FormatGeneral(tamanho, decimal_separator) + ") IDENTITY";
  if (tipo == "F") return " FLOAT";
  if (tipo == "D" || tipo == "H") return " DATETIME";
  if (tipo == "R") return " BINARY(8)";
  return {};
}

}  // namespace ortanvel::ddl
