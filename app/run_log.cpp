// The run log: the two panes, the two files, their header and each line's time stamp.
#include "app/run_log.h"

#include <cstdio>

#include "app/log_file.h"
#include "app/log_file_text.h"

namespace ortanvel {
namespace {

constexpr std::string_view kHeader = "Compatível com a versão 8.xxxxx do QLM";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

void LogPane::Add(std::string_view line) {
  std::string entry(line);
  entry += kLineEnd;
  text_ += entry;
  shell_.ShowPaneLine(pane_, entry);
}

FormRunLog::FormRunLog(Shell& shell, const Clock& clock)
    : Memo1(shell, Pane::Memo1), Memo2(shell, Pane::Memo2), shell_(shell), clock_(clock) {}

void FormRunLog::NoteNotRegular(const std::string& path) noexcept {
  try {
    if (!noted_.insert(path).second) return;
    const std::string note = "Ortanvel: " + path +
                             " is not a regular file (a symbolic link, a FIFO or a device); no "
                             "line of this run is written to it.\n";
    std::fputs(note.c_str(), stderr);
  } catch (...) {
  }
}

FormRunLog::~FormRunLog() = default;

LogFile& FormRunLog::Open(OpenFile& file, const std::string& path, LogFile::Mode mode) {
  file.path = path;
  file.file = std::make_unique<LogFile>(path, mode);
  if (file.file->status() == LogFileStatus::NotRegular) NoteNotRegular(path);
  return *file.file;
}

// The file stays open for the lines after: one write a line. A file the reset did not open is
// opened for appending at its first line, and only when it exists: a log that could not be
// created stays absent.
void FormRunLog::AppendLine(OpenFile& file, const std::string& path,
                            std::string_view line) noexcept {
  try {
    if (!file.file || file.path != path) Open(file, path, LogFile::Mode::Append);
    file.file->Write(ToLogFileText(line) + std::string(kLineEnd));
  } catch (...) {
    // A lost file line must never stop the run; the panes still have it.
  }
}

void FormRunLog::ResetLogFiles() {
  if (!WriteFiles) return;
  try {
    log_file_ = {};
    err_file_ = {};
    LogFile& log = Open(log_file_, LogFileName, LogFile::Mode::Truncate);
    if (log.status() != LogFileStatus::Open) return;
    LogFile& err = Open(err_file_, ErrFileName, LogFile::Mode::Truncate);
    if (err.status() != LogFileStatus::Open) return;
    const std::string header = ToLogFileText(kHeader) + std::string(kLineEnd);
    if (!log.Write(header)) return;
    err.Write(header);
  } catch (...) {
    // Silent by design: a run without log files still fills its panes and its report.
  }
}

void FormRunLog::AddLogLine(std::string_view flag, std::string_view message) {
  try {
    shell_.ProcessMessages();
  } catch (...) {
  }
  try {
    const auto stamped = [&] {
      return FormatLogTimestamp(clock_.Now()) + " " + std::string(message);
    };
    if (flag == "S") {
      Memo2.Add(stamped());
      if (WriteFiles) AppendLine(err_file_, ErrFileName, stamped());
      error_lines_.push_back(stamped());
    }
    Memo1.Add(stamped());
    if (WriteFiles) AppendLine(log_file_, LogFileName, stamped());
    if (echo_) echo_(flag == "S", stamped());
  } catch (...) {
    // Out of memory at worst; the run log never raises.
  }
}

}  // namespace ortanvel
