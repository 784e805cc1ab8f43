#include "internal/app/mock_responder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/app/mock_bodies.h"
#include "internal/app/runtime_fixture.h"
#include "internal/proxy/proxy_testing.h"

namespace vantrell::app {
namespace {

namespace fs = std::filesystem;
namespace mocks = domain::mocks;
namespace pt = proxy::testing;
using namespace std::chrono_literals;

base::Context Bg() { return base::Context::Background(); }

mocks::Rule MakeRule(std::string id, std::string name, std::string host, std::string path) {
  mocks::Rule r;
  r.id = mocks::ID(std::move(id));
  r.name = std::move(name);
  r.enabled = true;
  r.match = {"", std::move(host), std::move(path)};
  r.response.status = 200;
  return r;
}

mocks::BodyChange Text(std::string content) {
  mocks::BodyChange c;
  c.mode = mocks::BodyMode::kBytes;
  c.content = std::move(content);
  return c;
}

// A runtime with an open workspace and a real proxy whose respond hook is the runtime's.
class MockResponderTest : public testing::RuntimeTest {
 protected:
  void StartProxy() {
    proxy::Options o;
    o.address = "127.0.0.1";
    o.issuer = ca.issuer;
    o.sink = recorder.Sink();
    o.resolver = pt::MapResolver({{"localhost", "127.0.0.1"}});
    o.io_threads = 2;
    o.respond = [this](std::string_view m, std::string_view h, std::string_view p) {
      return rt->Respond(m, h, p);
    };
    server = std::make_unique<proxy::Server>(std::move(o));
    ASSERT_TRUE(server->Start());
    proxy_url = "http://127.0.0.1:" + std::to_string(server->BoundPort());
  }
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->Stop(Bg()));
    }
    RuntimeTest::TearDown();
  }
  std::shared_ptr<Session> Open(bool trusted) {
    std::string dir;
    if (trusted) {
      auto ws = rt->CreateWorkspace(Bg(), Folder("parent"), "api");
      EXPECT_TRUE(ws) << ws.error().Text();
      dir = ws ? ws->directory : "";
    } else {
      dir = Folder("plain");
      EXPECT_TRUE(rt->OpenWorkspace(Bg(), dir));
    }
    auto s = rt->Session();
    EXPECT_TRUE(s);
    EXPECT_EQ((*s)->Trusted(), trusted);
    return *s;
  }
  mocks::Rule Save(Session& s, const mocks::Rule& r, const mocks::BodyChange& c) {
    auto saved = s.Stores().mocks->Save(Bg(), r, c);
    EXPECT_TRUE(saved) << saved.error().Text();
    EXPECT_TRUE(s.ReloadMocks(Bg()));
    return saved ? *saved : mocks::Rule{};
  }
  pt::CurlResult Get(const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-si", "-x", proxy_url};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    return pt::Curl(args);
  }
  static std::string BodyOf(const std::string& out) {
    size_t at = out.find("\r\n\r\n");
    return at == std::string::npos ? "" : out.substr(at + 4);
  }

  pt::TestCa ca;
  pt::Recorder recorder;
  pt::Upstream up;
  std::unique_ptr<proxy::Server> server;
  std::string proxy_url;
};

TEST_F(MockResponderTest, AnswersPlainAndHttpsFromTheCache) {
  auto s = Open(true);
  mocks::Rule rule = MakeRule("u", "Get users", "LocalHost:8443", "/users/*");
  rule.match.method = "get";
  rule.response.status = 201;
  rule.response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  Save(*s, rule, Text(R"({"a":1})"));
  StartProxy();

  for (std::string url : {"http://localhost:8443/users/7", "https://localhost:8443/users/7"}) {
    auto r = Get(url, {"--cacert", ca.pem_path, "--suppress-connect-headers"});
    EXPECT_EQ(r.out.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << url << "\n" << r.out;
    EXPECT_NE(r.out.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(r.out), R"({"a":1})");
  }
  auto seen = recorder.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& ex : seen) {
    EXPECT_EQ(ex.mock.id, "u");
    EXPECT_EQ(ex.mock.name, "Get users");
  }
  // Another method goes upstream.
  auto post = Get("http://127.0.0.1:" + std::to_string(up.port()) + "/hello");
  EXPECT_EQ(BodyOf(post.out), "hello");
}

