// The stand-in's listener: loopback TCP, one thread per connection, fault switches shared by all
// connections.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/engine.h"
#include "tools/standin/tds_journal.h"
#include "tools/standin/tds_options.h"

namespace standin {

// What every connection shares.
struct ServerContext {
  ServerContext(ServerOptions opts);

  ServerOptions options;
  Engine engine;
  Journal journal;
  std::optional<std::regex> fail_pattern;
  std::optional<std::regex> deadlock_pattern;
  std::atomic<long long> deadlocks{0};  // victims chosen so far
  std::atomic<int> sessions{0};         // logged-in connections now (--max-connections)
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string server_name;
  std::atomic<long long> requests{0};
  std::atomic<int> next_connection{1};
  std::atomic<long long> refused_so_far{0};  // logins refused by --refuse-logins-from

  // Sockets of live connections, so that Stop() can wake their threads.
  std::mutex sockets_mutex;
  std::set<int> sockets;
};

class Server {
 public:
  // Creates the configured databases and runs the --load scripts. Throws on failure.
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 and returns the port.
  int Listen();
  // Accepts connections until Stop(); then waits for every connection thread.
  void Serve();
  // Safe from any thread.
  void Stop();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the threads of connections that have ended, so a long-running server does not pile
  // them up.
  void Reap();

  ServerContext context_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::vector<Worker> workers_;
};

}  // namespace standin
