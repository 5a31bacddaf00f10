// Where the two arguments of a scheduled run come from, for the lines that find one empty.
#pragma once

#include <string_view>

namespace ortanvel {

// POSIX: the packaged unit's /etc/default/ortanvel; Windows: the task's <Arguments>.
std::string_view ArgumentSource();

}  // namespace ortanvel
