// The one exception type of the data layer: the server's (or the layer's) message text.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ortanvel {

// One diagnostic record as the driver gives it.
struct DiagnosticRecord {
  std::string sqlstate;
  long native_error = 0;
  std::string message;  // prefixes included: "[vendor][component][data source]text"
};

class OdbcError : public std::runtime_error {
 public:
  explicit OdbcError(const std::string& message, std::string sqlstate = {}, long native_error = 0)
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)), native_error_(native_error) {}
  OdbcError(const std::string& message, std::string sqlstate, long native_error,
            std::vector<DiagnosticRecord> records)
      : std::runtime_error(message),
        sqlstate_(std::move(sqlstate)),
        native_error_(native_error),
        records_(std::move(records)) {}

  // Of the first diagnostic record.
  const std::string& sqlstate() const noexcept { return sqlstate_; }
  long native_error() const noexcept { return native_error_; }
  // Every record whole, prefixes included; empty for errors of the layer's own.
  const std::vector<DiagnosticRecord>& records() const noexcept { return records_; }

 private:
  std::string sqlstate_;
  long native_error_ = 0;
  std::vector<DiagnosticRecord> records_;
};

}  // namespace ortanvel
