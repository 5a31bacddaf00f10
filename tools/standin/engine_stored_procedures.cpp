// Stored procedures: EXEC of a procedure created in the session's database runs its stored body
// with its parameters as the body's variables.
#include <algorithm>

#include "tools/standin/sql_catalog.h"
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

namespace {

// Runs a stored procedure by cutting its stored source text into a parameter list and a body, then
// running the body with the parameters set as variables. The parser works on tokens but slices
// types, defaults and body out of the original text by token offsets. Argument checks and
// parameter setup sit in a callback handed to RunBody along with the body, and an object that
// isn't a procedure is declined with false.
struct ProcedureParameter {
  std::string name;  // "@KEEP_DAYS"
  std::string type;  // as declared
  std::string default_text;
  bool has_default = false;
};

struct ProcedureText {
  // Kept in declaration order, because unnamed arguments are matched by index.
  std::vector<ProcedureParameter> parameters;
  std::string body;
};

// CREATE|ALTER PROC[EDURE] name [(] @p type [= default] [, ...] [)] [WITH ...] AS body
ProcedureText ParseProcedure(const std::string& text) {
  ProcedureText out;
  const std::vector<Token> toks = Tokenize(text);
  std::size_t i = 0;
  while (i < toks.size() && !(toks[i].IsWord("PROCEDURE") || toks[i].IsWord("PROC"))) ++i;
  // The name: parts joined by dots.
  for (i += 2; i < toks.size() && toks[i].Is(".") && i + 1 < toks.size(); i += 2) {
  }
  const bool wrapped = i < toks.size() && toks[i].Is("(");
  // Parenthesis depth at which a comma separates two parameters: 1 inside a wrapped list, 0
  // otherwise.
  const int top = wrapped ? 1 : 0;
  // One parameter: @name type [= default], the tokens [from, to).
  const auto take = [&](std::size_t from, std::size_t to) {
    // An empty range means no parameters, as in "p AS" or "p () AS".
    if (from >= to) return;
    if (toks[from].kind != Tok::Variable) ThrowUnsupported("the procedure's parameter list");
    ProcedureParameter parameter;
    parameter.name = toks[from].text;
    std::size_t type_end = from + 1;
    while (type_end < to && !toks[type_end].Is("=")) ++type_end;
    for (std::size_t k = from + 1; k < to; ++k) {
      if (toks[k].IsWord("OUTPUT") || toks[k].IsWord("OUT"))
        ThrowUnsupported("OUTPUT parameters of stored procedures");
      if (toks[k].IsWord("READONLY")) ThrowUnsupported("table-valued parameters");
    }
    if (from + 1 < type_end) {
      parameter.type =
          text.substr(toks[from + 1].begin, toks[type_end - 1].end - toks[from + 1].begin);
    }
    // With nothing after "=", has_default stays false and the parameter remains required.
    if (type_end + 1 < to) {
      parameter.has_default = true;
      parameter.default_text =
          text.substr(toks[type_end + 1].begin, toks[to - 1].end - toks[type_end + 1].begin);
    }
    out.parameters.push_back(std::move(parameter));
  };
  // The loop below still starts on the opening parenthesis, so depth reaches 1 before the first
  // parameter of a wrapped list.
  std::size_t piece_start = wrapped ? i + 1 : i;
  int depth = 0;
  for (; i < toks.size() && toks[i].kind != Tok::End; ++i) {
    if (toks[i].Is("(")) ++depth;
    if (toks[i].Is(")")) --depth;
    if (depth == 0 && toks[i].IsWord("WITH")) ThrowUnsupported("procedure options");
    if (depth == 0 && toks[i].IsWord("AS")) break;
    // The comma in an unwrapped DECIMAL(10,2) is met at depth 1 while top is 0, so the type stays
    // whole.
    if (depth == top && toks[i].Is(",")) {
      take(piece_start, i);
      piece_start = i + 1;
    }
  }
  if (i >= toks.size() || !toks[i].IsWord("AS")) ThrowUnsupported("the procedure's text");
  // The last parameter has no comma after it. In "CREATE PROC p (@a INT) AS" the AS is token 7 and
  // the piece starts at 4, so take(4, 6) leaves out the closing parenthesis.
  take(piece_start, wrapped && i > piece_start ? i - 1 : i);
  out.body = text.substr(toks[i].end);
  return out;
}

}  // namespace

bool Session::Impl::RunStoredProcedure(const std::string& name,
                                       const std::vector<std::pair<std::string, Value>>& args,
                                       std::vector<StatementResult>& out) {
  const auto object = FindObject(db.get(), "main", name);
  // False is returned before anything is run or added to out.
  if (!object || object->xtype != "P") return false;
  const ProcedureText procedure = ParseProcedure(StoredText("main", object->id));
  // The arguments checked against the parameters, then each parameter declared in the body's
  // scope with its argument or its default.
  const auto parameters = [&](std::vector<StatementResult>& results) {
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string& arg_name = args[k].first;
      // With two parameters, a third unnamed argument has k = 2 and is refused; named ones are
      // checked by name instead.
      if (arg_name.empty() && k >= procedure.parameters.size()) {
        ThrowSql(8144, 16, "Procedure or function " + name + " has too many arguments specified.");
      }
      if (!arg_name.empty() &&
          std::none_of(
              procedure.parameters.begin(), procedure.parameters.end(),
              [&](const ProcedureParameter& p) { return EqualsNoCase(p.name, arg_name); })) {
        ThrowSql(8145, 16, arg_name + " is not a parameter for procedure " + name + ".");
      }
    }
    for (std::size_t k = 0; k < procedure.parameters.size(); ++k) {
      const ProcedureParameter& parameter = procedure.parameters[k];
      const TypeSpec type = ParseDeclaredType(parameter.type);
      // Must come before Param() below, whose result is dereferenced unchecked.
      Declare(parameter.name, type);
      const Value* given = nullptr;
      for (std::size_t a = 0; a < args.size(); ++a) {
        // An unnamed argument's index counts the named ones before it too. No break follows, so
        // the last match wins.
        if (args[a].first.empty() ? a == k : EqualsNoCase(args[a].first, parameter.name))
          given = &args[a].second;
      }
      const ParamInfo* info = Param(parameter.name);
      if (given) {
        param_values[info->sqlite_name] = *given;
        if (type.IsDateTime()) {
          if (const auto* s = std::get_if<std::string>(given)) {
            // Text that can't be normalized stays as it was given.
            if (auto n = NormalizeDateTime(*s)) param_values[info->sqlite_name] = *n;
          }
        }
      } else if (parameter.has_default) {
        // The default is run as a statement, such as "SET @KEEP_DAYS = 30", so it is evaluated
        // like any assignment.
        for (const auto& st : ParseBatch("SET " + parameter.name + " = " + parameter.default_text))
          RunStatement(st, results);
      } else {
        ThrowSql(201, 16,
                 "Procedure or function '" + name + "' expects parameter '" + parameter.name +
                     "', which was not supplied.");
      }
    }
  };
  RunBody(object->id, procedure.body, parameters, out);
  // The closing result follows the body's own results; an exception leaving RunBody skips it.
  StatementResult done = Done(std::nullopt, 0);
  done.return_status = 0;
  out.push_back(std::move(done));
  return true;
}

}  // namespace standin
