// The API client end to end: the harness runs the real back end, requests go to local
// upstreams on 127.0.0.1, captured traffic comes through the real proxy.
#include <sys/stat.h>

#include <csignal>

#include "internal/api/registry.h"
#include "internal/base/base64.h"
#include "internal/base/process.h"
#include "internal/harness/transport.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/testing/listener.h"
#include "internal/testing/upstream.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using proxy::testing::Curl;

void WriteFileBytes(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

class ClientHarnessTest : public HarnessIntegrationTest {
 protected:
  void OpenWorkspace() {
    fs::create_directories(root_ / "home" / "Projects");
    Call("WorkspaceService.Create",
         Args({json::Value((root_ / "home" / "Projects").string()), json::Value("API")}));
    ws_ = root_ / "home" / "Projects" / "API";
    ASSERT_TRUE(fs::is_directory(ws_)) << ws_;
  }
  json::Value Request(const std::string& url, const std::string& method = "GET") {
    json::Value r = Call("ClientService.NewRequest", Args({json::Value("")}));
    r.as_object()["url"] = url;
    r.as_object()["method"] = method;
    return r;
  }
  // The one file named `name` below the data folder.
  fs::path DataFile(const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(root_ / "data")) {
      if (e.path().filename() == name) return e.path();
    }
    return {};
  }

  // A workspace, the proxy started on a free port and the event stream.
  void StartProxy() {
    json::Value settings = Call("SettingsService.Get");
    settings.as_object()["proxy"].as_object()["port"] = port_;
    Call("SettingsService.Save", Args({settings}));
    OpenWorkspace();
    events_.emplace(Events());
    Call("ProxyService.Start");
  }
  // The identifier of the next captured exchange.
  std::string NextCaptured() {
    for (int i = 0; i < 100; ++i) {
      auto [event, data] = Next(*events_);
      if (event.empty()) break;
      if (event == "proxy:exchanges" && !data.as_array().empty()) {
        return std::string(data.as_array()[0].at("id").as_string());
      }
    }
    ADD_FAILURE() << "nothing was captured";
    return "";
  }
  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Runs a command through bash (the $'...' form needs it) without proxy settings.
  static int Bash(const std::string& command) {
    auto r = base::Run(base::Context::Background(),
                       {"env", "-u", "http_proxy", "-u", "HTTP_PROXY", "-u", "all_proxy", "-u",
                        "ALL_PROXY", "bash", "-c", command + " -s -o /dev/null"});
    return r ? r->exit_code : -1;
  }

  fs::path ws_;
  int port_ = FreeLoopbackPort();
  std::optional<Child> events_;
};

TEST_F(ClientHarnessTest, WithoutAWorkspace) {
  EXPECT_EQ(CallError("ClientService.Tree"), "рабочее пространство не открыто");
  EXPECT_EQ(Call("ClientService.ActiveEnvironment"), json::Value(""));
  EXPECT_EQ(CallError("ClientService.SetActiveEnvironment", Args({json::Value("x")})),
            "рабочее пространство не открыто");
  json::Value r = Call("ClientService.NewRequest", Args({json::Value("")}));
  EXPECT_EQ(r.at("name"), json::Value("Новый запрос"));
  EXPECT_EQ(r.at("method"), json::Value("GET"));
  EXPECT_EQ(r.at("id").as_string().size(), 36u);
  EXPECT_EQ(json::Write(r.at("settings"), json::Indent::kNone),
            R"({"timeoutMs":30000,"followRedirects":true,"insecureTls":false})");
  EXPECT_EQ(r.at("query"), json::Array());
}

