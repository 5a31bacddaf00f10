// A file written whole or not at all, and never through a name someone else planted: the text goes
// to a fresh temporary file beside the target, created exclusively, which is then renamed over
// the target. A symbolic link or FIFO at the target is replaced, never written through or waited
// on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ortanvel {

enum class FileReaders {
  Owner,     // 0600: the text may hold statement texts and server messages
  Everyone,  // 0644: counts only, for a monitoring agent of another user
};

// Throws std::runtime_error naming the file and the reason when it cannot (a full disk, a
// read-only or missing folder, a directory at the target); the target is then left as it was and
// no temporary file stays behind.
void WriteWholeFile(const std::filesystem::path& path, std::string_view text, FileReaders readers);

// The whole text of `path` when it is a regular file; nullopt when it is missing, is no regular
// file (a link is not followed, a FIFO not waited on) or cannot be read.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path);

namespace whole_file_detail {
// A fresh name beside `path` that nobody could have guessed in advance: `path`.<random>.tmp.
std::filesystem::path TemporaryName(const std::filesystem::path& path);
}  // namespace whole_file_detail

}  // namespace ortanvel
