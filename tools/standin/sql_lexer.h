// T-SQL tokenizer: identifiers ([bracketed], "quoted"), strings (N'...'), numbers, @variables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

enum class Tok { Ident, String, Number, Variable, SysVariable, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;       // identifier (unquoted form), string value, number text, punctuation
  bool quoted = false;    // identifier was bracketed or double-quoted
  bool national = false;  // N'...'
  std::size_t begin = 0;  // byte offsets in the batch text
  std::size_t end = 0;
  int line = 1;

  bool Is(std::string_view punct) const { return kind == Tok::Punct && text == punct; }
  // An unquoted identifier equal to the keyword, ignoring case.
  bool IsWord(std::string_view word) const;
};

// Throws SqlException (102) on an unterminated string or identifier.
std::vector<Token> Tokenize(std::string_view sql);

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);

}  // namespace standin
