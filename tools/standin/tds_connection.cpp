// A connection's life: PRELOGIN, LOGIN7, then SQL batches, RPCs, transaction requests and
// attentions, each answered the way SQL Server answers FreeTDS.
#include "tools/standin/tds_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

#include "tools/standin/tds_login.h"
#include "tools/standin/tds_server.h"
#include "tools/standin/tds_text.h"

namespace standin {
namespace {

// Server error numbers that the login, fault and engine-failure paths put in ERROR tokens.
// kFaultNumber is the general one: it serves the failure pattern as well as exceptions thrown by
// the engine.
constexpr std::int32_t kLoginFailed = 18456;
constexpr std::int32_t kCannotOpenDatabase = 4060;
constexpr std::int32_t kFaultNumber = 50000;
constexpr std::int32_t kTooManyConnections = 17809;
constexpr std::int32_t kDeadlockVictim = 1205;

// Ids a client may send in place of a procedure name. ProcName turns them into names while the
// request is parsed, so RunCall compares names only.
enum ProcId : std::uint16_t {
  kSpExecuteSql = 10,
  kSpPrepare = 11,
  kSpExecute = 12,
  kSpPrepExec = 13,
  kSpUnprepare = 15,
};

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Skips ALL_HEADERS when present (always, from TDS 7.2 on).
ByteReader AfterHeaders(const Bytes& data) {
  // The block starts with its total length, which counts its own four bytes. When the first four
  // bytes cannot be such a length, nothing is skipped and the reader stands at the start.
  ByteReader in(data);
  if (data.size() >= 4) {
    ByteReader peek(data);
    const std::uint32_t total = peek.U32();
    // The upper bound tells a header length from statement text. A batch starting with "SE" in
    // UTF-16LE has the bytes 53 00 45 00, read as 0x00450053, which is over 0x10000 and so is not
    // taken for a length.
    if (total >= 4 && total <= data.size() && total < 0x10000) in.Skip(total);
  }
  return in;
}

std::string Trim(std::string_view s) {
  // Text made up of blanks alone has no first non-blank, so it comes back empty before the
  // substring arithmetic below.
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// One entry of a parameter declaration list. The type stays empty when the entry is only a name,
// and BindValues then falls back to the type from the wire.
struct Declaration {
  std::string name;
  std::string type;
};

// "@P1 INT,@P2 NUMERIC(15,2) OUTPUT" -> (@P1, INT), (@P2, NUMERIC(15,2)).
std::vector<Declaration> ParseDeclarations(std::string_view text) {
  std::vector<Declaration> out;
  std::size_t start = 0;
  int depth = 0;
  // Runs one step past the end so that the last item is closed without a trailing comma, as if one
  // stood there.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')') --depth;
      // Only a comma outside parentheses ends an item. In "@P2 NUMERIC(15,2)" the comma is met at
      // depth 1 and skipped, so the type stays whole.
      if (text[i] != ',' || depth > 0) continue;
    }
    const std::string item = Trim(text.substr(start, i - start));
    start = i + 1;
    if (item.empty()) continue;
    const auto blank = item.find_first_of(" \t");
    Declaration d;
    d.name = item.substr(0, blank);
    if (blank != std::string::npos) {
      d.type = Trim(item.substr(blank));
      // The suffix is matched on a lower-case copy but cut from the original, so the type keeps
      // its spelling: "Int OUTPUT" becomes "Int".
      const std::string lower = Lower(d.type);
      for (const char* suffix : {" output", " out"}) {
        const std::string s(suffix);
        if (lower.size() > s.size() && lower.ends_with(s))
          d.type = Trim(d.type.substr(0, d.type.size() - s.size()));
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Pairs the wire values with their declarations: a named value by name, ignoring case, and an
// unnamed one by position. The result keeps the order and number of the values; declarations
// without a value add nothing.
std::vector<Parameter> BindValues(const std::vector<WireParameter>& values,
                                  std::string_view declarations) {
  const std::vector<Declaration> decls = ParseDeclarations(declarations);
  std::vector<Parameter> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const WireParameter& v = values[i];
    Parameter p;
    p.value = v.value;
    const Declaration* decl = nullptr;
    if (!v.name.empty()) {
      // The loop does not stop at a match, so if a name is declared twice the later declaration
      // counts.
      for (const auto& d : decls)
        if (Lower(d.name) == Lower(v.name)) decl = &d;
    } else if (i < decls.size()) {
      decl = &decls[i];
    }
    // The name comes from the wire, then the declaration, then the position. An unnamed second
    // value with no declarations is called "@P2" and keeps its wire type.
    p.name = !v.name.empty() ? v.name : decl ? decl->name : "@P" + std::to_string(i + 1);
    p.declared_type = decl && !decl->type.empty() ? decl->type : v.type_name;
    out.push_back(std::move(p));
  }
  return out;
}

// A NULL statement or declaration list reads as empty text, so callers need no null case of their
// own.
std::string TextValue(const WireParameter& p) {
  if (std::holds_alternative<std::monostate>(p.value)) return {};
  return ValueAsText(p.value);
}

// The cursor procedures have no branch in RunCall; their names go on to the engine like those of
// any other procedure. An unlisted id such as 99 becomes "procedure 99", which gives the journal
// and the engine something to show.
std::string ProcName(std::uint16_t id) {
  switch (id) {
    case kSpExecuteSql:
      return "sp_executesql";
    case kSpPrepare:
      return "sp_prepare";
    case kSpExecute:
      return "sp_execute";
    case kSpPrepExec:
      return "sp_prepexec";
    case kSpUnprepare:
      return "sp_unprepare";
    case 1:
      return "sp_cursor";
    case 2:
      return "sp_cursoropen";
    case 3:
      return "sp_cursorprepare";
    case 4:
      return "sp_cursorexecute";
    case 5:
      return "sp_cursorprepexec";
    case 6:
      return "sp_cursorunprepare";
    case 7:
      return "sp_cursorfetch";
    case 8:
      return "sp_cursoroption";
    case 9:
      return "sp_cursorclose";
    case 14:
      return "sp_prepexecrpc";
    default:
      return "procedure " + std::to_string(id);
  }
}

// Lowest byte first, whatever the host's byte order. Connection 3's first transaction,
// 0x0000000300000001, becomes 01 00 00 00 03 00 00 00.
Bytes DescriptorBytes(std::uint64_t d) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d >> (8 * i));
  return b;
}

}  // namespace

Connection::Connection(ServerContext& context, int fd, int id)
    : context_(context), channel_(fd), id_(id) {
  // The process id is 50 plus the connection's id, so connection 3 reports 53. The deadlock
  // message in Execute computes the same number and must stay in step.
  channel_.set_spid(static_cast<std::uint16_t>(50 + id));
}

Connection::~Connection() {
  {
    // The entry goes before the socket is closed. Once closed, the descriptor number can be given
    // to a new connection, and a late erase could then remove that connection's entry.
    std::lock_guard lock(context_.sockets_mutex);
    context_.sockets.erase(channel_.fd());
  }
  channel_.Close();
}

void Connection::Run() {
  try {
    if (Login()) Serve();
  } catch (const std::exception& e) {
    std::cerr << "ortanvel-standin: connection " << id_ << ": " << e.what() << "\n";
  }
  // During this wait the session, any open transaction and the counted session slot are all still
  // held; they are released only below.
  if (session_ && context_.options.close_delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(context_.options.close_delay_ms));
  // A separate try block, because the rollback runs after the one above has ended and an exception
  // here must not leave Run either.
  try {
    if (session_ && session_->InTransaction()) session_->Rollback();
  } catch (const std::exception& e) {
    std::cerr << "ortanvel-standin: connection " << id_ << ": rollback: " << e.what() << "\n";
  }
  // The session is destroyed and its slot given back before the "close" event is written, so
  // whoever sees that event finds both released.
  session_.reset();
  if (counted_) --context_.sessions;
  context_.journal.Write(Timed(JsonLine().Int("conn", id_).Str("event", "close")));
}

JsonLine Connection::Timed(JsonLine line) const {
  if (context_.options.journal_times)
    line.Int("ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - context_.started)
                       .count());
  return line;
}

// Fills in what the diagnostics share. Severity and state are narrowed to one byte, so both must
// lie within 0 to 255. The line is 1 unless the caller overwrites it with the engine's own.
Diagnostic Connection::Error(int number, int severity, std::string message, int state) const {
  Diagnostic d;
  d.number = number;
  d.severity = static_cast<std::uint8_t>(severity);
  d.state = static_cast<std::uint8_t>(state);
  d.message = std::move(message);
  d.server = context_.server_name;
  d.line = 1;
  return d;
}

// The event is written when the token is built, not when it is sent, so the journal also shows
// errors in an answer that Send later drops.
void Connection::SendError(TokenWriter& out, const Diagnostic& d) {
  out.Error(d);
  context_.journal.Write(JsonLine()
                             .Int("conn", id_)
                             .Str("event", "error")
                             .Int("number", d.number)
                             .Str("message", d.message));
}

void Connection::SendInfos(TokenWriter& out, const StatementResult& r) {
  for (const SqlError& m : r.infos) {
    Diagnostic d = Error(m.number, m.severity, m.message, m.state);
    d.line = m.line;
    out.Info(d);
  }
}

// The one way answers leave the connection. The link wait must come before JournalWire, which
// resets the byte mark that the wait is computed from.
void Connection::Send(TokenWriter& out) {
  if (answer_dropped_) return;
  const std::uint64_t reply = PacketChannel::WireSize(out.bytes().size());
  WaitForTheLink(reply);
  // Journaled before it is sent: a client that has its answer finds the event there.
  JournalWire(reply);
  channel_.Write(out.bytes());
}

void Connection::WaitForTheLink(std::uint64_t reply_bytes) {
  const long long kbit = context_.options.bandwidth_kbit;
  if (kbit <= 0) return;
  // Request and reply are both charged here, at reply time. With 1000 bytes in total at 64 kbit,
  // the wait is 1000 * 8 * 1000 / 64 = 125000 microseconds, or 125 ms.
  const std::uint64_t bytes = channel_.bytes_read() - wire_read_ + reply_bytes;
  // kbit kilobits a second is kbit bits a millisecond.
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(
      static_cast<double>(bytes) * 8.0 * 1000.0 / static_cast<double>(kbit))));
}

