// One SQL Server connection over ODBC: driver choice, login, SET LOCK_TIMEOUT, disconnect.
#include "db/connection.h"

#include <algorithm>

#include "db/ascii.h"
#include "db/connection_detail.h"
#include "db/odbc_diagnostics.h"
#include "db/odbc_error.h"
#include "db/odbc_handle.h"
#include "db/temporary_dsn.h"
#include "db/text.h"

namespace ortanvel {
namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 15;

std::string EnvironmentVariableOf(std::string_view setting) {
  return "ORTANVEL_" + ascii::ToUpper(setting);
}

// The registered driver names. A name longer than the buffer makes the whole list be read again
// with room for it (a truncated entry cannot be asked for twice).
std::vector<std::string> InstalledDrivers(SQLHENV env) {
  std::u16string description(256, u'\0');
  SQLWCHAR attributes[256];  // not used: only the names are
  for (;;) {
    std::vector<std::string> names;
    std::size_t longest = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
      SQLSMALLINT description_length = 0, attributes_length = 0;
      const SQLRETURN rc =
          SQLDriversW(env, direction, reinterpret_cast<SQLWCHAR*>(description.data()),
                      static_cast<SQLSMALLINT>(description.size()), &description_length, attributes,
                      256, &attributes_length);
      if (!SQL_SUCCEEDED(rc)) break;
      const auto length = static_cast<std::size_t>(std::max<SQLSMALLINT>(description_length, 0));
      longest = std::max(longest, length);
      names.push_back(ToUtf8(
          std::u16string_view(description.data(), std::min(length, description.size() - 1))));
      direction = SQL_FETCH_NEXT;
    }
    if (longest < description.size()) return names;
    description.assign(longest + 1, u'\0');
  }
}

void Wipe(std::u16string& s) noexcept { std::fill(s.begin(), s.end(), u'\0'); }
void Wipe(std::string& s) noexcept { std::fill(s.begin(), s.end(), '\0'); }

}  // namespace

struct Connection::Impl {
  std::string name, server, database, username, application;
  std::optional<std::string> password;
  std::string password_setting = "password";
  int lock_timeout = 0;
  DriverOptions options;
  std::string refusal;

  EnvHandle env;
  DbcHandle dbc;
  bool connected = false;

  SQLHENV Environment() {
    if (env) return env.get();
    SQLHANDLE h = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
      throw OdbcError("The ODBC environment cannot be allocated.");
    EnvHandle owned(h);
    CheckOdbc(
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, h, "Setting ODBC 3");
    env = std::move(owned);
    return env.get();
  }

  std::string ChooseDriver() {
    if (!options.driver.empty()) return options.driver;
    const auto installed = InstalledDrivers(Environment());
    if (auto found = detail::NewestInstalledDriver(installed, detail::PlatformDriverPreference()))
      return *found;
    throw OdbcError(
        "No SQL Server ODBC driver is installed; install one or name a driver in the setting "
        "driver (" +
        EnvironmentVariableOf("driver") + ").");
  }

  void Login() {
    if (!refusal.empty()) throw OdbcError(refusal + ".");
    if (!password)
      throw OdbcError("The setting " + password_setting +
                      " is not set. Settings come from the file named by ORTANVEL_SETTINGS (else "
                      "the default settings file) and from the environment variable " +
                      EnvironmentVariableOf(password_setting) + ".");
    detail::LoginRequest request{ChooseDriver(), server,           database,    username,
                                 *password,      password_setting, application, options};
    detail::LoginPlan plan = detail::PlanLogin(request, TemporaryDsnAvailable());
    Wipe(request.password);

    SQLHANDLE h = nullptr;
    CheckOdbc(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &h), SQL_HANDLE_ENV, env.get(),
              "Allocating a connection");
    DbcHandle handle(h);
    SQLSetConnectAttrW(h, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    SQLRETURN rc;
    if (plan.through_dsn) {
      rc = ConnectThroughTemporaryDsn(h, plan.dsn_attributes, username, *password);
    } else {
      std::u16string text = ToUtf16(plan.connection_string);
      Wipe(plan.connection_string);
      rc = SQLDriverConnectW(h, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                             static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT);
      Wipe(text);
    }
    if (!SQL_SUCCEEDED(rc))
      throw ErrorFromHandle(
          SQL_HANDLE_DBC, h,
          "The login to server '" + server + "', database '" + database + "' failed.");
    // From here on every way out of this function disconnects before the handle is freed.
    handle.MarkConnected();
    SQLSetConnectAttrW(h, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (lock_timeout != 0) SetLockTimeout(h);
    dbc = std::move(handle);
    connected = true;
  }

  void SetLockTimeout(SQLHDBC h) {
    SQLHANDLE s = nullptr;
    CheckOdbc(SQLAllocHandle(SQL_HANDLE_STMT, h, &s), SQL_HANDLE_DBC, h, "Allocating a statement");
    StmtHandle stmt(s);
    std::u16string text = ToUtf16("SET LOCK_TIMEOUT " + std::to_string(lock_timeout));
    const SQLRETURN rc = SQLExecDirectW(s, reinterpret_cast<SQLWCHAR*>(text.data()),
                                        static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
      throw ErrorFromHandle(SQL_HANDLE_STMT, s, "SET LOCK_TIMEOUT failed.");
  }

  void Drop() noexcept {
    dbc.reset();
    connected = false;
  }
};

Connection::Connection(std::string component_name) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(component_name);
}

Connection::~Connection() { impl_->Drop(); }

void Connection::SetServer(std::string server) { impl_->server = std::move(server); }
const std::string& Connection::Server() const noexcept { return impl_->server; }
void Connection::SetDatabase(std::string database) { impl_->database = std::move(database); }
const std::string& Connection::Database() const noexcept { return impl_->database; }
void Connection::SetUsername(std::string username) { impl_->username = std::move(username); }
const std::string& Connection::Username() const noexcept { return impl_->username; }
void Connection::SetPassword(std::optional<std::string> password, std::string setting_name) {
  if (impl_->password) Wipe(*impl_->password);
  impl_->password = std::move(password);
  if (!setting_name.empty()) impl_->password_setting = std::move(setting_name);
}
void Connection::SetApplicationName(std::string name) { impl_->application = std::move(name); }
const std::string& Connection::ApplicationName() const noexcept { return impl_->application; }
void Connection::SetLockTimeout(int milliseconds) { impl_->lock_timeout = milliseconds; }
int Connection::LockTimeout() const noexcept { return impl_->lock_timeout; }
void Connection::SetDriverOptions(DriverOptions options) { impl_->options = std::move(options); }
void Connection::RefuseLogins(std::string reason) { impl_->refusal = std::move(reason); }

void Connection::Connect() {
  if (impl_->connected) return;
  impl_->Login();
}

void Connection::Disconnect() {
  if (!impl_->connected) return;
  const SQLRETURN rc = impl_->dbc.Disconnect();
  if (!SQL_SUCCEEDED(rc)) {
    OdbcError error = ErrorFromHandle(SQL_HANDLE_DBC, impl_->dbc.get(),
                                      "Closing the connection to server '" + impl_->server +
                                          "', database '" + impl_->database + "' failed.");
    impl_->Drop();
    throw error;
  }
  impl_->Drop();
}

bool Connection::Connected() const noexcept { return impl_->connected; }

void Connection::MarkLinkLost() noexcept { impl_->Drop(); }

SQLHDBC Connection::Handle() {
  Connect();
  return impl_->dbc.get();
}

const std::string& Connection::ComponentName() const noexcept { return impl_->name; }

}  // namespace ortanvel
