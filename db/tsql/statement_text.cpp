// Lexing the program's statement texts: parameter markers, the FROM table, numbers as text.
#include <algorithm>
#include <charconv>
#include <iterator>

#include "db/ascii.h"
#include "db/tsql/scanner.h"
#include "db/tsql/statement_text.h"

namespace ortanvel::detail {
namespace {

// Bytes from 0x80 up count, so a UTF-8 letter of several bytes stays inside its word and a keyword
// next to it is not taken for a whole one.
bool IsIdentifierChar(char c) {
  return ascii::IsAlnum(c) || c == '_' || c == '@' || c == '#' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Narrower than IsIdentifierChar: it bounds marker names and keywords. In ":a$b" the parameter is
// "a" and "$b" stays in the text.
bool IsNameChar(char c) { return ascii::IsAlnum(c) || c == '_'; }

// If a literal, quoted identifier or comment starts at i, the index just past it; else i.
std::size_t SkipQuoted(std::string_view s, std::size_t i) { return tsql::ScanConstruct(s, i).end; }

// Only the text is folded to upper case, so the keyword must be passed in upper case. Both
// neighbours are checked: FROM matches in "x FROM t" but not in "@FROM" or "FROM_DATE".
bool MatchesKeyword(std::string_view s, std::size_t i, std::string_view keyword) {
  if (i + keyword.size() > s.size()) return false;
  if (i > 0 && IsIdentifierChar(s[i - 1])) return false;
  for (std::size_t k = 0; k < keyword.size(); ++k)
    if (ascii::ToUpper(s[i + k]) != keyword[k]) return false;
  return i + keyword.size() == s.size() || !IsIdentifierChar(s[i + keyword.size()]);
}

// Only '-' and '/' are tried as comment openers, so a quoted name or a literal stops the skip
// instead of being swallowed. A lone minus or slash also stops it, because SkipQuoted then returns
// i unchanged.
std::size_t SkipBlanksAndComments(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (ascii::IsSpace(s[i])) {
      ++i;
    } else if ((s[i] == '-' || s[i] == '/') && SkipQuoted(s, i) != i) {
      i = SkipQuoted(s, i);
    } else {
      break;
    }
  }
  return i;
}

// One part of a multi-part name at i: bracketed, double-quoted or plain; advances i.
std::string ReadNamePart(std::string_view s, std::size_t& i) {
  std::string part;
  if (i < s.size() && (s[i] == '[' || s[i] == '"')) {
    const char close = s[i] == '[' ? ']' : '"';
    bool terminated = false;
    const std::size_t end = tsql::QuotedEnd(s, i + 1, close, terminated);
    // The closing character is cut off only if there is one; a name left open keeps its last
    // character. For "[A]]B]" at 0, end is 6 and inner is "A]]B", which the loop below turns into
    // "A]B".
    const std::string_view inner = s.substr(i + 1, (terminated ? end - 1 : end) - (i + 1));
    i = end;
    for (std::size_t k = 0; k < inner.size(); ++k) {
      part += inner[k];
      if (inner[k] == close) ++k;  // doubled: one of it is the text
    }
    return part;
  }
  while (i < s.size() && IsIdentifierChar(s[i])) part += s[i++];
  return part;
}

}  // namespace

std::string TextLiteral(std::string_view value) {
  std::string literal = "N'";
  for (const char c : value) {
    literal += c;
    if (c == '\'') literal += c;
  }
  literal += '\'';
  return literal;
}

std::string BinaryLiteral(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string literal = "0x";
  for (const char c : bytes) {
    // Plain char may be signed, and a byte such as 0xFF would then shift to a negative index into
    // kHex. The bytes 0A FF give 0x0AFF, and empty input gives a bare 0x.
    const auto byte = static_cast<unsigned char>(c);
    literal += kHex[byte >> 4];
    literal += kHex[byte & 0xF];
  }
  return literal;
}

// Text put in for a marker goes straight to the output and is not scanned again, so a '?' inside a
// literal's value is never filled. With {"1"}, "a = ? AND b = '?'" becomes "a = 1 AND b = '?'".
// Literals beyond the last marker are ignored.
std::string FillMarkers(std::string_view text, const std::vector<std::string>& literals) {
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // An index equal to i means nothing quoted starts here. Otherwise the whole construct is
    // copied in one step, so a '?' inside it uses up no literal.
    const std::size_t skipped = SkipQuoted(text, i);
    if (skipped != i) {
      out.append(text.substr(i, skipped - i));
      i = skipped;
      continue;
    }
    if (text[i] == '?' && next < literals.size()) {
      out += literals[next++];
    } else {
      out += text[i];
    }
    ++i;
  }
  return out;
}

