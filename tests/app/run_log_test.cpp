// The run log: header, stamped lines, the error flag, the panes, and file failures that never
// reach the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/POrtanvel.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_process.h"

namespace ortanvel {
namespace {

using ::testing::ElementsAre;
using testing::FixedClock;
using testing::ReadFileText;
using testing::RecordingShell;
using testing::SplitCrLfLines;

// The header carries no stamp and no line end; the expectations below add the CR LF that the files
// hold after it.
const std::string kHeader = "Compatível com a versão 8.xxxxx do QLM";
const std::string kStamp = "12/18/26 12:37:01";  // the fixture's clock under the classic locale

// The declaration order matters: cwd_ is built from dir_, so dir_ comes first. A form made in a
// test body is destroyed before the fixture's members, so the shell and clock handed to it outlive
// it.
class RunLogTest : public ::testing::Test {
 protected:
  RunLogTest() : cwd_(dir_.path()) { testing::UseUtcAndClassicLocale(); }

  std::unique_ptr<TFOrtanvel> MakeForm(RunPhases phases = testing::QuietPhases()) {
    return std::make_unique<TFOrtanvel>(shell_, clock_, std::move(phases), Settings{},
                                        std::vector<std::string>{"cfgserver", "DICT"});
  }
  // Gives nullopt when the file is absent and "" when it exists but is empty; the tests of a
  // refused reset depend on telling the two apart.
  std::optional<std::string> LogFile() const { return ReadFileText(dir_.path() / "Ortanvel.LOG"); }
  std::optional<std::string> ErrFile() const { return ReadFileText(dir_.path() / "Ortanvel.ERR"); }

  testing::ScratchDir dir_;
  testing::ScopedWorkingDirectory cwd_;
  RecordingShell shell_;
  FixedClock clock_{testing::UtcTime(2026, 12, 18, 12, 37, 1)};
};

// Both files start with text from before, so a reset that appended would leave that text ahead of
// the header and break the exact comparison.
TEST_F(RunLogTest, ResetTruncatesBothFilesToTheHeader) {
  dir_.Write("Ortanvel.LOG", "old log of an earlier run\r\n");
  dir_.Write("Ortanvel.ERR", "old errors\r\n");
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  EXPECT_EQ(LogFile(), kHeader + "\r\n");
  EXPECT_EQ(ErrFile(), kHeader + "\r\n");
  // The header is for the files only.
  EXPECT_EQ(form->Log.Memo1.Text(), "");
  EXPECT_EQ(form->Log.Memo2.Text(), "");
}

// `name` becomes the suffix of the generated test's name, where googletest takes only letters,
// digits and underscores, and no duplicates. The flag itself can therefore be empty or hold
// blanks.
struct FlagCase {
  const char* name;
  std::string flag;
  bool error_line;
};
// googletest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

// The near misses each rule out a looser comparison: "s" ignoring case, " S" and "S " trimming
// blanks, "SS" and "Sim" looking at the first letter alone.
const std::vector<FlagCase> kFlagCases = {
    {"UpperS", "S", true}, {"N", "N", false},       {"LowerS", "s", false},  {"Empty", "", false},
    {"SS", "SS", false},   {"BlankS", " S", false}, {"SBlank", "S ", false}, {"Sim", "Sim", false},
};

class RunLogFlagTest : public RunLogTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(RunLogFlagTest, OnlyExactSIsAnErrorLine) {
  const FlagCase& c = GetParam();
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  // The message speaks of a failure under each flag, so the outcome can depend on the flag alone
  // and not on the wording.
  form->Log.AddLogLine(c.flag, "Conexão falhou");
  const std::string line = kStamp + " Conexão falhou";

