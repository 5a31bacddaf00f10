// The user's decimal separator on POSIX: the numeric part of the process's C locale.
#include <clocale>

#include "sync/ddl_text.h"

namespace ortanvel::ddl {

std::string SystemDecimalSeparator() {
  const std::lconv* conventions = std::localeconv();
  if (conventions == nullptr || conventions->decimal_point == nullptr ||
      *conventions->decimal_point == '\0')
    return ".";
  return conventions->decimal_point;
}

}  // namespace ortanvel::ddl
