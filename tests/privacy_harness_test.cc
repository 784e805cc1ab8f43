// What the program keeps of recorded traffic is its owner's alone: the rights of the service
// folder's entries, on new workspaces and on those earlier builds made readable by everyone.
#include <algorithm>
#include <sys/stat.h>

#include "internal/base/base64.h"
#include "internal/base/query.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/testing/listener.h"
#include "internal/testing/scripted_upstream.h"
#include "internal/testing/upstream.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

class PrivacyHarnessTest : public HarnessIntegrationTest {
 protected:
  void CreateWorkspace() {
    fs::create_directories(root_ / "home" / "Projects");
    Call("WorkspaceService.Create",
         Args({json::Value((root_ / "home" / "Projects").string()), json::Value("API")}));
    ws_ = root_ / "home" / "Projects" / "API";
    ASSERT_TRUE(fs::is_directory(ws_ / ".vantrell")) << ws_;
  }
  json::Value Request(const std::string& url) {
    json::Value r = Call("ClientService.NewRequest", Args({json::Value("")}));
    r.as_object()["url"] = url;
    return r;
  }
  // Every entry under the service folder whose rights differ from the private ones (the
  // manifest and the ignore file, meant for git, keep theirs), as "path mode" lines.
  std::string LooseEntries() {
    std::string loose;
    auto check = [&](const fs::path& p) {
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0) return;
      const unsigned want = S_ISDIR(st.st_mode) ? 0700u : 0600u;
      if ((st.st_mode & 0777) != want) {
        loose +=
            fs::relative(p, ws_).string() + " " + fmt::format("{:o}", st.st_mode & 0777) + "\n";
      }
    };
    check(ws_ / ".vantrell");
    for (const auto& e : fs::recursive_directory_iterator(ws_ / ".vantrell")) {
      const std::string name = e.path().filename().string();
      if (e.path().parent_path() == ws_ / ".vantrell" &&
          (name == "workspace.json" || name == ".gitignore")) {
        continue;
      }
      check(e.path());
    }
    return loose;
  }
  // What the service folder holds once traffic is recorded: the database with its two log
  // files and a response too large to keep inline, in a body file.
  void Record(Upstream& up) {
    Call("ClientService.Send", Args({Request(up.Base() + "/big/6000000"), json::Value("")}));
    Call("ClientService.Send", Args({Request(up.Base() + "/echo"), json::Value("")}));
    ASSERT_TRUE(fs::exists(ws_ / ".vantrell" / "workspace.db-wal"));
    ASSERT_TRUE(fs::exists(ws_ / ".vantrell" / "workspace.db-shm"));
    ASSERT_FALSE(fs::is_empty(ws_ / ".vantrell" / "bodies"));
  }

  fs::path ws_;
};

