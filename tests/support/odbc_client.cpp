// Raw ODBC calls for the stand-in tests.
#include "tests/support/odbc_client.h"

#include <cstdio>
#include <deque>

#include "db/odbc/diagnostics.h"
#include "db/text.h"

namespace ortanvel::testing {
namespace {

// Runs SQL through the ODBC wide API and turns what comes back into text cells. Each run gets its
// own statement handle, owned by a Statement, with parameters copied into Bound buffers that the
// driver reads at execution. ReadResults then walks the result sets, fetching rows through
// ReadCell and collecting informational messages. Check turns a failed call into an OdbcFailure
// carrying the handle's diagnostic records, which have to be read before another call on that
// handle replaces them.
std::vector<DiagRecord> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> out;
  for (auto& record : ReadDiagnostics(type, handle)) {
    DiagRecord r;
    r.sqlstate = std::move(record.sqlstate);
    r.native = static_cast<int>(record.native_error);
    r.message = std::move(record.message);
    out.push_back(std::move(r));
  }
  return out;
}

// Puts the call's name on the first line of the message and one indented line per diagnostic
// record below it; the records also travel in the exception, so a test can look at the SQLSTATE.
[[noreturn]] void Fail(const std::string& call, SQLSMALLINT type, SQLHANDLE handle) {
  auto records = Diagnostics(type, handle);
  std::string what = call + " failed";
  for (const auto& r : records)
    what += "\n  " + r.sqlstate + " (" + std::to_string(r.native) + ") " + r.message;
  throw OdbcFailure(what, std::move(records));
}

// SQL_SUCCESS_WITH_INFO passes, but SQL_NO_DATA counts as a failure, so callers that expect it
// must test for it first.
void Check(SQLRETURN rc, const std::string& call, SQLSMALLINT type, SQLHANDLE handle) {
  if (!SQL_SUCCEEDED(rc)) Fail(call, type, handle);
}

std::u16string W(const std::string& s) { return ToUtf16(s); }
// The pointer goes straight into the string's own buffer: the string must outlive the call and
// stay unchanged. The cast relies on SQLWCHAR being two bytes wide.
SQLWCHAR* Wp(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

bool IsBinary(SQLSMALLINT type) {
  return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// The bytes 0A FF give "0x0AFF", and an empty value gives "0x". Reading them as unsigned char
// keeps c >> 4 within 0 to 15 for bytes above 127.
std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out = "0x";
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Reads one column of the current row in pieces, since repeated SQLGetData calls continue where
// the last one stopped. NULL comes back as nullopt, while an empty value is an empty string, or
// "0x" for binary.
Cell ReadCell(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type) {
  if (IsBinary(type)) {
    std::string data;
    char buf[65536];
    for (;;) {
      SQLLEN ind = 0;
      const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_BINARY, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      Check(rc, "SQLGetData", SQL_HANDLE_STMT, stmt);
      if (ind == SQL_NULL_DATA) return std::nullopt;
      // The indicator holds the bytes that were left before this call, not those copied. For
      // 100000 bytes the first call reports 100000 and fills all 65536; the second reports 34464
      // and copies just those.
      const std::size_t got = (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(sizeof buf))
                                  ? sizeof buf
                                  : static_cast<std::size_t>(ind);
      data.append(buf, got);
      if (rc == SQL_SUCCESS) break;
    }
    return Hex(data);
  }
  std::u16string data;
  constexpr std::size_t kChars = 32768;
  // The extra unit is for the terminator the driver writes after each piece, so a full piece
  // carries kChars units of text.
  std::vector<char16_t> buf(kChars + 1);
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buf.data(),
                                    static_cast<SQLLEN>(buf.size() * sizeof(char16_t)), &ind);
    if (rc == SQL_NO_DATA) break;
    Check(rc, "SQLGetData", SQL_HANDLE_STMT, stmt);
    if (ind == SQL_NULL_DATA) return std::nullopt;
    std::size_t got = kChars;
    // The indicator counts bytes, hence the halving. A text of 50000 units reports 100000 at
    // first, so 32768 units are taken; then it reports 34464 and the last 17232 follow.
    if (ind != SQL_NO_TOTAL && static_cast<std::size_t>(ind) / 2 < kChars)
      got = static_cast<std::size_t>(ind) / 2;
    data.append(buf.data(), got);
    // Plain success means the value is complete. A truncated piece returns SQL_SUCCESS_WITH_INFO,
    // which goes round again.
    if (rc == SQL_SUCCESS) break;
  }
  return ToUtf8(data);
}

// Buffers that must live until SQLExecute returns. Text buffers keep their address across
// runs of a prepared statement, so that FreeTDS sees the same binding and reuses its handle.
struct Bound {
  std::u16string wide;
  std::string narrow;
  SQLINTEGER integer = 0;
  double real = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};
  // The driver reads this through its address at execution, so it has to live as long as the data
  // buffers.
  SQLLEN indicator = 0;
};

