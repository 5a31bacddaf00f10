// The message text of the exception being handled, for log lines written inside a catch block.
#pragma once

#include <string>

namespace ortanvel {

// what() of a std::exception, empty for anything else or when no exception is being handled.
std::string CurrentExceptionMessage();

}  // namespace ortanvel
