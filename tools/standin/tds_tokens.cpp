// Encoding of reply tokens and of result columns per SQL Server type.
#include "tools/standin/tds_tokens.h"

#include <cstring>

#include "tools/standin/tds_text.h"
#include "tools/standin/tds_values.h"

namespace standin {
namespace {

// Serialises reply tokens one after another into a single byte buffer, turning engine values into
// the wire form of their column. WireOf() picks type, size and framing for a column, and both the
// metadata and the rows rely on it, so they must be given the same column list. Result() ensures
// this by widening a copy of the columns first, then writing the metadata and the rows from that
// copy. Tokens of variable size carry a length that is computed up front or patched in once the
// body is written.
constexpr std::uint8_t kTypeIntN = 0x26, kTypeBitN = 0x68, kTypeFltN = 0x6D, kTypeNumericN = 0x6C,
                       kTypeDateTimeN = 0x6F, kTypeBigVarChar = 0xA7, kTypeNVarChar = 0xE7,
                       kTypeText = 0x23, kTypeNText = 0x63, kTypeBigBinary = 0xAD,
                       kTypeBigVarBinary = 0xA5, kTypeBigChar = 0xAF, kTypeNChar = 0xEF;

// Largest non-max lengths on the wire, in bytes.
constexpr int kMaxShortBytes = 8000;

// What goes on the wire for a column: the TDS type and its declared byte length.
struct Wire {
  std::uint8_t type = 0;
  int bytes = 0;     // INTN/FLTN size; USHORTLEN max length
  bool plp = false;  // (n)varchar(max), varbinary(max)
};

// Depends on the column alone, never on a value, so ColMetadata() and Row() reach the same answer
// when called separately.
Wire WireOf(const ColumnInfo& c) {
  switch (c.type) {
    case SqlType::Int:
      return {kTypeIntN, 4};
    case SqlType::SmallInt:
      return {kTypeIntN, 2};
    case SqlType::TinyInt:
      return {kTypeIntN, 1};
    case SqlType::BigInt:
      return {kTypeIntN, 8};
    case SqlType::Bit:
      return {kTypeBitN, 1};
    case SqlType::Float:
      return {kTypeFltN, 8};
    case SqlType::Numeric:
      // An unset precision counts as 18, which gives 9 bytes. ColMetadata() announces the same
      // default.
      return {kTypeNumericN, NumericSize(c.precision > 0 ? c.precision : 18)};
    case SqlType::DateTime:
      return {kTypeDateTimeN, 8};
    case SqlType::Char:
      return {kTypeBigChar, c.length > 0 ? c.length : 1};
    case SqlType::NChar:
      // National lengths count UTF-16 units, so the byte length is double; an unset length is
      // declared as one character.
      return {kTypeNChar, c.length > 0 ? c.length * 2 : 2};
    case SqlType::VarChar:
      // A negative length means max. A length above 8000 also takes the chunked form, because the
      // short form cannot declare it.
      if (c.length < 0 || c.length > kMaxShortBytes) return {kTypeBigVarChar, 0xFFFF, true};
      return {kTypeBigVarChar, c.length > 0 ? c.length : 1};
    case SqlType::NVarChar:
      // The limit is in bytes: 4000 characters make 8000 and stay short, 4001 make 8002 and go
      // chunked.
      if (c.length < 0 || c.length * 2 > kMaxShortBytes) return {kTypeNVarChar, 0xFFFF, true};
      return {kTypeNVarChar, c.length > 0 ? c.length * 2 : 2};
    case SqlType::Text:
      return {kTypeText, 0x7FFFFFFF};
    case SqlType::NText:
      return {kTypeNText, 0x7FFFFFFF};
    case SqlType::Binary:
      // The fixed binary type has no max form, so an oversized column is sent as varbinary(max).
      if (c.length < 0 || c.length > kMaxShortBytes) return {kTypeBigVarBinary, 0xFFFF, true};
      return {kTypeBigBinary, c.length > 0 ? c.length : 1};
    case SqlType::VarBinary:
      if (c.length < 0 || c.length > kMaxShortBytes) return {kTypeBigVarBinary, 0xFFFF, true};
      return {kTypeBigVarBinary, c.length > 0 ? c.length : 1};
  }
  return {kTypeNVarChar, 0xFFFF, true};
}

// Gives the value's bytes without length or padding. Text columns accept any value through its
// text form; binary columns take raw bytes, or the bytes of a string unconverted, and throw for
// numbers. NULL must be handled before the call, since a text column would turn it into an empty
// string.
Bytes BytesOf(const ColumnInfo& c, const Value& v) {
  switch (c.type) {
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::Text:
      return Utf8ToCp1252(ValueAsText(v));
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::NText:
      return Utf8ToUtf16Le(ValueAsText(v));
    default:
      if (auto p = std::get_if<std::vector<std::uint8_t>>(&v)) return *p;
      if (auto p = std::get_if<std::string>(&v)) return Bytes(p->begin(), p->end());
      throw ValueError("column " + c.name + " holds a value that is not binary");
  }
}

}  // namespace

void TokenWriter::EnvChange(std::uint8_t type, std::string_view new_value,
                            std::string_view old_value) {
  w_.U8(0xE3);
  // Remembers where the length goes. It counts what follows it, so the final size is reduced by
  // this offset and by the two length bytes themselves.
  const std::size_t at = w_.size();
  w_.U16(0);
  w_.U8(type);
  w_.BVarchar(new_value);
  w_.BVarchar(old_value);
  w_.PatchU16(at, w_.size() - at - 2);
}

void TokenWriter::EnvChangeBytes(std::uint8_t type, const Bytes& new_value,
                                 const Bytes& old_value) {
  w_.U8(0xE3);
  // The 3 covers the type byte and the two one-byte lengths: an 8-byte new value with an empty old
  // one gives 11. Each value must stay within 255 bytes for its length to fit.
  w_.U16(static_cast<unsigned>(3 + new_value.size() + old_value.size()));
  w_.U8(type);
  w_.U8(static_cast<unsigned>(new_value.size()));
  w_.Append(new_value);
  w_.U8(static_cast<unsigned>(old_value.size()));
  w_.Append(old_value);
}

void TokenWriter::Message(std::uint8_t token, const Diagnostic& d) {
  w_.U8(token);
  const std::size_t at = w_.size();
  w_.U16(0);
  w_.U32(static_cast<std::uint32_t>(d.number));
  w_.U8(d.state);
  w_.U8(d.severity);
  // The message text has a two-byte length; the server and procedure names have one-byte lengths
  // and must be short.
  w_.UsVarchar(d.message);
  w_.BVarchar(d.server);
  w_.BVarchar(d.procedure);
  w_.U32(static_cast<std::uint32_t>(d.line));
  w_.PatchU16(at, w_.size() - at - 2);
}

void TokenWriter::LoginAck() {
  w_.U8(0xAD);
  const std::size_t at = w_.size();
  w_.U16(0);
  w_.U8(1);  // SQL interface
  w_.U8(0x74);
  w_.U8(0x00);
  w_.U8(0x00);
  w_.U8(0x04);
  w_.BVarchar("Microsoft SQL Server");
  w_.U8(12);  // 12.0.2000
  w_.U8(0);
  // The build number goes out high byte first, unlike the other integers written here.
  w_.U16Be(2000);
  w_.PatchU16(at, w_.size() - at - 2);
}

// The size is fixed at 13 bytes, so no length field follows the token byte.
void TokenWriter::Done(DoneToken token, std::uint16_t status, std::uint16_t command,
                       std::uint64_t count) {
  w_.U8(token);
  w_.U16(status);
  w_.U16(command);
  w_.U64(count);
}

void TokenWriter::ReturnStatus(std::int32_t status) {
  w_.U8(0x79);
  w_.U32(static_cast<std::uint32_t>(status));
}

void TokenWriter::ReturnValueInt(std::int32_t value) {
  w_.U8(0xAC);
  w_.U16(0);  // ordinal
  w_.U8(0);   // no name
  w_.U8(1);   // output parameter
  w_.U32(0);  // user type
  w_.U16(0x0009);
  w_.U8(kTypeIntN);
  // The first 4 is the declared size, the second the length of this value.
  w_.U8(4);
  w_.U8(4);
  w_.U32(static_cast<std::uint32_t>(value));
}

// Two passes: every sized column is measured against its values, then the token stream is written.
// A ValueError from a row leaves the metadata and the earlier rows in the buffer.
void TokenWriter::Result(const ResultSet& result) {
  // A declared length shorter than a value would make the client misread the row: widen it.
  std::vector<ColumnInfo> columns = result.columns;
  for (auto& c : columns) {
    const bool national = c.type == SqlType::NVarChar || c.type == SqlType::NChar;
    const bool sized = national || c.type == SqlType::VarChar || c.type == SqlType::Char ||
                       c.type == SqlType::VarBinary || c.type == SqlType::Binary;
    // Types without a declared length have nothing to widen, and a negative length already selects
    // the chunked form.
    if (!sized || c.length < 0) continue;
    const std::size_t index = static_cast<std::size_t>(&c - columns.data());
    for (const auto& row : result.rows) {
      if (index >= row.size() || std::holds_alternative<std::monostate>(row[index])) continue;
      std::size_t need = 0;
      // The need is measured in the unit of c.length: UTF-16 units for national types, encoded
      // bytes for the others. An NVARCHAR(3) column holding "hello" becomes 5 and is declared as
      // 10 bytes.
      if (national)
        need = Utf16Length(ValueAsText(row[index]));
      else if (c.type == SqlType::VarChar || c.type == SqlType::Char)
        need = Utf8ToCp1252(ValueAsText(row[index])).size();
      else
        need = BytesOf(c, row[index]).size();
      // Widening a VARCHAR beyond 8000 makes WireOf() switch it to the max form, in the metadata
      // and the rows alike.
      if (need > static_cast<std::size_t>(c.length)) c.length = static_cast<int>(need);
    }
  }
  ColMetadata(columns);
  for (const auto& row : result.rows) Row(columns, row);
}

void TokenWriter::ColMetadata(const std::vector<ColumnInfo>& columns) {
  w_.U8(0x81);
  w_.U16(static_cast<unsigned>(columns.size()));
  for (const auto& c : columns) {
    const Wire wire = WireOf(c);
    w_.U32(0);  // user type
    // The two flag values differ in the lowest bit, which marks the column as nullable.
    w_.U16(c.nullable ? 0x0009 : 0x0008);
    w_.U8(wire.type);
    switch (wire.type) {
      case kTypeIntN:
      case kTypeBitN:
      case kTypeFltN:
      case kTypeDateTimeN:
        w_.U8(static_cast<unsigned>(wire.bytes));
        break;
      case kTypeNumericN:
        w_.U8(static_cast<unsigned>(wire.bytes));
        w_.U8(static_cast<unsigned>(c.precision > 0 ? c.precision : 18));
        w_.U8(static_cast<unsigned>(c.scale));
        break;
      case kTypeBigVarChar:
      case kTypeNVarChar:
      case kTypeBigChar:
      case kTypeNChar:
        w_.U16(static_cast<unsigned>(wire.bytes));
        w_.Append(kCollation, sizeof kCollation);
        break;
      case kTypeBigBinary:
      case kTypeBigVarBinary:
        w_.U16(static_cast<unsigned>(wire.bytes));
        break;
      case kTypeText:
      case kTypeNText:
        w_.U32(static_cast<std::uint32_t>(wire.bytes));
        w_.Append(kCollation, sizeof kCollation);
        // The byte counts the parts of the table name: none, or schema and table.
        if (c.table.empty()) {
          w_.U8(0);
        } else {
          w_.U8(2);
          w_.UsVarchar("dbo");
          w_.UsVarchar(c.table);
        }
        break;
      default:
        break;
    }
    w_.BVarchar(c.name);
  }
}

// Cells follow in column order with no count or row length, so each must have exactly the framing
// the metadata announced, or the client loses its place for the rest of the reply.
void TokenWriter::Row(const std::vector<ColumnInfo>& columns, const std::vector<Value>& row) {
  w_.U8(0xD1);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnInfo& c = columns[i];
    static const Value kNull;
    // A row shorter than the column list is filled up with NULLs.
    const Value& v = i < row.size() ? row[i] : kNull;
    const bool null = std::holds_alternative<std::monostate>(v);
    const Wire wire = WireOf(c);
    switch (wire.type) {
      case kTypeIntN: {
        // For the nullable fixed-size types a length of 0 stands for NULL.
        if (null) {
          w_.U8(0);
          break;
        }
        const std::int64_t n = ValueAsInt(v);
        w_.U8(static_cast<unsigned>(wire.bytes));
        // Low byte first, as many bytes as the column has: -2 in a SMALLINT goes out as FE FF.
        for (int b = 0; b < wire.bytes; ++b)
          w_.U8(static_cast<unsigned>((static_cast<std::uint64_t>(n) >> (8 * b)) & 0xFF));
        break;
      }
      case kTypeBitN:
        if (null) {
          w_.U8(0);
        } else {
          w_.U8(1);
          w_.U8(ValueAsInt(v) != 0 ? 1 : 0);
        }
        break;
      case kTypeFltN: {
        if (null) {
          w_.U8(0);
          break;
        }
        const double d = ValueAsDouble(v);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        w_.U8(8);
        w_.U64(bits);
        break;
      }
      case kTypeNumericN: {
        if (null) {
          w_.U8(0);
          break;
        }
        const NumericWire n = EncodeNumeric(v, c.scale);
        w_.U8(static_cast<unsigned>(wire.bytes));
        w_.U8(n.positive ? 1 : 0);
        for (int b = 0; b < wire.bytes - 1; ++b) w_.U8(n.magnitude[b]);
        // Magnitude bytes beyond the column's size must be zero. Precision 9 leaves four bytes, so
        // 5000000000 at scale 0 needs a fifth and throws.
        for (int b = wire.bytes - 1; b < 16; ++b)
          if (n.magnitude[b] != 0) throw ValueError("numeric value out of range for " + c.name);
        break;
      }
      case kTypeDateTimeN: {
        if (null) {
          w_.U8(0);
          break;
        }
        const DateTimeWire dt = EncodeDateTime(ValueAsText(v));
        w_.U8(8);
        w_.U32(static_cast<std::uint32_t>(dt.days));
        w_.U32(dt.ticks);
        break;
      }
      case kTypeText:
      case kTypeNText: {
        if (null) {
          w_.U8(0);
          break;
        }
        const Bytes data = BytesOf(c, v);
        w_.U8(16);
        // The written-out null makes this exactly the 16 bytes sent; the stamp below reaches its 8
        // the same way.
        static const char kPointer[] = "standin textptr\0";
        w_.Append(reinterpret_cast<const std::uint8_t*>(kPointer), 16);
        static const char kStamp[] = "standTS\0";
        w_.Append(reinterpret_cast<const std::uint8_t*>(kStamp), 8);
        w_.U32(static_cast<std::uint32_t>(data.size()));
        w_.Append(data);
        break;
      }
      default: {
        if (wire.plp) {
          if (null) {
            w_.U64(0xFFFFFFFFFFFFFFFFull);
            break;
          }
          const Bytes data = BytesOf(c, v);
          w_.U64(data.size());
          // The value goes as one chunk. An empty one sends no chunk, because a chunk length of 0
          // is the terminator written below.
          if (!data.empty()) {
            w_.U32(static_cast<std::uint32_t>(data.size()));
            w_.Append(data);
          }
          w_.U32(0);
          break;
        }
        if (null) {
          // NULL has its own marker here, so length 0 remains free for an empty value.
          w_.U16(0xFFFF);
          break;
        }
        Bytes data = BytesOf(c, v);
        // Fixed binary is filled with zeros to its declared size. Result() has already widened the
        // column, so this never cuts data.
        if (wire.type == kTypeBigBinary) data.resize(static_cast<std::size_t>(wire.bytes), 0);
        w_.U16(static_cast<unsigned>(data.size()));
        w_.Append(data);
        break;
      }
    }
  }
}

}  // namespace standin
