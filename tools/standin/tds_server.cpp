// Listening socket, accept loop and shutdown.
#include "tools/standin/tds_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/standin/tds_connection.h"

namespace standin {
namespace {

// Builds the shared state, listens on loopback and runs one thread per accepted connection. The
// order of use is construction, Listen, then Serve, which blocks until Stop writes to a pipe that
// its poll also watches. Connection threads work on the one ServerContext, and Serve shuts their
// sockets down and joins them before it returns. Set-up failures surface as exceptions.
std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0) return "localhost";
  return buf;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Members initialise in declaration order, so options is filled before engine and journal read it,
// and started is set before the body computes when held locks end. Compiling the patterns here
// makes a bad one fail at start-up.
ServerContext::ServerContext(ServerOptions opts)
    : options(std::move(opts)),
      engine(options.data_dir),
      journal(options.journal),
      server_name(options.server_name.empty() ? HostName() : options.server_name) {
  if (options.fail_pattern) {
    try {
      fail_pattern.emplace(*options.fail_pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      throw UsageError("--fail-pattern is not a valid regular expression: " +
                       std::string(e.what()));
    }
  }
  if (options.deadlock_pattern) {
    try {
      deadlock_pattern.emplace(*options.deadlock_pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      throw UsageError("--deadlock-pattern is not a valid regular expression: " +
                       std::string(e.what()));
    }
  }
  for (const auto& [table, seconds] : options.held_tables)
    engine.HoldTable(table, started + std::chrono::seconds(seconds));
}

Server::Server(ServerOptions options) : context_(std::move(options)) {
  // Databases come first, so a script can load into one of them; a script naming a database that
  // is not found creates it. Each script runs in its own session.
  for (const auto& name : context_.options.databases) context_.engine.CreateDatabase(name);
  for (const auto& [database, script] : context_.options.loads) {
    const auto found = context_.engine.FindDatabase(database);
    if (!found) context_.engine.CreateDatabase(database);
    Session session(context_.engine, found ? *found : database);
    try {
      session.ExecuteScript(ReadFile(script));
    } catch (const std::exception& e) {
      throw std::runtime_error("loading " + script.string() + " into " + database + ": " +
                               e.what());
    }
  }
  if (::pipe(wake_pipe_) != 0) throw std::runtime_error("pipe failed");
}

// Threads use context_, so they are joined before it is destroyed; after Serve has returned,
// workers_ is already empty.
Server::~Server() {
  Stop();
  for (auto& w : workers_)
    if (w.thread.joinable()) w.thread.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_pipe_)
    if (fd >= 0) ::close(fd);
}

int Server::Listen() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed: " + std::string(strerror(errno)));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(context_.options.port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(context_.options.port) +
                             ": " + strerror(errno));
  if (::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("listen failed: " + std::string(strerror(errno)));
  // With port 0 the system picks the port at bind, so the real number must be read back from the
  // socket.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

void Server::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The byte is never read, so the pipe stays readable and a Stop that comes before Serve still
    // ends it at once.
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int id = context_.next_connection++;
    {
      // Registered before its thread starts, so the shutdown pass after the loop finds it.
      std::lock_guard lock(context_.sockets_mutex);
      context_.sockets.insert(fd);
    }
    Reap();
    // Held by pointer because Worker entries move when the vector grows or is reaped, while the
    // thread keeps using the flag.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, fd, id, done] {
                          {
                            // The inner block destroys the Connection before done is set, so the
                            // join in Reap waits only for the thread's last steps.
                            Connection connection(context_, fd, id);
                            connection.Run();
                          }
                          *done = true;
                        }),
                        done});
  }
  {
    // shutdown wakes threads blocked on their sockets but leaves the descriptors open. The lock is
    // released before the joins, so a finishing thread can still take this mutex.
    std::lock_guard lock(context_.sockets_mutex);
    for (int fd : context_.sockets) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_)
    if (w.thread.joinable()) w.thread.join();
  workers_.clear();
}

void Server::Reap() {
  std::erase_if(workers_, [](Worker& w) {
    // An unfinished thread is kept, since joining it would stall the accept loop; a finished one
    // must be joined before its entry is erased, or std::thread ends the process.
    if (!*w.done) return false;
    w.thread.join();
    return true;
  });
}

void Server::Stop() {
  if (wake_pipe_[1] >= 0) {
    const char c = 'x';
    [[maybe_unused]] const auto n = ::write(wake_pipe_[1], &c, 1);
  }
}

}  // namespace standin
