// SET options, RAISERROR, EXEC of sp_executesql and sp_pkeys, and the procedures refused.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "tools/standin/sql_functions.h"
#include "tools/standin/sql_lexer.h"
#include "tools/standin/sql_session.h"

namespace standin {

using namespace engine_detail;

// Carries out SET options, server-level statements, RAISERROR, WAITFOR and the procedures built
// into the engine. Options and RAISERROR work on session state, while sp_executesql parses its
// text and sends each statement back through RunStatement with its own parameters in place of the
// caller's. Procedure picks a built-in handler by name, and sp_pkeys builds its result set from
// the loaded table metadata. What is recognized but not implemented ends in ThrowUnsupported, so
// that a script does not go on as if it had worked.
void Session::Impl::SetOption(const Stmt& s) {
  const std::string& o = s.option;
  const std::string& v = s.value;
  if (o == "NOCOUNT") {
    nocount = v == "ON";
  } else if (o == "LOCK_TIMEOUT") {
    const long long ms = std::atoll(v.c_str());
    // A negative timeout means waiting without limit, which INT_MAX milliseconds stands for;
    // larger values are capped to the same figure. Zero makes SQLite report a lock at once.
    busy_ms = ms < 0 ? INT_MAX : static_cast<int>(std::min<long long>(ms, INT_MAX));
    sqlite3_busy_timeout(db.get(), busy_ms);
  } else if (o == "IDENTITY_INSERT") {
    Translator tr(*this);
    TableMeta t = tr.ResolveTable(s.table);
    bool has_identity = false;
    for (const auto& c : t.columns) has_identity = has_identity || c.identity;
    if (!has_identity) {
      ThrowSql(8106, 16,
               "Table '" + t.name +
                   "' does not have the identity property. Cannot perform SET "
                   "operation.");
    }
    // The key is upper-cased, so ON and OFF match whatever case the table was written in. A single
    // key is held: ON for a second table replaces the first, and OFF for a table that does not
    // hold it changes nothing.
    const std::string key = UpperAscii(t.schema + "." + t.name);
    if (v == "ON") {
      identity_insert = key;
    } else if (identity_insert == key) {
      identity_insert.clear();
    }
  } else if ((o == "ANSI_NULLS" || o == "QUOTED_IDENTIFIER" || o == "ANSI_WARNINGS" ||
              o == "ANSI_PADDING" || o == "CONCAT_NULL_YIELDS_NULL" || o == "ARITHABORT" ||
              o == "ANSI_NULL_DFLT_ON") &&
             v == "ON") {
  } else if (o == "ROWCOUNT" && !v.empty() &&
             std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // The digit check above keeps signs and variables out, so the limit is never parsed from text
    // that is not a plain number.
    rowcount_limit = std::atoll(v.c_str());
  } else if (o == "IMPLICIT_TRANSACTIONS" && (v == "ON" || v == "OFF")) {
    implicit_transactions = v == "ON";
  } else if (o == "XACT_ABORT" && (v == "ON" || v == "OFF")) {
    xact_abort = v == "ON";
  } else if ((o == "CURSOR_CLOSE_ON_COMMIT" || o == "NUMERIC_ROUNDABORT" || o == "FMTONLY" ||
              o == "ARITHIGNORE") &&
             v == "OFF") {
  } else if (o == "TEXTSIZE" || o == "TRANSACTION" || o == "DEADLOCK_PRIORITY" ||
             (o == "DATEFORMAT" && v == "YMD") ||
             (o == "LANGUAGE" && (v == "US_ENGLISH" || v == "ENGLISH")) ||
             (o == "DATEFIRST" && v == "7")) {
  } else {
    // The empty branches above accept settings without acting on them. ANSI_NULLS ON passes that
    // way, while ANSI_NULLS OFF matches no branch and is refused here.
    ThrowUnsupported("SET " + o + " " + v);
  }
}

void Session::Impl::ServerLevel(const Stmt& s) {
  const std::string& what = s.option;
  // The transaction check comes before any dispatch, so even RECONFIGURE, which otherwise does
  // nothing, fails inside a transaction.
  if (trancount > 0) {
    if (what == "ALTER DATABASE") {
      ThrowSql(226, 16, what + " statement not allowed within multi-statement transaction.");
    }
    if (what == "BACKUP" || what == "RESTORE") {
      ThrowSql(3021, 16, "Cannot perform a backup or restore operation within a transaction.");
    }
    ThrowSql(574, 16,
             (what == "RECONFIGURE" ? std::string("CONFIG") : what) +
                 " statement cannot be used inside a user transaction.",
             0);
  }
  // This test must precede the next one: a recovery setting also carries a value, which would
  // otherwise be taken for a collation name.
  if (what == "ALTER DATABASE" && s.database_setting == "RECOVERY") {
    SetDatabaseRecovery(s.object_name, s.value);
    return;
  }
  if (what == "ALTER DATABASE" && !s.value.empty()) {
    SetDatabaseCollation(s.object_name, s.value);
    return;
  }
  if (what == "ALTER DATABASE")
    ThrowUnsupported("ALTER DATABASE other than COLLATE and SET RECOVERY");
  // With sp_configure not supported there is never a pending change for it to install.
  if (what == "RECONFIGURE") return;
  ThrowUnsupported(what);
}

// Formats the message, then either throws or returns it: severity above 10 leaves through
// ThrowSql, and the rest comes back as a note that the caller has to deliver.
SqlError Session::Impl::Raiserror(const Stmt& s) {
  if (s.args[0].second->kind == EK::Number) ThrowUnsupported("RAISERROR with a message number");
  const std::string format = ValueText(Evaluate(*s.args[0].second));
  const Value sev = Evaluate(*s.args[1].second);
  const Value state = Evaluate(*s.args[2].second);
  std::vector<Value> args;
  // The first three arguments are message, severity and state; those from index 3 on feed the
  // directives from left to right.
  for (std::size_t i = 3; i < s.args.size(); ++i) args.push_back(Evaluate(*s.args[i].second));
  std::string msg;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      msg += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      msg += '%';
      ++i;
      continue;
    }
    // The directive is rebuilt from flags, width and precision, without the length modifier,
    // because integers are passed as long long. For example %-5.3I64d yields the directive %-5.3
    // and the conversion d, and is printed with %-5.3lld.
    std::size_t j = i + 1;
    std::string directive = "%";
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string::npos) {
      directive += format[j++];
    }
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
      directive += format[j++];
    }
    if (j < format.size() && format[j] == '.') {
      directive += format[j++];
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
        directive += format[j++];
      }
    }
    // compare accepts j equal to the size of the format, so a directive cut off at the end is not
    // read past.
    if (format.compare(j, 3, "I64") == 0) j += 3;
    while (j < format.size() && (format[j] == 'h' || format[j] == 'l')) ++j;
    // A directive with no conversion character ends the message and is dropped: "50%" gives "50".
    if (j >= format.size()) break;
    const char conv = format[j];
    // A directive beyond the last argument gets an empty Value and prints as (null), just as a
    // NULL argument does.
    const Value arg = next < args.size() ? args[next++] : Value{};
    char buf[512];
    if (std::holds_alternative<std::monostate>(arg)) {
      msg += "(null)";
    } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' ||
               conv == 'o') {
      // Converting to BigInt first lets other types be formatted as integers; if the result still
      // holds no integer, 0 is printed. snprintf bounds the text to the buffer, so one directive
      // adds at most 511 characters.
      const Value iv = FinalValue(arg, TypeSpec{TypeKind::BigInt});
      const auto* x = std::get_if<std::int64_t>(&iv);
      std::snprintf(buf, sizeof buf, (directive + "ll" + (conv == 'i' ? 'd' : conv)).c_str(),
                    static_cast<long long>(x ? *x : 0));
      msg += buf;
    } else if (conv == 's') {
      std::snprintf(buf, sizeof buf, (directive + "s").c_str(), ValueText(arg).c_str());
      msg += buf;
    } else {
      // An unknown conversion is copied into the message as text, though it has used up an
      // argument.
      msg += directive + conv;
    }
    // i is left on the conversion character, and the loop's own increment steps past it.
    i = j;
  }
  const auto* sv = std::get_if<std::int64_t>(&sev);
  const auto* st = std::get_if<std::int64_t>(&state);
  // A severity that is not an integer counts as 16 and so throws; such a state counts as 1.
  const int severity = sv ? static_cast<int>(*sv) : 16;
  const int state_number = st ? static_cast<int>(*st) : 1;
  if (severity > 10) ThrowSql(50000, severity, msg, state_number);
  // Severity 10 and below is a message, not an error; SQL Server sends 10 as class 0.
  SqlError note;
  note.number = 50000;
  // Severity 10 becomes 0, 1 to 9 stay as they are, and negative values are raised to 0.
  note.severity = severity == 10 ? 0 : std::max(severity, 0);
  note.state = state_number;
  note.message = msg;
  note.line = s.line;
  return note;
}

