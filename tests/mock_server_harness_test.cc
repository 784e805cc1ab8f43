// Mock servers in the application, end to end: the harness runs the real back end, its
// mock-server service is driven through the bridge, and curl and openssl talk to the servers
// on 127.0.0.1 and ::1.
#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "internal/base/process.h"
#include "internal/platform/storage/machine/store.h"
#include "internal/testing/listener.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Quote(const std::string& s) { return Compact(json::Value(s)); }

Got RunCurl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-s", "--max-time", "120"});
  return Tool(std::move(args));
}

class MockServerHarnessTest : public HarnessIntegrationTest {
 protected:
  // A new workspace "Demo" in ~/Projects, opened and trusted; its folder.
  std::string CreateWorkspace() {
    fs::create_directories(root_ / "home" / "Projects");
    json::Value ws = Call("WorkspaceService.Create",
                          "[" + Quote((root_ / "home" / "Projects").string()) + ", \"Demo\"]");
    return std::string(ws.at("directory").as_string());
  }
  // The machine-local state file of a workspace folder.
  fs::path StateFile(const std::string& dir) const {
    return root_ / "data" / "vantrell" / "workspaces" / platform::storage::machine::StateKey(dir) /
           "state.json";
  }
  json::Value State(const std::string& dir) const {
    return json::Parse(ReadFile(StateFile(dir))).value_or(json::Value());
  }
  static json::Value Until(Child& events, const std::string& name) {
    for (int i = 0; i < 50; ++i) {
      auto [event, data] = Next(events);
      if (event.empty()) break;
      if (event == name) return data;
    }
    ADD_FAILURE() << "no event " << name;
    return json::Value();
  }
  std::string Root() {
    json::Value certificate = Call("ProxyService.Certificate");
    return std::string(certificate.at("filePath").as_string());
  }
  // A server with the users endpoint of the first example, moved to port `port`; its id.
  std::string UsersServer(int port) {
    json::Value created = Call("MockServerService.Create", "[\"\"]");
    std::string id(created.at("id").as_string());
    json::Value endpoint = Call("MockServerService.NewEndpoint");
    endpoint.as_object()["name"] = "users";
    endpoint.as_object()["folder"] = "api/v1";
    endpoint.as_object()["path"] = "/api/v1/users";
    endpoint.as_object()["body"].as_object()["text"] =
        R"({"next":"{{baseUrl}}/api/v1/users?page=2"})";
    Call("MockServerService.SaveEndpoint", "[" + Quote(id) + "," + Compact(endpoint) + "]");
    Call("MockServerService.Update",
         "[" + Quote(id) + ", \"Новый мок-сервер\", " + std::to_string(port) + "]");
    return id;
  }

  int p_ = FreeLoopbackPort();
};

TEST_F(MockServerHarnessTest, CreatesServersOnFreePortsAndRefusesTakenPorts) {
  const std::string dir = CreateWorkspace();
  Child events = Events();
  json::Value first = Call("MockServerService.Create", "[\"\"]");
  const std::string id(first.at("id").as_string());
  EXPECT_EQ(Compact(first), "{\"id\":\"" + id +
                                "\",\"name\":\"Новый мок-сервер\",\"port\":9091,\"endpoints\":[],"
                                "\"folders\":[]}");
  const fs::path manifest = fs::path(dir) / "mock-servers" / "Новый мок-сервер" / "server.json";
  EXPECT_EQ(
      ReadFile(manifest),
      "{\n  \"id\": \"" + id + "\",\n  \"name\": \"Новый мок-сервер\",\n  \"port\": 9091\n}\n");
  EXPECT_EQ(Until(events, "mock-server:state-changed").as_array().size(), 1u);
  json::Value second = Call("MockServerService.Create", "[\"\"]");
  EXPECT_EQ(second.at("port").as_int64(), 9092);
  EXPECT_TRUE(fs::exists(fs::path(dir) / "mock-servers" / "Новый мок-сервер 2" / "server.json"));
  Until(events, "mock-server:state-changed");

  EXPECT_EQ(
      CallError("MockServerService.Update", "[" + Quote(id) + ", \"Новый мок-сервер\", 9090]"),
      "порт 9090 уже занят: прокси Vantrell");
  EXPECT_EQ(
      CallError("MockServerService.Update", "[" + Quote(id) + ", \"Новый мок-сервер\", 9092]"),
      "порт 9092 уже занят: мок-сервер «Новый мок-сервер»");
  EXPECT_EQ(
      ReadFile(manifest),
      "{\n  \"id\": \"" + id + "\",\n  \"name\": \"Новый мок-сервер\",\n  \"port\": 9091\n}\n");
  // No event came of the failures: the next states are those after the next change.
  Call("MockServerService.Delete", "[" + Quote(second.at("id").as_string().c_str()) + "]");
  EXPECT_EQ(Until(events, "mock-server:state-changed").as_array().size(), 1u);
}

