// The stand-in fixture: process start-up on port 0, shutdown, direct engine access and journal
// parsing.
#include "tests/support/standin_fixture.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <variant>

#include "db/text.h"
#include "tools/standin/engine.h"
#include "tools/standin/tds_values.h"

extern char** environ;

namespace ortanvel::testing {
namespace {

constexpr char kReadyPrefix[] = "ortanvel-standin listening on 127.0.0.1:";

// A minimal JSON reader for the journal's flat objects (and its one array of objects).
class JsonReader {
 public:
  struct Value;
  using Object = std::map<std::string, Value>;
  using Array = std::vector<Value>;
  struct Value {
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v;
  };

  explicit JsonReader(const std::string& text) : s_(text) {}

  Value Parse() {
    Value v = ParseValue();
    Blank();
    if (i_ != s_.size()) Fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("journal line is not valid JSON (" + what + "): " + s_);
  }
  void Blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  void Expect(char c) {
    Blank();
    if (i_ >= s_.size() || s_[i_] != c) Fail(std::string("expected ") + c);
    ++i_;
  }
  // Skips blanks but leaves the character itself unread, so a caller that gets true has to advance
  // i_.
  bool Peek(char c) {
    Blank();
    return i_ < s_.size() && s_[i_] == c;
  }
  // Chooses by the first character and leaves i_ just behind the value, which lets objects and
  // arrays call it again for what they contain.
  Value ParseValue() {
    Blank();
    if (i_ >= s_.size()) Fail("unexpected end");
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      Object o;
      if (Peek('}')) {
        ++i_;
        return {o};
      }
      // After a comma the loop demands another key, so a trailing comma fails. A repeated key
      // keeps its last value.
      for (;;) {
        Blank();
        std::string key = ParseString();
        Expect(':');
        o[key] = ParseValue();
        if (Peek(',')) {
          ++i_;
          continue;
        }
        Expect('}');
        return {o};
      }
    }
    if (c == '[') {
      ++i_;
      Array a;
      if (Peek(']')) {
        ++i_;
        return {a};
      }
      for (;;) {
        a.push_back(ParseValue());
        if (Peek(',')) {
          ++i_;
          continue;
        }
        Expect(']');
        return {a};
      }
    }
    if (c == '"') return {ParseString()};
    if (s_.compare(i_, 4, "true") == 0) {
      i_ += 4;
      return {true};
    }
    if (s_.compare(i_, 5, "false") == 0) {
      i_ += 5;
      return {false};
    }
    if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
      return {nullptr};
    }
    // What is left must be a number. stod reports how many characters it used: for 12,5 that is 2
    // in the C locale, so i_ lands on the comma.
    std::size_t used = 0;
    double d = 0;
    try {
      d = std::stod(s_.substr(i_), &used);
    } catch (const std::exception&) {
      Fail("bad value");
    }
    i_ += used;
    return {d};
  }
  // Skips no blanks itself: i_ must already be on the opening quote, which is why the object loop
  // calls Blank first.
  std::string ParseString() {
    if (i_ >= s_.size() || s_[i_] != '"') Fail("expected a string");
    ++i_;
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) Fail("bad escape");
      c = s_[i_++];
      switch (c) {
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          if (i_ + 4 > s_.size()) Fail("bad \\u escape");
          ortanvel::AppendCodePoint(
              out, static_cast<char32_t>(std::stoul(s_.substr(i_, 4), nullptr, 16)));
          i_ += 4;
          break;
        }
        default:
          out.push_back(c);
      }
    }
    if (i_ >= s_.size()) Fail("unterminated string");
    ++i_;
    return out;
  }

  // A reference, not a copy: the text must outlive the reader, as the parameter of
  // ParseJournalLine does.
  const std::string& s_;
  std::size_t i_ = 0;
};

// A missing key and a value of another type both give an empty string, so ParseJournalLine can ask
// for fields an event may not have.
std::string Str(const JsonReader::Object& o, const std::string& key) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (auto s = std::get_if<std::string>(&it->second.v)) return *s;
  return {};
}

// The child's standard output becomes the pipe's write end. The parent closes its own copy of that
// end; otherwise Start would not see end of file when the child exits. The caller owns out_fd and
// must close it. args[0] has to be a path, since posix_spawn does not search PATH.
void Spawn(const std::vector<std::string>& args, pid_t& pid, int& out_fd) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  out_fd = fds[0];
}

}  // namespace

