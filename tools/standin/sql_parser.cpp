// Recursive-descent parser of the T-SQL subset.
#include <cstdlib>
#include <set>
#include <utility>

#include "tools/standin/sql_ast.h"
#include "tools/standin/sql_error.h"
#include "tools/standin/sql_lexer.h"

namespace standin {

namespace {

// Words that cannot serve as a bare name or alias. IsReservedTok and Primary look them up, which
// is how FROM t WHERE x = 1 leaves WHERE for the next clause instead of making it the alias of t.
// Entries must be upper case, because the lookups pass the word through UpperAscii first. Adding a
// word here makes unquoted names spelled that way syntax errors.
const std::set<std::string>& Reserved() {
  static const std::set<std::string> k = {
      "ADD",       "ALL",         "ALTER",      "AND",        "ANY",      "AS",       "ASC",
      "BEGIN",     "BETWEEN",     "BREAK",      "BY",         "CASE",     "CHECK",    "CLOSE",
      "COLLATE",   "COMMIT",      "COMPUTE",    "CONSTRAINT", "CONTINUE", "CREATE",   "CROSS",
      "CURSOR",    "DECLARE",     "DEFAULT",    "DELETE",     "DESC",     "DISTINCT", "DROP",
      "ELSE",      "END",         "ESCAPE",     "EXCEPT",     "EXEC",     "EXECUTE",  "EXISTS",
      "FETCH",     "FOR",         "FOREIGN",    "FROM",       "FULL",     "GOTO",     "GRANT",
      "GROUP",     "HAVING",      "IF",         "IN",         "INDEX",    "INNER",    "INSERT",
      "INTERSECT", "INTO",        "IS",         "JOIN",       "KEY",      "LEFT",     "LIKE",
      "NOT",       "NULL",        "OF",         "ON",         "OPEN",     "OPTION",   "OR",
      "ORDER",     "OUTER",       "OVER",       "PERCENT",    "PRIMARY",  "PRINT",    "PROC",
      "PROCEDURE", "RAISERROR",   "REFERENCES", "RETURN",     "REVOKE",   "RIGHT",    "ROLLBACK",
      "SAVE",      "SELECT",      "SET",        "TABLE",      "THEN",     "TO",       "TOP",
      "TRAN",      "TRANSACTION", "TRIGGER",    "TRUNCATE",   "UNION",    "UNIQUE",   "UPDATE",
      "USE",       "VALUES",      "VIEW",       "WHEN",       "WHERE",    "WHILE",    "WITH",
      "GO"};
  return k;
}

// Words at which the previous statement may end without a ';'. END and ELSE start nothing
// themselves but must be listed, or the last statement of a block or of an IF branch would fail
// the check in Statement. Some entries, such as THROW, MERGE and DENY, are missing from Reserved,
// so places that accept an optional alias test both sets.
const std::set<std::string>& StatementStarts() {
  static const std::set<std::string> k = {
      "SELECT",    "INSERT", "UPDATE", "DELETE",   "CREATE",  "ALTER",       "DROP",
      "IF",        "BEGIN",  "COMMIT", "ROLLBACK", "SET",     "EXEC",        "EXECUTE",
      "RAISERROR", "PRINT",  "USE",    "DECLARE",  "WHILE",   "RETURN",      "TRUNCATE",
      "GRANT",     "SAVE",   "WITH",   "MERGE",    "GOTO",    "BREAK",       "CONTINUE",
      "REVOKE",    "DENY",   "OPEN",   "CLOSE",    "FETCH",   "DEALLOCATE",  "WAITFOR",
      "END",       "ELSE",   "GO",     "BACKUP",   "RESTORE", "RECONFIGURE", "THROW"};
  return k;
}

// Recursive descent with one method per grammar rule, over a token list that is complete before
// parsing starts. A method either consumes exactly its own tokens and returns a node, or throws.
// The list does not change after construction, so a Token reference stays valid after Next() has
// moved on, and many methods rely on that.
class Parser {
 public:
  explicit Parser(std::string_view sql) : sql_(sql), toks_(Tokenize(sql)) {}

  // Parses the whole batch before returning, so a syntax error in the last statement throws and
  // the caller gets none of the earlier ones. Empty statements (stray semicolons) are skipped, and
  // an empty batch gives an empty vector.
  std::vector<Stmt> Batch() {
    std::vector<Stmt> out;
    while (true) {
      while (Peek().Is(";")) Next();
      if (Peek().kind == Tok::End) break;
      // Module stores the text up to the end of the batch, so a module can only be the first
      // statement. This check catches one that comes later, while the first passes because out is
      // still empty. CREATE PROC is reported as PROCEDURE, the last arm of the chain.
      if (!out.empty() && IsModuleStart()) {
        const std::string what = Peek(1).IsWord("VIEW")       ? "VIEW"
                                 : Peek(1).IsWord("TRIGGER")  ? "TRIGGER"
                                 : Peek(1).IsWord("FUNCTION") ? "FUNCTION"
                                                              : "PROCEDURE";
        ThrowSql(111, 15,
                 "'CREATE/ALTER " + what + "' must be the first statement in a query batch.");
      }
      out.push_back(Statement());
    }
    return out;
  }

 private:
  // A view of the caller's text, not a copy. Token offsets index into it, and the statement,
  // object name and module texts are cut from it, so it must outlive the parse.
  std::string_view sql_;
  std::vector<Token> toks_;
  // Index of the next token to read. Next() stops it at the last token, so it stays a valid index.
  // If uses a saved value to step back.
  std::size_t pos_ = 0;

  // Looking past the end gives the last token, so callers can test Peek(4) without a bounds check.
  // This needs a list that is not empty and ends with the End token.
  const Token& Peek(std::size_t ahead = 0) const {
    const std::size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  // Returns the token it consumed, not the following one. On the last token the position stays
  // put, so repeated calls keep returning End, and a loop that skips tokens must test for End
  // itself or it would not finish.
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
  }
  // Reports the current token as the place of the error. At the end of the text there is nothing
  // to name, so the last token read is named instead: SELECT a, reports the comma. An empty text
  // is reported when no token has been read yet.
  [[noreturn]] void Fail() const {
    const Token& t = Peek();
    if (t.kind == Tok::End) {
      if (pos_ == 0) ThrowSyntax("");
      FailAt(toks_[pos_ - 1]);
    }
    FailAt(t);
  }
  [[noreturn]] static void FailAt(const Token& t) {
    std::string near = t.text;
    if (t.kind == Tok::String) near = t.text;
    ThrowSyntax(near);
  }
  bool AcceptWord(std::string_view w) {
    if (Peek().IsWord(w)) {
      Next();
      return true;
    }
    return false;
  }
  bool Accept(std::string_view p) {
    if (Peek().Is(p)) {
      Next();
      return true;
    }
    return false;
  }
  void ExpectWord(std::string_view w) {
    if (!AcceptWord(w)) Fail();
  }
  void Expect(std::string_view p) {
    if (!Accept(p)) Fail();
  }
  // A bracketed or double-quoted word is not reserved, so [order] can name a table while a bare
  // order cannot.
  bool IsReservedTok(const Token& t) const {
    return t.kind == Tok::Ident && !t.quoted && Reserved().count(UpperAscii(t.text)) > 0;
  }
  // Reads one name and refuses a bare reserved word. Names after a dot go through MoreNameParts
  // instead, which does accept reserved words.
  std::string Identifier() {
    const Token& t = Peek();
    if (t.kind != Tok::Ident || IsReservedTok(t)) Fail();
    Next();
    return t.text;
  }
  // Looks at two tokens without consuming either, so Batch can decide before it calls Statement.
  // IsModuleKeyword makes the same test once CREATE or ALTER has been consumed, and the two lists
  // have to agree.
  bool IsModuleStart() const {
    if (!(Peek().IsWord("CREATE") || Peek().IsWord("ALTER"))) return false;
    const Token& k = Peek(1);
    return k.IsWord("PROCEDURE") || k.IsWord("PROC") || k.IsWord("FUNCTION") ||
           k.IsWord("TRIGGER") || k.IsWord("VIEW");
  }
  // Accepts an optional minus and then plain decimal digits. Number tokens such as 1.5, 1e3 or
  // 0x10 contain other characters and fail, so lengths, seeds and styles are whole numbers.
  int IntLiteral() {
    bool neg = Accept("-");
    const Token& t = Peek();
    if (t.kind != Tok::Number || t.text.find_first_not_of("0123456789") != std::string::npos) {
      Fail();
    }
    Next();
    long long v = std::atoll(t.text.c_str());
    return static_cast<int>(neg ? -v : v);
  }

  // --- names -------------------------------------------------------------------------------------
  // The parts after the first of a dotted name; ".." leaves an empty part.
  void MoreNameParts(std::vector<std::string>& parts) {
    // Each round consumes one dot. For a..b the first round sees a second dot, adds an empty part
    // and leaves that dot for the next round, which reads b. With a already in the list the result
    // is a, "", b.
    while (Peek().Is(".")) {
      Next();
      if (Peek().Is(".")) {
        parts.push_back("");
        continue;
      }
      if (Peek().kind != Tok::Ident) Fail();
      parts.push_back(Next().text);
    }
  }

