// One SQL Server connection over ODBC: driver choice, login, disconnect, and the live session
// the data layer's requests reach through db/odbc/session.h.
#include "db/odbc/connection.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "db/ascii.h"
#include "db/odbc/cancellation.h"
#include "db/odbc/diagnostics.h"
#include "db/odbc/error.h"
#include "db/odbc/handle.h"
#include "db/odbc/link_socket.h"
#include "db/odbc/login_plan.h"
#include "db/odbc/request_head.h"
#include "db/odbc/session.h"
#include "db/odbc/temporary_dsn.h"
#include "db/text.h"

namespace ortanvel {
namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 15;

std::string EnvironmentVariableOf(std::string_view setting) {
  return "ORTANVEL_" + ascii::ToUpper(setting);
}

// A registered driver: its name and the library its registration names (Driver=...), empty when
// the driver manager does not say.
struct InstalledDriver {
  std::string name;
  std::string library;
};

// The value of `key` in a driver manager's attribute list: "key=value" pairs, each ended by a NUL.
std::string AttributeValue(std::u16string_view attributes, std::string_view key) {
  while (!attributes.empty() && attributes.front() != u'\0') {
    const auto end = std::min(attributes.find(u'\0'), attributes.size());
    const std::string pair = ToUtf8(attributes.substr(0, end));
    const auto equals = pair.find('=');
    if (equals != std::string::npos && ascii::EqualsNoCase(pair.substr(0, equals), key))
      return pair.substr(equals + 1);
    attributes.remove_prefix(std::min(end + 1, attributes.size()));
  }
  return {};
}

// The registered drivers. A name or an attribute list longer than its buffer makes the whole list
// be read again with room for it (a truncated entry cannot be asked for twice).
std::vector<InstalledDriver> InstalledDrivers(SQLHENV env) {
  constexpr std::size_t kMaxChars = 32767;  // what an SQLSMALLINT length can say
  std::u16string description(256, u'\0');
  std::u16string attributes(1024, u'\0');
  for (;;) {
    std::vector<InstalledDriver> drivers;
    std::size_t longest_name = 0, longest_attributes = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
      SQLSMALLINT description_length = 0, attributes_length = 0;
      std::fill(attributes.begin(), attributes.end(), u'\0');
      const SQLRETURN rc =
          SQLDriversW(env, direction, reinterpret_cast<SQLWCHAR*>(description.data()),
                      static_cast<SQLSMALLINT>(description.size()), &description_length,
                      reinterpret_cast<SQLWCHAR*>(attributes.data()),
                      static_cast<SQLSMALLINT>(attributes.size()), &attributes_length);
      if (!SQL_SUCCEEDED(rc)) break;
      const auto length = static_cast<std::size_t>(std::max<SQLSMALLINT>(description_length, 0));
      longest_name = std::max(longest_name, length);
      longest_attributes =
          std::max(longest_attributes,
                   static_cast<std::size_t>(std::max<SQLSMALLINT>(attributes_length, 0)));
      drivers.push_back(
          {ToUtf8(
               std::u16string_view(description.data(), std::min(length, description.size() - 1))),
           AttributeValue(std::u16string_view(attributes.data(), attributes.size() - 1),
                          "Driver")});
      direction = SQL_FETCH_NEXT;
    }
    const bool names_fit = longest_name < description.size() || description.size() >= kMaxChars;
    const bool attributes_fit =
        longest_attributes < attributes.size() || attributes.size() >= kMaxChars;
    if (names_fit && attributes_fit) return drivers;
    if (!names_fit) description.assign(std::min(longest_name + 1, kMaxChars), u'\0');
    if (!attributes_fit) attributes.assign(std::min(longest_attributes + 1, kMaxChars), u'\0');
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
  Cancellation* cancellation = nullptr;
  int link_socket = -1;           // the TCP socket of the link, when noted
  std::uint64_t link_number = 0;  // counts the logins
  std::function<void()> after_login;

  EnvHandle env;
  DbcHandle dbc;
  bool connected = false;
  RequestHead head;  // what travels in front of the session's next request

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

  // The driver to log in with and the library its registration names (empty when unknown).
  InstalledDriver ChooseDriver() {
    const auto installed = InstalledDrivers(Environment());
    const auto library_of = [&](const std::string& wanted) {
      for (const auto& driver : installed)
        if (ascii::EqualsNoCase(driver.name, wanted)) return driver.library;
      return std::string();
    };
    if (!options.driver.empty()) return {options.driver, library_of(options.driver)};
    std::vector<std::string> names;
    for (const auto& driver : installed) names.push_back(driver.name);
    if (auto found = detail::NewestInstalledDriver(names, detail::PlatformDriverPreference()))
      return {*found, library_of(*found)};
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
    const InstalledDriver driver = ChooseDriver();
    detail::LoginRequest request{driver.name,      server,      database, username,      *password,
                                 password_setting, application, options,  driver.library};
    detail::LoginPlan plan = detail::PlanLogin(request, TemporaryDsnAvailable());
    Wipe(request.password);

    SQLHANDLE h = nullptr;
    CheckOdbc(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &h), SQL_HANDLE_ENV, env.get(),
              "Allocating a connection");
    DbcHandle handle(h);
    // With a deadline, a login that does not return ends just after it (then refused by Connect).
    SQLULEN login_timeout = kLoginTimeoutSeconds;
    if (cancellation != nullptr && cancellation->SecondsLeft())
      login_timeout =
          std::min(login_timeout, static_cast<SQLULEN>(*cancellation->SecondsLeft() + 1));
    SQLSetConnectAttrW(h, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(login_timeout), 0);
    // With a deadline the link's socket is noted: the one TCP socket the login adds.
    const bool note_socket = cancellation != nullptr && cancellation->SecondsLeft().has_value();
    const std::set<int> sockets_before = note_socket ? OpenTcpSockets() : std::set<int>{};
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
    // A new session is in autocommit mode already: switching it on would cost a request.
    link_socket = -1;
    if (note_socket) {
      std::vector<int> added;
      for (const int socket : OpenTcpSockets())
        if (!sockets_before.contains(socket)) added.push_back(socket);
      if (added.size() == 1) link_socket = added.front();
    }
    dbc = std::move(handle);
    connected = true;
    ++link_number;
    head.NewSession(lock_timeout);
  }

