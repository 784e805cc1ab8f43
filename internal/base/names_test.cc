#include "internal/base/names.h"

#include <gtest/gtest.h>

namespace vantrell::base {
namespace {

TEST(NamesTest, ControlAndDirectionCharactersAreRefused) {
  for (std::string_view bad :
       {"a\x07"
        "b",
        "tab\there", "line\nfeed", "\x7f", "c1 \xc2\x85", "c1 \xc2\x9f", "\xd8\x9c alm",
        "lrm \xe2\x80\x8e", "rlm \xe2\x80\x8f", "lre \xe2\x80\xaa",
        "rlo gpj\xe2\x80\xae"
        "exe",
        "pdf \xe2\x80\xac", "lri \xe2\x81\xa6", "rli \xe2\x81\xa7", "fsi \xe2\x81\xa8",
        "pdi \xe2\x81\xa9"}) {
    Status st = CheckNameCharacters(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_TRUE(Is(st.error(), ErrNameHiddenCharacters));
    EXPECT_EQ(st.error().Text(),
              "имя не может содержать управляющие символы и знаки смены направления текста");
  }
  // Neighbours of the refused ranges, ordinary letters, joiners that scripts need, and
  // invalid bytes (judged elsewhere) pass.
  for (std::string_view good :
       {"", "Магазин", "space ok", "~", "\xc2\xa0nbsp", "\xc2\xa1", "\xe2\x80\x8d zwj",
        "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\xa5", "\xe2\x81\xaa", "\xd8\x9b", "\xff"}) {
    EXPECT_TRUE(CheckNameCharacters(good)) << good;
  }
}

}  // namespace
}  // namespace vantrell::base
