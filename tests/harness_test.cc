// The harness as a child process, driven through its own commands, with HOME and the XDG
// folders in a temporary folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/base/time.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

TEST_F(HarnessIntegrationTest, InfoNamesTheBuildAndTheFoldersInUse) {
  json::Value info = Call("SystemService.Info");
  const json::Object& build = info.at("build").as_object();
  EXPECT_EQ(build.at("version").as_string(), "0.9.0");
  EXPECT_EQ(build.at("platform").as_string(), "linux");
  EXPECT_EQ(build.at("arch").as_string(), "amd64");
  EXPECT_EQ(info.at("dataDir").as_string(), (root_ / "data" / "vantrell").string());
  EXPECT_EQ(info.at("configDir").as_string(), (root_ / "config" / "vantrell").string());
  EXPECT_EQ(info.at("logsDir").as_string(), (root_ / "data" / "vantrell" / "logs").string());
  EXPECT_EQ(info.at("cacheDir").as_string(), (root_ / "cache" / "vantrell").string());
  EXPECT_TRUE(fs::exists(root_ / "config" / "vantrell" / "settings.json"));

  std::string agreement = std::string(Call("SystemService.LicenseAgreement").as_string());
  EXPECT_EQ(agreement.rfind("# ", 0), 0u);
  json::Value notices = Call("SystemService.ThirdPartyNotices");
  ASSERT_TRUE(notices.is_array());
  EXPECT_FALSE(notices.as_array().empty());
}

