// Starts a private SQL Server stand-in (tools/standin) for a test: its own port, data directory
// and journal; stopped and removed when the test ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/site_server.h"
#include "tests/support/test_process.h"

namespace ortanvel::testing {

struct StandinConfig {
  std::vector<std::pair<std::string, std::string>> logins;  // user, password
  std::vector<std::string> databases;
  std::vector<std::string> extra_args;  // fault switches and the like
};

struct JournalParam {
  std::string name, type, value;
  bool null = false;
};

// One journal line. `raw` is the line as written.
struct JournalEntry {
  int conn = 0;
  std::string event, user, app, database, text, proc, op, message;
  bool ok = false;
  int number = 0;
  long long bytes_in = 0, bytes_out = 0;  // a "wire" event's bytes each way
  std::vector<JournalParam> params;
  std::string raw;
};

class Standin final
    : public SiteServer {  // starts ORTANVEL_STANDIN_PATH on port 0 in a fresh temporary data dir
 public:
  explicit Standin(
      StandinConfig config);  // throws std::runtime_error if it does not come up in 10 s
  ~Standin() override;        // SIGTERM, wait, remove the directory
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  int port() const;
  std::string server() const override;  // "127.0.0.1,<port>", the form a site row holds
  const std::filesystem::path& data_dir() const;
  const std::filesystem::path& journal_path() const;
  // In-process engine on the same files (not over TDS): setup and assertions.
  void Exec(const std::string& database,
            const std::string& script) override;  // GO-separated batches; throws on error
  SqlRows Rows(const std::string& database, const std::string& select) override;
  std::vector<JournalEntry> Journal() const;  // parsed journal lines
  void Stop();                                // stop early (idempotent)
  pid_t pid() const { return pid_; }          // the server's process
  // Stops it and starts it again on the same port, data and journal with these switches in place
  // of the first ones (a connection's open transaction is rolled back by the stop).
  void Restart(const std::vector<std::string>& extra_args);

 private:
  void Start(const std::vector<std::string>& extra_args, int port);

  ScratchDir root_;
  std::filesystem::path data_dir_;
  std::filesystem::path journal_path_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The stand-in of the stand-in's own tests: databases Sales and Stock, the login kTesterUser and a
// second login "other", with the switches given.
inline constexpr char kTesterUser[] = "tester";
// No other text of the tests holds it, so that a journal can be searched for it.
inline constexpr char kTesterPassword[] = "Pw-7qX!unique";
StandinConfig TesterConfig(std::vector<std::string> extra_args = {});
// kTesterUser's connection string to one of its databases.
std::string TesterConnection(const Standin& standin, const std::string& database = "Sales");

// A request's text without the SET LOCK_TIMEOUT n a session's first request carries at its head:
// "SET LOCK_TIMEOUT 20000; SELECT 1" -> "SELECT 1", "SET LOCK_TIMEOUT 20000" -> "".
std::string WithoutLockTimeout(std::string_view text);

// The kept posts a request of posts carries: each UPDATE of a row on its own ("UPDATE [table]")
// and each row of the values a set-based UPDATE joins ("UPDATE R SET ... ( VALUES (..), (..) )").
int PostsCarried(std::string_view text);

// Parses one journal line; throws std::runtime_error on malformed JSON.
JournalEntry ParseJournalLine(const std::string& line);

// The DSN-less FreeTDS connection string for the stand-in (Server and Port apart: FreeTDS turns
// "host,port" into a server name holding a NUL).
std::string FreeTdsConnectionString(const Standin& standin, const std::string& user,
                                    const std::string& password, const std::string& database,
                                    const std::string& app = "ortanvel-tests");

}  // namespace ortanvel::testing
