// The script splitter against a deliberately simple scanner of T-SQL's literals, identifiers and
// comments: the statements are pieces of the input in order; what lies between them is only
// blanks, comments, ";", GO lines and "/" lines; no piece starts or ends inside a literal, a
// quoted or bracketed identifier or a comment. And the requests the runner sends: each a run of
// whole statements of one GO batch, in order, joined by ";"; together every statement once; a
// statement that must open its batch opens one and goes alone; no other statement goes alone
// unless its GO batch or a statement that must go alone leaves it so.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/tsql/splitter.h"
#include "db/tsql/statement_text.h"
#include "fuzz/fuzz_check.h"

namespace ortanvel::fuzz {
namespace {

struct Construct {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past its last byte
  bool terminated = true;
  bool comment = false;
};

// The text after an opening quote up to its closing one; a doubled closing quote is part of it.
Construct Quoted(std::string_view s, std::size_t begin, char close) {
  for (std::size_t j = begin + 1; j < s.size(); ++j) {
    if (s[j] != close) continue;
    if (j + 1 < s.size() && s[j + 1] == close) {
      ++j;
      continue;
    }
    return {begin, j + 1, true, false};
  }
  return {begin, s.size(), false, false};
}

// Block comments nest.
Construct BlockComment(std::string_view s, std::size_t begin) {
  int depth = 0;
  for (std::size_t j = begin; j + 1 < s.size();) {
    if (s[j] == '/' && s[j + 1] == '*') {
      ++depth;
      j += 2;
    } else if (s[j] == '*' && s[j + 1] == '/') {
      j += 2;
      if (--depth == 0) return {begin, j, true, true};
    } else {
      ++j;
    }
  }
  return {begin, s.size(), false, true};
}

// The construct starting at i, if one does.
bool ConstructAt(std::string_view s, std::size_t i, Construct& out) {
  const char c = s[i];
  const char next = i + 1 < s.size() ? s[i + 1] : '\0';
  if (c == '\'' || c == '"') {
    out = Quoted(s, i, c);
  } else if (c == '[') {
    out = Quoted(s, i, ']');
  } else if (c == '-' && next == '-') {
    const std::size_t lf = s.find('\n', i);
    out = {i, lf == std::string_view::npos ? s.size() : lf, true, true};
  } else if (c == '/' && next == '*') {
    out = BlockComment(s, i);
  } else {
    return false;
  }
  return true;
}

std::vector<Construct> Scan(std::string_view s) {
  std::vector<Construct> out;
  for (std::size_t i = 0; i < s.size();) {
    Construct c;
    if (ConstructAt(s, i, c)) {
      out.push_back(c);
      i = c.end;
    } else {
      ++i;
    }
  }
  return out;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Only blanks between the start of the line and `at`.
bool AloneFromLineStart(std::string_view s, std::size_t at) {
  while (at > 0 && IsBlank(s[at - 1])) --at;
  return at == 0 || s[at - 1] == '\n';
}

// Only blanks from `at` to the end of the line (or a line comment, when allowed).
bool AloneToLineEnd(std::string_view s, std::size_t at, bool comment_allowed) {
  while (at < s.size() && IsBlank(s[at])) ++at;
  if (at == s.size() || s[at] == '\n') return true;
  if (s[at] == '\r') return at + 1 == s.size() || s[at + 1] == '\n';
  return comment_allowed && s.substr(at, 2) == "--";
}

struct Report {
  std::string_view input;
  const std::vector<std::string_view>* statements;
  std::string Text() const {
    std::string out = "input " + Shown(input) + "\nstatements:";
    for (const std::string_view st : *statements) out += "\n  " + Shown(st);
    return out;
  }
};

// Between two statements: blanks, comments, ";", and GO or "/" alone on their lines. Comments
// left open at the end of the text are accepted here (see CheckUnterminatedIsReported).
void CheckDropped(std::string_view s, std::size_t from, std::size_t to, const Report& report) {
  for (std::size_t i = from; i < to;) {
    Construct c;
    if (ConstructAt(s, i, c)) {
      if (!c.comment) {
        Fail("no literal or identifier is dropped",
             "at " + std::to_string(i) + "\n" + report.Text());
      }
      if (c.end > to) {
        Fail("no statement starts inside a comment",
             "at " + std::to_string(to) + "\n" + report.Text());
      }
      i = c.end;
      continue;
    }
    const char ch = s[i];
    if (IsSpace(ch) || ch == ';') {
      ++i;
      continue;
    }
    if ((ch == 'G' || ch == 'g') && i + 1 < to && (s[i + 1] == 'O' || s[i + 1] == 'o') &&
        AloneFromLineStart(s, i) && AloneToLineEnd(s, i + 2, true)) {
      i += 2;
      continue;
    }
    if (ch == '/' && AloneFromLineStart(s, i) && AloneToLineEnd(s, i + 1, false)) {
      ++i;
      continue;
    }
    Fail("nothing but blanks, comments and delimiters is dropped",
         "dropped " + Shown(s.substr(i, 1)) + " at " + std::to_string(i) + "\n" + report.Text());
  }
}

// No construct holds `at` strictly inside it.
void CheckBoundary(const std::vector<Construct>& constructs, std::size_t at, const char* property,
                   const Report& report) {
  for (const Construct& c : constructs) {
    if (c.begin < at && at < c.end) {
      Fail(property, "boundary " + std::to_string(at) + " inside the construct at " +
                         std::to_string(c.begin) + "\n" + report.Text());
    }
    if (c.begin >= at) break;
  }
}

// Whether a GO line or a "/" line lies between two statements (the gap as CheckDropped accepts
// it).
bool GapEndsBatch(std::string_view s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to;) {
    Construct c;
    if (ConstructAt(s, i, c)) {
      i = c.end;
      continue;
    }
    const char ch = s[i];
    if ((ch == 'G' || ch == 'g') && i + 1 < to && (s[i + 1] == 'O' || s[i + 1] == 'o') &&
        AloneFromLineStart(s, i) && AloneToLineEnd(s, i + 2, true)) {
      return true;
    }
    if (ch == '/' && AloneFromLineStart(s, i) && AloneToLineEnd(s, i + 1, false)) return true;
    ++i;
  }
  return false;
}

// The requests ForEachBatch hands over, against the statements: matched greedily as joins of
// consecutive statements.
void CheckBatches(std::string_view input, const std::vector<std::string_view>& statements) {
  const std::vector<std::string> batches = ScriptBatches(input);
  std::string report = "input " + Shown(input) + "\nrequests:";
  for (const std::string& b : batches) report += "\n  " + Shown(b);
  // Whether statement k is the first of its GO batch (a GO or "/" line before it).
  std::vector<bool> opens_go_batch(statements.size(), true);
  for (std::size_t k = 1; k < statements.size(); ++k) {
    const auto end = static_cast<std::size_t>(statements[k - 1].data() - input.data()) +
                     statements[k - 1].size();
    const auto begin = static_cast<std::size_t>(statements[k].data() - input.data());
    opens_go_batch[k] = GapEndsBatch(input, end, begin);
  }
  std::size_t next = 0;  // the first statement no request has carried yet
  for (const std::string& batch : batches) {
    if (next == statements.size()) Fail("no request beyond the statements", report);
    std::string joined(statements[next]);
    std::size_t last = next;
    while (joined.size() < batch.size() && last + 1 < statements.size() &&
           !opens_go_batch[last + 1]) {
      ++last;
      joined += ';';
      joined.append(statements[last]);
    }
    if (joined != batch) {
      Fail("each request is a run of whole statements of one GO batch, in order",
           "at statement " + std::to_string(next) + "\n" + report);
    }
    for (std::size_t k = next; k <= last; ++k) {
      if (detail::MustOpenItsBatch(statements[k]) && last != next) {
        Fail("a statement that must open its batch goes alone",
             "statement " + Shown(statements[k]) + "\n" + report);
      }
    }
    // The request ends where the next statement opens a GO batch or one of the two must go alone.
    if (last + 1 < statements.size() && !opens_go_batch[last + 1] &&
        !detail::MustOpenItsBatch(statements[last]) &&
        !detail::MustOpenItsBatch(statements[last + 1])) {
      Fail("no statement is cut off from its batch",
           "after " + Shown(statements[last]) + "\n" + report);
    }
    next = last + 1;
  }
  if (next != statements.size()) Fail("the requests carry every statement", report);
}

// A statement is more than blanks and comments.
bool HasContent(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Construct c;
    if (ConstructAt(s, i, c)) {
      if (!c.comment) return true;
      i = c.end;
    } else if (IsSpace(s[i])) {
      ++i;
    } else {
      return true;
    }
  }
  return false;
}

// A literal, identifier or comment left open at the end of the text is reported (a script holding
// one is refused before anything of it is sent), and a text without one is reported as closed.
void CheckUnterminatedIsReported(std::string_view input, const std::vector<Construct>& constructs) {
  const bool open = !constructs.empty() && !constructs.back().terminated;
  const bool reported = SplitScriptChecked(input).unterminated.has_value();
  if (open != reported) {
    Fail(open ? "an unterminated construct is reported" : "a well-formed text is not reported open",
         "input " + Shown(input));
  }
}

}  // namespace
}  // namespace ortanvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ortanvel;
  using namespace ortanvel::fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<Construct> constructs = Scan(input);
  CheckUnterminatedIsReported(input, constructs);
  // A text left open is refused as a whole, so what its statements would be does not matter.
  if (!constructs.empty() && !constructs.back().terminated) return 0;
  std::vector<std::string_view> statements;
  try {
    statements = SplitScript(input);
  } catch (const std::exception& e) {
    Fail("the splitter takes any text", e.what());
  }
  const Report report{input, &statements};
  Require(statements.size() <= input.size(), "no more statements than bytes", report.Text());
  std::size_t previous_end = 0;
  std::size_t total = 0;
  for (const std::string_view st : statements) {
    const char* const b = input.data();
    if (st.data() < b + previous_end || st.data() + st.size() > b + input.size()) {
      Fail("statements are pieces of the input, in order, apart", report.Text());
    }
    const auto begin = static_cast<std::size_t>(st.data() - b);
    const std::size_t end = begin + st.size();
    total += st.size();
    CheckBoundary(constructs, begin, "no statement starts inside a literal or comment", report);
    CheckBoundary(constructs, end, "no statement ends inside a literal or comment", report);
    CheckDropped(input, previous_end, begin, report);
    if (!HasContent(st)) Fail("no statement is only blanks and comments", report.Text());
    previous_end = end;
  }
  CheckDropped(input, previous_end, input.size(), report);
  Require(total <= input.size(), "the statements together are no longer than the input");
  CheckBatches(input, statements);
  return 0;
}
