#include "internal/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrell::base {
namespace {

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64Encode(plain), coded);
    auto back = Base64Decode(coded);
    ASSERT_TRUE(back.has_value()) << coded << ": " << back.error().Text();
    EXPECT_EQ(*back, plain);
  }
}

TEST(Base64, SkipsLineBreaksAndAcceptsNonZeroTrailingBits) {
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy\n").value(), "foobar");
  EXPECT_EQ(Base64Decode("Zm\n8=").value(), "fo");
  // "Zh==" carries bits beyond the one byte it encodes; they are ignored.
  EXPECT_EQ(Base64Decode("Zh==").value(), "f");
}

TEST(Base64, RefusesWhatIsNotStrictStandardBase64) {
  const char* bad[] = {
      "Zg",         // padding missing
      "Zg=",        // padding short
      "Zm9",        // unfinished group
      "Z===",       // too much padding
      "====",       // padding only
      "Zg==Zg==",   // data after the end
      "Zm=v",       // data after "="
      "Zm9v YmFy",  // a space
      "Zm9v\tYmFy",
      "Zm9-",  // URL alphabet
      "Zm9_",       "Zg==\x80",
  };
  for (const char* text : bad) {
    auto r = Base64Decode(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      EXPECT_TRUE(r.error().Text().starts_with("неверный base64: ")) << r.error().Text();
    }
  }
}

TEST(Base64, KeyLengths) {
  // A 32-byte key is 44 characters; 43 of them are an unfinished group.
  std::string key(32, '\x7f');
  std::string text = Base64Encode(key);
  ASSERT_EQ(text.size(), 44u);
  EXPECT_EQ(Base64Decode(text).value(), key);
  EXPECT_FALSE(Base64Decode(text.substr(0, 43)).has_value());
}

}  // namespace
}  // namespace vantrell::base