// Parses the time by hand, clearing ok at the first departure from the pattern, and then waits for
// that length of time. "00:00:05.25" gives the parts 0, 0 and 5 and 250 milliseconds, so it waits
// 5250 ms.
void Session::Impl::WaitFor(const Stmt& s) {
  const std::string text = ValueText(Evaluate(*s.cond));
  // hh:mm[:ss[.mmm]]
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  bool ok = true;
  while (ok && count < 3) {
    const std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // Each field needs one or two digits. A trailing colon fails here too, because the next round
    // finds no digit.
    ok = i > start && i - start <= 2;
    if (ok) parts[count++] = std::atoi(text.substr(start, i - start).c_str());
    // The count test stops a colon after the seconds from being consumed; it stays unread and
    // fails the length check below.
    if (i < text.size() && text[i] == ':' && count < 3) {
      ++i;
      continue;
    }
    break;
  }
  int ms = 0;
  if (ok && count == 3 && i < text.size() && text[i] == '.') {
    const std::size_t start = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    std::string digits = text.substr(start, i - start);
    ok = !digits.empty() && digits.size() <= 3;
    // Padding on the right makes the digits a fraction: "5" becomes "500", not 5 milliseconds.
    digits.resize(3, '0');
    ms = std::atoi(digits.c_str());
  }
  // Hours and minutes are required, and i must have reached the end, so trailing text such as a
  // space is an error.
  ok = ok && count >= 2 && i == text.size() && parts[0] < 24 && parts[1] < 60 && parts[2] < 60;
  if (!ok) {
    ThrowSql(148, 15, "Incorrect time syntax in time string '" + text + "' used with WAITFOR.");
  }
  Wait(std::chrono::milliseconds((parts[0] * 3600LL + parts[1] * 60LL + parts[2]) * 1000 + ms));
}

