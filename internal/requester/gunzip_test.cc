// The streaming gzip decoder: pieces, several members, bad and cut-off data.
#include "internal/requester/gunzip.h"

#include <gtest/gtest.h>

#include "internal/testing/upstream.h"

namespace vantrell::requester {
namespace {

std::string Decode(std::string_view data, size_t piece, base::Status* st) {
  Gunzip g;
  std::string out;
  for (size_t i = 0; i < data.size(); i += piece) {
    *st = g.Write(data.substr(i, piece), [&out](std::string_view s) { out.append(s); });
    if (!*st) return out;
  }
  *st = g.Finish();
  return out;
}

TEST(Gunzip, DecodesInAnySplitAndAcrossMembers) {
  std::string two = vantrell::testing::Gzip("привет, ") + vantrell::testing::Gzip("мир");
  for (size_t piece : {size_t{1}, size_t{7}, two.size()}) {
    base::Status st;
    EXPECT_EQ(Decode(two, piece, &st), "привет, мир") << piece;
    EXPECT_TRUE(st.has_value()) << piece;
  }
}

TEST(Gunzip, BadOrCutDataFails) {
  std::string whole = vantrell::testing::Gzip("hello");
  base::Status st;
  Decode("not gzip at all", 4, &st);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "тело ответа: данные gzip повреждены, распаковать тело не удалось");
  Decode(whole.substr(0, whole.size() - 4), 3, &st);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "тело ответа: сжатые данные gzip оборвались: неожиданный конец сжатых данных");
}

}  // namespace
}  // namespace vantrell::requester
