#include "internal/app/mock_servers_from_traffic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>

#include "internal/app/mock_servers.h"
#include "internal/app/runtime_fixture.h"

namespace vantrell::app {
namespace {

namespace mocks = domain::mocks;
namespace traffic = domain::traffic;
using ::testing::ElementsAre;
using testing::ReadText;
using ::testing::UnorderedElementsAre;
using testing::WriteText;

constexpr const char* kHost = "127.0.0.1:8080";

traffic::Exchange Captured(std::string method, std::string path, std::string host = kHost) {
  traffic::Exchange e = testing::NewExchange();
  e.request.method = std::move(method);
  e.request.url = traffic::Url{"http", std::move(host), std::move(path), ""};
  return e;
}

TEST(AppMockServersFromTraffic, Names) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/api/users", "users"},
      {"/api/users/42", "users/42"},
      {"/api/v2", "api/v2"},
      {"/api/V2", "V2"},
      {"/orders/0123456789abcdef", "orders/0123456789abcdef"},
      {"/orders/0123-4567-89ab-cd", "orders/0123-4567-89ab-cd"},
      {"/orders/0123456789abcde", "0123456789abcde"},
      {"/orders/abc", "abc"},
      {"/orders/٤٢", "٤٢"},  // digits of another script are not numbers here
      {"/42", "42"},
      {"/", "/"},
      {"", "/"},
      {"//a//b/?x=/c", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(EndpointName(c.path), c.want) << c.path;

  const std::string long_segment(130, 'x');
  EXPECT_EQ(EndpointName("/a/" + long_segment), std::string(120, 'x'));
  EXPECT_EQ(BranchServerName("api.test", "/v1//"), "api.test/v1");
  EXPECT_EQ(BranchServerName("api.test", "/"), "api.test");
  std::string cyrillic;
  for (int i = 0; i < 130; ++i) cyrillic += "ж";
  EXPECT_EQ(BranchServerName(cyrillic, ""), cyrillic.substr(0, 240));
  const std::vector<std::string> hosts(20, "host-number.test");  // 20 * 18 - 2 characters
  const std::string name = SelectionServerName(hosts);
  EXPECT_EQ(name.size(), 120u);
  EXPECT_EQ(name.substr(0, 34), "host-number.test, host-number.test");
  EXPECT_EQ(SelectionServerName({"a", "b:1"}), "a, b:1");
}

class AppMockServersFromTrafficStore : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    options.controllers.mock_servers = MockServersFactory({std::chrono::milliseconds(20), {}});
    Boot();
    dir = Folder("ws");
    ASSERT_TRUE(rt->OpenWorkspace(ctx, dir));
    session = *rt->Session();
  }
  void Save(const std::vector<traffic::Exchange>& batch) {
    auto saved = session->Exchanges()->SaveBatch(ctx, batch);
    ASSERT_TRUE(saved) << saved.error().Text();
  }
  std::map<std::string, mocks::Endpoint> ByName(const mocks::Server& s) {
    std::map<std::string, mocks::Endpoint> out;
    for (const mocks::Endpoint& e : s.endpoints) {
      out[e.match.method + " " + e.folder + "|" + e.name] = e;
    }
    return out;
  }
  std::vector<std::string> EndpointFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".endpoint.json")) out.push_back(name);
    }
    return out;
  }
  base::Context ctx = base::Context::Background();
  std::string dir;
  std::shared_ptr<Session> session;
};

