// The reply tokens the stand-in sends, in SQL Server's layout: ENVCHANGE, INFO/ERROR, LOGINACK,
// COLMETADATA, ROW, DONE*, RETURNSTATUS, RETURNVALUE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/standin/engine.h"
#include "tools/standin/tds_bytes.h"

namespace standin {

// Holds the status bits and token codes of replies and the writer that appends them to one buffer.
// Calls must come in the order the client should read the tokens, since each one appends at the
// end and nothing is reordered. Take() hands over the bytes, ready for framing into packets.
enum DoneStatus : std::uint16_t {
  kDoneFinal = 0x0000,
  kDoneMore = 0x0001,
  kDoneError = 0x0002,
  // Tells the client that the row count is meaningful. The bits combine: a counted result with
  // more to follow is 0x0011.
  kDoneCount = 0x0010,
  kDoneAttention = 0x0020,
};

enum DoneToken : std::uint8_t { kDone = 0xFD, kDoneProc = 0xFE, kDoneInProc = 0xFF };

// SQL_Latin1_General_CP1_CI_AS.
inline constexpr std::uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// One body serves both Info() and Error(), which differ in the token byte alone.
struct Diagnostic {
  std::int32_t number = 0;
  std::uint8_t state = 1;
  std::uint8_t severity = 0;
  std::string message;
  std::string server;
  std::string procedure;
  std::int32_t line = 1;
};

class TokenWriter {
 public:
  void EnvChange(std::uint8_t type, std::string_view new_value, std::string_view old_value);
  void EnvChangeBytes(std::uint8_t type, const Bytes& new_value, const Bytes& old_value);
  void Info(const Diagnostic& d) { Message(0xAB, d); }
  void Error(const Diagnostic& d) { Message(0xAA, d); }
  void LoginAck();
  void Done(DoneToken token, std::uint16_t status, std::uint16_t command, std::uint64_t count);
  // Throws ValueError when a value does not fit its column.
  void Result(const ResultSet& result);
  void ReturnStatus(std::int32_t status);
  void ReturnValueInt(std::int32_t value);

  std::size_t size() const noexcept { return w_.size(); }
  // A mutable reference: changes made through it alter what Take() returns.
  Bytes& bytes() noexcept { return w_.bytes(); }
  Bytes Take() { return w_.Take(); }

 private:
  void Message(std::uint8_t token, const Diagnostic& d);
  void ColMetadata(const std::vector<ColumnInfo>& columns);
  void Row(const std::vector<ColumnInfo>& columns, const std::vector<Value>& row);

  ByteWriter w_;
};

}  // namespace standin