// A name used twice is listed twice, once per marker: "a = :x OR b = :x" gives "a = ? OR b = ?"
// with {"x", "x"}. Values can therefore be bound by position.
ParsedStatement ParseParameters(std::string_view sql) {
  ParsedStatement out;
  out.text.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const std::size_t skipped = SkipQuoted(sql, i);
    if (skipped != i) {
      out.text.append(sql.substr(i, skipped - i));
      i = skipped;
      continue;
    }
    if (sql[i] == ':') {
      // Both colons are consumed together; otherwise the second one in "geometry::Parse" would
      // start a parameter named "Parse".
      if (i + 1 < sql.size() && sql[i + 1] == ':') {
        out.text.append("::");
        i += 2;
        continue;
      }
      std::size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      // A colon with no name character after it, as in the label "done:", falls through and is
      // copied as it is. Digits are name characters, so ":1" is a parameter named "1".
      if (end > i + 1) {
        out.parameters.emplace_back(sql.substr(i + 1, end - i - 1));
        out.text += '?';
        i = end;
        continue;
      }
    }
    out.text += sql[i++];
  }
  return out;
}

std::vector<std::string> ParseFromTable(std::string_view sql) {
  // Counts open parentheses so that the FROM of a subquery is passed over: "SELECT (SELECT MAX(x)
  // FROM A) FROM B" gives {"B"}. Parentheses inside literals and comments do not count, since
  // those are skipped first.
  int depth = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    const std::size_t skipped = SkipQuoted(sql, i);
    if (skipped != i) {
      i = skipped;
      continue;
    }
    const char c = sql[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && MatchesKeyword(sql, i, "FROM")) {
      std::size_t j = SkipBlanksAndComments(sql, i + 4);
      std::vector<std::string> parts;
      parts.push_back(ReadNamePart(sql, j));
      // Every dot adds a part even when nothing stands before the next one, which keeps the
      // position of an omitted schema: "DB..T" yields three parts.
      while (j < sql.size() && sql[j] == '.') {
        ++j;
        parts.push_back(ReadNamePart(sql, j));
      }
      // No name after FROM or after the last dot, as with a derived table "FROM (SELECT ...)",
      // gives the same empty result as a text without FROM.
      if (parts.back().empty()) return {};
      return parts;
    }
    ++i;
  }
  return {};
}

namespace {

// The word at i (letters, digits, _), upper-cased; advances i past it.
std::string ReadWord(std::string_view s, std::size_t& i) {
  std::string word;
  while (i < s.size() && IsNameChar(s[i])) word += ascii::ToUpper(s[i++]);
  return word;
}

}  // namespace