  EXPECT_EQ(LogFile(), kHeader + "\r\n" + line + "\r\n");
  EXPECT_EQ(form->Log.Memo1.Text(), line + "\r\n");
  // The log file and Memo1 get the line in either case; the flag decides only whether the error
  // file and Memo2 get a copy.
  if (c.error_line) {
    EXPECT_EQ(ErrFile(), kHeader + "\r\n" + line + "\r\n");
    EXPECT_EQ(form->Log.Memo2.Text(), line + "\r\n");
  } else {
    EXPECT_EQ(ErrFile(), kHeader + "\r\n");
    EXPECT_EQ(form->Log.Memo2.Text(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, RunLogFlagTest, ::testing::ValuesIn(kFlagCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A time of exactly 00:00:00 is stamped with the date alone, and one second later the time is
// back. Code that splits stamped lines cannot count on a time being there.
TEST_F(RunLogTest, MidnightLeavesOutTheTime) {
  clock_.Set(testing::UtcTime(2026, 12, 18, 0, 0, 0));
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  form->Log.AddLogLine("N", "meia-noite");
  // The form already exists here, so the second stamp shows that the clock is asked again for a
  // later line rather than read once at construction.
  clock_.Set(testing::UtcTime(2026, 12, 18, 0, 0, 1));
  form->Log.AddLogLine("N", "um segundo depois");
  EXPECT_THAT(SplitCrLfLines(form->Log.Memo1.Text()),
              ElementsAre("12/18/26 meia-noite", "12/18/26 00:00:01 um segundo depois"));
  EXPECT_EQ(LogFile(),
            kHeader + "\r\n12/18/26 meia-noite\r\n12/18/26 00:00:01 um segundo depois\r\n");
}

TEST_F(RunLogTest, EmbeddedCarriageReturnsAreKeptEverywhere) {
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  const std::string message = "Erro na tabela X\rcoluna A\rcoluna B\r";
  form->Log.AddLogLine("S", message);
  // The message ends in a CR of its own, which stays in front of the line's CR LF: the expected
  // text ends in CR CR LF. Trimming the message or normalising its line ends would fail here.
  const std::string expected = kStamp + " " + message + "\r\n";
  EXPECT_EQ(LogFile(), kHeader + "\r\n" + expected);
  EXPECT_EQ(ErrFile(), kHeader + "\r\n" + expected);
  EXPECT_EQ(form->Log.Memo1.Text(), expected);
  EXPECT_EQ(form->Log.Memo2.Text(), expected);
}

// No reset is done here, so the panes are shown to fill without log files.
TEST_F(RunLogTest, PanesKeepEveryLineEndedByCrLfInCallOrder) {
  auto form = MakeForm();
  form->Log.AddLogLine("N", "um");
  form->Log.AddLogLine("S", "dois");
  // An empty message still makes a line: the stamp, the separating blank and the CR LF.
  form->Log.AddLogLine("N", "");
  form->Log.AddLogLine("S", "quatro");
  EXPECT_EQ(form->Log.Memo1.Text(),
            kStamp + " um\r\n" + kStamp + " dois\r\n" + kStamp + " \r\n" + kStamp + " quatro\r\n");
  EXPECT_EQ(form->Log.Memo2.Text(), kStamp + " dois\r\n" + kStamp + " quatro\r\n");

  // The shell was shown the same lines, each already ended, error lines in Memo2 first.
  std::vector<std::string> shown;
  // The pane's number is put before the text so that one list checks both the order of the calls
  // and the pane each went to.
  for (const auto& s : shell_.shown) {
    shown.push_back((s.pane == Pane::Memo1 ? "1:" : "2:") + s.text);
  }
  // Four lines give six calls, since the two error lines are shown in both panes. The pump count
  // below stays at four: it follows the lines, not the panes.
  EXPECT_THAT(shown, ElementsAre("1:" + kStamp + " um\r\n", "2:" + kStamp + " dois\r\n",
                                 "1:" + kStamp + " dois\r\n", "1:" + kStamp + " \r\n",
                                 "2:" + kStamp + " quatro\r\n", "1:" + kStamp + " quatro\r\n"));
  // Messages are pumped once per line.
  EXPECT_EQ(shell_.pumps, 4);
}

// An error line is used because it would go to both files; adding it creates neither, so only the
// reset brings them into being.
TEST_F(RunLogTest, WithoutResetNoFileIsCreated) {
  auto form = MakeForm();
  form->Log.AddLogLine("S", "sem arquivos");
  EXPECT_EQ(LogFile(), std::nullopt);
  EXPECT_EQ(ErrFile(), std::nullopt);
  EXPECT_EQ(form->Log.Memo2.Text(), kStamp + " sem arquivos\r\n");
}

TEST_F(RunLogTest, BlockedErrorFileStopsOnlyItsOwnLines) {
  // A directory in the way of Ortanvel.ERR stops its creation even for root.
  std::filesystem::create_directory(dir_.path() / "Ortanvel.ERR");
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  // The reset is one block: the error file failing leaves the log file created but unheaded.
  EXPECT_EQ(LogFile(), "");
  form->Log.AddLogLine("S", "erro");
  form->Log.AddLogLine("N", "linha");
  // The failed reset does not close the log file: later lines still go into it, directly from its
  // first byte because the header was never written. The error line appears here too, though its
  // own file is blocked.
  EXPECT_EQ(LogFile(), kStamp + " erro\r\n" + kStamp + " linha\r\n");
  EXPECT_EQ(form->Log.Memo2.Text(), kStamp + " erro\r\n");
  EXPECT_EQ(form->Log.Memo1.Text(), kStamp + " erro\r\n" + kStamp + " linha\r\n");
}

// The files stay open from the reset to the run's end: a link put in place of a log file during
// the run is never written through, and every line lands in the file the run started.
TEST_F(RunLogTest, LinesGoOnToTheFilesTheResetOpened) {
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  form->Log.AddLogLine("S", "antes");
  // The victim has known contents, so a line written through either link would show up as a change
  // to it.
  dir_.Write("victim.txt", "intocado\r\n");
  for (const char* name : {"Ortanvel.LOG", "Ortanvel.ERR"}) {
    // A rename changes the name but not the file behind it, so a handle opened by the reset still
    // leads to the .old file. Reopening by name for a line would follow the new link instead.
    std::filesystem::rename(dir_.path() / name, dir_.path() / (std::string(name) + ".old"));
    std::filesystem::create_symlink(dir_.path() / "victim.txt", dir_.path() / name);
  }
  form->Log.AddLogLine("S", "depois");
  EXPECT_EQ(ReadFileText(dir_.path() / "victim.txt"), "intocado\r\n");
  // The one flag "S" sends both lines to both files, so a single expected text serves for the two
  // comparisons.
  const std::string lines = kHeader + "\r\n" + kStamp + " antes\r\n" + kStamp + " depois\r\n";
  EXPECT_EQ(ReadFileText(dir_.path() / "Ortanvel.LOG.old"), lines);
  EXPECT_EQ(ReadFileText(dir_.path() / "Ortanvel.ERR.old"), lines);
}

// ---- log files that are not regular files ------------------------------------------------------

TEST_F(RunLogTest, CreatedFilesArePrivateToTheirOwner) {
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  for (const char* name : {"Ortanvel.LOG", "Ortanvel.ERR"}) {
    struct stat info {};
    ASSERT_EQ(::stat((dir_.path() / name).c_str(), &info), 0) << name;
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits, so a stray special bit fails as well. Mode 0600 is read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
  }
}

struct SpecialFileCase {
  const char* name;
  const char* file;  // Ortanvel.LOG or Ortanvel.ERR
  // Puts the special file in place; returns a file that must stay as it was ("" for none).
  std::function<std::filesystem::path(const testing::ScratchDir&, const std::string&)> make;
};
void PrintTo(const SpecialFileCase& c, std::ostream* os) { *os << c.name; }

// Returns the link's target and not the link, so that the test compares the contents a write
// through the link would have changed.
std::filesystem::path LinkToVictim(const testing::ScratchDir& dir, const std::string& file) {
  const auto victim = dir.Write("victim/precious.txt", "precious\n", 0644);
  std::filesystem::create_symlink(victim, dir.path() / file);
  return victim;
}

const std::vector<SpecialFileCase> kSpecialFileCases = {
    {"LogLinkToAnotherFile", "Ortanvel.LOG", LinkToVictim},
    {"ErrLinkToAnotherFile", "Ortanvel.ERR", LinkToVictim},
    {"DanglingLogLink", "Ortanvel.LOG",
     [](const testing::ScratchDir& dir, const std::string& file) {
       // The target does not exist, so its text is nullopt before the run and has to be nullopt
       // afterwards too.
       std::filesystem::create_symlink(dir.path() / "victim/new.txt", dir.path() / file);
       return dir.path() / "victim/new.txt";
     }},
    {"LogFifoWithoutReader", "Ortanvel.LOG",
     [](const testing::ScratchDir& dir, const std::string& file) {
       // Opening a FIFO for writing in blocking mode waits for a reader, so a log that opened it
       // that way would hang the test. The throw stands in for an ASSERT, which cannot be used in
       // a function that returns a value.
       if (::mkfifo((dir.path() / file).c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
       return std::filesystem::path();
     }},
    {"ErrFifoWithoutReader", "Ortanvel.ERR",
     [](const testing::ScratchDir& dir, const std::string& file) {
       if (::mkfifo((dir.path() / file).c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
       return std::filesystem::path();
     }},
    {"LogDirectory", "Ortanvel.LOG",
     [](const testing::ScratchDir& dir, const std::string& file) {
       std::filesystem::create_directory(dir.path() / file);
       return std::filesystem::path();
     }},
};

class SpecialLogFileTest : public RunLogTest,
                           public ::testing::WithParamInterface<SpecialFileCase> {};

TEST_P(SpecialLogFileTest, NeverWrittenThePanesGetEveryLineNotedOnce) {
  const SpecialFileCase& c = GetParam();
  const std::filesystem::path untouched = c.make(dir_, c.file);
  // An empty path means the case has no target to protect, and the comparison after the run is
  // then left out.
  const std::optional<std::string> before =
      untouched.empty() ? std::nullopt : ReadFileText(untouched);

  ::testing::internal::CaptureStderr();
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  // Two error lines and one plain line follow the refused reset, so a log that tried the refused
  // file again for a later line would note it a second time.
  form->Log.AddLogLine("S", "erro um");
  form->Log.AddLogLine("N", "linha");
  form->Log.AddLogLine("S", "erro dois");
  const std::string notes = ::testing::internal::GetCapturedStderr();

  if (!untouched.empty()) {
    EXPECT_EQ(ReadFileText(untouched), before) << "written through a link";
  }
  EXPECT_THAT(SplitCrLfLines(form->Log.Memo1.Text()),
              ElementsAre(kStamp + " erro um", kStamp + " linha", kStamp + " erro dois"));
  EXPECT_THAT(SplitCrLfLines(form->Log.Memo2.Text()),
              ElementsAre(kStamp + " erro um", kStamp + " erro dois"));
  const std::string note = std::string("Ortanvel: ") + c.file + " is not a regular file";
  EXPECT_THAT(notes, ::testing::StartsWith(note)) << notes;
  // The note is known to start at position 0, so a search from position 1 finds only a repetition
  // of it.
  EXPECT_EQ(notes.find(note, 1), std::string::npos) << "noted more than once: " << notes;
  // The reset is one block in the order log, error, headers: a refused error file leaves the
  // log file created but without its header; a refused log file stops the block before the other.
  if (std::string(c.file) == "Ortanvel.ERR") {
    EXPECT_EQ(LogFile(),
              kStamp + " erro um\r\n" + kStamp + " linha\r\n" + kStamp + " erro dois\r\n");
  } else {
    // The error file was never opened, so even the two error lines above must not have created it.
    EXPECT_EQ(ErrFile(), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SpecialLogFileTest, ::testing::ValuesIn(kSpecialFileCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A FIFO that someone reads: the open succeeds, the file is still no regular file.
TEST_F(RunLogTest, FifoWithAReaderIsNotWritten) {
  const auto fifo = dir_.path() / "Ortanvel.LOG";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With O_NONBLOCK the read end opens at once, although nobody writes yet. It stays open through
  // the run so that a writer's open would succeed and only the file type check can refuse the
  // FIFO.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::testing::internal::CaptureStderr();
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  form->Log.AddLogLine("N", "linha");
  ::testing::internal::GetCapturedStderr();
  char buffer[64];
  // read gives 0 when no writer has the FIFO open and -1 when one does but has sent nothing; both
  // mean that no line arrived. A positive count is text from the log.
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "a line went into the FIFO";
  ::close(reader);
  EXPECT_THAT(SplitCrLfLines(form->Log.Memo1.Text()), ElementsAre(kStamp + " linha"));
}

// ---- a working directory that takes no file
// ------------------------------------------------------

enum class Unwritable { ReadOnlyMode, Removed };
const char* NameOf(Unwritable u) {
  return u == Unwritable::ReadOnlyMode ? "ReadOnlyMode" : "Removed";
}
void PrintTo(Unwritable u, std::ostream* os) { *os << NameOf(u); }

// Not built on RunLogTest, since the test has to enter a directory that it then makes read-only or
// removes.
class UnwritableDirectoryTest : public ::testing::TestWithParam<Unwritable> {
 protected:
  void SetUp() override { testing::UseUtcAndClassicLocale(); }
};

TEST_P(UnwritableDirectoryTest, RunCompletesWithPanesFullAndNoFile) {
  testing::ScratchDir scratch;
  const auto work = scratch.path() / "work";
  std::filesystem::create_directory(work);
  // The directory is entered while it is still ordinary; once removed, it could no longer be
  // entered by its path.
  testing::ScopedWorkingDirectory cwd(work);
  if (GetParam() == Unwritable::ReadOnlyMode) {
    // Mode 0555 still lets the directory be entered and listed, but no file can be created in it.
    ASSERT_EQ(::chmod(work.c_str(), 0555), 0);
    // root writes through the mode; then this case proves nothing.
    if (std::ofstream probe("probe"); probe) {
      probe.close();
      std::filesystem::remove(work / "probe");
      GTEST_SKIP() << "the directory's mode does not stop this user";
    }
  } else {
    // Files cannot be created in a removed directory, whoever asks.
    std::filesystem::remove(work);
  }

  RecordingShell shell;
  FixedClock clock(testing::UtcTime(2026, 12, 18, 12, 37, 1));
  // The phases hold a reference to this list, so it is declared before the form that takes them
  // over and outlives it.
  std::vector<std::string> trace;
  RunPhases phases = testing::QuietPhases();
  phases.OpenConfiguration = [&](RunContext& context) {
    context.log().AddLogLine("N", "Conectando ao QLM_CONFIG");
    context.log().AddLogLine("N", "Conexão com QLM_CONFIG Estabelecida");
  };
  // A phase that fails in mid-run puts an error line in the panes and checks that the report and
  // the closing still follow.
  phases.AlignSchema = [](RunContext&) { throw std::runtime_error("sem tabela"); };
  phases.SendRunReport = [&](RunContext&) { trace.push_back("report"); };
  phases.CloseAll = [&](RunContext&) { trace.push_back("close"); };
  TFOrtanvel form(shell, clock, std::move(phases), Settings{}, {"cfg", "DICT"});
  // The timer's handler carries out the whole run before it returns, so the expectations can
  // follow directly.
  form.Timer1Timer();

  EXPECT_THAT(trace, ElementsAre("report", "close"));
  EXPECT_EQ(shell.close_requests, 1);
  // The summary beside the log files cannot be written either, and the panes say so.
  const auto summary_line = ::testing::StartsWith(
      kStamp + " Resumo da Execução (Ortanvel.json) Não Gravado: cannot write Ortanvel.json");
  EXPECT_THAT(SplitCrLfLines(form.Log.Memo1.Text()),
              ElementsAre(kStamp + " Conectando ao QLM_CONFIG",
                          kStamp + " Conexão com QLM_CONFIG Estabelecida",
                          kStamp + " Erro Durante a Atualização da Base Conforme Dicionário "
                                   "sem tabela",
                          summary_line));
  // The summary's failure is an error line as well, so Memo2 holds two of Memo1's four lines, in
  // the same order.
  EXPECT_THAT(SplitCrLfLines(form.Log.Memo2.Text()),
              ElementsAre(kStamp + " Erro Durante a Atualização da Base Conforme Dicionário "
                                   "sem tabela",
                          summary_line));
  // Left out for the removed directory, where is_empty would throw because the path no longer
  // exists.
  if (GetParam() == Unwritable::ReadOnlyMode) {
    EXPECT_TRUE(std::filesystem::is_empty(work));
  }
  // These relative names are resolved in the working directory, which is still `work`, so the
  // check serves both cases.
  EXPECT_FALSE(std::filesystem::exists("Ortanvel.LOG"));
  EXPECT_FALSE(std::filesystem::exists("Ortanvel.ERR"));
}

INSTANTIATE_TEST_SUITE_P(Directories, UnwritableDirectoryTest,
                         ::testing::Values(Unwritable::ReadOnlyMode, Unwritable::Removed),
                         [](const auto& param_info) {
                           return std::string(NameOf(param_info.param));
                         });

}  // namespace
}  // namespace ortanvel
