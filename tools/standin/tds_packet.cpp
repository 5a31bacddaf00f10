// Socket reads and writes of TDS packets.
#include "tools/standin/tds_packet.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace standin {
namespace {

// Moves whole messages over one connected socket and keeps the 8-byte headers from the caller.
// Read gathers packet bodies until one carries the end-of-message bit; Write cuts a reply into
// packets of at most 4096 bytes. A negative fd_ marks a closed channel. A lost peer gives an empty
// result when reading but a ProtocolError when writing.
constexpr std::uint8_t kStatusEom = 0x01;
constexpr std::uint8_t kStatusIgnore = 0x02;
constexpr std::size_t kHeaderSize = 8;

}  // namespace

PacketChannel::~PacketChannel() { Close(); }

// Setting fd_ to -1 makes a second call do nothing, so the destructor cannot close a descriptor
// number that was reused after an explicit Close.
void PacketChannel::Close() noexcept {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

// recv may return only part of what was asked, hence the loop; end of stream and errors both give
// false.
bool PacketChannel::ReadExact(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd_, out + got, n - got, 0);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
    bytes_read_ += static_cast<std::uint64_t>(r);
  }
  return true;
}

std::uint64_t PacketChannel::WireSize(std::size_t body) noexcept {
  constexpr std::size_t kBody = kPacketSize - kHeaderSize;
  // Rounds up to packets of 4088 body bytes: a body of 4089 needs 2 packets and 4105 wire bytes,
  // and an empty one still costs a header.
  const std::size_t packets = body == 0 ? 1 : (body + kBody - 1) / kBody;
  return body + packets * kHeaderSize;
}

std::optional<Message> PacketChannel::Read() {
  if (fd_ < 0) return std::nullopt;
  Message message;
  bool first = true;
  for (;;) {
    std::uint8_t header[kHeaderSize];
    if (!ReadExact(header, kHeaderSize)) return std::nullopt;
    const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
    if (length < kHeaderSize) throw ProtocolError("TDS packet shorter than its header");
    if (first) {
      message.type = header[0];
      first = false;
    }
    const std::size_t body = length - kHeaderSize;
    const std::size_t at = message.data.size();
    message.data.resize(at + body);
    if (body > 0 && !ReadExact(message.data.data() + at, body)) return std::nullopt;
    if (header[1] & kStatusIgnore) {
      // The client abandoned this message part-way: forget it and wait for the next one.
      message.data.clear();
      // Makes the next packet set the message type again, even if this one lacked the end bit.
      first = true;
      if (header[1] & kStatusEom) continue;
    }
    if (header[1] & kStatusEom) return message;
  }
}

void PacketChannel::Write(const Bytes& message) {
  if (fd_ < 0) return;
  constexpr std::size_t kBody = kPacketSize - kHeaderSize;
  std::size_t offset = 0;
  Bytes packet;
  packet.reserve(kPacketSize);
  // Runs at least once, so an empty message still goes out as a lone header with the end bit.
  do {
    const std::size_t n = std::min(kBody, message.size() - offset);
    const bool last = offset + n == message.size();
    const std::size_t length = n + kHeaderSize;
    packet.assign({kPacketReply, static_cast<std::uint8_t>(last ? kStatusEom : 0),
                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                   static_cast<std::uint8_t>(spid_ >> 8), static_cast<std::uint8_t>(spid_),
                   packet_id_, 0});
    packet_id_ = static_cast<std::uint8_t>(packet_id_ + 1);
    packet.insert(packet.end(), message.begin() + static_cast<std::ptrdiff_t>(offset),
                  message.begin() + static_cast<std::ptrdiff_t>(offset + n));
    std::size_t sent = 0;
    while (sent < packet.size()) {
      // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
      // which would end the process.
      const ssize_t r = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw ProtocolError("the client went away while the reply was sent");
      }
      sent += static_cast<std::size_t>(r);
    }
    offset += n;
  } while (offset < message.size());
}

bool PacketChannel::WaitReadable(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool PacketChannel::AttentionWaiting() {
  if (fd_ < 0) return false;
  std::uint8_t type = 0;
  // Peeks without blocking, so the byte stays for Read. It is a packet type only at a packet
  // boundary, so call this between messages.
  const ssize_t r = ::recv(fd_, &type, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 1 && type == kPacketAttention;
}

}  // namespace standin