// Takes the statement text, the parameter declarations and then the values, in that order. The
// declarations become Parameter entries, the values are matched to them, and the text runs with
// those parameters alone visible.
void Session::Impl::ExecuteSql(const std::vector<std::pair<std::string, Value>>& args,
                               std::vector<StatementResult>& out) {
  if (args.empty()) {
    ThrowSql(201, 16,
             "Procedure or function 'sp_executesql' expects parameter '@statement', which was "
             "not supplied.");
  }
  const std::string text = ValueText(args[0].second);
  std::vector<Parameter> params;
  if (args.size() > 1) {
    const std::string decls = ValueText(args[1].second);
    std::string cur;
    int depth = 0;
    // Turns the piece gathered so far into a parameter: the name runs to the first white space and
    // the rest is the type. A blank piece adds nothing, so an empty declaration string gives no
    // parameters.
    auto flush = [&] {
      std::size_t i = 0;
      while (i < cur.size() && std::isspace(static_cast<unsigned char>(cur[i]))) ++i;
      std::size_t j = i;
      while (j < cur.size() && !std::isspace(static_cast<unsigned char>(cur[j]))) ++j;
      if (j > i) {
        Parameter p;
        p.name = cur.substr(i, j - i);
        p.declared_type = Rtrim(cur.substr(j));
        if (p.declared_type.find("OUT") != std::string::npos) {
          ThrowUnsupported("OUTPUT parameters");
        }
        params.push_back(p);
      }
      cur.clear();
    };
    for (char c : decls) {
      // Commas inside parentheses belong to a type, so "@a decimal(10,2), @b int" splits into two
      // declarations and not three.
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c == ',' && depth == 0) {
        flush();
      } else {
        cur += c;
      }
    }
    flush();
    for (std::size_t k = 2; k < args.size(); ++k) {
      // Without a name, an argument goes by position: index 2, the first after the declarations,
      // fills parameter 0. For a named one, params.size() marks "not found" until a match replaces
      // it, so both kinds share the range check below.
      std::size_t target = k - 2;
      if (!args[k].first.empty()) {
        target = params.size();
        for (std::size_t p = 0; p < params.size(); ++p) {
          if (EqualsNoCase(params[p].name, args[k].first)) target = p;
        }
      }
      if (target >= params.size()) {
        ThrowSql(8145, 16,
                 (args[k].first.empty() ? std::string("An argument") : args[k].first) +
                     " is not a parameter for procedure sp_executesql.");
      }
      params[target].value = args[k].second;
    }
  }
  // The caller's parameters are copied before SetParams and put back on each way out. Other
  // session state, such as a SET NOCOUNT in the text, is not restored here.
  const auto saved_info = param_info;
  const auto saved_values = param_values;
  SetParams(params);
  try {
    // Results go straight to the caller's list, so those of earlier statements remain when a later
    // one throws. A ReturnSignal ends just this text and not the batch around it.
    for (const auto& inner : ParseBatch(text)) RunStatement(inner, out);
  } catch (const ReturnSignal&) {
  } catch (...) {
    param_info = saved_info;
    param_values = saved_values;
    throw;
  }
  param_info = saved_info;
  param_values = saved_values;
}

