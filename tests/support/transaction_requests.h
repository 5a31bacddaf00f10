// The program's own transaction texts in the requests a server received, recognised by the
// program's constants and shown as marks, so that a test of a phase states what the phase sent
// and how its transaction went without writing those texts out.
//
// How a request reads (Marked), the session's lock time-out taken off its head:
//   the opening carried in front of a statement    "<begin> INSERT ..."
//   the count read behind a statement               "INSERT ... <count>"
//   a bound or the count in a request of its own    "<rollback aborting>", "<count>"
//   the commit that reads the count first           "<count> <commit>"
//   ... with the statement it runs before the commit "<count> INSERT ... <commit aborting>"
// "aborting": the forms of a transaction that an error rolls back whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/standin_fixture.h"

namespace ortanvel::testing {

inline constexpr std::string_view kBeginMark = "<begin>";
inline constexpr std::string_view kBeginAbortingMark = "<begin aborting>";
inline constexpr std::string_view kCommitMark = "<commit>";
inline constexpr std::string_view kCommitAbortingMark = "<commit aborting>";
inline constexpr std::string_view kRollbackMark = "<rollback>";
inline constexpr std::string_view kRollbackAbortingMark = "<rollback aborting>";
inline constexpr std::string_view kCountMark = "<count>";

// The request as described above; a request holding none of the texts is returned as it is.
std::string Marked(std::string_view request);
// What the request holds besides the program's transaction texts ("" when nothing): the
// statement the opening travels with or the count follows, the one a commit carries.
std::string OwnStatements(std::string_view request);
// Whether the request carries one of the program's commits, alone or after the count.
bool Commits(std::string_view request);

// Expected values in the marked form: `text` with the opening `mark` in front; `text` with the
// count read behind it; the commit `mark` that reads the count first, with `last` run before it.
std::string Opened(std::string_view mark, std::string_view text);
std::string Counted(std::string_view text);
std::string CountedCommit(std::string_view mark, std::string_view last = {});

// What a stand-in's database received, each request marked, in order; what a run sends before
// its phases (the lock time-out alone, the site lock) left out.
std::vector<std::string> MarkedWorkOn(const Standin& standin, std::string_view database);

}  // namespace ortanvel::testing