  // Fills the name from the right: the last part is the table, the one before it the schema, and
  // the first of three the database. For ..T the parts are "", "" and T, so db and schema stay
  // empty. An empty part therefore means that the name did not say.
  TableName ObjectName() {
    const std::size_t start = Peek().begin;
    std::vector<std::string> parts;
    if (Peek().Is(".")) {
      // "..T": the current database and the default schema, as SQL Server reads it.
      parts.push_back("");
    } else {
      if (Peek().kind != Tok::Ident || IsReservedTok(Peek())) Fail();
      parts.push_back(Next().text);
    }
    MoreNameParts(parts);
    if (parts.size() > 3) ThrowUnsupported("four-part names");
    TableName n;
    n.table = parts.back();
    if (parts.size() >= 2) n.schema = parts[parts.size() - 2];
    if (parts.size() == 3) n.db = parts[0];
    // The name exactly as typed, with its brackets and inner spaces, cut from the start of the
    // first token to the end of the last one consumed.
    n.written = std::string(sql_.substr(start, toks_[pos_ - 1].end - start));
    return n;
  }

  // --- statements --------------------------------------------------------------------------------
  Stmt Statement() {
    const Token& first = Peek();
    const std::size_t start = first.begin;
    Stmt s = StatementBody();
    s.line = first.line;
    // The text runs to the end of the last token consumed, so a trailing ';' is left out. This
    // depends on StatementBody not reading past its own statement.
    s.text = std::string(sql_.substr(start, toks_[pos_ > 0 ? pos_ - 1 : 0].end - start));
    // Statements may follow one another without ';'; anything else is a syntax error.
    const Token& t = Peek();
    // Without this check, leftover words would be taken for a new statement or reported far from
    // their cause. An opening parenthesis is allowed because a statement may be a parenthesised
    // SELECT. A quoted [SELECT] is a name and does not count as a start.
    if (!(t.kind == Tok::End || t.Is(";") ||
          (t.kind == Tok::Ident && !t.quoted && StatementStarts().count(UpperAscii(t.text))) ||
          t.Is("("))) {
      Fail();
    }
    return s;
  }

  Stmt StatementBody() {
    const Token& t = Peek();
    Stmt s;
    // SELECT is tested before the identifier check because it may open with a parenthesis, which
    // that check would refuse.
    if (t.IsWord("SELECT") || (t.Is("(") && Peek(1).IsWord("SELECT"))) {
      s.kind = SK::Select;
      s.select = SelectStatement();
      return s;
    }
    if (t.kind != Tok::Ident || t.quoted) Fail();
    const std::string w = UpperAscii(t.text);
    if (w == "INSERT") return Insert();
    if (w == "UPDATE") return Update();
    if (w == "DELETE") return Delete();
    if (w == "TRUNCATE") {
      Next();
      ExpectWord("TABLE");
      s.kind = SK::Truncate;
      s.table = ObjectName();
      return s;
    }
    if (w == "CREATE" || w == "ALTER") return CreateOrAlter();
    if (w == "DROP") return Drop();
    if (w == "IF") return If();
    if (w == "BEGIN") {
      Next();
      // BEGIN has several meanings, told apart by the next word. TRAN, TRY, CATCH and DISTRIBUTED
      // must be ruled out before the rest is read as a block of statements.
      if (AcceptWord("TRAN") || AcceptWord("TRANSACTION")) {
        s.kind = SK::BeginTran;
        if (Peek().kind == Tok::Ident && !IsReservedTok(Peek())) Next();
        return s;
      }
      if (Peek().IsWord("TRY")) return TryCatch();
      // A CATCH block is consumed by TryCatch directly after its TRY block, so BEGIN CATCH met
      // here has no TRY before it.
      if (Peek().IsWord("CATCH")) Fail();
      if (Peek().IsWord("DISTRIBUTED")) ThrowUnsupported("BEGIN DISTRIBUTED TRANSACTION");
      s.kind = SK::Block;
      while (true) {
        while (Peek().Is(";")) Next();
        // An END belonging to a nested block is consumed by the nested call, so the one seen here
        // closes this block. A text that ends first is a syntax error.
        if (Peek().IsWord("END")) break;
        if (Peek().kind == Tok::End) Fail();
        s.body.push_back(Statement());
      }
      Next();
      return s;
    }
    if (w == "COMMIT" || w == "ROLLBACK") {
      Next();
      s.kind = w == "COMMIT" ? SK::CommitTran : SK::RollbackTran;
      if (AcceptWord("TRAN") || AcceptWord("TRANSACTION") || AcceptWord("WORK")) {
        // The transaction name is optional and is read only after TRAN, TRANSACTION or WORK. The
        // StatementStarts test keeps a following statement from becoming the name: in COMMIT TRAN
        // THROW, the word THROW is not reserved but starts the next statement.
        if (Peek().kind == Tok::Ident && !IsReservedTok(Peek()) &&
            !StatementStarts().count(UpperAscii(Peek().text))) {
          s.object_name = Next().text;
        }
      }
      return s;
    }
    if (w == "SET") return Set();
    if (w == "EXEC" || w == "EXECUTE") return Exec();
    if (w == "RAISERROR") return Raiserror();
    if (w == "USE") {
      Next();
      s.kind = SK::Use;
      s.value = Identifier();
      return s;
    }
    if (w == "BACKUP" || w == "RESTORE" || w == "RECONFIGURE") {
      Next();
      return ServerLevel(w);
    }
    if (w == "PRINT") {
      Next();
      s.kind = SK::Print;
      s.cond = Expression();
      return s;
    }
    if (w == "DECLARE") return Declare();
    if (w == "WHILE") ThrowUnsupported("WHILE");
    if (w == "RETURN") {
      Next();
      const Token& after = Peek();
      // RETURN counts as bare when the text ends or a ';' or a statement word follows. END and
      // ELSE are such words, so IF x = 1 RETURN ELSE ... works.
      const bool bare = after.kind == Tok::End || after.Is(";") ||
                        (after.kind == Tok::Ident && !after.quoted &&
                         StatementStarts().count(UpperAscii(after.text)));
      if (!bare) ThrowUnsupported("RETURN with a value");
      s.kind = SK::Return;
      return s;
    }
    if (w == "WITH") ThrowUnsupported("WITH (common table expressions)");
    if (w == "MERGE") ThrowUnsupported("MERGE");
    if (w == "GRANT" || w == "REVOKE" || w == "DENY") return Permission(w);
    if (w == "SAVE") return Save();
    if (w == "THROW") return Throw();
    if (w == "OPEN" || w == "CLOSE" || w == "DEALLOCATE") return CursorOp(w);
    if (w == "FETCH") return Fetch();
    if (w == "WAITFOR") {
      Next();
      if (!AcceptWord("DELAY")) ThrowUnsupported("WAITFOR without DELAY");
      s.kind = SK::WaitFor;
      s.cond = Expression();
      return s;
    }
    if (w == "GOTO" || w == "BREAK" || w == "CONTINUE") {
      ThrowUnsupported(w);
    }
    Fail();
  }

  // Queries joined by set operators form a linked list in written order, with the operator stored
  // on its left-hand query. For three plain SELECTs, A UNION ALL B EXCEPT C gives A (UNION ALL),
  // then B (EXCEPT), then C.
  std::shared_ptr<Select> SelectStatement() {
    auto first = SelectCore();
    Select* last = first.get();
    while (true) {
      std::string op;
      if (AcceptWord("UNION")) {
        op = AcceptWord("ALL") ? "UNION ALL" : "UNION";
      } else if (AcceptWord("EXCEPT")) {
        op = "EXCEPT";
      } else if (AcceptWord("INTERSECT")) {
        op = "INTERSECT";
      } else {
        break;
      }
      last->set_op = op;
      last->next = SelectCore();
      last = last->next.get();
    }
    if (AcceptWord("ORDER")) {
      ExpectWord("BY");
      do {
        OrderItem o;
        o.expr = Expression();
        if (AcceptWord("DESC")) {
          o.desc = true;
        } else {
          AcceptWord("ASC");
        }
        // ORDER BY comes after the last query of a set operation but is stored on the first, the
        // one returned, so callers look for it at the head of the list.
        first->order_by.push_back(o);
      } while (Accept(","));
    }
    if (Peek().IsWord("OPTION")) ThrowUnsupported("OPTION");
    // In a cursor definition FOR may follow the query and belongs to the cursor, so it is left for
    // CursorDefinition to read. Elsewhere it would be FOR XML or FOR BROWSE.
    if (Peek().IsWord("FOR") && !cursor_query_) ThrowUnsupported("FOR XML / FOR BROWSE");
    return first;
  }

  // After BEGIN, at TRY: the TRY block's statements, then the CATCH block's.
  Stmt TryCatch() {
    Next();
    Stmt s;
    s.kind = SK::TryCatch;
    // Reads statements up to END followed by the given word, then consumes both. A lone END does
    // not stop the loop; it goes to Statement, which refuses it. TRY statements land in body and
    // CATCH statements in else_body.
    const auto block = [&](std::string_view word, std::vector<Stmt>& into) {
      while (true) {
        while (Peek().Is(";")) Next();
        if (Peek().IsWord("END") && Peek(1).IsWord(word)) break;
        if (Peek().kind == Tok::End) Fail();
        into.push_back(Statement());
      }
      Next();
      Next();
    };
    block("TRY", s.body);
    while (Peek().Is(";")) Next();
    ExpectWord("BEGIN");
    ExpectWord("CATCH");
    block("CATCH", s.else_body);
    return s;
  }

