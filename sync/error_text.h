// The message text of the exception being handled, for log lines written inside a catch block.
#pragma once

#include <string>

#include "sync/foreign_text.h"

namespace ortanvel {

// The data layer's own errors in the log's words (a transaction left open or ended by its
// statements, a transaction's link lost), a failure nesting its cause (std::nested_exception) as
// that cause, what() of any other std::exception, empty for anything else or when no exception is
// being handled. It reaches a log line only through
// RunContext::Foreign (ForeignExceptionMessage).
ServerMessage CurrentExceptionMessage();

}  // namespace ortanvel
