// sp_getapplock and sp_releaseapplock: named locks of the server, per database, owned by a
// session or by its transaction; and the interruptible wait that long statements use.
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <optional>
#include <string>
#include <thread>

#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

namespace {

// Grants and releases named locks kept in one table of the engine, and holds back statements that
// name a held table. Both lock procedures sort their arguments into fixed slots, choose the
// session's or the transaction's owner id and build a key from database and resource; grants are
// read and changed only under the table's mutex. A conflicting request sleeps on the condition
// variable in short slices and tries again, and a successful release wakes the sleepers. When an
// interrupt callback is set, waits consult it and leave through StatementCancelled.
enum LockMode { kIntentShared, kShared, kUpdate, kIntentExclusive, kExclusive };

// The order must follow LockMode: GetAppLock takes the index of the matching name as the mode, and
// that index then picks the column of kCompatible.
constexpr const char* kModeNames[] = {"IntentShared", "Shared", "Update", "IntentExclusive",
                                      "Exclusive"};

// Whether a lock held in the row's mode lets another owner take the column's mode.
constexpr bool kCompatible[5][5] = {
    // IS    S      U      IX     X
    {true, true, true, true, false},     // IS
    {true, true, true, false, false},    // S
    {true, true, false, false, false},   // U
    {true, false, false, true, false},   // IX
    {false, false, false, false, false}  // X
};

// Both procedures set this status up front, so that a path that returns early with only a note
// reports it without further work.
constexpr int kParameterError = -999;

// A message of class 10, which the server sends as class 0.
SqlError Note(int number, std::string text, int line) {
  SqlError e;
  e.number = number;
  e.severity = 0;
  e.state = 1;
  e.message = std::move(text);
  e.line = line;
  return e;
}

// The arguments by the procedure's parameter names, given by name or by position. Unnamed
// parameters of an RPC arrive named @P1, @P2...
template <std::size_t N>
std::array<std::optional<Value>, N> Arguments(
    const char* proc, const std::array<const char*, N>& names,
    const std::vector<std::pair<std::string, Value>>& args) {
  // A slot stays empty when its argument was not given, while a given NULL fills it with a
  // monostate value. GetAppLock depends on the difference: an absent @Resource is error 201, a
  // NULL one is error 1224.
  std::array<std::optional<Value>, N> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i].first;
    // Names without the '@' are accepted too; adding it here lets the comparisons below work on
    // one form.
    if (!name.empty() && name[0] != '@') name = "@" + name;
    std::size_t slot = N;
    // A name such as "@P1" counts as positional only if the procedure has no parameter of that
    // name. The digits are not used afterwards: an argument "@P2" that comes first in the list
    // still goes to slot 0.
    const bool positional =
        name.empty() || (name.size() > 2 && (name[1] == 'P' || name[1] == 'p') &&
                         name.find_first_not_of("0123456789", 2) == std::string::npos &&
                         std::none_of(names.begin(), names.end(),
                                      [&](const char* n) { return EqualsNoCase(n, name); }));
    if (positional) {
      slot = i;
    } else {
      for (std::size_t k = 0; k < N; ++k)
        if (EqualsNoCase(names[k], name)) slot = k;
      if (slot == N) {
        ThrowSql(8145, 16, name + " is not a parameter for procedure " + proc + ".");
      }
    }
    // Only a positional argument can get here: a sixth one for sp_getapplock has index 5, which
    // equals N.
    if (slot >= N) {
      ThrowSql(8144, 16,
               std::string("Procedure or function ") + proc + " has too many arguments specified.");
    }
    // When two arguments reach the same slot, the later one replaces the earlier.
    out[slot] = args[i].second;
  }
  return out;
}

// Absent and NULL both become the empty string. A NULL @LockMode therefore matches no mode name
// and ends in the "not recognized" note.
std::string Text(const std::optional<Value>& v) {
  return v && !std::holds_alternative<std::monostate>(*v) ? ValueText(*v) : std::string();
}

bool Missing(const std::optional<Value>& v) {
  return !v || std::holds_alternative<std::monostate>(*v);
}

}  // namespace

// Without a callback the thread just sleeps. With one, the callback does the waiting, and a true
// answer unwinds the whole statement by exception. Zero and negative times return at once, before
// the callback is asked.
void Session::Impl::Wait(std::chrono::milliseconds how_long) {
  if (how_long.count() <= 0) return;
  if (!interrupt_wait) {
    std::this_thread::sleep_for(how_long);
    return;
  }
  if (interrupt_wait(how_long)) throw StatementCancelled();
}