void Connection::JournalWire(std::uint64_t reply_bytes) {
  if (context_.options.journal_wire)
    context_.journal.Write(
        JsonLine()
            .Int("conn", id_)
            .Str("event", "wire")
            .Int("in", static_cast<long long>(channel_.bytes_read() - wire_read_))
            .Int("out", static_cast<long long>(reply_bytes)));
  // Moved even when wire events are off, since WaitForTheLink counts the request's bytes from this
  // mark.
  wire_read_ = channel_.bytes_read();
}

bool Connection::RefusedByCount(const std::string& application) {
  const auto& options = context_.options;
  // A login from another application returns before the counter is touched. With a limit of 2, the
  // first two matching logins across the server are refused and the third goes through.
  if (options.refused_logins <= 0 || application != options.refused_application) return false;
  return ++context_.refused_so_far <= options.refused_logins;
}

void Connection::Cancelled() {
  cancelled_ = true;
  if (!channel_.AttentionWaiting()) return;  // the client is gone
  // Reading takes the attention off the socket, so Serve does not meet it again and answer it a
  // second time.
  if (channel_.Read()) Attention();
}

bool Connection::Delay() {
  const int ms = context_.options.latency_ms;
  if (ms <= 0) return true;
  // A fixed end point, so that time spent inside the loop counts towards the delay instead of
  // extending it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Rounded up: a wait of under a millisecond still waits.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // Nothing arrived in the time left, so the delay is complete. Input that does arrive is looked
    // at below, because an attention ends the delay early.
    if (!channel_.WaitReadable(left)) return true;
    if (channel_.AttentionWaiting()) {
      // The client gave up waiting: the request is dropped and only the attention answered.
      auto attention = channel_.Read();
      // The client closed instead of sending the whole attention, so the request is dropped with
      // nobody to answer.
      if (!attention) return false;
      Attention();
      return false;
    }
    // Anything else (or EOF) is handled after the delay.
    std::this_thread::sleep_for(left);
    return true;
  }
}

