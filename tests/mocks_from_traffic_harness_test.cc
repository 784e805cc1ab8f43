// Mocks drafted from captured traffic, end to end: the harness runs the real back end, curl
// sends requests through its proxy to a local upstream with canned answers, and the mocks
// service turns the recorded exchanges into rule files.
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "internal/base/base64.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/testing/content_codings.h"
#include "internal/testing/listener.h"
#include "internal/testing/upstream.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using proxy::testing::Curl;

std::string Text(const json::Value& v) { return json::Write(v, json::Indent::kNone); }

// An HTTP/1.1 server on 127.0.0.1 that answers each request with the raw bytes given for its
// target (without the query when the whole target is not listed) and closes the connection;
// an empty answer closes it without a word.
class CannedUpstream {
 public:
  // `answers` is given the server's port.
  explicit CannedUpstream(const std::function<std::map<std::string, std::string>(int)>& answers)
      : acceptor_(io_, tcp::endpoint(tcp::v4(), 0)) {
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    port_ = acceptor_.local_endpoint().port();
    answers_ = answers(port_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~CannedUpstream() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  int port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(std::string_view target) const {
    return "http://" + Host() + std::string(target);
  }

  // A complete answer with a body and a length.
  static std::string Answer(int status, std::vector<std::string> headers, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const std::string& h : headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
  }

 private:
  // One connection at a time is enough for curl's requests, which the tests send in turn.
  void Loop() {
    for (;;) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
        size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) break;
        head.append(buf, n);
      }
      const size_t sp = head.find(' ');
      const size_t sp2 = head.find(' ', sp + 1);
      std::string target = sp2 == std::string::npos ? "" : head.substr(sp + 1, sp2 - sp - 1);
      auto it = answers_.find(target);
      if (it == answers_.end()) it = answers_.find(target.substr(0, target.find('?')));
      const std::string answer = it == answers_.end() ? Answer(404, {}, "") : it->second;
      if (!answer.empty()) asio::write(s, asio::buffer(answer), ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
      s.close(ec);
    }
  }

  std::map<std::string, std::string> answers_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
};

constexpr const char* kItems = R"({"items":[{"id":1},{"id":2}],"page":2})";
constexpr const char* kNoResponse =
    "Сервер не ответил на этот запрос, поэтому в моке стоит код 200 и пустое тело.";
constexpr const char* kTruncated =
    "Тело ответа было сохранено не полностью — в мок попало только его начало. Полный файл "
    "можно подставить кнопкой «Заменить файл…».";

// A text body over the size up to which addresses are rewritten, and one that is not UTF-8.
std::string NineMiB() {
  std::string out;
  out.reserve(9 << 20);
  for (int i = 0; out.size() < (9u << 20); ++i) out += "line " + std::to_string(i) + "\n";
  return out.substr(0, 9 << 20);
}
constexpr std::string_view kLatin1 = "caf\xe9 \xff\xfe";

// The text of an encoded body: a word of its own for search, then digits that compress
// badly enough for the large one to pass the inline limit (1024) compressed too.
std::string CodedText(size_t coding, bool large) {
  std::string out = "coding" + std::to_string(coding) + (large ? "large" : "small") + " ";
  for (int i = 0; out.size() < (large ? 60000u : 300u); ++i) {
    out += std::to_string((i * 7919 + 13) % 100003) + " ";
  }
  return out;
}
std::string CodedPath(size_t coding, bool large) {
  return "/enc/" + std::to_string(coding) + (large ? "/large" : "/small");
}

