#include "internal/app/mock_servers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "internal/app/runtime_fixture.h"
#include "internal/base/process.h"
#include "internal/testing/files.h"
#include "internal/testing/listener.h"

namespace vantrell::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace mocks = domain::mocks;

base::Context Bg() { return base::Context::Background(); }

std::string Curl(const std::string& url) {
  auto r = base::Run(Bg(), {"curl", "-s", "--max-time", "20", url});
  return r ? r->output : r.error().Text();
}

class AppMockServers : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    // Body files are kept once 50 ms old, so that a test sees both the first read and the
    // kept bytes.
    options.controllers.mock_servers = MockServersFactory(
        {std::chrono::milliseconds(20), {}, std::chrono::milliseconds(50)});
    Boot();
    servers = dynamic_cast<MockServers*>(&rt->MockServers());
    ASSERT_NE(servers, nullptr);
    auto created = rt->CreateWorkspace(Bg(), Folder("parent"), "W");
    ASSERT_TRUE(created) << created.error().Text();
    dir = created->directory;
  }

  // A server with one endpoint on a port that was free a moment ago.
  mocks::Server Serving(const std::string& body) {
    auto s = servers->Create(Bg(), "");
    EXPECT_TRUE(s) << s.error().Text();
    auto moved =
        servers->Update(Bg(), s->id.String(), s->name, vantrell::testing::FreeLoopbackPort());
    EXPECT_TRUE(moved) << moved.error().Text();
    mocks::Endpoint e;
    e.name = "users";
    e.enabled = true;
    e.match.path = "/users";
    e.response.status = 200;
    mocks::BodyChange change;
    change.mode = mocks::BodyMode::kBytes;
    change.content = body;
    auto saved = servers->SaveEndpoint(Bg(), s->id.String(), e, change);
    EXPECT_TRUE(saved) << saved.error().Text();
    return *saved;
  }

  platform::storage::machine::State Local() {
    platform::storage::machine::State st;
    EXPECT_TRUE(rt->Machine().For(dir).Read(&st));
    return st;
  }

  MockServers* servers = nullptr;
  std::string dir;
};

TEST_F(AppMockServers, CreatesOnFreePortsAndRefusesTakenOnes) {
  auto first = servers->Create(Bg(), "  ");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->name, "Новый мок-сервер");
  EXPECT_EQ(first->port, 9091);
  auto second = servers->Create(Bg(), "");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port, 9092);
  EXPECT_TRUE(std::filesystem::exists(dir + "/mock-servers/Новый мок-сервер 2/server.json"));

  auto proxy = servers->Update(Bg(), first->id.String(), first->name, 9090);
  ASSERT_FALSE(proxy);
  EXPECT_EQ(proxy.error().Text(), "порт 9090 уже занят: прокси Vantrell");
  auto other = servers->Update(Bg(), first->id.String(), first->name, 9092);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "порт 9092 уже занят: мок-сервер «Новый мок-сервер»");
  auto zero = servers->Update(Bg(), first->id.String(), first->name, 0);
  ASSERT_FALSE(zero);
  EXPECT_TRUE(base::Is(zero.error(), mocks::ErrPortOutOfRange));
  EXPECT_TRUE(base::Is(servers->Update(Bg(), "nope", "x", 1).error(), mocks::ErrServerNotFound));

  auto copy = servers->Duplicate(Bg(), first->id.String());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name, "Новый мок-сервер (копия)");
  EXPECT_EQ(copy->port, 9093);
}

