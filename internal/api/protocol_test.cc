#include "internal/api/protocol.h"

#include <gtest/gtest.h>

namespace vantrell::api::protocol {
namespace {

TEST(ProtocolTest, TitleAndClipboardCarryTheirTextAndKey) {
  for (std::string_view kind : {kTitle, kClipboard}) {
    std::string text = std::string(R"({"t":")") + std::string(kind) + R"(","c":7,"text":"a — b"})";
    auto in = Parse(text);
    ASSERT_TRUE(in) << in.error().Text();
    EXPECT_EQ(in->kind, Incoming::Kind::kOther);
    EXPECT_EQ(in->type, kind);
    EXPECT_EQ(in->key_text, "7");
    EXPECT_EQ(in->text, "a — b");
  }
}

TEST(ProtocolTest, TitleWithoutKeyOrTextIsRefused) {
  for (std::string_view text : {R"({"t":"title","text":"x"})", R"({"t":"title","c":1})",
                                R"({"t":"clipboard","c":1,"text":5})"}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

TEST(ProtocolTest, OtherKindsPassUnchecked) {
  auto in = Parse(R"({"t":"recorded"})");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->kind, Incoming::Kind::kOther);
  EXPECT_TRUE(in->text.empty());
}

}  // namespace
}  // namespace vantrell::api::protocol
