// Random numbers, UUIDs and digests from OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrell::base {

// Cryptographically random bytes; aborts the process if the random source fails.
void RandomBytes(void* out, size_t n);
std::string RandomBytes(size_t n);
uint64_t RandomUint64();
// A random version-4 UUID as 36 lower-case characters.
std::string NewUuid();

using Sha256Digest = std::array<uint8_t, 32>;
Sha256Digest Sha256(std::string_view data);
std::string HexEncode(std::string_view bytes);
std::string Sha256Hex(std::string_view data);

// Incremental SHA-256.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  void Update(std::string_view data);
  // The digest of everything given so far; the hasher then starts over, empty.
  Sha256Digest Finish();

 private:
  void* ctx_;
};

}  // namespace vantrell::base