// Capacity set aside in each text buffer, in UTF-16 units or bytes; values up to this length are
// written without moving the buffer.
constexpr std::size_t kReserve = 8192;

// Puts the value into the buffers; returns the buffer address and its length.
std::pair<SQLPOINTER, SQLLEN> Fill(Bound& b, const OdbcParam& p) {
  using K = OdbcParam::Kind;
  const bool null = !p.value.has_value();
  SQLPOINTER data = nullptr;
  SQLLEN length = 0;
  switch (p.kind) {
    case K::WideText:
    case K::WideLongText:
      b.wide.reserve(kReserve);
      if (null) {
        b.wide.clear();
      } else {
        const std::u16string w = W(*p.value);
        // Copying the characters in keeps the allocation already bound; moving the string in could
        // replace it and change the address.
        b.wide.assign(w.begin(), w.end());
      }
      data = b.wide.data();
      length = static_cast<SQLLEN>(b.wide.size() * 2);
      break;
    case K::Text:
    case K::LongText:
    case K::Binary:
      b.narrow.reserve(kReserve);
      if (null)
        b.narrow.clear();
      else
        b.narrow.assign(p.value->begin(), p.value->end());
      data = b.narrow.data();
      length = static_cast<SQLLEN>(b.narrow.size());
      break;
    case K::Int:
      // NULL still needs a valid address, so a 0 stands in and the indicator marks it as NULL.
      // Text that is not a number makes std::stol throw.
      b.integer = null ? 0 : static_cast<SQLINTEGER>(std::stol(*p.value));
      data = &b.integer;
      break;
    case K::Double:
      b.real = null ? 0 : std::stod(*p.value);
      data = &b.real;
      break;
    case K::Timestamp:
      if (!null) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        std::sscanf(p.value->c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms);
        // ODBC counts the fraction in billionths of a second: "2024-05-06 07:08:09.120" gives ms =
        // 120 and a fraction of 120000000. The text needs three fraction digits, and parts left
        // out stay 0.
        b.timestamp = {static_cast<SQLSMALLINT>(y),
                       static_cast<SQLUSMALLINT>(mo),
                       static_cast<SQLUSMALLINT>(d),
                       static_cast<SQLUSMALLINT>(h),
                       static_cast<SQLUSMALLINT>(mi),
                       static_cast<SQLUSMALLINT>(s),
                       static_cast<SQLUINTEGER>(ms) * 1000000u};
      }
      data = &b.timestamp;
      break;
  }
  // For text and binary this is the length in bytes; for the fixed-size kinds it stays 0, as their
  // C type already tells the size.
  b.indicator = null ? SQL_NULL_DATA : length;
  return {data, length};
}

