#include "internal/platform/certs/issuer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <barrier>
#include <future>
#include <mutex>
#include <thread>

#include "internal/platform/certs/testing_util.h"
#include "internal/platform/certs/x509_build.h"

namespace vantrell::platform::certs {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Shell;
using testing::TempDir;
using testing::WriteAll;

class CertsIssuerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = LoadOrCreate(dir_.path());
    ASSERT_TRUE(a) << a.error().Text();
    authority_ = *a;
  }

  IssuerPtr MakeIssuer(std::function<TimePoint()> now = {}) {
    auto issuer = NewIssuer(authority_, IssuerOptions{std::move(now)});
    EXPECT_TRUE(issuer) << issuer.error().Text();
    return issuer.value_or(nullptr);
  }

  LeafPtr MustGet(Issuer& issuer, std::vector<std::string> names) {
    auto leaf = issuer.ForNames(names);
    EXPECT_TRUE(leaf) << leaf.error().Text();
    return leaf.value_or(nullptr);
  }

  TempDir dir_;
  AuthorityPtr authority_;
};

struct HandshakeResult {
  bool ok = false;
  long verify = -1;
  int chain_length = 0;
  std::string alpn;
  std::string error;
};

// A TLS handshake over an in-memory pair between the leaf's server context and a client that
// trusts only the authority and checks `host` (a name, or an IP address literal).
// With `shared`, the server is a connection of that context with the leaf set on it alone.
HandshakeResult Handshake(const Leaf& leaf, const Authority& authority, const std::string& host,
                          bool ip, SSL_CTX* shared = nullptr) {
  HandshakeResult r;
  SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(cctx, SSL_VERIFY_PEER, nullptr);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(cctx), authority.Certificate());
  static const unsigned char kAlpn[] = "\x02h2\x08http/1.1";
  SSL_CTX_set_alpn_protos(cctx, kAlpn, sizeof kAlpn - 1);
  SSL* client = SSL_new(cctx);
  SSL* server = SSL_new(shared != nullptr ? shared : leaf.ServerContext());
  if (shared != nullptr && !UseLeaf(server, leaf)) r.error = "leaf not set";
  X509_VERIFY_PARAM* param = SSL_get0_param(client);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    SSL_set_tlsext_host_name(client, host.c_str());
  }
  BIO* cb = nullptr;
  BIO* sb = nullptr;
  BIO_new_bio_pair(&cb, 0, &sb, 0);
  SSL_set_bio(client, cb, cb);
  SSL_set_bio(server, sb, sb);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  bool client_done = false;
  bool server_done = false;
  for (int i = 0; i < 100 && !(client_done && server_done); ++i) {
    if (!client_done) {
      int rc = SSL_do_handshake(client);
      if (rc == 1) {
        client_done = true;
      } else if (int e = SSL_get_error(client, rc);
                 e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        r.error = "client failed";
        break;
      }
    }
    if (!server_done) {
      int rc = SSL_do_handshake(server);
      if (rc == 1) {
        server_done = true;
      } else if (int e = SSL_get_error(server, rc);
                 e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        r.error = "server failed";
        break;
      }
    }
  }
  ERR_clear_error();
  r.ok = client_done && server_done;
  r.verify = SSL_get_verify_result(client);
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client)) r.chain_length = sk_X509_num(chain);
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(client, &alpn, &alpn_len);
  r.alpn.assign(reinterpret_cast<const char*>(alpn), alpn_len);
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(cctx);
  return r;
}

std::string LeafPem(const Leaf& leaf) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, leaf.Certificate());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

