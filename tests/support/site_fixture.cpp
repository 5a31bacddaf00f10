// The whole-site fixture: two stand-ins loaded from demo/, the form and the program run on them,
// and the read-backs the tests assert on.
#include "tests/support/site_fixture.h"

#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "db/ascii.h"
#include "db/settings/password_pieces.h"
#include "sync/connection_set.h"
#include "tests/support/sql_literal.h"

namespace ortanvel::testing {
namespace {

const std::filesystem::path kDemoDir = std::filesystem::path(ORTANVEL_SOURCE_DIR) / "demo";

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each demo file is named after the database it fills; the remote dictionary's is loaded under
// the site's name for it.
void LoadDemoFiles(SiteServer& standin, const std::filesystem::path& folder,
                   const std::vector<std::string>& databases,
                   const std::string& dictionary_name = {}) {
  for (const auto& database : databases) {
    // With dictionary_name X, the entry X is read from QLM_DICIONARIO.sql and run on database X;
    // the other entries use their own name as the file name.
    const std::string file =
        database == dictionary_name ? std::string(Site::kDictionaryName) : database;
    standin.Exec(database, ReadWhole(folder / (file + ".sql")));
  }
}

// The constructor uses this list both to create the databases and to load them, so a name added
// here also needs a script of that name in demo/local.
std::vector<std::string> LocalDatabases() {
  return {std::string(Site::kConfig), std::string(Site::kLocalData),
          std::string(Site::kLocalDictionary)};
}
std::vector<std::string> RemoteDatabases(const std::string& dictionary_name) {
  return {std::string(Site::kRemoteData), dictionary_name};
}

// OpenConfiguration alone decides: a set without it is replaced whole, even where other members
// are filled in, and a set with it is passed on unchanged.
RunPhases RealOr(RunPhases phases) {
  // A default-constructed set means "the real ones".
  if (!phases.OpenConfiguration) return RunPhases::Real();
  return phases;
}

}  // namespace

// The order of steps matters. The scripts need running servers, the ACESSOS row needs both the
// table the scripts bring and addresses known after start-up, and the deletions of a bare site
// need the loaded tables.
Site::Site(SiteOptions options) : dictionary_name_(options.dictionary_name) {
  const std::string user(contract::kSiteLogin);
  if (options.on_real_server) {
    const std::optional<RealServerLogin> login = RealServerFromEnvironment();
    if (!login) throw std::logic_error(kNoRealServer);
    real_ = std::make_unique<RealServer>(*login);
    // One server, one login: the configuration and the site databases share its password.
    passwords_.config = passwords_.site;
    for (const auto& database : LocalDatabases()) real_->Recreate(database);
    for (const auto& database : RemoteDatabases(dictionary_name_)) real_->Recreate(database);
    real_->SetLogin(user, passwords_.site);
    // Both pointers refer to the one object real_ owns; local_ and remote_ stay null, which makes
    // local() and remote() throw.
    local_server_ = remote_server_ = real_.get();
  } else {
    StandinConfig local_config;
    // The user is listed with two passwords because this server holds both the configuration,
    // which has its own password, and two of the site databases.
    local_config.logins = {{user, passwords_.config}, {user, passwords_.site}};
    local_config.databases = LocalDatabases();
    local_config.extra_args = options.local_switches;
    StandinConfig remote_config;
    remote_config.logins = {{user, passwords_.site}};
    remote_config.databases = RemoteDatabases(dictionary_name_);
    remote_config.extra_args = options.remote_switches;
    local_ = std::make_unique<Standin>(local_config);
    remote_ = std::make_unique<Standin>(remote_config);
    local_server_ = local_.get();
    remote_server_ = remote_.get();
  }

  SiteServer& local = *local_server_;
  SiteServer& remote = *remote_server_;
  LoadDemoFiles(local, kDemoDir / "local", LocalDatabases());
  LoadDemoFiles(remote, kDemoDir / "remote", RemoteDatabases(dictionary_name_), dictionary_name_);
  local.Exec(std::string(kConfig),
             "INSERT INTO ACESSOS ( DESCRICAO , SERVIDOR , BANCO_DE_DADOS , DICIONARIO , "
             "REMOTO_SERVIDOR , REMOTO_BANCO_DE_DADOS , REMOTO_DICIONARIO ) VALUES ( "
             "'Loja de teste' , " +
                 NLiteral(local.server()) + " , 'QLM_LOCAL_DADOS' , 'QLM_LOCAL_DICIONARIO' , " +
                 NLiteral(remote.server()) + " , " + NLiteral(kRemoteData) + " , " +
                 NLiteral(dictionary_name_) + " )");
  if (options.content == SiteContent::Bare) {
    local.Exec(std::string(kLocalDictionary),
               "DELETE FROM INSTRUCOES_SQL\nGO\nDELETE FROM CAMPOS\nGO\nDELETE FROM TABELAS\n");
    remote.Exec(dictionary_name_, "DELETE FROM INSTRUCOES_SQL\n");
  }
}

Standin& Site::local() {
  if (!local_)
    throw std::logic_error("this check needs the stand-in: the site is on a real server");
  return *local_;
}

Standin& Site::remote() {
  if (!remote_)
    throw std::logic_error("this check needs the stand-in: the site is on a real server");
  return *remote_;
}

// The order matters: SiteForm::Connect reads the dictionary name back as ParamStr(2).
std::vector<std::string> Site::Arguments() const {
  return {local_server_->server(), dictionary_name_};
}

Settings Site::MakeSettings() const {
  Settings settings;
  settings.config_password = passwords_.config;
  settings.site_password = passwords_.site;
  settings.site_password_alternate = passwords_.alternate;
  settings.sync_password = passwords_.sync;
  return settings;
}

std::string Site::SettingsFileText(std::string_view extra_lines) const {
  return "# test site\nconfig_password = " + passwords_.config +
         "\nsite_password = " + passwords_.site +
         "\nsite_password_alternate = " + passwords_.alternate +
         "\nsync_password = " + passwords_.sync + "\n" + std::string(extra_lines);
}

void Site::AddLocalInstruction(const std::string& name, const std::string& text) {
  local_server_->Exec(std::string(kLocalDictionary),
                      "INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( " + NLiteral(name) +
                          " , " + NLiteral(text) + " )");
}

void Site::AddRemoteInstruction(const std::string& name, const std::string& text) {
  remote_server_->Exec(dictionary_name_,
                       "INSERT INTO INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES ( " +
                           NLiteral(name) + " , " + NLiteral(text) + " )");
}

std::vector<InstructionRow> Site::LocalInstructions() {
  std::vector<InstructionRow> out;
  for (const auto& row : local_server_->Rows(std::string(kLocalDictionary),
                                             "SELECT SQL , INSTRUCOES FROM INSTRUCOES_SQL")) {
    out.push_back({row.at(0).value_or("<null>"), row.at(1).value_or("<null>")});
  }
  return out;
}

// NULL columns stay nullopt here, unlike in LocalInstructions and LocalColumn, so a test can tell
// a NULL ERRO from an empty one.
std::vector<Site::Report> Site::Reports() {
  std::vector<Report> out;
  for (const auto& row :
       remote_server_->Rows(std::string(kRemoteData),
                            "SELECT EMPRESA , LOG , ERRO FROM SYNC_QLM_LOCAL ORDER BY ID")) {
    out.push_back({row.at(0), row.at(1), row.at(2)});
  }
  return out;
}

std::vector<std::string> Site::LocalColumn(std::string_view database, const std::string& select) {
  std::vector<std::string> out;
  for (const auto& row : local_server_->Rows(std::string(database), select)) {
    out.push_back(row.at(0).value_or("<null>"));
  }
  return out;
}

// Requests are tied to a database through their connection number, since the database is taken
// from the login entry. A successful login to the wanted database puts its number in the set, and
// later requests with that number are collected. A request is judged by the logins read before it,
// so the journal has to be in order.
std::vector<std::string> StatementsOn(const Standin& standin, std::string_view database) {
  std::set<int> connections;
  std::vector<std::string> out;
  for (const auto& entry : standin.Journal()) {
    if (entry.event == "login" && entry.ok) {
      std::string a = entry.database, b(database);
      // Both names are folded to upper case, so qlm_central matches QLM_CENTRAL. The cast to
      // unsigned char is needed because toupper is undefined for most negative values.
      for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (a == b) connections.insert(entry.conn);
    } else if ((entry.event == "batch" || entry.event == "rpc") &&
               connections.count(entry.conn) != 0) {
      out.push_back(entry.text);
    }
  }
  return out;
}

std::string JournalText(const Standin& standin) {
  return ReadFileText(standin.journal_path()).value_or("");
}

// Peels the request in layers: the lock time-out, then one closing CR LF, then a comparison of the
// rest with the two lock statements. SET LOCK_TIMEOUT 5000 alone leaves nothing and counts as
// setup, as does an empty request.
bool IsConnectionSetup(std::string_view request) {
  // The lock time-out a session's first request carries, and the statement's text as the data
  // layer sends it: its lines, each ended by CR LF.
  const std::string work = WithoutLockTimeout(request);
  std::string_view text = work;
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  return text.empty() || text == contract::kSiteLockSql || text == contract::kSiteLockAgainSql;
}

// The C locale's "%x %X" (MM/DD/YY HH:MM:SS) and the Windows short date and long time forms
// (DD/MM/YYYY or M/D/YYYY, H:MM:SS with an optional AM/PM). Length of the stamp, 0 when none.
static std::size_t TimestampLength(const std::string& line) {
  // The final space belongs to the match, so it goes with the stamp: 01/02/03 04:05:06 Ok gives 8
  // + 9 + 1 = 18 and leaves Ok. The time is optional; a date followed by a space is enough.
  static const std::regex stamp(
      R"(^[0-9]{1,4}[/.-][0-9]{1,2}[/.-][0-9]{1,4}( [0-9]{1,2}:[0-9]{2}:[0-9]{2}( [AP]M)?)? )");
  std::smatch match;
  if (!std::regex_search(line, match, stamp)) return 0;
  return static_cast<std::size_t>(match.length(0));
}

std::string WithoutTimestamp(std::string_view line) {
  const std::string text(line);
  return text.substr(TimestampLength(text));
}

// Without a CR LF there is no finished header line, so the result is empty even if the text is
// not.
std::vector<std::string> LogMessages(std::string_view file_text) {
  const std::size_t header_end = file_text.find("\r\n");
  if (header_end == std::string_view::npos) return {};
  return PaneMessages(file_text.substr(header_end + 2));
}

std::vector<std::string> PaneMessages(std::string_view pane_text) {
  std::vector<std::string> out;
  for (const auto& line : SplitCrLfLines(pane_text)) {
    const std::size_t stamp = TimestampLength(line);
    if (stamp == 0 && !out.empty()) {
      out.back() += "\r\n" + line;
    } else {
      out.push_back(line.substr(stamp));
    }
  }
  return out;
}

// Returns whole passwords, not the pieces found. On a real server the site's config and site
// passwords are equal, so one leak lists that value twice.
std::vector<std::string> LeakedPasswords(const SitePasswords& passwords, std::string_view text) {
  std::vector<std::string> out;
  for (const std::string* p :
       {&passwords.config, &passwords.site, &passwords.alternate, &passwords.sync}) {
    if (!PasswordPieceIn(*p, text).empty()) out.push_back(*p);
  }
  return out;
}

std::string PasswordPieceIn(std::string_view password, std::string_view text) {
  // The passwords of the tests are ASCII: a character is a byte. A piece in another case is the
  // password too (a server may echo a value lower-cased).
  const std::string folded_password = ascii::ToLower(password), folded_text = ascii::ToLower(text);
  // A password shorter than the piece length is searched for whole. An empty one gives piece 0,
  // which stops the loop at once; an empty search string would otherwise match in any text.
  const std::size_t piece = std::min(password.size(), kHiddenPieceLength);
  // The window moves one character at a time: a 31-character password with pieces of six is tried
  // at offsets 0 to 25.
  for (std::size_t at = 0; piece > 0 && at + piece <= password.size(); ++at) {
    if (folded_text.find(folded_password.substr(at, piece)) != std::string::npos)
      return std::string(password.substr(at, piece));
  }
  return {};
}

SiteForm::SiteForm(const Site& site, RunPhases phases)
    : SiteForm(site, site.MakeSettings(), site.Arguments(), std::move(phases)) {}

// The log paths are set before anything runs, so the run writes into dir_. form_ is the last
// member declared, so it is destroyed before the shell and clock it was given.
SiteForm::SiteForm(const Site&, Settings settings, std::vector<std::string> arguments,
                   RunPhases phases)
    : dir_("ortanvel-site"), clock_(UtcTime(2026, 12, 18, 10, 30, 0)) {
  UseUtcAndClassicLocale();
  form_ = std::make_unique<TFOrtanvel>(shell_, clock_, RealOr(std::move(phases)),
                                       std::move(settings), std::move(arguments));
  form_->Log.LogFileName = (dir_ / "Ortanvel.LOG").string();
  form_->Log.ErrFileName = (dir_ / "Ortanvel.ERR").string();
}

void SiteForm::Run() { RunSynchronization(form_->Context, form_->phases()); }

// The logs are reset first, DictionaryDatabase is filled before a connection opens, and the
// configuration opens ahead of the four site connections.
void SiteForm::Connect() {
  form_->Log.ResetLogFiles();
  form_->Context.DictionaryDatabase = form_->Context.ParamStr(2);
  OpenConfiguration(form_->Context);
  for (SiteConnection which : {SiteConnection::Dados, SiteConnection::Dicionario,
                               SiteConnection::Dados_Remoto, SiteConnection::Dicionario_Remoto}) {
    OpenSiteConnection(form_->Context, which);
  }
}

std::string SiteForm::LogFileText() const {
  return ReadFileText(form_->Log.LogFileName).value_or("");
}
std::string SiteForm::ErrFileText() const {
  return ReadFileText(form_->Log.ErrFileName).value_or("");
}

namespace {

// The settings file is written into private_dir, so the caller must keep that directory for as
// long as the program may read it.
ProcessSpec ProgramProcess(const Site& site, const std::filesystem::path& working_dir,
                           const ScratchDir& private_dir, const ProgramSpec& spec) {
  const auto settings =
      private_dir.Write("ortanvel.conf", site.SettingsFileText(spec.settings_lines), 0600);
  ProcessSpec process;
  process.program = spec.program;
  process.arguments = spec.arguments.empty() ? site.Arguments() : spec.arguments;
  process.working_dir = working_dir;
  process.environment = {
      {"ORTANVEL_SETTINGS", settings.string()},
      {"LC_ALL", "C"},
      {"TZ", "UTC"},
  };
  // Applied last, so a caller's entry replaces a default of the same name, such as LC_ALL.
  for (const auto& [name, value] : spec.environment) process.environment[name] = value;
  return process;
}

}  // namespace

// private_dir lives until the return, past the end of the process, and the logs are read once
// RunProcess has returned.
ProgramRun RunProgram(const Site& site, const std::filesystem::path& working_dir,
                      ProgramSpec spec) {
  ScratchDir private_dir;
  ProgramRun run;
  run.process = RunProcess(ProgramProcess(site, working_dir, private_dir, spec));
  run.log = ReadFileText(working_dir / "Ortanvel.LOG");
  run.err = ReadFileText(working_dir / "Ortanvel.ERR");
  return run;
}

// private_dir_ is declared before child_: it exists when ProgramProcess writes the settings file,
// and on destruction the child goes first, while its directory is still there.
StartedProgram::StartedProgram(const Site& site, const std::filesystem::path& working_dir)
    : child_(std::make_unique<ChildProcess>(ProgramProcess(site, working_dir, private_dir_, {}))) {}

}  // namespace ortanvel::testing
