// The T-SQL text scanner.
#include "db/tsql/scanner.h"

#include <cstring>

namespace ortanvel::tsql {
namespace {

// Finds the extent of each literal, quoted name and comment in T-SQL text by one forward walk.
// Scan asks ScanConstruct at each code position; that picks the construct from one or two
// characters and hands over to the end finder for its kind, which returns the position where the
// walk resumes. The functions keep no state between calls, and pieces are views, so the text must
// outlive a ScanResult. Bytes from 0x80 up count as word characters, so an N after a non-ASCII
// letter opens no national string.
bool IsWordChar(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '@' || c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::string_view KindName(PieceKind kind) noexcept {
  switch (kind) {
    case PieceKind::kCode:
      return "code";
    case PieceKind::kString:
      return "string literal";
    case PieceKind::kQuotedIdentifier:
      return "quoted identifier";
    case PieceKind::kBracketedIdentifier:
      return "bracketed identifier";
    case PieceKind::kLineComment:
      return "line comment";
    case PieceKind::kBlockComment:
      return "block comment";
  }
  // Reached only by a value outside the enumerators.
  return "code";
}

std::size_t QuotedEnd(std::string_view text, std::size_t from, char close,
                      bool& terminated) noexcept {
  const char* b = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
  while (i < n) {
    const void* hit = std::memchr(b + i, close, n - i);
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - b);
    // In 'a''b' with `from` 1, the quote at 2 is doubled, so the search resumes at 4, finds the
    // quote at 5 and returns 6.
    if (at + 1 < n && b[at + 1] == close) {
      i = at + 2;  // doubled: part of the text
      continue;
    }
    terminated = true;
    return at + 1;
  }
  terminated = false;
  return n;
}

std::size_t BlockCommentEnd(std::string_view text, std::size_t from, bool& terminated) noexcept {
  const std::size_t n = text.size();
  std::size_t i = from;
  // The next "*" and "/" at or after i, looked up again only once passed, so a long comment is
  // read once.
  std::size_t star = text.find('*', i);
  std::size_t slash = text.find('/', i);
  int depth = 1;  // T-SQL block comments nest
  while (true) {
    // A position of npos is never below i, so a character that no longer occurs is not searched
    // for again.
    if (star < i) star = text.find('*', i);
    if (slash < i) slash = text.find('/', i);
    const std::size_t at = star < slash ? star : slash;
    // A star or slash as the last character cannot form a pair, so the comment stays open.
    if (at == std::string_view::npos || at + 1 >= n) break;
    if (text[at] == '*' && text[at + 1] == '/') {
      i = at + 2;
      if (--depth == 0) {
        terminated = true;
        return i;
      }
    } else if (text[at] == '/' && text[at + 1] == '*') {
      ++depth;
      i = at + 2;
    } else {
      i = at + 1;
    }
  }
  terminated = false;
  return n;
}

std::size_t LineCommentEnd(std::string_view text, std::size_t from) noexcept {
  const std::size_t lf = text.find('\n', from);
  return lf == std::string_view::npos ? text.size() : lf;
}

Construct ScanConstruct(std::string_view text, std::size_t at) noexcept {
  const std::size_t n = text.size();
  if (at >= n) return {PieceKind::kCode, at, true};
  const char c = text[at];
  const char next = at + 1 < n ? text[at + 1] : '\0';
  Construct out;
  switch (c) {
    case '\'':
      out.kind = PieceKind::kString;
      out.end = QuotedEnd(text, at + 1, '\'', out.terminated);
      return out;
    case 'N':
    case 'n':
      // Looks back one character, so `text` must include what precedes `at`. In xN'a' the N is
      // code and the string starts at the quote.
      if (next != '\'' || (at > 0 && IsWordChar(text[at - 1]))) break;
      out.kind = PieceKind::kString;
      out.end = QuotedEnd(text, at + 2, '\'', out.terminated);
      return out;
    case '"':
      out.kind = PieceKind::kQuotedIdentifier;
      out.end = QuotedEnd(text, at + 1, '"', out.terminated);
      return out;
    case '[':
      out.kind = PieceKind::kBracketedIdentifier;
      out.end = QuotedEnd(text, at + 1, ']', out.terminated);
      return out;
    case '-':
      if (next != '-') break;
      out.kind = PieceKind::kLineComment;
      // `terminated` keeps its default of true.
      out.end = LineCommentEnd(text, at + 2);
      return out;
    case '/':
      if (next != '*') break;
      out.kind = PieceKind::kBlockComment;
      out.end = BlockCommentEnd(text, at + 2, out.terminated);
      return out;
    default:
      break;
  }
  // Here `end` equals `at`, so a caller that loops must advance by itself.
  return {PieceKind::kCode, at, true};
}

std::size_t LineAt(std::string_view text, std::size_t position) noexcept {
  std::size_t line = 1;
  const std::string_view before = text.substr(0, position);
  for (const char c : before)
    if (c == '\n') ++line;
  return line;
}

ScanResult Scan(std::string_view text) {
  ScanResult result;
  std::size_t line = 1;
  std::size_t code_start = 0;
  std::size_t code_line = 1;
  // Emits nothing when two constructs touch or one opens the text, which keeps empty pieces out.
  auto flush_code = [&](std::size_t end) {
    if (end > code_start)
      result.pieces.push_back(
          {PieceKind::kCode, text.substr(code_start, end - code_start), code_line});
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const Construct construct = ScanConstruct(text, i);
    if (construct.kind == PieceKind::kCode) {
      if (text[i] == '\n') ++line;
      ++i;
      continue;
    }
    flush_code(i);
    const std::string_view piece = text.substr(i, construct.end - i);
    result.pieces.push_back({construct.kind, piece, line});
    // Set at most once, since an open construct ends at the end of the text and so ends the loop.
    if (!construct.terminated) result.unterminated = Unterminated{construct.kind, line};
    // Counted after the piece is stored, so its line is where it opens, while the code after it
    // gets the line where it closes.
    for (const char c : piece)
      if (c == '\n') ++line;
    i = construct.end;
    code_start = i;
    code_line = line;
  }
  flush_code(text.size());
  return result;
}

}  // namespace ortanvel::tsql
