// Conversions between the engine's values and TDS wire values: numeric magnitudes, datetime
// days/ticks, and the decoding of typed RPC parameter values.
#pragma once

#include <cstdint>
#include <string>

#include "tools/standin/engine.h"
#include "tools/standin/tds_bytes.h"

namespace standin {

// A value the engine handed over that does not fit the column's type.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::int64_t ValueAsInt(const Value& v);
double ValueAsDouble(const Value& v);
// Text form of any value (numbers as SQL Server prints them, bytes as 0x hex).
std::string ValueAsText(const Value& v);

// Sign (1 = positive) and a 16-byte little-endian magnitude of `v` at `scale`.
struct NumericWire {
  bool positive = true;
  std::uint8_t magnitude[16] = {};
};
NumericWire EncodeNumeric(const Value& v, int scale);
std::string DecodeNumeric(bool positive, const std::uint8_t* magnitude, std::size_t size,
                          int scale);
// Wire size (sign byte included) SQL Server uses for a precision.
int NumericSize(int precision);

// "YYYY-MM-DD HH:MM:SS.mmm" <-> DATETIME's days since 1900-01-01 and 1/300 s ticks.
struct DateTimeWire {
  std::int32_t days = 0;
  std::uint32_t ticks = 0;
};
DateTimeWire EncodeDateTime(const std::string& text);
std::string DecodeDateTime(std::int32_t days, std::uint32_t ticks);
// DATETIME2/DATE: days since 0001-01-01 and time in 10^-scale seconds.
std::string DecodeDateTime2(std::int64_t days_since_0001, std::uint64_t time_units, int scale);

// One RPC parameter as read from the wire.
struct WireParameter {
  std::string name;  // "" when unnamed
  std::uint8_t status = 0;
  std::string type_name;  // SQL Server spelling of the wire type: "INT", "NVARCHAR(50)", ...
  Value value;
};
// Reads ParamName, StatusFlags, TYPE_INFO and the value. Throws ProtocolError.
WireParameter ReadParameter(ByteReader& in);

}  // namespace standin
