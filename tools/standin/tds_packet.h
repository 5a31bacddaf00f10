// TDS packet framing on a connected socket: requests reassembled up to EOM, replies cut into
// packets of the negotiated size.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/standin/tds_bytes.h"

namespace standin {

enum PacketType : std::uint8_t {
  kPacketSqlBatch = 0x01,
  kPacketRpc = 0x03,
  kPacketReply = 0x04,
  kPacketAttention = 0x06,
  kPacketTransaction = 0x0E,
  kPacketLogin7 = 0x10,
  kPacketPrelogin = 0x12,
};

struct Message {
  std::uint8_t type = 0;
  Bytes data;  // the bodies of all its packets, headers removed
};

// Owns the socket.
class PacketChannel {
 public:
  explicit PacketChannel(int fd) : fd_(fd) {}
  ~PacketChannel();
  PacketChannel(const PacketChannel&) = delete;
  PacketChannel& operator=(const PacketChannel&) = delete;

  int fd() const noexcept { return fd_; }
  void set_spid(std::uint16_t spid) noexcept { spid_ = spid; }

  // The next whole message; nullopt when the peer closed the connection.
  std::optional<Message> Read();
  // Sends one reply message (type 04), EOM on its last packet.
  void Write(const Bytes& message);
  // Waits up to `timeout` for the peer to send something; true when data (or EOF) is waiting.
  bool WaitReadable(std::chrono::milliseconds timeout);
  // True when the bytes waiting start an attention packet (nothing is consumed).
  bool AttentionWaiting();
  // Closes the connection without a word (the drop fault).
  void Close() noexcept;
  // The bytes read so far, packet headers included: what crossed the wire.
  std::uint64_t bytes_read() const noexcept { return bytes_read_; }
  // The bytes a reply message of `body` bytes takes on the wire.
  static std::uint64_t WireSize(std::size_t body) noexcept;

  static constexpr std::size_t kPacketSize = 4096;

 private:
  bool ReadExact(std::uint8_t* out, std::size_t n);

  int fd_;
  std::uint16_t spid_ = 0;
  std::uint8_t packet_id_ = 1;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace standin