TEST_F(MockServerHarnessTest, ServesEndpointsOverHttpAndHttpsAndJournalsHits) {
  const std::string dir = CreateWorkspace();
  const std::string id = UsersServer(p_);
  const fs::path folder = fs::path(dir) / "mock-servers" / "Новый мок-сервер" / "api" / "v1";
  EXPECT_THAT(ReadFile(folder / "users.endpoint.json"), HasSubstr("\"host\": \"\""));
  EXPECT_TRUE(fs::exists(folder / "users.body.json"));

  Child events = Events();
  json::Value started = Call("MockServerService.Start", "[" + Quote(id) + "]");
  const std::string p = std::to_string(p_);
  EXPECT_TRUE(started.at("running").as_bool());
  EXPECT_EQ(started.at("address").as_string(), "127.0.0.1:" + p);
  EXPECT_EQ(started.at("port").as_int64(), p_);
  EXPECT_FALSE(started.at("network").as_bool());
  EXPECT_EQ(started.at("failure").as_string(), "");
  EXPECT_NE(started.at("startedAt").as_string(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Compact(State(dir).at("mockServers")), "{\"" + id + "\":{\"running\":true}}");

  EXPECT_EQ(RunCurl({"http://localhost:" + p + "/api/v1/users"}).out,
            "{\"next\":\"http://localhost:" + p + "/api/v1/users?page=2\"}");
  const std::string root = Root();
  EXPECT_EQ(RunCurl({"--cacert", root, "https://localhost:" + p + "/api/v1/users"}).out,
            "{\"next\":\"https://localhost:" + p + "/api/v1/users?page=2\"}");
  Got sans = Tool({"sh", "-c",
                   "openssl s_client -connect 127.0.0.1:" + p +
                       " -noservername </dev/null 2>/dev/null | openssl x509 -noout -ext "
                       "subjectAltName"});
  EXPECT_THAT(sans.out,
              HasSubstr("IP Address:127.0.0.1, DNS:localhost, IP Address:0:0:0:0:0:0:0:1, "
                        "IP Address:10.0.2.2, IP Address:10.0.3.2"));

  Got missing = RunCurl({"-si", "http://127.0.0.1:" + p + "/nope"});
  EXPECT_THAT(missing.out, HasSubstr("HTTP/1.1 404 Not Found"));
  EXPECT_THAT(missing.out, HasSubstr("Content-Type: application/json; charset=utf-8"));
  EXPECT_THAT(missing.out,
              HasSubstr("\r\n\r\n{\"error\":\"endpoint_not_found\",\"message\":\"У мок-сервера нет "
                        "включённой ручки для GET /nope\",\"method\":\"GET\",\"path\":\"/nope\"}"));
  Got preflight = RunCurl({"-si", "-X", "OPTIONS", "-H", "Origin: http://localhost:5173", "-H",
                           "Access-Control-Request-Method: PUT", "-H",
                           "Access-Control-Request-Headers: x-a", "http://127.0.0.1:" + p + "/x"});
  EXPECT_THAT(preflight.out, HasSubstr("HTTP/1.1 204 No Content"));
  EXPECT_THAT(preflight.out, HasSubstr("Access-Control-Max-Age: 600"));
  Got null_origin = RunCurl({"-si", "-X", "OPTIONS", "-H", "Origin: null", "-H",
                             "Access-Control-Request-Method: PUT", "http://127.0.0.1:" + p + "/x"});
  EXPECT_THAT(null_origin.out, HasSubstr("404 Not Found"));
  EXPECT_THAT(null_origin.out, Not(HasSubstr("Access-Control")));

  // Drain the hits of the requests above, then ten on one connection come in order (in one
  // batch or several: how many fit in a batch depends on the machine's speed).
  // The handshake of openssl alone sent no request.
  size_t before = Call("MockServerService.Hits").as_array().size();
  ASSERT_EQ(before, 5u);
  while (true) {
    auto [event, data] = Next(events);
    if (event.empty()) break;
    if (event == "mock-server:hits" && data.as_array().back().at("sequence").as_int64() == 5) break;
  }
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i)
    ten.push_back("http://127.0.0.1:" + p + "/api/v1/users?i=" + std::to_string(i));
  RunCurl(ten);
  json::Array batch;
  while (batch.size() < 10) {
    json::Value part = Until(events, "mock-server:hits");
    ASSERT_TRUE(part.is_array() && !part.as_array().empty());
    for (const json::Value& hit : part.as_array()) batch.push_back(hit);
  }
  ASSERT_EQ(batch.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(batch[i].at("sequence").as_int64(), 6 + i);
  json::Value hits = Call("MockServerService.Hits");
  ASSERT_EQ(hits.as_array().size(), 15u);
  EXPECT_EQ(hits.as_array()[5].at("query").as_string(), "i=0");
  EXPECT_TRUE(hits.as_array()[1].at("secure").as_bool());
  Call("MockServerService.ClearHits", "[\"\"]");
  EXPECT_EQ(Compact(Call("MockServerService.Hits")), "[]");
  RunCurl({"http://127.0.0.1:" + p + "/api/v1/users"});
  json::Value next = Until(events, "mock-server:hits");
  EXPECT_EQ(next.as_array()[0].at("sequence").as_int64(), 16);
}

TEST_F(MockServerHarnessTest, NetworkAccessBusyPortsAndTheProxysPort) {
  const std::string dir = CreateWorkspace();
  const std::string id = UsersServer(p_);
  const std::string p = std::to_string(p_);
  json::Value started = Call("MockServerService.Start", "[" + Quote(id) + "]");
  json::Value open = Call("MockServerService.SetNetworkAccess", "[" + Quote(id) + ", true]");
  EXPECT_EQ(open.at("address").as_string(), "0.0.0.0:" + p);
  EXPECT_NE(open.at("startedAt"), started.at("startedAt"));
  EXPECT_EQ(RunCurl({"-g", "http://[::1]:" + p + "/api/v1/users"}).out,
            "{\"next\":\"http://[::1]:" + p + "/api/v1/users?page=2\"}");
  Call("MockServerService.Stop", "[" + Quote(id) + "]");
  EXPECT_EQ(Compact(State(dir).at("mockServers")), "{\"" + id + "\":{\"network\":true}}");
  Call("MockServerService.SetNetworkAccess", "[" + Quote(id) + ", false]");
  EXPECT_FALSE(State(dir).as_object().contains("mockServers"));

  LoopbackListener held;
  const std::string q = std::to_string(held.port());
  Call("MockServerService.Update", "[" + Quote(id) + ", \"Новый мок-сервер\", " + q + "]");
  Child events = Events();
  EXPECT_EQ(CallError("MockServerService.Start", "[" + Quote(id) + "]"),
            "порт " + q + " занят другой программой");
  json::Value states = Until(events, "mock-server:state-changed");
  EXPECT_EQ(states.as_array()[0].at("failure").as_string(),
            "порт " + q + " занят другой программой");

  const fs::path manifest = fs::path(dir) / "mock-servers" / "Новый мок-сервер" / "server.json";
  std::ofstream(manifest) << "{\"id\":\"" << id
                          << "\",\"name\":\"Новый мок-сервер\",\"port\":9090}";
  Call("MockServerService.List");
  EXPECT_EQ(CallError("MockServerService.Start", "[" + Quote(id) + "]"),
            "порт 9090 уже занят: прокси Vantrell");
}

TEST_F(MockServerHarnessTest, FollowsTheWorkspaceAndTheFilesOnDisk) {
  const std::string dir = CreateWorkspace();
  const std::string id = UsersServer(p_);
  const std::string p = std::to_string(p_);
  const std::string url = "http://127.0.0.1:" + p + "/api/v1/users";
  Call("MockServerService.SetNetworkAccess", "[" + Quote(id) + ", true]");
  Call("MockServerService.Start", "[" + Quote(id) + "]");
  RunCurl({url});
  Call("WorkspaceService.Close");
  EXPECT_EQ(Compact(Call("MockServerService.Hits")), "[]");
  EXPECT_EQ(Compact(Call("MockServerService.List")), "[]");
  EXPECT_NE(RunCurl({url}).code, 0);
  Call("WorkspaceService.Open", "[" + Quote(dir) + "]");
  json::Value states = Call("MockServerService.States");
  ASSERT_EQ(states.as_array().size(), 1u);
  EXPECT_TRUE(states.as_array()[0].at("running").as_bool());
  EXPECT_TRUE(states.as_array()[0].at("network").as_bool());

  // An endpoint edited by hand answers differently once the watcher has reread it (the
  // cache is reread before the change is announced).
  Child events = Events();
  const fs::path endpoint =
      fs::path(dir) / "mock-servers" / "Новый мок-сервер" / "api" / "v1" / "users.endpoint.json";
  std::string text = ReadFile(endpoint);
  auto at = text.find("\"status\": 200");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 13, "\"status\": 201");
  // Written as an editor saves (a new file renamed over the old), so no half-written file is
  // ever read; a change may still be announced more than once, so the answer is asked again
  // after each announcement, a few at most.
  const fs::path edited = endpoint.parent_path() / ".users.edited";
  std::ofstream(edited) << text;
  fs::rename(edited, endpoint);
  auto answers_after_changes = [&](const std::vector<std::string>& args, auto&& wanted) {
    Got got;
    for (int i = 0; i < 3; ++i) {
      Until(events, "workspace:files-changed");
      got = RunCurl(args);
      if (wanted(got)) break;
    }
    return got;
  };
  Got status = answers_after_changes({"-o", "/dev/null", "-w", "%{http_code}", url},
                                     [](const Got& g) { return g.out == "201"; });
  EXPECT_EQ(status.out, "201");
  // A running server's folder removed by hand: the server stops with it and its port is
  // released (until the watcher's notice the cached definition answers, its body file gone).
  fs::remove_all(fs::path(dir) / "mock-servers" / "Новый мок-сервер");
  Got gone;
  for (int i = 0; i < 600; ++i) {
    gone = RunCurl({"-si", url});
    if (gone.out.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(Call("MockServerService.States"), json::Array());
}

TEST_F(MockServerHarnessTest, AnUntrustedFolderKeepsItsServersStoppedUntilTrusted) {
  const fs::path folder = root_ / "home" / "cloned";
  const std::string id = "srv-cloned";
  fs::create_directories(folder / "mock-servers" / "Cloned");
  std::ofstream(folder / "mock-servers" / "Cloned" / "server.json")
      << "{\"id\":\"" << id << "\",\"name\":\"Cloned\",\"port\":" << p_ << "}";
  const fs::path state = StateFile(fs::weakly_canonical(folder).string());
  fs::create_directories(state.parent_path());
  std::ofstream(state) << "{\"directory\":" << Quote(fs::weakly_canonical(folder).string())
                       << ",\"trusted\":false,\"mockServers\":{\"" << id
                       << "\":{\"running\":true}}}";
  json::Value ws = Call("WorkspaceService.Open", "[" + Quote(folder.string()) + "]");
  EXPECT_FALSE(ws.at("trusted").as_bool());
  EXPECT_FALSE(Call("MockServerService.States").as_array()[0].at("running").as_bool());
  Call("WorkspaceService.Trust");
  EXPECT_TRUE(Call("MockServerService.States").as_array()[0].at("running").as_bool());
}

TEST_F(MockServerHarnessTest, OlderFilesAndHandMadeCopies) {
  const std::string dir = CreateWorkspace();
  const fs::path servers = fs::path(dir) / "mock-servers";
  fs::create_directories(servers);
  std::ofstream(servers / "old.server.json")
      << R"({"id":"srv-old","name":"Old","port":9191,"endpoints":[)"
      << R"({"id":"a","name":"a","enabled":true,"match":{"path":"/a"},"response":{"status":200,"body":"inline"}},)"
      << R"({"id":"b","name":"b","enabled":true,"match":{"path":"/b"},"response":{"status":204}}]})";
  json::Value list = Call("MockServerService.List");
  ASSERT_EQ(list.as_array().size(), 1u);
  EXPECT_EQ(list.as_array()[0].at("endpoints").as_array().size(), 2u);
  EXPECT_FALSE(fs::exists(servers / "old.server.json"));
  fs::copy(servers / "Old", servers / "Old copy", fs::copy_options::recursive);
  fs::create_directories(servers / "Old" / ".old");
  fs::copy(servers / "Old" / "a.endpoint.json", servers / "Old" / ".old" / "a.endpoint.json");
  // The copied folder is a server of its own, under a new identifier.
  EXPECT_EQ(Call("MockServerService.List").as_array().size(), 2u);
  json::Value after = Call("MockServerService.DeleteEndpoint", "[\"srv-old\", \"a\"]");
  EXPECT_EQ(after.at("endpoints").as_array().size(), 1u);
  EXPECT_FALSE(fs::exists(servers / "Old" / "a.endpoint.json"));
}

}  // namespace
}  // namespace vantrell::testing
