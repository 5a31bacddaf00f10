// The T-SQL text scanner: where string literals, quoted and bracketed identifiers and comments
// begin and end, so that nothing inside one is read as code. The parameter parser and the script
// splitter both read text through it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ortanvel::tsql {

enum class PieceKind {
  kCode,                 // everything outside the constructs below
  kString,               // '...' or N'...', a doubled '' inside
  kQuotedIdentifier,     // "...", a doubled "" inside
  kBracketedIdentifier,  // [...], a doubled ]] inside
  kLineComment,          // -- up to the end of its line (the LF is not part of it)
  kBlockComment,         // /* ... */, nested ones inside
};

// For messages: "string literal", "block comment", ...
std::string_view KindName(PieceKind kind) noexcept;

struct Construct {
  PieceKind kind = PieceKind::kCode;
  std::size_t end = 0;     // just past the construct; the end of the text when it is not closed
  bool terminated = true;  // a line comment always is, by its line's end or the text's
};

// The literal, identifier or comment that starts at `at`, or {kCode, at} when none does. An N
// starts a national string only where it does not end a longer word.
Construct ScanConstruct(std::string_view text, std::size_t at) noexcept;

// After the opening quote of a '...', "..." or [...] construct (`close` is ', " or ]): just past
// the closing one (a doubled one belongs to the text), or the end of the text; `terminated`
// tells which.
std::size_t QuotedEnd(std::string_view text, std::size_t from, char close,
                      bool& terminated) noexcept;

// After the opening "/*": just past the "*/" closing it (nested comments included), or the end of
// the text.
std::size_t BlockCommentEnd(std::string_view text, std::size_t from, bool& terminated) noexcept;

// From "--": the LF ending the line, or the end of the text.
std::size_t LineCommentEnd(std::string_view text, std::size_t from) noexcept;

struct Piece {
  PieceKind kind = PieceKind::kCode;
  std::string_view text;
  std::size_t line = 1;  // where the piece starts, counted from 1 by LF
};

struct Unterminated {
  PieceKind kind = PieceKind::kCode;
  std::size_t line = 1;  // where it opens
  bool operator==(const Unterminated&) const = default;
};

// 1 + the number of LFs before `position`.
std::size_t LineAt(std::string_view text, std::size_t position) noexcept;

struct ScanResult {
  // In order and without gaps: joined, they give back the text. No piece is empty, and no two
  // code pieces follow each other.
  std::vector<Piece> pieces;
  // A construct left open runs to the end of the text; it is always the last piece.
  std::optional<Unterminated> unterminated;
};

ScanResult Scan(std::string_view text);

}  // namespace ortanvel::tsql
