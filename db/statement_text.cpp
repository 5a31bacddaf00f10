// Lexing the program's statement texts: parameter markers, the FROM table, numbers as text.
#include <cctype>
#include <charconv>

#include "db/query_detail.h"

namespace ortanvel::detail {
namespace {

// Scans SQL text from left to right without a full parse: quoted text and comments are jumped over
// first, so that a ':' or a FROM inside them is not taken for a marker or a keyword. One scan
// turns `:name` markers into '?' and lists their names, the other reads the table name after the
// first FROM outside parentheses. The helpers share no state but the index passed between them.
// Quoting names and reading numbers stand apart from the scans.
bool IsIdentifierChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '@' || c == '#' || c == '$' || u >= 0x80;
}

// Narrower than IsIdentifierChar: in `:id@x` the marker's name ends before '@'.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// If a literal, quoted identifier or comment starts at i, the index just past it; else i.
std::size_t SkipQuoted(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '\'' || c == '"' || c == '[') {
    const char close = c == '[' ? ']' : c;
    std::size_t j = i + 1;
    while (j < s.size()) {
      if (s[j] == close) {
        if (j + 1 < s.size() && s[j + 1] == close) {
          j += 2;  // doubled: part of the text
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    // Unclosed: the rest of the text counts as quoted, which ends the callers' loops.
    return s.size();
  }
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    const auto end = s.find('\n', i);
    return end == std::string_view::npos ? s.size() : end + 1;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    int depth = 1;  // T-SQL block comments nest
    std::size_t j = i + 2;
    while (j < s.size() && depth > 0) {
      if (s[j] == '/' && j + 1 < s.size() && s[j + 1] == '*') {
        ++depth;
        j += 2;
      } else if (s[j] == '*' && j + 1 < s.size() && s[j + 1] == '/') {
        --depth;
        j += 2;
      } else {
        ++j;
      }
    }
    return j;
  }
  return i;
}

// The keyword must be given in upper case, since only the text is converted. Neither neighbour may
// be an identifier character: FROM_DATE and XFROM do not match, `)from[` does.
bool MatchesKeyword(std::string_view s, std::size_t i, std::string_view keyword) {
  if (i + keyword.size() > s.size()) return false;
  if (i > 0 && IsIdentifierChar(s[i - 1])) return false;
  for (std::size_t k = 0; k < keyword.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(s[i + k])) != keyword[k]) return false;
  return i + keyword.size() == s.size() || !IsIdentifierChar(s[i + keyword.size()]);
}

std::size_t SkipBlanksAndComments(std::string_view s, std::size_t i) {
  // Only '-' and '/' are tried as comment starts, so a quoted name stops the scan and is left for
  // ReadNamePart.
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i])) != 0) {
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
    ++i;
    while (i < s.size()) {
      if (s[i] == close) {
        if (i + 1 < s.size() && s[i + 1] == close) {
          // A doubled closing character stands for one: `[a]]b]` gives a]b.
          part += close;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      part += s[i++];
    }
    return part;
  }
  while (i < s.size() && IsIdentifierChar(s[i])) part += s[i++];
  return part;
}

}  // namespace

// `a = :x AND b = ':y'` becomes `a = ? AND b = ':y'` with the parameters {x}. A name used twice is
// listed twice, so the list has one entry for each '?' written, in the same order.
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
      // Both colons are copied together, else the second would start a marker in a call such as
      // `geometry::Parse`.
      if (i + 1 < sql.size() && sql[i + 1] == ':') {
        out.text.append("::");
        i += 2;
        continue;
      }
      std::size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      if (end > i + 1) {
        out.parameters.emplace_back(sql.substr(i + 1, end - i - 1));
        out.text += '?';
        i = end;
        continue;
      }
    }
    // A single ':' with no name after it also gets here and is kept.
    out.text += sql[i++];
  }
  return out;
}

std::vector<std::string> ParseFromTable(std::string_view sql) {
  int depth = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    const std::size_t skipped = SkipQuoted(sql, i);
    if (skipped != i) {
      i = skipped;
      continue;
    }
    const char c = sql[i];
    // The depth keeps the FROM of a subquery or of `TRIM(x FROM y)` from being taken for the
    // statement's own.
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && MatchesKeyword(sql, i, "FROM")) {
      std::size_t j = SkipBlanksAndComments(sql, i + 4);
      std::vector<std::string> parts;
      parts.push_back(ReadNamePart(sql, j));
      // `DB..T` gives {"DB", "", "T"}: an empty part in the middle is kept. An empty last part, as
      // after `FROM (SELECT`, means there is no table name to return.
      while (j < sql.size() && sql[j] == '.') {
        ++j;
        parts.push_back(ReadNamePart(sql, j));
      }
      if (parts.back().empty()) return {};
      return parts;
    }
    ++i;
  }
  return {};
}

std::string BracketQuote(std::string_view identifier) {
  std::string out = "[";
  for (const char c : identifier) {
    out += c;
    // a]b becomes [a]]b]; left single, the bracket would end the name early.
    if (c == ']') out += ']';
  }
  out += ']';
  return out;
}

std::string BracketQuoteParts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '.';
    if (!parts[k].empty()) out += BracketQuote(parts[k]);
  }
  return out;
}

// The whole text must be one number: " +1.5 " gives 1.5 and "-2e3" gives -2000, while "1,5",
// "12x", "--1" and the overflowing "1e999" give nullopt.
std::optional<double> ParseFloatText(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, nor "inf"/"nan" words, which are not numbers.
  if (text.empty() ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) != 0 || text.front() == '.'))
    return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace ortanvel::detail
