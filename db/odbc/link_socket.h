// The network socket under a driver's connection, for cutting a link whose server no longer
// answers: some drivers wait for the server's answer to a cancel for as long as it takes.
#pragma once

#include <set>

namespace ortanvel {

// The process's open TCP sockets (POSIX: the descriptors; none where this is not available).
std::set<int> OpenTcpSockets();

// Shuts the socket down both ways, so that a read blocked on it returns; the descriptor stays
// open and owned by the driver.
void ShutDownSocket(int socket) noexcept;

}  // namespace ortanvel