TEST_F(ClientHarnessTest, RequestsAndFolders) {
  OpenWorkspace();
  EXPECT_EQ(Call("ClientService.Tree"), json::Array());
  EXPECT_TRUE(fs::is_directory(ws_ / "collections"));

  json::Value saved = Call(
      "ClientService.SaveRequest",
      R"(["", {"id":"r1","name":" Users ","method":" post ","url":"http://127.0.0.1:1/x","query":null}])");
  EXPECT_EQ(saved.at("query"), json::Array());
  EXPECT_EQ(saved.at("notes"), json::Value(""));
  std::string file = ReadFile(ws_ / "collections" / "Users.request.json");
  json::Value stored = *json::Parse(file);
  std::vector<std::string> keys;
  for (const auto& kv : stored.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "method", "url", "query", "headers",
                                            "body", "auth", "settings"}));
  EXPECT_EQ(stored.at("name"), json::Value("Users"));
  EXPECT_EQ(stored.at("method"), json::Value("POST"));
  EXPECT_EQ(json::Write(stored.at("body"), json::Indent::kNone), R"({"mode":"none"})");

  Call("ClientService.SaveRequest", R"(["", {"id":"r2","name":"Users","url":"u"}])");
  EXPECT_TRUE(fs::exists(ws_ / "collections" / "Users 2.request.json"));
  Call("ClientService.SaveRequest", R"(["", {"id":"r2","name":"Orders","url":"u"}])");
  EXPECT_TRUE(fs::exists(ws_ / "collections" / "Orders.request.json"));
  EXPECT_FALSE(fs::exists(ws_ / "collections" / "Users 2.request.json"));
  EXPECT_EQ(CallError("ClientService.MoveRequest", R"(["r1","../x"])"),
            "путь выходит за пределы коллекций");

  EXPECT_EQ(Call("ClientService.CreateFolder", R"(["", "Папка"])"), json::Value("Папка"));
  Call("ClientService.SaveRequest", R"(["Папка", {"id":"r3","name":"Проверка","url":"u"}])");
  json::Value copy = Call("ClientService.DuplicateRequest", R"(["r3"])");
  EXPECT_EQ(copy.at("name"), json::Value("Проверка (копия)"));
  EXPECT_NE(copy.at("id"), json::Value("r3"));
  EXPECT_EQ(Call("ClientService.LocateRequest", Args({copy.at("id")})), json::Value("Папка"));
  json::Value tree = Call("ClientService.Tree");
  ASSERT_EQ(tree.as_array().size(), 3u);
  EXPECT_EQ(tree.at(0).at("kind"), json::Value("folder"));
  EXPECT_EQ(tree.at(0).at("children").as_array().size(), 2u);
  EXPECT_EQ(tree.at(1).at("children"), json::Array());
  Call("ClientService.DeleteRequest", R"(["r1"])");
  EXPECT_EQ(CallError("ClientService.GetRequest", R"(["r1"])"), "запрос не найден");
}