// `port` is the upstream's own, for answers that name it.
std::map<std::string, std::string> Answers(int port) {
  using U = CannedUpstream;
  std::map<std::string, std::string> a;
  a["/api/items"] = U::Answer(
      200,
      {"Content-Type: application/json", "Content-Encoding: gzip",
       "Link: <https://x.test/items?page=1>; rel=\"prev\"",
       "Link: <https://x.test/items?page=3>; rel=\"next\"", "Date: Wed, 16 Dec 2026 09:00:00 GMT"},
      Gzip(kItems));
  a["/api"] = U::Answer(203, {"Content-Type: application/json"}, R"({"root":true})");
  for (int i = 0; i < 60; ++i) {
    a["/api/x/" + std::to_string(i)] = U::Answer(200, {"Content-Type: text/plain"}, "x");
  }
  a["/users"] = U::Answer(200, {"Content-Type: application/json"}, "[]");
  a["/orders"] = U::Answer(201, {"Content-Type: text/plain"}, "made");
  a["/noanswer"] = "";
  a["/big"] = U::Answer(200, {"Content-Type: text/plain"}, std::string(4096, 'b'));
  a["/v1/users"] =
      U::Answer(302, {"Location: http://127.0.0.1:" + std::to_string(port) + "/login"}, "");
  a["/v1/orders/42"] = U::Answer(200, {"Content-Type: application/json"}, R"({"id":42})");
  for (const char* other : {"/v10/x", "/V1/y", "/health"}) {
    a[other] = U::Answer(200, {"Content-Type: text/plain"}, "other");
  }
  a["/nine"] = U::Answer(200, {"Content-Type: text/plain"}, NineMiB());
  a["/latin"] = U::Answer(200, {"Content-Type: text/plain"}, kLatin1);
  const auto codings = BrowserCodings();
  for (size_t i = 0; i < codings.size(); ++i) {
    for (bool large : {false, true}) {
      std::vector<std::string> headers = {"Content-Type: text/plain; charset=utf-8"};
      if (*codings[i].header != '\0') {
        headers.push_back(std::string("Content-Encoding: ") + codings[i].header);
      }
      a[CodedPath(i, large)] = U::Answer(200, headers, codings[i].encode(CodedText(i, large)));
    }
  }
  a["/ws"] =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  return a;
}

class MocksFromTrafficHarnessTest : public HarnessIntegrationTest {
 protected:
  void SetUp() override {
    HarnessIntegrationTest::SetUp();
    json::Value settings = Call("SettingsService.Get");
    json::Object& proxy = settings.as_object()["proxy"].as_object();
    proxy["port"] = port_;
    proxy["maxInlineBody"] = 1024;
    Call("SettingsService.Save", Arg(settings));
    fs::create_directories(root_ / "home" / "Projects");
    json::Value ws = Call("WorkspaceService.Create",
                          "[\"" + (root_ / "home" / "Projects").string() + "\", \"Demo\"]");
    workspace_ = fs::path(std::string(ws.at("directory").as_string()));
    events_.emplace(Events());
    Call("ProxyService.Start");
  }
  void TearDown() override {
    events_.reset();
    HarnessIntegrationTest::TearDown();
  }

  // Sends GET requests for `targets` through the proxy, in turn, and returns the recorded
  // exchanges' identifiers in the same order.
  std::vector<std::string> Capture(const std::vector<std::string>& targets) {
    std::vector<std::string> urls;
    for (const std::string& t : targets) urls.push_back(upstream_.Url(t));
    return CaptureUrls(urls);
  }
  std::vector<std::string> CaptureUrls(const std::vector<std::string>& urls) {
    for (const std::string& u : urls) Curl({"-o", "/dev/null", "-x", Proxy(), u});
    std::vector<std::string> ids;
    for (int i = 0; i < 200 && ids.size() < urls.size(); ++i) {
      auto [event, data] = Next(*events_);
      if (event.empty()) break;
      if (event != "proxy:exchanges") continue;
      for (const json::Value& s : data.as_array()) ids.emplace_back(s.at("id").as_string());
    }
    EXPECT_EQ(ids.size(), urls.size());
    return ids;
  }
  json::Value Ref(std::string_view path) const {
    return json::Object{{"host", upstream_.Host()}, {"method", "GET"}, {"path", path}};
  }
  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string MockFile(std::string_view name) const {
    return ReadFile(workspace_ / "mocks" / std::string(name));
  }

