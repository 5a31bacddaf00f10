// WriteWholeFile on Windows: CreateFileW(CREATE_NEW) of a fresh name, which never opens what exists
// (a planted link included), then MoveFileExW over the target.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/whole_file.h"
#include "app/win32_handles.h"

namespace ortanvel {
namespace {

// Reads GetLastError itself, so it must run before any clean-up call that could replace the code.
std::runtime_error Failure(const std::filesystem::path& path, const std::string& what) {
  return std::runtime_error("cannot write " + path.string() + ": " + what + " (error " +
                            std::to_string(GetLastError()) + ")");
}

}  // namespace

// Who may read it follows the folder's permissions, as for the log files: `readers` decides only
// POSIX modes.
void WriteWholeFile(const std::filesystem::path& path, std::string_view text, FileReaders) {
  std::filesystem::path temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = whole_file_detail::TemporaryName(path);
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 16))
      throw Failure(path, "cannot create");
  }
  // Taken over only after the loop: UniqueHandle treats just null as empty, so it would try to
  // close INVALID_HANDLE_VALUE.
  UniqueHandle owner(file);
  for (std::size_t done = 0; done < text.size();) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so the text goes out in pieces of at most 1 MiB: 2.5 MiB
    // goes as 1, 1 and 0.5 when each call writes its full piece.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    if (!WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0) {
      const std::runtime_error error = Failure(path, "cannot write");
      owner.reset();
      DeleteFileW(temporary.c_str());
      throw error;
    }
    done += written;
  }
  // The file was opened with share mode 0, so it must be closed before MoveFileExW can rename it.
  owner.reset();
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::runtime_error error = Failure(path, "cannot replace it");
    DeleteFileW(temporary.c_str());
    throw error;
  }
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status looks at a link itself, not its target; a missing path or an error gives a type
  // that is not regular, without throwing.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  // For an empty file this sets failbit on `text`, but str() still returns an empty string, unlike
  // the nullopt of a missing file.
  text << file.rdbuf();
  return text.str();
}

}  // namespace ortanvel
