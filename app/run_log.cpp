// The run log: the two panes, the two files, their header and each line's time stamp.
#include "app/run_log.h"

#include <fstream>

#include "app/log_file_text.h"

namespace ortanvel {
namespace {

constexpr std::string_view kHeader = "Compatível com a versão 8.xxxxx do QLM";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHiddenSecret = "****";

// Opens for appending only when the file exists: a log that could not be created stays absent.
void AppendLine(const std::string& path, std::string_view line) noexcept {
  try {
    std::ofstream file(path, std::ios::binary | std::ios::in | std::ios::ate);
    if (!file) return;
    const std::string text = ToLogFileText(line);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.write(kLineEnd.data(), static_cast<std::streamsize>(kLineEnd.size()));
  } catch (...) {
    // A lost file line must never stop the run; the panes still have it.
  }
}

std::vector<std::string> SecretsOf(const Settings& settings) {
  std::vector<std::string> secrets;
  for (const auto* secret : {&settings.config_password, &settings.site_password,
                             &settings.site_password_alternate, &settings.sync_password}) {
    if (*secret && !(*secret)->empty()) secrets.push_back(**secret);
  }
  return secrets;
}

// A server may echo a statement's text in its message (an identifier it does not know, a token it
// cannot parse), and the sync password is written into statement texts: no secret is logged.
std::string WithoutSecrets(std::string_view message, const std::vector<std::string>& secrets) {
  std::string text(message);
  for (const std::string& secret : secrets) {
    for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
      text.replace(at, secret.size(), kHiddenSecret);
      at += kHiddenSecret.size();
    }
  }
  return text;
}

}  // namespace

void LogPane::Add(std::string_view line) {
  std::string entry(line);
  entry += kLineEnd;
  text_ += entry;
  shell_.ShowPaneLine(pane_, entry);
}

FormRunLog::FormRunLog(Shell& shell, const Clock& clock, const Settings& settings)
    : Memo1(shell, Pane::Memo1),
      Memo2(shell, Pane::Memo2),
      shell_(shell),
      clock_(clock),
      secrets_(SecretsOf(settings)) {}

void FormRunLog::ResetLogFiles() {
  try {
    std::ofstream log(LogFileName, std::ios::binary | std::ios::trunc);
    if (!log) return;
    std::ofstream err(ErrFileName, std::ios::binary | std::ios::trunc);
    if (!err) return;
    const std::string header = ToLogFileText(kHeader) + std::string(kLineEnd);
    log.write(header.data(), static_cast<std::streamsize>(header.size()));
    if (!log) return;
    err.write(header.data(), static_cast<std::streamsize>(header.size()));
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
    const std::string text = WithoutSecrets(message, secrets_);
    const auto stamped = [&] { return FormatLogTimestamp(clock_.Now()) + " " + text; };
    if (flag == "S") {
      Memo2.Add(stamped());
      AppendLine(ErrFileName, stamped());
    }
    Memo1.Add(stamped());
    AppendLine(LogFileName, stamped());
  } catch (...) {
    // Out of memory at worst; the run log never raises.
  }
}

}  // namespace ortanvel
