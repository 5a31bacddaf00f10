// The stand-in's journal: one JSON object per line, appended and flushed per event.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace standin {

// Builds one flat JSON object; values are escaped as they are added.
class JsonLine {
 public:
  JsonLine& Str(std::string_view key, std::string_view value);
  JsonLine& Int(std::string_view key, long long value);
  JsonLine& Bool(std::string_view key, bool value);
  JsonLine& Null(std::string_view key);
  // A value already in JSON form (arrays of objects).
  JsonLine& Raw(std::string_view key, std::string_view json);
  std::string Finish() const { return text_ + "}"; }

  static std::string Quote(std::string_view s);

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

// Thread-safe; without a path every write is dropped.
class Journal {
 public:
  explicit Journal(const std::filesystem::path& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void Write(const JsonLine& line);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace standin
