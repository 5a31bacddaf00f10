// Log files on Windows: a file stream in binary mode, flushed after each write.
#include <filesystem>
#include <fstream>

#include "app/log_file.h"
#include "db/text.h"

namespace ortanvel {

struct LogFile::Impl {
  std::ofstream stream;
};

LogFile::LogFile(const std::string& path, Mode mode) : impl_(std::make_unique<Impl>()) {
  const std::filesystem::path file(ToUtf16(path));
  // Opening for reading as well fails on a missing file: appending never creates one.
  impl_->stream.open(file, mode == Mode::Truncate
                               ? std::ios::binary | std::ios::trunc
                               : std::ios::binary | std::ios::in | std::ios::ate);
  status_ = impl_->stream ? LogFileStatus::Open : LogFileStatus::Failed;
}

LogFile::~LogFile() = default;

bool LogFile::Write(std::string_view bytes) noexcept {
  if (status_ != LogFileStatus::Open) return false;
  try {
    impl_->stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    impl_->stream.flush();
    return static_cast<bool>(impl_->stream);
  } catch (...) {
    return false;
  }
}

}  // namespace ortanvel