TEST_F(MockResponderTest, BodyTypesAndPlaceholdersPassUnchanged) {
  auto s = Open(true);
  fs::create_directories(s->Stores().mocks->Root());
  const std::string png = s->Stores().mocks->Root() + "/logo.png";
  pt::WriteFile(png, std::string("\x89PNG\r\n\x1a\n", 8));
  mocks::BodyChange copy;
  copy.mode = mocks::BodyMode::kCopy;
  copy.source = png;
  Save(*s, MakeRule("logo", "logo", "127.0.0.1", "/logo"), copy);
  mocks::Rule typed = MakeRule("t", "typed", "127.0.0.1", "/typed");
  typed.response.headers = {{"content-type", "text/x-mine"}};
  Save(*s, typed, Text("{{baseUrl}}/x"));
  Save(*s, MakeRule("e", "empty", "127.0.0.1", "/empty"), {});
  StartProxy();
  const std::string base = "http://127.0.0.1:" + std::to_string(up.port());

  auto logo = Get(base + "/logo");
  EXPECT_NE(logo.out.find("Content-Type: image/png\r\n"), std::string::npos) << logo.out;
  EXPECT_EQ(BodyOf(logo.out), std::string("\x89PNG\r\n\x1a\n", 8));
  auto kept = Get(base + "/typed");
  EXPECT_NE(kept.out.find("Content-Type: text/x-mine\r\n"), std::string::npos) << kept.out;
  EXPECT_EQ(kept.out.find("charset"), std::string::npos);
  EXPECT_EQ(BodyOf(kept.out), "{{baseUrl}}/x");
  auto empty = Get(base + "/empty");
  EXPECT_EQ(empty.out.find("Content-Type"), std::string::npos) << empty.out;
  EXPECT_NE(empty.out.find("Content-Length: 0\r\n"), std::string::npos);
}

TEST_F(MockResponderTest, UntrustedWorkspacesAnswerNothingUntilTrusted) {
  auto s = Open(false);
  Save(*s, MakeRule("h", "hello", "127.0.0.1", "/hello"), Text("mocked"));
  ASSERT_EQ(s->MockRules().size(), 1u);  // listed and editable all the same
  StartProxy();
  const std::string url = "http://127.0.0.1:" + std::to_string(up.port()) + "/hello";
  EXPECT_EQ(BodyOf(Get(url).out), "hello");
  ASSERT_TRUE(rt->TrustWorkspace(Bg()));
  EXPECT_EQ(BodyOf(Get(url).out), "mocked");
  ASSERT_TRUE(rt->CloseWorkspace(Bg()));
  EXPECT_EQ(BodyOf(Get(url).out), "hello");  // no workspace: upstream
}

TEST_F(MockResponderTest, FilesDeletedByHandFailUntilTheWatcherReloads) {
  auto s = Open(true);
  mocks::Rule saved = Save(*s, MakeRule("h", "hello", "127.0.0.1", "/hello"), Text("mocked"));
  StartProxy();
  const std::string url = "http://127.0.0.1:" + std::to_string(up.port()) + "/hello";
  ASSERT_TRUE(fs::remove(saved.response.body_file));
  auto failed = Get(url);
  EXPECT_EQ(failed.out.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << failed.out;
  EXPECT_EQ(BodyOf(failed.out), "Vantrell: файл тела мока недоступен\n");

  ASSERT_TRUE(fs::remove(s->Stores().mocks->Root() + "/hello.mock.json"));
  // The watcher reloads the cache after its quiet period.
  ASSERT_TRUE(testing::Eventually([&] { return s->MockRules().empty(); }));
  EXPECT_EQ(BodyOf(Get(url).out), "hello");
}

TEST_F(MockResponderTest, HandEditedHeadersCannotSplitTheAnswer) {
  auto s = Open(true);
  fs::create_directories(s->Stores().mocks->Root());
  pt::WriteFile(
      s->Stores().mocks->Root() + "/evil.mock.json",
      R"({"id":"x","name":"evil","enabled":true,"match":{"host":"127.0.0.1","path":"/hello"},)"
      R"("response":{"status":200,"headers":[{"name":"X-Ok","value":"a\r\nSet-Cookie: b"},)"
      R"({"name":"Bad Name","value":"c"}]}})");
  ASSERT_TRUE(s->ReloadMocks(Bg()));
  StartProxy();
  auto r = Get("http://127.0.0.1:" + std::to_string(up.port()) + "/hello");
  EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("\r\nSet-Cookie"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Bad Name"), std::string::npos) << r.out;
}

TEST(MockStubTest, StubCarriesTheRule) {
  mocks::Rule r = MakeRule("d", "slow", "", "/");
  r.response.delay_ms = 1500;
  r.response.status = 204;
  proxy::Stub stub = StubFor(r);
  EXPECT_EQ(stub.delay, 1500ms);
  EXPECT_EQ(stub.status, 204);
  EXPECT_FALSE(stub.open);
  EXPECT_TRUE(stub.headers.empty());
}

}  // namespace
}  // namespace vantrell::app
