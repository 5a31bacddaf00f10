// Cancelling a run's statement in progress from another thread (the run's watchdog). The
// statements register through db/odbc/watched_statement.h.
#pragma once

#include <chrono>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "db/odbc/error.h"

namespace ortanvel {

// What a statement or login raises once its run is cancelled; its message is the reason. The
// phases' per-item guards let it through, so that the guard of the phase logs it once.
class RunCancelled : public OdbcError {
 public:
  using OdbcError::OdbcError;
};

// Shared by the connections of a run. While cancelled, every statement in progress has been sent
// SQLCancel and every new statement or login is refused with the reason given.
class Cancellation {
 public:
  // A statement handle that Cancel() reaches for as long as it is registered (the data layer holds
  // one per statement; db/odbc/watched_statement.h).
  class Registration;

  // Any thread. SQLCancel on every registered statement; later ones are refused.
  void Cancel(std::string reason);
  // Any thread. Every statement that was in progress at the last Cancel() and still is has its
  // link cut (the socket shut down), so that its driver stops waiting for a silent server.
  void CutLinksOfCancelled();
  // Lets statements run again (the run's own report after a cancel).
  void Clear();
  bool Cancelled() const;
  // Throws RunCancelled with the reason when cancelled.
  void ThrowIfCancelled() const;

  // When the watchdog will cancel (nullopt: never). A login's time-out and a statement's query
  // time-out end no later than just after that, and a connection made while there is one has its
  // link socket noted for CutLinksOfCancelled.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
  // Whole seconds to the deadline, at least 1; nullopt without a deadline.
  std::optional<unsigned long long> SecondsLeft() const;

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::string reason_;
  struct Active {
    unsigned long long id;
    void* statement;  // an ODBC statement handle
    int link_socket;
  };
  std::vector<Active> statements_;
  std::vector<unsigned long long> cancelled_ids_;
  unsigned long long next_id_ = 1;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace ortanvel
