// Placeholder until the ODBC layer lands.
#include "db/query.h"

#include "db/odbc_error.h"

namespace ortanvel {

struct Query::Impl {
  explicit Impl(Connection& c) : connection(c) {}
  Connection& connection;
  std::vector<std::string> lines;
};

Query::Query(Connection& connection) : impl_(std::make_unique<Impl>(connection)) {}
Query::~Query() = default;
Connection& Query::GetConnection() noexcept { return impl_->connection; }
void Query::SetSQL(std::string text) { impl_->lines = {std::move(text)}; }
void Query::ClearSQL() { impl_->lines.clear(); }
void Query::AddLine(std::string line) { impl_->lines.push_back(std::move(line)); }
void Query::SetStoredText(std::string text) { impl_->lines = {std::move(text)}; }
std::string Query::Text() const {
  std::string text;
  for (const auto& line : impl_->lines) text += line + "\r\n";
  return text;
}
Param& Query::ParamByName(std::string_view) { throw OdbcError("not implemented"); }
void Query::Open() { impl_->connection.Connect(); }
void Query::Execute() { impl_->connection.Connect(); }
void Query::Close() {}
bool Query::Active() const noexcept { return false; }
void Query::First() {}
void Query::Next() {}
bool Query::Eof() const { return true; }
std::size_t Query::RecordCount() const { return 0; }
std::size_t Query::FieldCount() const { return 0; }
Field& Query::FieldByName(std::string_view) { throw OdbcError("not implemented"); }
Field& Query::Fields(std::size_t) { throw OdbcError("not implemented"); }
bool Query::Locate(std::string_view, std::string_view) { return false; }
void Query::Edit() { throw OdbcError("not implemented"); }
void Query::Post() { throw OdbcError("not implemented"); }

}  // namespace ortanvel
