#include "internal/app/mock_bodies.h"

#include <gtest/gtest.h>

#include "internal/testing/files.h"

namespace vantrell::app {
namespace {

namespace mocks = domain::mocks;

TEST(MockBodiesTest, ContentTypeComesFromTheBodyFileOnlyWhenMissing) {
  struct Case {
    std::vector<mocks::Header> headers;
    std::string body_file;
    std::vector<mocks::Header> want;
  };
  const Case cases[] = {
      {{}, "/m/logo.body.png", {{"Content-Type", "image/png"}}},
      {{{"content-type", "text/x"}}, "/m/logo.body.png", {{"content-type", "text/x"}}},
      {{{"Content-Type", ""}},
       "/m/a.body.txt",
       {{"Content-Type", ""}, {"Content-Type", "text/plain; charset=utf-8"}}},
      {{{"X-A", "1"}}, "", {{"X-A", "1"}}},
      {{}, "/m/a.body.unknown", {}},
  };
  for (const Case& c : cases) {
    mocks::Response r;
    r.headers = c.headers;
    r.body_file = c.body_file;
    EXPECT_EQ(ResponseHeaders(r), c.want) << c.body_file;
  }
}

TEST(MockBodiesTest, DescriptionsAndPreviewsOfFilesThatAreNotThere) {
  vantrell::testing::TempDir dir;
  DescribedBody gone = DescribeBody(dir.At("gone.body.json"));
  EXPECT_FALSE(gone.present);
  EXPECT_EQ(gone.info.name, "gone.body.json");
  EXPECT_TRUE(DescribeBody("").present);

  // Not an image by its name: not even opened.
  auto json = BodyPreview(dir.At("gone.body.json"));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "");
  auto png = BodyPreview(dir.At("gone.body.png"));
  ASSERT_FALSE(png);
  EXPECT_TRUE(png.error().Text().starts_with("открыть файл тела: "));

  EXPECT_FALSE(OpenBodyFile(""));
  vantrell::testing::WriteAll(dir.At("a.body.txt"), "abc");
  proxy::BodyOpener open = OpenBodyFile(dir.At("a.body.txt"));
  ASSERT_TRUE(open);
  auto opened = open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, 3);
  char buf[8];
  EXPECT_EQ(*opened->body->Read(buf, sizeof buf), 3u);
}

}  // namespace
}  // namespace vantrell::app
