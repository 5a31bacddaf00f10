// Reading a script's statements word by word for what can outlive them on their session or
// their transaction.
#include "db/tsql/session_state.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "db/ascii.h"
#include "db/tsql/scanner.h"
#include "db/tsql/splitter.h"

namespace ortanvel::detail {
namespace {

// Words that may open a statement whose effects end with its batch or its transaction.
constexpr std::string_view kPlainOpeners[] = {
    "ALTER", "BEGIN",    "BREAK",     "CONTINUE", "CREATE", "DECLARE", "DELETE",
    "DENY",  "DROP",     "ELSE",      "END",      "GRANT",  "IF",      "INSERT",
    "MERGE", "PRINT",    "RAISERROR", "RETURN",   "REVOKE", "SELECT",  "SET",
    "THROW", "TRUNCATE", "UPDATE",    "WAITFOR",  "WHILE",  "WITH"};

// Words of statements that change the session for what follows, or may (a procedure or dynamic
// SQL run by EXEC can do anything).
constexpr std::string_view kSessionWords[] = {
    "CLOSE", "COMMIT", "CURSOR",   "DBCC", "DEALLOCATE", "EXEC", "EXECUTE",     "FETCH",
    "OPEN",  "REVERT", "ROLLBACK", "SAVE", "SETUSER",    "TRAN", "TRANSACTION", "USE"};

bool IsWordChar(char c) {
  return ascii::IsAlnum(c) || c == '_' || c == '@' || c == '#' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

template <std::size_t N>
bool OneOf(const std::string& word, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

struct Token {
  enum Kind { kEnd, kWord, kName, kOther } kind = kEnd;
  std::string_view text;
};

// A statement's words, names ("..." and [...]) and other signs, literals as signs, comments left
// out.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  Token Next() {
    for (;;) {
      while (at_ < text_.size() && ascii::IsSpace(text_[at_])) ++at_;
      if (at_ == text_.size()) return {};
      const std::size_t from = at_;
      const tsql::Construct construct = tsql::ScanConstruct(text_, at_);
      if (construct.kind != tsql::PieceKind::kCode) {
        at_ = construct.end;
        switch (construct.kind) {
          case tsql::PieceKind::kLineComment:
          case tsql::PieceKind::kBlockComment:
            continue;
          case tsql::PieceKind::kQuotedIdentifier:
          case tsql::PieceKind::kBracketedIdentifier:
            return {Token::kName, text_.substr(from, at_ - from)};
          default:
            return {Token::kOther, text_.substr(from, at_ - from)};
        }
      }
      if (!IsWordChar(text_[at_])) return {Token::kOther, text_.substr(at_++, 1)};
      while (at_ < text_.size() && IsWordChar(text_[at_])) ++at_;
      return {Token::kWord, text_.substr(from, at_ - from)};
    }
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool IsSign(const Token& token, char sign) {
  return token.kind == Token::kOther && token.text.size() == 1 && token.text[0] == sign;
}

// A temporary table's name (#T, ##T, [#T], "#T"), or a word of kSessionWords.
bool ChangesSession(const Token& token) {
  if (token.kind == Token::kName) return token.text.size() > 1 && token.text[1] == '#';
  if (token.kind != Token::kWord) return false;
  return token.text[0] == '#' || OneOf(ascii::ToUpper(token.text), kSessionWords);
}

// After a SET: whether it assigns a variable (SET @v ...) or a column (SET c = ..., SET T.c += ...)
// rather than setting an option of the session.
bool AssignsAfterSet(Tokens& tokens) {
  Token token = tokens.Next();
  if (token.kind == Token::kWord && token.text[0] == '@')
    return token.text.size() < 2 || token.text[1] != '@';
  for (;;) {
    if ((token.kind != Token::kWord && token.kind != Token::kName) || ChangesSession(token))
      return false;
    token = tokens.Next();
    if (!IsSign(token, '.')) break;
    token = tokens.Next();
  }
  if (IsSign(token, '=')) return true;
  static constexpr std::string_view kCompound = "+-*/%&^|";
  return token.kind == Token::kOther && token.text.size() == 1 &&
         kCompound.find(token.text[0]) != std::string_view::npos && IsSign(tokens.Next(), '=');
}

bool StatementMayLeaveSessionState(std::string_view statement) {
  Tokens tokens(statement);
  Token token = tokens.Next();
  if (token.kind == Token::kEnd) return false;
  // A procedure called by name, a label or anything else this reading does not know.
  if (token.kind != Token::kWord || !OneOf(ascii::ToUpper(token.text), kPlainOpeners)) return true;
  for (; token.kind != Token::kEnd; token = tokens.Next()) {
    if (ChangesSession(token)) return true;
    if (token.kind == Token::kWord && ascii::ToUpper(token.text) == "SET" &&
        !AssignsAfterSet(tokens))
      return true;
  }
  return false;
}

}  // namespace

bool MayLeaveSessionState(std::string_view script) {
  bool may = false;
  const auto open = ForEachStatement(script, [&](std::string_view statement) {
    if (!may) may = StatementMayLeaveSessionState(statement);
  });
  return may || open.has_value();
}

bool MayEndTransaction(std::string_view script) {
  Tokens tokens(script);
  for (Token token = tokens.Next(); token.kind != Token::kEnd; token = tokens.Next()) {
    if (token.kind != Token::kWord) continue;
    const std::string word = ascii::ToUpper(token.text);
    if (word == "COMMIT" || word == "ROLLBACK") return true;
  }
  return false;
}

}  // namespace ortanvel::detail
