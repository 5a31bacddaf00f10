// SHA-256 through Windows CNG (BCrypt).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "sync/text_digest.h"

namespace ortanvel {
namespace {

// Closes the algorithm provider it was given.
class AlgorithmHandle {
 public:
  AlgorithmHandle() {
    if (BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
      throw std::runtime_error("SHA-256 is not available");
  }
  AlgorithmHandle(const AlgorithmHandle&) = delete;
  AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
  ~AlgorithmHandle() { BCryptCloseAlgorithmProvider(handle_, 0); }
  BCRYPT_ALG_HANDLE get() const noexcept { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  AlgorithmHandle algorithm;
  unsigned char digest[32];
  // BCryptHash takes a ULONG length: long texts go through a hash object in pieces.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0) != 0)
    throw std::runtime_error("SHA-256 is not available");
  NTSTATUS status = 0;
  for (std::size_t at = 0; status == 0 && at < bytes.size();) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1u << 30);
    status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)),
                            static_cast<ULONG>(piece), 0);
    at += piece;
  }
  if (status == 0) status = BCryptFinishHash(hash, digest, sizeof digest, 0);
  BCryptDestroyHash(hash);
  if (status != 0) throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(64);
  for (const unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

}  // namespace ortanvel
