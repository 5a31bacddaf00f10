// One log file, open for the writes of a run: never through a symbolic link, never blocking on a
// FIFO or a device, written only when it is a regular file, each write reaching the file at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ortanvel {

enum class LogFileStatus {
  Open,        // a regular file, ready for writing
  Absent,      // appending, and there is no file
  NotRegular,  // a symbolic link, a FIFO, a device or a directory: never written
  Failed,      // anything else (no permission, no space)
};

class LogFile {
 public:
  enum class Mode { Truncate, Append };
  // Truncate creates the file (private to its owner on POSIX) or empties it; Append opens an
  // existing file only, so a log that could not be created stays absent.
  LogFile(const std::string& path, Mode mode);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  LogFileStatus status() const noexcept { return status_; }
  // False when the file is not open or the bytes could not all be written.
  bool Write(std::string_view bytes) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  LogFileStatus status_ = LogFileStatus::Failed;
};

}  // namespace ortanvel
