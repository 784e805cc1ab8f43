#include "internal/base/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrell::base {
namespace {

// Without a working random source or digest nothing the program makes (identifiers,
// keys, digests of stored files) can be trusted, so these failures end the process.
[[noreturn]] void Die(const char* what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  std::fprintf(stderr, "vantrell: %s: %s\n", what, buf);
  std::abort();
}

EVP_MD_CTX* NewSha256Context() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    Die("SHA-256 init");
  }
  return ctx;
}

// Identifiers are made often (one per recorded exchange): their random bytes come from a
// block of this thread's, drawn from the random source a few KiB at a time instead of one
// call (and its fork check) per identifier. A forked child starts a block of its own.
struct IdBytes {
  unsigned char block[4096];
  size_t used = sizeof block;
};
thread_local IdBytes t_id_bytes;

void ForgetIdBytes() { t_id_bytes.used = sizeof t_id_bytes.block; }

void TakeIdBytes(unsigned char* out, size_t n) {
  static const bool registered = pthread_atfork(nullptr, nullptr, ForgetIdBytes) == 0;
  (void)registered;
  IdBytes& b = t_id_bytes;
  if (sizeof b.block - b.used < n) {
    RandomBytes(b.block, sizeof b.block);
    b.used = 0;
  }
  std::memcpy(out, b.block + b.used, n);
  // Bytes handed out are not kept.
  std::memset(b.block + b.used, 0, n);
  b.used += n;
}

}  // namespace

void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) Die("random source failed");
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
}

std::string RandomBytes(size_t n) {
  std::string s(n, '\0');
  RandomBytes(s.data(), n);
  return s;
}

uint64_t RandomUint64() {
  uint64_t v;
  RandomBytes(&v, sizeof v);
  return v;
}

std::string NewUuid() {
  uint8_t b[16];
  TakeIdBytes(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  // The callback may be handed more room than asked for (libstdc++ 12 passes the grown
  // capacity): the length is the 36 characters written, whatever it is given.
  s.resize_and_overwrite(36, [&](char* out, size_t) {
    char* p = out;
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
      *p++ = kHex[b[i] >> 4];
      *p++ = kHex[b[i] & 0x0f];
    }
    return static_cast<size_t>(p - out);
  });
  return s;
}

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest d;
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != d.size()) {
    Die("SHA-256");
  }
  return d;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 0x0f]);
  }
  return s;
}

std::string Sha256Hex(std::string_view data) {
  const Sha256Digest d = Sha256(data);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Sha256Hasher::Sha256Hasher() : ctx_(NewSha256Context()) {}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Hasher::Update(std::string_view data) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) {
    Die("SHA-256 update");
  }
}

Sha256Digest Sha256Hasher::Finish() {
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  Sha256Digest d;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, d.data(), &len) != 1 || len != d.size() ||
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    Die("SHA-256 final");
  }
  return d;
}

}  // namespace vantrell::base
