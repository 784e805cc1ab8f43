#include "internal/config/config.h"

#include <gtest/gtest.h>

#include "internal/base/crypto.h"

namespace vantrell::config {
namespace {

TEST(ConfigTest, DefaultFileIsPinned) {
  std::string data = Encode(Defaults());
  EXPECT_EQ(data.size(), 517u);
  EXPECT_EQ(base::Sha256Hex(data),
            "2dce526bf6f19e969c126b19ff720f542cdce53ab49b3a4d29fe829b6dd49727");
  EXPECT_EQ(data.back(), '}');
  EXPECT_EQ(data.find("skippedVersion"), std::string::npos);
}

TEST(ConfigTest, ValidateOrderAndTexts) {
  struct Case {
    std::function<void(Config&)> change;
    std::string want;  // empty: valid
  };
  const Case cases[] = {
      {[](Config& c) { c.proxy.port = 0; }, "порт прокси 0 вне допустимого диапазона 1–65535"},
      {[](Config& c) { c.proxy.port = 70000; },
       "порт прокси 70000 вне допустимого диапазона 1–65535"},
      {[](Config& c) { c.proxy.port = -1; }, "порт прокси -1 вне допустимого диапазона 1–65535"},
      {[](Config& c) { c.proxy.port = 1; }, ""},
      {[](Config& c) { c.proxy.port = 65535; }, ""},
      {[](Config& c) { c.proxy.listen_address = ""; }, "адрес прослушивания прокси не задан"},
      {[](Config& c) { c.proxy.listen_address = " "; }, ""},
      {[](Config& c) { c.traffic.retention_days = -1; },
       "срок хранения трафика должен быть от 0 до 3650 дней"},
      {[](Config& c) { c.traffic.retention_days = 3651; },
       "срок хранения трафика должен быть от 0 до 3650 дней"},
      {[](Config& c) { c.traffic.retention_days = 0; }, ""},
      {[](Config& c) { c.traffic.retention_days = 3650; }, ""},
      {[](Config& c) { c.traffic.max_storage_mb = -1; },
       "предел объёма трафика должен быть от 0 до 1048576 МБ"},
      {[](Config& c) { c.traffic.max_storage_mb = 1048577; },
       "предел объёма трафика должен быть от 0 до 1048576 МБ"},
      {[](Config& c) { c.traffic.max_storage_mb = 1048576; }, ""},
      {[](Config& c) { c.proxy.max_inline_body = 16777216; }, ""},
      {[](Config& c) { c.proxy.max_inline_body = 16777217; },
       "предельный размер встроенного тела должен быть от 0 до 16 МБ"},
      {[](Config& c) { c.proxy.max_inline_body = -1; },
       "предельный размер встроенного тела должен быть от 0 до 16 МБ"},
      {[](Config& c) { c.updates.channel = "Beta"; }, "неизвестный канал обновлений \"Beta\""},
      {[](Config& c) { c.updates.channel = "a\"b\n"; },
       "неизвестный канал обновлений \"a\\\"b\\n\""},
      {[](Config& c) { c.appearance = "Dark"; }, "неизвестная тема оформления \"Dark\""},
      {[](Config& c) { c.appearance = "light"; }, ""},
      // The first failing rule decides.
      {[](Config& c) {
         c.appearance = "x";
         c.updates.channel = "y";
         c.traffic.retention_days = -5;
         c.proxy.port = 0;
       },
       "порт прокси 0 вне допустимого диапазона 1–65535"},
      {[](Config& c) {
         c.appearance = "x";
         c.updates.channel = "y";
       },
       "неизвестный канал обновлений \"y\""},
  };
  for (const Case& tc : cases) {
    Config c = Defaults();
    tc.change(c);
    base::Status st = c.Validate();
    if (tc.want.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st) << tc.want;
      EXPECT_EQ(st.error().Text(), tc.want);
    }
  }
}

TEST(ConfigTest, DecodeOntoDefaults) {
  auto partial = Decode(R"({"proxy":{"port":8080},"language":null,"extra":{"a":[1]}})");
  ASSERT_TRUE(partial) << partial.error().Text();
  Config want = Defaults();
  want.proxy.port = 8080;
  EXPECT_EQ(*partial, want);

  auto null_file = Decode("null");
  ASSERT_TRUE(null_file);
  EXPECT_EQ(*null_file, Defaults());

  for (std::string_view bad : {R"({"proxy":{"port":"8080"}})", R"({"proxy":{"port":8080.0}})",
                               R"({"proxy":5})", R"({"reopenLastWorkspace":"yes"})",
                               R"({"updates":{"channel":1}})", "[]", "{} x", "not json", ""}) {
    EXPECT_FALSE(Decode(bad)) << bad;
  }
}

TEST(ConfigTest, RoundTripKeepsEveryField) {
  Config c;
  c.version = 7;
  c.appearance = "dark";
  c.language = "en";
  c.log_level = "debug";
  c.reopen_last_workspace = false;
  c.workspaces_location = "/home/u/Проекты <&>";
  c.proxy = Proxy{"0.0.0.0", 8888, true, false, 0};
  c.traffic = Traffic{0, 0};
  c.updates = Updates{false, false, "beta", "1.2.3"};
  c.last_launched_build = "0.9.0+abc";
  c.window_restore_state = false;
  std::string data = Encode(c);
  EXPECT_NE(data.find("\"skippedVersion\": \"1.2.3\""), std::string::npos);
  auto back = Decode(data);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace vantrell::config
