// One SQL Server connection: its settings, connect and disconnect. Nothing of ODBC shows here; the
// data layer's requests reach the live session through db/odbc/session.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ortanvel {

class Cancellation;

// Driver choice and the encryption settings, from the settings file.
struct DriverOptions {
  std::string driver;                    // a registered driver name or a driver library path
  std::string encrypt;                   // "", "yes"/"no" (or the driver's own words)
  std::string trust_server_certificate;  // "", "yes"/"no"
};

class Connection {
 public:
  explicit Connection(std::string component_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Server names in every form a site uses: host, host\instance, host,port.
  void SetServer(std::string server);
  const std::string& Server() const noexcept;
  void SetDatabase(std::string database);
  const std::string& Database() const noexcept;
  void SetUsername(std::string username);
  const std::string& Username() const noexcept;
  // A missing password makes Connect() fail with a message naming `setting_name` (never a value).
  void SetPassword(std::optional<std::string> password, std::string setting_name);
  void SetApplicationName(std::string application_name);
  const std::string& ApplicationName() const noexcept;
  // Takes effect for every statement of each session: SET LOCK_TIMEOUT n travels with the first
  // request after the login (see session::PendingHead).
  void SetLockTimeout(int milliseconds);
  int LockTimeout() const noexcept;
  void SetDriverOptions(DriverOptions options);
  // When the settings were refused: every later Connect() fails with `reason` and sends nothing.
  void RefuseLogins(std::string reason);
  // The run's cancellation (nullptr: none): every statement on this connection registers with
  // it, and while it is cancelled no login or statement starts and a login that returns late is
  // undone.
  void SetCancellation(Cancellation* cancellation) noexcept;
  Cancellation* GetCancellation() const noexcept;
  // Runs right after every login of this connection, before anything else is sent on the new
  // session (it may run statements on it). When it raises, the new session is dropped and
  // Connect() raises that. Empty: nothing.
  void SetAfterLogin(std::function<void()> step);

  // Both are no-ops when already in that state. Login time-out 15 s, no statement time-out, no
  // prompt. Throw OdbcError; no message ever holds a connection string or a password.
  void Connect();
  void Disconnect();
  bool Connected() const noexcept;
  // After a lost link (08S01, 08003): frees the connection so the next Connect() logs in anew.
  void MarkLinkLost() noexcept;

  const std::string& ComponentName() const noexcept;

 private:
  friend struct ConnectionSession;
  void LogIn();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ortanvel