  // --- cursors, THROW, SAVE TRANSACTION, permissions
  // ----------------------------------------------
  bool cursor_query_ = false;  // a cursor's query: FOR READ ONLY / FOR UPDATE may follow it

  // After the name (DECLARE name) or at CURSOR (SET @c = CURSOR): the options, FOR, the query.
  std::shared_ptr<Select> CursorDefinition(bool& local) {
    static const std::set<std::string> kOptions = {
        "INSENSITIVE",  "SCROLL",     "LOCAL",       "GLOBAL",       "FORWARD_ONLY",
        "STATIC",       "KEYSET",     "DYNAMIC",     "FAST_FORWARD", "READ_ONLY",
        "SCROLL_LOCKS", "OPTIMISTIC", "TYPE_WARNING"};
    bool seen_cursor = false;
    while (true) {
      if (!seen_cursor && AcceptWord("CURSOR")) {
        seen_cursor = true;
        continue;
      }
      const Token& t = Peek();
      if (t.kind == Tok::Ident && !t.quoted && kOptions.count(UpperAscii(t.text))) {
        if (t.IsWord("LOCAL")) local = true;
        Next();
        continue;
      }
      break;
    }
    if (!seen_cursor) Fail();
    ExpectWord("FOR");
    cursor_query_ = true;
    auto query = SelectStatement();
    cursor_query_ = false;
    if (AcceptWord("FOR")) {
      if (AcceptWord("READ")) {
        ExpectWord("ONLY");
      } else if (Peek().IsWord("UPDATE")) {
        ThrowUnsupported("FOR UPDATE cursors");
      } else {
        Fail();
      }
    }
    return query;
  }

  // The cursor a statement names: a cursor variable (proc) or a cursor's name (object_name).
  void CursorName(Stmt& s) {
    AcceptWord("GLOBAL");
    if (Peek().kind == Tok::Variable) {
      s.proc = Next().text;
    } else {
      s.object_name = Identifier();
    }
  }

  Stmt CursorOp(const std::string& what) {
    Next();
    Stmt s;
    s.kind = SK::CursorOp;
    s.option = what;
    CursorName(s);
    return s;
  }

  Stmt Fetch() {
    Next();
    Stmt s;
    s.kind = SK::Fetch;
    // NEXT is the direction when none is written, so FETCH c and FETCH NEXT FROM c give the same
    // statement.
    s.option = "NEXT";
    for (const char* direction : {"NEXT", "PRIOR", "FIRST", "LAST"}) {
      if (AcceptWord(direction)) s.option = direction;
    }
    if (Peek().IsWord("ABSOLUTE") || Peek().IsWord("RELATIVE")) {
      ThrowUnsupported("FETCH " + UpperAscii(Peek().text));
    }
    AcceptWord("FROM");
    CursorName(s);
    if (AcceptWord("INTO")) {
      do {
        if (Peek().kind != Tok::Variable) Fail();
        // The target variables share the columns field, in the order written. It stays empty for a
        // FETCH without INTO.
        s.columns.push_back(Next().text);
      } while (Accept(","));
    }
    return s;
  }

  Stmt Throw() {
    Next();
    Stmt s;
    s.kind = SK::Throw;
    const Token& t = Peek();
    // THROW without arguments, which re-raises the caught error, is recognised by what follows it
    // and leaves args empty. The other form needs exactly three expressions: number, message and
    // state.
    if (t.kind == Tok::End || t.Is(";") ||
        (t.kind == Tok::Ident && !t.quoted && StatementStarts().count(UpperAscii(t.text)))) {
      return s;
    }
    for (int i = 0; i < 3; ++i) {
      if (i > 0) Expect(",");
      s.args.emplace_back("", Expression());
    }
    return s;
  }

  Stmt Save() {
    Next();
    Stmt s;
    s.kind = SK::SaveTran;
    if (!AcceptWord("TRAN")) ExpectWord("TRANSACTION");
    if (Peek().kind == Tok::Variable) ThrowUnsupported("SAVE TRANSACTION with a variable");
    s.object_name = Identifier();
    return s;
  }

  // GRANT/DENY permissions [ON object] TO principals [WITH GRANT OPTION] [AS principal];
  // REVOKE [GRANT OPTION FOR] permissions [ON object] {TO|FROM} principals [CASCADE].
  Stmt Permission(const std::string& what) {
    Next();
    Stmt s;
    s.kind = SK::Permission;
    s.option = what;
    // Depth lets column lists inside the permissions pass: in GRANT SELECT (a, b) ON t TO u, the
    // search for TO and for an ending ';' applies outside the parentheses.
    int depth = 0;
    while (true) {
      const Token& t = Peek();
      if (t.kind == Tok::End || (depth == 0 && t.Is(";"))) Fail();
      if (depth == 0 && (t.IsWord("TO") || (what == "REVOKE" && t.IsWord("FROM")))) break;
      if (t.Is("(")) ++depth;
      if (t.Is(")")) --depth;
      Next();
    }
    Next();
    do {
      if (Peek().kind != Tok::Ident) Fail();
      Next();
    } while (Accept(","));
    if (AcceptWord("WITH")) {
      ExpectWord("GRANT");
      ExpectWord("OPTION");
    }
    if (AcceptWord("AS")) Identifier();
    AcceptWord("CASCADE");
    return s;
  }

  std::shared_ptr<Select> SelectCore() {
    // A parenthesised query goes back through SelectStatement, so it may hold its own set
    // operators and ORDER BY.
    if (Accept("(")) {
      auto s = SelectStatement();
      Expect(")");
      return s;
    }
    ExpectWord("SELECT");
    auto s = std::make_shared<Select>();
    if (AcceptWord("DISTINCT")) {
      s->distinct = true;
    } else {
      AcceptWord("ALL");
    }
    if (AcceptWord("TOP")) {
      if (Accept("(")) {
        s->top = Expression();
        Expect(")");
      } else {
        // Without parentheses TOP takes a single primary, not an expression. In SELECT TOP 10 *
        // FROM t, a full expression would read the star as a multiplication and then fail at FROM.
        s->top = Primary();
      }
      if (AcceptWord("PERCENT")) s->top_percent = true;
      if (Peek().IsWord("WITH") && Peek(1).IsWord("TIES")) ThrowUnsupported("TOP ... WITH TIES");
    }
    do {
      s->items.push_back(SelectListItem());
    } while (Accept(","));
    if (AcceptWord("INTO")) {
      s->has_into = true;
      s->into = ObjectName();
    }
    if (AcceptWord("FROM")) s->from = Sources();
    if (AcceptWord("WHERE")) s->where = Expression();
    if (AcceptWord("GROUP")) {
      ExpectWord("BY");
      do {
        s->group_by.push_back(Expression());
      } while (Accept(","));
    }
    if (AcceptWord("HAVING")) s->having = Expression();
    return s;
  }

  // The order of the tests matters. Star forms and assignments are recognised by lookahead first,
  // because Expression would fail on a star and would read the '=' in @v = 1 or total = a + b as a
  // comparison.
  SelectItem SelectListItem() {
    SelectItem it;
    // An item with neither expr nor star_of stands for a plain star; for t.* the qualifier goes
    // into star_of.
    if (Accept("*")) return it;
    if (Peek().kind == Tok::Ident && Peek(1).Is(".") && Peek(2).Is("*")) {
      it.star_of = Next().text;
      Next();
      Next();
      return it;
    }
    if (Peek().kind == Tok::Ident && Peek(1).Is(".") && Peek(2).kind == Tok::Ident &&
        Peek(3).Is(".") && Peek(4).Is("*")) {
      ThrowUnsupported("schema-qualified *");
    }
    if (Peek().kind == Tok::Variable && Peek(1).Is("=")) {
      it.variable = Next().text;
      Next();
      it.expr = Expression();
      return it;
    }
    // alias = expression
    if ((Peek().kind == Tok::Ident && !IsReservedTok(Peek())) && Peek(1).Is("=")) {
      it.alias = Next().text;
      Next();
      it.has_alias = true;
      it.expr = Expression();
      return it;
    }
    it.expr = Expression();
    if (AcceptWord("AS")) {
      const Token& a = Peek();
      if (a.kind != Tok::Ident && a.kind != Tok::String) Fail();
      it.alias = Next().text;
      it.has_alias = true;
    } else if ((Peek().kind == Tok::Ident && !IsReservedTok(Peek())) ||
               Peek().kind == Tok::String) {
      // An unreserved word that starts a statement is not taken as an alias without AS. SELECT 1
      // THROW is two statements, while SELECT 1 [THROW] names the column.
      if (Peek().kind == Tok::Ident && !Peek().quoted &&
          StatementStarts().count(UpperAscii(Peek().text))) {
        return it;
      }
      it.alias = Next().text;
      it.has_alias = true;
    }
    return it;
  }

  void TableHints() {
    // WITH (NOLOCK) and the like change locking only; the stand-in ignores them.
    if (Peek().IsWord("WITH") && Peek(1).Is("(")) {
      Next();
    } else if (!(Peek().Is("(") && Peek(1).kind == Tok::Ident &&
                 (Peek(1).IsWord("NOLOCK") || Peek(1).IsWord("READUNCOMMITTED") ||
                  Peek(1).IsWord("ROWLOCK") || Peek(1).IsWord("UPDLOCK") ||
                  Peek(1).IsWord("HOLDLOCK") || Peek(1).IsWord("TABLOCK") ||
                  Peek(1).IsWord("NOWAIT")))) {
      return;
    }
    Expect("(");
    // Counts nesting so that a hint with its own parentheses, such as INDEX(1), does not end the
    // list early.
    int depth = 1;
    while (depth > 0) {
      if (Peek().kind == Tok::End) Fail();
      if (Peek().Is("(")) ++depth;
      if (Peek().Is(")")) --depth;
      Next();
    }
  }

