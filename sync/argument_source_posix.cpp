// The packaged unit reads the arguments from its environment file.
#include "sync/argument_source.h"

namespace ortanvel {

std::string_view ArgumentSource() {
  return "the packaged service takes CONFIG_SERVER and DICTIONARY from /etc/default/ortanvel";
}

}  // namespace ortanvel