// Binds the parameters to consecutive markers starting at `first`, adding one Bound for each. The
// caller keeps `bound` alive until the statement has executed.
void BindAll(SQLHSTMT stmt, const std::vector<OdbcParam>& params, std::deque<Bound>& bound,
             SQLUSMALLINT first = 1) {
  SQLUSMALLINT n = first - 1;
  for (const auto& p : params) {
    ++n;
    // The driver keeps the addresses of earlier elements. Growing a deque at its end leaves them
    // in place, where a vector could move them.
    Bound& b = bound.emplace_back();
    const auto [data, length] = Fill(b, p);
    SQLSMALLINT c_type = SQL_C_WCHAR, sql_type = SQL_WVARCHAR, digits = 0;
    SQLULEN size = p.size;
    // An explicit size wins; otherwise the value's own length is used, with at least 1 so that an
    // empty or NULL value does not declare a column of size 0.
    const auto sized = [&](std::size_t n_units) {
      if (size == 0) size = std::max<SQLULEN>(n_units, 1);
    };
    using K = OdbcParam::Kind;
    switch (p.kind) {
      case K::WideText:
      case K::WideLongText:
        sql_type = p.kind == K::WideText ? SQL_WVARCHAR : SQL_WLONGVARCHAR;
        sized(b.wide.size());
        break;
      case K::Text:
      case K::LongText:
        c_type = SQL_C_CHAR;
        sql_type = p.kind == K::Text ? SQL_VARCHAR : SQL_LONGVARCHAR;
        sized(b.narrow.size());
        break;
      case K::Binary:
        c_type = SQL_C_BINARY;
        sql_type = SQL_VARBINARY;
        sized(b.narrow.size());
        break;
      case K::Int:
        c_type = SQL_C_SLONG;
        sql_type = SQL_INTEGER;
        break;
      case K::Double:
        c_type = SQL_C_DOUBLE;
        sql_type = SQL_DOUBLE;
        break;
      case K::Timestamp:
        c_type = SQL_C_TYPE_TIMESTAMP;
        sql_type = SQL_TYPE_TIMESTAMP;
        // 23 is the length of "YYYY-MM-DD HH:MM:SS.mmm": 19 characters up to the seconds, the
        // point and three digits. It replaces any size the caller gave.
        size = 23;
        digits = 3;
        break;
    }
    // Binding only records the addresses; the values are read when the statement executes. That is
    // what lets ExecutePrepared refill the buffers without binding again.
    Check(SQLBindParameter(stmt, n, SQL_PARAM_INPUT, c_type, sql_type, size, digits, data, length,
                           &b.indicator),
          "SQLBindParameter", SQL_HANDLE_STMT, stmt);
  }
}

// Owns a statement handle and frees it on every way out of a method, including a throw from Check.
// Freeing it also drops results that were not read.
class Statement {
 public:
  explicit Statement(SQLHSTMT h) : h_(h) {}
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return h_; }

 private:
  SQLHSTMT h_;
};

}  // namespace

OdbcFailure::OdbcFailure(const std::string& what, std::vector<DiagRecord> records)
    : std::runtime_error(what), records_(std::move(records)) {}

OdbcClient::OdbcClient(const std::string& connection_string) {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
    throw OdbcFailure("SQLAllocHandle(ENV) failed", {});
  // The version must be set before a connection handle can be allocated from the environment.
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), "SQLAllocHandle(DBC)", SQL_HANDLE_ENV, env_);
  // In seconds, and set before connecting because it governs the login itself.
  SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
  std::u16string cs = W(connection_string);
  const SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, Wp(cs), static_cast<SQLSMALLINT>(cs.size()),
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The destructor does not run for an object whose constructor throws, so both handles are freed
  // here. The diagnostics are copied out first, as they go away with the connection handle.
  if (!SQL_SUCCEEDED(rc)) {
    auto records = Diagnostics(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    std::string what = "SQLDriverConnect failed";
    for (const auto& r : records)
      what += "\n  " + r.sqlstate + " (" + std::to_string(r.native) + ") " + r.message;
    throw OdbcFailure(what, std::move(records));
  }
}

// The order matters: ODBC refuses to free a connection handle that is still connected, or an
// environment that still has connections.
OdbcClient::~OdbcClient() {
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// The timeout is applied as the handle is made, so SetQueryTimeout affects later statements only;
// 0 leaves the driver's default. The caller owns the handle.
SQLHSTMT OdbcClient::NewStatement() {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), "SQLAllocHandle(STMT)", SQL_HANDLE_DBC, dbc_);
  if (query_timeout_ > 0)
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(query_timeout_)), 0);
  return stmt;
}