  Source OneSource() {
    Source src;
    // A constructed table, (VALUES (1, 'a'), (2, 'b')) AS v (id, name), must be told from a
    // subquery before the branch that expects SELECT. Row lengths are not compared with each other
    // or with the column list here.
    if (Peek().Is("(") && Peek(1).IsWord("VALUES")) {
      Next();
      Next();
      src.kind = Source::Values;
      do {
        Expect("(");
        std::vector<ExprP> row;
        do row.push_back(Expression());
        while (Accept(","));
        Expect(")");
        src.rows.push_back(std::move(row));
      } while (Accept(","));
      Expect(")");
    } else if (Peek().Is("(")) {
      Next();
      if (!Peek().IsWord("SELECT")) Fail();
      src.kind = Source::Subquery;
      src.sub = SelectStatement();
      Expect(")");
    } else {
      if (Peek().kind == Tok::Variable) ThrowUnsupported("table variables");
      src.name = ObjectName();
      if (Peek().Is("(")) {
        if (!(Peek(1).kind == Tok::Ident)) ThrowUnsupported("table-valued functions");
      }
    }
    if (AcceptWord("AS")) {
      src.alias = Identifier();
    } else if (Peek().kind == Tok::Ident && !IsReservedTok(Peek()) &&
               !(Peek().quoted == false && StatementStarts().count(UpperAscii(Peek().text)))) {
      src.alias = Next().text;
    }
    if (src.kind == Source::Values) {
      if (src.alias.empty()) Fail();
      // SQL Server names a constructed table's columns only through this list.
      Expect("(");
      do src.column_names.push_back(Identifier());
      while (Accept(","));
      Expect(")");
    }
    TableHints();
    // A subquery in FROM must have an alias, as SQL Server demands. A plain table may go without
    // one.
    if (src.kind == Source::Subquery && src.alias.empty()) Fail();
    return src;
  }

