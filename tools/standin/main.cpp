// ortanvel-standin: the SQL Server stand-in for tests and the demo (TDS 7.4 on loopback over
// SQLite files).
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include "tools/standin/tds_options.h"
#include "tools/standin/tds_server.h"

int main(int argc, char** argv) {
  // Signals are taken by one waiting thread; every other thread keeps them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Nothing here reads SQLite's memory statistics; without them an allocation takes no lock.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

  standin::ServerOptions options;
  try {
    options = standin::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const standin::UsageError& e) {
    std::cerr << "ortanvel-standin: " << e.what() << "\n" << standin::kUsage;
    return 2;
  }
  try {
    std::filesystem::create_directories(options.data_dir);
    standin::Server server(options);
    const int port = server.Listen();
    std::thread waiter([&server, signals] {
      int signal = 0;
      sigwait(&signals, &signal);
      server.Stop();
    });
    std::printf("ortanvel-standin listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    server.Serve();
    // Serve() may also end on its own; let the waiter go.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  } catch (const std::exception& e) {
    std::cerr << "ortanvel-standin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
