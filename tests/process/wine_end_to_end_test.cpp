// The Windows build's whole run under Wine on the demo site (two stand-ins reached through Wine's
// odbc32, the host's unixODBC and FreeTDS): the same log, database effects and report rows as the
// Linux build's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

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

std::string WithoutStamps(const std::string& text) {
  static const std::regex stamp(R"(\d\d?/\d\d?/\d{2,4} \d\d?:\d\d:\d\d( [AP]M)? )");
  return std::regex_replace(text, stamp, "");
}

// The preview of the Windows build: the script of the Linux build's preview on its standard
// output, its log on standard error, no log file and no change on the servers.
TEST(WineEndToEnd, PreviewPrintsTheScriptOfTheLinuxBuild) {
  if (const std::string reason = WineSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
  Site site;
  ScratchDir dir;
  const auto settings =
      dir.Write("settings/ortanvel.conf", site.SettingsFileText("driver = FreeTDS\n"), 0600);
  const auto work = dir.path() / "site";
  std::filesystem::create_directories(work);
  std::vector<std::string> arguments = {"--dry-run"};
  for (const std::string& argument : site.Arguments()) arguments.push_back(argument);

  ProgramSpec spec;
  spec.arguments = arguments;
  std::filesystem::create_directories(dir.path() / "linux");
  const ProgramRun linux_preview = RunProgram(site, dir.path() / "linux", spec);
  ProcessResult windows_preview;
  {
    WineSession session;
    windows_preview = session.Run(WindowsProgram(), arguments, work,
                                  {{"ORTANVEL_SETTINGS", WindowsPath(settings)}}, 180s);
  }

  EXPECT_EQ(windows_preview.exit_code, 0);
  EXPECT_THAT(windows_preview.out, ::testing::HasSubstr("-- schema: add column CLIENTES.CIDADE\n"));
  // The report's LOG holds the log lines with their stamps, the form of each platform's.
  EXPECT_EQ(WithoutStamps(windows_preview.out), WithoutStamps(linux_preview.process.out));
  EXPECT_THAT(windows_preview.err, ::testing::HasSubstr("Conexão com QLM_CONFIG Estabelecida"));
  EXPECT_TRUE(std::filesystem::is_empty(work)) << "no log file, no lock file";
  EXPECT_THAT(site.LocalColumn(Site::kLocalData, "SELECT SCRIPT FROM SCRIPT_EXECUTADOS"),
              ::testing::IsEmpty());
  EXPECT_THAT(site.Reports(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace ortanvel::testing
