// The stand-in's SQL engine in-process: statements against SQLite files, their rows, types and
// SQL Server errors.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "db/contract.h"
#include "tools/standin/engine.h"

namespace {

using standin::ColumnInfo;
using standin::Engine;
using standin::Parameter;
using standin::Session;
using standin::SqlType;
using standin::StatementResult;
using standin::Value;

// Puts the running test's suite and name, `name` and the process id into the path, so tests in
// separate processes do not share files. It needs a running test, because current_test_info() is
// null outside one. The path is only cleared here, not created.
std::filesystem::path FreshDir(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string id = std::string(info->test_suite_name()) + "_" + info->name() + "_" + name;
  for (char& c : id) {
    // A slash in a parameterized test's name would otherwise add a directory level. The cast is
    // needed because std::isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  auto dir = std::filesystem::temp_directory_path() /
             ("standin_engine_" + id + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  return dir;
}

// A null and the string "NULL" render alike, and a double gets six decimals (1.5 becomes
// "1.500000"), so expectations must be written in that form.
std::string Text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  const auto& b = std::get<std::vector<std::uint8_t>>(v);
  std::string hex = "0x";
  static const char* digits = "0123456789ABCDEF";
  for (auto c : b) {
    // High half first: the byte 0x4F gives 4 and 15, hence "4F".
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Rows as "a|b|c" lines, for compact expectations.
std::vector<std::string> Lines(const StatementResult& r) {
  std::vector<std::string> out;
  // A statement without a result set gives the same empty list as one that found no rows.
  if (!r.result) return out;
  for (const auto& row : r.result->rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + Text(row[i]);
    out.push_back(line);
  }
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshDir("data");
    engine_ = std::make_unique<Engine>(dir_);
    engine_->CreateDatabase("QLM_LOCAL_DADOS");
    engine_->CreateDatabase("QLM_LOCAL_DICIONARIO");
    session_ = std::make_unique<Session>(*engine_, "QLM_LOCAL_DADOS");
  }
  void TearDown() override {
    // The session was built on *engine_, so it goes first, and the files are deleted only once
    // both are gone.
    session_.reset();
    engine_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The last result of a batch that must succeed.
  StatementResult Ok(const std::string& sql, const std::vector<Parameter>& params = {}) {
    auto results = session_->ExecuteBatch(sql, params);
    EXPECT_FALSE(results.empty()) << sql;
    // EXPECT_FALSE does not leave the function, and ASSERT cannot be used where a value is
    // returned, so this return keeps back() off an empty vector.
    if (results.empty()) return {};
    for (const auto& r : results) {
      EXPECT_FALSE(r.error) << sql << "\n -> " << r.error->number << " " << r.error->message;
    }
    return results.back();
  }

  standin::SqlError Fails(const std::string& sql, const std::vector<Parameter>& params = {}) {
    auto results = session_->ExecuteBatch(sql, params);
    EXPECT_FALSE(results.empty()) << sql;
    if (results.empty() || !results.back().error) {
      ADD_FAILURE() << "expected an error from: " << sql;
      return {};
    }
    return *results.back().error;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
};

// The session is on QLM_LOCAL_DADOS while the table lives in the other database, so each statement
// must resolve the database part of the name, with the schema left out (`..`) or given (`.dbo.`).
TEST_F(EngineTest, CreateInsertSelectAcrossDatabases) {
  Ok("CREATE TABLE QLM_LOCAL_DICIONARIO..INSTRUCOES_SQL ( SQL VARCHAR(50) PRIMARY KEY, "
     "INSTRUCOES NTEXT )");
  auto ins =
      Ok("INSERT INTO QLM_LOCAL_DICIONARIO.dbo.INSTRUCOES_SQL ( SQL , INSTRUCOES ) VALUES "
         "( 'SYNC_A' , N'Ação 1' ), ( 'SYNCX1' , 'two' ), ( 'LOOKUP_B', 'three' )");
  EXPECT_EQ(ins.row_count, 3);
  auto r = Ok(std::string(ortanvel::contract::kLocalSyncInstructionsSql) + " ORDER BY SQL");
  // LOOKUP_B is filtered out. '_' has to sort before 'X', which plain byte order would reverse
  // (0x5F against 0x58).
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"Ação 1|SYNC_A", "two|SYNCX1"}));
  ASSERT_EQ(r.result->columns.size(), 2u);
  EXPECT_EQ(r.result->columns[0].type, SqlType::NText);
  EXPECT_EQ(r.result->columns[0].table, "INSTRUCOES_SQL");
  EXPECT_EQ(r.result->columns[1].type, SqlType::VarChar);
  // The declared length, not that of the longest value stored, which has 6 characters.
  EXPECT_EQ(r.result->columns[1].length, 50);
}

}  // namespace