TEST_F(AppMockServers, RunsAnswersFromTheCacheAndRemembersTheWish) {
  mocks::Server s = Serving(R"({"next":"{{baseUrl}}/users"})");
  const std::string id = s.id.String();
  MockServerCall started = servers->Start(Bg(), id);
  ASSERT_TRUE(started.status) << started.status.error().Text();
  EXPECT_TRUE(started.state.running);
  EXPECT_EQ(started.state.address, fmt::format("127.0.0.1:{}", s.port));
  EXPECT_TRUE(Local().mock_servers.at(id).running);
  EXPECT_EQ(servers->RunningCount(), 1);
  EXPECT_EQ(Curl(fmt::format("http://localhost:{}/users", s.port)),
            fmt::format(R"({{"next":"http://localhost:{}/users"}})", s.port));

  // A change of an endpoint reaches the running server at its next request.
  ASSERT_TRUE(servers->SetEndpointEnabled(Bg(), id, s.endpoints[0].id.String(), false));
  EXPECT_THAT(Curl(fmt::format("http://localhost:{}/users", s.port)),
              HasSubstr("endpoint_not_found"));

  // Starting again starts no second listener.
  EXPECT_TRUE(servers->Start(Bg(), id).status);
  MockServerCall net = servers->SetNetworkAccess(Bg(), id, true);
  ASSERT_TRUE(net.status) << net.status.error().Text();
  EXPECT_EQ(net.state.address, fmt::format("0.0.0.0:{}", s.port));
  EXPECT_GE(net.state.started_at.Unix(), started.state.started_at.Unix());

  MockServerCall stopped = servers->Stop(Bg(), id);
  ASSERT_TRUE(stopped.status);
  EXPECT_FALSE(stopped.state.running);
  EXPECT_EQ(Local().mock_servers.at(id),
            (platform::storage::machine::LocalMockServer{false, true}));
  ASSERT_TRUE(servers->SetNetworkAccess(Bg(), id, false).status);
  EXPECT_TRUE(Local().mock_servers.empty());
}

TEST_F(AppMockServers, AFailedStartKeepsItsTextUntilAStopOrANewPort) {
  vantrell::testing::LoopbackListener held;
  auto s = servers->Create(Bg(), "Busy");
  ASSERT_TRUE(s);
  ASSERT_TRUE(servers->Update(Bg(), s->id.String(), "Busy", held.port()));
  MockServerCall started = servers->Start(Bg(), s->id.String());
  ASSERT_FALSE(started.status);
  const std::string want = fmt::format("порт {} занят другой программой", held.port());
  EXPECT_EQ(started.status.error().Text(), want);
  EXPECT_EQ(started.state.failure, want);
  EXPECT_EQ(servers->States().at(0).failure, want);
  // A new port makes the text about the old one stale; a rename keeps it.
  ASSERT_TRUE(servers->Update(Bg(), s->id.String(), "Busy 2", held.port()));
  EXPECT_EQ(servers->States().at(0).failure, want);
  vantrell::testing::LoopbackListener other;
  ASSERT_TRUE(servers->Update(Bg(), s->id.String(), "Busy", other.port()));
  EXPECT_EQ(servers->States().at(0).failure, "");
  ASSERT_TRUE(servers->Update(Bg(), s->id.String(), "Busy", held.port()));
  ASSERT_FALSE(servers->Start(Bg(), s->id.String()).status);
  EXPECT_EQ(servers->States().at(0).failure, want);
  EXPECT_TRUE(servers->Stop(Bg(), s->id.String()).status);
  EXPECT_EQ(servers->States().at(0).failure, "");

  // The proxy's port is refused even while the proxy is stopped.
  std::filesystem::path manifest = dir + "/mock-servers/Busy/server.json";
  vantrell::testing::WriteAll(
      manifest.string(), fmt::format(R"({{"id":"{}","name":"Busy","port":9090}})", s->id.String()));
  ASSERT_TRUE(servers->List(Bg()));
  MockServerCall conflict = servers->Start(Bg(), s->id.String());
  ASSERT_FALSE(conflict.status);
  EXPECT_EQ(conflict.status.error().Text(), "порт 9090 уже занят: прокси Vantrell");
}

TEST_F(AppMockServers, PortsEditedByHandNameTheHolderAndMoveARunningServer) {
  mocks::Server a = Serving("a");
  mocks::Server b = Serving("b");
  auto renamed = servers->Update(Bg(), a.id.String(), "Заказы", a.port);
  ASSERT_TRUE(renamed) << renamed.error().Text();
  a = *renamed;
  ASSERT_TRUE(servers->Start(Bg(), a.id.String()).status);
  // The manifest of a server, found by its identifier.
  auto manifest_of = [this](const mocks::Server& s) {
    for (const auto& e : std::filesystem::directory_iterator(dir + "/mock-servers")) {
      const std::string path = e.path() / "server.json";
      if (vantrell::testing::ReadAll(path).find(s.id.String()) != std::string::npos) return path;
    }
    ADD_FAILURE() << "no manifest for " << s.name;
    return std::string();
  };
  const std::string a_manifest = manifest_of(a);
  const std::string b_manifest = manifest_of(b);
  // Two definitions given one port in their files: the second start names the first as the
  // user knows it, also once the first one's file no longer reads.
  vantrell::testing::WriteAll(b_manifest, fmt::format(R"({{"id":"{}","name":"{}","port":{}}})",
                                                      b.id.String(), b.name, a.port));
  const std::string clash = fmt::format("порт {} уже занят: мок-сервер «Заказы»", a.port);
  ASSERT_TRUE(servers->List(Bg()));
  MockServerCall second = servers->Start(Bg(), b.id.String());
  ASSERT_FALSE(second.status);
  EXPECT_EQ(second.status.error().Text(), clash);
  vantrell::testing::WriteAll(a_manifest, "{\"id\": ");
  ASSERT_TRUE(servers->List(Bg()));
  second = servers->Start(Bg(), b.id.String());
  ASSERT_FALSE(second.status);
  EXPECT_EQ(second.status.error().Text(), clash);

  // The running server's port changed in its file: once the definitions are reread it
  // listens on the new port, not the old one.
  const int64_t moved_to = vantrell::testing::FreeLoopbackPort();
  vantrell::testing::WriteAll(a_manifest, fmt::format(R"({{"id":"{}","name":"{}","port":{}}})",
                                                      a.id.String(), a.name, moved_to));
  ASSERT_TRUE(servers->List(Bg()));
  servers->FollowDefinitions(Bg());
  const MockServerState state = servers->State(a.id.String());
  EXPECT_TRUE(state.running);
  EXPECT_EQ(state.address, fmt::format("127.0.0.1:{}", moved_to));
  EXPECT_EQ(Curl(fmt::format("http://localhost:{}/users", moved_to)), "a");
}

TEST_F(AppMockServers, AFolderSwitchReachesItsSubfoldersOnlyAndTheRunningServer) {
  mocks::Server s = Serving("{}");
  const std::string id = s.id.String();
  for (const auto& [name, folder] :
       {std::pair{"a", "api"}, std::pair{"b", "api/v1"}, std::pair{"c", "apix"}}) {
    mocks::Endpoint e;
    e.name = name;
    e.enabled = true;
    e.match.path = std::string("/") + name;
    e.folder = folder;
    e.response.status = 200;
    ASSERT_TRUE(servers->SaveEndpoint(Bg(), id, e, {}));
  }
  ASSERT_TRUE(servers->Start(Bg(), id).status);
  auto flags = [](const mocks::Server& server) {
    std::map<std::string, bool> out;
    for (const mocks::Endpoint& e : server.endpoints) out[e.name] = e.enabled;
    return out;
  };
  auto off = servers->SetFolderEnabled(Bg(), id, "api", false);
  ASSERT_TRUE(off) << off.error().Text();
  EXPECT_EQ(flags(*off), (std::map<std::string, bool>{
                             {"a", false}, {"b", false}, {"c", true}, {"users", true}}));
  EXPECT_THAT(Curl(fmt::format("http://localhost:{}/b", s.port)), HasSubstr("endpoint_not_found"));
  EXPECT_THAT(
      vantrell::testing::ReadAll(dir + "/mock-servers/Новый мок-сервер/api/v1/b.endpoint.json"),
      HasSubstr("\"enabled\": false"));
  // Switched already: nothing to write, the server as it is.
  auto again = servers->SetFolderEnabled(Bg(), id, "api", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(flags(*again), flags(*off));
  auto on = servers->SetFolderEnabled(Bg(), id, "", true);
  ASSERT_TRUE(on);
  EXPECT_EQ(flags(*on),
            (std::map<std::string, bool>{{"a", true}, {"b", true}, {"c", true}, {"users", true}}));
  EXPECT_THAT(Curl(fmt::format("http://localhost:{}/b", s.port)),
              Not(HasSubstr("endpoint_not_found")));
  ASSERT_TRUE(servers->Stop(Bg(), id).status);
}

// Bytes a body file may hold as text, varied so that a shifted or cut copy shows.
std::string TextOf(size_t n, char salt) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + salt + i / 26) % 26);
  return s;
}

