// The site lookup and the five connections against stand-ins through the real driver: the lines
// of each connection, the password fallback, the site row's edge cases, what the servers saw, and
// that no password leaves the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "app/POrtanvel.h"
#include "db/executable_name.h"
#include "tests/support/odbc_client.h"
#include "tests/support/password_cases.h"
#include "tests/support/site_fixture.h"
#include "tests/support/form_fixture.h"
#include "tests/support/standin_fixture.h"
#include "tests/support/test_process.h"
#include "tools/standin/engine.h"

namespace ortanvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::JournalEntry;
using ::testing::SizeIs;
using testing::Standin;
using testing::StandinConfig;
using ::testing::StartsWith;

// Distinctive, and holding the punctuation a site's passwords may hold.
const std::string kConfigPassword = "Cfg7Hq2Zx9Lm4Ws=Kp3Dv8Rt1Yb6Nc0";
// Each of the four passwords carries one different character with a meaning in a connection
// string: '=' in the configuration one, ';' here, '}' in the alternate and '{' in the last. The
// ';' here is also why the Shipped announcement case expects no application name on the site
// logins.
const std::string kPrimary = "Pri8Jd3Fq6Xv1Lz;Mw4Gs9Tb2Kh7Rc5";
const std::string kAlternate = "Alt5Nb9Qw2Ce7Vy}Hx3Ju6Lp1Zk8Ds4";
const std::string kSyncPassword = "Syn3Wq8Er1Ty6Ui{Op4As9Df2Gh7Jk5";

// This must be exactly how the fixture's clock_ prints, month first and with a two-digit year,
// including the trailing space. If the two drift apart, Lines() finds no stamped line and every
// comparison of log text fails.
const std::string kStamp = "12/18/26 12:37:01 ";
// The trailing space belongs to the text: the error message follows it directly, and ExpectLines
// cuts the line at this length.
const std::string kG0 = "Erro Durante a Conexão com QLM_CONFIG do Servidor Local ";
const std::string kLocalApp = "Sincronização QLM_LOCAL";
const std::string kRemoteApp = "Sincronização do QLM_LOCAL";

// The column order matters, because LoadSiteRows inserts without a column list: 'Loja' goes to
// DESCRICAO and the six SiteRowSpec values follow in the order of the struct. A column moved here
// has to move there and in the fixed-width variant as well.
constexpr const char* kAcessosDdl =
    "CREATE TABLE ACESSOS ( DESCRICAO VARCHAR(60) NULL, SERVIDOR VARCHAR(100) NULL, "
    "BANCO_DE_DADOS VARCHAR(100) NULL, DICIONARIO VARCHAR(100) NULL, REMOTO_SERVIDOR "
    "VARCHAR(100) NULL, REMOTO_BANCO_DE_DADOS VARCHAR(100) NULL, REMOTO_DICIONARIO VARCHAR(100) "
    "NULL )";
// The same columns fixed-width, as some sites declare them: the server pads every value.
constexpr const char* kFixedWidthAcessosDdl =
    "CREATE TABLE ACESSOS ( DESCRICAO CHAR(60) NULL, SERVIDOR CHAR(100) NULL, "
    "BANCO_DE_DADOS CHAR(100) NULL, DICIONARIO NCHAR(100) NULL, REMOTO_SERVIDOR "
    "NCHAR(100) NULL, REMOTO_BANCO_DE_DADOS CHAR(100) NULL, REMOTO_DICIONARIO NCHAR(100) "
    "NULL )";

// Which of the two site passwords a stand-in takes for CALDRIM.
enum class Accepts { Primary, Alternate, Neither };

// One ACESSOS row; "{local}" and "{remote}" stand for the stand-ins' server names, "{localport}"
// for the local one's port.
struct SiteRowSpec {
  // The defaults name databases that StartStandins creates, so an untouched row connects in all
  // four places. Tests change just the field they are about.
  std::string servidor = "{local}", banco = "QLM_LOCAL_DADOS", dicionario = "QLM_LOCAL_DICIONARIO",
              remoto_servidor = "{remote}", remoto_banco = "QLM_CENTRAL_DADOS",
              remoto_dicionario = "QLM_CENTRAL_DICIONARIO";
};

// Builds a SQL string literal by doubling each single quote, so D'OR becomes 'D''OR'. An empty
// text becomes '', an empty string and not NULL.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Neither still lists the account, but with a password that no test setting holds, so both the
// primary and the alternate are refused for their credentials and not for an unknown user.
std::vector<std::pair<std::string, std::string>> LoginsFor(Accepts accepts) {
  switch (accepts) {
    case Accepts::Primary:
      return {{"CALDRIM", kPrimary}};
    case Accepts::Alternate:
      return {{"CALDRIM", kAlternate}};
    case Accepts::Neither:
      break;
  }
  return {{"CALDRIM", "Wrong0Password"}};
}

// Logins the stand-in saw, per requested database: the outcome of each attempt, in order.
std::map<std::string, std::vector<bool>> LoginOutcomes(const Standin& standin) {
  // The key is the database the client asked for, even if it does not exist. A login with the
  // right password for a missing database therefore appears here as false, just like a refused
  // password. A database nobody asked for has no entry.
  std::map<std::string, std::vector<bool>> outcomes;
  for (const JournalEntry& e : standin.Journal()) {
    if (e.event == "login") outcomes[e.database].push_back(e.ok);
  }
  return outcomes;
}

