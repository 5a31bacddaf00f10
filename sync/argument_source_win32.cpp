// The scheduled task carries the arguments in its action.
#include "sync/argument_source.h"

namespace ortanvel {

std::string_view ArgumentSource() {
  return "the scheduled task takes them from the <Arguments> of its action (Ortanvel.xml)";
}

}  // namespace ortanvel