TEST_F(ClientHarnessTest, EnvironmentsKeepSecretsOnThisMachine) {
  OpenWorkspace();
  json::Value env = Call(
      "ClientService.SaveEnvironment",
      R"([{"id":"","name":"Прод","variables":[{"key":"token","value":"s3","enabled":true,"secret":true}]}])");
  const std::string id(env.at("id").as_string());
  ASSERT_EQ(id.size(), 36u);
  std::string file = ReadFile(ws_ / "environments" / "Прод.environment.json");
  EXPECT_NE(file.find(R"("value": "")"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("secret": true)"), std::string::npos) << file;
  fs::path secrets = DataFile("environment-secrets.json");
  ASSERT_FALSE(secrets.empty());
  EXPECT_TRUE(fs::exists(secrets.parent_path() / "state.json"));
  struct stat st;
  ASSERT_EQ(::stat(secrets.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(secrets), "{\n  \"version\": 1,\n  \"environments\": {\n    \"" + id +
                                   "\": {\n      \"token\": \"s3\"\n    }\n  }\n}\n");
  json::Value listed = Call("ClientService.Environments");
  EXPECT_EQ(listed.at(0).at("variables").at(0).at("value"), json::Value("s3"));

  env.as_object()["variables"].as_array()[0].as_object()["secret"] = false;
  Call("ClientService.SaveEnvironment", Args({env}));
  EXPECT_NE(ReadFile(ws_ / "environments" / "Прод.environment.json").find("s3"), std::string::npos);
  EXPECT_EQ(ReadFile(secrets).find(id), std::string::npos);

  EXPECT_EQ(CallError("ClientService.DeleteEnvironment", R"(["nope"])"), "окружение не найдено");
  Call("ClientService.SetActiveEnvironment", Args({json::Value(id)}));
  EXPECT_EQ(Call("ClientService.ActiveEnvironment"), json::Value(id));
  Call("ClientService.DeleteEnvironment", Args({json::Value(id)}));
  EXPECT_EQ(Call("ClientService.ActiveEnvironment"), json::Value(""));
}

TEST_F(ClientHarnessTest, SendStoresTheExchangeInTheHistory) {
  OpenWorkspace();
  Upstream up;
  Child events = Events();
  json::Value sent =
      Call("ClientService.Send", Args({Request(up.Base() + "/{{p}}"), json::Value("")}));
  EXPECT_EQ(json::Write(sent.at("missing"), json::Indent::kNone), R"(["p"])");
  EXPECT_EQ(sent.at("exchange").at("origin"), json::Value("client"));
  EXPECT_EQ(sent.at("exchange").at("summary").at("clientAddress"), json::Value("Vantrell"));
  json::Value history = Call("ClientService.History", "[0, 100]");
  ASSERT_EQ(history.as_array().size(), 1u);
  EXPECT_EQ(history.at(0).at("id"), sent.at("exchange").at("summary").at("id"));

  json::Value env = Call(
      "ClientService.SaveEnvironment",
      R"([{"id":"","name":"Прод","variables":[{"key":"token","value":"s3","enabled":true,"secret":true}]}])");
  json::Value r = Request(up.Base() + "/echo");
  r.as_object()["auth"].as_object()["type"] = "bearer";
  r.as_object()["auth"].as_object()["token"] = "{{token}}";
  json::Value ok = Call("ClientService.Send", Args({r, env.at("id")}));
  EXPECT_EQ(ok.at("missing"), json::Array());
  ASSERT_TRUE(up.WaitForRequests(2));
  EXPECT_EQ(up.Requests().back().Header("Authorization"), "Bearer s3");
  EXPECT_EQ(CallError("ClientService.Send", Args({r, json::Value("nope")})),
            "окружение не найдено");
  EXPECT_EQ(Call("ClientService.History", "[0, 100]").as_array().size(), 2u);
  // Client sends raise no traffic event: the next event is the one this test causes.
  Call("SettingsService.Save", Args({Call("SettingsService.Get")}));
  for (int i = 0; i < 50; ++i) {
    std::string name = Next(events).first;
    EXPECT_NE(name, "proxy:exchanges");
    if (name == "settings:changed" || name.empty()) break;
  }
}

// The page's uploads of large bodies: taken only from the page itself (its run key and own
// origin), and a send that names one sends its bytes exactly, once.
TEST_F(ClientHarnessTest, UploadedBodiesAreSentByteForByteOnce) {
  OpenWorkspace();
  Upstream up;
  const std::string with_token = page_.substr(0, page_.find("/?")) + "/upload" +
                                 page_.substr(page_.find("/?") + 1);
  const std::string bare = page_.substr(0, page_.find("/?")) + "/upload";
  // The answer's body and status.
  auto post = [&](const std::string& url, const fs::path& file, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-o", "-", "-w", "\n%{http_code}", "--data-binary",
                                     "@" + file.string(), "-H", "Content-Type: text/plain"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(url);
    auto r = Curl(args);
    EXPECT_EQ(r.code, 0) << r.out;
    size_t nl = r.out.rfind('\n');
    std::string answer = r.out.substr(0, nl);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return std::pair{answer, r.out.substr(nl + 1)};
  };
  auto key_of = [](const std::string& answer) {
    auto v = json::Parse(answer);
    return v && v->is_object() && v->as_object().contains("key")
               ? std::string(v->at("key").as_string())
               : std::string();
  };
  const fs::path file = root_ / "body";
  WriteFileBytes(file, "тело");
  EXPECT_EQ(post(bare, file).second, "403");
  EXPECT_EQ(post(with_token, file, {"-H", "Origin: http://elsewhere.test"}).second, "403");

  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                      (size_t{1} << 20) + 1}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    WriteFileBytes(file, bytes);
    auto [answer, status] = post(with_token, file);
    ASSERT_EQ(status, "200") << answer;
    const std::string key = key_of(answer);
    ASSERT_EQ(key.size(), 32u) << answer;
    json::Value r = Request(up.Base() + "/bytes", "POST");
    r.as_object()["body"] = json::Object{{"mode", "text"}, {"text", ""}, {"upload", key}};
    Call("ClientService.Send", Args({r, json::Value("")}));
    ASSERT_FALSE(up.Requests().empty());
    const std::string got = up.Requests().back().body;
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == bytes) << size << " bytes: not the same";
    // Taken once: the same key again is refused, nothing is sent.
    const size_t sent = up.Requests().size();
    EXPECT_EQ(CallError("ClientService.Send", Args({r, json::Value("")})),
              "тело запроса не дошло до ядра приложения: отправьте запрос ещё раз");
    EXPECT_EQ(up.Requests().size(), sent);
  }

  // The limit is what a call's message may carry: one byte over is refused by its length.
  fs::resize_file(file, api::BodyUploads::kMaxBody + 1);
  auto [too_large, status] = post(with_token, file);
  EXPECT_EQ(status, "413");
  EXPECT_EQ(too_large, "тело запроса больше 64 МиБ: такое не отправить");
  fs::resize_file(file, api::BodyUploads::kMaxBody);
  auto at_limit = post(with_token, file);
  EXPECT_EQ(at_limit.second, "200");
  EXPECT_EQ(key_of(at_limit.first).size(), 32u);
  // Sent in chunks, its length is known only as it arrives: refused once it passes the limit.
  fs::resize_file(file, api::BodyUploads::kMaxBody + 1);
  auto chunked = post(with_token, file, {"-H", "Transfer-Encoding: chunked"});
  EXPECT_EQ(chunked.second, "413");
  EXPECT_EQ(chunked.first, "тело запроса больше 64 МиБ: такое не отправить");
}