// `rc` is what the executing call returned. SQL_NO_DATA, which ODBC 3 gives for an update or
// delete that touched no row, yields an empty list rather than an error.
std::vector<OdbcResult> OdbcClient::ReadResults(SQLHSTMT stmt, SQLRETURN rc) {
  std::vector<OdbcResult> results;
  if (rc == SQL_NO_DATA) return results;
  Check(rc, "SQLExecute", SQL_HANDLE_STMT, stmt);
  for (;;) {
    OdbcResult r;
    // Read before the calls below replace the messages. `rc` is from the execution on the first
    // pass and from SQLMoreResults afterwards.
    if (rc == SQL_SUCCESS_WITH_INFO) r.infos = Diagnostics(SQL_HANDLE_STMT, stmt);
    SQLSMALLINT columns = 0;
    Check(SQLNumResultCols(stmt, &columns), "SQLNumResultCols", SQL_HANDLE_STMT, stmt);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT name_len = 0, nullable = 0;
      ColumnDesc d;
      Check(SQLDescribeColW(stmt, c, name, 256, &name_len, &d.type, &d.size, &d.digits, &nullable),
            "SQLDescribeCol", SQL_HANDLE_STMT, stmt);
      // name_len is the full length of the name even when it was cut to fit, so it is limited to
      // the 255 units the buffer can hold beside the terminator.
      d.name =
          ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name),
                                static_cast<std::size_t>(std::min<SQLSMALLINT>(name_len, 255))));
      r.columns.push_back(std::move(d));
    }
    // Statements such as INSERT have no columns and cannot be fetched from; they still add a
    // result, with its row count.
    if (columns > 0) {
      for (;;) {
        const SQLRETURN f = SQLFetch(stmt);
        if (f == SQL_NO_DATA) break;
        Check(f, "SQLFetch", SQL_HANDLE_STMT, stmt);
        if (f == SQL_SUCCESS_WITH_INFO) {
          for (auto& info : Diagnostics(SQL_HANDLE_STMT, stmt)) r.infos.push_back(std::move(info));
        }
        auto& row = r.rows.emplace_back();
        for (SQLUSMALLINT c = 1; c <= columns; ++c)
          row.push_back(ReadCell(stmt, c, r.columns[c - 1u].type));
      }
    }
    // Asked after the last fetch, since a driver may not know a query's count before its rows are
    // read.
    SQLRowCount(stmt, &r.row_count);
    results.push_back(std::move(r));
    // An error in a later statement of the batch surfaces here and throws, so the results gathered
    // so far are lost to the caller.
    rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) break;
    Check(rc, "SQLMoreResults", SQL_HANDLE_STMT, stmt);
  }
  return results;
}

std::vector<OdbcResult> OdbcClient::Execute(const std::string& sql,
                                            const std::vector<OdbcParam>& params) {
  Statement stmt(NewStatement());
  std::deque<Bound> bound;
  BindAll(stmt.get(), params, bound);
  std::u16string text = W(sql);
  const SQLRETURN rc = SQLExecDirectW(stmt.get(), Wp(text), static_cast<SQLINTEGER>(text.size()));
  return ReadResults(stmt.get(), rc);
}

// Types and sizes stay those of the first run that has parameters, so later runs need the same
// kinds in the same order. Values beyond the bound ones are ignored, and missing ones keep the
// previous run's value.
std::vector<std::vector<OdbcResult>> OdbcClient::ExecutePrepared(
    const std::string& sql, const std::vector<std::vector<OdbcParam>>& runs) {
  Statement stmt(NewStatement());
  std::u16string text = W(sql);
  Check(SQLPrepareW(stmt.get(), Wp(text), static_cast<SQLINTEGER>(text.size())), "SQLPrepare",
        SQL_HANDLE_STMT, stmt.get());
  std::vector<std::vector<OdbcResult>> out;
  std::deque<Bound> bound;
  for (const auto& params : runs) {
    if (bound.empty()) {
      BindAll(stmt.get(), params, bound);
    } else {
      // Same bindings, new values: FreeTDS then executes the prepared handle again.
      for (std::size_t i = 0; i < params.size() && i < bound.size(); ++i) Fill(bound[i], params[i]);
    }
    out.push_back(ReadResults(stmt.get(), SQLExecute(stmt.get())));
    // Closes the cursor but keeps the prepared statement and its bindings for the next run.
    SQLFreeStmt(stmt.get(), SQL_CLOSE);
  }
  return out;
}

