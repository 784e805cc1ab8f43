#include "internal/api/dto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "internal/testing/files.h"

namespace vantrell::api {
namespace {

TEST(ApiDto, DisplayPathShortensTheHomeFolderOnly) {
  struct Case {
    std::string_view path, home, want;
  };
  const Case cases[] = {
      {"/home/u", "/home/u", "~"},
      {"/home/u/", "/home/u", "~"},
      {"/home/u/ws/a", "/home/u", "~/ws/a"},
      {"/home/u//ws/./a", "/home/u/", "~/ws/a"},
      {"/home/user2/ws", "/home/u", "/home/user2/ws"},
      {"/home/uu", "/home/u", "/home/uu"},
      {"/srv/x/../y", "/home/u", "/srv/y"},
      {"", "/home/u", ""},
      {"/srv/a//b", "", "/srv/a//b"},
      {"/x", "/", "/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayPath(c.path, c.home), c.want) << c.path << " in " << c.home;
  }
}

TEST(ApiDto, SettingsRecordCarriesEverySettingButThree) {
  config::Config c;
  c.updates.skipped_version = "1.2.3";
  c.last_launched_build = "0.8.0";
  c.version = 1;
  c.appearance = "dark";
  c.proxy.port = 8080;
  SettingsDTO dto = ToSettingsDTO(c);
  EXPECT_EQ(json::Write(ToJson(dto), json::Indent::kNone),
            R"({"appearance":"dark","language":"ru","logLevel":"info","reopenLastWorkspace":true,)"
            R"("workspacesLocation":"","proxy":{"listenAddress":"127.0.0.1","port":8080,)"
            R"("autoStart":false,"captureWebSocket":true,"maxInlineBody":262144},)"
            R"("traffic":{"retentionDays":14,"maxStorageMB":2048},)"
            R"("updates":{"autoCheck":true,"autoDownload":true,"channel":"stable"},)"
            R"("windowRestoreState":true})");

  // A record from the page carries every field; the three kept settings stay.
  SettingsDTO from_page;
  auto parsed = json::Parse(
      R"({"appearance":"light","language":"","logLevel":"","reopenLastWorkspace":false,)"
      R"("workspacesLocation":"","proxy":{"listenAddress":"","port":1,"autoStart":false,)"
      R"("captureWebSocket":false,"maxInlineBody":0},"traffic":{"retentionDays":0,)"
      R"("maxStorageMB":0},"updates":{"autoCheck":false,"autoDownload":false,)"
      R"("channel":"beta"},"windowRestoreState":false})");
  ASSERT_TRUE(FromJson(*parsed, "", from_page));
  // A field left out is named rather than taken as its zero value.
  for (const auto& [text, missing] : std::vector<std::pair<std::string, std::string>>{
           {R"({"appearance":"light","proxy":{"port":1}})", "language"},
           {"{}", "appearance"}}) {
    SettingsDTO partial;
    base::Status st = FromJson(*json::Parse(text), "", partial);
    ASSERT_FALSE(st) << text;
    EXPECT_EQ(st.error().Text(), "в настройках нет поля «" + missing + "»");
  }
  config::Config applied = c;
  ApplySettingsDTO(applied, from_page);
  EXPECT_EQ(applied.appearance, "light");
  EXPECT_EQ(applied.proxy.port, 1);
  EXPECT_EQ(applied.proxy.listen_address, "");
  EXPECT_EQ(applied.updates.channel, "beta");
  EXPECT_EQ(applied.updates.skipped_version, "1.2.3");
  EXPECT_EQ(applied.last_launched_build, "0.8.0");
  EXPECT_EQ(applied.version, 1);

  SettingsDTO bad;
  json::Value wrong = ToJson(dto);
  wrong.as_object()["traffic"].as_object()["retentionDays"] = "x";
  EXPECT_EQ(FromJson(wrong, "", bad).error().Text(),
            "поле «traffic.retentionDays»: неверный тип (ожидается целое число, получена строка)");
}

TEST(ApiDto, WorkspaceRecordsInWholeSecondsAndTheirZone) {
  domain::workspace::Workspace ws;
  ws.id = domain::workspace::ID("w1");
  ws.name = "Demo";
  ws.directory = "/home/u/Demo";
  ws.created_at = base::Time::FromUnix(1700000000, 123456789, 3 * 3600);
  ws.trusted = true;
  EXPECT_EQ(json::Write(ToJson(ToWorkspaceDTO("/home/u", ws)), json::Indent::kNone),
            R"({"id":"w1","name":"Demo","directory":"/home/u/Demo","displayDirectory":"~/Demo",)"
            R"("createdAt":"2023-11-15T01:13:20+03:00","trusted":true})");
  ws.created_at = base::Time();
  EXPECT_EQ(ToWorkspaceDTO("/home/u", ws).created_at, "0001-01-01T00:00:00Z");

  domain::workspace::Recent r{"/srv/a", "A", base::Time::FromUnix(1700000000, 5, 0)};
  EXPECT_EQ(json::Write(ToJson(ToRecentWorkspaceDTO("/home/u", r, false)), json::Indent::kNone),
            R"({"directory":"/srv/a","displayDirectory":"/srv/a","name":"A",)"
            R"("openedAt":"2023-11-14T22:13:20Z","available":false})");
}

TEST(ApiDto, ExistingAncestorWalksUpToAFolder) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.At("a/b"));
  testing::WriteAll(dir.At("a/file"), "x");
  EXPECT_EQ(ExistingAncestor(dir.At("a/b")), dir.At("a/b"));
  EXPECT_EQ(ExistingAncestor(dir.At("a/b/c/d")), dir.At("a/b"));
  EXPECT_EQ(ExistingAncestor(dir.At("a/file/x")), dir.At("a"));
  EXPECT_EQ(ExistingAncestor("/"), "/");
}

}  // namespace
}  // namespace vantrell::api