Standin::Standin(StandinConfig config)
    : root_("ortanvel-standin"), data_dir_(root_ / "data"), journal_path_(root_ / "journal.jsonl") {
  std::filesystem::create_directories(data_dir_);
  // Logins go through a config file: a password may hold anything a command line would mangle.
  const std::filesystem::path conf = root_ / "standin.conf";
  {
    // The block closes, and so flushes, the file before Start launches the process that is given
    // it.
    std::ofstream out(conf);
    for (const auto& [user, password] : config.logins)
      out << "login " << user << " " << password << "\n";
    for (const auto& database : config.databases) out << "database " << database << "\n";
  }
  Start(config.extra_args, 0);
}

// Keeps the port, so addresses already stored in site rows still fit, and keeps the data, config
// and journal paths. extra_args replace the earlier switches instead of adding to them.
void Standin::Restart(const std::vector<std::string>& extra_args) {
  Stop();
  Start(extra_args, port_);
}

void Standin::Start(const std::vector<std::string>& extra_args, int port) {
  const std::filesystem::path conf = root_ / "standin.conf";
  std::vector<std::string> args = {ORTANVEL_STANDIN_PATH, "--port",   std::to_string(port),
                                   "--data-dir",          data_dir_,  "--journal",
                                   journal_path_,         "--config", conf};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  int out_fd = -1;
  Spawn(args, pid_, out_fd);

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The ready line may arrive in pieces, so reading goes on until a line end. The time left is
  // worked out anew for each poll, which caps the whole wait at about ten seconds. End of file, as
  // when the child exits early, also ends the loop.
  while (output.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out_fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(out_fd, buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_fd);
  const auto at = output.find(kReadyPrefix);
  if (at == std::string::npos) {
    // The destructor does not run when the constructor throws, so the child has to be ended here.
    Stop();
    throw std::runtime_error("the stand-in did not come up; it printed: " + output);
  }
  // sizeof counts the terminating zero, hence the - 1: the prefix has 40 characters, and stoi
  // reads the digits from at + 40 and stops at the line end.
  port_ = std::stoi(output.substr(at + sizeof kReadyPrefix - 1));
}

Standin::~Standin() { Stop(); }

// Returns at once without a child; kill with 0 or -1 would signal many processes. After SIGTERM it
// checks about every 10 ms, and after ten seconds it sends SIGKILL and waits for the child to be
// collected.
void Standin::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Makes a second Stop harmless: the system may since have given the old number to another
  // process.
  pid_ = -1;
}

int Standin::port() const { return port_; }
std::string Standin::server() const { return "127.0.0.1," + std::to_string(port_); }
const std::filesystem::path& Standin::data_dir() const { return data_dir_; }
const std::filesystem::path& Standin::journal_path() const { return journal_path_; }

// Opens a new Engine on the data directory for each call, with no login involved. An unknown
// database throws before the script is run.
void Standin::Exec(const std::string& database, const std::string& script) {
  standin::Engine engine(data_dir_);
  const auto name = engine.FindDatabase(database);
  if (!name) throw std::runtime_error("the stand-in has no database " + database);
  standin::Session session(engine, *name);
  session.ExecuteScript(script);
}

std::vector<std::vector<std::optional<std::string>>> Standin::Rows(const std::string& database,
                                                                   const std::string& select) {
  standin::Engine engine(data_dir_);
  const auto name = engine.FindDatabase(database);
  if (!name) throw std::runtime_error("the stand-in has no database " + database);
  standin::Session session(engine, *name);
  const auto results = session.ExecuteBatch(select);
  std::vector<std::vector<std::optional<std::string>>> rows;
  // One batch can give several results. Their rows are joined into a single list, results without
  // a row set are skipped, and an error throws, dropping the rows gathered so far.
  for (const auto& r : results) {
    if (r.error) throw std::runtime_error(r.error->message);
    if (!r.result) continue;
    for (const auto& row : r.result->rows) {
      auto& out = rows.emplace_back();
      for (const auto& v : row) {
        if (std::holds_alternative<std::monostate>(v))
          out.emplace_back(std::nullopt);
        else
          out.emplace_back(standin::ValueAsText(v));
      }
    }
  }
  return rows;
}

// SET LOCK_TIMEOUT 5000 gives an empty string, and SET LOCK_TIMEOUT 5000; SELECT 1 gives SELECT 1.
// When something else follows the digits, the text comes back unchanged.
std::string WithoutLockTimeout(std::string_view text) {
  constexpr std::string_view kSet = "SET LOCK_TIMEOUT ";
  if (text.substr(0, kSet.size()) != kSet) return std::string(text);
  std::size_t i = kSet.size();
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == text.size()) return {};
  if (text.substr(i, 2) == "; ") return std::string(text.substr(i + 2));
  return std::string(text);
}