bool Connection::Admit() {
  // Setting cancelled_ makes the handlers return without sending. The connection stays open and
  // Serve goes on reading.
  if (silent_) {
    cancelled_ = true;
    return false;
  }
  // One RPC request can hold several calls, each of which comes through here. The first pays the
  // delay; the later ones only learn whether the request is still alive.
  if (!delay_pending_) return !cancelled_;
  delay_pending_ = false;
  cancelled_ = !Delay();
  return !cancelled_;
}

bool Connection::Login() {
  auto message = channel_.Read();
  if (!message) return false;
  if (message->type == kPacketPrelogin) {
    // The TCP connect's round trip, which the kernel here answered at once, then the prelogin's.
    const int ms = context_.options.latency_ms;
    // Two round trips: a latency of 50 ms gives a wait of 100 ms before the prelogin reply. The
    // login's own delay follows separately once LOGIN7 has been read.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2 * ms));
    TokenWriter reply;
    reply.bytes() = PreloginReply();
    Send(reply);
    message = channel_.Read();
    if (!message) return false;
  }
  if (message->type != kPacketLogin7) throw ProtocolError("expected LOGIN7");
  const Login7 login = ParseLogin7(message->data);
  Delay();

  const auto& options = context_.options;
  const bool refused = options.refuse_logins || RefusedByCount(login.app);
  // User and password must both equal one configured pair. With no pairs configured nothing
  // matches, and every login is refused.
  const bool credentials_ok = std::any_of(
      options.logins.begin(), options.logins.end(),
      [&](const auto& l) { return l.first == login.user && l.second == login.password; });
  // A server name with an embedded NUL is refused with the same message as a wrong password.
  const bool server_ok = login.server.find('\0') == std::string::npos;
  std::string requested = login.database;
  if (requested.empty()) {
    // No database asked for: the login's default, which here is master or the first one.
    const auto all = context_.engine.Databases();
    // With no master and no other database this still yields "master", so the lookup below finds
    // nothing and the client gets error 4060 with a name in it.
    requested = context_.engine.FindDatabase("master") ? "master"
                : all.empty()                          ? "master"
                                                       : all.front();
  }
  std::optional<std::string> database;
  // Looked up only once the other checks have passed, so a refused login gets just 18456 and
  // learns nothing about the database.
  if (credentials_ok && server_ok && !refused) database = context_.engine.FindDatabase(requested);

  TokenWriter reply;
  const std::string failed = "Login failed for user '" + login.user + "'.";
  bool ok = false;
  if (!credentials_ok || !server_ok || refused) {
    SendError(reply, Error(kLoginFailed, 14, failed));
  } else if (!database) {
    SendError(reply, Error(kCannotOpenDatabase, 11,
                           "Cannot open database \"" + requested +
                               "\" requested by the login. The login failed."));
    SendError(reply, Error(kLoginFailed, 14, failed));
  } else if (!TakeSessionSlot()) {
    // As SQL Server refuses a login past its user connections: class 20, and the link closes.
    SendError(reply, Error(kTooManyConnections, 20,
                           "Could not connect because the maximum number of '" +
                               std::to_string(options.max_connections) +
                               "' user connections has already been reached. The system "
                               "administrator can use sp_configure to increase the maximum "
                               "value. The connection has been closed."));
  } else {
    try {
      session_ = std::make_unique<Session>(context_.engine, *database);
      session_->SetNoCount(options.nocount_default);
      // Lets a waiting statement wait on the client's socket, so that input from the client can
      // interrupt it. The callback holds this connection, so the session must not outlive it; Run
      // destroys the session first.
      session_->SetInterruptWait(
          [this](std::chrono::milliseconds how_long) { return channel_.WaitReadable(how_long); });
      ok = true;
    } catch (const std::exception& e) {
      std::cerr << "ortanvel-standin: opening " << *database << ": " << e.what() << "\n";
      SendError(reply, Error(kCannotOpenDatabase, 11,
                             "Cannot open database \"" + requested +
                                 "\" requested by the login. The login failed."));
      SendError(reply, Error(kLoginFailed, 14, failed));
    }
  }
  // Reached with a slot held when opening the session threw. Clearing counted_ keeps Run from
  // giving the same slot back a second time.
  if (!ok && counted_) {
    --context_.sessions;
    counted_ = false;
  }
  context_.journal.Write(Timed(JsonLine()
                                   .Int("conn", id_)
                                   .Str("event", "login")
                                   .Str("user", login.user)
                                   .Str("app", login.app)
                                   .Str("database", login.database)
                                   .Bool("ok", ok)));
  if (!ok) {
    reply.Done(kDone, kDoneError, 0, 0);
    Send(reply);
    return false;
  }

  Diagnostic info = Error(5701, 0, "Changed database context to '" + *database + "'.", 2);
  // The change tokens carry the new value before the old. They tell the client its database,
  // collation, language and packet size, and all come ahead of the closing DONE.
  reply.EnvChange(1, *database, "master");
  reply.Info(info);
  reply.EnvChangeBytes(7, Bytes(std::begin(kCollation), std::end(kCollation)), {});
  reply.EnvChange(2, "us_english", "");
  reply.EnvChange(4, "4096", "4096");
  reply.Info(Error(5703, 0, "Changed language setting to us_english.", 1));
  reply.LoginAck();
  reply.Done(kDone, kDoneFinal, 0, 0);
  Send(reply);
  return true;
}