TEST_F(AppMockServersFromTrafficStore, BranchKeepsItsOwnPathsInFoldersWithRewrittenAddresses) {
  traffic::Exchange users = Captured("GET", "/v1/users");
  users.response->status_code = 302;
  users.response->headers = {{"Location", {"http://127.0.0.1:8080/login"}},
                             {"Date", {"Wed, 16 Dec 2026 09:00:00 GMT"}}};
  traffic::Exchange order = Captured("GET", "/v1/orders/42");
  testing::InlineResponseBody(
      order, "application/json",
      R"({"self":"http:\/\/127.0.0.1:8080/v1/orders/42","other":"http://127.0.0.1:9/x"})");
  traffic::Exchange created = Captured("POST", "/v1/orders/42");
  created.response->status_code = 201;
  traffic::Exchange unanswered = Captured("DELETE", "/v1");
  unanswered.response.reset();
  Save({users, order, created, unanswered, Captured("GET", "/v10/x"), Captured("GET", "/V1/y"),
        Captured("GET", "/health"), Captured("GET", "/v1/users", "other.test")});

  auto draft = MockServerFromBranch(*rt, rt->MockServers(), ctx, kHost, "/v1/");
  ASSERT_TRUE(draft) << draft.error().Text();
  const mocks::Server& s = draft->server;
  EXPECT_EQ(s.name, "127.0.0.1:8080/v1");
  EXPECT_EQ(s.port, kFirstMockServerPort);
  auto by = ByName(s);
  ASSERT_EQ(by.size(), 4u);
  const mocks::Endpoint& u = by["GET v1|users"];
  EXPECT_TRUE(u.enabled);
  EXPECT_EQ(u.match.method, "GET");
  EXPECT_EQ(u.match.path, "/v1/users");
  EXPECT_EQ(u.response.status, 302);
  EXPECT_THAT(u.response.headers, ElementsAre(mocks::Header{"Location", "{{baseUrl}}/login"}));
  const mocks::Endpoint& o = by["GET v1/orders|orders/42"];
  EXPECT_EQ(ReadText(o.response.body_file),
            R"({"self":"{{baseUrl}}/v1/orders/42","other":"http://127.0.0.1:9/x"})");
  EXPECT_EQ(by["POST v1/orders|orders/42"].response.status, 201);
  EXPECT_EQ(by["DELETE |v1"].response.status, 200);
  EXPECT_THAT(draft->warnings, ElementsAre("DELETE /v1: " + std::string(kWarningNoResponse)));
  // Two endpoints of one name in one folder get files of their own.
  EXPECT_THAT(EndpointFiles(),
              UnorderedElementsAre("users.endpoint.json", "orders-42.endpoint.json",
                                   "orders-42 2.endpoint.json", "v1.endpoint.json"))
      << "file names";
  // The cache holds the new server, and it does not run.
  ASSERT_EQ(session->MockServerDefinitions().size(), 1u);
  EXPECT_EQ(session->MockServerDefinitions()[0], s);
  EXPECT_EQ(rt->MockServers().RunningCount(), 0);

  // A host without captured traffic still gives a server, named after it, on the next port.
  auto empty = MockServerFromBranch(*rt, rt->MockServers(), ctx, "quiet.test", "");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(empty->server.name, "quiet.test");
  EXPECT_EQ(empty->server.port, kFirstMockServerPort + 1);
  EXPECT_TRUE(empty->server.endpoints.empty());
  EXPECT_TRUE(empty->warnings.empty());
}

TEST_F(AppMockServersFromTrafficStore, SelectionTakesTheFirstHostAndKeepsOtherBodiesAsTheyAre) {
  traffic::Exchange a = Captured("GET", "/users");
  testing::InlineResponseBody(
      a, "application/json", R"({"from":"http://127.0.0.1:8080/a","b":"http://localhost:8080/b"})");
  traffic::Exchange b = Captured("GET", "/users", "localhost:8080");
  traffic::Exchange binary = Captured("GET", "/blob", "localhost:8080");
  const std::string bytes = std::string("\xff\xfe http://localhost:8080/x \x80", 29);
  testing::InlineResponseBody(binary, "text/plain", bytes);
  Save({a, b, binary});

  auto draft = MockServerFromSelection(*rt, rt->MockServers(), ctx,
                                       {{kHost, "GET", "/users"},
                                        {"localhost:8080", "get", "/users"},
                                        {"localhost:8080", "GET", "/blob"},
                                        {"none.test", "GET", "/users"}});
  ASSERT_TRUE(draft) << draft.error().Text();
  EXPECT_EQ(draft->server.name, "127.0.0.1:8080, localhost:8080, none.test");
  auto by = ByName(draft->server);
  ASSERT_EQ(by.size(), 2u);
  EXPECT_EQ(ReadText(by["GET |users"].response.body_file),
            R"({"from":"{{baseUrl}}/a","b":"{{baseUrl}}/b"})");
  EXPECT_EQ(ReadText(by["GET |blob"].response.body_file), bytes);
  EXPECT_THAT(draft->warnings,
              ElementsAre("GET /users: такая ручка уже взята с узла 127.0.0.1:8080, ответ узла "
                          "localhost:8080 пропущен."));
}

TEST_F(AppMockServersFromTrafficStore, Failures) {
  Save({Captured("GET", "/a")});
  MockServerController& servers = rt->MockServers();
  struct Case {
    std::vector<EndpointRef> refs;
    base::Error want;
  } cases[] = {
      {{}, mocks::ErrNoEndpointsChosen},
      {{{" ", "GET", "/a"}}, mocks::ErrNoBranchHost},
      {{{kHost, "GET", "/b"}}, mocks::ErrNoEndpointsChosen},
  };
  for (const Case& c : cases) {
    auto got = MockServerFromSelection(*rt, servers, ctx, c.refs);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), c.want)) << got.error().Text();
  }
  EXPECT_TRUE(session->MockServerDefinitions().empty()) << "nothing is written on a failure";

  ASSERT_TRUE(rt->CloseWorkspace(ctx));
  auto blank = MockServerFromBranch(*rt, servers, ctx, " \t", "/a");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(base::Is(blank.error(), mocks::ErrNoBranchHost)) << blank.error().Text();
  auto closed = MockServerFromBranch(*rt, servers, ctx, kHost, "/a");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), ErrNoWorkspace)) << closed.error().Text();
}