TEST_F(CertsIssuerTest, LeafServesAVerifiedHandshake) {
  IssuerPtr issuer = MakeIssuer();
  ASSERT_TRUE(issuer);

  LeafPtr leaf = MustGet(*issuer, {"api.test"});
  ASSERT_TRUE(leaf);
  HandshakeResult good = Handshake(*leaf, *authority_, "api.test", false);
  EXPECT_TRUE(good.ok) << good.error;
  EXPECT_EQ(good.verify, X509_V_OK);
  EXPECT_EQ(good.chain_length, 2);
  EXPECT_EQ(good.alpn, "");  // no ALPN, so no "h2"

  HandshakeResult wrong = Handshake(*leaf, *authority_, "other.test", false);
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.verify, X509_V_ERR_HOSTNAME_MISMATCH);

  LeafPtr by_ip = MustGet(*issuer, {"127.0.0.1"});
  ASSERT_TRUE(by_ip);
  HandshakeResult ip = Handshake(*by_ip, *authority_, "127.0.0.1", true);
  EXPECT_TRUE(ip.ok) << ip.error;
  EXPECT_EQ(ip.verify, X509_V_OK);
  EXPECT_FALSE(Handshake(*by_ip, *authority_, "127.0.0.2", true).ok);

  // Another authority's client does not accept it.
  TempDir other_dir;
  auto other = LoadOrCreate(other_dir.path());
  ASSERT_TRUE(other);
  HandshakeResult foreign = Handshake(*leaf, **other, "api.test", false);
  EXPECT_FALSE(foreign.ok);
  EXPECT_NE(foreign.verify, X509_V_OK);
}

TEST_F(CertsIssuerTest, LeafFieldsAsToolsSeeThem) {
  IssuerPtr issuer = MakeIssuer();
  ASSERT_TRUE(issuer);
  LeafPtr leaf = MustGet(*issuer, {"example.test", "10.1.2.3", "::1", "Second.Test:8443"});
  ASSERT_TRUE(leaf);
  ASSERT_EQ(leaf->Chain().size(), 2u);
  EXPECT_EQ(leaf->Chain()[1], authority_->CertificateDER());
  EXPECT_THAT(leaf->Names(), ElementsAre("example.test", "10.1.2.3", "::1", "second.test"));

  TempDir tmp;
  WriteAll(tmp / "leaf.pem", LeafPem(*leaf));
  int status = 0;
  std::string verified = Shell("openssl verify -purpose sslserver -CAfile '" +
                                   authority_->CertificatePath() + "' '" + (tmp / "leaf.pem") + "'",
                               &status);
  EXPECT_EQ(status, 0) << verified;
  std::string text =
      Shell("openssl x509 -in '" + (tmp / "leaf.pem") + "' -noout -subject -issuer -text");
  EXPECT_THAT(text, HasSubstr("subject=O = Vantrell, CN = example.test"));
  EXPECT_THAT(text, HasSubstr("issuer=O = Vantrell, CN = Vantrell Root CA"));
  EXPECT_THAT(text, HasSubstr("X509v3 Subject Alternative Name: \n                "
                              "DNS:example.test, IP Address:10.1.2.3, IP Address:0:0:0:0:0:0:0:1, "
                              "DNS:second.test"));
  EXPECT_THAT(
      text,
      HasSubstr("X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n"));
  EXPECT_THAT(
      text,
      HasSubstr(
          "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment\n"));
  EXPECT_THAT(text, HasSubstr("X509v3 Basic Constraints: critical\n                CA:FALSE\n"));
  EXPECT_THAT(text, HasSubstr("X509v3 Authority Key Identifier"));
  EXPECT_THAT(text, HasSubstr("Signature Algorithm: ecdsa-with-SHA256"));
  EXPECT_EQ(leaf->NotAfter() - std::chrono::system_clock::now() > 719h, true);
}

TEST_F(CertsIssuerTest, NamesAreNormalisedIntoOneCacheEntry) {
  IssuerPtr issuer = MakeIssuer();
  ASSERT_TRUE(issuer);
  LeafPtr mixed = MustGet(*issuer, {"Api.Example.TEST"});
  LeafPtr ported = MustGet(*issuer, {"  api.example.test:443 "});
  ASSERT_TRUE(mixed && ported);
  EXPECT_EQ(mixed.get(), ported.get());
  EXPECT_EQ(issuer->For("API.example.test").value().get(), mixed.get());

  LeafPtr single = MustGet(*issuer, {"Dup.Test", "dup.test", ""});
  ASSERT_TRUE(single);
  EXPECT_THAT(single->Names(), ElementsAre("dup.test"));
  EXPECT_EQ(x509::CommonName(single->Certificate()), "dup.test");

  for (std::vector<std::string> blank : {std::vector<std::string>{}, {""}, {" ", "\t", "[]"}}) {
    auto none = issuer->ForNames(blank);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "не указано имя для сертификата");
  }

  LeafPtr ab = MustGet(*issuer, {"a.test", "b.test"});
  LeafPtr ba = MustGet(*issuer, {"b.test", "a.test"});
  ASSERT_TRUE(ab && ba);
  EXPECT_NE(ab.get(), ba.get());
  EXPECT_EQ(x509::CommonName(ab->Certificate()), "a.test");
  EXPECT_EQ(x509::CommonName(ba->Certificate()), "b.test");
  EXPECT_EQ(issuer->CacheSize(), 4u);

  issuer->Reset();
  EXPECT_EQ(issuer->CacheSize(), 0u);
  EXPECT_NE(MustGet(*issuer, {"api.example.test"}).get(), mixed.get());
}