namespace {

// Whether `word` stands in `text` as a whole word (neither side a letter, digit or '_').
bool NamesWord(std::string_view text, std::string_view lower_word) {
  // '@' and '#' count as parts of a word as well, so a hold on "orders" does not catch "@orders"
  // or "#orders".
  const auto is_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '@' || c == '#';
  };
  // Only the text is lowered here; the caller must pass the word already in lower case.
  std::string lower(text);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A hit inside a longer word does not end the search: in "orders_old, orders" the first hit
  // fails on the '_' and the second one counts.
  for (std::size_t at = lower.find(lower_word); at != std::string::npos;
       at = lower.find(lower_word, at + 1)) {
    const std::size_t end = at + lower_word.size();
    if ((at == 0 || !is_word(lower[at - 1])) && (end == lower.size() || !is_word(lower[end])))
      return true;
  }
  return false;
}

}  // namespace

// When several holds match the statement, the one that ends last decides. The time is copied out
// under held_mutex and the waiting happens after the mutex is released, so a sleeping statement
// does not block others that read the list.
void Session::Impl::WaitForHeldTables(const Stmt& s) {
  std::optional<std::chrono::steady_clock::time_point> until;
  {
    std::lock_guard lock(engine.held_mutex);
    for (const auto& held : engine.held_tables)
      if (NamesWord(s.text, held.lower_name) && (!until || held.until > *until)) until = held.until;
  }
  if (!until) return;
  const auto now = std::chrono::steady_clock::now();
  if (*until <= now) return;
  // Rounded up, because a remainder of 0.4 ms would otherwise become 0 and the statement would run
  // before the hold is over.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
  // LOCK_TIMEOUT -1 (kept as INT_MAX) waits for as long as the hold lasts.
  if (busy_ms != INT_MAX && left.count() > busy_ms) {
    // The session's whole time-out is spent before the error: with 2000 ms left and a time-out of
    // 500, the statement waits 500 ms and then fails with 1222.
    Wait(std::chrono::milliseconds(busy_ms));
    ThrowSql(1222, 16, "Lock request time out period exceeded.", 51);
  }
  Wait(left);
}

