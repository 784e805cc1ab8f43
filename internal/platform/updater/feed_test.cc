// The feed client against the loopback update server, over real libcurl.
#include "internal/platform/updater/feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <string>
#include <thread>

#include "internal/domain/update/manifest.h"
#include "internal/platform/updater/transport.h"
#include "internal/platform/updater/updater_testing.h"
#include "internal/testing/files.h"

namespace vantrell::platform::updater {
namespace {

namespace update = domain::update;
using testutil::FeedServer;
using testutil::TestKey;

constexpr const char* kUserAgent = "Vantrell/0.9.0 (linux-amd64)";

update::Manifest Sample(std::string channel = "stable") {
  update::Manifest m;
  m.product = "vantrell";
  m.channel = std::move(channel);
  m.version = "0.9.1";
  m.artifacts["linux-amd64"] = {"Vantrell-0.9.1-linux-amd64.tar.gz", 1048576, std::string(64, 'c')};
  m.artifacts["linux-arm64"] = {"https://vantrell.test/a.tar.gz", 10, std::string(64, 'd')};
  return m;
}

class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(dir_.At("feed").c_str(), 0755), 0); }

  // Writes feed/NAME as an envelope of `payload` signed by `key`.
  void Publish(const std::string& name, const std::string& payload, const TestKey& key) {
    testutil::WriteFile(dir_.At("feed/" + name), testutil::Envelope(payload, key.Sign(payload)));
  }
  Feed MakeFeed(const std::string& address) const {
    return Feed{address, {first_.Public(), second_.Public()}, nullptr, kUserAgent};
  }

  testing::TempDir dir_{"vt-feed"};
  TestKey first_, second_;
};

TEST_F(FeedTest, FetchesTheChannelDocumentSignedByAnyKey) {
  Publish("stable.json", update::ManifestJson(Sample()), second_);
  FeedServer server(dir_.path());
  Feed feed = MakeFeed("  " + server.Url("/feed///") + "  ");
  auto release = feed.Fetch(base::Context::Background(), "stable");
  ASSERT_TRUE(release.has_value()) << release.error().Text();
  EXPECT_EQ(release->base, server.Url("/feed/stable.json"));
  EXPECT_EQ(release->manifest.version, "0.9.1");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("method").as_string(), "GET");
  EXPECT_EQ(requests[0].at("target").as_string(), "/feed/stable.json");
  EXPECT_EQ(testutil::Header(requests[0], "User-Agent"), kUserAgent);
  EXPECT_EQ(testutil::Header(requests[0], "Cache-Control"), "no-cache");
  EXPECT_EQ(testutil::Header(requests[0], "Accept-Encoding"), "");
  EXPECT_EQ(testutil::Header(requests[0], "Accept"), "");

  auto local = release->ArtifactURL(release->manifest.artifacts.at("linux-amd64"));
  ASSERT_TRUE(local.has_value()) << local.error().Text();
  EXPECT_EQ(*local, server.Url("/feed/Vantrell-0.9.1-linux-amd64.tar.gz"));
  EXPECT_EQ(release->ArtifactURL(release->manifest.artifacts.at("linux-arm64")).value(),
            "https://vantrell.test/a.tar.gz");
}

TEST_F(FeedTest, RefusesBeforeSendingAnything) {
  struct Case {
    const char* address;
    const char* text;
  } cases[] = {
      {"http://vantrell.test/feed", "обновления загружаются только по HTTPS"},
      {"http://LOCALHOST:1/feed", "обновления загружаются только по HTTPS"},
      {"ftp://127.0.0.1/feed", "обновления загружаются только по HTTPS"},
      {"feed", "адрес сервера обновлений \"feed\" записан с ошибкой"},
      {" http:// ", "адрес сервера обновлений \" http:// \" записан с ошибкой"},
      {"", "адрес сервера обновлений \"\" записан с ошибкой"},
  };
  for (const auto& c : cases) {
    auto r = MakeFeed(c.address).Fetch(base::Context::Background(), "stable");
    ASSERT_FALSE(r.has_value()) << c.address;
    EXPECT_EQ(r.error().Text(), c.text) << c.address;
  }
  EXPECT_TRUE(
      base::Is(MakeFeed("http://vantrell.test/feed").Fetch(base::Context::Background(), "stable"),
               ErrInsecureURL));
}