// Two stand-ins: "local" holds QLM_CONFIG and the site's local databases, "remote" the central
// ones. The form runs only its connection steps; every phase between them does nothing.
class ConnectionSetTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseUtcAndClassicLocale(); }

  void StartStandins(Accepts local, Accepts remote, bool with_config_database = true) {
    StandinConfig local_config;
    local_config.logins = LoginsFor(local);
    local_config.logins.emplace_back("CALDRIM", kConfigPassword);
    local_config.databases = {"QLM_LOCAL_DADOS", "QLM_LOCAL_DICIONARIO"};
    // Without this database the configuration password is still accepted, so the login fails on
    // opening the database. LoadSiteRows must not be called then, since it runs its script in
    // QLM_CONFIG.
    if (with_config_database) local_config.databases.push_back("QLM_CONFIG");
    local_ = std::make_unique<Standin>(local_config);
    StandinConfig remote_config;
    remote_config.logins = LoginsFor(remote);
    remote_config.databases = {"QLM_CENTRAL_DADOS", "QLM_CENTRAL_DICIONARIO"};
    remote_ = std::make_unique<Standin>(remote_config);
  }

  std::string Expand(std::string text) const {
    const std::pair<std::string, std::string> names[] = {
        {"{local}", local_->server()},
        {"{remote}", remote_->server()},
        {"{localport}", std::to_string(local_->port())}};
    for (const auto& [from, to] : names) {
      // Searches again from the start after each replacement until the placeholder is gone, so a
      // replacement text must not contain its own placeholder or the loop would not end. Only the
      // exact token is replaced: with port 5000, "Port={{localport}" becomes "Port={5000", keeping
      // the outer brace.
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  }

  void LoadSiteRows(const std::vector<SiteRowSpec>& rows, const char* acessos_ddl = kAcessosDdl) {
    std::string script = std::string(acessos_ddl) + "\nGO\n";
    for (const SiteRowSpec& r : rows) {
      // Placeholders are expanded before quoting, so the literal is built from the final value.
      // Each INSERT ends with its own GO and runs as a separate batch.
      script += "INSERT INTO ACESSOS VALUES ( 'Loja', " + Quoted(Expand(r.servidor)) + ", " +
                Quoted(Expand(r.banco)) + ", " + Quoted(Expand(r.dicionario)) + ", " +
                Quoted(Expand(r.remoto_servidor)) + ", " + Quoted(Expand(r.remoto_banco)) + ", " +
                Quoted(Expand(r.remoto_dicionario)) + " )\nGO\n";
    }
    local_->Exec("QLM_CONFIG", script);
  }

  // The complete set of passwords. Tests that need one missing or wrong take this copy and change
  // that single field before the form is made.
  Settings SiteSettings() const {
    Settings s;
    s.config_password = kConfigPassword;
    s.site_password = kPrimary;
    s.site_password_alternate = kAlternate;
    s.sync_password = kSyncPassword;
    return s;
  }

  // Starts from phases that do nothing and puts the real functions in three places: opening the
  // configuration, opening a site connection and closing all. What appears in the log panes then
  // comes from the connection steps alone.
  std::unique_ptr<TFOrtanvel> MakeForm(std::string config_server, Settings settings) {
    RunPhases phases = testing::QuietPhases();
    phases.OpenConfiguration = ortanvel::OpenConfiguration;
    phases.OpenSiteConnection = ortanvel::OpenSiteConnection;
    phases.CloseAll = ortanvel::CloseAll;
    return std::make_unique<TFOrtanvel>(shell_, clock_, std::move(phases), std::move(settings),
                                        std::vector<std::string>{std::move(config_server), "DICT"});
  }
  std::unique_ptr<TFOrtanvel> MakeForm() { return MakeForm(local_->server(), SiteSettings()); }

  // Splits a pane into messages, not physical lines. A line that begins with the stamp starts a
  // new entry without the stamp; one that does not is joined to the entry before it with CR LF. So
  // "<stamp>Erro A" followed by "B" gives the single entry "Erro A\r\nB".
  static std::vector<std::string> Lines(const LogPane& pane) {
    std::vector<std::string> lines;
    for (std::string line : testing::SplitCrLfLines(pane.Text())) {
      if (line.rfind(kStamp, 0) == 0) {
        lines.push_back(line.substr(kStamp.size()));
      } else if (!lines.empty()) {
        lines.back() += "\r\n" + line;  // a message of several diagnostics
      } else {
        // There is no entry to join yet, so the text is marked. The mark makes the comparison fail
        // with a readable value instead of letting an unstamped first line pass.
        lines.push_back("<unstamped> " + line);
      }
    }
    return lines;
  }

  testing::ScratchDir dir_;
  // Must be declared after dir_: members are built in this order and destroyed in reverse, so cwd_
  // takes its path from a directory that exists and ends before that directory does.
  testing::ScopedWorkingDirectory cwd_{dir_.path()};
  testing::RecordingShell shell_;
  // The source of the times in the panes; kStamp is the printed form of this same moment.
  testing::FixedClock clock_{testing::UtcTime(2026, 12, 18, 12, 37, 1)};
  std::unique_ptr<Standin> local_, remote_;
};

// ---- one expected line --------------------------------------------------------------------------

// A line given exactly, or as the text around a message that starts with `message_holds`: the
// server's own text, no driver prefix before it.
struct ExpectedLine {
  std::string before;
  // Three meanings: no value means that `before` is the whole line; an empty string means that
  // some message must stand between `before` and `after`, whatever it says; other text must be how
  // that message begins.
  std::optional<std::string> message_holds;
  std::string after;
};

ExpectedLine Exact(std::string text) { return {std::move(text), std::nullopt, ""}; }

// The values are indexes into kConnecting and kConnected and follow the order in which a run opens
// the connections. A new order here needs the same order in both arrays.
enum Which { kDados, kDicionario, kDadosRemoto, kDicionarioRemoto };

// Indexed by Which, as is kConnected below. The wording is not uniform (the local dictionary's
// success line says "Banco de Dicionário", the remote one's just "Dicionário"), and since the
// texts are compared exactly, the difference has to stay.
const char* const kConnecting[] = {
    "Conectando ao Banco de Dados Local", "Conectando ao Dicionário Local",
    "Conectando ao Banco de Dados Remoto", "Conectando ao Dicionário Remoto"};
const char* const kConnected[] = {"Conexão com Banco de Dados Local Estabelecida",
                                  "Conexão com Banco de Dicionário Local Estabelecida",
                                  "Conexão com Banco de Dados Remoto Estabelecida",
                                  "Conexão com Dicionário Remoto Estabelecida"};

std::vector<ExpectedLine> Connects(Which which) {
  return {Exact(kConnecting[which]), Exact(kConnected[which])};
}

// The error line of one site connection, from the site row's values as the test expands them.
std::vector<ExpectedLine> Fails(Which which, std::string holds, const SiteRowSpec& row) {
  std::string before, after;
  // The two local headings are fixed text while the two remote ones come from the row. With the
  // dictionary set to QLM_NAO_EXISTE the line still begins with QLM_LOCAL_DICIONARIO, and the name
  // asked for appears only after "BD=". With an empty row the ending is " Servidor= BD=".
  switch (which) {
    case kDados:
      before = "Erro Durante a Conexão com o QLM_LOCAL_DADOS ";
      after = " Servidor=" + row.servidor + " BD=" + row.banco;
      break;
    case kDicionario:
      before = "Erro Durante a Conexão com o QLM_LOCAL_DICIONARIO ";
      after = " Servidor=" + row.servidor + " BD=" + row.dicionario;
      break;
    case kDadosRemoto:
      // This heading names the server, whereas the remote dictionary's names the database. The
      // asymmetry is part of the expected text.
      before = "Erro Durante a Conexão com o " + row.remoto_servidor + " ";
      after = " Servidor=" + row.remoto_servidor + " BD=" + row.remoto_banco;
      break;
    case kDicionarioRemoto:
      before = "Erro Durante a Conexão com o " + row.remoto_dicionario + " ";
      after = " Servidor=" + row.remoto_servidor + " BD=" + row.remoto_dicionario;
      break;
  }
  // The progress line comes first and the error line second; InjectionTest takes the error by
  // index [1].
  return {Exact(kConnecting[which]), ExpectedLine{before, std::move(holds), after}};
}

// The server and database of one site connection in the site row.
std::pair<std::string, std::string> ServerAndDatabase(Which which, const SiteRowSpec& row) {
  switch (which) {
    case kDados:
      return {row.servidor, row.banco};
    case kDicionario:
      return {row.servidor, row.dicionario};
    case kDadosRemoto:
      return {row.remoto_servidor, row.remoto_banco};
    case kDicionarioRemoto:
      break;
  }
  return {row.remoto_servidor, row.remoto_dicionario};
}