// The return status tells the outcome: 0 granted at once, 1 granted after waiting, -1 timed out,
// and kParameterError for a bad mode, a bad owner or a missing transaction.
StatementResult Session::Impl::GetAppLock(const std::vector<std::pair<std::string, Value>>& args) {
  static constexpr std::array<const char*, 5> kNames = {"@Resource", "@LockMode", "@LockOwner",
                                                        "@LockTimeout", "@DbPrincipal"};
  const auto a = Arguments("sp_getapplock", kNames, args);
  // Only the first two parameters are required; the others have defaults.
  for (std::size_t i : {0u, 1u}) {
    if (!a[i]) {
      ThrowSql(201, 16,
               std::string("Procedure or function 'sp_getapplock' expects parameter '") +
                   kNames[i] + "', which was not supplied.");
    }
  }
  StatementResult r;
  r.command = kCmdExecute;
  r.return_status = kParameterError;
  const std::string mode_text = Text(a[1]);
  int mode = -1;
  for (int m = 0; m < 5; ++m)
    if (EqualsNoCase(kModeNames[m], mode_text)) mode = m;
  if (mode < 0) {
    r.infos.push_back(
        Note(15625, "Option '" + mode_text + "' not recognized for '@LockMode' parameter.", 1));
    return r;
  }
  const std::string owner_text = Missing(a[2]) ? "Transaction" : Text(a[2]);
  const bool session_owned = EqualsNoCase(owner_text, "Session");
  if (!session_owned && !EqualsNoCase(owner_text, "Transaction")) {
    r.infos.push_back(
        Note(15625, "Option '" + owner_text + "' not recognized for '@LockOwner' parameter.", 1));
    return r;
  }
  if (!session_owned && trancount == 0) {
    r.infos.push_back(
        Note(15626,
             "You attempted to acquire a transactional application lock without an active "
             "transaction.",
             1));
    return r;
  }
  if (Missing(a[0])) {
    ThrowSql(1224, 16, "An invalid application lock resource was passed to xp_userlock.", 5);
  }
  // The default is the session's lock time-out; a negative one waits for ever.
  long long timeout = busy_ms == INT_MAX ? -1 : busy_ms;
  if (!Missing(a[3])) timeout = std::get<std::int64_t>(FinalValue(*a[3], TypeSpec{TypeKind::Int}));
  const std::uint64_t me = session_owned ? SessionOwner() : TransactionOwner();
  // The database name is folded to upper case but the resource keeps its case, so "Job" and "job"
  // are two locks. ReleaseAppLock has to build the key in the same way to find the grant.
  const std::string key = UpperAscii(database) + "\n" + Text(a[0]);

  AppLockTable& table = engine.applocks;
  const auto start = std::chrono::steady_clock::now();
  bool waited = false;
  std::unique_lock lock(table.mutex);
  for (;;) {
    // Looked up afresh on each pass, because the mutex is given up while waiting and a release may
    // erase the entry, which would leave an older reference dangling.
    auto& grants = table.grants[key];
    // The owner's own grants do not stand in its way, so it can add Exclusive to its Shared if
    // nobody else conflicts. Against another owner's Shared, Update passes (row S, column U) and
    // Exclusive does not.
    const bool free = std::all_of(grants.begin(), grants.end(), [&](const AppLockTable::Grant& g) {
      return g.owner == me || kCompatible[g.mode][mode];
    });
    if (free) {
      auto mine = std::find_if(grants.begin(), grants.end(), [&](const AppLockTable::Grant& g) {
        return g.owner == me && g.mode == mode;
      });
      // Asking again for a mode already held only raises its count, and it then takes as many
      // releases to free it.
      if (mine != grants.end()) {
        ++mine->count;
      } else {
        grants.push_back({me, mode, 1});
      }
      r.return_status = waited ? 1 : 0;
      return r;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    // Tested after the attempt, so a time-out of 0 still tries once and then returns -1 without
    // sleeping.
    if (timeout >= 0 && elapsed >= timeout) {
      if (grants.empty()) table.grants.erase(key);
      r.return_status = -1;
      return r;
    }
    waited = true;
    // Slices of at most 20 ms keep the interrupt check frequent. The last slice shrinks to the
    // deadline: with a time-out of 50 and 45 ms gone it is 5.
    long long slice = 20;
    if (timeout >= 0) slice = std::min(slice, timeout - elapsed);
    table.released.wait_for(lock, std::chrono::milliseconds(slice));
    if (interrupt_wait) {
      // The mutex is dropped during the callback so that other sessions can go on; `grants` must
      // not be used after this point.
      lock.unlock();
      const bool stop = interrupt_wait(std::chrono::milliseconds(0));
      lock.lock();
      if (stop) {
        auto it = table.grants.find(key);
        if (it != table.grants.end() && it->second.empty()) table.grants.erase(it);
        throw StatementCancelled();
      }
    }
  }
}

// Takes one count off the owner's newest grant on the resource, whatever its mode. An owner that
// took Shared and then Exclusive gives back Exclusive first.
StatementResult Session::Impl::ReleaseAppLock(
    const std::vector<std::pair<std::string, Value>>& args) {
  static constexpr std::array<const char*, 3> kNames = {"@Resource", "@LockOwner", "@DbPrincipal"};
  const auto a = Arguments("sp_releaseapplock", kNames, args);
  StatementResult r;
  r.command = kCmdExecute;
  r.return_status = kParameterError;
  const std::string owner_text = Missing(a[1]) ? "Transaction" : Text(a[1]);
  const bool session_owned = EqualsNoCase(owner_text, "Session");
  if (!session_owned && !EqualsNoCase(owner_text, "Transaction")) {
    r.infos.push_back(
        Note(15625, "Option '" + owner_text + "' not recognized for '@LockOwner' parameter.", 1));
    return r;
  }
  if (Missing(a[0])) {
    ThrowSql(1224, 16, "An invalid application lock resource was passed to xp_userlock.", 5);
  }
  const std::uint64_t me = session_owned ? SessionOwner() : TransactionOwner();
  const std::string resource = Text(a[0]);
  const std::string key = UpperAscii(database) + "\n" + resource;
  AppLockTable& table = engine.applocks;
  {
    std::lock_guard lock(table.mutex);
    auto it = table.grants.find(key);
    if (it != table.grants.end()) {
      auto& grants = it->second;
      // The owner's most recent grant goes first.
      auto mine = std::find_if(grants.rbegin(), grants.rend(),
                               [&](const AppLockTable::Grant& g) { return g.owner == me; });
      if (mine != grants.rend()) {
        // std::next(mine).base() is the forward iterator to the very element that the reverse
        // iterator `mine` points at, which is what erase needs.
        if (--mine->count == 0) grants.erase(std::next(mine).base());
        if (grants.empty()) table.grants.erase(it);
        r.return_status = 0;
      }
    }
  }
  // Waiters are woken even if only a count fell; they check compatibility again themselves.
  if (*r.return_status == 0) {
    table.released.notify_all();
    return r;
  }
  // Returned in the result instead of thrown, so that the return status goes out with the error.
  SqlError e;
  e.number = 1223;
  e.severity = 16;
  e.state = 1;
  e.line = 0;
  e.message = "Cannot release the application lock (Database Principal: '" +
              (Missing(a[2]) ? std::string("public") : Text(a[2])) + "', Resource: '" + resource +
              "') because it is not currently held.";
  r.error = e;
  return r;
}

// Drops every grant of the owner in all databases, whatever the counts, and wakes waiters only if
// something was removed.
void Session::Impl::ReleaseAppLocks(std::uint64_t who) noexcept {
  AppLockTable& table = engine.applocks;
  bool any = false;
  {
    std::lock_guard lock(table.mutex);
    for (auto it = table.grants.begin(); it != table.grants.end();) {
      auto& grants = it->second;
      const auto before = grants.size();
      std::erase_if(grants, [&](const AppLockTable::Grant& g) { return g.owner == who; });
      any = any || grants.size() != before;
      it = grants.empty() ? table.grants.erase(it) : std::next(it);
    }
  }
  if (any) table.released.notify_all();
}

}  // namespace standin