  // Returns a flat list in written order. Each source after the first carries the join that ties
  // it to what precedes it, and the first has an empty join. A comma is kept as "," so that it can
  // be told from CROSS JOIN.
  std::vector<Source> Sources() {
    std::vector<Source> out;
    out.push_back(OneSource());
    while (true) {
      std::string join;
      if (Accept(",")) {
        join = ",";
      } else if (AcceptWord("JOIN")) {
        join = "JOIN";
      } else if (AcceptWord("INNER")) {
        ExpectWord("JOIN");
        join = "JOIN";
      } else if (Peek().IsWord("LEFT") || Peek().IsWord("RIGHT") || Peek().IsWord("FULL")) {
        // OUTER is optional and is dropped, so LEFT OUTER JOIN and LEFT JOIN both give "LEFT
        // JOIN".
        join = UpperAscii(Next().text) + " JOIN";
        AcceptWord("OUTER");
        ExpectWord("JOIN");
      } else if (AcceptWord("CROSS")) {
        if (Peek().IsWord("APPLY")) ThrowUnsupported("CROSS APPLY");
        ExpectWord("JOIN");
        join = "CROSS JOIN";
      } else if (Peek().IsWord("OUTER") && Peek(1).IsWord("APPLY")) {
        ThrowUnsupported("OUTER APPLY");
      } else {
        break;
      }
      Source s = OneSource();
      s.join = join;
      // Comma and CROSS JOIN take no condition, so their `on` stays null. The other joins must
      // have ON.
      if (join != "," && join != "CROSS JOIN") {
        ExpectWord("ON");
        s.on = Expression();
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  Stmt Insert() {
    Next();
    Stmt s;
    s.kind = SK::Insert;
    AcceptWord("INTO");
    s.table = ObjectName();
    TableHints();
    // A parenthesis after the table is a column list unless SELECT follows it, as in INSERT INTO t
    // (SELECT a FROM u), where it belongs to the query. An empty columns list means that none was
    // written.
    if (Peek().Is("(") && !Peek(1).IsWord("SELECT")) {
      Next();
      do {
        s.columns.push_back(ColumnNameInList());
      } while (Accept(","));
      Expect(")");
    }
    if (AcceptWord("VALUES")) {
      do {
        Expect("(");
        std::vector<ExprP> row;
        do {
          if (Peek().IsWord("DEFAULT")) ThrowUnsupported("DEFAULT in VALUES");
          row.push_back(Expression());
        } while (Accept(","));
        Expect(")");
        s.rows.push_back(std::move(row));
      } while (Accept(","));
    } else if (Peek().IsWord("SELECT") || Peek().Is("(")) {
      s.select = SelectStatement();
    } else if (AcceptWord("DEFAULT")) {
      ExpectWord("VALUES");
      s.default_values = true;
    } else if (Peek().IsWord("EXEC") || Peek().IsWord("EXECUTE")) {
      ThrowUnsupported("INSERT ... EXEC");
    } else if (Peek().IsWord("OUTPUT")) {
      ThrowUnsupported("OUTPUT");
    } else {
      Fail();
    }
    return s;
  }

  std::string ColumnNameInList() {
    std::string name = Identifier();
    while (Accept(".")) name = Identifier();
    return name;
  }

  Stmt Update() {
    Next();
    Stmt s;
    s.kind = SK::Update;
    if (Peek().IsWord("TOP")) ThrowUnsupported("UPDATE TOP");
    s.table = ObjectName();
    TableHints();
    ExpectWord("SET");
    do {
      if (Peek().kind == Tok::Variable) ThrowUnsupported("variables in UPDATE ... SET");
      std::string col = ColumnNameInList();
      if (!Accept("=")) {
        if (Peek().Is("+") || Peek().Is("-") || Peek().Is("*") || Peek().Is("/")) {
          ThrowUnsupported("compound assignment");
        }
        Fail();
      }
      if (Peek().IsWord("DEFAULT")) ThrowUnsupported("SET column = DEFAULT");
      s.sets.emplace_back(col, Expression());
    } while (Accept(","));
    if (AcceptWord("FROM")) s.from = Sources();
    if (AcceptWord("WHERE")) {
      if (Peek().IsWord("CURRENT")) ThrowUnsupported("WHERE CURRENT OF");
      s.where = Expression();
    }
    return s;
  }

  Stmt Delete() {
    Next();
    Stmt s;
    s.kind = SK::Delete;
    if (Peek().IsWord("TOP")) ThrowUnsupported("DELETE TOP");
    // The first FROM is optional and the second adds join sources. DELETE t FROM t JOIN u ON ...
    // skips this one and reads its sources below; DELETE FROM t FROM t JOIN u ON ... uses both.
    AcceptWord("FROM");
    s.table = ObjectName();
    TableHints();
    if (AcceptWord("FROM")) s.from = Sources();
    if (AcceptWord("WHERE")) s.where = Expression();
    return s;
  }

  // --- DDL ---------------------------------------------------------------------------------------
  TypeSpec DataType() {
    const Token& t = Peek();
    if (t.kind != Tok::Ident) Fail();
    std::string name = Next().text;
    if (Peek().kind == Tok::Ident && EqualsNoCase(name, "DOUBLE") && Peek().IsWord("PRECISION")) {
      Next();
      name = "FLOAT";
    }
    if ((EqualsNoCase(name, "CHAR") || EqualsNoCase(name, "CHARACTER") ||
         EqualsNoCase(name, "NCHAR") || EqualsNoCase(name, "BINARY")) &&
        Peek().IsWord("VARYING")) {
      Next();
      name = EqualsNoCase(name, "NCHAR")    ? "NVARCHAR"
             : EqualsNoCase(name, "BINARY") ? "VARBINARY"
                                            : "VARCHAR";
    }
    std::optional<int> a1, a2;
    bool had = false;
    if (Accept("(")) {
      had = true;
      if (AcceptWord("MAX")) {
        // MAX is passed on as -1. For DECIMAL(10, 2), a1 is 10 and a2 is 2; both stay empty
        // without parentheses, and `had` records whether they were written.
        a1 = -1;
      } else {
        a1 = IntLiteral();
      }
      if (Accept(",")) a2 = IntLiteral();
      Expect(")");
    }
    return MakeType(name, a1, a2, had);
  }

  // Rebuilds the text from the tokens in the range from..to, where `to` is one past the end. The
  // result does not depend on the spacing or on the outer parentheses typed: DEFAULT 0, DEFAULT
  // (0) and DEFAULT ((0)) all give ((0)).
  std::string DefaultText(std::size_t from, std::size_t to) {
    // SQL Server keeps a default as text: a number in double parentheses, anything else in one.
    std::size_t a = from, b = to;
    while (b - a >= 2 && toks_[a].Is("(") && toks_[b - 1].Is(")")) {
      // Strips a pair only when the first parenthesis closes at the last token. In (1)+(2) the
      // depth is back to 0 after the third token of seven, so the pair is kept and the result is
      // ((1)+(2)).
      int depth = 0;
      bool wraps = true;
      for (std::size_t i = a; i < b; ++i) {
        if (toks_[i].Is("(")) ++depth;
        if (toks_[i].Is(")")) --depth;
        if (depth == 0 && i < b - 1) {
          wraps = false;
          break;
        }
      }
      if (!wraps) break;
      ++a;
      --b;
    }
    const bool number =
        (b - a == 1 && toks_[a].kind == Tok::Number) ||
        (b - a == 2 && (toks_[a].Is("-") || toks_[a].Is("+")) && toks_[a + 1].kind == Tok::Number);
    std::string body;
    for (std::size_t i = a; i < b; ++i) {
      const Token& t = toks_[i];
      if (t.kind == Tok::String) {
        std::string q;
        // A token holds the string's value with quotes already undoubled, so they must be doubled
        // again: it's becomes 'it''s'.
        for (char c : t.text) q += c == '\'' ? std::string("''") : std::string(1, c);
        body += (t.national ? "N'" : "'") + q + "'";
      } else if (t.kind == Tok::Ident && !t.quoted) {
        // Unquoted words are lowered, so GETDATE() becomes (getdate()). NULL is the exception and
        // is written in upper case.
        body += EqualsNoCase(t.text, "NULL") ? std::string("NULL") : LowerAscii(t.text);
      } else if (t.kind == Tok::Ident) {
        body += "[" + t.text + "]";
      } else {
        body += t.text;
      }
    }
    return number ? "((" + body + "))" : "(" + body + ")";
  }

  // The same default as SQLite will see it, which may be a number with an optional sign, a string
  // or NULL. Anything else, such as a function call, is refused when the table is created, not
  // when a row is inserted. The N prefix is dropped.
  std::string DefaultSqlite(std::size_t from, std::size_t to) {
    std::size_t a = from, b = to;
    while (b - a >= 2 && toks_[a].Is("(") && toks_[b - 1].Is(")")) {
      ++a;
      --b;
    }
    if (b - a == 1 && toks_[a].kind == Tok::Number) return toks_[a].text;
    if (b - a == 2 && (toks_[a].Is("-") || toks_[a].Is("+")) && toks_[a + 1].kind == Tok::Number) {
      return toks_[a].text + toks_[a + 1].text;
    }
    if (b - a == 1 && toks_[a].kind == Tok::String) {
      std::string q;
      for (char c : toks_[a].text) q += c == '\'' ? std::string("''") : std::string(1, c);
      return "'" + q + "'";
    }
    if (b - a == 1 && toks_[a].IsWord("NULL")) return "NULL";
    ThrowUnsupported("DEFAULT " + std::string(sql_.substr(toks_[from].begin,
                                                          toks_[to - 1].end - toks_[from].begin)));
  }

  // A column definition; `name` already read.
  ColumnDef ColumnDefinition(std::string name) {
    ColumnDef c;
    c.name = std::move(name);
    // A name followed directly by a comma, a closing parenthesis or the end has no type. It gets
    // error 173 here, because DataType would report a plain syntax error. The test below does the
    // same when a constraint stands where the type belongs.
    if (Peek().Is(",") || Peek().Is(")") || Peek().kind == Tok::End || Peek().Is(";")) {
      ThrowSql(173, 15, "The definition for column '" + c.name + "' must include a data type.");
    }
    if (Peek().IsWord("AS")) ThrowUnsupported("computed columns");
    if (Peek().IsWord("CONSTRAINT") || Peek().IsWord("PRIMARY") || Peek().IsWord("NOT") ||
        Peek().IsWord("NULL") || Peek().IsWord("DEFAULT") || Peek().IsWord("IDENTITY")) {
      ThrowSql(173, 15, "The definition for column '" + c.name + "' must include a data type.");
    }
    c.type = DataType();
    // Holds the name from CONSTRAINT until the clause it names has been read. That branch uses
    // continue to skip the clear at the loop's end; the other branches reach it, so a name does
    // not leak to a later clause.
    std::string constraint_name;
    while (true) {
      if (AcceptWord("IDENTITY")) {
        c.identity = true;
        if (Accept("(")) {
          c.seed = IntLiteral();
          Expect(",");
          c.increment = IntLiteral();
          Expect(")");
        }
      } else if (AcceptWord("NOT")) {
        ExpectWord("NULL");
        c.nullable = 0;
      } else if (AcceptWord("NULL")) {
        c.nullable = 1;
      } else if (AcceptWord("CONSTRAINT")) {
        constraint_name = Identifier();
        continue;
      } else if (AcceptWord("DEFAULT")) {
        // The expression is parsed only to find where the default ends; the tree is dropped and
        // both stored forms are built from the tokens from..pos_. Additive does not take a
        // following NOT, NULL or CONSTRAINT, which leaves DEFAULT 0 NOT NULL for the next round.
        const std::size_t from = pos_;
        ExprP e = Additive();
        (void)e;
        c.has_default = true;
        c.default_text = DefaultText(from, pos_);
        c.default_sqlite = DefaultSqlite(from, pos_);
        c.default_name = constraint_name;
      } else if (AcceptWord("PRIMARY")) {
        ExpectWord("KEY");
        if (!AcceptWord("CLUSTERED")) AcceptWord("NONCLUSTERED");
        c.primary_key = true;
        c.pk_name = constraint_name;
        IndexOptions();
      } else if (AcceptWord("UNIQUE")) {
        if (!AcceptWord("CLUSTERED")) AcceptWord("NONCLUSTERED");
        c.unique = true;
      } else if (AcceptWord("COLLATE")) {
        Collation();
      } else if (Peek().IsWord("CHECK")) {
        ThrowUnsupported("CHECK constraints");
      } else if (Peek().IsWord("REFERENCES") || Peek().IsWord("FOREIGN")) {
        ThrowUnsupported("FOREIGN KEY constraints");
      } else if (Peek().IsWord("ROWGUIDCOL") || Peek().IsWord("SPARSE")) {
        ThrowUnsupported(Peek().text);
      } else {
        break;
      }
      constraint_name.clear();
    }
    return c;
  }

  // Storage options of a key (WITH (PAD_INDEX = OFF, ...) ON [PRIMARY]) change nothing here.
  void IndexOptions() {
    if (Peek().IsWord("WITH") && Peek(1).Is("(")) {
      Next();
      Next();
      int depth = 1;
      while (depth > 0) {
        if (Peek().kind == Tok::End) Fail();
        if (Peek().Is("(")) ++depth;
        if (Peek().Is(")")) --depth;
        Next();
      }
    }
    // The filegroup is skipped whatever it is called. The token is not checked against the
    // reserved words, so PRIMARY passes here with or without brackets.
    if (Peek().IsWord("ON") && Peek(1).kind == Tok::Ident) {
      Next();
      Next();
    }
  }

  // Every text comparison follows the server's case-insensitive collation; a case- or
  // binary-sensitive one would change results, so it is refused.
  void Collation() {
    // Upper case makes the search independent of how the name was typed. Latin1_General_CS_AS and
    // Latin1_General_BIN2 are refused; SQL_Latin1_General_CP1_CI_AS is accepted and then
    // forgotten.
    const std::string name = UpperAscii(Identifier());
    if (name.find("_CS") != std::string::npos || name.find("BIN") != std::string::npos) {
      ThrowUnsupported("COLLATE " + name);
    }
  }

  std::vector<std::string> ColumnList() {
    std::vector<std::string> cols;
    Expect("(");
    do {
      cols.push_back(Identifier());
      // The sort direction is read and dropped, so an index or key over (a DESC) yields just a.
      if (!AcceptWord("ASC")) AcceptWord("DESC");
    } while (Accept(","));
    Expect(")");
    return cols;
  }

  // A table-level constraint or a column definition inside CREATE TABLE ( ... ) / ALTER ADD.
  void TableElement(Stmt& s) {
    std::string cname;
    if (AcceptWord("CONSTRAINT")) cname = Identifier();
    if (AcceptWord("PRIMARY")) {
      ExpectWord("KEY");
      if (!AcceptWord("CLUSTERED")) AcceptWord("NONCLUSTERED");
      // A second PRIMARY KEY clause at table level is a syntax error; without this it would
      // silently replace the first.
      if (!s.pk_columns.empty()) Fail();
      s.pk_columns = ColumnList();
      s.pk_name = cname;
      IndexOptions();
      return;
    }
    if (AcceptWord("UNIQUE")) {
      if (!AcceptWord("CLUSTERED")) AcceptWord("NONCLUSTERED");
      s.unique_columns.push_back(ColumnList());
      IndexOptions();
      return;
    }
    if (Peek().IsWord("FOREIGN")) ThrowUnsupported("FOREIGN KEY constraints");
    if (Peek().IsWord("CHECK")) ThrowUnsupported("CHECK constraints");
    // A constraint name must be followed by one of the constraints above. Reaching this point with
    // a name means that a column definition follows it.
    if (!cname.empty()) Fail();
    if (Peek().kind != Tok::Ident || IsReservedTok(Peek())) Fail();
    s.coldefs.push_back(ColumnDefinition(Next().text));
  }

  Stmt CreateOrAlter() {
    const bool alter = Peek().IsWord("ALTER");
    // Taken before CREATE or ALTER is consumed, because Module stores the text from that word
    // onwards.
    const std::size_t start = Peek().begin;
    Next();
    Stmt s;
    if (IsModuleKeyword()) return Module(alter, start);
    if (!alter && AcceptWord("TABLE")) {
      s.kind = SK::CreateTable;
      s.table = ObjectName();
      Expect("(");
      do {
        TableElement(s);
      } while (Accept(","));
      Expect(")");
      // The filegroup is read and ignored. PRIMARY is a reserved word, so Identifier accepts it
      // here only in quoted form, as in ON [PRIMARY].
      if (AcceptWord("ON")) Identifier();
      if (AcceptWord("TEXTIMAGE_ON")) Identifier();
      return s;
    }
    if (!alter && AcceptWord("DATABASE")) {
      s.kind = SK::CreateDatabase;
      s.object_name = Identifier();
      if (Peek().IsWord("ON") || Peek().IsWord("COLLATE") || Peek().IsWord("WITH") ||
          Peek().IsWord("CONTAINMENT")) {
        ThrowUnsupported("CREATE DATABASE options");
      }
      return s;
    }
    if (!alter && (Peek().IsWord("UNIQUE") || Peek().IsWord("INDEX") ||
                   Peek().IsWord("CLUSTERED") || Peek().IsWord("NONCLUSTERED"))) {
      s.kind = SK::CreateIndex;
      if (AcceptWord("UNIQUE")) s.unique = true;
      if (!AcceptWord("CLUSTERED")) AcceptWord("NONCLUSTERED");
      ExpectWord("INDEX");
      s.object_name = Identifier();
      ExpectWord("ON");
      s.table = ObjectName();
      s.columns = ColumnList();
      if (Peek().IsWord("INCLUDE") || Peek().IsWord("WHERE") || Peek().IsWord("WITH")) {
        ThrowUnsupported("index options");
      }
      if (AcceptWord("ON")) Identifier();
      return s;
    }
    if (alter && AcceptWord("DATABASE")) {
      // The two ALTER DATABASE forms whose values are kept are recognised by lookahead. Other
      // forms fall to ServerLevel, which keeps no detail, so a new form that matters must be
      // tested before that call.
      if (Peek().kind == Tok::Ident && Peek(1).IsWord("COLLATE")) return DatabaseCollate();
      if (Peek().kind == Tok::Ident && Peek(1).IsWord("SET") && Peek(2).IsWord("RECOVERY"))
        return DatabaseRecovery();
      return ServerLevel("ALTER DATABASE");
    }
    if (Peek().IsWord("FULLTEXT") && Peek(1).IsWord("CATALOG")) {
      Next();
      Next();
      return ServerLevel(std::string(alter ? "ALTER" : "CREATE") + " FULLTEXT CATALOG");
    }
    if (alter && AcceptWord("TABLE")) {
      s.kind = SK::AlterAdd;
      s.table = ObjectName();
      if (!AcceptWord("ADD")) {
        if (Peek().kind == Tok::Ident) ThrowUnsupported("ALTER TABLE " + UpperAscii(Peek().text));
        Fail();
      }
      // T-SQL writes ALTER TABLE t ADD c INT, without the word COLUMN.
      if (Peek().IsWord("COLUMN")) Fail();
      do {
        TableElement(s);
      } while (Accept(","));
      // TableElement also accepts keys, as CREATE TABLE needs, so a table-level key in ALTER TABLE
      // ADD is refused after parsing. New columns are left in coldefs.
      if (!s.pk_columns.empty() || !s.unique_columns.empty()) {
        ThrowUnsupported("ALTER TABLE ADD CONSTRAINT");
      }
      return s;
    }
    if (Peek().kind == Tok::Ident) {
      ThrowUnsupported(std::string(alter ? "ALTER " : "CREATE ") + UpperAscii(Peek().text));
    }
    Fail();
  }

  bool IsModuleKeyword() const {
    const Token& k = Peek();
    return k.IsWord("PROCEDURE") || k.IsWord("PROC") || k.IsWord("FUNCTION") ||
           k.IsWord("TRIGGER") || k.IsWord("VIEW");
  }

  // Reads the header, then moves to the end of the batch and keeps the source text in value. The
  // body of a procedure, function or trigger is not parsed, so errors or unsupported statements in
  // it do not surface here.
  Stmt Module(bool alter, std::size_t start) {
    Stmt s;
    s.kind = SK::CreateModule;
    s.alter = alter;
    const std::string k = UpperAscii(Next().text);
    TableName name = ObjectName();
    s.table = name;
    s.object_name = name.table;
    if (k == "PROCEDURE" || k == "PROC") {
      s.module_xtype = "P";
    } else if (k == "TRIGGER") {
      s.module_xtype = "TR";
      if (AcceptWord("ON")) s.names.push_back(ObjectName());
    } else if (k == "VIEW") {
      s.module_xtype = "V";
      // A view's query is read now, so that one the stand-in cannot run is refused at its
      // creation, as SQL Server refuses a view it cannot compile.
      if (Peek().Is("(")) ThrowUnsupported("a column list of a view");
      if (Peek().IsWord("WITH")) ThrowUnsupported("view options");
      ExpectWord("AS");
      s.select = SelectStatement();
      if (!s.select->order_by.empty()) ThrowUnsupported("ORDER BY in a view");
      if (Peek().IsWord("WITH")) ThrowUnsupported("WITH CHECK OPTION");
      Accept(";");
      // A view's text must end with its query, apart from one optional ';', since the stored text
      // would otherwise take in whatever follows.
      if (Peek().kind != Tok::End) Fail();
    } else {
      s.module_xtype = "FN";
    }
    // The body is stored, never run: it runs to the end of the batch.
    std::size_t i = pos_;
    int depth = 0;
    bool returns = false;
    for (; i < toks_.size() && toks_[i].kind != Tok::End; ++i) {
      const Token& t = toks_[i];
      // Finds the kind of function from its RETURNS clause. RETURNS TABLE gives IF, RETURNS @t
      // TABLE gives TF because a variable precedes TABLE, and any other type leaves FN. Once the
      // kind has changed, this test stops further scanning.
      if (s.module_xtype == "FN") {
        if (t.Is("(")) ++depth;
        if (t.Is(")")) --depth;
        if (depth == 0 && t.IsWord("RETURNS")) returns = true;
        if (returns && depth == 0 && t.IsWord("TABLE")) {
          s.module_xtype = toks_[i - 1].kind == Tok::Variable ? "TF" : "IF";
          returns = false;
        }
        // AS or BEGIN ends the RETURNS clause. Without this, DECLARE @x TABLE in the body of a
        // scalar function would make it look table-valued.
        if (returns && depth == 0 && (t.IsWord("AS") || t.IsWord("BEGIN"))) returns = false;
      }
    }
    // Moves to the End token, so the check in Statement passes and Batch stops after the module.
    pos_ = toks_.size() - 1;
    s.value = std::string(sql_.substr(start));
    while (!s.value.empty() && (s.value.back() == '\n' || s.value.back() == '\r' ||
                                s.value.back() == ' ' || s.value.back() == '\t')) {
      s.value.pop_back();
    }
    return s;
  }

  Stmt Drop() {
    Next();
    Stmt s;
    const Token& k = Peek();
    if (AcceptWord("TABLE")) {
      s.kind = SK::DropTable;
    } else if (k.IsWord("PROCEDURE") || k.IsWord("PROC") || k.IsWord("FUNCTION") ||
               k.IsWord("TRIGGER") || k.IsWord("VIEW")) {
      const std::string w = UpperAscii(Next().text);
      s.kind = SK::DropModule;
      // DROP FUNCTION does not say which kind it drops, so the type is FN here even if Module
      // recorded IF or TF at creation. Code that matches on the type has to allow for that.
      s.module_xtype = w == "TRIGGER" ? "TR" : w == "VIEW" ? "V" : w == "FUNCTION" ? "FN" : "P";
    } else if (AcceptWord("DATABASE")) {
      return ServerLevel("DROP DATABASE");
    } else if (k.IsWord("FULLTEXT") && Peek(1).IsWord("CATALOG")) {
      Next();
      Next();
      return ServerLevel("DROP FULLTEXT CATALOG");
    } else {
      if (k.kind == Tok::Ident) ThrowUnsupported("DROP " + UpperAscii(k.text));
      Fail();
    }
    if (Peek().IsWord("IF") && Peek(1).IsWord("EXISTS")) {
      Next();
      Next();
      s.if_exists = true;
    }
    // DROP TABLE a, b gives one statement with two names, and a single if_exists covers them both.
    do {
      s.names.push_back(ObjectName());
    } while (Accept(","));
    return s;
  }

  // ALTER DATABASE name COLLATE collation, after ALTER DATABASE: a server-level statement whose
  // object_name is the database (CURRENT for the session's) and value the collation.
  Stmt DatabaseCollate() {
    Stmt s;
    s.kind = SK::ServerLevel;
    s.option = "ALTER DATABASE";
    s.object_name = Identifier();
    ExpectWord("COLLATE");
    s.value = Identifier();
    return s;
  }

  // ALTER DATABASE name SET RECOVERY model [WITH NO_WAIT | ROLLBACK ...], after ALTER DATABASE.
  Stmt DatabaseRecovery() {
    std::string name = Identifier();
    ExpectWord("SET");
    ExpectWord("RECOVERY");
    std::string model = UpperAscii(Identifier());
    // Called once the name and the model have been read, because it consumes the remaining tokens
    // and returns a fresh statement with just kind and option set. The other fields are then
    // filled in.
    Stmt s = ServerLevel("ALTER DATABASE");  // the rest, such as WITH NO_WAIT
    s.object_name = std::move(name);
    s.database_setting = "RECOVERY";
    s.value = std::move(model);
    return s;
  }

  // The rest of a server-level statement, up to ';' or the next statement. Its own SET and
  // WITH (and the word after WITH, as in WITH ROLLBACK IMMEDIATE) do not end it.
  Stmt ServerLevel(std::string what) {
    Stmt s;
    s.kind = SK::ServerLevel;
    s.option = std::move(what);
    int depth = 0;
    bool after_with = false;
    while (Peek().kind != Tok::End) {
      const Token& t = Peek();
      if (depth == 0 && t.Is(";")) break;
      const bool word = t.kind == Tok::Ident && !t.quoted;
      // In SET SINGLE_USER WITH ROLLBACK IMMEDIATE, ROLLBACK would count as the next statement.
      // after_with is true for that one token and keeps it here. Words inside parentheses do not
      // end the statement either.
      if (depth == 0 && word && !after_with && !t.IsWord("SET") && !t.IsWord("WITH") &&
          StatementStarts().count(UpperAscii(t.text))) {
        break;
      }
      if (t.Is("(")) ++depth;
      if (t.Is(")")) --depth;
      after_with = t.IsWord("WITH");
      Next();
    }
    return s;
  }

  Stmt If() {
    Next();
    Stmt s;
    s.kind = SK::If;
    s.cond = Expression();
    while (Peek().Is(";")) Next();
    if (Peek().kind == Tok::End) Fail();
    // A branch is one statement; several need BEGIN ... END. With nested IFs, the inner call sees
    // ELSE first, so ELSE belongs to the nearest IF.
    s.body.push_back(Statement());
    // ELSE may come after semicolons, so they are skipped to look for it. When there is none, the
    // position is restored, and the IF's text then ends at its body and not at the semicolons.
    std::size_t save = pos_;
    while (Peek().Is(";")) Next();
    if (AcceptWord("ELSE")) {
      s.has_else = true;
      while (Peek().Is(";")) Next();
      if (Peek().kind == Tok::End) Fail();
      s.else_body.push_back(Statement());
    } else {
      pos_ = save;
    }
    return s;
  }

  Stmt Set() {
    Next();
    Stmt s;
    s.kind = SK::SetOption;
    if (Peek().kind == Tok::Variable) {
      s.kind = SK::SetVariable;
      s.proc = Next().text;
      if (!Accept("=")) {
        if (Peek().Is("+") || Peek().Is("-") || Peek().Is("*") || Peek().Is("/")) {
          ThrowUnsupported("compound assignment");
        }
        Fail();
      }
      if (Peek().IsWord("CURSOR")) {
        s.kind = SK::SetCursor;
        bool local = false;
        s.select = CursorDefinition(local);
        return s;
      }
      s.cond = Expression();
      return s;
    }
    if (Peek().kind != Tok::Ident) Fail();
    s.option = UpperAscii(Next().text);
    if (s.option == "TRANSACTION") {
      ExpectWord("ISOLATION");
      ExpectWord("LEVEL");
      while (Peek().kind == Tok::Ident && !StatementStarts().count(UpperAscii(Peek().text))) {
        // Words are joined with a space after each, so READ COMMITTED is stored as "READ COMMITTED
        // " with a trailing space. Code that compares the value must allow for it. The loop stops
        // at a word that starts a statement.
        s.value += UpperAscii(Next().text) + " ";
      }
      return s;
    }
    if (s.option == "IDENTITY_INSERT") {
      s.table = ObjectName();
    }
    // The value is stored as text whatever its form: ON, 0, -1 or a word such as MDY.
    // IDENTITY_INSERT has read its table just above, so ON or OFF is next in that case too.
    const Token& v = Peek();
    if (v.IsWord("ON") || v.IsWord("OFF")) {
      s.value = UpperAscii(Next().text);
    } else if (v.kind == Tok::Number || v.Is("-")) {
      s.value = std::to_string(IntLiteral());
    } else if (v.kind == Tok::Ident && !v.quoted) {
      s.value = UpperAscii(Next().text);
    } else {
      Fail();
    }
    return s;
  }

  Stmt Exec() {
    Next();
    Stmt s;
    // EXEC ('...') runs a string, so its expression goes into cond; the other form names a
    // procedure. A variable is accepted only as the target of the return value, as in EXEC @rc =
    // p.
    if (Peek().Is("(")) {
      Next();
      s.kind = SK::ExecString;
      s.cond = Expression();
      Expect(")");
      return s;
    }
    if (Peek().kind == Tok::Variable) {
      if (!Peek(1).Is("=")) ThrowUnsupported("EXEC @variable");
      s.result_variable = Next().text;
      Next();
    }
    s.kind = SK::Exec;
    s.table = ObjectName();
    s.proc = s.table.table;
    // A procedure without arguments must be recognised here, or the next statement's first word
    // would be parsed as an argument.
    if (Peek().kind == Tok::End || Peek().Is(";") ||
        (Peek().kind == Tok::Ident && !Peek().quoted &&
         StatementStarts().count(UpperAscii(Peek().text)))) {
      return s;
    }
    do {
      std::string name;
      // The name is taken off before Expression runs, which would otherwise read @b = 2 as a
      // comparison. Positional arguments have an empty name. A bare word, as in EXEC p abc,
      // arrives as a Column expression.
      if (Peek().kind == Tok::Variable && Peek(1).Is("=")) {
        name = Next().text;
        Next();
      }
      if (Peek().IsWord("DEFAULT")) ThrowUnsupported("DEFAULT arguments");
      ExprP e = Expression();
      if (Peek().IsWord("OUTPUT") || Peek().IsWord("OUT")) ThrowUnsupported("OUTPUT parameters");
      s.args.emplace_back(name, e);
    } while (Accept(","));
    return s;
  }

  Stmt Declare() {
    Next();
    Stmt s;
    s.kind = SK::Declare;
    // A variable starts with @ and has its own token kind, so a plain identifier after DECLARE
    // means a cursor.
    if (Peek().kind == Tok::Ident && !IsReservedTok(Peek())) {
      s.kind = SK::DeclareCursor;
      s.object_name = Next().text;
      bool local = false;
      s.select = CursorDefinition(local);
      // For a cursor declaration the unique field means LOCAL.
      s.unique = local;
      return s;
    }
    do {
      if (Peek().kind != Tok::Variable) Fail();
      ColumnDef v;
      v.name = Next().text;
      AcceptWord("AS");
      if (Peek().IsWord("TABLE")) ThrowUnsupported("table variables");
      if (AcceptWord("CURSOR")) {
        v.cursor = true;
        s.coldefs.push_back(v);
        // args and coldefs must stay parallel: entry i of args holds the initial value of variable
        // i, null when there is none. A cursor variable therefore adds a null entry too.
        s.args.emplace_back(v.name, nullptr);
        // In a do-while loop, continue goes to the condition, so the comma is still consumed and
        // the next variable read.
        continue;
      }
      v.type = DataType();
      ExprP init;
      if (Accept("=")) init = Expression();
      s.coldefs.push_back(v);
      s.args.emplace_back(v.name, init);
    } while (Accept(","));
    return s;
  }

  Stmt Raiserror() {
    Next();
    Stmt s;
    s.kind = SK::Raiserror;
    Expect("(");
    do {
      s.args.emplace_back("", Expression());
    } while (Accept(","));
    Expect(")");
    if (AcceptWord("WITH")) {
      do {
        if (!(AcceptWord("NOWAIT") || AcceptWord("LOG") || AcceptWord("SETERROR"))) Fail();
      } while (Accept(","));
    }
    // Message, severity and state are required; further arguments fill the message's placeholders.
    // The WITH options are checked and dropped.
    if (s.args.size() < 3) Fail();
    return s;
  }

  // --- expressions -------------------------------------------------------------------------------
  ExprP Make(EK k, std::string text = {}) {
    auto e = std::make_shared<Expr>();
    e->kind = k;
    e->text = std::move(text);
    return e;
  }

  // `l op r`, the left operand first.
  ExprP Binary(std::string op, ExprP l, ExprP r) {
    ExprP e = Make(EK::Binary, std::move(op));
    e->args = {std::move(l), std::move(r)};
    return e;
  }

  // Precedence follows the call chain, from loosest to tightest: OR, AND, NOT, comparisons,
  // additive, multiplicative, unary, primary. Conditions and values share this grammar, so the
  // parser does not refuse a number where a condition is due.
  ExprP Expression() { return Or(); }

  ExprP Or() {
    ExprP l = And();
    while (AcceptWord("OR")) l = Binary("OR", l, And());
    return l;
  }

  ExprP And() {
    ExprP l = Not();
    while (AcceptWord("AND")) l = Binary("AND", l, Not());
    return l;
  }

  ExprP Not() {
    if (AcceptWord("NOT")) {
      ExprP e = Make(EK::Unary, "NOT");
      // NOT binds looser than a comparison, so NOT a = 1 negates the whole comparison. The
      // recursion allows NOT NOT x.
      e->args = {Not()};
      return e;
    }
    return Predicate();
  }

  ExprP Predicate() {
    ExprP l = Additive();
    while (true) {
      const Token& t = Peek();
      if (t.Is("=") || t.Is("<>") || t.Is("!=") || t.Is("<") || t.Is(">") || t.Is("<=") ||
          t.Is(">=") || t.Is("!<") || t.Is("!>")) {
        std::string op = Next().text;
        // Alternative spellings are folded, so later stages see six comparison operators: a !< 3
        // arrives as a >= 3.
        if (op == "!=") op = "<>";
        if (op == "!<") op = ">=";
        if (op == "!>") op = "<=";
        if (Peek().IsWord("ALL") || Peek().IsWord("ANY") || Peek().IsWord("SOME")) {
          ThrowUnsupported(UpperAscii(Peek().text) + " subqueries");
        }
        l = Binary(op, l, Additive());
        continue;
      }
      if (t.IsWord("IS")) {
        Next();
        ExprP e = Make(EK::IsNull);
        e->negated = AcceptWord("NOT");
        ExpectWord("NULL");
        e->args = {l};
        l = e;
        continue;
      }
      bool neg = false;
      // NOT is consumed only before IN, LIKE or BETWEEN. In other places it is left for the
      // caller, since it may not belong to the expression at all.
      if (t.IsWord("NOT") &&
          (Peek(1).IsWord("IN") || Peek(1).IsWord("LIKE") || Peek(1).IsWord("BETWEEN"))) {
        Next();
        neg = true;
      }
      if (AcceptWord("IN")) {
        ExprP e = Make(EK::In);
        e->negated = neg;
        // The tested value is args[0] and the listed values follow it. With a subquery, args holds
        // just the tested value and sub holds the query.
        e->args = {l};
        Expect("(");
        if (Peek().IsWord("SELECT")) {
          e->sub = SelectStatement();
        } else {
          do {
            e->args.push_back(Expression());
          } while (Accept(","));
        }
        Expect(")");
        l = e;
        continue;
      }
      if (AcceptWord("LIKE")) {
        ExprP e = Make(EK::Like);
        e->negated = neg;
        e->args = {l, Additive()};
        if (AcceptWord("ESCAPE")) e->args.push_back(Additive());
        l = e;
        continue;
      }
      if (AcceptWord("BETWEEN")) {
        ExprP e = Make(EK::Between);
        e->negated = neg;
        // The bounds are additive expressions, so they stop at AND. In x BETWEEN 1 AND 5 AND y =
        // 2, the first AND separates the bounds 1 and 5, and the second is left for And().
        ExprP lo = Additive();
        ExpectWord("AND");
        e->args = {l, lo, Additive()};
        l = e;
        continue;
      }
      if (neg) Fail();
      return l;
    }
  }

  ExprP Additive() {
    ExprP l = Multiplicative();
    // The bit operators share the level of + and -, and the loop groups from the left: 7 - 2 & 3
    // is (7 - 2) & 3, and a - b - c is (a - b) - c.
    while (Peek().Is("+") || Peek().Is("-") || Peek().Is("&") || Peek().Is("|") || Peek().Is("^") ||
           Peek().Is("||")) {
      std::string op = Next().text;
      // This operator is a syntax error in the dialect read here. Next() has already moved past
      // it, so the error names the previous token instead of calling Fail.
      if (op == "||") FailAt(toks_[pos_ - 1]);
      l = Binary(op, l, Multiplicative());
    }
    return l;
  }

  ExprP Multiplicative() {
    ExprP l = UnaryExpr();
    while (Peek().Is("*") || Peek().Is("/") || Peek().Is("%")) {
      std::string op = Next().text;
      l = Binary(std::move(op), l, UnaryExpr());
    }
    return l;
  }

  ExprP UnaryExpr() {
    if (Peek().Is("-") || Peek().Is("+") || Peek().Is("~")) {
      std::string op = Next().text;
      // The sign becomes part of the literal, so -2147483648 is one number and not the negation of
      // 2147483648. A binary minus does not come here, because Additive consumes it first: in a -
      // 5 this method sees just 5.
      if (op == "-" && Peek().kind == Tok::Number && Peek().text.rfind("0x", 0) != 0) {
        ExprP n = Make(EK::Number, "-" + Next().text);
        return n;
      }
      ExprP e = Make(EK::Unary, op);
      e->args = {UnaryExpr()};
      return e;
    }
    ExprP p = Primary();
    // COLLATE applies to the operand just read. An accepted collation leaves no trace in the tree.
    if (Peek().IsWord("COLLATE")) {
      Next();
      Collation();
    }
    return p;
  }

  ExprP Primary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::Number: {
        Next();
        if (t.text.rfind("0x", 0) == 0 || t.text.rfind("0X", 0) == 0) {
          // Only the digits are kept: 0x1F becomes HexBinary with the text 1F.
          return Make(EK::HexBinary, t.text.substr(2));
        }
        return Make(EK::Number, t.text);
      }
      case Tok::String: {
        Next();
        ExprP e = Make(EK::String, t.text);
        e->national = t.national;
        return e;
      }
      case Tok::Variable:
        Next();
        return Make(EK::Param, t.text);
      case Tok::SysVariable:
        Next();
        return Make(EK::SysVar, UpperAscii(t.text));
      case Tok::Punct:
        if (t.Is("(")) {
          Next();
          // SELECT after the parenthesis makes a scalar subquery. Ordinary parentheses add no
          // node, since the shape of the tree already records the grouping.
          if (Peek().IsWord("SELECT")) {
            ExprP e = Make(EK::Subquery);
            e->sub = SelectStatement();
            Expect(")");
            return e;
          }
          ExprP e = Expression();
          Expect(")");
          return e;
        }
        Fail();
      case Tok::End:
        Fail();
      case Tok::Ident:
        break;
    }
    if (!t.quoted) {
      const std::string w = UpperAscii(t.text);
      if (w == "NULL") {
        Next();
        return Make(EK::Null);
      }
      if (w == "CASE") return Case();
      // CAST and CONVERT are not reserved, so without a parenthesis they are read as column names.
      if (w == "CAST" && Peek(1).Is("(")) {
        Next();
        Next();
        ExprP e = Make(EK::Cast);
        e->args = {Expression()};
        ExpectWord("AS");
        e->cast_type = DataType();
        Expect(")");
        return e;
      }
      if (w == "CONVERT" && Peek(1).Is("(")) {
        Next();
        Next();
        // CONVERT shares the Cast node; its text tells the two apart, as CAST leaves it empty. The
        // type comes before the value here, and the optional style must be an integer literal.
        ExprP e = Make(EK::Cast, "CONVERT");
        e->cast_type = DataType();
        Expect(",");
        e->args = {Expression()};
        if (Accept(",")) e->style = IntLiteral();
        Expect(")");
        return e;
      }
      if (w == "EXISTS") {
        Next();
        Expect("(");
        ExprP e = Make(EK::Exists);
        e->sub = SelectStatement();
        Expect(")");
        return e;
      }
      if (w == "CURRENT_TIMESTAMP") {
        Next();
        return Make(EK::Func, "CURRENT_TIMESTAMP");
      }
      // Stops at a clause word where a value is due, so SELECT FROM t reports FROM. LEFT and RIGHT
      // are reserved for joins but are also string functions, so they pass when a parenthesis
      // follows.
      if (Reserved().count(w) && !(Peek(1).Is("(") && (w == "LEFT" || w == "RIGHT"))) Fail();
    }
    std::vector<std::string> parts;
    parts.push_back(Next().text);
    MoreNameParts(parts);
    if (Peek().Is("(")) {
      Next();
      if (parts.size() > 1) ThrowUnsupported("user-defined functions");
      // The function name is stored in upper case, so later lookups need not care how it was
      // typed. COUNT(*) sets star and has no args; COUNT(DISTINCT a) sets distinct and has one.
      ExprP e = Make(EK::Func, UpperAscii(parts[0]));
      if (Accept("*")) {
        e->star = true;
      } else if (!Peek().Is(")")) {
        if (AcceptWord("DISTINCT")) e->distinct = true;
        do {
          e->args.push_back(Expression());
        } while (Accept(","));
      }
      Expect(")");
      if (Peek().IsWord("OVER")) ThrowUnsupported("OVER (window functions)");
      return e;
    }
    ExprP e = Make(EK::Column);
    e->parts = std::move(parts);
    return e;
  }

  // The parts are laid out flat in args: the operand if there is one, WHEN/THEN pairs, then ELSE.
  // CASE a WHEN 1 THEN 'x' ELSE 'y' END gives a, 1, 'x', 'y'. Four entries could also be two
  // pairs, so readers must consult has_operand and has_else.
  ExprP Case() {
    Next();
    ExprP e = Make(EK::Case);
    if (!Peek().IsWord("WHEN")) {
      e->has_operand = true;
      e->args.push_back(Expression());
    }
    // At least one WHEN is required; without it CASE a END would yield a node with no branches.
    if (!Peek().IsWord("WHEN")) Fail();
    while (AcceptWord("WHEN")) {
      e->args.push_back(Expression());
      ExpectWord("THEN");
      e->args.push_back(Expression());
    }
    if (AcceptWord("ELSE")) {
      e->has_else = true;
      e->args.push_back(Expression());
    }
    ExpectWord("END");
    return e;
  }
};

}  // namespace

// The Parser lives for this one call, so no state passes from batch to batch. Syntax errors and
// unsupported constructs leave as exceptions.
std::vector<Stmt> ParseBatch(std::string_view sql) { return Parser(sql).Batch(); }

}  // namespace standin