TEST_F(FeedTest, ServerAnswersThatFail) {
  std::string good = update::ManifestJson(Sample());
  for (const char* sub : {"changed", "beta-as-stable", "huge", "limit", "over", "stranger",
                          "short-sig", "bad-b64", "not-json", "signed-junk", "missing"}) {
    ASSERT_EQ(::mkdir(dir_.At(std::string("feed/") + sub).c_str(), 0755), 0);
  }
  // Changed after signing: still a valid manifest, but not the signed bytes.
  std::string changed = good;
  changed.replace(changed.find("0.9.1"), 5, "0.9.2");
  testutil::WriteFile(dir_.At("feed/changed/stable.json"),
                      testutil::Envelope(changed, first_.Sign(good)));
  Publish("beta-as-stable/stable.json", update::ManifestJson(Sample("beta")), first_);
  update::Manifest huge = Sample();
  huge.artifacts["linux-amd64"].size = update::kMaxArtifactSize + 1;
  Publish("huge/stable.json", update::ManifestJson(huge), first_);
  testutil::WriteFile(dir_.At("feed/limit/stable.json"), std::string(kMaxDocument, ' '));
  testutil::WriteFile(dir_.At("feed/over/stable.json"), std::string(kMaxDocument + 1, ' '));
  TestKey stranger;
  Publish("stranger/stable.json", good, stranger);
  testutil::WriteFile(dir_.At("feed/short-sig/stable.json"),
                      testutil::Envelope(good, first_.Sign(good).substr(0, 63)));
  testutil::WriteFile(dir_.At("feed/bad-b64/stable.json"), R"({"payload":"e30","signature":""})");
  testutil::WriteFile(dir_.At("feed/not-json/stable.json"), "<html>");
  Publish("signed-junk/stable.json", "not json", first_);
  FeedServer server(dir_.path());

  struct Case {
    const char* folder;  // the feed folder below /feed, each with its stable.json
    const char* text;    // exact text, or the prefix when it ends in "…"
    const base::Error* sentinel;
  } cases[] = {
      {"missing", "сервер обновлений ответил 404 Not Found", nullptr},
      {"changed", "подпись описания выпуска не подошла ни к одному ключу приложения",
       &ErrBadSignature},
      {"stranger", "подпись описания выпуска не подошла ни к одному ключу приложения",
       &ErrBadSignature},
      {"short-sig", "подпись описания выпуска не подошла ни к одному ключу приложения",
       &ErrBadSignature},
      {"beta-as-stable", "описание выпуска относится к другому продукту или каналу",
       &update::ErrForeignManifest},
      {"huge", "описание выпуска заполнено с ошибкой: сборка linux-amd64", &update::ErrBadManifest},
      {"over", "описание выпуска слишком большое", nullptr},
      // 1 MiB passes the size test and then fails as an envelope.
      {"limit", "разобрать описание выпуска: …", nullptr},
      {"bad-b64", "разобрать описание выпуска: …", nullptr},
      {"not-json", "разобрать описание выпуска: …", nullptr},
      {"signed-junk", "разобрать подписанное описание выпуска: …", nullptr},
  };
  for (const auto& c : cases) {
    auto r = MakeFeed(server.Url(std::string("/feed/") + c.folder))
                 .Fetch(base::Context::Background(), "stable");
    ASSERT_FALSE(r.has_value()) << c.folder;
    std::string want = c.text;
    if (want.ends_with("…")) {
      want.resize(want.size() - std::string("…").size());
      EXPECT_TRUE(r.error().Text().starts_with(want)) << c.folder << ": " << r.error().Text();
    } else {
      EXPECT_EQ(r.error().Text(), want) << c.folder;
    }
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(base::Is(r.error(), *c.sentinel)) << c.folder;
    }
  }
}

TEST_F(FeedTest, NoKeysFailsClosed) {
  Publish("stable.json", update::ManifestJson(Sample()), first_);
  FeedServer server(dir_.path());
  Feed feed{server.Url("/feed"), {}, nullptr, kUserAgent};
  auto r = feed.Fetch(base::Context::Background(), "stable");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrNoKeys));
}

TEST_F(FeedTest, RedirectsStayUnderTheTransportRule) {
  Publish("stable.json", update::ManifestJson(Sample()), first_);
  FeedServer other(dir_.path());
  FeedServer server(dir_.path(),
                    {"--redirect", "/feed/stable.json=http://vantrell.test/x", "--redirect",
                     "/moved/stable.json=" + other.Url("/feed/stable.json"), "--redirect",
                     "/loop/stable.json=/loop/stable.json"});
  auto refused = MakeFeed(server.Url("/feed")).Fetch(base::Context::Background(), "stable");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().SameAs(ErrInsecureURL)) << refused.error().Text();
  EXPECT_EQ(server.Requests().size(), 1u);

  // A loopback target is followed, with the same headers, and Base stays the asked address.
  auto moved = MakeFeed(server.Url("/moved")).Fetch(base::Context::Background(), "stable");
  ASSERT_TRUE(moved.has_value()) << moved.error().Text();
  EXPECT_EQ(moved->base, server.Url("/moved/stable.json"));
  auto seen = other.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(testutil::Header(seen[0], "User-Agent"), kUserAgent);
  EXPECT_EQ(testutil::Header(seen[0], "Cache-Control"), "no-cache");

  auto loop = MakeFeed(server.Url("/loop")).Fetch(base::Context::Background(), "stable");
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().Text(), "сервер обновлений недоступен: больше 10 перенаправлений подряд");
}

