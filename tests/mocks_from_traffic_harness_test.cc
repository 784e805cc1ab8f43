// Mocks drafted from captured traffic, end to end: the harness runs the real back end, curl
// sends requests through its proxy to a local upstream with canned answers, and the mocks
// service turns the recorded exchanges into rule files.
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "internal/proxy/proxy_testing.h"
#include "internal/testing/listener.h"
#include "internal/testing/upstream.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using proxy::testing::Curl;

std::string Arg(const json::Value& v) { return "[" + json::Write(v, json::Indent::kNone) + "]"; }
std::string Text(const json::Value& v) { return json::Write(v, json::Indent::kNone); }

// An HTTP/1.1 server on 127.0.0.1 that answers each request with the raw bytes given for its
// target (without the query when the whole target is not listed) and closes the connection;
// an empty answer closes it without a word.
class CannedUpstream {
 public:
  explicit CannedUpstream(std::map<std::string, std::string> answers)
      : answers_(std::move(answers)), acceptor_(io_, tcp::endpoint(tcp::v4(), 0)) {
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    port_ = acceptor_.local_endpoint().port();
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

std::map<std::string, std::string> Answers() {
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
    for (const std::string& t : targets) Curl({"-o", "/dev/null", "-x", Proxy(), upstream_.Url(t)});
    std::vector<std::string> ids;
    for (int i = 0; i < 200 && ids.size() < targets.size(); ++i) {
      auto [event, data] = Next(*events_);
      if (event.empty()) break;
      if (event != "proxy:exchanges") continue;
      for (const json::Value& s : data.as_array()) ids.emplace_back(s.at("id").as_string());
    }
    EXPECT_EQ(ids.size(), targets.size());
    return ids;
  }
  json::Value Ref(std::string_view path) const {
    return json::Object{{"host", upstream_.Host()}, {"method", "GET"}, {"path", path}};
  }
  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string MockFile(std::string_view name) const {
    return ReadFile(workspace_ / "mocks" / std::string(name));
  }

  CannedUpstream upstream_{Answers()};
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

}  // namespace
}  // namespace vantrell::testing
