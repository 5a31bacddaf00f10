// Parameters as the driver reads them: the values of the program's own statements (`:NAME`), and
// the generated parameters of a post's UPDATE, each with the buffers ODBC reads it from while the
// statement runs.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "db/odbc/odbc.h"
#include "db/odbc/query.h"
#include "db/tsql/row_update.h"

namespace ortanvel {

// A parameter's value and the buffers ODBC reads it from while the statement runs.
class QueryParam final : public Param {
 public:
  enum class Kind { Null, Text, LongText, Float };

  void SetAsString(std::string value) override;  // long text when it is past the short limit
  void SetAsLongText(std::string value) override;
  void SetAsFloat(double value) override;
  void SetNull() override;

  // Binds as marker `position`; `indicator` must live until the statement has run.
  void Bind(SQLHSTMT stmt, SQLUSMALLINT position, SQLLEN& indicator);

  // The value written as a T-SQL literal, for a statement that is not sent.
  std::string Literal() const;

 private:
  Kind kind_ = Kind::Null;
  std::u16string wide_;
  double number_ = 0;
};

// The parameters of one generated statement (the post's UPDATE) and the buffers ODBC reads them
// from, kept alive while it runs.
class Bindings {
 public:
  explicit Bindings(const std::vector<detail::UpdateParameter>& parameters);

  void BindAll(SQLHSTMT stmt);

 private:
  struct Slot {
    std::u16string wide;
    std::string bytes;
    double number = 0;
    SQLSMALLINT c_type = SQL_C_WCHAR, sql_type = SQL_WVARCHAR;
    SQLPOINTER data = nullptr;
    SQLLEN size = 0, indicator = 0;
    SQLULEN column_size = 1;
  };
  // A deque: the bound addresses stay put while more slots are added.
  std::deque<Slot> slots_;
};

// A generated parameter written as a T-SQL literal, for a statement that is not sent.
std::string LiteralOf(const detail::UpdateParameter& parameter);

}  // namespace ortanvel
