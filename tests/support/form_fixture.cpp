// The pieces for driving the main form in-process.
#include "tests/support/form_fixture.h"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "tests/support/phase_selection.h"

namespace ortanvel::testing {

// `month` counts from 1, while std::tm counts months from 0 and years from 1900: March 2024 is
// stored as 2 and 124. timegm reads the fields as UTC whatever TZ says.
std::chrono::system_clock::time_point UtcTime(int year, int month, int day, int hour, int minute,
                                              int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

// Changes the whole process and is not undone, so later tests in the same process see it too.
void UseUtcAndClassicLocale() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::setlocale(LC_ALL, "C");
}

RunPhases QuietPhases() {
  return WithIdleSteps({}, &RunPhases::OpenConfiguration, &RunPhases::OpenSiteConnection,
                       &RunPhases::RefreshDictionary, &RunPhases::RefreshUsers,
                       &RunPhases::AlignSchema, &RunPhases::RunOneTimeScripts,
                       &RunPhases::RewriteInstructions, &RunPhases::RunSyncStatements,
                       &RunPhases::SendRunReport, &RunPhases::CloseAll);
}

// "a\r\nb" gives "a" and "b<no CRLF>", "a\r\n" gives just "a", and an empty text gives no lines.
std::vector<std::string> SplitCrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(std::string(text) + "<no CRLF>");
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& path)
    : previous_(std::filesystem::current_path()) {
  // If this throws, the destructor does not run, and the directory has not changed.
  std::filesystem::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  // The overload with an error code does not throw on a failed change; an exception leaving a
  // destructor would end the process.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace ortanvel::testing
