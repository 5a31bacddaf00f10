// Windows: the drivers there end a cancelled statement themselves; no socket is cut.
#include "db/odbc/link_socket.h"

namespace ortanvel {

std::set<int> OpenTcpSockets() { return {}; }

void ShutDownSocket(int) noexcept {}

}  // namespace ortanvel