TEST_F(HarnessIntegrationTest, ARefusedSaveChangesNothingAndAnnouncesNothing) {
  fs::path file = root_ / "config" / "vantrell" / "settings.json";
  std::string before = ReadFile(file);
  json::Value settings = Call("SettingsService.Get");
  Child events = Events();

  struct Bad {
    std::string key, sub;
    json::Value value;
    std::string error;
  } cases[] = {
      {"proxy", "port", json::Value(0), "порт прокси 0 вне допустимого диапазона 1–65535"},
      // A field left out is named, not taken as its default.
      {"proxy", "port", json::Value(nullptr), "аргумент 1: в настройках нет поля «proxy.port»"},
      {"traffic", "", json::Value(nullptr), "аргумент 1: в настройках нет поля «traffic»"},
      // Text settings are bounded: a huge value never reaches the settings file.
      {"language", "", json::Value(std::string(100000, 'x')),
       "настройка «language» слишком длинная: больше 64 байт"},
      {"workspacesLocation", "", json::Value("/" + std::string(5000, 'a')),
       "настройка «workspacesLocation» слишком длинная: больше 4096 байт"},
      {"proxy", "listenAddress", json::Value(std::string(300, '1')),
       "настройка «proxy.listenAddress» слишком длинная: больше 255 байт"},
  };
  for (const Bad& c : cases) {
    json::Value bad = settings;
    if (c.sub.empty()) {
      bad.as_object()[c.key] = c.value;
    } else {
      bad.as_object()[c.key].as_object()[c.sub] = c.value;
    }
    EXPECT_EQ(CallError("SettingsService.Save", "[" + json::Write(bad, json::Indent::kNone) + "]"),
              c.error);
    EXPECT_EQ(ReadFile(file), before);
  }

  EXPECT_EQ(CallError("SettingsService.Save", "[{}]"),
            "аргумент 1: в настройках нет поля «appearance»");
  EXPECT_EQ(ReadFile(file), before);

  // The next event is the one of the next good save.
  json::Value good = settings;
  good.as_object()["appearance"] = "dark";
  json::Value saved =
      Call("SettingsService.Save", "[" + json::Write(good, json::Indent::kNone) + "]");
  EXPECT_EQ(saved.at("appearance").as_string(), "dark");
  auto [first, data] = Next(events);
  EXPECT_EQ(first, "settings:changed");
  EXPECT_EQ(data.at("appearance").as_string(), "dark");
  auto [second, state] = Next(events);
  EXPECT_EQ(second, "proxy:state-changed");
  EXPECT_EQ(state.at("running").as_bool(), false);
  EXPECT_EQ(state.at("address").as_string(), "127.0.0.1:9090");
  EXPECT_EQ(state.at("startedAt").as_string(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(state.at("devices").as_array().empty());

  json::Value reset = Call("SettingsService.Reset");
  EXPECT_EQ(reset.at("appearance").as_string(), "system");
  EXPECT_EQ(Names(events, 2), "settings:changed proxy:state-changed");
}

TEST_F(HarnessIntegrationTest, CreateOpenAndCloseAnnounceInOrder) {
  Child events = Events();
  fs::create_directories(root_ / "home" / "Projects");
  std::string parent = (root_ / "home" / "Projects").string();
  json::Value ws = Call("WorkspaceService.Create", "[\"" + parent + "\", \"Demo\"]");
  EXPECT_EQ(ws.at("name").as_string(), "Demo");
  EXPECT_EQ(ws.at("displayDirectory").as_string(), "~/Projects/Demo");
  EXPECT_TRUE(ws.at("trusted").as_bool());
  std::string created = std::string(ws.at("createdAt").as_string());
  EXPECT_EQ(created.substr(created.size() - 6), "+03:00") << created;  // TZ=Europe/Moscow

  auto [e1, settings] = Next(events);
  EXPECT_EQ(e1, "settings:changed");
  EXPECT_EQ(settings.at("workspacesLocation").as_string(), parent);
  auto [e2, opened] = Next(events);
  EXPECT_EQ(e2, "workspace:opened");
  EXPECT_EQ(opened, ws);
  EXPECT_EQ(Names(events, 2), "proxy:state-changed mock-server:state-changed");

  EXPECT_EQ(Call("WorkspaceService.Current"), ws);
  std::string folder = std::string(ws.at("directory").as_string());
  EXPECT_TRUE(Call("WorkspaceService.Reveal", "[\"" + folder + "/\"]").is_null());
  EXPECT_EQ(Recorded().at("reveals"), json::Value(json::Array{json::Value(folder)}));
  EXPECT_EQ(Call("TrafficService.Count").as_int64(), 0);
  EXPECT_EQ(Call("TrafficService.List", "[{}]").at("total").as_int64(), 0);

  EXPECT_TRUE(Call("WorkspaceService.Close").is_null());
  auto [c1, closed] = Next(events);
  EXPECT_EQ(c1, "workspace:closed");
  EXPECT_TRUE(closed.is_null());
  EXPECT_EQ(Names(events, 1), "proxy:state-changed");
  auto [c3, servers] = Next(events);
  EXPECT_EQ(c3, "mock-server:state-changed");
  EXPECT_EQ(servers, json::Value(json::Array()));

  // Read back from its manifest, the same instant in UTC.
  std::string dir = std::string(ws.at("directory").as_string());
  json::Value reopened = Call("WorkspaceService.Open", "[\"" + dir + "\"]");
  EXPECT_EQ(Names(events, 3), "workspace:opened proxy:state-changed mock-server:state-changed");
  std::string again = std::string(reopened.at("createdAt").as_string());
  EXPECT_EQ(again.back(), 'Z') << again;
  EXPECT_EQ(base::ParseRfc3339(again)->Unix(), base::ParseRfc3339(created)->Unix());

  json::Value recent = Call("WorkspaceService.Recent");
  ASSERT_EQ(recent.as_array().size(), 1u);
  EXPECT_EQ(recent.as_array()[0].at("directory").as_string(), dir);
  EXPECT_TRUE(recent.as_array()[0].at("available").as_bool());
}

TEST_F(HarnessIntegrationTest, WithoutAWorkspace) {
  Child events = Events();
  EXPECT_TRUE(Call("WorkspaceService.Close").is_null());
  auto [name, data] = Next(events);
  EXPECT_EQ(name, "workspace:closed");
  EXPECT_TRUE(data.is_null());
  EXPECT_EQ(Names(events, 1), "proxy:state-changed");
  auto [servers, list] = Next(events);
  EXPECT_EQ(servers, "mock-server:state-changed");
  EXPECT_EQ(list, json::Value(json::Array()));

  EXPECT_TRUE(Call("WorkspaceService.Current").is_null());
  EXPECT_TRUE(Call("TrafficService.Storage").is_null());
  EXPECT_EQ(CallError("TrafficService.Count"), "рабочее пространство не открыто");
  EXPECT_EQ(CallError("TrafficService.Get", "[\"x\"]"), "рабочее пространство не открыто");
  json::Value plan = Call("WorkspaceService.Plan", R"(["", ""])");
  EXPECT_EQ(json::Write(plan, json::Indent::kNone),
            R"({"directory":{"path":"","display":""},"parent":{"path":"","display":""},)"
            R"("problem":"имя рабочего пространства не может быть пустым","existing":false})");
}

TEST_F(HarnessIntegrationTest, LinksAndRevealsAreCheckedAndRecorded) {
  EXPECT_EQ(CallError("SystemService.OpenURL", R"x(["javascript:alert(1)"])x"),
            "открываются только ссылки http, https и mailto");
  EXPECT_EQ(CallError("SystemService.OpenURL", R"(["https://"])"),
            "открываются только ссылки http, https и mailto");
  EXPECT_TRUE(Call("SystemService.OpenURL", R"(["  https://example.org/a b  "])").is_null());
  EXPECT_TRUE(Call("SystemService.OpenURL", R"(["HTTPS://Example.org"])").is_null());
  EXPECT_TRUE(Call("SystemService.OpenWebsite").is_null());
  EXPECT_TRUE(Call("SystemService.RevealLogs").is_null());

  std::string other = (root_ / "home").string();
  EXPECT_EQ(CallError("WorkspaceService.Reveal", "[\"" + other + "\"]"),
            "показать можно только папку открытого или недавнего пространства");

  json::Value rec = Recorded();
  const json::Array& links = rec.at("links").as_array();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].as_string(), "https://example.org/a b");  // trimmed as it was checked
  EXPECT_EQ(links[1].as_string(), "HTTPS://Example.org");
  EXPECT_EQ(rec.at("reveals"),
            json::Value(json::Array{json::Value((root_ / "data" / "vantrell" / "logs").string())}));
}

TEST_F(HarnessIntegrationTest, DialogsAnswerFromTheScript) {
  fs::create_directories(root_ / "pick");
  std::ofstream(root_ / "pick" / "body.json") << R"({"ok":true})";

  Dialog(R"({"cancel": true})");
  EXPECT_TRUE(Call("SystemService.ChooseBodyFile").is_null());
  Dialog("{\"path\": \"" + (root_ / "pick" / "body.json").string() + "\"}");
  json::Value chosen = Call("SystemService.ChooseBodyFile");
  std::string token = std::string(chosen.at("path").as_string());
  EXPECT_EQ(token.size(), 39u);
  EXPECT_EQ(token.rfind("chosen:", 0), 0u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 7), std::string::npos) << token;
  EXPECT_EQ(chosen.at("name").as_string(), "body.json");
  EXPECT_EQ(chosen.at("size").as_int64(), 11);
  EXPECT_EQ(chosen.at("contentType").as_string(), "application/json");

  Dialog("{\"path\": \"" + (root_ / "pick").string() + "\"}");
  EXPECT_EQ(CallError("SystemService.ChooseBodyFile"), "«pick» — не файл");
  EXPECT_EQ(CallError("SystemService.ChooseBodyFile"),
            "открыть выбор файла: нет заготовленного ответа диалога");

  Dialog("{\"path\": \"" + (root_ / "pick").string() + "\"}");
  EXPECT_EQ(Call("WorkspaceService.ChooseDirectory", R"(["location", ""])").as_string(),
            (root_ / "pick").string());
  Dialog(R"({"cancel": true})");
  EXPECT_EQ(Call("WorkspaceService.ChooseDirectory", R"(["open", "/tmp"])").as_string(), "");

  json::Value recorded = Recorded();
  const json::Array& dialogs = recorded.at("dialogs").as_array();
  ASSERT_EQ(dialogs.size(), 6u);
  EXPECT_EQ(dialogs[0].at("kind").as_string(), "file");
  EXPECT_EQ(dialogs[0].at("title").as_string(), "Файл для тела ответа");
  EXPECT_EQ(dialogs[0].at("button").as_string(), "Выбрать");
  EXPECT_EQ(dialogs[4].at("kind").as_string(), "directory");
  EXPECT_EQ(dialogs[4].at("title").as_string(), "Где создать рабочее пространство");
  EXPECT_EQ(dialogs[4].at("start").as_string(),
            home_);  // nearest existing above ~/Documents/Vantrell
  EXPECT_EQ(dialogs[5].at("title").as_string(), "Открыть рабочее пространство");
  EXPECT_EQ(dialogs[5].at("button").as_string(), "Открыть");
  EXPECT_EQ(dialogs[5].at("start").as_string(), "/tmp");

  EXPECT_EQ(Run({"dialog", bridge_, R"({"path": 1})"}).code, 1);
}

// The words of Latin letters in `text` outside of paths and of names in «»: a system's or
// a library's English that reached the user.
std::vector<std::string> EnglishWords(std::string text) {
  for (size_t open; (open = text.find("«")) != std::string::npos;) {
    const size_t close = text.find("»", open);
    text.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
  }
  std::vector<std::string> words;
  std::istringstream tokens(text);
  std::string token;
  while (tokens >> token) {
    if (token.find('/') != std::string::npos) continue;  // a path
    std::string word;
    for (char c : token + " ") {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        word += c;
      } else {
        if (word.size() >= 3) words.push_back(word);
        word.clear();
      }
    }
  }
  return words;
}

// Failures of the system and of the database reach the page in Russian: a folder that is
// a file, a workspace whose database is not one, and a folder without the right to read.
TEST_F(HarnessIntegrationTest, SystemAndDatabaseFailuresReachThePageInRussian) {
  fs::create_directories(root_ / "home" / "Projects");
  const std::string parent = (root_ / "home" / "Projects").string();
  json::Value ws =
      Call("WorkspaceService.Create", Args({json::Value(parent), json::Value("Demo")}));
  const std::string dir = std::string(ws.at("directory").as_string());
  ASSERT_TRUE(Call("WorkspaceService.Close").is_null());

  const std::string file = parent + "/note.txt";
  std::ofstream(file) << "x";
  const std::string garbage = parent + "/Broken";
  fs::create_directories(garbage);
  fs::copy(dir + "/.vantrell", garbage + "/.vantrell", fs::copy_options::recursive);
  for (const auto& e : fs::directory_iterator(garbage + "/.vantrell")) {
    if (e.path().filename().string().rfind("workspace.db", 0) == 0) fs::remove(e.path());
  }
  // A real database that this build cannot use (a file that holds none is set aside instead).
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((garbage + "/.vantrell/workspace.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "CREATE TABLE schema_migrations (other TEXT)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);

  for (const std::string& target : {file, garbage, parent + "/missing"}) {
    const std::string error = CallError("WorkspaceService.Open", Args({json::Value(target)}));
    EXPECT_FALSE(error.empty()) << target;
    EXPECT_EQ(EnglishWords(error), std::vector<std::string>()) << error;
  }
  EXPECT_NE(CallError("WorkspaceService.Open", Args({json::Value(garbage)}))
                .find("ошибка запроса к базе данных"),
            std::string::npos);
}

TEST_F(HarnessIntegrationTest, BadCallsAreErrorTexts) {
  EXPECT_EQ(CallError("SystemService.Info", "[1]"),
            "неверное число аргументов: ожидается 0, получено 1");
  EXPECT_EQ(CallError("WorkspaceService.Open", "[7]"),
            "аргумент 1: неверный тип (ожидается строка, получено целое число)");
  EXPECT_EQ(CallError("WorkspaceService.Open", "[null]"),
            "аргумент 1: неверный тип (ожидается строка, получен null)");
  EXPECT_EQ(CallError("TrafficService.List", R"([{"limit": "many"}])"),
            "аргумент 1: поле «limit»: неверный тип (ожидается целое число, получена строка)");
  EXPECT_EQ(CallError("MonitoringService.CheckNow", "[[]]"), "рабочее пространство не открыто");
  EXPECT_EQ(CallError("NoService.Nothing"), "неизвестный метод NoService.Nothing");
}

// A raw HTTP request; the answer as far as it came before the server closed or paused.
std::string Fetch(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return "connect failed";
  }
  (void)!::write(fd, request.data(), request.size());
  std::string answer;
  char buf[4096];
  ssize_t n;
  timeval tv{30, 0};  // only a stop for a server that hangs
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  // The head, then as much body as Content-Length announces.
  size_t want = std::string::npos;
  while (want == std::string::npos || answer.size() < want) {
    n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    size_t end = answer.find("\r\n\r\n");
    if (want == std::string::npos && end != std::string::npos) {
      size_t length = 0;
      size_t at = answer.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::stoul(answer.substr(at + 16));
      want = end + 4 + length;
    }
  }
  ::close(fd);
  return answer;
}

std::string StatusLine(uint16_t port, const std::string& request) {
  std::string answer = Fetch(port, request);
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(HarnessIntegrationTest, EveryRequestNeedsTheTokenAndTheServersOwnHostAndOrigin) {
  // page_ is http://127.0.0.1:PORT/?token=T
  std::string rest = page_.substr(std::string("http://127.0.0.1:").size());
  uint16_t port = static_cast<uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
  std::string token = page_.substr(page_.find("token=") + 6);
  std::string host = "127.0.0.1:" + std::to_string(port);
  auto get = [&](const std::string& target, const std::string& headers) {
    return StatusLine(port, "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n");
  };
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  EXPECT_EQ(get("/?token=" + token, "Host: " + host + "\r\n"), "HTTP/1.1 200 OK");
  EXPECT_EQ(get("/", "Host: " + host + "\r\nCookie: vantrell-token=" + token + "\r\n"),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(get("/", "Host: " + host + "\r\n"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(get("/?token=" + token.substr(1) + "0", "Host: " + host + "\r\n"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(get("/?token=" + token, "Host: evil.test:" + std::to_string(port) + "\r\n"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(get("/?token=" + token, "Host: " + host + "\r\nOrigin: http://evil.test\r\n"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(get("/?token=" + token, "Host: " + host + "\r\nOrigin: http://" + host + "\r\n"),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(get("/../../etc/passwd?token=" + token, "Host: " + host + "\r\n"),
            "HTTP/1.1 404 Not Found");
  EXPECT_EQ(get("/bridge", "Host: " + host + "\r\n" + upgrade), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(
      get("/bridge?token=" + token, "Host: " + host + "\r\nOrigin: http://evil.test\r\n" + upgrade),
      "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(get("/bridge?token=" + token, "Host: " + host + "\r\n" + upgrade),
            "HTTP/1.1 101 Switching Protocols");
}

TEST_F(HarnessIntegrationTest, RestartReopensTheLastWorkspaceAndStopsOnSignal) {
  json::Value ws = Call("WorkspaceService.Create", "[\"" + home_ + "/ws\", \"Demo\"]");
  Stop();
  Serve();
  json::Value current = Call("WorkspaceService.Current");
  ASSERT_TRUE(current.is_object());
  EXPECT_EQ(current.at("id"), ws.at("id"));
  serve_->Signal(SIGTERM);
  EXPECT_EQ(serve_->Wait(), 0);
  serve_.reset();
}

// The port and token of a served page's address ("http://127.0.0.1:PORT/?token=T") and the
// request headers that carry them.
struct Access {
  uint16_t port;
  std::string token;
  std::string head;
};
Access PageAccess(const std::string& page) {
  std::string rest = page.substr(std::string("http://127.0.0.1:").size());
  const auto port = static_cast<uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
  std::string token = page.substr(page.find("token=") + 6);
  std::string head =
      "Host: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: vantrell-token=" + token + "\r\n";
  return {port, std::move(token), std::move(head)};
}

TEST_F(HarnessIntegrationTest, ServesTheBuiltFrontEnd) {
  fs::create_directories(root_ / "dist" / "assets");
  std::ofstream(root_ / "dist" / "index.html") << "<!doctype html><p>app</p>";
  std::ofstream(root_ / "dist" / "assets" / "app.js") << "export const x = 1;";
  Stop();
  Serve({"--dist", (root_ / "dist").string()});
  const auto [port, token, head] = PageAccess(page_);
  std::string js = Fetch(port, "GET /assets/app.js HTTP/1.1\r\n" + head + "\r\n");
  EXPECT_EQ(js.substr(0, js.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(js.find("Content-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(js.find("export const x = 1;"), std::string::npos);
  EXPECT_NE(js.find("Content-Security-Policy: default-src 'self'; img-src 'self' data:; "
                    "style-src 'self' 'unsafe-inline'; connect-src 'self' ws://127.0.0.1:" +
                    std::to_string(port) + "\r\n"),
            std::string::npos);
  std::string index =
      Fetch(port, "GET /?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\n\r\n");
  EXPECT_NE(
      index.find("Set-Cookie: vantrell-token=" + token + "; Path=/; HttpOnly; SameSite=Strict"),
      std::string::npos);
  EXPECT_NE(index.find("<p>app</p>"), std::string::npos);
  std::string missing = Fetch(port, "GET /assets/none.js HTTP/1.1\r\n" + head + "\r\n");
  EXPECT_EQ(missing.substr(0, missing.find("\r\n")), "HTTP/1.1 404 Not Found");
}

TEST_F(HarnessIntegrationTest, AssetsNeverComeFromOutsideTheServedFolder) {
  const fs::path dist = root_ / "dist";
  fs::create_directories(dist / "assets");
  std::ofstream(dist / "index.html") << "<!doctype html><p>app</p>";
  std::ofstream(dist / "assets" / "app.js") << "export const x = 1;";
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "secret.txt") << "SECRET-BESIDE";
  std::ofstream(root_ / "outside" / "secret.txt") << "SECRET-OUTSIDE";
  fs::create_directory_symlink(root_ / "outside", dist / "out");
  fs::create_symlink(root_ / "secret.txt", dist / "leak.txt");
  Stop();
  Serve({"--dist", dist.string()});
  const auto [port, token, head] = PageAccess(page_);
  // The served folder is reached: a file inside it is served.
  std::string ok = Fetch(port, "GET /assets/app.js HTTP/1.1\r\n" + head + "\r\n");
  ASSERT_EQ(ok.substr(0, ok.find("\r\n")), "HTTP/1.1 200 OK");
  for (const char* target : {
           "/../secret.txt",
           "/assets/../../secret.txt",
           "/%2e%2e/secret.txt",
           "/%2E%2E/%2e%2e/secret.txt",
           "/assets/%2e%2e%2f%2e%2e%2fsecret.txt",
           "/..%2fsecret.txt",
           "/assets/..\\..\\secret.txt",
           "/out/secret.txt",
           "/leak.txt",
           "/assets/../out/secret.txt",
       }) {
    SCOPED_TRACE(target);
    std::string answer =
        Fetch(port, std::string("GET ") + target + " HTTP/1.1\r\n" + head + "\r\n");
    EXPECT_EQ(answer.find("SECRET"), std::string::npos);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
  }
}

TEST_F(HarnessIntegrationTest, NotesAreCalledThroughTheBridge) {
  EXPECT_EQ(CallError("NotesService.Tree"), "рабочее пространство не открыто");
  json::Value ws = Call("WorkspaceService.Create", "[\"" + home_ + "\", \"Notes\"]");
  std::string dir(ws.at("directory").as_string());
  std::string id(ws.at("id").as_string());
  fs::remove_all(fs::path(dir) / "notes");
  EXPECT_EQ(Call("NotesService.Tree"), json::Array());
  EXPECT_FALSE(fs::exists(fs::path(dir) / "notes"));  // reading makes no folder
  json::Value plan = Call("NotesService.Create", R"(["","Plan"])");
  EXPECT_TRUE(fs::is_directory(fs::path(dir) / "notes"));
  EXPECT_EQ(plan.at("path").as_string(), "Plan.md");
  std::ofstream(fs::path(dir) / "notes" / "Plan.md") << "x";
  json::Value conflict =
      Call("NotesService.Save", "[\"" + id + "\",\"" + dir + "\",\"Plan.md\",\"mine\",\"" +
                                    std::string(plan.at("revision").as_string()) + "\"]");
  EXPECT_EQ(json::Write(conflict, json::Indent::kNone), R"({"note":null,"conflict":"changed"})");
  EXPECT_EQ(ReadFile(fs::path(dir) / "notes" / "Plan.md"), "x");
  EXPECT_EQ(CallError("NotesService.Read", R"(["a/../../x.md"])"),
            "путь выходит за пределы заметок");
}

TEST_F(HarnessIntegrationTest, MocksAreSavedThroughTheBridge) {
  json::Value fresh = Call("MocksService.New");
  json::Object draft = fresh.as_object();
  EXPECT_EQ(draft.at("id").as_string().size(), 36u);
  EXPECT_EQ(CallError("MocksService.Save", "[" + json::Write(fresh, json::Indent::kNone) + "]"),
            "рабочее пространство не открыто");

  json::Value ws = Call("WorkspaceService.Create", "[\"" + home_ + "\", \"Mocks\"]");
  const fs::path mocks = fs::path(std::string(ws.at("directory").as_string())) / "mocks";
  auto save = [&](const json::Object& m) {
    return Call("MocksService.Save", "[" + json::Write(m, json::Indent::kNone) + "]");
  };

  json::Object users = draft;
  users["id"] = "";
  users["name"] = "Get users";
  users["method"] = "get";
  users["host"] = "LocalHost:8443";
  users["path"] = "/users/*";
  users["status"] = 201;
  users["headers"] = json::Array{
      json::Object{{"name", "Content-Type"}, {"value", "application/json; charset=utf-8"}}};
  users["body"].as_object()["text"] = R"({"a":1})";
  json::Value saved = save(users);
  EXPECT_EQ(saved.at("method").as_string(), "GET");
  EXPECT_EQ(saved.at("host").as_string(), "localhost");
  EXPECT_EQ(ReadFile(mocks / "Get users.body.json"), R"({"a":1})");
  auto file = json::Parse(ReadFile(mocks / "Get users.mock.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->at("response").at("bodyFile").as_string(), "Get users.body.json");
  users["enabled"] = false;
  save(users);
  EXPECT_TRUE(fs::exists(mocks / "Get users 2.mock.json"));

  // A chosen file is copied under the rule's name, also when the dialog picked a link to it.
  fs::create_directories(root_ / "pick");
  std::ofstream(root_ / "pick" / "Photo.JPG") << "jpeg";
  fs::create_symlink(root_ / "pick" / "Photo.JPG", root_ / "pick" / "photo-link");
  for (const char* picked : {"Photo.JPG", "photo-link"}) {
    Dialog("{\"path\": \"" + (root_ / "pick" / picked).string() + "\"}");
    json::Value chosen = Call("SystemService.ChooseBodyFile");
    EXPECT_EQ(chosen.at("name").as_string(), picked);
    json::Object photo = draft;
    photo["id"] = "";
    photo["name"] = std::string("Photo ") + picked;
    photo["body"].as_object()["mode"] = "file";
    photo["body"].as_object()["source"] = chosen.at("path");
    json::Value got = save(photo);
    EXPECT_EQ(ReadFile(mocks / (std::string("Photo ") + picked + ".body.jpg")), "jpeg");
    EXPECT_EQ(got.at("body").at("contentType").as_string(), "image/jpeg");
  }
  json::Object forged = draft;
  forged["body"].as_object()["mode"] = "file";
  forged["body"].as_object()["source"] = "chosen:" + std::string(32, '0');
  EXPECT_EQ(CallError("MocksService.Save", "[" + json::Write(forged, json::Indent::kNone) + "]"),
            "файл нужно выбрать заново: приложение принимает только файлы, выбранные в системном "
            "окне");

  // Files edited by hand: the older inline form is converted; what cannot be used is left out;
  // a copy of a rule's file becomes a rule of its own.
  std::ofstream(mocks / "legacy.mock.json")
      << R"({"id":"legacy","name":"Legacy","enabled":true,"match":{"path":"/k"},)"
         R"("response":{"status":200,"headers":[{"name":"Content-Type","value":"application/json"}],)"
         R"("body":"{\"k\":1}"}})";
  std::ofstream(mocks / "status.mock.json")
      << R"({"id":"s","name":"S","match":{"path":"/"},"response":{"status":700}})";
  std::ofstream(mocks / "nojson.mock.json") << "{";
  std::ofstream(mocks / "noid.mock.json") << R"({"id":"","name":"N","match":{"path":"/"}})";
  std::ofstream(mocks / "b.MOCK.JSON") << R"({"id":"b","name":"B","match":{"path":"/"}})";
  fs::create_directories(mocks / "c.mock.json");
  std::ofstream(mocks / "z.mock.json") << R"({"id":"legacy","name":"Twin","match":{"path":"/"}})";
  json::Value list = Call("MocksService.List");
  std::vector<std::string> names;
  for (const auto& m : list.as_array()) names.emplace_back(m.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Get users", "Get users", "Legacy", "Photo photo-link",
                                             "Photo Photo.JPG", "Twin"}));
  EXPECT_EQ(ReadFile(mocks / "legacy.body.json"), R"({"k":1})");
  auto legacy = json::Parse(ReadFile(mocks / "legacy.mock.json"));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->at("response").at("bodyFile").as_string(), "legacy.body.json");
  EXPECT_EQ(legacy->at("response").as_object().if_contains("body"), nullptr);
}

TEST_F(HarnessIntegrationTest, BreakpointRulesAreKeptOnThisMachine) {
  EXPECT_TRUE(Call("BreakpointService.Rules").is_null());
  const std::string rule =
      R"([{"id":"","enabled":true,"method":" post ","host":"[LocalHost]:8080.",)"
      R"("path":"/api/**","request":true,"response":false}])";
  EXPECT_EQ(CallError("BreakpointService.SaveRule", rule), "рабочее пространство не открыто");
  EXPECT_EQ(CallError("BreakpointService.FromExchange", R"(["x"])"),
            "рабочее пространство не открыто");
  Call("WorkspaceService.Create", "[\"" + home_ + "\", \"Stops\"]");
  json::Value set = Call("BreakpointService.SaveRule", rule);
  ASSERT_TRUE(set.is_object());
  const json::Value& saved = set.at("rules").at(0);
  EXPECT_EQ(saved.at("method").as_string(), "POST");
  EXPECT_EQ(saved.at("host").as_string(), "localhost");
  EXPECT_EQ(saved.at("id").as_string().size(), 36u);
  EXPECT_EQ(CallError("BreakpointService.SaveRule",
                      R"([{"method":"GET","path":"/x","request":false,"response":false}])"),
            "точка останова должна срабатывать на запросе, ответе или на обоих");
  EXPECT_EQ(Call("BreakpointService.Rules"), set);
  EXPECT_EQ(Call("BreakpointService.SetEnabled", "[false]").at("enabled"), json::Value(false));
  EXPECT_EQ(Call("BreakpointService.Pending"), json::Array());
  EXPECT_EQ(CallError("BreakpointService.Resolve", R"(["nope",{"abort":true}])"),
            "остановленный обмен уже продолжен или прерван");
  std::string id(saved.at("id").as_string());
  json::Value left = Call("BreakpointService.DeleteRule", "[\"" + id + "\"]");
  EXPECT_EQ(left.at("rules"), json::Array());
  EXPECT_EQ(CallError("BreakpointService.DeleteRule", "[\"" + id + "\"]"),
            "точка останова не найдена");
}

}  // namespace
}  // namespace vantrell::testing
