// A real SQL Server for the whole-program tests, named by the environment:
//   ORTANVEL_TEST_SERVER           host,port
//   ORTANVEL_TEST_SERVER_USER      an administrator login (creates databases and logins)
//   ORTANVEL_TEST_SERVER_PASSWORD  its password
// Unset, the tests that need it are skipped, saying so. The site fixture drops and creates the
// demo site's databases there and gives the site login CALDRIM the site's password and the
// sysadmin role: use a server kept for tests.
#pragma once

#include <optional>
#include <string>

#include "tests/support/site_server.h"

namespace ortanvel::testing {

struct RealServerLogin {
  std::string host;
  int port = 0;
  std::string user, password;
};

// The server the environment names; nullopt when ORTANVEL_TEST_SERVER is unset or empty. Throws
// std::runtime_error when it is set but malformed, or the login is missing.
std::optional<RealServerLogin> RealServerFromEnvironment();
// Why the real-server tests do not run here.
inline constexpr char kNoRealServer[] =
    "ORTANVEL_TEST_SERVER (host,port), ORTANVEL_TEST_SERVER_USER and "
    "ORTANVEL_TEST_SERVER_PASSWORD are not set: no real server to run against";

class RealServer final : public SiteServer {
 public:
  explicit RealServer(RealServerLogin login);

  std::string server() const override;
  void Exec(const std::string& database, const std::string& script) override;
  SqlRows Rows(const std::string& database, const std::string& select) override;

  // Drops the database if it is there and creates it empty.
  void Recreate(const std::string& database);
  // The login, with this password and the sysadmin role, made or reset.
  void SetLogin(const std::string& name, const std::string& password);
  // Babelfish for PostgreSQL: it departs from SQL Server in ways its tests name.
  bool babelfish() const noexcept { return babelfish_; }

 private:
  std::string ConnectionString(const std::string& database) const;

  RealServerLogin login_;
  bool babelfish_ = false;
};

}  // namespace ortanvel::testing