namespace {

// The words T-SQL reserves, and the statement words it does not reserve (THROW, the Service
// Broker's GET, MOVE, SEND and RECEIVE, ENABLE and DISABLE TRIGGER): a statement opening with any
// of them is a statement, never a procedure called by name. Sorted, for the binary search.
constexpr std::string_view kStatementWords[] = {
    "ADD",
    "ALL",
    "ALTER",
    "AND",
    "ANY",
    "AS",
    "ASC",
    "AUTHORIZATION",
    "BACKUP",
    "BEGIN",
    "BETWEEN",
    "BREAK",
    "BROWSE",
    "BULK",
    "BY",
    "CASCADE",
    "CASE",
    "CHECK",
    "CHECKPOINT",
    "CLOSE",
    "CLUSTERED",
    "COALESCE",
    "COLLATE",
    "COLUMN",
    "COMMIT",
    "COMPUTE",
    "CONSTRAINT",
    "CONTAINS",
    "CONTAINSTABLE",
    "CONTINUE",
    "CONVERT",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATABASE",
    "DBCC",
    "DEALLOCATE",
    "DECLARE",
    "DEFAULT",
    "DELETE",
    "DENY",
    "DESC",
    "DISABLE",
    "DISK",
    "DISTINCT",
    "DISTRIBUTED",
    "DOUBLE",
    "DROP",
    "DUMP",
    "ELSE",
    "ENABLE",
    "END",
    "ERRLVL",
    "ESCAPE",
    "EXCEPT",
    "EXEC",
    "EXECUTE",
    "EXISTS",
    "EXIT",
    "EXTERNAL",
    "FETCH",
    "FILE",
    "FILLFACTOR",
    "FOR",
    "FOREIGN",
    "FREETEXT",
    "FREETEXTTABLE",
    "FROM",
    "FULL",
    "FUNCTION",
    "GET",
    "GOTO",
    "GRANT",
    "GROUP",
    "HAVING",
    "HOLDLOCK",
    "IDENTITY",
    "IDENTITYCOL",
    "IDENTITY_INSERT",
    "IF",
    "IN",
    "INDEX",
    "INNER",
    "INSERT",
    "INTERSECT",
    "INTO",
    "IS",
    "JOIN",
    "KEY",
    "KILL",
    "LEFT",
    "LIKE",
    "LINENO",
    "LOAD",
    "MERGE",
    "MOVE",
    "NATIONAL",
    "NOCHECK",
    "NONCLUSTERED",
    "NOT",
    "NULL",
    "NULLIF",
    "OF",
    "OFF",
    "OFFSETS",
    "ON",
    "OPEN",
    "OPENDATASOURCE",
    "OPENQUERY",
    "OPENROWSET",
    "OPENXML",
    "OPTION",
    "OR",
    "ORDER",
    "OUTER",
    "OVER",
    "PERCENT",
    "PIVOT",
    "PLAN",
    "PRECISION",
    "PRIMARY",
    "PRINT",
    "PROC",
    "PROCEDURE",
    "PUBLIC",
    "RAISERROR",
    "READ",
    "READTEXT",
    "RECEIVE",
    "RECONFIGURE",
    "REFERENCES",
    "REPLICATION",
    "RESTORE",
    "RESTRICT",
    "RETURN",
    "REVERT",
    "REVOKE",
    "RIGHT",
    "ROLLBACK",
    "ROWCOUNT",
    "ROWGUIDCOL",
    "RULE",
    "SAVE",
    "SCHEMA",
    "SECURITYAUDIT",
    "SELECT",
    "SEMANTICKEYPHRASETABLE",
    "SEMANTICSIMILARITYDETAILSTABLE",
    "SEMANTICSIMILARITYTABLE",
    "SEND",
    "SESSION_USER",
    "SET",
    "SETUSER",
    "SHUTDOWN",
    "SOME",
    "STATISTICS",
    "SYSTEM_USER",
    "TABLE",
    "TABLESAMPLE",
    "TEXTSIZE",
    "THEN",
    "THROW",
    "TO",
    "TOP",
    "TRAN",
    "TRANSACTION",
    "TRIGGER",
    "TRUNCATE",
    "TRY_CONVERT",
    "TSEQUAL",
    "UNION",
    "UNIQUE",
    "UNPIVOT",
    "UPDATE",
    "UPDATETEXT",
    "USE",
    "USER",
    "VALUES",
    "VARYING",
    "VIEW",
    "WAITFOR",
    "WHEN",
    "WHERE",
    "WHILE",
    "WITH",
    "WITHIN",
    "WRITETEXT",
};

// The word must be upper case, as ReadWord returns it, and the table must stay in byte order,
// where '_' sorts after the capital letters: IDENTITYCOL comes before IDENTITY_INSERT. An entry
// out of order could make the search miss words.
bool IsStatementWord(std::string_view word) {
  return std::binary_search(std::begin(kStatementWords), std::end(kStatementWords), word);
}

}  // namespace

