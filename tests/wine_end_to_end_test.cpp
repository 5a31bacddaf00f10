// The Windows build's whole run under Wine on the demo site (two stand-ins reached through Wine's
// odbc32, the host's unixODBC and FreeTDS): the same log, database effects and report rows as the
// Linux build's.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/demo_site.h"
#include "tests/support/site_fixture.h"
#include "tests/support/wine.h"

namespace ortanvel::testing {
namespace {

using namespace std::chrono_literals;

// The Windows build writes its log files in code page 1252; the demo's texts need only its
// Latin-1 range.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

TEST(WineEndToEnd, FirstRunThenSecondRunAtOnce) {
  if (const std::string reason = WineSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  Site site;
  ScratchDir dir;
  // The host's FreeTDS, named as unixODBC knows it; Wine's odbc32 hands the connection over.
  const auto settings =
      dir.Write("settings/ortanvel.conf", site.SettingsFileText("driver = FreeTDS\n"), 0600);
  const auto work = dir.path() / "site";
  std::filesystem::create_directories(work);
  WineSession session;

  ExpectFirstAndSecondRun(site, [&] {
    ProgramRun run;
    run.process = session.Run(WindowsProgram(), site.Arguments(), work,
                              {{"ORTANVEL_SETTINGS", WindowsPath(settings)}}, 180s);
    if (auto log = ReadFileText(work / "Ortanvel.LOG")) run.log = Latin1ToUtf8(*log);
    if (auto err = ReadFileText(work / "Ortanvel.ERR")) run.err = Latin1ToUtf8(*err);
    return run;
  });
}

}  // namespace
}  // namespace ortanvel::testing
