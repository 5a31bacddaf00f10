// On Windows the task's account and the folder's permissions decide: nothing to check here.
#include "app/working_directory.h"

namespace ortanvel {

std::optional<std::string> ForeignWorkingDirectory() { return std::nullopt; }

}  // namespace ortanvel