// Writes the file in place, as a hand edit does, keeping its inode.
void Overwrite(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

TEST_F(AppMockServers, ServesBodyFilesByteForByteAndEditsOnDiskAtTheirNextRequest) {
  mocks::Server s = Serving("12345678");
  ASSERT_TRUE(servers->Start(Bg(), s.id.String()).status);
  const std::string url = fmt::format("http://localhost:{}/users", s.port);
  const std::string path = s.endpoints.at(0).response.body_file;
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(Curl(url), "12345678");
  // Each size in turn over the same file, edited in place: served at once, then again from
  // the bytes kept once the file has settled. Above 1 MiB the file is opened per request.
  const size_t kMiB = 1024 * 1024;
  char salt = 0;
  for (size_t size : {size_t{1}, size_t{0}, size_t{4095}, size_t{4096}, size_t{4097},
                      kMiB - 1, kMiB, kMiB + 1, 3 * kMiB, size_t{8}, size_t{8}}) {
    SCOPED_TRACE(size);
    const std::string body = TextOf(size, ++salt);
    Overwrite(path, body);
    EXPECT_EQ(Curl(url), body);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Curl(url), body);
    EXPECT_EQ(Curl(url), body);
  }
  // Replaced by a rename, as git and editors do.
  {
    std::ofstream(path + ".new") << "renamed";
  }
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  EXPECT_EQ(Curl(url), "renamed");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Curl(url), "renamed");
  // A link in its place is refused even though the same bytes were kept.
  {
    std::ofstream(path + ".target") << "renamed";
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink((path + ".target").c_str(), path.c_str()), 0);
  EXPECT_THAT(Curl(url), HasSubstr("body_unavailable"));
}

