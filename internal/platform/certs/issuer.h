// Server certificates for the hosts whose TLS the proxy intercepts and for the mock servers,
// signed by the local root authority on a few signing threads and cached per set of names.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/worker_pool.h"
#include "internal/platform/certs/authority.h"
#include "internal/platform/certs/ossl.h"

namespace vantrell::platform::certs {

// One issued leaf with everything a TLS server needs. Immutable and shared between callers;
// it keeps the authority alive.
class Leaf {
 public:
  Leaf(ossl::X509Ptr certificate, ossl::KeyPtr key, std::vector<std::string> names,
       AuthorityPtr authority);

  X509* Certificate() const { return certificate_.get(); }
  // The authority's certificate, the chain's second element.
  X509* Root() const { return authority_->Certificate(); }
  // The issuer's leaf key, shared by all its leaves.
  EVP_PKEY* PrivateKey() const { return key_.get(); }
  // A TLS server context of its own presenting the chain leaf then root, TLS 1.2 at least,
  // no ALPN; made on first use (null when that fails). Owned by the leaf. Asio's
  // ssl::context(native_handle) takes ownership of the handle it is given: call
  // SSL_CTX_up_ref first. A connection's SSL object keeps the context alive. Servers that
  // meet many hosts share one context and set the leaf per connection instead (UseLeaf).
  SSL_CTX* ServerContext() const;
  // The chain as DER: the leaf, then the authority's certificate.
  const std::vector<std::string>& Chain() const { return chain_; }
  // The normalised names, the first being the common name.
  const std::vector<std::string>& Names() const { return names_; }
  TimePoint NotAfter() const { return not_after_; }
  // What the leaf holds in memory, estimated: its DER twice (encoded and parsed), its names
  // and a fixed share for its TLS context.
  size_t Footprint() const { return footprint_; }

 private:
  ossl::X509Ptr certificate_;
  ossl::KeyPtr key_;
  mutable std::once_flag context_once_;
  mutable ossl::SslCtxPtr context_;
  std::vector<std::string> chain_;
  std::vector<std::string> names_;
  TimePoint not_after_;
  size_t footprint_ = 0;
  AuthorityPtr authority_;
};

using LeafPtr = std::shared_ptr<const Leaf>;

struct IssuerOptions {
  // The clock for validity and reuse; the system clock when not given.
  std::function<TimePoint()> now;
  // The most the cached leaves may take by their footprints; 0: kCacheBytesLimit.
  size_t cache_bytes = 0;
  // Threads that sign new leaves; 0: kSigningThreads.
  size_t signing_threads = 0;
};

class Issuer {
 public:
  // A leaf is handed out until this long before it expires.
  static constexpr std::chrono::hours kReuseMargin{1};
  static constexpr std::chrono::hours kLeafLifetime{720};
  static constexpr size_t kCacheLimit = 2048;
  static constexpr size_t kCacheBytesLimit = 64u << 20;
  static constexpr size_t kSigningThreads = 2;
  using Done = std::function<void(base::Result<LeafPtr>)>;

  Issuer(AuthorityPtr authority, ossl::KeyPtr leaf_key, IssuerOptions options);
  Issuer(const Issuer&) = delete;
  Issuer& operator=(const Issuer&) = delete;

  // The certificate for exactly these names (normalised: trimmed, lower case, without a port
  // or brackets; empty names and repeats dropped, first appearance kept), from the cache or
  // freshly issued. A name that is neither an IP address nor within the DNS limits
  // (base::CheckHostName) is refused. Callers asking at once for the same names share one
  // issuance. Blocks while a new leaf is signed.
  base::Result<LeafPtr> ForNames(std::span<const std::string> names);
  base::Result<LeafPtr> For(std::string_view name);
  // The same without blocking: the result at once when the names are refused or a leaf is
  // cached (`done` is then never called); otherwise nothing, and `done` is called exactly
  // once, on a signing thread, when the leaf is signed or signing failed.
  std::optional<base::Result<LeafPtr>> ForNamesAsync(std::span<const std::string> names, Done done);
  // Empties the cache.
  void Reset();

  size_t CacheSize() const;
  // The summed footprints of the cached leaves.
  size_t CacheBytes() const;
  const AuthorityPtr& GetAuthority() const { return authority_; }

 private:
  TimePoint Now() const;
  bool Fresh(const LeafPtr& leaf, TimePoint now) const;
  base::Result<LeafPtr> Issue(const std::vector<std::string>& names) const;
  void Sign(std::string key, std::vector<std::string> names);
  void Remember(const std::string& key, LeafPtr leaf);

  AuthorityPtr authority_;
  ossl::KeyPtr leaf_key_;
  IssuerOptions options_;

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, LeafPtr> cache_;
  size_t cache_bytes_ = 0;
  // The callers waiting for each leaf being signed.
  std::unordered_map<std::string, std::vector<Done>> pending_;
  // Last, so that it stops (finishing queued signings) before the rest goes.
  base::WorkerPool signers_;
};

using IssuerPtr = std::shared_ptr<Issuer>;

// A TLS server context without a certificate, with the settings of a leaf's own: TLS 1.2 at
// least, no renegotiation, no ALPN, buffers released while idle.
base::Result<ossl::SslCtxPtr> NewServerContext();
// Presents `leaf` (and the authority after it) on one connection of such a context, before
// its handshake.
base::Status UseLeaf(SSL* ssl, const Leaf& leaf);

// Makes the leaf key and an empty cache.
base::Result<IssuerPtr> NewIssuer(AuthorityPtr authority, IssuerOptions options = {});

// The issuer's normalisation of one name: trimmed, lower case, the host of a host:port, every
// leading and trailing "[" and "]" removed.
std::string NormalizeHost(std::string_view text);

}  // namespace vantrell::platform::certs