// The results stay unread when Statement frees the handle on return, with or without the cancel.
void OdbcClient::ExecuteAndAbandon(const std::string& sql, bool cancel) {
  Statement stmt(NewStatement());
  std::u16string text = W(sql);
  Check(SQLExecDirectW(stmt.get(), Wp(text), static_cast<SQLINTEGER>(text.size())), "SQLExecDirect",
        SQL_HANDLE_STMT, stmt.get());
  if (cancel) Check(SQLCancel(stmt.get()), "SQLCancel", SQL_HANDLE_STMT, stmt.get());
}

CallResult OdbcClient::CallForStatus(const std::string& procedure,
                                     const std::vector<OdbcParam>& params) {
  Statement stmt(NewStatement());
  std::string sql = "{? = call " + procedure + "(";
  // Two parameters give "{? = call name(?, ?)}".
  for (std::size_t i = 0; i < params.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")}";
  CallResult out;
  SQLINTEGER status = 0;
  SQLLEN indicator = 0;
  Check(SQLBindParameter(stmt.get(), 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status,
                         0, &indicator),
        "SQLBindParameter", SQL_HANDLE_STMT, stmt.get());
  std::deque<Bound> bound;
  // Marker 1 is the return status, so the arguments start at 2.
  BindAll(stmt.get(), params, bound, 2);
  std::u16string text = W(sql);
  const SQLRETURN rc = SQLExecDirectW(stmt.get(), Wp(text), static_cast<SQLINTEGER>(text.size()));
  out.results = ReadResults(stmt.get(), rc);
  // Looked at only after ReadResults has drained every result, because the return status arrives
  // behind them.
  if (indicator != SQL_NULL_DATA) out.status = status;
  return out;
}

// Catalog and schema are left null, so only the table name narrows the search. The key columns
// come back as an ordinary result set.
std::vector<OdbcResult> OdbcClient::PrimaryKeys(const std::string& table) {
  Statement stmt(NewStatement());
  std::u16string name = W(table);
  const SQLRETURN rc = SQLPrimaryKeysW(stmt.get(), nullptr, 0, nullptr, 0, Wp(name),
                                       static_cast<SQLSMALLINT>(name.size()));
  return ReadResults(stmt.get(), rc);
}

void OdbcClient::SetQueryTimeout(int seconds) { query_timeout_ = seconds; }

// With autocommit off, changes stay pending until Commit or Rollback. The attribute is an integer
// passed in the pointer argument, not an address.
void OdbcClient::SetAutocommit(bool on) {
  Check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
                          SQL_IS_UINTEGER),
        "SQLSetConnectAttr(AUTOCOMMIT)", SQL_HANDLE_DBC, dbc_);
}

void OdbcClient::Commit() {
  Check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), "SQLEndTran(COMMIT)", SQL_HANDLE_DBC, dbc_);
}

void OdbcClient::Rollback() {
  Check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), "SQLEndTran(ROLLBACK)", SQL_HANDLE_DBC,
        dbc_);
}

// For information types whose answer is text. The driver counts bytes for both the buffer and the
// answer, hence the halved length.
std::string OdbcClient::Info(SQLUSMALLINT info_type) {
  SQLWCHAR buf[512] = {};
  SQLSMALLINT len = 0;
  Check(SQLGetInfoW(dbc_, info_type, buf, sizeof buf, &len), "SQLGetInfo", SQL_HANDLE_DBC, dbc_);
  return ToUtf8(
      std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(len) / 2));
}

}  // namespace ortanvel::testing