TEST_F(AppMockServers, FollowsTheWorkspaceLifecycle) {
  mocks::Server s = Serving("{}");
  const std::string id = s.id.String();
  ASSERT_TRUE(servers->Start(Bg(), id).status);
  ASSERT_TRUE(servers->List(Bg()));
  Curl(fmt::format("http://localhost:{}/users", s.port));
  ASSERT_TRUE(rt->CloseWorkspace(Bg()));
  EXPECT_EQ(servers->RunningCount(), 0);
  EXPECT_TRUE(servers->Hits().empty());
  EXPECT_TRUE(servers->States().empty());
  ASSERT_TRUE(rt->OpenWorkspace(Bg(), dir));
  EXPECT_EQ(servers->RunningCount(), 1);
  auto states = servers->States();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].running);

  // Deleting a running server stops it, forgets its flags and its hits.
  Curl(fmt::format("http://localhost:{}/users", s.port));
  ASSERT_TRUE(servers->Delete(Bg(), id));
  EXPECT_EQ(servers->RunningCount(), 0);
  EXPECT_TRUE(Local().mock_servers.empty());
  EXPECT_TRUE(servers->States().empty());
  EXPECT_TRUE(base::Is(servers->Delete(Bg(), id).error(), mocks::ErrServerNotFound));
}

}  // namespace
}  // namespace vantrell::app