// Every byte of the workspace folder, the database and its log included.
std::string FolderBytes(const fs::path& dir) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) all += ReadFile(e.path());
  }
  return all;
}

TEST_F(ClientHarnessTest, SecretValuesStayOutOfTheHistory) {
  OpenWorkspace();
  Upstream up;
  const std::string secret = "Zq9 s3cr3t/+x";
  json::Value env =
      Call("ClientService.SaveEnvironment",
           Args({json::Object{
               {"id", ""},
               {"name", "Прод"},
               {"variables",
                json::Array{json::Object{
                    {"key", "token"}, {"value", secret}, {"enabled", true}, {"secret", true}}}}}}));
  auto pair = [](std::string k, std::string v) {
    return json::Object{{"key", std::move(k)}, {"value", std::move(v)}, {"enabled", true}};
  };
  // The secret in every place a request carries text: the path, a query pair, a header, a
  // bearer token, a Basic password and bodies of each kind.
  struct Case {
    std::string name;
    json::Value body;
    json::Value auth;
  };
  std::vector<Case> cases = {
      {"json", json::Object{{"mode", "json"}, {"text", R"({"t":"{{token}}"})"}},
       json::Object{{"type", "bearer"}, {"token", "{{token}}"}}},
      {"form", json::Object{{"mode", "form"}, {"form", json::Array{pair("t", "{{token}}")}}},
       json::Object{{"type", "basic"}, {"username", "me"}, {"password", "{{token}}"}}},
      {"multipart",
       json::Object{{"mode", "multipart"}, {"form", json::Array{pair("t", "{{token}}")}}},
       json::Object{{"type", "apikey"}, {"key", "X-Key"}, {"value", "{{token}}"}, {"in", "query"}}},
  };
  for (const Case& c : cases) {
    json::Value r = Request(up.Base() + "/x/{{token}}");
    r.as_object()["query"] = json::Array{pair("q", "{{token}}")};
    r.as_object()["headers"] = json::Array{pair("X-Token", "pre {{token}} post")};
    r.as_object()["body"] = c.body;
    r.as_object()["auth"] = c.auth;
    json::Value sent = Call("ClientService.Send", Args({r, env.at("id")}));
    std::string shown = Compact(sent.at("exchange"));
    EXPECT_NE(shown.find(R"("state":"completed")"), std::string::npos) << c.name << ": " << shown;
    EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << c.name << ": " << shown;
    EXPECT_NE(shown.find("pre {{token}} post"), std::string::npos) << c.name << ": " << shown;
  }
  ASSERT_TRUE(up.WaitForRequests(3));
  // The upstream got the real value.
  EXPECT_EQ(up.Requests()[0].Header("Authorization"), "Bearer " + secret);
  EXPECT_EQ(up.Requests()[0].Header("X-Token"), "pre " + secret + " post");
  EXPECT_NE(up.Requests()[1].body.find("s3cr3t"), std::string::npos);
  EXPECT_NE(up.Requests()[2].target.find("X-Key=Zq9+s3cr3t%2F%2Bx"), std::string::npos)
      << up.Requests()[2].target;

  json::Value history = Call("ClientService.History", "[0, 100]");
  ASSERT_EQ(history.as_array().size(), 3u);
  EXPECT_EQ(Compact(history).find("s3cr3t"), std::string::npos) << Compact(history);
  Stop();
  const std::string all = FolderBytes(ws_);
  for (const std::string& form : {std::string("s3cr3t"), std::string("Zq9+s3cr3t"),
                                  base::Base64Encode("me:" + secret).substr(0, 12)}) {
    EXPECT_EQ(all.find(form), std::string::npos) << form;
  }
}

