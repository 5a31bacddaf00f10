// The message text of the exception being handled.
#include "db/exception_text.h"

#include <exception>

namespace ortanvel {

std::string CurrentExceptionMessage() {
  const std::exception_ptr error = std::current_exception();
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace ortanvel
