// Statements the run's cancellation reaches: each statement handle of the data layer is registered
// with the connection's Cancellation for as long as it lives.
#pragma once

#include <memory>

#include "db/odbc/cancellation.h"
#include "db/odbc/handle.h"
#include "db/odbc/odbc.h"

namespace ortanvel {

// Unregistering waits for a Cancel() in progress, so a handle is never cancelled after it is freed.
class Cancellation::Registration {
 public:
  // `link_socket`: the TCP socket of the statement's connection, -1 when not known.
  Registration(Cancellation& cancellation, SQLHSTMT statement, int link_socket);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Cancellation& cancellation_;
  unsigned long long id_;
};

// A statement handle with its registration: the registration ends before the handle is freed.
class WatchedStatement {
 public:
  // Owns `statement`; registers it with `cancellation` when there is one.
  WatchedStatement(SQLHSTMT statement, Cancellation* cancellation, int link_socket);

  SQLHSTMT get() const noexcept { return handle_.get(); }
  void reset() noexcept {
    registration_.reset();
    handle_.reset();
  }

 private:
  StmtHandle handle_;  // declared first: destroyed after the registration
  std::unique_ptr<Cancellation::Registration> registration_;
};

}  // namespace ortanvel