  // Waits for the event `name`, skipping others, and returns its data.
  json::Value Await(std::string_view name) {
    for (int i = 0; i < 200; ++i) {
      auto [event, data] = Next(*events_);
      if (event.empty()) break;
      if (event == name) return data;
    }
    ADD_FAILURE() << "no " << name;
    return nullptr;
  }

  CannedUpstream upstream_{Answers};
  int port_ = FreeLoopbackPort();
  fs::path workspace_;
  std::optional<Child> events_;
};

TEST_F(MocksFromTrafficHarnessTest, ExchangeAndSelectionBecomeDisabledMocks) {
  std::vector<std::string> ids = Capture({"/api/items?page=2", "/users", "/orders"});
  ASSERT_EQ(ids.size(), 3u);

  json::Value draft = Call("MocksService.FromExchange", Arg(json::Value(ids[0])));
  EXPECT_EQ(Text(draft.at("warnings")), "[]");
  const json::Value& mock = draft.at("mock");
  EXPECT_EQ(mock.at("name").as_string(), "GET items");
  EXPECT_FALSE(mock.at("enabled").as_bool());
  EXPECT_EQ(mock.at("method").as_string(), "GET");
  EXPECT_EQ(mock.at("host").as_string(), "127.0.0.1");
  EXPECT_EQ(mock.at("path").as_string(), "/api/items");
  EXPECT_EQ(mock.at("status").as_int64(), 200);
  EXPECT_EQ(Text(mock.at("headers")),
            R"([{"name":"Content-Type","value":"application/json"},)"
            R"({"name":"Link","value":"\u003chttps://x.test/items?page=1\u003e; rel=\"prev\""},)"
            R"({"name":"Link","value":"\u003chttps://x.test/items?page=3\u003e; rel=\"next\""}])");
  EXPECT_EQ(mock.at("body").at("mode").as_string(), "text");
  EXPECT_EQ(mock.at("body").at("text").as_string(), kItems);
  EXPECT_EQ(mock.at("body").at("fileName").as_string(), "GET items.body.json");
  EXPECT_EQ(MockFile("GET items.body.json"), kItems);
  const std::string rule_file = MockFile("GET items.mock.json");
  EXPECT_NE(rule_file.find("\"enabled\": false"), std::string::npos) << rule_file;

  const json::Value refs =
      json::Array{Ref("/api/items"), Ref("/users"), Ref("/orders"), Ref("/never-captured")};
  json::Value batch = Call("MocksService.FromSelection", Arg(refs));
  EXPECT_EQ(batch.at("skipped").as_int64(), 1);
  EXPECT_EQ(Text(batch.at("warnings")), "[]");
  ASSERT_EQ(batch.at("mocks").as_array().size(), 2u);
  std::set<std::string> made;
  for (const json::Value& m : batch.at("mocks").as_array()) {
    EXPECT_FALSE(m.at("enabled").as_bool());
    made.insert(std::string(m.at("name").as_string()) + " " + Text(m.at("status")));
  }
  EXPECT_EQ(made, (std::set<std::string>{"GET orders 201", "GET users 200"}));
  EXPECT_EQ(MockFile("GET orders.body.txt"), "made");
  EXPECT_EQ(Call("MocksService.List").as_array().size(), 3u);

  json::Value again = Call("MocksService.FromSelection", Arg(refs));
  EXPECT_EQ(Text(again), R"({"mocks":[],"skipped":3,"warnings":[]})");
}

TEST_F(MocksFromTrafficHarnessTest, WarningsForMissingAndCutAnswersAndBusyParents) {
  // The parent path first, then 60 newer exchanges below it.
  std::vector<std::string> targets = {"/api"};
  for (int i = 0; i < 60; ++i) targets.push_back("/api/x/" + std::to_string(i));
  ASSERT_EQ(Capture(targets).size(), targets.size());
  const std::string no_answer = Capture({"/noanswer"}).at(0);
  // With the body files folder taken by a file the capture keeps only its inline head.
  const fs::path bodies = workspace_ / ".vantrell" / "bodies";
  fs::remove_all(bodies);
  { std::ofstream(bodies) << "in the way"; }
  const std::string big = Capture({"/big"}).at(0);
  fs::remove(bodies);

  json::Value none = Call("MocksService.FromExchange", Arg(json::Value(no_answer)));
  EXPECT_EQ(none.at("mock").at("status").as_int64(), 200);
  EXPECT_EQ(none.at("mock").at("body").at("fileName").as_string(), "");
  EXPECT_EQ(Text(none.at("warnings")), Text(json::Array{kNoResponse}));

  json::Value cut = Call("MocksService.FromExchange", Arg(json::Value(big)));
  EXPECT_EQ(Text(cut.at("warnings")), Text(json::Array{kTruncated}));
  EXPECT_EQ(cut.at("mock").at("body").at("text").as_string(), std::string(1024, 'b'));

  // Drafts of the previous call name "/noanswer" already: a fresh workspace folder is not
  // needed, the repeat is skipped.
  json::Value batch =
      Call("MocksService.FromSelection", Arg(json::Array{Ref("/api"), Ref("/noanswer")}));
  EXPECT_EQ(batch.at("skipped").as_int64(), 1);
  ASSERT_EQ(batch.at("mocks").as_array().size(), 1u);
  const json::Value& api = batch.at("mocks").as_array()[0];
  EXPECT_EQ(api.at("path").as_string(), "/api");
  EXPECT_EQ(api.at("status").as_int64(), 203);
  EXPECT_EQ(api.at("body").at("text").as_string(), R"({"root":true})");
  EXPECT_EQ(Text(batch.at("warnings")), "[]");

  // Without an earlier draft, the warning names the endpoint.
  Call("MocksService.DeleteMany", Arg(json::Array{none.at("mock").at("id")}));
  json::Value again = Call("MocksService.FromSelection", Arg(json::Array{Ref("/noanswer")}));
  EXPECT_EQ(Text(again.at("warnings")),
            Text(json::Array{"GET " + upstream_.Host() + "/noanswer: " + kNoResponse}));
}

TEST_F(MocksFromTrafficHarnessTest, RefusalsNameTheirCause) {
  Capture({"/users"});
  EXPECT_EQ(CallError("MocksService.FromExchange", R"(["nope"])"), "перехваченный обмен не найден");
  EXPECT_EQ(CallError("MocksService.FromSelection", "[[]]"),
            "не выбрано ни одного запроса для мок-сервера");
  EXPECT_EQ(CallError("MocksService.FromSelection",
                      Arg(json::Array{Ref("/users"), json::Object{{"host", "  "}, {"path", "/"}}})),
            "не указан узел, из которого создаётся мок-сервер");
  EXPECT_EQ(CallError("MocksService.FromSelection", Arg(json::Array{Ref("/nothing")})),
            "не выбрано ни одного запроса для мок-сервера");
  EXPECT_FALSE(fs::exists(workspace_ / "mocks" / "GET users.mock.json"));
  Call("ProxyService.Stop");
  Call("WorkspaceService.Close");
  EXPECT_EQ(CallError("MocksService.FromSelection", Arg(json::Array{Ref("/users")})),
            "рабочее пространство не открыто");
}

// The body file of a mock-server endpoint, found by its name under the servers' folder.
std::string ServerBodyFile(const fs::path& workspace, std::string_view name) {
  for (const auto& e : fs::recursive_directory_iterator(workspace / "mock-servers")) {
    if (e.path().filename() == name) return ReadFile(e.path());
  }
  ADD_FAILURE() << "no body file " << name;
  return "";
}

// Endpoints by "folder|name".
std::map<std::string, json::Value> EndpointsOf(const json::Value& server) {
  std::map<std::string, json::Value> out;
  for (const json::Value& e : server.at("endpoints").as_array()) {
    out[std::string(e.at("folder").as_string()) + "|" + std::string(e.at("name").as_string())] = e;
  }
  return out;
}

TEST_F(MocksFromTrafficHarnessTest, BranchBecomesAStoppedServerThatAnswersWithItsOwnAddress) {
  ASSERT_EQ(Capture({"/v1/users", "/v1/orders/42", "/v10/x", "/V1/y", "/health"}).size(), 5u);

  json::Value draft = Call("MockServerService.FromBranch",
                           Text(json::Array{json::Value(upstream_.Host()), json::Value("/v1")}));
  Await("mock-server:state-changed");
  EXPECT_EQ(Text(draft.at("warnings")), "[]");
  const json::Value& server = draft.at("server");
  EXPECT_EQ(server.at("name").as_string(), upstream_.Host() + "/v1");
  const int64_t first_free = port_ == 9091 ? 9092 : 9091;
  EXPECT_EQ(server.at("port").as_int64(), first_free);
  auto endpoints = EndpointsOf(server);
  ASSERT_EQ(endpoints.size(), 2u) << Text(server);
  const json::Value& users = endpoints["v1|users"];
  EXPECT_TRUE(users.at("enabled").as_bool());
  EXPECT_EQ(users.at("status").as_int64(), 302);
  EXPECT_EQ(Text(users.at("headers")), R"([{"name":"Location","value":"{{baseUrl}}/login"}])");
  EXPECT_EQ(endpoints["v1/orders|orders/42"].at("path").as_string(), "/v1/orders/42");
  const std::string id(server.at("id").as_string());
  json::Value states = Call("MockServerService.States");
  ASSERT_EQ(states.as_array().size(), 1u);
  EXPECT_FALSE(states.as_array()[0].at("running").as_bool()) << Text(states);

  const int port = FreeLoopbackPort();
  Call("MockServerService.Update",
       Text(json::Array{json::Value(id), server.at("name"), json::Value(port)}));
  Call("MockServerService.Start", Arg(json::Value(id)));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  proxy::testing::CurlResult got = Curl({"-si", base + "/v1/users"});
  EXPECT_EQ(got.code, 0);
  EXPECT_NE(got.out.find("Location: " + base + "/login"), std::string::npos) << got.out;
  Call("MockServerService.Stop", Arg(json::Value(id)));
}

TEST_F(MocksFromTrafficHarnessTest, SelectionKeepsTheFirstHostAndBodiesByteForByte) {
  const std::string local = "localhost:" + std::to_string(upstream_.port());
  ASSERT_EQ(CaptureUrls({upstream_.Url("/users"), "http://" + local + "/users",
                         upstream_.Url("/nine"), upstream_.Url("/latin")})
                .size(),
            4u);
  const json::Value refs = json::Array{
      Ref("/users"), json::Object{{"host", local}, {"method", "GET"}, {"path", "/users"}},
      Ref("/nine"), Ref("/latin")};
  json::Value draft = Call("MockServerService.FromSelection", Arg(refs));
  Await("mock-server:state-changed");
  EXPECT_EQ(Text(draft.at("warnings")),
            Text(json::Array{"GET /users: такая ручка уже взята с узла " + upstream_.Host() +
                             ", ответ узла " + local + " пропущен."}));
  const json::Value& server = draft.at("server");
  EXPECT_EQ(server.at("name").as_string(), upstream_.Host() + ", " + local);
  auto endpoints = EndpointsOf(server);
  ASSERT_EQ(endpoints.size(), 3u) << Text(server);
  const std::string nine(endpoints["|nine"].at("body").at("fileName").as_string());
  const std::string latin(endpoints["|latin"].at("body").at("fileName").as_string());
  EXPECT_TRUE(ServerBodyFile(workspace_, nine) == NineMiB()) << "9 MiB body changed";
  EXPECT_EQ(ServerBodyFile(workspace_, latin), kLatin1);
}

// Bodies in every coding a browser offers, below and above the inline limit, recorded
// through the proxy: shown, searched, saved and drafted decoded, or raw with the reason (and
// served by the drafted server with their Content-Encoding); a WebSocket upgrade among them
// is skipped with a warning, and the draft succeeds.
TEST_F(MocksFromTrafficHarnessTest, EveryCodingIsShownSavedAndDraftedAsTheUpstreamSentIt) {
  const auto codings = BrowserCodings();
  struct Sent {
    size_t coding;
    bool large;
    std::string raw, plain, id;
  };
  std::vector<Sent> sent;
  std::vector<std::string> urls;
  for (size_t i = 0; i < codings.size(); ++i) {
    for (bool large : {false, true}) {
      const std::string plain = CodedText(i, large);
      sent.push_back({i, large, codings[i].encode(plain), plain, ""});
      urls.push_back(upstream_.Url(CodedPath(i, large)));
    }
  }
  const std::vector<std::string> ids = CaptureUrls(urls);
  ASSERT_EQ(ids.size(), sent.size());
  // A body spilled to a file may be reported after the next exchange: ids go by path.
  std::map<std::string, std::string> by_path;
  for (const std::string& id : ids) {
    const json::Value got = Call("TrafficService.Get", Arg(json::Value(id)));
    by_path[std::string(got.at("summary").at("path").as_string())] = id;
  }
  for (Sent& x : sent) x.id = by_path[CodedPath(x.coding, x.large)];
  Curl({"-o", "/dev/null", "-x", Proxy(), "-H", "Upgrade: websocket", "-H", "Connection: Upgrade",
        "-H", "Sec-WebSocket-Version: 13", "-H",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", upstream_.Url("/ws")});
  Await("proxy:exchanges");

  for (const Sent& x : sent) {
    const auto& coding = codings[x.coding];
    SCOPED_TRACE(std::string(coding.name) + (x.large ? " large" : " small"));
    // What the proxy relayed is what the upstream sent.
    const fs::path relayed = root_ / "relayed";
    Curl({"-o", relayed.string(), "-x", Proxy(), upstream_.Url(CodedPath(x.coding, x.large))});
    EXPECT_TRUE(ReadFile(relayed) == x.raw) << "relayed bytes";
    Await("proxy:exchanges");

    const json::Value detail = Call("TrafficService.Get", Arg(json::Value(x.id)));
    const json::Object& body = detail.at("responseBody").as_object();
    if (coding.decodable) {
      EXPECT_FALSE(body.contains("undecoded")) << Text(body.at("undecoded"));
      ASSERT_TRUE(body.contains("text")) << Text(detail.at("responseBody")).substr(0, 300);
      EXPECT_TRUE(body.at("text").as_string() == x.plain)
          << "preview: " << std::string(body.at("text").as_string()).substr(0, 40);
    } else {
      ASSERT_TRUE(body.contains("undecoded"));
      EXPECT_FALSE(body.at("undecoded").as_string().empty());
      EXPECT_EQ(body.at("kind").as_string(), "binary");
      EXPECT_TRUE(body.at("base64").as_string() == base::Base64Encode(x.raw)) << "raw preview";
    }
    const fs::path saved = root_ / "saved";
    Dialog("{\"path\": \"" + saved.string() + "\"}");
    Call("TrafficService.SaveBody", Args({json::Value(x.id), json::Value("response")}));
    EXPECT_TRUE(ReadFile(saved) == (coding.decodable ? x.plain : x.raw)) << "saved body";
  }

  // The search finds a decoded body by a word inside it, never a raw one. The document is the
  // decoded inline head; zstd hands out nothing before a whole block (up to 128 KiB), so the
  // 1 KiB head of a large zstd body decodes to nothing and is left out here.
  for (const Sent& x : sent) {
    if (x.large && std::string_view(codings[x.coding].header) == "zstd") continue;
    const std::string text = CodedText(x.coding, x.large);
    const std::string word = text.substr(0, text.find(' '));
    // Recorded, then relayed again. A damaged gzip body's head above the inline limit still
    // decodes (the damage sits in its trailer), so its document is text too.
    const bool head_decodes =
        codings[x.coding].decodable || (x.large && std::string_view(codings[x.coding].name) == "damaged gzip");
    const int64_t want = head_decodes ? 2 : 0;
    int64_t found = -1;
    for (int i = 0; i < 600 && found != want; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const json::Value page =
          Call("TrafficService.List", Arg(json::Object{{"search", json::Value(word)}}));
      found = static_cast<int64_t>(page.at("items").as_array().size());
    }
    EXPECT_EQ(found, want) << word;
  }

  json::Value draft = Call("MockServerService.FromBranch",
                           Text(json::Array{json::Value(upstream_.Host()), json::Value("")}));
  Await("mock-server:state-changed");
  const std::string warnings = Text(draft.at("warnings"));
  EXPECT_NE(warnings.find("GET /ws: ответ с кодом 101"), std::string::npos) << warnings;
  const std::string id(draft.at("server").at("id").as_string());
  const int port = FreeLoopbackPort();
  Call("MockServerService.Update",
       Text(json::Array{json::Value(id), draft.at("server").at("name"), json::Value(port)}));
  Call("MockServerService.Start", Arg(json::Value(id)));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (const Sent& x : sent) {
    const auto& coding = codings[x.coding];
    SCOPED_TRACE(std::string(coding.name) + (x.large ? " large" : " small"));
    const fs::path got = root_ / "answered";
    auto head = Curl({"-s", "-D", "-", "-o", got.string(), base + CodedPath(x.coding, x.large)});
    EXPECT_EQ(head.code, 0);
    const std::string answer = ReadFile(got);
    if (coding.decodable) {
      EXPECT_TRUE(answer == x.plain) << "mock body";
      EXPECT_EQ(head.out.find("Content-Encoding"), std::string::npos) << head.out;
    } else {
      EXPECT_TRUE(answer == x.raw) << "mock body";
      EXPECT_NE(head.out.find(std::string("Content-Encoding: ") + coding.header + "\r\n"),
                std::string::npos)
          << head.out;
      EXPECT_NE(warnings.find("GET " + CodedPath(x.coding, x.large) + ": Тело ответа не удалось"),
                std::string::npos)
          << warnings;
    }
  }
  Call("MockServerService.Stop", Arg(json::Value(id)));
}

TEST_F(MocksFromTrafficHarnessTest, ServerDraftRefusalsAndAnEmptyBranch) {
  const std::vector<std::string> ids = Capture({"/users"});
  EXPECT_EQ(CallError("MockServerService.FromSelection", "[[]]"),
            "не выбрано ни одного запроса для мок-сервера");
  EXPECT_EQ(CallError("MocksService.FromExchange", R"(["nope"])"), "перехваченный обмен не найден");
  json::Value quiet = Call("MockServerService.FromBranch", R"(["quiet.test",""])");
  EXPECT_EQ(quiet.at("server").at("name").as_string(), "quiet.test");
  EXPECT_EQ(Text(quiet.at("server").at("endpoints")), "[]");
  Call("ProxyService.Stop");
  Call("WorkspaceService.Close");
  EXPECT_EQ(CallError("MockServerService.FromBranch", R"(["  ",""])"),
            "не указан узел, из которого создаётся мок-сервер");
  EXPECT_EQ(CallError("MockServerService.FromBranch", R"(["quiet.test",""])"),
            "рабочее пространство не открыто");
}

}  // namespace
}  // namespace vantrell::testing