// Reads one message at a time and runs it to its end before the next. A return closes the
// connection, and so does a ProtocolError, which Run catches.
void Connection::Serve() {
  for (;;) {
    auto message = channel_.Read();
    if (!message) return;
    const long long silent_after = context_.options.silent_after;
    if (message->type == kPacketAttention) {
      // Attentions are not counted as requests. With silent_after at 3, they go unanswered once
      // three requests have arrived on the server, on whichever connection.
      if (silent_after > 0 && context_.requests >= silent_after) {
        // A silent server answers no attention either.
        context_.journal.Write(JsonLine().Int("conn", id_).Str("event", "attention"));
      } else {
        Attention();
      }
      continue;
    }
    const bool request = message->type == kPacketSqlBatch || message->type == kPacketRpc ||
                         message->type == kPacketTransaction;
    if (!request) throw ProtocolError("unexpected packet type " + std::to_string(message->type));
    // The count is shared by all connections, so the fault settings below name the n-th request of
    // the server, not of this client.
    const long long n = ++context_.requests;
    const bool drop = context_.options.drop_after > 0 && n == context_.options.drop_after;
    if (drop) {
      // Here the request is discarded unrun and its text is never journaled. With
      // drop_after_running it is journaled and run, and only Send holds the answer back.
      context_.journal.Write(JsonLine().Int("conn", id_).Str("event", "drop"));
      return;
    }
    // The flags belong to a single request and must be set before the handler runs, since Admit,
    // Execute and Send read them.
    delay_pending_ = true;
    cancelled_ = false;
    // Silence lasts from the n-th request onwards, while the drop faults match a single request
    // number.
    silent_ = silent_after > 0 && n >= silent_after;
    answer_dropped_ =
        context_.options.drop_after_running > 0 && n == context_.options.drop_after_running;
    switch (message->type) {
      case kPacketSqlBatch:
        Batch(message->data);
        break;
      case kPacketRpc:
        Rpc(message->data);
        break;
      default:
        Transaction(message->data);
        break;
    }
    if (answer_dropped_) {
      context_.journal.Write(JsonLine().Int("conn", id_).Str("event", "drop"));
      return;
    }
  }
}

void Connection::Attention() {
  context_.journal.Write(JsonLine().Int("conn", id_).Str("event", "attention"));
  TokenWriter out;
  out.Done(kDone, kDoneAttention, 0, 0);
  Send(out);
}

