// Parameters as the driver reads them.
#include "db/odbc/parameters.h"

#include <algorithm>

#include "db/odbc/diagnostics.h"
#include "db/text.h"
#include "db/tsql/statement_text.h"

namespace ortanvel {

using detail::kShortTextLimit;

// The limit is checked on the UTF-16 length, after conversion, so it counts code units and not the
// bytes of `value`. A text of exactly `kShortTextLimit` units still binds as short text.
void QueryParam::SetAsString(std::string value) {
  wide_ = ToUtf16(value);
  kind_ = wide_.size() <= kShortTextLimit ? Kind::Text : Kind::LongText;
}
void QueryParam::SetAsLongText(std::string value) {
  wide_ = ToUtf16(value);
  kind_ = Kind::LongText;
}
// `wide_` keeps any earlier text: `kind_` alone decides which buffer Bind and Literal read.
void QueryParam::SetAsFloat(double value) {
  number_ = value;
  kind_ = Kind::Float;
}
void QueryParam::SetNull() {
  wide_.clear();
  kind_ = Kind::Null;
}

// ODBC keeps the addresses of `number_`, `wide_` and `indicator` and reads them when the statement
// executes, so the parameter must be neither set again nor destroyed between this call and the end
// of the run.
void QueryParam::Bind(SQLHSTMT stmt, SQLUSMALLINT position, SQLLEN& indicator) {
  SQLRETURN rc;
  switch (kind_) {
    case Kind::Float:
      indicator = 0;
      rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                            &number_, 0, &indicator);
      break;
    case Kind::Text:
    case Kind::LongText: {
      // The column size counts UTF-16 units, the indicator bytes: "abc" gives 3 and 6. An empty
      // text gives 1 and 0, since a column size of zero can be refused for a variable-length type;
      // the indicator of 0 still sends it as empty, not as null.
      const SQLULEN chars = std::max<SQLULEN>(wide_.size(), 1);
      indicator = static_cast<SQLLEN>(wide_.size() * sizeof(char16_t));
      rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_WCHAR,
                            kind_ == Kind::Text ? SQL_WVARCHAR : SQL_WLONGVARCHAR, chars, 0,
                            wide_.data(), indicator, &indicator);
      break;
    }
    case Kind::Null:
    default:
      // The indicator alone makes the value null; the type and the size of 1 only complete the
      // call.
      indicator = SQL_NULL_DATA;
      rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                            wide_.data(), 0, &indicator);
      break;
  }
  CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "Binding a parameter");
}

std::string QueryParam::Literal() const {
  switch (kind_) {
    case Kind::Float:
      return detail::FloatText(number_);
    case Kind::Text:
    case Kind::LongText:
      return detail::TextLiteral(ToUtf8(wide_));
    case Kind::Null:
    default:
      return "NULL";
  }
}

// Each slot is filled in place because `data` points into the slot itself; a copy of a slot would
// still point at the original's buffers.
Bindings::Bindings(const std::vector<detail::UpdateParameter>& parameters) {
  using Type = detail::UpdateParameter::Type;
  for (const auto& p : parameters) {
    Slot& slot = slots_.emplace_back();
    switch (p.type) {
      case Type::kText:
      case Type::kLongText:
        slot.wide = ToUtf16(p.value);
        slot.c_type = SQL_C_WCHAR;
        slot.sql_type = p.type == Type::kText ? SQL_WVARCHAR : SQL_WLONGVARCHAR;
        slot.data = slot.wide.data();
        slot.size = static_cast<SQLLEN>(slot.wide.size() * sizeof(char16_t));
        slot.column_size = std::max<SQLULEN>(slot.wide.size(), 1);
        break;
      case Type::kVarBinary:
      case Type::kLongVarBinary:
        // Binary values are taken byte for byte, with no UTF-16 conversion, so size and column
        // size are both in bytes.
        slot.bytes = p.value;
        slot.c_type = SQL_C_BINARY;
        slot.sql_type = p.type == Type::kVarBinary ? SQL_VARBINARY : SQL_LONGVARBINARY;
        slot.data = slot.bytes.data();
        slot.size = static_cast<SQLLEN>(slot.bytes.size());
        slot.column_size = std::max<SQLULEN>(slot.bytes.size(), 1);
        break;
      case Type::kFloat:
        slot.number = p.number;
        slot.c_type = SQL_C_DOUBLE;
        slot.sql_type = SQL_DOUBLE;
        slot.data = &slot.number;
        slot.size = 0;
        slot.column_size = 15;
        break;
    }
    slot.indicator = slot.size;
  }
}

// Markers count from 1 in the order of the constructor's vector, which must match the order of the
// markers in the SQL.
void Bindings::BindAll(SQLHSTMT stmt) {
  SQLUSMALLINT n = 0;
  for (Slot& slot : slots_)
    CheckOdbc(SQLBindParameter(stmt, ++n, SQL_PARAM_INPUT, slot.c_type, slot.sql_type,
                               slot.column_size, 0, slot.data, slot.size, &slot.indicator),
              SQL_HANDLE_STMT, stmt, "Binding a parameter");
}

std::string LiteralOf(const detail::UpdateParameter& p) {
  using Type = detail::UpdateParameter::Type;
  switch (p.type) {
    case Type::kVarBinary:
    case Type::kLongVarBinary:
      return detail::BinaryLiteral(p.value);
    case Type::kFloat:
      return detail::FloatText(p.number);
    case Type::kText:
    case Type::kLongText:
    default:
      return detail::TextLiteral(p.value);
  }
}

}  // namespace ortanvel