TEST_F(FeedTest, LoopbackIsNeverProxied) {
  Publish("stable.json", update::ManifestJson(Sample()), first_);
  FeedServer server(dir_.path());
  // A proxy that would refuse every connection, and a no_proxy list of the user's own.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("no_proxy", "example.invalid", 1);
  auto release = MakeFeed(server.Url("/feed")).Fetch(base::Context::Background(), "stable");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("no_proxy");
  ASSERT_TRUE(release.has_value()) << release.error().Text();
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(FeedTest, NoResponseAndCancellation) {
  // A port that was listening a moment ago and is closed now.
  int port = 0;
  {
    FeedServer gone(dir_.path());
    port = gone.port();
  }
  Feed feed = MakeFeed("http://127.0.0.1:" + std::to_string(port) + "/feed");
  auto r = feed.Fetch(base::Context::Background(), "stable");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("сервер обновлений недоступен: ")) << r.error().Text();

  Publish("stable.json", update::ManifestJson(Sample()), first_);
  FeedServer slow(dir_.path(), {"--rate", "10"});
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  auto canceled = MakeFeed(slow.Url("/feed")).Fetch(ctx, "stable");
  ASSERT_FALSE(canceled.has_value());
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled)) << canceled.error().Text();
  EXPECT_TRUE(canceled.error().Text().starts_with("сервер обновлений недоступен: "));
}

// A TLS server on 127.0.0.1 that answers every request with `reply`, with a certificate for
// 127.0.0.1 made by the openssl tool in `dir`.
class TlsServer {
 public:
  TlsServer(const testing::TempDir& dir, std::string reply)
      : ssl_(boost::asio::ssl::context::tls_server),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        dir.At("tls.key") + "' -out '" + dir.At("tls.crt") + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    ca_ = dir.At("tls.crt");
    ssl_.use_certificate_chain_file(ca_);
    ssl_.use_private_key_file(dir.At("tls.key"), boost::asio::ssl::context::pem);
    thread_ = std::thread([this, reply = std::move(reply)] {
      while (true) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> tls(std::move(s), ssl_);
        tls.handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) continue;
        boost::asio::streambuf head;
        boost::asio::read_until(tls, head, "\r\n\r\n", ec);
        if (ec) continue;
        boost::asio::write(tls, boost::asio::buffer(reply), ec);
        // No close_notify exchange: the client keeps its connection for reuse.
        tls.lowest_layer().close(ec);
      }
    });
  }
  ~TlsServer() {
    // The thread waits in accept: a connection wakes it to see the stop.
    stop_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_endpoint_, ec);
    thread_.join();
    acceptor_.close(ec);
  }
  std::string Url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }
  int port() const { return acceptor_endpoint_.port(); }
  const std::string& ca() const { return ca_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context ssl_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint acceptor_endpoint_ = acceptor_.local_endpoint();
  std::string ca_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(FeedTest, HttpsWithTheClientsAuthority) {
  std::string payload = update::ManifestJson(Sample());
  std::string body = testutil::Envelope(payload, first_.Sign(payload));
  TlsServer server(dir_, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body);
  Feed feed = MakeFeed(server.Url("/feed"));
  feed.client = std::make_shared<HttpClient>(ClientOptions{kFeedTimeout, server.ca()});
  auto release = feed.Fetch(base::Context::Background(), "stable");
  ASSERT_TRUE(release.has_value()) << release.error().Text();
  EXPECT_EQ(release->base, server.Url("/feed/stable.json"));
  EXPECT_EQ(release->ArtifactURL(release->manifest.artifacts.at("linux-amd64")).value(),
            server.Url("/feed/Vantrell-0.9.1-linux-amd64.tar.gz"));

  // The system's authorities do not know the test's certificate.
  auto untrusted = MakeFeed(server.Url("/feed")).Fetch(base::Context::Background(), "stable");
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().Text().starts_with("сервер обновлений недоступен: "))
      << untrusted.error().Text();
}

}  // namespace
}  // namespace vantrell::platform::updater