bool Connection::TakeSessionSlot() {
  // Counts first and checks afterwards, so the new login is part of the number compared. With a
  // limit of 2, the third login sees 3, takes its count back and is refused.
  const int now = ++context_.sessions;
  counted_ = true;
  const int limit = context_.options.max_connections;
  if (limit <= 0 || now <= limit) return true;
  --context_.sessions;
  counted_ = false;
  return false;
}

bool Connection::ChosenAsDeadlockVictim(std::string_view text) {
  if (!context_.deadlock_pattern ||
      !std::regex_search(text.begin(), text.end(), *context_.deadlock_pattern))
    return false;
  // The counter goes up with each match. With deadlock_times at 2, the first two matching
  // statements are victims and the third runs, so a client that retries gets through.
  return ++context_.deadlocks <= context_.options.deadlock_times;
}

bool Connection::MatchesFailPattern(std::string_view text) const {
  return context_.fail_pattern &&
         std::regex_search(text.begin(), text.end(), *context_.fail_pattern);
}

// Runs a statement list or produces an injected fault in its place. When failed is set, the ERROR
// token is already in out, or the request was cancelled, and the caller owes only the closing
// token.
std::vector<StatementResult> Connection::Execute(std::string_view sql,
                                                 const std::vector<Parameter>& params,
                                                 TokenWriter& out, bool& failed) {
  failed = false;
  // Tested before the deadlock fault, so a statement matching both patterns fails here and does
  // not use up one of the deadlocks.
  if (MatchesFailPattern(sql)) {
    SendError(
        out, Error(kFaultNumber, 16, "Stand-in fault: the statement matches the failure pattern."));
    failed = true;
    return {};
  }
  if (ChosenAsDeadlockVictim(sql)) {
    // SQL Server ends the victim's batch and rolls back its transaction.
    if (session_->InTransaction()) {
      // Rolled back before the change is reported, because TransactionEnvChanges compares the
      // state passed in with the session's current one.
      session_->Rollback();
      TransactionEnvChanges(true, out);
    }
    SendError(out, Error(kDeadlockVictim, 13,
                         "Transaction (Process ID " + std::to_string(50 + id_) +
                             ") was deadlocked on lock resources with another process and has "
                             "been chosen as the deadlock victim. Rerun the transaction.",
                         45));
    failed = true;
    return {};
  }
  try {
    return session_->ExecuteBatch(sql, params);
  } catch (const StatementCancelled&) {
    // Cancelled also sets cancelled_, which makes Batch and Rpc throw away whatever is in out.
    Cancelled();
    failed = true;
    return {};
  } catch (const std::exception& e) {
    SendError(out, Error(kFaultNumber, 16, e.what()));
    failed = true;
    return {};
  }
}

bool Connection::WriteResults(const std::vector<StatementResult>& results, TokenWriter& out,
                              bool in_procedure) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    const StatementResult& r = results[i];
    const bool last = i + 1 == results.size();
    SendInfos(out, r);
    if (r.result) {
      // Rows are built in a writer of their own and appended once complete. If a value cannot be
      // encoded, out holds no half-written row set ahead of the error.
      TokenWriter rows;
      try {
        rows.Result(*r.result);
        out.bytes().insert(out.bytes().end(), rows.bytes().begin(), rows.bytes().end());
      } catch (const std::exception& e) {
        SendError(out, Error(kFaultNumber, 16, std::string("Stand-in: ") + e.what()));
        // In a procedure the caller writes the closing DONEPROC after a false return; a batch has
        // no such caller, so its DONE is written here. Results after this one are not sent.
        if (!in_procedure) out.Done(kDone, kDoneError, r.command, 0);
        return false;
      }
    }
    if (r.return_status) {
      // A procedure's end: its status and DONEPROC; a batch's own DONE follows its last one.
      if (r.error) {
        Diagnostic d = Error(r.error->number, r.error->severity, r.error->message, r.error->state);
        d.line = r.error->line;
        SendError(out, d);
      }
      out.ReturnStatus(*r.return_status);
      out.Done(kDoneProc, static_cast<std::uint16_t>(kDoneMore | (r.error ? kDoneError : 0)),
               kCmdExecute, 0);
      // The DONEPROC above carries DONE_MORE, so when it belongs to the last result a batch still
      // needs a DONE to end the answer.
      if (last && !in_procedure) out.Done(kDone, kDoneFinal, 0, 0);
      continue;
    }
    if (r.error) {
      Diagnostic d = Error(r.error->number, r.error->severity, r.error->message, r.error->state);
      d.line = r.error->line;
      SendError(out, d);
      // A failing last statement of a procedure ends it with DONEPROC 0002 (written by the
      // caller); an earlier one, like any batch statement, lets the rest go on.
      if (in_procedure && last) return false;
      out.Done(in_procedure ? kDoneInProc : kDone,
               static_cast<std::uint16_t>(kDoneError | (last ? 0 : kDoneMore)), r.command, 0);
      if (last) return false;
      continue;
    }
    const bool inner = in_procedure || r.in_trigger;
    // A last batch statement that changed 3 rows gets DONE with the count flag and 3. The same
    // statement in a procedure gets DONEINPROC with DONE_MORE added, since the procedure's own end
    // is still to come.
    std::uint16_t status = (inner || !last) ? kDoneMore : kDoneFinal;
    if (r.row_count) status = static_cast<std::uint16_t>(status | kDoneCount);
    const std::uint64_t count = r.row_count ? static_cast<std::uint64_t>(*r.row_count) : 0;
    out.Done(inner ? kDoneInProc : kDone, status, r.command, count);
  }
  return true;
}

