// A connection of the data layer to a private stand-in, through unixODBC and the FreeTDS driver,
// for the tests of the ODBC units: the stand-in with one database DADOS and the site login, the
// connection configured as a run configures it, and what the stand-in received.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/odbc/connection.h"
#include "db/odbc/query.h"
#include "tests/support/standin_fixture.h"

namespace ortanvel::testing {

// 31 characters of the shipped form; distinctive enough to scan any text for.
inline constexpr const char* kPassword = "Qz7vK2mW9pR4tX8nB3cL6hJ1dF5gS0!";
inline constexpr const char* kApplication = "Sincronização QLM_LOCAL";

inline std::vector<JournalEntry> Events(const Standin& standin, const std::string& event) {
  std::vector<JournalEntry> out;
  for (auto& e : standin.Journal())
    if (e.event == event) out.push_back(std::move(e));
  return out;
}

inline std::vector<std::string> UpdateTexts(const Standin& standin) {
  std::vector<std::string> out;
  for (const auto& e : Events(standin, "rpc"))
    if (e.text.starts_with("UPDATE")) out.push_back(e.text);
  return out;
}

// The counts a post made of the rows its condition matches.
inline std::vector<std::string> CountTexts(const Standin& standin) {
  std::vector<std::string> out;
  for (const auto& e : Events(standin, "rpc"))
    if (e.text.starts_with("SELECT COUNT(*)")) out.push_back(e.text);
  return out;
}

// What the driver asked of the server's transactions (begin, commit, rollback).
inline std::vector<std::string> TransactionOps(const Standin& standin) {
  std::vector<std::string> out;
  for (const auto& e : Events(standin, "tm")) out.push_back(e.op);
  return out;
}

inline void Configure(Connection& c, const Standin& standin, const std::string& database,
                      std::optional<std::string> password = std::string(kPassword)) {
  c.SetServer(standin.server());
  c.SetDatabase(database);
  c.SetUsername("CALDRIM");
  c.SetPassword(std::move(password), "site_password");
  c.SetApplicationName(kApplication);
  c.SetLockTimeout(20000);
}

class ConnectionFixture : public ::testing::Test {
 protected:
  ConnectionFixture() : standin_(StandinConfig{{{"CALDRIM", kPassword}}, {"DADOS"}, {}}) {
    Configure(connection_, standin_, "DADOS");
  }
  // A query on the test's connection, opened (or executed) on `sql`.
  std::unique_ptr<Query> Opened(const std::string& sql) {
    auto q = std::make_unique<Query>(connection_);
    q->SetSQL(sql);
    q->Open();
    return q;
  }
  void Exec(const std::string& sql) {
    Query q(connection_);
    q.SetSQL(sql);
    q.Execute();
  }
  std::vector<std::vector<std::optional<std::string>>> Rows(const std::string& select) {
    return standin_.Rows("DADOS", select);
  }

  Standin standin_;
  Connection connection_{"Dados"};
};

}  // namespace ortanvel::testing
