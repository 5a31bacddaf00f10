// Placeholder until the ODBC layer lands: every connect fails.
#include "db/connection.h"

#include "db/odbc_error.h"

namespace ortanvel {

struct Connection::Impl {
  std::string name, server, database, username, application;
  int lock_timeout = 0;
};

Connection::Connection(std::string component_name) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(component_name);
}
Connection::~Connection() = default;
void Connection::SetServer(std::string server) { impl_->server = std::move(server); }
const std::string& Connection::Server() const noexcept { return impl_->server; }
void Connection::SetDatabase(std::string database) { impl_->database = std::move(database); }
const std::string& Connection::Database() const noexcept { return impl_->database; }
void Connection::SetUsername(std::string username) { impl_->username = std::move(username); }
const std::string& Connection::Username() const noexcept { return impl_->username; }
void Connection::SetPassword(std::optional<std::string>, std::string) {}
void Connection::SetApplicationName(std::string name) { impl_->application = std::move(name); }
const std::string& Connection::ApplicationName() const noexcept { return impl_->application; }
void Connection::SetLockTimeout(int milliseconds) { impl_->lock_timeout = milliseconds; }
int Connection::LockTimeout() const noexcept { return impl_->lock_timeout; }
void Connection::SetDriverOptions(DriverOptions) {}
void Connection::Connect() { throw OdbcError("not implemented"); }
void Connection::Disconnect() {}
bool Connection::Connected() const noexcept { return false; }
SQLHDBC Connection::Handle() { throw OdbcError("not implemented"); }
const std::string& Connection::ComponentName() const noexcept { return impl_->name; }

}  // namespace ortanvel