void Connection::TransactionEnvChanges(bool was_open, TokenWriter& out) {
  const bool open = session_->InTransaction();
  // Only the net change is reported. A batch that begins and commits its own transaction starts
  // and ends with none open, so it sends nothing here.
  if (was_open == open) return;
  if (open) {
    // The connection id fills the upper 32 bits and a running number the lower, so descriptors
    // differ between connections and between transactions. Zero means that no transaction is open.
    descriptor_ = (static_cast<std::uint64_t>(id_) << 32) | ++transactions_;
    out.EnvChangeBytes(8, DescriptorBytes(descriptor_), {});
  } else {
    // An end has no new value and gives the old descriptor: type 10 for a rollback, 9 for a
    // commit.
    out.EnvChangeBytes(session_->LastEndWasRollback() ? 10 : 9, {}, DescriptorBytes(descriptor_));
    descriptor_ = 0;
  }
}

void Connection::Batch(const Bytes& data) {
  ByteReader in = AfterHeaders(data);
  const std::size_t n = in.remaining();
  // The length passed is in bytes, two for each UTF-16 unit, not in characters.
  const std::string text = Utf16LeToUtf8(in.Take(n), n);
  context_.journal.Write(JsonLine().Int("conn", id_).Str("event", "batch").Str("text", text));
  // Journaled first, then admitted: a batch that is cancelled or meets silence still leaves its
  // event. The RPC and transaction handlers keep the same order.
  if (!Admit()) return;
  TokenWriter out;
  // Taken before the batch runs, as the batch itself may open or end the transaction.
  const bool was_open = session_->InTransaction();
  bool failed = false;
  const std::vector<StatementResult> results = Execute(text, {}, out, failed);
  if (cancelled_) return;
  if (failed) {
    out.Done(kDone, kDoneError, 0, 0);
  } else if (results.empty()) {
    // A batch with no results has no token to split, so it is handled apart from the branch below,
    // which needs a final DONE to cut off.
    TransactionEnvChanges(was_open, out);
    out.Done(kDone, kDoneFinal, 0, 0);
  } else {
    // The transaction ENVCHANGE goes before the final DONE.
    TokenWriter body;
    WriteResults(results, body, false);
    Bytes& b = body.bytes();
    constexpr std::size_t kDoneSize = 13;
    // A DONE token is 13 bytes: type, two of status, two of command and eight of row count.
    // WriteResults ends non-empty results with one, so the last 13 bytes can be moved behind the
    // ENVCHANGE.
    Bytes tail(b.end() - kDoneSize, b.end());
    b.resize(b.size() - kDoneSize);
    out.bytes().insert(out.bytes().end(), b.begin(), b.end());
    TransactionEnvChanges(was_open, out);
    out.bytes().insert(out.bytes().end(), tail.begin(), tail.end());
  }
  Send(out);
}

void Connection::JournalRpc(const std::string& proc, const std::string& text,
                            const std::vector<Parameter>& params) {
  std::string array = "[";
  for (const auto& p : params) {
    // The opening bracket makes the size 1, so a comma is added only from the second element on.
    if (array.size() > 1) array += ",";
    JsonLine item;
    item.Str("name", p.name).Str("type", p.declared_type);
    const bool null = std::holds_alternative<std::monostate>(p.value);
    if (null)
      item.Null("value");
    else
      item.Str("value", ValueAsText(p.value));
    item.Bool("null", null);
    array += item.Finish();
  }
  array += "]";
  context_.journal.Write(JsonLine()
                             .Int("conn", id_)
                             .Str("event", "rpc")
                             .Str("proc", proc)
                             .Str("text", text)
                             .Raw("params", array));
}

