// Text from outside the program on its way into a log line. A server's or driver's message comes
// as a ServerMessage, which no line can take; RunContext::Foreign turns it (or any other outside
// text) into a ForeignText, with every piece of a configured password hidden, and only that
// reaches a line. Only RunContext makes a ForeignText and reads a ServerMessage.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace ortanvel {

class RunContext;

// A message as the server or the driver wrote it: it may quote a password. It has no text of its
// own to show: RunContext::Foreign reads it.
class ServerMessage {
 public:
  explicit ServerMessage(std::string text) : text_(std::move(text)) {}

 private:
  friend class RunContext;
  std::string text_;
};

// Outside text with the passwords hidden: fit for a log line.
class ForeignText {
 public:
  const std::string& text() const noexcept { return text_; }
  operator const std::string&() const noexcept { return text_; }
  operator std::string_view() const noexcept { return text_; }

 private:
  friend class RunContext;
  explicit ForeignText(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

inline std::string operator+(std::string_view left, const ForeignText& right) {
  return std::string(left) + right.text();
}
inline std::string operator+(const ForeignText& left, std::string_view right) {
  return left.text() + std::string(right);
}

}  // namespace ortanvel
