// The command line as an administrator types it: flags anywhere, typos refused before anything is
// touched, help, and words past the two arguments; the real program on a whole site (the runs and
// previews also on a real server).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/each_server.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kServer[] = "<server>";
constexpr char kDictionary[] = "<dictionary>";

// The words of a case with the site's two arguments put in.
std::vector<std::string> Words(const Site& site, const std::vector<std::string>& pattern) {
  std::vector<std::string> words;
  for (const std::string& word : pattern) {
    if (word == kServer) {
      words.push_back(site.Arguments()[0]);
    } else if (word == kDictionary) {
      words.push_back(site.Arguments()[1]);
    } else {
      words.push_back(word);
    }
  }
  return words;
}

std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

std::vector<std::string> Texts(const std::vector<InstructionRow>& instructions) {
  std::vector<std::string> texts;
  for (const auto& instruction : instructions) texts.push_back(instruction.INSTRUCOES);
  return texts;
}

bool AnyLogin(const Standin& standin) {
  for (const JournalEntry& entry : standin.Journal())
    if (entry.event == "login") return true;
  return false;
}

struct TypoCase {
  const char* name;
  std::vector<std::string> words;
  std::string message;  // what the one line says after "ortanvel: "
};
void PrintTo(const TypoCase& c, std::ostream* os) { *os << c.name; }

const std::vector<TypoCase> kTypos = {
    {"DryRunWithoutDash",
     {kServer, kDictionary, "--dryrun"},
     "unknown option '--dryrun'; did you mean --dry-run?"},
    {"ShortDryRun", {"-n", kServer, kDictionary}, "unknown option '-n'; did you mean --dry-run?"},
    {"DryRunTypoAfterQuiet",
     {"--quiet", "--dry-runn", kServer, kDictionary},
     "unknown option '--dry-runn'; did you mean --dry-run?"},
    {"HelpTransposed", {"--hlep"}, "unknown option '--hlep'; did you mean --help?"},
    {"ExitStatusTypo",
     {kServer, kDictionary, "--exit-staus"},
     "unknown option '--exit-staus'; did you mean --exit-status?"},
    {"PrefixOfAFlag",
     {"--dry", kServer, kDictionary},
     "unknown option '--dry'; did you mean --dry-run?"},
    {"NothingNear", {"-x", kServer, kDictionary}, "unknown option '-x'"},
    {"LoneDash", {kServer, "-", kDictionary}, "unknown option '-'"},
    {"UnknownExitStatusMode",
     {"--exit-status=sometimes", kServer, kDictionary},
     "--exit-status takes errors or always-zero, not 'sometimes'"},
    {"OutputWithoutPreview",
     {kServer, kDictionary, "--output", "preview.sql"},
     "--output goes with --dry-run"},
    {"PreviewWithOneArgument",
     {"--dry-run", kServer},
     "a preview needs CONFIG_SERVER and DICTIONARY_DATABASE"},
};

class CommandLineTypo : public ::testing::TestWithParam<TypoCase> {};

