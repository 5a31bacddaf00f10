// The real server of the whole-program tests, reached as an administrator through FreeTDS.
#include "tests/support/real_server.h"

#include <cstdlib>
#include <stdexcept>

#include "db/tsql/splitter.h"
#include "tests/support/odbc_client.h"
#include "tests/support/sql_literal.h"

namespace ortanvel::testing {
namespace {

// Finds the test server through environment variables and works on it as its administrator.
// RealServerFromEnvironment yields the login that RealServer keeps, and each Exec or Rows call
// opens its own connection from it, so no session state lasts between calls. Recreate and SetLogin
// build their statements as text and run them in master.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A closing bracket inside the name is doubled: a]b becomes [a]]b].
std::string Quoted(const std::string& name) {
  std::string out = "[";
  for (const char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  return out + "]";
}

}  // namespace

std::optional<RealServerLogin> RealServerFromEnvironment() {
  const std::string server = Environment("ORTANVEL_TEST_SERVER");
  if (server.empty()) return std::nullopt;
  RealServerLogin login;
  // Splits at the last comma: "db1,1433" gives host "db1" and port 1433. A comma in first place
  // would leave the host empty and is refused.
  const auto comma = server.rfind(',');
  if (comma == std::string::npos || comma == 0)
    throw std::runtime_error("ORTANVEL_TEST_SERVER must be host,port: " + server);
  login.host = server.substr(0, comma);
  try {
    // std::stoi throws when there is no number or it is out of range; both end in the same message
    // as a missing comma.
    login.port = std::stoi(server.substr(comma + 1));
  } catch (const std::exception&) {
    throw std::runtime_error("ORTANVEL_TEST_SERVER must be host,port: " + server);
  }
  login.user = Environment("ORTANVEL_TEST_SERVER_USER");
  login.password = Environment("ORTANVEL_TEST_SERVER_PASSWORD");
  if (login.user.empty() || login.password.empty())
    throw std::runtime_error(
        "ORTANVEL_TEST_SERVER is set: ORTANVEL_TEST_SERVER_USER and "
        "ORTANVEL_TEST_SERVER_PASSWORD must name its administrator login");
  return login;
}

// Connects at once to read the version, so an unreachable server or a refused login throws here.
RealServer::RealServer(RealServerLogin login) : login_(std::move(login)) {
  const SqlRows version = Rows("master", "SELECT @@VERSION");
  babelfish_ =
      !version.empty() && version[0].at(0).value_or("").find("Babelfish") != std::string::npos;
}

std::string RealServer::server() const { return login_.host + "," + std::to_string(login_.port); }

// FreeTDS takes the host and the port apart.
std::string RealServer::ConnectionString(const std::string& database) const {
  // The braces let the password and the database name hold punctuation. FreeTDS ends a braced
  // value at the first "};", so neither may contain that pair.
  return "Driver=FreeTDS;Server=" + login_.host + ";Port=" + std::to_string(login_.port) +
         ";TDS_Version=7.4;ClientCharset=UTF-8;UID=" + login_.user + ";PWD={" + login_.password +
         "};Database={" + database + "};APP=ortanvel-tests";
}

// All batches share one connection, so temporary tables and SET options carry over. The first
// failing batch throws and the rest do not run.
void RealServer::Exec(const std::string& database, const std::string& script) {
  OdbcClient client(ConnectionString(database));
  for (const std::string& batch : ScriptBatches(script)) client.Execute(batch);
}

// Rows of several result sets are joined in order, without their column names.
SqlRows RealServer::Rows(const std::string& database, const std::string& select) {
  OdbcClient client(ConnectionString(database));
  SqlRows rows;
  for (auto& result : client.Execute(select))
    for (auto& row : result.rows) rows.push_back(std::move(row));
  return rows;
}

// The name is needed both as a string for DB_ID and as a bracketed identifier. Dropping fails
// while another session is using the database.
void RealServer::Recreate(const std::string& database) {
  Exec("master",
       "IF DB_ID(" + NLiteral(database) + ") IS NOT NULL DROP DATABASE " + Quoted(database));
  Exec("master", "CREATE DATABASE " + Quoted(database));
}

void RealServer::SetLogin(const std::string& name, const std::string& password) {
  // An existing login is altered, not dropped, so it keeps its identity and only its password is
  // reset.
  const SqlRows found =
      Rows("master", "SELECT name FROM sys.server_principals WHERE name = " + NLiteral(name));
  Exec("master", (found.empty() ? "CREATE LOGIN " : "ALTER LOGIN ") + Quoted(name) +
                     " WITH PASSWORD = " + NLiteral(password));
  Exec("master", "ALTER SERVER ROLE sysadmin ADD MEMBER " + Quoted(name));
}

}  // namespace ortanvel::testing
