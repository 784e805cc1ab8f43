#include "internal/desktop/assets.h"

#include <gtest/gtest.h>

namespace vantrell::desktop {
namespace {

TEST(AssetsTest, FindsFilesByPathWithTheirTypes) {
  static const std::pair<std::string_view, std::string_view> files[] = {
      {"app-icon.svg", "<svg/>"},
      {"assets/index-1.js", "export{}"},
      {"index.html", "<!doctype html>"},
  };
  Assets assets(files);
  struct Case {
    std::string_view path;
    std::optional<std::string_view> bytes;
    std::string_view type;
  } cases[] = {
      {"/", "<!doctype html>", "text/html; charset=utf-8"},
      {"", "<!doctype html>", "text/html; charset=utf-8"},
      {"/assets/index-1.js", "export{}", "text/javascript; charset=utf-8"},
      {"/app-icon.svg", "<svg/>", "image/svg+xml"},
      {"/assets", std::nullopt, ""},
      {"/assets/../index.html", std::nullopt, ""},
      {"/missing.css", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto a = assets.Find(c.path);
    ASSERT_EQ(a.has_value(), c.bytes.has_value()) << c.path;
    if (!a) continue;
    EXPECT_EQ(a->bytes, *c.bytes);
    EXPECT_EQ(a->content_type, c.type);
  }
}

TEST(AssetsTest, TheBuildEmbedsAnIndexPage) {
  Assets assets(FrontendFiles());
  auto index = assets.Find("/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->bytes.find("<title>"), std::string_view::npos);
}

}  // namespace
}  // namespace vantrell::desktop