void Connection::Rpc(const Bytes& data) {
  ByteReader in = AfterHeaders(data);
  // All calls are parsed before the first one runs, so a request malformed in its second call
  // executes nothing.
  std::vector<RpcCall> calls;
  TokenWriter out;
  try {
    while (!in.AtEnd()) {
      RpcCall call;
      const std::uint16_t name_length = in.U16();
      if (name_length == 0xFFFF) {
        call.name = ProcName(in.U16());
      } else {
        // The length on the wire counts characters of two bytes each: a length of 13 takes 26
        // bytes.
        call.name = Utf16LeToUtf8(in.Take(2u * name_length), 2u * name_length);
        const std::string lower = Lower(call.name);
        // Only sp_ names are lowered, so that RunCall can compare them directly. Other names keep
        // the client's spelling in the journal and the engine call.
        if (lower.starts_with("sp_")) call.name = lower;
      }
      in.U16();  // option flags
      while (!in.AtEnd()) {
        // Looks ahead on a copy of the reader, because a byte that is not a separator begins the
        // next parameter and must still be there for ReadParameter.
        ByteReader peek = in;
        const std::uint8_t next = peek.U8();
        if (next == 0x80 || next == 0xFE || next == 0xFF) {
          in.U8();
          break;
        }
        call.params.push_back(ReadParameter(in));
      }
      calls.push_back(std::move(call));
    }
  } catch (const ProtocolError& e) {
    // The delay applies to a malformed request too, and a cancelled or silent one gets no error
    // answer.
    if (!Admit()) return;
    SendError(out, Error(8009, 16,
                         std::string("The incoming tabular data stream (TDS) remote procedure "
                                     "call (RPC) protocol stream is incorrect: ") +
                             e.what()));
    out.Done(kDoneProc, kDoneError, 0, 0);
    Send(out);
    return;
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // An uncancelled call ends out with a 13-byte DONEPROC, so the byte 12 from the end is the low
    // byte of its status, where DONE_MORE is set below.
    RunCall(calls[i], out);
    if (cancelled_) return;  // the attention has been answered instead
    // Several calls in one request: every DONEPROC but the last carries DONE_MORE.
    if (i + 1 < calls.size()) out.bytes()[out.size() - 12] |= kDoneMore;
  }
  Send(out);
}

