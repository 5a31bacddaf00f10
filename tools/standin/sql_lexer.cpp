// T-SQL tokenizer.
#include "tools/standin/sql_lexer.h"

#include <cctype>

#include "tools/standin/sql_error.h"

namespace standin {

// Comparing the sizes first lets one index serve both strings, and two empty strings are equal.
// Each byte is cast to unsigned char because toupper is undefined for negative values, which UTF-8
// bytes from 0x80 up would be where char is signed.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// A bracketed name such as [select] is never a keyword, and neither is a string whose text is
// select, because its kind differs.
bool Token::IsWord(std::string_view word) const {
  return kind == Tok::Ident && !quoted && EqualsNoCase(text, word);
}

namespace {

// Bytes from 0x80 up count as letters, so a multi-byte UTF-8 character stays inside one name
// without being decoded.
bool IdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
bool IdentPart(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c == '@' || c >= 0x80;
}

}  // namespace

// One pass from left to right. Blanks and comments are dropped; other lexemes become tokens whose
// begin and end are byte offsets into sql, from which the parser later cuts statement text. A
// Tok::End token closes the list even for empty input, so there is always a current token to look
// at.
std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> out;
  std::size_t i = 0;
  int line = 1;
  const std::size_t n = sql.size();
  // Reading past the end gives 0, which no lexeme test matches, so the lookahead below needs no
  // bounds checks.
  auto at = [&](std::size_t k) -> unsigned char {
    return k < n ? static_cast<unsigned char>(sql[k]) : 0;
  };
  while (i < n) {
    unsigned char c = at(i);
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    if (c == '-' && at(i + 1) == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      // T-SQL block comments nest.
      int depth = 0;
      while (i < n) {
        if (at(i) == '/' && at(i + 1) == '*') {
          ++depth;
          i += 2;
        } else if (at(i) == '*' && at(i + 1) == '/') {
          i += 2;
          if (--depth == 0) break;
        } else {
          if (at(i) == '\n') ++line;
          ++i;
        }
      }
      if (depth != 0) ThrowSql(113, 15, "Missing end comment mark '*/'.");
      continue;
    }
    Token t;
    t.begin = i;
    t.line = line;
    // The N must touch the quote: N 'x' is the name N and then a string. begin is already set, so
    // the token's range includes the N.
    if ((c == 'N' || c == 'n') && at(i + 1) == '\'') {
      t.national = true;
      ++i;
      c = '\'';
    }
    if (c == '\'') {
      t.kind = Tok::String;
      ++i;
      bool closed = false;
      while (i < n) {
        if (sql[i] == '\'') {
          if (at(i + 1) == '\'') {
            t.text += '\'';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (sql[i] == '\n') ++line;
        t.text += sql[i++];
      }
      if (!closed) {
        ThrowSql(105, 15, "Unclosed quotation mark after the character string '" + t.text + "'.");
      }
    } else if (c == '[' || c == '"') {
      const char close = c == '[' ? ']' : '"';
      t.kind = Tok::Ident;
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < n) {
        if (sql[i] == close) {
          if (at(i + 1) == static_cast<unsigned char>(close)) {
            t.text += close;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        t.text += sql[i++];
      }
      if (!closed) {
        ThrowSql(105, 15, "Unclosed quotation mark after the character string '" + t.text + "'.");
      }
    } else if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
      // Has to be tried before the decimal branch, which would read 0x1F as the number 0 and the
      // name x1F.
      t.kind = Tok::Number;  // binary literal, kept as "0x..."
      i += 2;
      while (std::isxdigit(at(i))) ++i;
      t.text = std::string(sql.substr(t.begin, i - t.begin));
    } else if (std::isdigit(c) || (c == '.' && std::isdigit(at(i + 1)))) {
      t.kind = Tok::Number;
      while (std::isdigit(at(i))) ++i;
      if (at(i) == '.') {
        ++i;
        while (std::isdigit(at(i))) ++i;
      }
      // An e belongs to the number only if digits follow, so 1e-5 is one token while 1em is 1 and
      // the name em.
      if ((at(i) == 'e' || at(i) == 'E') &&
          (std::isdigit(at(i + 1)) ||
           ((at(i + 1) == '+' || at(i + 1) == '-') && std::isdigit(at(i + 2))))) {
        i += 2;
        while (std::isdigit(at(i))) ++i;
      }
      t.text = std::string(sql.substr(t.begin, i - t.begin));
    } else if (c == '@') {
      t.kind = at(i + 1) == '@' ? Tok::SysVariable : Tok::Variable;
      i += t.kind == Tok::SysVariable ? 2 : 1;
      while (IdentPart(at(i))) ++i;
      t.text = std::string(sql.substr(t.begin, i - t.begin));
    } else if (IdentStart(c)) {
      t.kind = Tok::Ident;
      while (IdentPart(at(i))) ++i;
      t.text = std::string(sql.substr(t.begin, i - t.begin));
    } else {
      t.kind = Tok::Punct;
      // Pairs are tried before single characters, so a<=b gives <= and not < followed by =.
      static const char* const kTwo[] = {"<>", "!=", "<=", ">=", "!<", "!>", "||"};
      std::string two(sql.substr(i, 2));
      bool matched = false;
      for (const char* p : kTwo) {
        if (two == p) {
          t.text = two;
          i += 2;
          matched = true;
          break;
        }
      }
      if (!matched) {
        if (std::string_view("(),.;=<>+-*/%&|^~:").find(static_cast<char>(c)) ==
            std::string_view::npos) {
          ThrowSyntax(std::string(1, static_cast<char>(c)));
        }
        t.text = std::string(1, static_cast<char>(c));
        ++i;
      }
    }
    t.end = i;
    out.push_back(std::move(t));
  }
  Token end;
  end.kind = Tok::End;
  end.begin = end.end = n;
  end.line = line;
  out.push_back(end);
  return out;
}

}  // namespace standin