// The ordinary line of a primary password refused for its credentials, before the alternate is
// tried: it carries the server's message of the first attempt.
ExpectedLine AlternateTried(Which which, const SiteRowSpec& row) {
  // The values go in with their placeholders still in them, since ExpectLines expands `before` and
  // `after`. It does not expand the message part, so no placeholder may be put there.
  const auto [server, database] = ServerAndDatabase(which, row);
  return {"The login to server '" + server + "', database '" + database +
              "' with site_password was refused; site_password_alternate is tried. ",
          "Login failed for user 'CALDRIM'.", ""};
}

// Connecting, the primary refused, the alternate tried, then `outcome` (connected or its error).
std::vector<ExpectedLine> ViaAlternate(Which which, const SiteRowSpec& row,
                                       std::vector<ExpectedLine> outcome) {
  // The refusal is reported between the progress line and the result, so {connecting, connected}
  // becomes {connecting, alternate tried, connected}. `outcome` must hold at least one line,
  // because its front is read unchecked.
  std::vector<ExpectedLine> lines = {outcome.front(), AlternateTried(which, row)};
  lines.insert(lines.end(), outcome.begin() + 1, outcome.end());
  return lines;
}

const std::vector<ExpectedLine> kConfigLines = {Exact("Conectando ao QLM_CONFIG"),
                                                Exact("Conexão com QLM_CONFIG Estabelecida")};

std::vector<ExpectedLine> Join(std::initializer_list<std::vector<ExpectedLine>> parts) {
  std::vector<ExpectedLine> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ---- the table ----------------------------------------------------------------------------------

struct ConnectionCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits or underscores, as GoogleTest requires.
  const char* name;
  std::vector<SiteRowSpec> rows;
  Accepts local, remote;
  std::vector<ExpectedLine> lines;  // every line of the run, in order
  // Compared as complete maps, so one attempt too many, one too few or a login to an unlisted
  // database fails the case. {false, true} means the first password was refused and the second
  // accepted.
  std::map<std::string, std::vector<bool>> local_logins, remote_logins;
  // Has a default so that cases can leave it out. FixedWidthSiteRow sets it and expects the same
  // lines and logins as PrimaryAccepted, which holds only if the padding of the CHAR and NCHAR
  // values never reaches a server or database name.
  const char* acessos_ddl = kAcessosDdl;
};
// GoogleTest finds this by argument lookup and prints the case by name instead of dumping its
// bytes.
void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

// The constants from here on feed kConnectionCases. Objects at namespace scope are initialised in
// the order of their definition within a file, so they have to stay above the tables that copy
// them.
const SiteRowSpec kRow;
// What the error lines show when ACESSOS has no row: empty server and database names. It is used
// as an expectation and is not loaded into the table.
const SiteRowSpec kEmptyRow{"", "", "", "", "", ""};
const SiteRowSpec kRowMissingDictionary = [] {
  SiteRowSpec r;
  r.dicionario = "QLM_NAO_EXISTE";
  return r;
}();
const SiteRowSpec kSecondRow{"127.0.0.1,9", "QLM_LOCAL_DADOS", "OUTRO_DICIONARIO",
                             "127.0.0.1,9", "OUTRO_DADOS",     "OUTRO_DICIONARIO"};
// Has no final full stop, so callers that need one add it. As a message start it also fits the
// longer text in which further diagnostics follow.
const std::string kLoginFailed = "Login failed for user 'CALDRIM'";
const std::string kCannotOpen = "Cannot open database";

// Each case fixes a whole run. With the alternate accepted on both sides, that is 2 configuration
// lines and 3 for each of four connections, 14 in all. For QLM_NAO_EXISTE the first attempt fails
// on the password and the second on the database, hence {false, false} and a message with two
// diagnostics. Without a site row the four connections fail before any login reaches a server, so
// the remote map is empty.
const std::vector<ConnectionCase> kConnectionCases = {
    {"PrimaryAccepted",
     {kRow},
     Accepts::Primary,
     Accepts::Primary,
     Join({kConfigLines, Connects(kDados), Connects(kDicionario), Connects(kDadosRemoto),
           Connects(kDicionarioRemoto)}),
     {{"QLM_CONFIG", {true}}, {"QLM_LOCAL_DADOS", {true}}, {"QLM_LOCAL_DICIONARIO", {true}}},
     {{"QLM_CENTRAL_DADOS", {true}}, {"QLM_CENTRAL_DICIONARIO", {true}}}},
    {"PrimaryRefusedAlternateAccepted",
     {kRow},
     Accepts::Alternate,
     Accepts::Alternate,
     Join({kConfigLines, ViaAlternate(kDados, kRow, Connects(kDados)),
           ViaAlternate(kDicionario, kRow, Connects(kDicionario)),
           ViaAlternate(kDadosRemoto, kRow, Connects(kDadosRemoto)),
           ViaAlternate(kDicionarioRemoto, kRow, Connects(kDicionarioRemoto))}),
     {{"QLM_CONFIG", {true}},
      {"QLM_LOCAL_DADOS", {false, true}},
      {"QLM_LOCAL_DICIONARIO", {false, true}}},
     {{"QLM_CENTRAL_DADOS", {false, true}}, {"QLM_CENTRAL_DICIONARIO", {false, true}}}},
    {"BothRefused",
     {kRow},
     Accepts::Neither,
     Accepts::Neither,
     Join({kConfigLines, ViaAlternate(kDados, kRow, Fails(kDados, kLoginFailed, kRow)),
           ViaAlternate(kDicionario, kRow, Fails(kDicionario, kLoginFailed, kRow)),
           ViaAlternate(kDadosRemoto, kRow, Fails(kDadosRemoto, kLoginFailed, kRow)),
           ViaAlternate(kDicionarioRemoto, kRow, Fails(kDicionarioRemoto, kLoginFailed, kRow))}),
     {{"QLM_CONFIG", {true}},
      {"QLM_LOCAL_DADOS", {false, false}},
      {"QLM_LOCAL_DICIONARIO", {false, false}}},
     {{"QLM_CENTRAL_DADOS", {false, false}}, {"QLM_CENTRAL_DICIONARIO", {false, false}}}},
    {// The first attempt fails on the password, the second on the database: the line carries
     // the second attempt's message.
     "LineCarriesTheSecondAttemptsMessage",
     {kRowMissingDictionary},
     Accepts::Alternate,
     Accepts::Primary,
     Join({kConfigLines, ViaAlternate(kDados, kRowMissingDictionary, Connects(kDados)),
           ViaAlternate(kDicionario, kRowMissingDictionary,
                        Fails(kDicionario,
                              // Every record's own text, joined by CR LF.
                              kLoginFailed + ".\r\n" + kCannotOpen +
                                  " \"QLM_NAO_EXISTE\" requested by the login. The login "
                                  "failed.\r\n",
                              kRowMissingDictionary)),
           Connects(kDadosRemoto), Connects(kDicionarioRemoto)}),
     {{"QLM_CONFIG", {true}},
      {"QLM_LOCAL_DADOS", {false, true}},
      {"QLM_NAO_EXISTE", {false, false}}},
     {{"QLM_CENTRAL_DADOS", {true}}, {"QLM_CENTRAL_DICIONARIO", {true}}}},
    {"LocalRefusedRemoteAccepted",
     {kRow},
     Accepts::Neither,
     Accepts::Primary,
     Join({kConfigLines, ViaAlternate(kDados, kRow, Fails(kDados, kLoginFailed, kRow)),
           ViaAlternate(kDicionario, kRow, Fails(kDicionario, kLoginFailed, kRow)),
           Connects(kDadosRemoto), Connects(kDicionarioRemoto)}),
     {{"QLM_CONFIG", {true}},
      {"QLM_LOCAL_DADOS", {false, false}},
      {"QLM_LOCAL_DICIONARIO", {false, false}}},
     {{"QLM_CENTRAL_DADOS", {true}}, {"QLM_CENTRAL_DICIONARIO", {true}}}},
    {"NoSiteRow",
     {},
     Accepts::Primary,
     Accepts::Primary,
     Join({kConfigLines, Fails(kDados, "", kEmptyRow), Fails(kDicionario, "", kEmptyRow),
           Fails(kDadosRemoto, "", kEmptyRow), Fails(kDicionarioRemoto, "", kEmptyRow)}),
     {{"QLM_CONFIG", {true}}},
     {}},
    {"FixedWidthSiteRow",
     {kRow},
     Accepts::Primary,
     Accepts::Primary,
     Join({kConfigLines, Connects(kDados), Connects(kDicionario), Connects(kDadosRemoto),
           Connects(kDicionarioRemoto)}),
     {{"QLM_CONFIG", {true}}, {"QLM_LOCAL_DADOS", {true}}, {"QLM_LOCAL_DICIONARIO", {true}}},
     {{"QLM_CENTRAL_DADOS", {true}}, {"QLM_CENTRAL_DICIONARIO", {true}}},
     kFixedWidthAcessosDdl},
    {"SeveralRowsFirstUsed",
     {kRow, kSecondRow},
     Accepts::Primary,
     Accepts::Primary,
     Join({kConfigLines, Connects(kDados), Connects(kDicionario), Connects(kDadosRemoto),
           Connects(kDicionarioRemoto)}),
     {{"QLM_CONFIG", {true}}, {"QLM_LOCAL_DADOS", {true}}, {"QLM_LOCAL_DICIONARIO", {true}}},
     {{"QLM_CENTRAL_DADOS", {true}}, {"QLM_CENTRAL_DICIONARIO", {true}}}},
};

