// Pieces of the generated DDL: the type text of a dictionary type code and
// the general number format of its sizes.
#pragma once

#include <string>
#include <string_view>

namespace ortanvel::ddl {

// The shortest text of `value` as the general number format writes it: integral values without
// a decimal part, fractional ones with `decimal_separator`, up to 15 significant digits; very
// large or very small magnitudes in exponent form ("1E15", "1,5E-7").
std::string FormatGeneral(double value, std::string_view decimal_separator);

// The text written after the column name for the dictionary type code `tipo` (exact,
// case-sensitive); "" for a code outside the table.
std::string TypeText(std::string_view tipo, double tamanho, double decimal,
                     std::string_view decimal_separator);

// The decimal separator of the user's number format (ddl_text_posix.cpp / ddl_text_win32.cpp).
std::string SystemDecimalSeparator();

}  // namespace ortanvel::ddl