bool MustOpenItsBatch(std::string_view sql) {
  // Objects whose CREATE or ALTER must open its batch.
  static constexpr std::string_view kBatchOpeners[] = {
      "DEFAULT", "FUNCTION", "PROC", "PROCEDURE", "RULE", "SCHEMA", "TRIGGER", "VIEW"};
  std::size_t i = SkipBlanksAndComments(sql, 0);
  if (i == sql.size()) return false;
  // A bracketed or quoted name first: a procedure called by name.
  if (sql[i] == '[' || sql[i] == '"') return true;
  std::string first = ReadWord(sql, i);
  if (first.empty()) return false;  // "(SELECT ...)", a variable, an operator
  // A name that goes on past the ASCII word (Ação, P$1) is no keyword.
  if (i < sql.size() && IsIdentifierChar(sql[i])) first.clear();
  while (i < sql.size() && IsIdentifierChar(sql[i])) ++i;
  // A word cleared above also lands here, since the empty string is not in the table.
  if (!IsStatementWord(first)) {
    // A word T-SQL does not know opens a procedure called by name, unless it is a label.
    const std::size_t after = SkipBlanksAndComments(sql, i);
    // A single colon after the word marks a label, as in "retry:", also when the colon ends the
    // text. A double colon does not.
    const bool label = after < sql.size() && sql[after] == ':' &&
                       (after + 1 == sql.size() || sql[after + 1] != ':');
    return !label;
  }
  if (first != "CREATE" && first != "ALTER") return false;
  i = SkipBlanksAndComments(sql, i);
  std::string object = ReadWord(sql, i);
  // In "CREATE OR ALTER VIEW v" the object read first is OR; the next word, ALTER, is read and
  // dropped, and VIEW is what gets looked up.
  if (first == "CREATE" && object == "OR") {  // CREATE OR ALTER
    i = SkipBlanksAndComments(sql, i);
    ReadWord(sql, i);
    i = SkipBlanksAndComments(sql, i);
    object = ReadWord(sql, i);
  }
  return std::find(std::begin(kBatchOpeners), std::end(kBatchOpeners), object) !=
         std::end(kBatchOpeners);
}

// Goes by the first word alone, so it is wider than MustOpenItsBatch: CREATE TABLE counts here but
// need not open its batch.
bool DefinesAnObject(std::string_view sql) {
  std::size_t i = SkipBlanksAndComments(sql, 0);
  const std::string first = ReadWord(sql, i);
  return first == "CREATE" || first == "ALTER";
}

bool HoldsTryBlock(std::string_view sql) {
  bool after_begin = false;
  for (const tsql::Piece& piece : tsql::Scan(sql).pieces) {
    if (piece.kind == tsql::PieceKind::kLineComment || piece.kind == tsql::PieceKind::kBlockComment)
      continue;
    if (piece.kind != tsql::PieceKind::kCode) {
      after_begin = false;
      continue;
    }
    const std::string_view code = piece.text;
    std::size_t i = 0;
    while (i < code.size()) {
      if (ascii::IsSpace(code[i])) {
        ++i;
        continue;
      }
      if (!IsIdentifierChar(code[i])) {
        after_begin = false;
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < code.size() && IsIdentifierChar(code[end])) ++end;
      // ReadWord stops at the first character outside letters, digits and '_', while end covers
      // the whole identifier. The two agree only when the identifier is the plain word: for
      // "TRY$1", at stops after 3 characters and end after 5, so it is no TRY.
      std::size_t at = i;
      const std::string word = ReadWord(code, at);
      if (after_begin && word == "TRY" && at == end) return true;
      after_begin = word == "BEGIN" && at == end;
      i = end;
    }
  }
  return false;
}

// An open literal or block comment would swallow the appended text, and a procedure being created
// would take it into its body. A text of blanks and comments alone is refused too.
bool MayCarryTrailer(std::string_view sql) {
  return SkipBlanksAndComments(sql, 0) != sql.size() && !MustOpenItsBatch(sql) &&
         !tsql::Scan(sql).unterminated;
}

std::optional<double> ParseFloatText(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // The sign is taken off by hand because from_chars rejects a leading '+'. The check after it
  // wants a digit or a point, so "+-5" and "- 5" are refused.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, nor "inf"/"nan" words, which are not numbers.
  if (text.empty() || !(ascii::IsDigit(text.front()) || text.front() == '.')) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Requiring the parse to reach the end refuses "12abc" and "0x1F", which stops after the 0. A
  // value out of range, such as 1e999, comes back as an error and gives nullopt too.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

std::string FloatText(double value) {
  // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so 32
  // are enough. Infinities and NaN come out as words, which ParseFloatText does not read back.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace ortanvel::detail
