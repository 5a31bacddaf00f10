// What SQL Server refuses when it compiles a batch, before any statement of it runs: a variable
// declared twice, and a column that the batch's own ALTER TABLE ... ADD adds to a table that
// exists, named by a later statement of the batch.
#include <set>

#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

namespace {

// The statements of a batch in the order they are written, those inside blocks and branches
// included.
void Flatten(const std::vector<Stmt>& statements, std::vector<const Stmt*>& out) {
  for (const Stmt& s : statements) {
    out.push_back(&s);
    Flatten(s.body, out);
    Flatten(s.else_body, out);
  }
}

SqlError CompileError(int number, int severity, std::string message, int line) {
  SqlError e;
  e.number = number;
  e.severity = severity;
  e.message = std::move(message);
  e.line = line;
  return e;
}

// Whether the statement's text names the identifier (outside strings, as a name of its own).
bool Names(const std::vector<Token>& tokens, const std::string& name) {
  for (const Token& t : tokens) {
    if (t.kind == Tok::Ident && EqualsNoCase(t.text, name)) return true;
  }
  return false;
}

}  // namespace

std::optional<SqlError> Session::Impl::CompileBatch(const std::vector<Stmt>& batch) {
  std::vector<const Stmt*> all;
  Flatten(batch, all);
  std::set<std::string> declared;
  struct Added {
    std::string table, column;
  };
  std::vector<Added> added;
  for (const Stmt* s : all) {
    if (s->kind == SK::Declare) {
      for (const ColumnDef& v : s->coldefs) {
        if (!declared.insert(LowerAscii(v.name)).second) {
          return CompileError(134, 15,
                              "The variable name '" + v.name +
                                  "' has already been declared. Variable names must be unique "
                                  "within a query batch or stored procedure.",
                              s->line);
        }
      }
      continue;
    }
    if (s->kind != SK::AlterAdd && !added.empty()) {
      std::vector<Token> tokens;
      try {
        tokens = Tokenize(s->text);
      } catch (const SqlException&) {
      }
      for (const Added& a : added) {
        if (Names(tokens, a.table) && Names(tokens, a.column)) {
          return CompileError(207, 16, "Invalid column name '" + a.column + "'.", s->line);
        }
      }
    }
    if (s->kind == SK::AlterAdd) {
      // Only a table that exists now is compiled with its columns; one the batch creates is
      // resolved when its statement runs.
      try {
        const std::string schema = SchemaOf(s->table);
        const auto table = Table(schema, s->table.table);
        if (!table) continue;
        for (const ColumnDef& c : s->coldefs) {
          if (!table->Find(c.name)) added.push_back({s->table.table, c.name});
        }
      } catch (...) {
      }
    }
  }
  return std::nullopt;
}

}  // namespace standin
