// JSON escaping and the journal file.
#include "tools/standin/tds_journal.h"

#include <stdexcept>

namespace standin {

// Renders events as single-line JSON and appends them to the journal. The JsonLine adders go
// through Key, which places the comma and the quoted name, then append their value, so members
// appear in call order. Journal::Write closes the object and writes it under a lock. Quote escapes
// newlines, so a value passed through it cannot split a line.
std::string JsonLine::Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static const char* kHex = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

void JsonLine::Key(std::string_view key) {
  // text_ starts as a lone brace, so a length above 1 means a member precedes this one.
  if (text_.size() > 1) text_.push_back(',');
  text_ += Quote(key);
  text_.push_back(':');
}

JsonLine& JsonLine::Str(std::string_view key, std::string_view value) {
  Key(key);
  text_ += Quote(value);
  return *this;
}

JsonLine& JsonLine::Int(std::string_view key, long long value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Null(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

JsonLine& JsonLine::Raw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

Journal::Journal(const std::filesystem::path& path) {
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) throw std::runtime_error("cannot open the journal " + path.string());
}

Journal::~Journal() {
  if (file_ != nullptr) std::fclose(file_);
}

void Journal::Write(const JsonLine& line) {
  if (file_ == nullptr) return;
  const std::string text = line.Finish() + "\n";
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

}  // namespace standin