  void Drop() noexcept {
    dbc.reset();
    connected = false;
    head.Clear();
    link_socket = -1;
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
void Connection::SetLockTimeout(int milliseconds) {
  impl_->lock_timeout = milliseconds;
  impl_->head.SetLockTimeout(milliseconds);
}
int Connection::LockTimeout() const noexcept { return impl_->lock_timeout; }
void Connection::SetDriverOptions(DriverOptions options) { impl_->options = std::move(options); }
void Connection::RefuseLogins(std::string reason) { impl_->refusal = std::move(reason); }

void Connection::SetCancellation(Cancellation* cancellation) noexcept {
  impl_->cancellation = cancellation;
}
Cancellation* Connection::GetCancellation() const noexcept { return impl_->cancellation; }

void Connection::SetAfterLogin(std::function<void()> step) { impl_->after_login = std::move(step); }

void Connection::Connect() {
  if (impl_->connected) return;
  LogIn();
  if (!impl_->after_login) return;
  try {
    impl_->after_login();
  } catch (...) {
    impl_->Drop();
    throw;
  }
}

void Connection::LogIn() {
  Cancellation* cancellation = impl_->cancellation;
  if (cancellation == nullptr) {
    impl_->Login();
    return;
  }
  // A login cannot be cancelled; its time-out bounds it, and one that ends after the cancel is
  // undone, so that nothing runs on it.
  cancellation->ThrowIfCancelled();
  try {
    impl_->Login();
  } catch (...) {
    cancellation->ThrowIfCancelled();
    throw;
  }
  if (cancellation->Cancelled()) {
    impl_->Drop();
    cancellation->ThrowIfCancelled();
  }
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

const std::string& Connection::ComponentName() const noexcept { return impl_->name; }

struct ConnectionSession {
  static Connection::Impl& Of(Connection& connection) noexcept { return *connection.impl_; }
  static const Connection::Impl& Of(const Connection& connection) noexcept {
    return *connection.impl_;
  }
};

namespace session {

SQLHDBC Handle(Connection& connection) {
  connection.Connect();
  auto& impl = ConnectionSession::Of(connection);
  impl.head.Settle(connection, impl.dbc.get());
  return impl.dbc.get();
}

SQLHDBC HandleLeavingPending(Connection& connection) {
  connection.Connect();
  return ConnectionSession::Of(connection).dbc.get();
}

CarriedHead TakeHead(Connection& connection, std::string_view body, bool with_parameters) {
  auto& impl = ConnectionSession::Of(connection);
  if (!impl.connected) return {};
  return impl.head.TakeFor(connection, impl.dbc.get(), body, with_parameters);
}

void HeadAnswered(Connection& connection, const CarriedHead& head, bool failed) noexcept {
  ConnectionSession::Of(connection).head.Answered(head, failed);
}

bool TransactionOpeningPending(const Connection& connection) noexcept {
  const auto& impl = ConnectionSession::Of(connection);
  return impl.connected && impl.head.OpeningPending();
}

void OpenTransactionWithNextRequest(Connection& connection, std::string opening) {
  connection.Connect();
  ConnectionSession::Of(connection).head.OpenTransaction(std::move(opening));
}

void CancelTransactionOpening(Connection& connection) noexcept {
  ConnectionSession::Of(connection).head.CancelOpening();
}

int LinkSocket(const Connection& connection) noexcept {
  return ConnectionSession::Of(connection).link_socket;
}

std::uint64_t LinkNumber(const Connection& connection) noexcept {
  return ConnectionSession::Of(connection).link_number;
}

}  // namespace session
}  // namespace ortanvel
