// Little-endian byte building and bounds-checked reading for TDS messages.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// A malformed request: the connection cannot go on.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<std::uint8_t>;

// Grows one byte buffer in wire order. Multi-byte values are built from U8, which keeps the low
// byte of its argument, so callers can pass a shifted value without masking it.
class ByteWriter {
 public:
  void U8(unsigned v) { out_.push_back(static_cast<std::uint8_t>(v & 0xFF)); }
  void U16(unsigned v) {
    U8(v);
    U8(v >> 8);
  }
  // High byte first, unlike the other writers here.
  void U16Be(unsigned v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(std::uint32_t v) {
    // Low byte first: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) U8(v >> (8 * i));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<unsigned>((v >> (8 * i)) & 0xFF));
  }
  void Append(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Append(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
  // UTF-16 text with a 1-byte (B_VARCHAR) or 2-byte (US_VARCHAR) length in characters.
  void BVarchar(std::string_view utf8);
  void UsVarchar(std::string_view utf8);
  // Overwrites a 2-byte length placed earlier (token lengths).
  void PatchU16(std::size_t at, std::size_t v) {
    // Both bytes must already be in the buffer, since the indexing is unchecked. Note size()
    // before writing the placeholder and pass it as the position.
    out_[at] = static_cast<std::uint8_t>(v & 0xFF);
    out_[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  std::size_t size() const noexcept { return out_.size(); }
  Bytes& bytes() noexcept { return out_; }
  Bytes Take() { return std::move(out_); }

 private:
  Bytes out_;
};

// Reads from memory it does not own, so the buffer must outlive the reader and any pointer from
// Take. A copy has its own position, which makes it usable for looking ahead.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : p_(data), size_(size) {}
  explicit ByteReader(const Bytes& b) : ByteReader(b.data(), b.size()) {}

  std::size_t pos() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return size_ - pos_; }
  bool AtEnd() const noexcept { return pos_ >= size_; }
  void Need(std::size_t n) const {
    // Comparing with what is left, rather than adding n to the position, cannot overflow on a huge
    // n.
    if (n > remaining()) throw ProtocolError("truncated TDS message");
  }
  void Skip(std::size_t n) {
    Need(n);
    pos_ += n;
  }
  std::uint8_t U8() {
    Need(1);
    return p_[pos_++];
  }
  std::uint16_t U16() {
    Need(2);
    const auto v = static_cast<std::uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::uint32_t U32() {
    Need(4);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }
  std::uint64_t U64() {
    // Two separate statements fix the order of the reads: the low half comes first on the wire.
    const std::uint64_t lo = U32();
    const std::uint64_t hi = U32();
    return lo | (hi << 32);
  }
  const std::uint8_t* Take(std::size_t n) {
    Need(n);
    const std::uint8_t* at = p_ + pos_;
    pos_ += n;
    return at;
  }
  std::string BVarchar();
  std::string UsVarchar();

 private:
  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace standin