// Adds up two forms of statement: UPDATE [ counts as one post, and UPDATE R SET counts one for
// each row of its VALUES list.
int PostsCarried(std::string_view text) {
  const auto count = [](std::string_view in, std::string_view what) {
    int n = 0;
    for (auto at = in.find(what); at != std::string_view::npos; at = in.find(what, at + 1)) ++n;
    return n;
  };
  int posts = count(text, "UPDATE [");
  for (auto at = text.find("UPDATE R SET "); at != std::string_view::npos;
       at = text.find("UPDATE R SET ", at + 1)) {
    const auto rows = text.find("( VALUES (", at);
    const auto rows_end = text.find(" ) AS V", rows);
    // A statement without a complete list ends the count and keeps what was found before it.
    if (rows == std::string_view::npos || rows_end == std::string_view::npos) break;
    // Rows are counted by their separators plus one: ( VALUES (1, 2), (3, 4), (5, 6) ) AS V holds
    // two separators and adds 3.
    posts += 1 + count(text.substr(rows, rows_end - rows), "), (");
  }
  return posts;
}

// Text fields that are absent become empty, while numbers and flags keep the defaults of
// JournalEntry. Text that is not valid JSON, or not an object, throws.
JournalEntry ParseJournalLine(const std::string& line) {
  JsonReader reader(line);
  const JsonReader::Value v = reader.Parse();
  const auto* o = std::get_if<JsonReader::Object>(&v.v);
  if (o == nullptr) throw std::runtime_error("journal line is not an object: " + line);
  JournalEntry e;
  e.raw = line;
  e.event = Str(*o, "event");
  e.user = Str(*o, "user");
  e.app = Str(*o, "app");
  e.database = Str(*o, "database");
  e.text = Str(*o, "text");
  e.proc = Str(*o, "proc");
  e.op = Str(*o, "op");
  e.message = Str(*o, "message");
  if (auto it = o->find("conn"); it != o->end())
    if (auto d = std::get_if<double>(&it->second.v)) e.conn = static_cast<int>(*d);
  if (auto it = o->find("number"); it != o->end())
    if (auto d = std::get_if<double>(&it->second.v)) e.number = static_cast<int>(*d);
  if (auto it = o->find("in"); it != o->end())
    if (auto d = std::get_if<double>(&it->second.v)) e.bytes_in = static_cast<long long>(*d);
  if (auto it = o->find("out"); it != o->end())
    if (auto d = std::get_if<double>(&it->second.v)) e.bytes_out = static_cast<long long>(*d);
  if (auto it = o->find("ok"); it != o->end())
    if (auto b = std::get_if<bool>(&it->second.v)) e.ok = *b;
  if (auto it = o->find("params"); it != o->end()) {
    if (auto a = std::get_if<JsonReader::Array>(&it->second.v)) {
      for (const auto& item : *a) {
        const auto* p = std::get_if<JsonReader::Object>(&item.v);
        if (p == nullptr) continue;
        JournalParam param;
        param.name = Str(*p, "name");
        param.type = Str(*p, "type");
        param.value = Str(*p, "value");
        if (auto n = p->find("null"); n != p->end())
          if (auto b = std::get_if<bool>(&n->second.v)) param.null = *b;
        e.params.push_back(std::move(param));
      }
    }
  }
  return e;
}

// Reads the file afresh on each call and keeps its order, which StatementsOn relies on. A file
// that cannot be opened gives an empty list.
std::vector<JournalEntry> Standin::Journal() const {
  std::vector<JournalEntry> entries;
  std::ifstream in(journal_path_);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) entries.push_back(ParseJournalLine(line));
  return entries;
}

StandinConfig TesterConfig(std::vector<std::string> extra_args) {
  StandinConfig c;
  c.logins = {{kTesterUser, kTesterPassword}, {"other", "other-secret"}};
  c.databases = {"Sales", "Stock"};
  c.extra_args = std::move(extra_args);
  return c;
}

std::string TesterConnection(const Standin& standin, const std::string& database) {
  return FreeTdsConnectionString(standin, kTesterUser, kTesterPassword, database);
}

// The braces are ODBC quoting: they let a database name contain a semicolon without ending the
// value. The port has its own key here, unlike in server(), which joins it to the host with a
// comma.
std::string FreeTdsConnectionString(const Standin& standin, const std::string& user,
                                    const std::string& password, const std::string& database,
                                    const std::string& app) {
  return "Driver=FreeTDS;Server=127.0.0.1;Port=" + std::to_string(standin.port()) +
         ";TDS_Version=7.4;ClientCharset=UTF-8;UID=" + user + ";PWD=" + password + ";Database={" +
         database + "};APP=" + app;
}

}  // namespace ortanvel::testing