TEST(CertsNormalizeHostTest, Forms) {
  const std::pair<std::string, std::string> cases[] = {
      {"Example.COM:443", "example.com"},
      {"[::1]:8443", "::1"},
      {"[::1]", "::1"},
      {"::1", "::1"},
      {"[FE80::1]", "fe80::1"},
      {"host:", "host"},
      {"example.com.", "example.com."},
      {" x\u00a0", "x"},
      {"a:b:c", "a:b:c"},
      {"[[x]]", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeHost(in), want) << in;
}

TEST_F(CertsIssuerTest, NearExpiryLeafIsReplaced) {
  std::atomic<int64_t> offset_s{0};
  const TimePoint start = std::chrono::system_clock::now();
  IssuerPtr issuer = MakeIssuer([&] { return start + std::chrono::seconds(offset_s.load()); });
  ASSERT_TRUE(issuer);
  LeafPtr first = MustGet(*issuer, {"soon.test"});
  ASSERT_TRUE(first);
  auto until_margin =
      std::chrono::ceil<std::chrono::seconds>(first->NotAfter() - Issuer::kReuseMargin - start);
  offset_s = until_margin.count() - 1;
  EXPECT_EQ(MustGet(*issuer, {"soon.test"}).get(), first.get());
  offset_s = until_margin.count();
  LeafPtr second = MustGet(*issuer, {"soon.test"});
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), first.get());
  EXPECT_GT(second->NotAfter(), first->NotAfter());
}

TEST_F(CertsIssuerTest, CacheStaysBounded) {
  std::atomic<int64_t> offset_h{0};
  const TimePoint start = std::chrono::system_clock::now();
  IssuerPtr issuer = MakeIssuer([&] { return start + std::chrono::hours(offset_h.load()); });
  ASSERT_TRUE(issuer);
  auto name = [](int i) { return "host-" + std::to_string(i) + ".test"; };
  // 100 leaves that will be near their end, then enough fresh ones to fill the cache.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(issuer->For(name(i)));
  offset_h = 719;
  for (int i = 100; i < 2048; ++i) ASSERT_TRUE(issuer->For(name(i)));
  EXPECT_EQ(issuer->CacheSize(), 2048u);
  // Only the stale ones go.
  ASSERT_TRUE(issuer->For(name(2048)));
  EXPECT_EQ(issuer->CacheSize(), 1949u);
  // Full of fresh leaves: the cache starts again with the new one.
  for (int i = 2049; issuer->CacheSize() < 2048; ++i) ASSERT_TRUE(issuer->For(name(i)));
  LeafPtr last = *issuer->For("the-last.test");
  EXPECT_EQ(issuer->CacheSize(), 1u);
  EXPECT_EQ(issuer->For("the-last.test")->get(), last.get());
}