// Each branch must journal the call before Admit and, unless the request is cancelled, finish with
// exactly one closing DONEPROC. Prepared statements live in prepared_ until they are unprepared or
// the connection ends.
void Connection::RunCall(const RpcCall& call, TokenWriter& out) {
  const auto& p = call.params;
  auto handle_of = [&](std::size_t i) -> std::optional<std::int32_t> {
    // A missing, NULL or non-integer handle gives no value, which sp_execute reports as an unknown
    // handle and sp_unprepare ignores.
    if (i >= p.size() || std::holds_alternative<std::monostate>(p[i].value)) return std::nullopt;
    try {
      return static_cast<std::int32_t>(ValueAsInt(p[i].value));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto tail = [&](std::size_t from) {
    // The start is clamped to the parameter count, so a call with fewer parameters yields an empty
    // list instead of an iterator past the end.
    return std::vector<WireParameter>(
        p.begin() + static_cast<std::ptrdiff_t>(std::min(from, p.size())), p.end());
  };
  auto fail = [&](const Diagnostic& d) {
    SendError(out, d);
    out.Done(kDoneProc, kDoneError, 0, 0);
  };

  std::string statement;
  std::vector<Parameter> values;
  std::optional<std::int32_t> new_handle;
  bool run_statement = true;
  // The results; when a statement failed or they could not all be written, the error DONEPROC
  // ends the call and false is returned.
  auto write = [&](const std::vector<StatementResult>& results, bool failed) {
    if (failed || !WriteResults(results, out, true)) {
      out.Done(kDoneProc, kDoneError, 0, 0);
      return false;
    }
    return true;
  };
  auto run_and_write = [&] {
    bool failed = false;
    const auto results = Execute(statement, values, out, failed);
    return write(results, failed);
  };
  // The return status, the new handle of a prepare, and the final DONEPROC.
  auto succeed = [&](std::optional<std::int32_t> returned_handle, std::int32_t status = 0) {
    out.ReturnStatus(status);
    if (returned_handle) out.ReturnValueInt(*returned_handle);
    out.Done(kDoneProc, kDoneFinal, 0, 0);
  };

  if (call.name == "sp_executesql") {
    // The parameters are the statement, the declarations, then the values, hence the tail from 2.
    statement = p.empty() ? "" : TextValue(p[0]);
    values = BindValues(tail(2), p.size() > 1 ? TextValue(p[1]) : "");
  } else if (call.name == "sp_prepexec" || call.name == "sp_prepare") {
    // Parameter 0 is the place of the handle, so the declarations are at 1, the statement at 2 and
    // sp_prepexec's values from 3 on.
    Prepared prepared{p.size() > 2 ? TextValue(p[2]) : "", p.size() > 1 ? TextValue(p[1]) : ""};
    statement = prepared.statement;
    // The handle is assigned and stored before the statement runs, so a call that then fails has
    // still used up a number. Handles start at 1 and are not reused.
    new_handle = next_handle_++;
    prepared_[*new_handle] = prepared;
    if (call.name == "sp_prepexec") {
      values = BindValues(tail(3), prepared.declarations);
    } else {
      // A bare prepare does not pass the statement to the engine, so a mistake in it shows only
      // when sp_execute runs it.
      run_statement = false;
    }
  } else if (call.name == "sp_execute") {
    const auto handle = handle_of(0);
    const auto found = handle ? prepared_.find(*handle) : prepared_.end();
    // The event carries the stored statement, not the handle, so the journal reads the same as for
    // a direct execution. An unknown handle leaves an empty text and no parameters.
    JournalRpc(call.name, found == prepared_.end() ? "" : found->second.statement,
               found == prepared_.end() ? std::vector<Parameter>{}
                                        : BindValues(tail(1), found->second.declarations));
    if (!Admit()) return;
    if (found == prepared_.end()) {
      fail(Error(8179, 16,
                 "Could not find prepared statement with handle " +
                     (handle ? std::to_string(*handle) : std::string("NULL")) + "."));
      return;
    }
    statement = found->second.statement;
    values = BindValues(tail(1), found->second.declarations);
    if (run_and_write()) succeed(std::nullopt);
    return;
  } else if (call.name == "sp_unprepare") {
    const auto handle = handle_of(0);
    JournalRpc(call.name, "", {});
    if (!Admit()) return;
    // Erasing an unknown handle does nothing, and the call still succeeds.
    if (handle) prepared_.erase(*handle);
    succeed(std::nullopt);
    return;
  } else {
    // Any other procedure goes to the engine by name.
    std::vector<Parameter> args = BindValues(p, "");
    JournalRpc(call.name, call.name, args);
    if (!Admit()) return;
    // These calls do not pass through Execute, so the failure pattern is tested here, against the
    // procedure's name.
    if (MatchesFailPattern(call.name)) {
      fail(Error(kFaultNumber, 16, "Stand-in fault: the statement matches the failure pattern."));
      return;
    }
    std::vector<StatementResult> results;
    try {
      results = session_->CallProcedure(call.name, args);
    } catch (const StatementCancelled&) {
      Cancelled();
      return;
    } catch (const std::exception& e) {
      fail(Error(kFaultNumber, 16, e.what()));
      return;
    }
    if (!results.empty() && results.back().return_status) {
      // A procedure with a status of its own: its messages, then that status ends the call.
      const StatementResult& r = results.back();
      SendInfos(out, r);
      if (r.error) {
        Diagnostic d = Error(r.error->number, r.error->severity, r.error->message, r.error->state);
        d.line = r.error->line;
        SendError(out, d);
        out.Done(kDoneInProc, static_cast<std::uint16_t>(kDoneMore | kDoneError), kCmdExecute, 0);
      }
      out.ReturnStatus(*r.return_status);
      out.Done(kDoneProc, kDoneFinal, 0, 0);
      return;
    }
    // No status came from the procedure, so its results are written as inner statements and the
    // call ends with status 0.
    if (write(results, false)) succeed(std::nullopt);
    return;
  }

  JournalRpc(call.name, statement, values);
  if (!Admit()) return;
  // On false the closing DONEPROC is already in out. After a cancellation it is there too, but Rpc
  // returns without sending it.
  if (run_statement && !run_and_write()) return;
  succeed(new_handle);
}

void Connection::Transaction(const Bytes& data) {
  ByteReader in = AfterHeaders(data);
  TokenWriter out;
  // The request type decides what follows in the message: 5 begins, 7 commits, 8 rolls back. Any
  // other type is answered with an error and the connection stays open.
  const std::uint16_t request = in.U16();
  const char* op = request == 5   ? "begin"
                   : request == 7 ? "commit"
                   : request == 8 ? "rollback"
                                  : "other";
  context_.journal.Write(JsonLine().Int("conn", id_).Str("event", "tm").Str("op", op));
  if (!Admit()) return;
  auto begin = [&] {
    // A begin inside an open transaction starts no second one: the session's transaction and its
    // descriptor are kept, and that descriptor is sent again.
    if (!session_->InTransaction()) session_->BeginTransaction();
    if (descriptor_ == 0) descriptor_ = (static_cast<std::uint64_t>(id_) << 32) | ++transactions_;
    out.EnvChangeBytes(8, DescriptorBytes(descriptor_), {});
  };
  try {
    if (request == 5) {
      in.U8();  // isolation level
      in.BVarchar();
      begin();
    } else if (request == 7 || request == 8) {
      // The transaction name is not used, but it has to be read to reach the flag behind it.
      in.BVarchar();
      // The flag asks for a new transaction right after this one ends. A message that stops before
      // it counts as no.
      const bool begin_next = !in.AtEnd() && in.U8() != 0;
      if (session_->InTransaction()) {
        if (request == 7)
          session_->Commit();
        else
          session_->Rollback();
      }
      // Checked apart from the session's state, so a client still holding a descriptor is told of
      // the end even if the session had no transaction left.
      if (descriptor_ != 0) {
        out.EnvChangeBytes(request == 7 ? 9 : 10, {}, DescriptorBytes(descriptor_));
        descriptor_ = 0;
      }
      // Runs after the old descriptor has been cleared, so the new transaction gets a fresh number
      // and the client sees the end before the begin.
      if (begin_next) begin();
    } else {
      SendError(out, Error(kFaultNumber, 16,
                           "Stand-in: transaction manager request " + std::to_string(request) +
                               " is not supported."));
      out.Done(kDone, kDoneError, 0, 0);
      Send(out);
      return;
    }
  } catch (const std::exception& e) {
    SendError(out, Error(kFaultNumber, 16, e.what()));
    out.Done(kDone, kDoneError, 0, 0);
    Send(out);
    return;
  }
  out.Done(kDone, kDoneFinal, 0, 0);
  Send(out);
}

}  // namespace standin
