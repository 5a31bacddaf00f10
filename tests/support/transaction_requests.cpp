// Reads a request by the program's transaction texts: an opening at its head, a bound or the count
// on its own, the counting commit around what it carries, the count read at its end.
#include "tests/support/transaction_requests.h"

#include <array>
#include <utility>

#include "db/odbc/request_head.h"
#include "db/odbc/transaction.h"
#include "db/tsql/statement_text.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {
namespace {

using Text = std::pair<std::string_view, std::string_view>;  // the program's text, its mark

// Takes a request's text apart into marks and the statements between them. Parse drops the leading
// lock time-out, then tries an opening, a text standing alone, a counting commit and a trailing
// count read, in that order. Marked, OwnStatements and Commits each read its result in their own
// way. Opened, Counted and CountedCommit build expected strings, so they must join pieces with a
// single space exactly as Marked does.
constexpr std::array<Text, 2> kOpenings = {{
    // The longer first: the plain opening is no prefix of it, but keep the rule simple.
    {detail::kTransactionBeginAborting, kBeginAbortingMark},
    {detail::kTransactionBegin, kBeginMark},
}};
constexpr std::array<Text, 2> kCommits = {{
    {detail::kTransactionCommitAborting, kCommitAbortingMark},
    {detail::kTransactionCommit, kCommitMark},
}};
// Compared with the whole remaining text, not as prefixes, so the order of these entries does not
// matter.
constexpr std::array<Text, 7> kAlone = {{
    {detail::kTransactionBeginAborting, kBeginAbortingMark},
    {detail::kTransactionBegin, kBeginMark},
    {detail::kTransactionCommitAborting, kCommitAbortingMark},
    {detail::kTransactionCommit, kCommitMark},
    {detail::kTransactionRollbackAborting, kRollbackAbortingMark},
    {detail::kTransactionRollback, kRollbackMark},
    {detail::kTransactionCountRead, kCountMark},
}};

// A request taken apart: the marks before its own statements, those statements, the marks after.
struct Read {
  std::vector<std::string_view> before;
  // Owned, because it is cut from a string local to Parse; the marks can stay views since they
  // refer to constants.
  std::string own;
  std::vector<std::string_view> after;
};

Read Parse(std::string_view request) {
  Read read;
  const std::string without_timeout = WithoutLockTimeout(request);
  std::string_view text = without_timeout;
  for (const auto& [opening, mark] : kOpenings) {
    // The joint is required too: an opening with nothing behind it is left whole for the kAlone
    // comparison.
    if (text.starts_with(opening) && text.substr(opening.size()).starts_with(detail::kHeadJoint)) {
      read.before.push_back(mark);
      text.remove_prefix(opening.size() + detail::kHeadJoint.size());
      break;
    }
  }
  for (const auto& [alone, mark] : kAlone) {
    if (text == alone) {
      read.before.push_back(mark);
      return read;
    }
  }
  if (text.starts_with(detail::kCountingCommitHead) &&
      text.ends_with(detail::kCountingCommitTail)) {
    std::string_view inside = text.substr(detail::kCountingCommitHead.size());
    inside.remove_suffix(detail::kCountingCommitTail.size());
    for (const auto& [commit, mark] : kCommits) {
      // Nothing but the commit lies between head and tail, so `own` stays empty and the result
      // reads "<count> <commit>".
      if (inside == commit) {
        read.before.push_back(kCountMark);
        read.after.push_back(mark);
        return read;
      }
      // A commit that follows a statement is wrapped in the guard, so the guarded form is searched
      // for at the end and what precedes it is the statement.
      const std::string guarded = std::string(detail::kCommitGuardHead) + std::string(commit) +
                                  std::string(detail::kCommitGuardTail);
      if (inside.ends_with(guarded)) {
        read.before.push_back(kCountMark);
        read.own = inside.substr(0, inside.size() - guarded.size());
        read.after.push_back(mark);
        return read;
      }
    }
  }
  // Also reached when a counting commit's head and tail match but no known commit is inside; that
  // text then stays in `own`.
  if (text.ends_with(detail::kTransactionCountTrailer)) {
    text.remove_suffix(detail::kTransactionCountTrailer.size());
    read.after.push_back(kCountMark);
  }
  read.own = text;
  return read;
}

}  // namespace

std::string Marked(std::string_view request) {
  const Read read = Parse(request);
  std::string out;
  const auto add = [&out](std::string_view piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  for (const std::string_view mark : read.before) add(mark);
  if (!read.own.empty()) add(read.own);
  for (const std::string_view mark : read.after) add(mark);
  return out;
}

std::string OwnStatements(std::string_view request) { return Parse(request).own; }

bool Commits(std::string_view request) {
  const Read read = Parse(request);
  // A commit sent alone is recorded in `before`, one that follows the count in `after`, so both
  // lists are searched.
  for (const auto& marks : {read.before, read.after}) {
    for (const std::string_view mark : marks)
      if (mark == kCommitMark || mark == kCommitAbortingMark) return true;
  }
  return false;
}

std::string Opened(std::string_view mark, std::string_view text) {
  return std::string(mark) + " " + std::string(text);
}

std::string Counted(std::string_view text) {
  return std::string(text) + " " + std::string(kCountMark);
}

// With the mark "<commit>" and `last` "X" this gives "<count> X <commit>"; an empty `last` adds no
// extra space.
std::string CountedCommit(std::string_view mark, std::string_view last) {
  std::string out(kCountMark);
  if (!last.empty()) out += " " + std::string(last);
  return out + " " + std::string(mark);
}

std::vector<std::string> MarkedWorkOn(const Standin& standin, std::string_view database) {
  std::vector<std::string> out;
  for (const auto& text : StatementsOn(standin, database)) {
    // The setup check sees the text as received, before Marked has taken the lock time-out off it.
    if (!IsConnectionSetup(text)) out.push_back(Marked(text));
  }
  return out;
}

}  // namespace ortanvel::testing