TEST_F(CertsIssuerTest, ConcurrentCallersShareOneIssuance) {
  IssuerPtr issuer = MakeIssuer();
  ASSERT_TRUE(issuer);
  constexpr int kThreads = 16;
  std::barrier start(kThreads);
  std::vector<LeafPtr> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      auto leaf = issuer->For(t % 2 == 0 ? "Busy.Test" : "busy.test:443");
      if (leaf) got[t] = *leaf;
    });
  }
  for (auto& th : threads) th.join();
  for (const LeafPtr& leaf : got) {
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf.get(), got[0].get());
  }
  EXPECT_EQ(issuer->CacheSize(), 1u);

  // Different hosts at once, each leaf serving a handshake while others are issued.
  std::barrier again(kThreads);
  std::atomic<int> served{0};
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      again.arrive_and_wait();
      std::string host = "host-" + std::to_string(t) + ".test";
      auto leaf = issuer->For(host);
      if (leaf && Handshake(**leaf, *authority_, host, false).ok) ++served;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(served.load(), kThreads);
  EXPECT_EQ(issuer->CacheSize(), 1u + kThreads);
}

TEST_F(CertsIssuerTest, NameThatCannotBeWrittenFails) {
  IssuerPtr issuer = MakeIssuer();
  ASSERT_TRUE(issuer);
  auto bad = issuer->For("пример.test");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), ::testing::StartsWith("подписать сертификат для пример.test: "));
  EXPECT_EQ(issuer->CacheSize(), 0u);
  // A long name (over the 64 characters a common name usually allows) is fine.
  std::string long_name = std::string(60, 'a') + "." + std::string(60, 'b') + ".test";
  LeafPtr leaf = MustGet(*issuer, {long_name});
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(Handshake(*leaf, *authority_, long_name, false).ok);
}

TEST_F(CertsIssuerTest, OneSharedContextPresentsEachConnectionsLeaf) {
  IssuerPtr issuer = MakeIssuer();
  ASSERT_TRUE(issuer);
  auto shared = NewServerContext();
  ASSERT_TRUE(shared) << shared.error().Text();
  for (const std::string host : {"one.test", "two.test", "127.0.0.1"}) {
    LeafPtr leaf = MustGet(*issuer, {host});
    ASSERT_TRUE(leaf);
    const bool ip = host == "127.0.0.1";
    HandshakeResult r = Handshake(*leaf, *authority_, host, ip, shared->get());
    EXPECT_TRUE(r.ok) << host << ": " << r.error;
    EXPECT_EQ(r.verify, X509_V_OK) << host;
    EXPECT_EQ(r.chain_length, 2) << host;
    EXPECT_EQ(r.alpn, "") << host;
  }
  // A leaf of one host does not pass for another on the shared context.
  LeafPtr one = MustGet(*issuer, {"one.test"});
  EXPECT_FALSE(Handshake(*one, *authority_, "two.test", false, shared->get()).ok);
}

TEST_F(CertsIssuerTest, NamesOutsideTheHostLimitsAreRefused) {
  IssuerPtr issuer = MakeIssuer();
  ASSERT_TRUE(issuer);
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::vector<std::string> names;
    bool ok;
  };
  const Case cases[] = {
      {{name253}, true},
      {{label63 + ".test"}, true},
      {{"[::1]:443"}, true},
      {{"a,b.test"}, true},
      {{name253 + "c"}, false},
      {{std::string(300, 'h')}, false},
      {{std::string(64, 'a') + ".test"}, false},
      {{std::string(1 << 20, 'x')}, false},
      {{"a..test"}, false},
      {{"a b.test"}, false},
      {{"a:b:c"}, false},
      {{"ok.test", "bad/name"}, false},
  };
  size_t kept = 0;
  for (const auto& c : cases) {
    auto leaf = issuer->ForNames(c.names);
    EXPECT_EQ(leaf.has_value(), c.ok) << c.names.front().substr(0, 80);
    if (leaf) ++kept;
    if (!leaf && !c.ok) {
      EXPECT_THAT(leaf.error().Text(), ::testing::StartsWith("выпустить сертификат: "));
      EXPECT_LT(leaf.error().Text().size(), 300u);
    }
  }
  EXPECT_EQ(issuer->CacheSize(), kept);
}

TEST_F(CertsIssuerTest, CommaInANameDoesNotAliasAListOfNames) {
  IssuerPtr issuer = MakeIssuer();
  ASSERT_TRUE(issuer);
  LeafPtr one = MustGet(*issuer, {"a,b.test"});
  LeafPtr two = MustGet(*issuer, {"a", "b.test"});
  ASSERT_TRUE(one && two);
  EXPECT_NE(one.get(), two.get());
  EXPECT_THAT(one->Names(), ElementsAre("a,b.test"));
  EXPECT_THAT(two->Names(), ElementsAre("a", "b.test"));
  EXPECT_EQ(issuer->CacheSize(), 2u);
}

