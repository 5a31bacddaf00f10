// One SQL Server connection over ODBC: its settings, connect and disconnect.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/odbc.h"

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
  // request after the login (see PendingHead).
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
  // The TCP socket of the live link when it was noted at login (with a deadline set), else -1.
  int LinkSocket() const noexcept;

  // Both are no-ops when already in that state. Login time-out 15 s, no statement time-out, no
  // prompt. Throw OdbcError; no message ever holds a connection string or a password.
  void Connect();
  void Disconnect();
  bool Connected() const noexcept;
  // After a lost link (08S01, 08003): frees the connection so the next Connect() logs in anew.
  void MarkLinkLost() noexcept;

  // The live ODBC connection handle (connects first when closed), the pending head run.
  SQLHDBC Handle();
  // The same, with the pending head left to the caller: it sends PendingHead() in front of its
  // request (where the request can carry it) and reports HeadSent() once the server has answered.
  SQLHDBC HandleLeavingSessionPending();
  // What must run before the next request's own text, joined by "; ": "SET LOCK_TIMEOUT n" until
  // the session has run it, then the opening of a transaction (OpenTransactionWithNextRequest).
  // Empty when nothing is pending.
  std::string PendingHead() const;
  // Whether the pending head opens a transaction, which must not travel inside sp_executesql.
  bool TransactionOpeningPending() const noexcept;
  // After a request that carried PendingHead(): the opening is no longer pending either way (if
  // the request failed, the transaction's owner rolls back whatever began); the session
  // statement is, unless `session_ran` (no error, and not run inside sp_executesql).
  void HeadSent(bool session_ran) noexcept;
  // Runs the pending head as a request of its own.
  void SettleSession();
  // `opening` ("BEGIN TRANSACTION" and the like) travels in front of the next request on this
  // session rather than as a request of its own. Connects first when closed.
  void OpenTransactionWithNextRequest(std::string opening);
  // Drops an opening that no request has carried yet: the transaction never began.
  void CancelTransactionOpening() noexcept;

  const std::string& ComponentName() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ortanvel