TEST_F(ClientHarnessTest, ACancelledSendIsStoredAsFailed) {
  OpenWorkspace();
  Upstream up;
  std::string args = Args({Request(up.Base() + "/stall"), json::Value("")});
  auto call = Child::Start({VANTRELL_HARNESS, "call", bridge_, "ClientService.Send", args});
  ASSERT_TRUE(call) << call.error().Text();
  ASSERT_TRUE(up.WaitForRequests(1));
  call->Signal(SIGKILL);
  call->Wait();
  json::Value history;
  for (int i = 0; i < 200; ++i) {
    history = Call("ClientService.History", "[0, 100]");
    if (!history.as_array().empty()) break;
    Run({"call", bridge_, "SystemService.Info", "[]"});  // lets the back end move on
  }
  ASSERT_EQ(history.as_array().size(), 1u);
  EXPECT_EQ(history.at(0).at("state"), json::Value("failed"));
  EXPECT_EQ(history.at(0).at("failureMessage"), json::Value("запрос отменён"));
}

TEST_F(ClientHarnessTest, HistoryPages) {
  OpenWorkspace();
  Upstream up;
  json::Value r = Request(up.Base() + "/hello");
  for (int i = 0; i < 5; ++i) Call("ClientService.Send", Args({r, json::Value("")}));
  json::Value first = Call("ClientService.History", "[0, 2]");
  ASSERT_EQ(first.as_array().size(), 2u);
  int64_t smallest = first.at(1).at("sequence").as_int64();
  EXPECT_GT(first.at(0).at("sequence").as_int64(), smallest);
  json::Value next = Call("ClientService.History", "[" + std::to_string(smallest) + ", 2]");
  ASSERT_EQ(next.as_array().size(), 2u);
  EXPECT_LT(next.at(0).at("sequence").as_int64(), smallest);
  EXPECT_EQ(Call("ClientService.History", "[0, 0]").as_array().size(), 5u);
}

