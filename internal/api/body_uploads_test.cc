#include "internal/api/body_uploads.h"

#include <gtest/gtest.h>

namespace vantrell::api {
namespace {

using namespace std::chrono_literals;

TEST(BodyUploadsTest, EachBodyIsTakenOnceByItsKeyWhileItIsKept) {
  auto t = std::chrono::steady_clock::time_point{};
  BodyUploads uploads([&] { return t; });
  auto a = uploads.Put("первое");
  auto b = uploads.Put(std::string(1, '\0'));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(uploads.Take(*b), std::string(1, '\0'));
  EXPECT_EQ(uploads.Take(*b), std::nullopt);
  EXPECT_EQ(uploads.Take(""), std::nullopt);
  EXPECT_EQ(uploads.Take(*a), "первое");

  auto late = uploads.Put("x");
  t += BodyUploads::kKeepFor - 1s;
  auto fresh = uploads.Put("y");
  t += 1s;
  EXPECT_EQ(uploads.Take(*late), std::nullopt);
  EXPECT_EQ(uploads.Take(*fresh), "y");
}

TEST(BodyUploadsTest, TheLimitsOfOneBodyAndOfAllHeld) {
  BodyUploads uploads;
  auto over = uploads.Put(std::string(BodyUploads::kMaxBody + 1, 'x'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "тело запроса больше 64 МиБ: такое не отправить");
  // Bodies held together stay under their limit: the oldest go first.
  auto first = uploads.Put(std::string(BodyUploads::kMaxBody, 'a'));
  auto second = uploads.Put(std::string(BodyUploads::kMaxBody, 'b'));
  auto third = uploads.Put(std::string(1, 'c'));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(uploads.Take(*first), std::nullopt);
  EXPECT_EQ(uploads.Take(*second)->size(), BodyUploads::kMaxBody);
  EXPECT_EQ(uploads.Take(*third), "c");
}

}  // namespace
}  // namespace vantrell::api