// Every file under the workspace's mock-server folder with its bytes.
std::map<std::string, std::string> ServerFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  const std::filesystem::path root = std::filesystem::path(dir) / "mock-servers";
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out[e.path().string()] = e.is_regular_file() ? ReadText(e.path().string()) : "<folder>";
  }
  return out;
}

TEST_F(AppMockServersFromTrafficStore, SamplesThatCannotBeMocksAreSkippedWithAWarning) {
  traffic::Exchange ws = Captured("GET", "/ws");
  ws.response->status_code = 101;
  traffic::Exchange cut = Captured("GET", "/cut");
  cut.state = std::string(traffic::kStateFailed);
  cut.failure = traffic::Failure{"response", "соединение оборвалось"};
  traffic::Exchange lost = Captured("GET", "/lost");
  lost.response->body = {5, {"text/plain", "", "text"}, "file", "hello", "lost.response"};
  traffic::Exchange fine = Captured("GET", "/fine");
  testing::InlineResponseBody(fine, "text/plain", "fine");
  Save({ws, cut, lost, fine});

  auto draft = MockServerFromBranch(*rt, rt->MockServers(), ctx, kHost, "");
  ASSERT_TRUE(draft) << draft.error().Text();
  auto by = ByName(draft->server);
  ASSERT_EQ(by.size(), 1u);
  EXPECT_EQ(ReadText(by["GET |fine"].response.body_file), "fine");
  EXPECT_THAT(
      draft->warnings,
      UnorderedElementsAre(
          "GET /ws: ответ с кодом 101 не окончательный (например, переход на WebSocket), мок из "
          "этого обмена не сделать — пропущено.",
          "GET /cut: обмен оборвался (соединение оборвалось), мок из него не сделать — пропущено.",
          "GET /lost: " + std::string(kSkipMissingBody)));
  // No folder is left for the skipped ones.
  EXPECT_THAT(EndpointFiles(), ElementsAre("fine.endpoint.json"));
}

// The folder watcher reads what other programs write only after an hour here, so that a
// server written behind the cache's back stays unknown to it.
class AppMockServersFromTrafficUnwatched : public AppMockServersFromTrafficStore {
 protected:
  void SetUp() override {
    options.watch_quiet = std::chrono::hours(1);
    AppMockServersFromTrafficStore::SetUp();
  }
};

// A draft that fails leaves the workspace as it was: no folder, no file, no port taken.
TEST_F(AppMockServersFromTrafficUnwatched, AFailedDraftLeavesNothingBehind) {
  std::string big;
  for (int i = 0; big.size() < (1u << 20); ++i) big += std::to_string(i) + ",";
  traffic::Exchange small = Captured("GET", "/a/small");
  testing::InlineResponseBody(small, "text/plain", "small");
  traffic::Exchange large = Captured("GET", "/a/large");
  large.response->body = {static_cast<int64_t>(big.size()),
                          {"text/plain", "", "text"},
                          "file",
                          big.substr(0, 100),
                          large.id + ".response"};
  WriteText(dir + "/.vantrell/bodies/" + large.id + ".response", big);
  Save({small, large});

  // Another program wrote a server on the first free port meanwhile; the cache does not know.
  mocks::ServerStore& store = *session->Stores().mock_servers;
  ASSERT_TRUE(store.SaveServer(ctx, mocks::ServerID("other"), "Other", kFirstMockServerPort));
  const auto before = ServerFiles(dir);
  auto taken = MockServerFromBranch(*rt, rt->MockServers(), ctx, kHost, "/a");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(base::As<mocks::PortConflictError>(taken.error()) != nullptr ||
              taken.error().Text().find(std::to_string(kFirstMockServerPort)) != std::string::npos)
      << taken.error().Text();
  EXPECT_EQ(ServerFiles(dir), before);
  ASSERT_EQ(session->MockServerDefinitions().size(), 1u);
  EXPECT_EQ(session->MockServerDefinitions()[0].name, "Other");

  // A disk that refuses the large body half-way: files past 64 KiB cannot grow.
  const auto again = ServerFiles(dir);
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small_files = old;
  small_files.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_files), 0);
  auto refused = MockServerFromBranch(*rt, rt->MockServers(), ctx, kHost, "/a");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ServerFiles(dir), again);
  EXPECT_EQ(session->MockServerDefinitions().size(), 1u);

  // With room again the same draft succeeds on the next port.
  auto made = MockServerFromBranch(*rt, rt->MockServers(), ctx, kHost, "/a");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->server.port, kFirstMockServerPort + 1);
  EXPECT_EQ(ReadText(ByName(made->server)["GET a|large"].response.body_file), big);
}

}  // namespace
}  // namespace vantrell::app
