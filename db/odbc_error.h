// The one exception type of the data layer: the server's (or the layer's) message text.
#pragma once

#include <stdexcept>
#include <string>

namespace ortanvel {

class OdbcError : public std::runtime_error {
 public:
  explicit OdbcError(const std::string& message, std::string sqlstate = {}, long native_error = 0)
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)), native_error_(native_error) {}

  // Of the first diagnostic record.
  const std::string& sqlstate() const noexcept { return sqlstate_; }
  long native_error() const noexcept { return native_error_; }

 private:
  std::string sqlstate_;
  long native_error_ = 0;
};

}  // namespace ortanvel
