// The run log of the main form: every line in Memo1 and Ortanvel.LOG, error lines also in Memo2
// and Ortanvel.ERR, each with its time stamp.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/clock.h"
#include "app/log_file.h"
#include "app/shell.h"
#include "sync/run_context.h"

namespace ortanvel {

// A multi-line pane: keeps its whole text (each line ended by CR LF, the last one included) and
// mirrors every line to the shell's control.
class LogPane {
 public:
  LogPane(Shell& shell, Pane pane) : shell_(shell), pane_(pane) {}
  void Add(std::string_view line);
  const std::string& Text() const noexcept { return text_; }

 private:
  Shell& shell_;
  Pane pane_;
  std::string text_;
};

class FormRunLog final : public RunLog {
 public:
  // Lines are logged as given: the run hides password pieces in the foreign text it passes.
  FormRunLog(Shell& shell, const Clock& clock);
  ~FormRunLog() override;
  FormRunLog(const FormRunLog&) = delete;
  FormRunLog& operator=(const FormRunLog&) = delete;

  void ResetLogFiles() override;
  void AddLogLine(std::string_view flag, std::string_view message) override;
  const std::string& LogText() const override { return Memo1.Text(); }
  const std::string& ErrorText() const override { return Memo2.Text(); }
  // The run's error lines as logged (time stamp, message, passwords hidden), one entry each.
  const std::vector<std::string>& ErrorLines() const noexcept { return error_lines_; }

  // Called with every line as it is logged (error: flag "S"); the terminal view.
  using LineEcho = std::function<void(bool error, std::string_view line)>;
  void SetEcho(LineEcho echo) { echo_ = std::move(echo); }

  LogPane Memo1;
  LogPane Memo2;
  std::string LogFileName = "Ortanvel.LOG";
  std::string ErrFileName = "Ortanvel.ERR";
  // False: the two files are neither reset nor written (a preview leaves those of the last run).
  bool WriteFiles = true;

 private:
  // A log file held open from its first use to the end of the run, under the path it was opened by.
  struct OpenFile {
    std::string path;
    std::unique_ptr<LogFile> file;
  };
  LogFile& Open(OpenFile& file, const std::string& path, LogFile::Mode mode);
  // Writes `line` to the file, or notes once on standard error that the file is no regular file.
  void AppendLine(OpenFile& file, const std::string& path, std::string_view line) noexcept;
  void NoteNotRegular(const std::string& path) noexcept;

  Shell& shell_;
  const Clock& clock_;
  std::set<std::string> noted_;  // files already noted as not regular
  std::vector<std::string> error_lines_;
  LineEcho echo_;
  OpenFile log_file_, err_file_;
};

}  // namespace ortanvel