// Compares a pane with the expected entries one by one. The assertions that stop here leave only
// this function, so the calling test goes on to its later checks.
void ExpectLines(const std::vector<std::string>& actual, const std::vector<ExpectedLine>& expected,
                 const std::function<std::string(std::string)>& expand) {
  // Must stop on a difference, because the loop indexes both vectors with one counter. The whole
  // pane is printed, which shows the missing or extra line at once.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const ExpectedLine& e = expected[i];
    const std::string before = expand(e.before), after = expand(e.after);
    if (!e.message_holds) {
      EXPECT_EQ(actual[i], before) << "line " << i;
      continue;
    }
    // Guards the unsigned subtraction below: on a line shorter than its two ends the length would
    // wrap round to a huge number.
    ASSERT_GE(actual[i].size(), before.size() + after.size()) << actual[i];
    EXPECT_EQ(actual[i].substr(0, before.size()), before) << "line " << i;
    EXPECT_EQ(actual[i].substr(actual[i].size() - after.size()), after) << "line " << i;
    // What remains between the two ends. In a line of 20 characters with a `before` of 7 and an
    // `after` of 5, the message is the 8 characters from position 7.
    const std::string message =
        actual[i].substr(before.size(), actual[i].size() - before.size() - after.size());
    EXPECT_THAT(message, StartsWith(*e.message_holds)) << "line " << i;
    // Needed because an empty message_holds matches any text, even none. This check keeps a line
    // without any message from passing.
    EXPECT_FALSE(message.empty()) << "line " << i << " has no message";
  }
}