// A typo is a usage error naming the word, before any file, lock or connection.
TEST_P(CommandLineTypo, EndsWithUsageAndTouchesNothing) {
  const TypoCase& c = GetParam();
  Site site;
  ScratchDir work;
  work.Write("Ortanvel.LOG", "the last run's log\r\n", 0600);
  ProgramSpec spec;
  spec.arguments = Words(site, c.words);
  spec.settings_lines = "exit_status = errors\n";
  const ProgramRun run = RunProgram(site, work.path(), spec);
  EXPECT_EQ(run.process.exit_code, 64);
  EXPECT_THAT(run.process.err, StartsWith("ortanvel: " + c.message + "\n"));
  EXPECT_THAT(run.process.err, HasSubstr("Usage: ortanvel"));
  EXPECT_THAT(run.process.out, IsEmpty());
  EXPECT_EQ(FilesIn(work.path()), std::vector<std::string>{"Ortanvel.LOG"});
  EXPECT_EQ(run.log, "the last run's log\r\n");
  EXPECT_FALSE(AnyLogin(site.local()));
  EXPECT_FALSE(AnyLogin(site.remote()));
  EXPECT_THAT(site.Reports(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Words, CommandLineTypo, ::testing::ValuesIn(kTypos),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Help wherever it stands, in each of its spellings: the text, no run.
TEST(CommandLineHelp, PrintsTheHelpWithoutARun) {
  Site site;
  for (const std::vector<std::string>& pattern : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"/?"}, {kServer, kDictionary, "--help"}, {"--dryrun", "-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(pattern));
    ScratchDir work;
    ProgramSpec spec;
    spec.arguments = Words(site, pattern);
    const ProgramRun run = RunProgram(site, work.path(), spec);
    EXPECT_EQ(run.process.exit_code, 0);
    EXPECT_THAT(run.process.out, StartsWith("Usage: ortanvel"));
    EXPECT_THAT(run.process.out, HasSubstr("Exit status"));
    EXPECT_THAT(run.process.err, IsEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
  }
  EXPECT_FALSE(AnyLogin(site.local()));
}

// The command lines that make a run or a preview, on each server.
class CommandLineRun : public OnEachServer {};

// --dry-run anywhere is a preview: the script on standard output, the last run's log left as it
// is, no change on either server.
TEST_P(CommandLineRun, PreviewIsRecognisedWhereverItStands) {
  for (const std::vector<std::string>& pattern : std::vector<std::vector<std::string>>{
           {kServer, kDictionary, "--dry-run"},
           {kServer, "--dry-run", kDictionary},
           {"--quiet", "--dry-run", kServer, kDictionary},
           {kServer, kDictionary, "--dry-run", "--exit-status=always-zero"}}) {
    SCOPED_TRACE(::testing::PrintToString(pattern));
    Site site(Options());
    ScratchDir work;
    work.Write("Ortanvel.LOG", "the last run's log\r\n", 0600);
    const auto instructions = Texts(site.LocalInstructions());
    ProgramSpec spec;
    spec.arguments = Words(site, pattern);
    const ProgramRun run = RunProgram(site, work.path(), spec);
    EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
    EXPECT_THAT(run.process.out, HasSubstr("-- Ortanvel preview"));
    EXPECT_EQ(run.log, "the last run's log\r\n");
    EXPECT_EQ(FilesIn(work.path()), std::vector<std::string>{"Ortanvel.LOG"});
    EXPECT_EQ(Texts(site.LocalInstructions()), instructions);
    EXPECT_THAT(site.Reports(), IsEmpty());
  }
}

// Words past the two arguments: the run as always, one warning line naming them.
TEST_P(CommandLineRun, ExtraWordsRunAsAlwaysWithOneWarning) {
  Site site(Options());
  ScratchDir work;
  ProgramSpec spec;
  spec.arguments = Words(site, {kServer, kDictionary, "extra", "--quiet", "more"});
  const ProgramRun run = RunProgram(site, work.path(), spec);
  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.process.err,
            "ortanvel: warning: the words past the two arguments are ignored: 'extra' 'more'\n");
  ASSERT_TRUE(run.log);
  EXPECT_THAT(*run.log, HasSubstr("Conexão com Dicionário Remoto Estabelecida"));
  EXPECT_THAT(*run.log, Not(HasSubstr("extra")));
  EXPECT_EQ(site.Reports().size(), 1u);
}

// An empty argument (an empty CONFIG_SERVER= or DICTIONARY= in the service's environment file)
// names where the arguments come from, not only what the driver makes of an empty name.
TEST_P(CommandLineRun, EmptyArgumentNamesWhereTheArgumentsComeFrom) {
  Site site(Options());
  const std::string kSource =
      "the packaged service takes CONFIG_SERVER and DICTIONARY from /etc/default/ortanvel";
  {
    ScratchDir work;
    ProgramSpec spec;
    spec.arguments = {"", site.Arguments()[1]};
    const ProgramRun run = RunProgram(site, work.path(), spec);
    EXPECT_THAT(LogMessages(run.err.value_or("")),
                Contains("Erro Durante a Conexão com QLM_CONFIG do Servidor Local No "
                         "configuration server: argument 1 (CONFIG_SERVER) is empty; " +
                         kSource + "."));
  }
  {
    ScratchDir work;
    ProgramSpec spec;
    spec.arguments = {site.Arguments()[0], ""};
    const auto before = Texts(site.LocalInstructions());
    const ProgramRun run = RunProgram(site, work.path(), spec);
    EXPECT_THAT(LogMessages(run.err.value_or("")),
                Contains("Erro Durante a Conexão com QLM_CONFIG do Servidor Local Nome do Banco "
                         "Dicionário Vazio (Argumento 2): as Instruções Locais Não Foram "
                         "Reescritas (" +
                         kSource + ")"));
    EXPECT_EQ(Texts(site.LocalInstructions()), before);
  }
}

// A typo in the dictionary name is never written into the stored instructions: the placeholder
// stays, the line names the database, and the run with the right name rewrites them.
TEST_P(CommandLineRun, DictionaryNameTypoLeavesTheStoredTextsAsTheyWere) {
  Site site(Options());
  const auto before = Texts(site.LocalInstructions());
  ASSERT_THAT(before, Contains(HasSubstr("QLM_LOCAL_BANCO_DICIONARIO")));
  ScratchDir work;
  ProgramSpec spec;
  spec.arguments = {site.Arguments()[0], "QLM_DICIONARI", "--exit-status"};
  const ProgramRun typo = RunProgram(site, work.path(), spec);
  EXPECT_EQ(typo.process.exit_code, 1);
  EXPECT_EQ(Texts(site.LocalInstructions()), before);
  EXPECT_THAT(
      LogMessages(typo.err.value_or("")),
      Contains("Erro Durante a Conexão com QLM_CONFIG do Servidor Local Banco Dicionário "
               "QLM_DICIONARI (Argumento 2) Não Existe no Servidor do Dicionário Remoto " +
               site.remote_server().server() + " nem no Servidor Local " +
               site.local_server().server() + ": as Instruções Locais Não Foram Reescritas"));
  // No post of a stored text was even sent (only a stand-in's journal tells).
  if (site.real_server() == nullptr) {
    for (const auto& entry : site.local().Journal())
      EXPECT_EQ(entry.text.find("SET [INSTRUCOES]"), std::string::npos) << entry.text;
  }

  spec.arguments = {site.Arguments()[0], site.Arguments()[1], "--exit-status"};
  const ProgramRun fixed = RunProgram(site, work.path(), spec);
  EXPECT_EQ(fixed.process.exit_code, 0) << fixed.err.value_or("");
  const auto after = Texts(site.LocalInstructions());
  EXPECT_THAT(after, Not(Contains(HasSubstr("QLM_LOCAL_BANCO_DICIONARIO"))));
  EXPECT_THAT(after, Contains(HasSubstr("QLM_DICIONARIO..TABELAS")));
  EXPECT_THAT(after, Not(Contains(HasSubstr("QLM_DICIONARI."))));
}

INSTANTIATE_ON_EACH_SERVER(CommandLineRun);

}  // namespace
}  // namespace ortanvel::testing