TEST_F(CertsIssuerTest, CacheStaysWithinItsByteBudget) {
  IssuerPtr probe = MakeIssuer();
  ASSERT_TRUE(probe);
  const size_t one = MustGet(*probe, {"host-0.test"})->Footprint();
  ASSERT_GT(one, 0u);
  auto issuer =
      std::make_shared<Issuer>(authority_, ossl::NewLegacyP256Key().value(),
                               IssuerOptions{.now = {}, .cache_bytes = 3 * one + one / 2});
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(issuer->For("host-" + std::to_string(i) + ".test"));
    EXPECT_LE(issuer->CacheBytes(), 3 * one + one / 2);
    EXPECT_LE(issuer->CacheSize(), 3u);
  }
  EXPECT_GT(issuer->CacheSize(), 0u);
  // A leaf larger than the whole budget is issued but not kept.
  std::vector<std::string> many;
  for (int i = 0; i < 400; ++i)
    many.push_back("n" + std::to_string(i) + "." + std::string(60, 'x'));
  auto big = issuer->ForNames(many);
  ASSERT_TRUE(big);
  EXPECT_GT((*big)->Footprint(), 3 * one + one / 2);
  EXPECT_LE(issuer->CacheBytes(), 3 * one + one / 2);
  issuer->Reset();
  EXPECT_EQ(issuer->CacheBytes(), 0u);
}

TEST_F(CertsIssuerTest, AsyncCallersWaitWithoutBlockingAndShareOneLeaf) {
  IssuerPtr issuer = MakeIssuer();
  ASSERT_TRUE(issuer);
  constexpr int kCallers = 32;
  std::mutex mu;
  std::vector<LeafPtr> got;
  std::vector<std::thread::id> threads;
  std::promise<void> all;
  const std::vector<std::string> names = {"Async.Test:443"};
  int answered_at_once = 0;
  for (int i = 0; i < kCallers; ++i) {
    auto now = issuer->ForNamesAsync(names, [&](base::Result<LeafPtr> leaf) {
      std::lock_guard lock(mu);
      got.push_back(leaf.value_or(nullptr));
      threads.push_back(std::this_thread::get_id());
      if (got.size() + answered_at_once == kCallers) all.set_value();
    });
    if (now) {
      // Signing ended while the loop ran: later callers find the cached leaf.
      std::lock_guard lock(mu);
      ASSERT_TRUE(*now);
      got.push_back(**now);
      ++answered_at_once;
      if (got.size() == kCallers) all.set_value();
    }
  }
  ASSERT_EQ(all.get_future().wait_for(30s), std::future_status::ready);
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), static_cast<size_t>(kCallers));
  for (const LeafPtr& leaf : got) {
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf.get(), got.front().get());
  }
  ASSERT_FALSE(threads.empty());
  for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(issuer->CacheSize(), 1u);

  // Cached now, and refused names, answer at once.
  auto cached = issuer->ForNamesAsync(names, [](base::Result<LeafPtr>) { ADD_FAILURE(); });
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ(cached->value().get(), got.front().get());
  const std::vector<std::string> bad = {std::string(300, 'h')};
  auto refused = issuer->ForNamesAsync(bad, [](base::Result<LeafPtr>) { ADD_FAILURE(); });
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
}

TEST_F(CertsIssuerTest, DestroyingTheIssuerAnswersEveryWaiter) {
  std::atomic<int> answered{0};
  {
    IssuerPtr issuer = MakeIssuer();
    ASSERT_TRUE(issuer);
    for (int i = 0; i < 8; ++i) {
      std::vector<std::string> names = {"gone-" + std::to_string(i) + ".test"};
      auto now = issuer->ForNamesAsync(names, [&](base::Result<LeafPtr>) { ++answered; });
      EXPECT_FALSE(now);
    }
  }
  EXPECT_EQ(answered.load(), 8);
}

}  // namespace
}  // namespace vantrell::platform::certs
