#include "internal/base/error.h"

#include <gtest/gtest.h>

namespace vantrell::base {
namespace {

const Error ErrA = Error::Sentinel("ошибка А");
const Error ErrB = Error::Sentinel("ошибка Б");

struct Typed {
  std::string path;
};

TEST(ErrorTest, WrapKeepsIdentityAndText) {
  Error e = Wrapf(Wrap("внутри", ErrA), "записать {}", "/x");
  EXPECT_EQ(e.Text(), "записать /x: внутри: ошибка А");
  EXPECT_TRUE(Is(e, ErrA));
  EXPECT_FALSE(Is(e, ErrB));
  // A sentinel with the same text is another error.
  EXPECT_FALSE(Is(e, Error::Sentinel("ошибка А")));
}

TEST(ErrorTest, JoinTextsAndIdentities) {
  Status s = Join({ErrA, Wrap("шаг", ErrB)});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "ошибка А\nшаг: ошибка Б");
  EXPECT_TRUE(Is(s.error(), ErrA));
  EXPECT_TRUE(Is(s.error(), ErrB));
  EXPECT_TRUE(Join({}).has_value());
  Status one = Join({ErrB});
  EXPECT_TRUE(one.error().SameAs(ErrB));
}

TEST(ErrorTest, TypedFoundAlongChain) {
  Error typed = Error::Typed(Typed{"/p"}, "повреждён", {ErrA});
  Error outer = Wrap("загрузить", typed);
  const Typed* t = As<Typed>(outer);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->path, "/p");
  EXPECT_TRUE(Is(outer, ErrA));
  EXPECT_EQ(As<int>(outer), nullptr);
}

Result<int> Half(int v) {
  if (v % 2) return Fail(Errorf("нечётное {}", v));
  return v / 2;
}

Result<int> Quarter(int v) {
  VT_ASSIGN_OR_RETURN(int h, Half(v));
  VT_ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

TEST(ErrorTest, PropagationMacros) {
  EXPECT_EQ(Quarter(8).value(), 2);
  EXPECT_EQ(Quarter(6).error().Text(), "нечётное 3");
  auto st = []() -> Status {
    VT_RETURN_IF_ERROR(Half(3));
    return Ok();
  }();
  EXPECT_EQ(st.error().Text(), "нечётное 3");
}

TEST(ErrorTest, FormatsAsText) { EXPECT_EQ(fmt::format("[{}]", ErrA), "[ошибка А]"); }

}  // namespace
}  // namespace vantrell::base