// The list decides only which error is raised: a name in it is reported as unsupported, any other
// as not found. Implemented procedures are dispatched before this is asked.
bool Session::Impl::IsSystemProcedure(const std::string& name) {
  static const char* const kKnown[] = {"sp_rename",
                                       "sp_help",
                                       "sp_helptext",
                                       "sp_columns",
                                       "sp_tables",
                                       "sp_statistics",
                                       "sp_special_columns",
                                       "sp_fkeys",
                                       "sp_stored_procedures",
                                       "sp_who",
                                       "sp_who2",
                                       "sp_configure",
                                       "sp_addextendedproperty",
                                       "sp_updateextendedproperty",
                                       "sp_dropextendedproperty",
                                       "sp_depends",
                                       "sp_helpindex",
                                       "sp_spaceused",
                                       "sp_lock",
                                       "sp_databases",
                                       "sp_server_info",
                                       "sp_datatype_info",
                                       "sp_sproc_columns",
                                       "sp_table_privileges",
                                       "sp_column_privileges",
                                       "sp_prepare",
                                       "sp_execute",
                                       "sp_unprepare",
                                       "sp_prepexec",
                                       "sp_recompile",
                                       "sp_refreshview",
                                       "sp_msforeachtable",
                                       "sp_msforeachdb",
                                       "sp_helpdb",
                                       "sp_helpconstraint",
                                       "sp_changedbowner",
                                       "sp_addlogin",
                                       "sp_adduser",
                                       "sp_grantdbaccess",
                                       "sp_password",
                                       "sp_attach_db",
                                       "sp_detach_db",
                                       "sp_dboption",
                                       "sp_bindefault",
                                       "sp_unbindefault",
                                       "xp_cmdshell"};
  for (const char* k : kKnown) {
    if (EqualsNoCase(name, k)) return true;
  }
  return false;
}