TEST_F(PrivacyHarnessTest, RecordedTrafficIsReadableByItsOwnerAlone) {
  CreateWorkspace();
  Upstream up;
  Record(up);
  EXPECT_EQ(LooseEntries(), "");
  struct stat st;
  ASSERT_EQ(::stat((ws_ / ".vantrell" / "workspace.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((ws_ / ".vantrell" / ".gitignore").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((ws_ / "collections").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(PrivacyHarnessTest, AWorkspaceEarlierBuildsMadeOpenIsClosedWhenOpened) {
  CreateWorkspace();
  Upstream up;
  Record(up);
  Stop();
  // What earlier builds made: everything readable by everyone, a stray file and folder too;
  // a link in the body folder is no file of the workspace and stays as it is.
  fs::create_directories(ws_ / ".vantrell" / "cache");
  std::ofstream(ws_ / ".vantrell" / "local.json") << "{}";
  std::ofstream(root_ / "outside.txt") << "outside";
  ::chmod((root_ / "outside.txt").c_str(), 0644);
  fs::create_symlink(root_ / "outside.txt", ws_ / ".vantrell" / "bodies" / "link.response");
  for (const auto& e : fs::recursive_directory_iterator(ws_ / ".vantrell")) {
    if (e.is_symlink()) continue;
    ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  }
  ::chmod((ws_ / ".vantrell").c_str(), 0755);
  ::chmod((ws_ / "collections").c_str(), 0755);
  ASSERT_NE(LooseEntries(), "");

  Serve();
  Call("WorkspaceService.Open", Args({json::Value(ws_.string())}));
  fs::remove(ws_ / ".vantrell" / "bodies" / "link.response");
  EXPECT_EQ(LooseEntries(), "");
  struct stat st;
  ASSERT_EQ(::stat((root_ / "outside.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((ws_ / ".vantrell" / "workspace.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((ws_ / "collections").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The traffic is still there, and what is recorded now is private as well.
  EXPECT_EQ(Call("ClientService.History", "[0, 100]").as_array().size(), 2u);
  Record(up);
  EXPECT_EQ(LooseEntries(), "");
}

// Every byte-wise form a secret value may be stored in: as it is, query- and fully
// %-escaped, in base64, and the pieces a query parser cuts it into at "&" and "=".
std::vector<std::string> StoredForms(const std::string& value) {
  std::string all;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      all.push_back(static_cast<char>(c));
    } else {
      all += fmt::format("%{:02X}", c);
    }
  }
  std::vector<std::string> forms = {value, base::QueryEscape(value), all,
                                    base::Base64Encode(value)};
  if (value.find_first_of("&=") != std::string::npos) {
    for (size_t from = 0;;) {
      const size_t to = value.find_first_of("&=", from);
      forms.push_back(value.substr(from, to == std::string::npos ? to : to - from));
      if (to == std::string::npos) break;
      from = to + 1;
    }
  }
  return forms;
}

TEST_F(PrivacyHarnessTest, NoSecretValueIsStoredByTheClientOrAMonitorCheck) {
  CreateWorkspace();
  Upstream up;
  const std::map<std::string, std::string> secrets = {
      {"urltok", "Url7Secret"},   {"amp", "Qx7alpha&Kz9beta=Wq3gamma"}, {"hdr", "Hdr8Secret"},
      {"bodytok", "Body9Secret"}, {"bearer", "Bear3rSecret"},           {"user", "Us3rSecret"},
      {"pass", "Pa55Secret"},     {"apikey", "K3yHeaderSecret"},        {"apiq", "K3yQuerySecret"},
      {"redir", "Redir3ctSecret"}};
  json::Array vars;
  for (const auto& [k, v] : secrets) {
    vars.push_back(json::Object{{"key", k}, {"value", v}, {"enabled", true}, {"secret", true}});
  }
  json::Value env =
      Call("ClientService.SaveEnvironment",
           Args({json::Object{{"id", ""}, {"name", "Прод"}, {"variables", std::move(vars)}}}));
  const json::Value env_id = env.at("id");

  // The requests: the secrets in the address and its query (one raw, split by "&" and "="),
  // in the query list, a header and the body, under each kind of authorisation; a redirect
  // carrying one, followed and not; and a body too large to keep inline, reflected back.
  auto request = [&](const std::string& url, json::Object auth) {
    json::Value r = Request(url);
    json::Object& o = r.as_object();
    o["method"] = "POST";
    o["query"] = json::Array{json::Object{{"key", "k"}, {"value", "{{amp}}"}, {"enabled", true}}};
    o["headers"] =
        json::Array{json::Object{{"key", "X-Trace"}, {"value", "{{hdr}}"}, {"enabled", true}}};
    o["body"] = json::Object{{"mode", "text"}, {"text", "payload {{bodytok}} {{amp}}"}};
    o["auth"] = std::move(auth);
    return r;
  };
  const std::string echo = up.Base() + "/echo?u={{urltok}}&r={{amp}}";
  std::vector<json::Value> requests = {
      request(echo, {{"type", "bearer"}, {"token", "{{bearer}}"}}),
      request(echo, {{"type", "basic"}, {"username", "{{user}}"}, {"password", "{{pass}}"}}),
      request(
          echo,
          {{"type", "apikey"}, {"key", "X-Api-Key"}, {"value", "{{apikey}}"}, {"in", "header"}}),
      request(echo,
              {{"type", "apikey"}, {"key", "api_key"}, {"value", "{{apiq}}"}, {"in", "query"}}),
  };
  for (bool follow : {false, true}) {
    json::Value r = request(up.Base() + "/goto?" + up.Base() + "/echo%3Ft%3D{{redir}}",
                            {{"type", "bearer"}, {"token", "{{bearer}}"}});
    r.as_object()["settings"].as_object()["followRedirects"] = follow;
    requests.push_back(r);
  }
  // An answer too large to keep inline goes to a body file: it reflects the address and the
  // body after 6 MiB of padding.
  ScriptedUpstream big([](const ScriptedRequest& r) {
    const std::string body = std::string(6 << 20, '.') + r.target + "\n" + r.body;
    return ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body};
  });
  requests.push_back(
      request("http://127.0.0.1:" + std::to_string(big.port()) + "/big?u={{urltok}}&r={{amp}}",
              {{"type", "bearer"}, {"token", "{{bearer}}"}}));

  size_t sent = 0;
  for (const json::Value& r : requests) {
    json::Value out = Call("ClientService.Send", Args({r, env_id}));
    EXPECT_EQ(out.at("missing"), json::Array()) << Compact(out);
    ++sent;
    // The same request as a monitor whose check fails, so that its exchange is kept.
    json::Value d = Call("MonitoringService.Draft");
    d.as_object()["name"] = "Проверка " + std::to_string(sent);
    d.as_object()["request"] = r;
    d.as_object()["environmentId"] = env_id;
    d.as_object()["retries"] = 0;
    d.as_object()["assertions"] = json::Array{json::Object{{"kind", "status"}, {"value", "299"}}};
    json::Value m = Call("MonitoringService.Save", Args({json::Value(""), d}));
    json::Value beats = Call("MonitoringService.CheckNow", Args({json::Array{m.at("id")}}));
    ASSERT_EQ(beats.as_array().size(), 1u) << Compact(beats);
    EXPECT_EQ(beats.at(0).at("status"), json::Value("down")) << Compact(beats);
    EXPECT_NE(beats.at(0).at("exchangeId"), json::Value("")) << Compact(beats);
  }
  // The upstream saw every secret: what went out is what the user asked for.
  ASSERT_TRUE(up.WaitForRequests(2 * (sent - 1)));
  std::string seen;
  for (const auto& q : up.Requests()) {
    seen += q.target + "\n";
    for (const auto& [n, v] : q.fields) seen += n + ": " + v + "\n";
    seen += q.body.substr(0, 1000) + "\n";
  }
  for (const char* k : {"urltok", "hdr", "bodytok", "bearer", "apikey", "apiq", "redir"}) {
    EXPECT_NE(seen.find(secrets.at(k)), std::string::npos) << k;
  }
  const std::string basic = base::Base64Encode(secrets.at("user") + ":" + secrets.at("pass"));
  EXPECT_NE(seen.find(basic), std::string::npos);
  // The traffic is kept, searchable, and masked.
  EXPECT_EQ(Call("ClientService.History", "[0, 100]").as_array().size(), sent);

  Stop();  // everything written out
  std::vector<std::pair<std::string, std::string>> needles = {{"basic", basic}};
  for (const auto& [k, v] : secrets) {
    for (const std::string& form : StoredForms(v)) needles.emplace_back(k, form);
  }
  std::string found;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (!e.is_regular_file() || e.path().filename() == "environment-secrets.json") continue;
    ++files;
    const std::string bytes = ReadFile(e.path());
    for (const auto& [k, form] : needles) {
      if (bytes.find(form) != std::string::npos) {
        found += fs::relative(e.path(), root_).string() + ": " + k + " as " + form + "\n";
      }
    }
  }
  EXPECT_GT(files, 5u);
  EXPECT_FALSE(fs::is_empty(ws_ / ".vantrell" / "bodies"));
  EXPECT_EQ(found, "");
  Serve();
}

// Every road from a recorded exchange to a workspace file, with an environment active and
// without one: no credential the client sent reaches a file meant for git.
TEST_F(PrivacyHarnessTest, FilesMadeFromTrafficHoldNoCredentialValue) {
  Upstream up;
  const int port = FreeLoopbackPort();
  json::Value settings = Call("SettingsService.Get");
  settings.as_object()["proxy"].as_object()["port"] = port;
  Call("SettingsService.Save", Args({settings}));
  CreateWorkspace();
  Child events = Events();
  Call("ProxyService.Start");
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  const std::string host = "127.0.0.1:" + std::to_string(up.port());
  auto captured = [&events] {
    for (int i = 0; i < 100; ++i) {
      auto [event, data] = Next(events);
      if (event.empty()) break;
      if (event == "proxy:exchanges" && !data.as_array().empty()) {
        return json::Value(data.as_array()[0].at("id"));
      }
    }
    ADD_FAILURE() << "nothing was captured";
    return json::Value("");
  };
  const std::vector<std::string> values = {"CookieV4lue",  "BearerV4lue",
                                           "ApiKeyV4lue",  "ApiKey2V4lue",
                                           "AuthTokV4lue", base::Base64Encode("u:BasicV4lue"),
                                           "BasicV4lue"};
  ASSERT_EQ(proxy::testing::Curl({"-x", proxy, "-H", "Cookie: session=CookieV4lue", "-H",
                                  "Authorization: Bearer BearerV4lue", "-H",
                                  "X-Api-Key: ApiKeyV4lue", "-H", "api-key: ApiKey2V4lue", "-H",
                                  "X-Auth-Token: AuthTokV4lue", up.Base() + "/v1/users"})
                .code,
            0);
  const json::Value tokens = captured();
  ASSERT_EQ(
      proxy::testing::Curl({"-x", proxy, "-u", "u:BasicV4lue", up.Base() + "/v1/orders"}).code, 0);
  const json::Value basic = captured();

  // Every file made from those exchanges; the names each call reports as withheld.
  std::vector<json::Value> saved_ids;
  auto make_files = [&](const std::string& round) {
    std::string withheld;
    for (const json::Value& id : {tokens, basic}) {
      json::Value r = Call("ClientService.FromExchange", Args({id}));
      withheld += std::string(r.at("withheld").as_string()) + "\n";
      r.as_object()["name"] = "Запрос " + round;
      saved_ids.push_back(Call("ClientService.SaveRequest", Args({json::Value(""), r})).at("id"));
      json::Value m = Call("MonitoringService.FromExchange", Args({id, json::Value("")}));
      withheld += std::string(m.at("withheld").as_string()) + "\n";
      Call("MocksService.FromExchange", Args({id}));
      Call("BreakpointService.FromExchange", Args({id}));
    }
    json::Value branch = Call("ClientService.SaveBranch", Args({json::Value(host), "/"}));
    EXPECT_EQ(branch.at("created"), json::Value(2));
    withheld += std::string(branch.at("withheld").as_string()) + "\n";
    Call("MocksService.FromSelection",
         Args({json::Array{
             json::Object{{"host", host}, {"method", "GET"}, {"path", "/v1/users"}}}}));
    Call("MockServerService.FromBranch", Args({json::Value(host), "/v1"}));
    return withheld;
  };
  // The workspace's files meant for git, and the machine's files but the secrets file,
  // searched for every credential value.
  auto leaks = [&] {
    std::string found;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (!e.is_regular_file() || e.path().filename() == "environment-secrets.json") continue;
      const std::string rel = fs::relative(e.path(), ws_).string();
      if (rel.rfind(".vantrell/workspace.db", 0) == 0 || rel.rfind(".vantrell/bodies/", 0) == 0 ||
          rel.rfind("../../../data/logs/", 0) == 0) {
        continue;  // the recorded traffic itself, private to this user
      }
      const std::string bytes = ReadFile(e.path());
      for (const std::string& v : values) {
        if (bytes.find(v) != std::string::npos) found += rel + ": " + v + "\n";
      }
    }
    return found;
  };

  const std::string without = make_files("без окружения");
  EXPECT_EQ(leaks(), "");
  EXPECT_NE(without.find("Заголовки Api-Key, Authorization, Cookie, X-Api-Key, X-Auth-Token не "
                         "перенесены: это учётные данные"),
            std::string::npos)
      << without;
  EXPECT_NE(without.find("Заголовки Authorization не перенесены"), std::string::npos) << without;
  json::Value saved = Call("ClientService.GetRequest", Args({saved_ids.at(0)}));
  std::string names;
  for (const auto& h : saved.at("headers").as_array())
    names += std::string(h.at("key").as_string()) + " ";
  EXPECT_EQ(names, "Accept User-Agent ") << Compact(saved);

  json::Value env =
      Call("ClientService.SaveEnvironment",
           Args({json::Object{{"id", ""}, {"name", "Прод"}, {"variables", json::Array{}}}}));
  Call("ClientService.SetActiveEnvironment", Args({env.at("id")}));
  const std::string with = make_files("с окружением");
  EXPECT_EQ(leaks(), "");
  EXPECT_NE(with.find("Значения заголовков Api-Key, Authorization, Cookie, X-Api-Key, "
                      "X-Auth-Token сохранены секретными переменными окружения «Прод»"),
            std::string::npos)
      << with;
  // The values are kept on this machine as secrets, and the placeholders send them again.
  json::Value kept;
  const json::Value environments = Call("ClientService.Environments");
  for (const json::Value& e : environments.as_array()) {
    if (e.at("id") == env.at("id")) kept = e;
  }
  std::map<std::string, std::string> vars;
  for (const auto& v : kept.at("variables").as_array()) {
    EXPECT_TRUE(v.at("secret").as_bool());
    vars[std::string(v.at("key").as_string())] = v.at("value").as_string();
  }
  EXPECT_EQ(vars["cookie"], "session=CookieV4lue");
  EXPECT_EQ(vars["authorization"], "Bearer BearerV4lue");
  EXPECT_EQ(vars["authorization_2"], "Basic " + base::Base64Encode("u:BasicV4lue"));
  EXPECT_EQ(vars["x_api_key"], "ApiKeyV4lue");
  EXPECT_EQ(vars["api_key"], "ApiKey2V4lue");
  EXPECT_EQ(vars["x_auth_token"], "AuthTokV4lue");
  EXPECT_EQ(vars.size(), 6u);
  json::Value r = Call("ClientService.FromExchange", Args({tokens}));
  const size_t before = up.Requests().size();
  Call("ClientService.Send", Args({r, env.at("id")}));
  ASSERT_TRUE(up.WaitForRequests(before + 1));
  // The monitors made above check /v1/orders meanwhile: the send is the request to /v1/users.
  const auto requests = up.Requests();
  auto sent = std::find_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                           [](const auto& q) { return q.target.starts_with("/v1/users"); });
  ASSERT_NE(sent, requests.end());
  EXPECT_EQ(sent->Header("Cookie"), "session=CookieV4lue");
  EXPECT_EQ(sent->Header("Authorization"), "Bearer BearerV4lue");
  Call("ProxyService.Stop");
}

// A hard link in a workspace folder to another file of the user's is refused wherever a
// symbolic link is: the proxy's mock rule, a running mock server, the mocks list and the
// recorded traffic never serve what it points at.
TEST_F(PrivacyHarnessTest, AHardLinkedBodyFileIsRefusedLikeASymbolicLink) {
  const fs::path key = root_ / "vantrell-ca-key.pem";
  const std::string secret = "-----BEGIN PRIVATE KEY----- PrivateKeyBytes";
  std::ofstream(key) << secret;
  const int port = FreeLoopbackPort();
  json::Value settings = Call("SettingsService.Get");
  settings.as_object()["proxy"].as_object()["port"] = port;
  Call("SettingsService.Save", Args({settings}));
  CreateWorkspace();
  Call("ProxyService.Start");
  Upstream up;
  auto link_over = [&key](const fs::path& folder, const std::string& stem) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(stem + ".body.", 0) == 0) {
        fs::remove(e.path());
        fs::create_hard_link(key, e.path());
        return name;
      }
    }
    ADD_FAILURE() << "no body file " << stem;
    return std::string();
  };

  // The proxy's mock rule and the mocks list.
  json::Object rule = Call("MocksService.New").as_object();
  rule["id"] = "";
  rule["name"] = "ключ";
  rule["host"] = "127.0.0.1";
  rule["path"] = "/key";
  rule["body"].as_object()["text"] = "mock body";
  Call("MocksService.Save", Arg(rule));
  const std::string rule_body = link_over(ws_ / "mocks", "ключ");
  const std::string list = Compact(Call("MocksService.List"));
  EXPECT_EQ(list.find("PrivateKeyBytes"), std::string::npos) << list;
  auto proxied = [&] {
    return proxy::testing::Curl(
               {"-s", "-x", "http://127.0.0.1:" + std::to_string(port), up.Base() + "/key"})
        .out;
  };
  const std::string through_hard_link = proxied();
  EXPECT_EQ(through_hard_link.find("PrivateKeyBytes"), std::string::npos) << through_hard_link;
  // The same answer as through a symbolic link.
  fs::remove(ws_ / "mocks" / rule_body);
  fs::create_symlink(key, ws_ / "mocks" / rule_body);
  EXPECT_EQ(proxied(), through_hard_link);

  // A running mock server's endpoint.
  const int server_port = FreeLoopbackPort();
  json::Value created = Call("MockServerService.Create", R"([""])");
  const json::Value server_id = created.at("id");
  json::Value endpoint = Call("MockServerService.NewEndpoint");
  endpoint.as_object()["name"] = "ключ";
  endpoint.as_object()["path"] = "/key";
  endpoint.as_object()["body"].as_object()["text"] = "endpoint body";
  Call("MockServerService.SaveEndpoint", Args({server_id, endpoint}));
  Call("MockServerService.Update",
       Args({server_id, json::Value("Сервер"), json::Value(server_port)}));
  link_over(ws_ / "mock-servers", "ключ");
  const std::string servers = Compact(Call("MockServerService.List"));
  EXPECT_EQ(servers.find("PrivateKeyBytes"), std::string::npos) << servers;
  Call("MockServerService.Start", Args({server_id}));
  auto served =
      proxy::testing::Curl({"-s", "http://127.0.0.1:" + std::to_string(server_port) + "/key"});
  EXPECT_EQ(served.out.find("PrivateKeyBytes"), std::string::npos) << served.out;
  Call("MockServerService.Stop", Args({server_id}));

  // A recorded exchange whose body file became a hard link.
  json::Value sent =
      Call("ClientService.Send", Args({Request(up.Base() + "/big/6000000"), json::Value("")}));
  const json::Value id = sent.at("exchange").at("summary").at("id");
  fs::path body;
  for (const auto& e : fs::directory_iterator(ws_ / ".vantrell" / "bodies")) body = e.path();
  ASSERT_FALSE(body.empty());
  fs::remove(body);
  fs::create_hard_link(key, body);
  Output detail = Run({"call", bridge_, "TrafficService.Get", Args({id})});
  EXPECT_EQ(detail.text.find("PrivateKeyBytes"), std::string::npos) << detail.text;
  Dialog(Compact(json::Object{{"path", (root_ / "saved.bin").string()}}));
  Output opened = Run({"call", bridge_, "TrafficService.SaveBody", Args({id, "response"})});
  EXPECT_FALSE(fs::exists(root_ / "saved.bin") &&
               ReadFile(root_ / "saved.bin").find("PrivateKeyBytes") != std::string::npos);
  EXPECT_NE(opened.text.find("символическая ссылка вместо файла или папки не допускается"),
            std::string::npos)
      << opened.text;
  Output saved = Run({"call", bridge_, "ClientService.CurlFromExchange", Args({id})});
  EXPECT_EQ(saved.text.find("PrivateKeyBytes"), std::string::npos) << saved.text;
  Call("ProxyService.Stop");
}