TEST_F(ClientHarnessTest, CurlImportAndExport) {
  json::Value imported =
      Call("ClientService.ImportCurl",
           Args({json::Value("$ curl -sSLk -XPOST 'https://localhost:8443/v1/items?a=1&b=%20x' -H "
                             "'Content-Type: application/json' --data-raw '{\"n\":1}'")}));
  const json::Value& r = imported.at("request");
  EXPECT_EQ(r.at("method"), json::Value("POST"));
  EXPECT_EQ(r.at("url"), json::Value("https://localhost:8443/v1/items?a=1&b=%20x"));
  EXPECT_EQ(r.at("name"), json::Value("POST items"));
  EXPECT_EQ(r.at("query"), json::Array());
  EXPECT_EQ(r.at("body").at("mode"), json::Value("json"));
  EXPECT_EQ(r.at("body").at("text"), json::Value("{\"n\":1}"));
  EXPECT_EQ(r.at("settings").at("insecureTls"), json::Value(true));
  EXPECT_EQ(r.at("id").as_string().size(), 36u);
  EXPECT_EQ(imported.at("warnings"), json::Array());

  EXPECT_EQ(CallError("ClientService.ImportCurl", R"(["wget x"])"),
            "это не команда curl: она должна начинаться со слова curl");
  EXPECT_EQ(CallError("ClientService.ImportCurl", R"(["curl -H"])"),
            "у параметра команды curl нет значения: -H");
  EXPECT_EQ(CallError("ClientService.ImportCurl", R"(["curl 'x"])"),
            "в команде curl не закрыта кавычка");
  EXPECT_EQ(CallError("ClientService.ImportCurl", R"(["curl -s"])"), "в команде curl нет адреса");
  json::Value warned = Call("ClientService.ImportCurl",
                            R"(["curl http://localhost/a http://localhost/b -T f.bin -Z"])");
  ASSERT_EQ(warned.at("warnings").as_array().size(), 3u);
  EXPECT_NE(std::string(warned.at("warnings").at(0).as_string()).find("\"http://localhost/b\""),
            std::string::npos);
  EXPECT_NE(std::string(warned.at("warnings").at(1).as_string()).find("f.bin"), std::string::npos);
  EXPECT_NE(std::string(warned.at("warnings").at(2).as_string()).find("-Z"), std::string::npos);
  EXPECT_EQ(Call("ClientService.ImportCurl", R"(["curl -m inf http://localhost/"])")
                .at("request")
                .at("settings")
                .at("timeoutMs"),
            json::Value(30000));

  EXPECT_EQ(CallError("ClientService.CurlFromRequest", Args({Request("http://x/"), ""})),
            "рабочее пространство не открыто");
  OpenWorkspace();
  json::Value put = Request("http://localhost:8080/a", "PUT");
  put.as_object()["headers"] =
      json::Array{json::Object{{"key", "X"}, {"value", "it's"}, {"enabled", true}}};
  put.as_object()["settings"] =
      json::Object{{"timeoutMs", 1500}, {"followRedirects", true}, {"insecureTls", true}};
  json::Value cmd = Call("ClientService.CurlFromRequest", Args({put, json::Value("")}));
  EXPECT_EQ(cmd.at("command"),
            json::Value("curl 'http://localhost:8080/a' \\\n  -X PUT \\\n  "
                        "-H 'User-Agent: Vantrell/0.9.0' \\\n  -H 'X: "
                        "it'\\''s' \\\n  -H 'Content-Type:' \\\n  --data-binary '' \\\n  "
                        "--compressed \\\n  -k \\\n  -L \\\n  --max-time 1.5"));
  EXPECT_EQ(cmd.at("warnings"), json::Array());
  put.as_object()["headers"] =
      json::Array{json::Object{{"key", "X-Id"}, {"value", "{{id}}"}, {"enabled", true}}};
  json::Value kept = Call("ClientService.CurlFromRequest", Args({put, json::Value("")}));
  EXPECT_NE(std::string(kept.at("command").as_string()).find("'X-Id: {{id}}'"), std::string::npos);
  EXPECT_EQ(json::Write(kept.at("warnings"), json::Indent::kNone),
            R"(["Переменные не найдены и остались в команде как есть: id."])");
  EXPECT_EQ(CallError("ClientService.CurlFromExchange", R"(["nope"])"),
            "перехваченный обмен не найден");
}

TEST_F(ClientHarnessTest, CapturedRequestsAsCurlCommands) {
  Upstream up;
  StartProxy();
  WriteFileBytes(root_ / "f", std::string("a\x01\xff"
                                          "b"));
  ASSERT_EQ(
      Curl({"-x", Proxy(), "--data-binary", "@" + (root_ / "f").string(), up.Base() + "/up"}).code,
      0);
  json::Value binary = Call("ClientService.CurlFromExchange", Args({json::Value(NextCaptured())}));
  const std::string text(binary.at("command").as_string());
  EXPECT_NE(text.find("--data-binary $'a\\x01\\xffb'"), std::string::npos) << text;
  for (const char* absent : {"Host:", "Content-Length", "-k", "-L", "--max-time"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in " << text;
  }
  ASSERT_EQ(Bash(text), 0) << text;
  ASSERT_TRUE(up.WaitForRequests(2));
  EXPECT_EQ(up.Requests().back().body, std::string("a\x01\xff"
                                                   "b"));

  WriteFileBytes(root_ / "z", std::string("a\0b", 3));
  Curl({"-x", Proxy(), "--data-binary", "@" + (root_ / "z").string(), up.Base() + "/up"});
  json::Value zero = Call("ClientService.CurlFromExchange", Args({json::Value(NextCaptured())}));
  EXPECT_EQ(
      json::Write(zero.at("warnings"), json::Indent::kNone),
      R"(["Тело запроса содержит нулевые байты — команда передаёт его только до первого из них."])");

  std::string big(300 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  WriteFileBytes(root_ / "big", big);
  Curl({"-x", Proxy(), "--data-binary", "@" + (root_ / "big").string(), up.Base() + "/up"});
  json::Value spilled = Call("ClientService.CurlFromExchange", Args({json::Value(NextCaptured())}));
  const std::string cmd(spilled.at("command").as_string());
  EXPECT_NE(cmd.find("--data-binary @'" + (ws_ / ".vantrell" / "bodies").string() + "/"),
            std::string::npos)
      << cmd;
  EXPECT_EQ(
      json::Write(spilled.at("warnings"), json::Indent::kNone),
      R"(["Тело запроса большое, поэтому команда читает его из файла тела на этом компьютере."])");
  size_t before = up.Requests().size();
  ASSERT_EQ(Bash(cmd), 0) << cmd;
  ASSERT_TRUE(up.WaitForRequests(before + 1));
  EXPECT_EQ(up.Requests().back().body, big);
  Call("ProxyService.Stop");
}

TEST_F(ClientHarnessTest, RequestsFromCapturedTraffic) {
  Upstream up;
  StartProxy();
  ASSERT_EQ(Curl({"--compressed", "-x", Proxy(), "-H", "Content-Type: application/json", "-d",
                  R"({"a":1})", up.Base() + "/v1/users?x=1&x=2"})
                .code,
            0);
  json::Value r = Call("ClientService.FromExchange", Args({json::Value(NextCaptured())}));
  EXPECT_EQ(r.at("name"), json::Value("POST users"));
  EXPECT_EQ(r.at("url"), json::Value(up.Base() + "/v1/users"));
  EXPECT_EQ(json::Write(r.at("query"), json::Indent::kNone),
            R"([{"key":"x","value":"1","enabled":true,"description":""},)"
            R"({"key":"x","value":"2","enabled":true,"description":""}])");
  EXPECT_EQ(r.at("body").at("mode"), json::Value("json"));
  EXPECT_EQ(r.at("body").at("text"), json::Value(R"({"a":1})"));
  std::vector<std::string> names;
  for (const auto& h : r.at("headers").as_array()) names.emplace_back(h.at("key").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Content-Type", "User-Agent"}));
  EXPECT_EQ(CallError("ClientService.FromExchange", R"(["nope"])"),
            "перехваченный обмен не найден");
  Call("ProxyService.Stop");
}

TEST_F(ClientHarnessTest, SaveBranchImportsOneRequestPerEndpoint) {
  Upstream up;
  StartProxy();
  for (const char* path : {"/v1/users/42", "/health", "/v10/x", "/V1/y"}) {
    ASSERT_EQ(Curl({"-x", Proxy(), up.Base() + path}).code, 0);
    NextCaptured();
  }
  const std::string host = "127.0.0.1:" + std::to_string(up.port());
  const std::string folder = "127.0.0.1-" + std::to_string(up.port());
  json::Value branch =
      Call("ClientService.SaveBranch", Args({json::Value(host), json::Value("/v1")}));
  EXPECT_EQ(json::Write(branch, json::Indent::kNone),
            R"({"folderPath":")" + folder + R"(","created":1})");
  EXPECT_TRUE(fs::exists(ws_ / "collections" / folder / "v1" / "users" / "GET 42.request.json"));
  json::Value all = Call("ClientService.SaveBranch", Args({json::Value(host), json::Value("")}));
  EXPECT_EQ(all.at("created"), json::Value(4));
  EXPECT_TRUE(fs::exists(ws_ / "collections" / folder / "GET health.request.json"));
  EXPECT_EQ(CallError("ClientService.SaveBranch", R"(["127.0.0.1:1", ""])"),
            "в этой ветке нет перехваченных запросов");
  EXPECT_TRUE(fs::is_directory(ws_ / "collections" / "127.0.0.1-1"));
  Call("ProxyService.Stop");
}

// The threads of a process, as the system counts them.
int ThreadsOf(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Sends hanging on a server that never answers take the threads of the network's calls
// only: the calls that keep the interface alive still answer, and once the sends are
// cancelled (their connection closed) the back end gives its threads back.
TEST_F(ClientHarnessTest, HangingSendsLeaveTheInterfaceItsCallsAndGiveTheirThreadsBack) {
  OpenWorkspace();
  Upstream silent;
  json::Value request = Request(silent.Base() + "/hold/200");
  auto url = harness::ParseBridgeUrl(bridge_);
  ASSERT_TRUE(url) << url.error().Text();
  auto quick = harness::Client::Connect(*url);
  ASSERT_TRUE(quick) << quick.error().Text();
  const pid_t pid = serve_->pid();
  const int idle = ThreadsOf(pid);
  {
    auto sends = harness::Client::Connect(*url);
    ASSERT_TRUE(sends) << sends.error().Text();
    const json::Array args{request, json::Value("")};
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE((*sends)->Start(api::MethodId("ClientService", "Send"), args));
    }
    ASSERT_TRUE(silent.WaitForRequests(256, 60s)) << silent.Requests().size();
    auto info = (*quick)->Call(api::MethodId("SystemService", "Info"), {});
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_TRUE(info->is_object());
    auto settings = (*quick)->Call(api::MethodId("SettingsService", "Get"), {});
    ASSERT_TRUE(settings) << settings.error().Text();
    EXPECT_TRUE(settings->is_object());
    EXPECT_GT(ThreadsOf(pid), idle + 200);
  }  // the connection closes: its sends are cancelled
  bool back = false;
  for (int i = 0; i < 600 && !back; ++i) {
    back = ThreadsOf(pid) <= idle;
    if (!back) std::this_thread::sleep_for(50ms);  // sampling the system's figure
  }
  EXPECT_TRUE(back) << ThreadsOf(pid) << " threads, " << idle << " when idle";
  auto info = (*quick)->Call(api::MethodId("SystemService", "Info"), {});
  EXPECT_TRUE(info) << info.error().Text();
}

}  // namespace
}  // namespace vantrell::testing