StatementResult Session::Impl::Procedure(std::string_view name,
                                         const std::vector<std::pair<std::string, Value>>& args,
                                         const std::string& written) {
  std::string proc(name);
  // A group number is cut off before matching, so "sp_pkeys;1" runs sp_pkeys. The error for an
  // unknown procedure still shows the name as written.
  const auto semi = proc.find(';');
  if (semi != std::string::npos) proc = proc.substr(0, semi);
  if (EqualsNoCase(proc, "sp_pkeys")) return PrimaryKeys(args);
  if (EqualsNoCase(proc, "sp_getapplock")) return GetAppLock(args);
  if (EqualsNoCase(proc, "sp_releaseapplock")) return ReleaseAppLock(args);
  if (IsSystemProcedure(proc)) ThrowUnsupported("the system procedure " + proc);
  ThrowSql(2812, 16, "Could not find stored procedure '" + written + "'.");
}

// Reads the arguments by name or position, then lists the key columns in key order. A database,
// owner or table that does not match gives an empty result set, not an error.
StatementResult Session::Impl::PrimaryKeys(const std::vector<std::pair<std::string, Value>>& args) {
  static const char* const kOrder[] = {"@table_name", "@table_owner", "@table_qualifier"};
  std::string table, table_owner, qualifier;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A fourth unnamed argument has no entry in kOrder; its key stays empty and is rejected below.
    std::string key = args[i].first.empty() ? (i < 3 ? kOrder[i] : "") : args[i].first;
    // Names are accepted with or without the leading @, so the comparisons need only one form.
    if (!key.empty() && key[0] != '@') key = "@" + key;
    const std::string v = ValueText(args[i].second);
    if (EqualsNoCase(key, "@table_name"))
      table = v;
    else if (EqualsNoCase(key, "@table_owner"))
      table_owner = v;
    else if (EqualsNoCase(key, "@table_qualifier"))
      qualifier = v;
    else {
      ThrowSql(8145, 16, key + " is not a parameter for procedure sp_pkeys.");
    }
  }
  if (table.empty()) {
    ThrowSql(201, 16,
             "Procedure or function 'sp_pkeys' expects parameter '@table_name', which was not "
             "supplied.");
  }
  ResultSet rs;
  TypeSpec sysname = ParseDeclaredType("NVARCHAR(128)");
  sysname.sysname = true;
  for (const char* c : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME"}) {
    rs.columns.push_back(ToColumnInfo(
        sysname, c, std::string(c) == "TABLE_OWNER" || std::string(c) == "TABLE_QUALIFIER", ""));
  }
  rs.columns.push_back(ToColumnInfo(TypeSpec{TypeKind::SmallInt}, "KEY_SEQ", false, ""));
  rs.columns.push_back(ToColumnInfo(sysname, "PK_NAME", true, ""));
  // With no qualifier the lookup uses main. A qualifier for which SchemaFor returns nothing skips
  // the lookup below.
  std::optional<std::string> schema =
      qualifier.empty() ? std::string("main") : SchemaFor(qualifier);
  const bool owner_ok =
      table_owner.empty() || EqualsNoCase(table_owner, "dbo") || table_owner == "%";
  if (schema && owner_ok) {
    if (auto t = LoadTable(db.get(), *schema, DatabaseOfSchema(*schema), table)) {
      std::vector<const ColumnMeta*> keys;
      for (const auto& c : t->columns) {
        // Columns outside the primary key have a pk_seq of 0 and are left out.
        if (c.pk_seq > 0) keys.push_back(&c);
      }
      // Key order can differ from column order: with a at pk_seq 2 and b at pk_seq 1, b is listed
      // first. The pointers refer into t->columns, so t must outlive keys.
      std::sort(keys.begin(), keys.end(),
                [](const ColumnMeta* a, const ColumnMeta* b) { return a->pk_seq < b->pk_seq; });
      for (const auto* k : keys) {
        // The values must stay in the order in which the six columns were added above.
        rs.rows.push_back({t->database, std::string("dbo"), t->name, k->name,
                           static_cast<std::int64_t>(k->pk_seq), t->pk_name});
      }
    }
  }
  // The row count is taken before rs is moved into the result.
  StatementResult r = Done(static_cast<std::int64_t>(rs.rows.size()), kCmdSelect);
  r.result = std::move(rs);
  return r;
}

}  // namespace standin