// Names that would ring the bell or show reversed in titles, lists and notifications are
// refused by every kind of name, with the validation message.
TEST_F(PrivacyHarnessTest, NamesWithControlOrDirectionCharactersAreRefused) {
  CreateWorkspace();
  const std::string refused =
      "имя не может содержать управляющие символы и знаки смены направления текста";
  for (const std::string name : {"счёт\u202Efdp.exe", "a\u2067b\u2069", "звонок\a",
                                 "\u200F"
                                 "x"}) {
    SCOPED_TRACE(name);
    auto refuses = [&](const std::string& method, const std::string& args,
                       const std::string& text) {
      const std::string error = CallError(method, args);
      EXPECT_NE(error.find(text), std::string::npos) << method << ": " << error;
    };
    refuses("WorkspaceService.Rename", Args({json::Value(name)}), refused);
    refuses("ClientService.SaveRequest",
            Args({json::Value(""), json::Object{{"id", "r"}, {"name", name}, {"url", "u"}}}),
            refused);
    refuses("ClientService.CreateFolder", Args({json::Value(""), json::Value(name)}), refused);
    refuses("ClientService.SaveEnvironment",
            Args({json::Object{{"id", ""}, {"name", name}, {"variables", json::Array{}}}}),
            refused);
    refuses("NotesService.Create", Args({json::Value(""), json::Value(name)}), refused);
    json::Object rule = Call("MocksService.New").as_object();
    rule["id"] = "";
    rule["name"] = name;
    rule["path"] = "/x";
    refuses("MocksService.Save", Arg(rule), refused);
    refuses("MockServerService.Create", Args({json::Value(name)}), refused);
    json::Value monitor = Call("MonitoringService.Draft");
    monitor.as_object()["name"] = name;
    monitor.as_object()["request"].as_object()["url"] = "http://127.0.0.1:1/";
    refuses("MonitoringService.Save", Args({json::Value(""), monitor}),
            "имя монитора содержит управляющие символы");
  }
  EXPECT_EQ(Call("WorkspaceService.Current").at("name"), json::Value("API"));
}

}  // namespace
}  // namespace vantrell::testing