class ConnectionCaseTest : public ConnectionSetTest,
                           public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionCaseTest, LinesAndLogins) {
  const ConnectionCase& c = GetParam();
  StartStandins(c.local, c.remote);
  LoadSiteRows(c.rows, c.acessos_ddl);
  auto form = MakeForm();
  RunSynchronization(form->Context, form->phases());

  const auto expand = [this](std::string s) { return Expand(std::move(s)); };
  ExpectLines(Lines(form->Log.Memo1), c.lines, expand);
  // Memo2 must hold just the error lines, in the same order. The lines about the alternate
  // password begin differently and are therefore expected in Memo1 alone.
  std::vector<ExpectedLine> errors;
  for (const auto& line : c.lines) {
    if (line.before.rfind("Erro", 0) == 0) errors.push_back(line);
  }
  ExpectLines(Lines(form->Log.Memo2), errors, expand);

  local_->Stop();
  remote_->Stop();
  EXPECT_EQ(LoginOutcomes(*local_), c.local_logins);
  EXPECT_EQ(LoginOutcomes(*remote_), c.remote_logins);
  // A run leaves every connection closed.
  const ConnectionSetParts connections = form->Context.ForConnectionSet();
  for (const Connection* conn :
       {&connections.QLM_Config_DB, &connections.Dados, &connections.Dicionario,
        &connections.Dados_Remoto, &connections.Dicionario_Remoto}) {
    EXPECT_FALSE(conn->Connected()) << conn->ComponentName();
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, ConnectionCaseTest, ::testing::ValuesIn(kConnectionCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- the configuration connection failing -------------------------------------------------------

struct ConfigFailureCase {
  const char* name;
  std::string server;  // "" = the local stand-in
  bool config_database = true;
  bool acessos = true;
  std::string config_password = kConfigPassword;
  // The start of the text after kG0. An empty one accepts any non-empty message, as in the
  // unreachable case, where the driver's wording is left open.
  std::string message_holds;
};
void PrintTo(const ConfigFailureCase& c, std::ostream* os) { *os << c.name; }

// The cases fail at successive points: reaching the server, the password, opening the database and
// reading the table. In the last one the login itself succeeds, yet the run still shows the same
// error heading and no line saying the configuration connection was established.
const std::vector<ConfigFailureCase> kConfigFailureCases = {
    {"Unreachable", "127.0.0.1,9", true, true, kConfigPassword, ""},
    {"LoginRefused", "", true, true, "Wrong1Config;Pass", kLoginFailed},
    {"ConfigDatabaseMissing", "", false, true, kConfigPassword,
     kLoginFailed + ".\r\n" + kCannotOpen + " \"QLM_CONFIG\" requested by the login."},
    {"AcessosMissing", "", true, false, kConfigPassword, "Invalid object name 'ACESSOS'."},
};

class ConfigFailureTest : public ConnectionSetTest,
                          public ::testing::WithParamInterface<ConfigFailureCase> {};

TEST_P(ConfigFailureTest, OnlyTheOutermostLineAndNoSiteLogin) {
  const ConfigFailureCase& c = GetParam();
  StartStandins(Accepts::Primary, Accepts::Primary, c.config_database);
  // Loading needs the database to exist, so the rows are skipped in both cases where something is
  // missing.
  if (c.acessos && c.config_database) LoadSiteRows({kRow});
  Settings settings = SiteSettings();
  settings.config_password = c.config_password;
  auto form = MakeForm(c.server.empty() ? local_->server() : c.server, settings);
  RunSynchronization(form->Context, form->phases());

  const auto expand = [this](std::string s) { return Expand(std::move(s)); };
  // Exactly two lines in the whole run: after the configuration fails, no site connection may even
  // announce that it is connecting.
  ExpectLines(Lines(form->Log.Memo1),
              {Exact("Conectando ao QLM_CONFIG"), ExpectedLine{kG0, c.message_holds, ""}}, expand);
  ExpectLines(Lines(form->Log.Memo2), {ExpectedLine{kG0, c.message_holds, ""}}, expand);
  local_->Stop();
  remote_->Stop();
  // When the server was unreachable, or was never asked, the map is empty and the loop checks
  // nothing. Otherwise the only database allowed here is QLM_CONFIG.
  for (const auto& [database, outcomes] : LoginOutcomes(*local_)) {
    EXPECT_EQ(database, "QLM_CONFIG") << "a site connection was attempted";
  }
  EXPECT_THAT(LoginOutcomes(*remote_), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Config, ConfigFailureTest, ::testing::ValuesIn(kConfigFailureCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ConnectionSetTest, MissingConfigPasswordNamesTheSetting) {
  StartStandins(Accepts::Primary, Accepts::Primary);
  LoadSiteRows({kRow});
  Settings settings = SiteSettings();
  // Removes the setting altogether, which differs from a wrong password: the error has to name
  // config_password so that the reader knows what to set.
  settings.config_password.reset();
  auto form = MakeForm(local_->server(), settings);
  RunSynchronization(form->Context, form->phases());
  const auto lines = Lines(form->Log.Memo2);
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], StartsWith(kG0));
  EXPECT_THAT(lines[0], HasSubstr("config_password"));
}

// ---- what a failed login's lines say ------------------------------------------------------------

std::size_t Occurrences(const std::string& text, const std::string& piece) {
  // Moves on by one character after each hit, so overlapping hits count: "aa" occurs twice in
  // "aaa". The piece must not be empty, or the result would be the length of the text plus one.
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// With no alternate password set (the packaged default): the server's own message of the login
// stands in the connection's line once, the missing alternate is named only where the server
// refused the password, and a failed configuration login names the server tried.
struct LoginMessageCase {
  const char* name;
  std::string config_server;  // "" = the local stand-in
  SiteRowSpec row;
  Accepts accepts;      // both stand-ins
  std::string message;  // the server's or driver's text each error line holds once
  // Whether the line should mention site_password_alternate. That helps only after a refused
  // password, so it is false where the server could not be reached.
  bool names_alternate;
  std::size_t error_lines;
};
void PrintTo(const LoginMessageCase& c, std::ostream* os) { *os << c.name; }

// Only the remote server differs from the usual row, so both local connections succeed and two
// error lines remain. Names under .invalid are reserved and never resolve.
const SiteRowSpec kUnknownHostRow{"{local}",        "QLM_LOCAL_DADOS",   "QLM_LOCAL_DICIONARIO",
                                  "nohost.invalid", "QLM_CENTRAL_DADOS", "QLM_CENTRAL_DICIONARIO"};
const SiteRowSpec kNoListenerRow{"{local}",     "QLM_LOCAL_DADOS",   "QLM_LOCAL_DICIONARIO",
                                 "127.0.0.1,9", "QLM_CENTRAL_DADOS", "QLM_CENTRAL_DICIONARIO"};

// In PasswordRefused the servers take just the alternate, which the test removes from the
// settings, so all four site connections fail while the configuration one succeeds. A bad remote
// server gives two errors, and a bad configuration server gives one because the run stops there.
const std::vector<LoginMessageCase> kLoginMessageCases = {
    {"PasswordRefused", "", kRow, Accepts::Alternate, kLoginFailed + ".", true, 4},
    {"UnknownHost", "", kUnknownHostRow, Accepts::Primary, "Unknown host machine name.", false, 2},
    {"NoListener", "", kNoListenerRow, Accepts::Primary,
     "Unable to connect: Adaptive Server is unavailable or does not exist", false, 2},
    {"ConfigServerUnknown", "nohost.invalid", kRow, Accepts::Primary, "Unknown host machine name.",
     false, 1},
};

class LoginMessageTest : public ConnectionSetTest,
                         public ::testing::WithParamInterface<LoginMessageCase> {};

TEST_P(LoginMessageTest, TheServersMessageOnceAndTheAlternateOnlyWhereItMatters) {
  const LoginMessageCase& c = GetParam();
  StartStandins(c.accepts, c.accepts);
  LoadSiteRows({c.row});
  Settings settings = SiteSettings();
  // With no alternate there can be no second attempt, so a refused primary goes straight to the
  // error line.
  settings.site_password_alternate.reset();
  auto form = MakeForm(c.config_server.empty() ? local_->server() : c.config_server, settings);
  RunSynchronization(form->Context, form->phases());

  const auto errors = Lines(form->Log.Memo2);
  ASSERT_THAT(errors, SizeIs(c.error_lines));
  for (const std::string& line : errors) {
    EXPECT_EQ(Occurrences(line, c.message), 1u) << line;
    EXPECT_EQ(Occurrences(line, "site_password_alternate"), c.names_alternate ? 1u : 0u) << line;
    if (!c.config_server.empty()) {
      EXPECT_THAT(line, StartsWith(kG0));
      EXPECT_THAT(line, HasSubstr("Servidor=" + c.config_server));
    }
  }
  // Nothing but the error lines speaks of the failed logins, and no other password was tried.
  const std::string all = form->Log.Memo1.Text();
  // Memo1 repeats the error lines, so the totals must equal their number. A higher count would
  // mean that another line, such as a notice of a retry, also quotes the message.
  EXPECT_EQ(Occurrences(all, c.message), c.error_lines);
  EXPECT_EQ(Occurrences(all, "site_password_alternate"), c.names_alternate ? c.error_lines : 0u);
  local_->Stop();
  remote_->Stop();
  for (const Standin* standin : {local_.get(), remote_.get()}) {
    for (const auto& [database, outcomes] : LoginOutcomes(*standin)) {
      // The configuration login uses its own password and is left out. A site database that was
      // never reached has no entry, so this holds the ones that were to a single attempt.
      if (database != "QLM_CONFIG") {
        EXPECT_THAT(outcomes, SizeIs(1)) << database;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NoAlternate, LoginMessageTest, ::testing::ValuesIn(kLoginMessageCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- a full central server ---------------------------------------------------------------------

// The central allows one connection and another client holds it until the run's first login has
// been refused: the run's logins are refused with 17809, tried again with the same password until
// the slot is free, and the whole run then needs no second central connection at once. Nothing
// reads as a password error and the report is delivered.
TEST(FullCentral, RefusedLoginsAreTriedAgainWithTheSamePassword) {
  // This test does not use the fixture, so it has to do the fixture's SetUp step itself.
  testing::UseUtcAndClassicLocale();
  testing::Site site(testing::SiteOptions{.remote_switches = {"--max-connections", "1"}});
  // Must log in before the run starts, because it has to occupy the single slot. It is held by
  // pointer so that the other thread can end the connection at a chosen moment.
  auto holder = std::make_unique<testing::OdbcClient>(testing::FreeTdsConnectionString(
      site.remote(), "CALDRIM", site.passwords().site, std::string(testing::Site::kRemoteData)));
  // Released once the central has refused a login for want of a slot (at most 60 s on).
  std::thread release([&holder, &site] {
    // Looks in the live journal for the refusal, so the slot is released in response to an event
    // and not after a guessed delay.
    const auto refused = [&site] {
      for (const auto& e : site.remote().Journal())
        if (e.event == "error" && e.number == 17809) return true;
      return false;
    };
    // If no refusal ever comes, the slot is released anyway. The run can then finish, and the
    // check for at least one refused login reports the failure instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!refused() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holder.reset();
  });
  testing::SiteForm run(site);
  run.Run();
  // The thread refers to holder and site by reference and must be joined before either goes away.
  // Destroying a std::thread that is still joinable would end the program.
  release.join();

  EXPECT_THAT(run.Err(), IsEmpty());
  const std::vector<std::string> log = run.Log();
  std::size_t refused_for_now = 0;
  for (const std::string& line : log) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("Login failed"))) << line;
    EXPECT_THAT(line, ::testing::Not(HasSubstr("site_password_alternate"))) << line;
    if (line.find("was refused for now") == std::string::npos) continue;
    // Counts the retries the program logged. The same number is compared with the server's journal
    // at the end, so an unreported refusal is noticed as well as an invented one.
    ++refused_for_now;
    EXPECT_THAT(line, HasSubstr("with the same password"));
    EXPECT_EQ(Occurrences(line, "the maximum number of '1' user connections"), 1u) << line;
  }
  EXPECT_GE(refused_for_now, 1u) << ::testing::PrintToString(log);
  EXPECT_THAT(site.Reports(), SizeIs(1));
  site.remote().Stop();
  // With three logged retries the expected value is {17809, 17809, 17809}. Any other error number
  // on the central, such as one for a refused password, breaks the equality.
  std::vector<long> refusals;
  for (const JournalEntry& e : site.remote().Journal()) {
    if (e.event == "error") refusals.push_back(e.number);
  }
  // One refusal per logged retry (the holder's own login took the slot first), none of them a
  // password refusal.
  EXPECT_EQ(refusals, std::vector<long>(refused_for_now, 17809));
}

// ---- what the servers were told -----------------------------------------------------------------

// Passwords take different ways to the driver; the login announces the same names on each, but
// for a password that goes through a temporary data source, which announces none.
struct AnnouncementCase {
  std::string name;
  std::string config_password, site_password;
  // False means that an empty application name is expected on that login.
  bool config_announces = true, site_announces = true;
};

std::vector<AnnouncementCase> AnnouncementCases() {
  std::vector<AnnouncementCase> cases;
  // The same password is used for the configuration and for the site, so one flag, whether it can
  // travel in the connection string, decides both expectations.
  for (const testing::PasswordCase& p : testing::PasswordCases())
    cases.push_back(
        {p.name, p.password, p.password, p.in_connection_string, p.in_connection_string});
  // The site password holds a ';'.
  cases.push_back({"Shipped", kConfigPassword, kPrimary, true, false});
  return cases;
}
void PrintTo(const AnnouncementCase& c, std::ostream* os) { *os << c.name; }

class AnnouncementTest : public ConnectionSetTest,
                         public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(AnnouncementTest, ApplicationNamesAndLockTimeoutsAsTheServersSawThem) {
  const AnnouncementCase& c = GetParam();
  StandinConfig local_config{{{"CALDRIM", c.config_password}, {"CALDRIM", c.site_password}},
                             {"QLM_CONFIG", "QLM_LOCAL_DADOS", "QLM_LOCAL_DICIONARIO"},
                             {}};
  local_ = std::make_unique<Standin>(local_config);
  remote_ = std::make_unique<Standin>(StandinConfig{
      {{"CALDRIM", c.site_password}}, {"QLM_CENTRAL_DADOS", "QLM_CENTRAL_DICIONARIO"}, {}});
  LoadSiteRows({kRow});
  Settings settings = SiteSettings();
  settings.config_password = c.config_password;
  settings.site_password = c.site_password;
  auto form = MakeForm(local_->server(), settings);
  // One statement on each site connection: the lock time-out each of them works under.
  std::map<std::string, std::string> in_effect;
  // Works on a copy of the form's phases, so this copy has to be the one given to
  // RunSynchronization below. AlignSchema otherwise does nothing here and is used because the site
  // connections are open when it runs.
  RunPhases phases = form->phases();
  phases.AlignSchema = [&](RunContext& context) {
    const ConnectionSetParts connections = context.ForConnectionSet();
    for (Connection* connection : {&connections.Dados, &connections.Dicionario,
                                   &connections.Dados_Remoto, &connections.Dicionario_Remoto}) {
      Query probe(*connection);
      probe.SetSQL("SELECT @@LOCK_TIMEOUT AS T");
      probe.Open();
      in_effect[connection->ComponentName()] = probe.FieldByName("T").AsString();
    }
  };
  RunSynchronization(form->Context, phases);
  // Stops the test if any connection failed, since the names and time-outs compared below would
  // then mean nothing.
  ASSERT_EQ(form->Log.Memo2.Text(), "");
  local_->Stop();
  remote_->Stop();
  // The remote data connection is the one that waits longer, 60000 against 20000, although the
  // remote dictionary lives on the same server. The values are text because the probe reads them
  // as strings.
  EXPECT_EQ(in_effect, (std::map<std::string, std::string>{{"Dados", "20000"},
                                                           {"Dicionario", "20000"},
                                                           {"Dados_Remoto", "60000"},
                                                           {"Dicionario_Remoto", "20000"}}));

  // database -> (application, the SET LOCK_TIMEOUT statements sent on that connection, each at
  // the head of a request)
  using Seen = std::pair<std::string, std::vector<std::string>>;
  std::map<std::string, Seen> seen;
  for (const Standin* standin : {local_.get(), remote_.get()}) {
    std::map<int, std::string> database_of;
    for (const JournalEntry& e : standin->Journal()) {
      if (e.event == "login" && e.ok) {
        database_of[e.conn] = e.database;
        seen[e.database].first = e.app;
      } else if ((e.event == "batch" || e.event == "rpc") &&
                 e.text.find("LOCK_TIMEOUT") != std::string::npos) {
        // Keeps the text up to the first ';', or the whole text if there is none. The probe itself
        // contains LOCK_TIMEOUT, so the single expected entry also shows that the SET was sent at
        // the head of the probe's own request. Sent alone, the probe would add an entry of its
        // own.
        seen[database_of[e.conn]].second.push_back(e.text.substr(0, e.text.find(';')));
      }
    }
  }
  // The configuration login announces the executable's name, so renaming the test program means
  // changing this text and the one below.
  EXPECT_EQ(ExecutableFileName(), "connection_set_test");
  const auto app = [&](const std::string& name) { return c.site_announces ? name : std::string(); };
  EXPECT_EQ(seen["QLM_CONFIG"],
            (Seen{c.config_announces ? "connection_set_test" : "", {"SET LOCK_TIMEOUT 2000"}}));
  EXPECT_EQ(seen["QLM_LOCAL_DADOS"], (Seen{app(kLocalApp), {"SET LOCK_TIMEOUT 20000"}}));
  EXPECT_EQ(seen["QLM_LOCAL_DICIONARIO"], (Seen{app(kLocalApp), {"SET LOCK_TIMEOUT 20000"}}));
  EXPECT_EQ(seen["QLM_CENTRAL_DADOS"], (Seen{app(kRemoteApp), {"SET LOCK_TIMEOUT 60000"}}));
  EXPECT_EQ(seen["QLM_CENTRAL_DICIONARIO"], (Seen{app(kRemoteApp), {"SET LOCK_TIMEOUT 20000"}}));
  // The lookups above add an entry for a missing database, but those comparisons have already
  // failed by then. This count catches the opposite: an additional database, or a request on a
  // connection without a recorded login.
  EXPECT_EQ(seen.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Passwords, AnnouncementTest, ::testing::ValuesIn(AnnouncementCases()),
                         [](const auto& param_info) { return param_info.param.name; });

// Calls the phases one by one instead of through RunSynchronization, because the database has to
// be created between the failed connection and its next use.
TEST_F(ConnectionSetTest, FailedConnectionIsRetriedWithTheAlternateByItsFirstLaterUse) {
  // The local side takes only the alternate password and the dictionary does not exist yet: both
  // attempts fail in the connection step.
  StartStandins(Accepts::Alternate, Accepts::Primary);
  SiteRowSpec row;
  row.dicionario = "QLM_DICIONARIO_TARDIO";
  LoadSiteRows({row});
  auto form = MakeForm();
  form->Log.ResetLogFiles();
  // Has to come first: it reads the site row from which the two connections below take their
  // server and database.
  form->phases().OpenConfiguration(form->Context);
  for (SiteConnection which : {SiteConnection::Dados, SiteConnection::Dicionario}) {
    form->phases().OpenSiteConnection(form->Context, which);
  }
  Connection& dicionario = form->Context.ForConnectionSet().Dicionario;
  ASSERT_FALSE(dicionario.Connected());
  // One error only: the data connection succeeded with the alternate password, and just the
  // dictionary failed.
  ASSERT_THAT(Lines(form->Log.Memo2), SizeIs(1));

  // The database appears; a statement holder bound to the connection then opens it by itself.
  standin::Engine(local_->data_dir()).CreateDatabase("QLM_DICIONARIO_TARDIO");
  Query& on_dicionario = form->Context.ForSyncStatements().UniQuery2;
  on_dicionario.SetSQL("SELECT 1 AS UM");
  // Nothing connects explicitly here; opening the query must open the connection. The local server
  // refuses the primary, so this works only if the alternate is used.
  ASSERT_NO_THROW(on_dicionario.Open());
  EXPECT_TRUE(dicionario.Connected());
  EXPECT_EQ(on_dicionario.FieldByName("UM").AsString(), "1");
  form->phases().CloseAll(form->Context);

  local_->Stop();
  // Primary refused, alternate refused (no database), then the later use with the alternate.
  EXPECT_EQ(LoginOutcomes(*local_)["QLM_DICIONARIO_TARDIO"],
            (std::vector<bool>{false, false, true}));
}

// ---- site values that try to reach somewhere else -----------------------------------------------

struct InjectionCase {
  const char* name;
  SiteRowSpec row;
  // In the order the connections are opened, because the test matches the error lines to this list
  // by position.
  std::vector<Which> failing;          // these connections fail
  std::set<std::string> foreign_apps;  // no login with these application names succeeds
};
void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.name; }

// Sets one field, chosen through a pointer to member, and leaves the others at their defaults, so
// a case shows only the value it is about.
SiteRowSpec With(std::string SiteRowSpec::*field, std::string value) {
  SiteRowSpec row;
  row.*field = std::move(value);
  return row;
}

// The values hold text that would become extra keywords if it were pasted into a connection string
// unescaped. The targets exist on purpose: QLM_CONFIG and the local databases are real, so a value
// that took effect would log in successfully and be noticed, not fail by chance.
const std::vector<InjectionCase> kInjectionCases = {
    {"DatabaseWithBraceAndSemicolon",
     With(&SiteRowSpec::dicionario, "QLM_X};Database={QLM_CONFIG"),
     {kDicionario},
     {}},
    {"DatabaseWithSemicolonAndEquals",
     With(&SiteRowSpec::dicionario, "QLM_X;Database=QLM_CONFIG"),
     {kDicionario},
     {}},
    {"DatabaseAddingAnApplicationName",
     With(&SiteRowSpec::remoto_banco, "QLM_CENTRAL_DADOS};APP={Hijack"),
     {kDadosRemoto},
     {"Hijack"}},
    {"ServerWithPort",
     [] {
       SiteRowSpec r;
       r.remoto_servidor = "127.0.0.1;Port={localport}";
       r.remoto_banco = "QLM_LOCAL_DADOS";
       r.remoto_dicionario = "QLM_LOCAL_DICIONARIO";
       return r;
     }(),
     {kDadosRemoto, kDicionarioRemoto},
     {kRemoteApp}},
    {"ServerWithBracedPort",
     [] {
       SiteRowSpec r;
       // The first brace closes a quoted value early and the last opens a new one. With port 5000
       // the ending becomes "};Port={5000", which would be well formed once wrapped in braces.
       r.remoto_servidor = "127.0.0.1};Port={{localport}";
       r.remoto_banco = "QLM_LOCAL_DADOS";
       r.remoto_dicionario = "QLM_LOCAL_DICIONARIO";
       return r;
     }(),
     {kDadosRemoto, kDicionarioRemoto},
     {kRemoteApp}},
};

class InjectionTest : public ConnectionSetTest,
                      public ::testing::WithParamInterface<InjectionCase> {};

TEST_P(InjectionTest, ConnectsToNothingElse) {
  const InjectionCase& c = GetParam();
  StartStandins(Accepts::Primary, Accepts::Primary);
  LoadSiteRows({c.row});
  auto form = MakeForm();
  RunSynchronization(form->Context, form->phases());

  const auto errors = Lines(form->Log.Memo2);
  ASSERT_THAT(errors, SizeIs(c.failing.size()));
  // The journal and the error lines show the values as the program read them, so the comparison
  // needs a copy with the placeholders expanded.
  SiteRowSpec expanded = c.row;
  for (std::string* field :
       {&expanded.servidor, &expanded.banco, &expanded.dicionario, &expanded.remoto_servidor,
        &expanded.remoto_banco, &expanded.remoto_dicionario}) {
    *field = Expand(*field);
  }
  for (std::size_t i = 0; i < c.failing.size(); ++i) {
    // Only the two ends of the error line are used. The message between them depends on how the
    // value was refused and is left open.
    const ExpectedLine expected = Fails(c.failing[i], "", expanded)[1];
    EXPECT_THAT(errors[i], StartsWith(expected.before));
    EXPECT_THAT(errors[i], ::testing::EndsWith(expected.after)) << "the values are shown as read";
  }
  local_->Stop();
  remote_->Stop();
  const std::set<std::string> expected_databases = {"QLM_CONFIG", "QLM_LOCAL_DADOS",
                                                    "QLM_LOCAL_DICIONARIO", "QLM_CENTRAL_DADOS",
                                                    "QLM_CENTRAL_DICIONARIO"};
  for (const Standin* standin : {local_.get(), remote_.get()}) {
    for (const JournalEntry& e : standin->Journal()) {
      if (e.event != "login") continue;
      // A login either asked for the literal value or for a database the row names plainly.
      const bool literal = e.database == expanded.dicionario ||
                           e.database == expanded.remoto_banco ||
                           e.database == expanded.remoto_dicionario;
      // Rejects a login for a fragment of a value: asking for "QLM_X" alone would mean the text
      // had been cut at its punctuation.
      EXPECT_TRUE(literal || expected_databases.count(e.database)) << e.raw;
      if (e.ok) {
        EXPECT_EQ(c.foreign_apps.count(e.app), 0u) << e.raw;
      }
      // The second condition is needed because in most rows some of these fields hold an ordinary
      // database name, whose login is meant to succeed. Only the odd names must be refused.
      if (literal && !expected_databases.count(e.database)) {
        EXPECT_FALSE(e.ok) << e.raw;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SiteValues, InjectionTest, ::testing::ValuesIn(kInjectionCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- no password in any output ------------------------------------------------------------------

// Whether `text` holds a piece of any password: a run of six of its characters.
std::string LeakIn(const std::string& text) {
  // Gives back just the first three characters of the password found, enough to tell which one it
  // was without printing it in the test's output. An empty result means that none was found.
  for (const std::string& secret : {kConfigPassword, kPrimary, kAlternate, kSyncPassword}) {
    if (!testing::PasswordPieceIn(secret, text).empty()) return secret.substr(0, 3);
  }
  return {};
}

struct LeakCase {
  const char* name;
  Accepts local, remote;
  // False puts another password into the settings, so the run fails at its first login. That other
  // password is not among those LeakIn looks for.
  bool config_password_right;
};
void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.name; }

class LeakTest : public ConnectionSetTest, public ::testing::WithParamInterface<LeakCase> {};

// Runs the real program as a separate process and scans the driver manager's trace, the log files,
// the standard streams and the report row. It then repeats the run in-process to reach the two
// panes.
TEST_P(LeakTest, NoOutputOfARunHoldsAPassword) {
  const LeakCase& c = GetParam();
  StartStandins(c.local, c.remote);
  LoadSiteRows({kRow});
  // The report lands when it can, so its row is scanned as well.
  local_->Exec("QLM_LOCAL_DADOS",
               "CREATE TABLE EMPRESA_LOCAL ( EMPRESA FLOAT NULL )\nGO\n"
               "INSERT INTO EMPRESA_LOCAL VALUES ( 7 )\nGO\n");
  remote_->Exec("QLM_CENTRAL_DADOS",
                "CREATE TABLE SYNC_QLM_LOCAL ( EMPRESA FLOAT NULL, LOG NTEXT NULL, ERRO NTEXT "
                "NULL )\nGO\n");

  testing::ScratchDir run;
  const std::string config = c.config_password_right ? kConfigPassword : "Bad2Config9Pass";
  // Written as a settings file, so the punctuation in the passwords also passes through the
  // program's own parser.
  const auto settings =
      run.Write("ortanvel.conf", "config_password = " + config + "\nsite_password = " + kPrimary +
                                     "\nsite_password_alternate = " + kAlternate +
                                     "\nsync_password = " + kSyncPassword + "\n");
  // The program runs in this directory, and the two log files are read from it afterwards.
  std::filesystem::create_directory(run.path() / "work");
  std::filesystem::create_directory(run.path() / "runtime");
  testing::ProcessSpec spec;
  spec.program = ORTANVEL_PROGRAM_PATH;
  spec.arguments = {local_->server(), "QLM_CENTRAL_DICIONARIO"};
  spec.working_dir = run.path() / "work";
  // The driver manager traces every call: the trace shows what went to the driver.
  const auto trace = run.path() / "odbc-trace.log";
  // ODBCSYSINI below points unixODBC at this directory, so the trace is switched on for this run
  // without touching the machine's own set-up. The FreeTDS section is needed too, because this
  // file replaces the usual list of drivers.
  run.Write("odbcsys/odbcinst.ini",
            "[ODBC]\nTrace = Yes\nTraceFile = " + trace.string() +
                "\n\n[FreeTDS]\nDriver = libtdsodbc.so\n",
            0644);
  spec.environment = {{"ORTANVEL_SETTINGS", settings.string()},
                      {"XDG_RUNTIME_DIR", (run.path() / "runtime").string()},
                      {"ODBCSYSINI", (run.path() / "odbcsys").string()}};
  const testing::ProcessResult result = testing::RunProcess(spec);
  // The exit code is 0 in all three cases, even when logins are refused; failures are reported
  // through the logs.
  EXPECT_EQ(result.exit_code, 0);
  const std::string traced = testing::ReadFileText(trace).value_or("");
  // An unreadable trace is turned into an empty string, which would pass the scan. Requiring a
  // known call name proves that something was traced.
  EXPECT_THAT(traced, HasSubstr("SQLDriverConnect")) << "the driver manager traced nothing";
  EXPECT_EQ(LeakIn(traced), "") << "the ODBC trace holds a password";

  const std::string log = testing::ReadFileText(run.path() / "work/Ortanvel.LOG").value_or("");
  const std::string err = testing::ReadFileText(run.path() / "work/Ortanvel.ERR").value_or("");
  // Without a log the scans below would pass on nothing. Ortanvel.ERR gets no such check, as an
  // absent one is simply read as empty.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(LeakIn(log), "") << "Ortanvel.LOG holds a password";
  EXPECT_EQ(LeakIn(err), "") << "Ortanvel.ERR holds a password";
  EXPECT_EQ(LeakIn(result.out), "") << "stdout holds a password";
  EXPECT_EQ(LeakIn(result.err), "") << "stderr holds a password";
  remote_->Stop();
  // When the central refuses the logins no report can be delivered, so there may be no row and the
  // loop then checks nothing. A NULL cell is scanned as empty text.
  for (const auto& row :
       remote_->Rows("QLM_CENTRAL_DADOS", "SELECT LOG, ERRO FROM SYNC_QLM_LOCAL")) {
    for (const auto& cell : row) EXPECT_EQ(LeakIn(cell.value_or("")), "") << "the report row";
  }

  // The same run in-process: the panes.
  StartStandins(c.local, c.remote);
  LoadSiteRows({kRow});
  Settings in_process = SiteSettings();
  in_process.config_password = config;
  auto form = MakeForm(local_->server(), in_process);
  RunSynchronization(form->Context, form->phases());
  EXPECT_EQ(LeakIn(form->Log.Memo1.Text()), "") << "Memo1 holds a password";
  EXPECT_EQ(LeakIn(form->Log.Memo2.Text()), "") << "Memo2 holds a password";
}

// Between them the cases cover a run without refusals, one where the local side falls back to the
// alternate while the remote refuses both, and one that ends at the configuration login. The text
// of failed logins is thus scanned as well.
INSTANTIATE_TEST_SUITE_P(
    Runs, LeakTest,
    ::testing::Values(LeakCase{"AllAccepted", Accepts::Primary, Accepts::Primary, true},
                      LeakCase{"FallbackAndRefusals", Accepts::Alternate, Accepts::Neither, true},
                      LeakCase{"ConfigRefused", Accepts::Primary, Accepts::Primary, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ortanvel
