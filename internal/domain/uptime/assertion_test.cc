#include <gtest/gtest.h>

#include "internal/domain/uptime/json_doc.h"
#include "internal/domain/uptime/monitor.h"

namespace vantrell::domain::uptime {
namespace {

Observation Answer(int status, std::string body) {
  Observation o;
  o.status_code = status;
  o.body = std::move(body);
  o.headers["Content-Type"] = {"application/json"};
  o.headers["X-Twice"] = {"a", "b"};
  return o;
}

TEST(AssertionTest, StatusRangesAcceptSignsAndZerosAndRefuseWhatIsOutOfRange) {
  const std::string syntax = "коды ответа записываются как 200-299, 304";
  for (const char* ok : {"200-299, 304", "200-299,,304", "+200-0299", " 404 ", "100-599"}) {
    EXPECT_TRUE((Assertion{"status", "", "", ok}.Validate().has_value())) << ok;
  }
  for (const char* bad :
       {"", " , ", "99", "600", "300-200", "2xx", "200-", "99999999999999999999"}) {
    auto st = Assertion{"status", "", "", bad}.Validate();
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error().Text(), syntax) << bad;
  }
  Assertion a{"status", "", "", "200-299, 304"};
  EXPECT_TRUE(a.Check(Answer(304, "")).first);
  EXPECT_EQ(a.Check(Answer(301, "")).second, "код ответа 301, ожидался 200-299, 304");
  EXPECT_TRUE((Assertion{"status", "", "", "+200-0299"}.Check(Answer(250, "")).first));
}

TEST(AssertionTest, JsonPathsTakeKeysAndDecimalIndexes) {
  auto steps = ParsePath("$.data.items[01][2].status");
  ASSERT_TRUE(steps.has_value());
  EXPECT_EQ(*steps, (std::vector<PathStep>{{"data", 0, false},
                                           {"items", 0, false},
                                           {"", 1, true},
                                           {"", 2, true},
                                           {"status", 0, false}}));
  for (const char* ok : {"data.items[0].status", "$[2]", "items[0][1]", "$", "[+1]"}) {
    EXPECT_TRUE(ParsePath(ok).has_value()) << ok;
  }
  for (const char* bad :
       {"$..a", "a.", "a[", "a[-1]", "a[x]", "a[0]b", "a[99999999999999999999]"}) {
    EXPECT_FALSE(ParsePath(bad).has_value()) << bad;
  }
}

TEST(AssertionTest, ValidationOrderAndOperatorsPerKind) {
  struct Case {
    Assertion a;
    std::string error;  // empty: valid
  };
  for (const Case& c : std::vector<Case>{
           {{"body", "", "exists", ""}, "это сравнение не подходит для условия"},
           {{"body", "", "equals", ""}, ""},
           {{"header", "", "bogus", ""}, "не указано, что проверять"},
           {{"header", "X", "less", ""}, "это сравнение не подходит для условия"},
           {{"json", "a[", "bogus", ""}, "путь в JSON записывается как data.items[0].status"},
           {{"json", "a", "less", "1"}, ""},
           {{"Status", "", "", "200"}, "неизвестный вид условия"},
       }) {
    auto st = c.a.Validate();
    EXPECT_EQ(st ? "" : st.error().Text(), c.error) << c.a.kind << " " << c.a.op;
  }
}

TEST(AssertionTest, ChecksGiveThePassOrTheMessageOfEachOperator) {
  struct Case {
    Assertion a;
    std::string body;
    std::string message;  // empty: passes
  };
  const std::string json = R"({"a":"abc","n":10,"f":1.50,"s":"12","items":[1,2,3],)"
                           R"("o":{"z":1,"b":"<&>","b":"x"},"nul":null,"t":true} trailing)";
  for (const Case& c : std::vector<Case>{
           {{"body", "", "contains", ""}, "", ""},
           {{"body", "", "contains", "ok"}, "nope", "в теле ответа нет «ok»"},
           {{"body", "", "notContains", "no"}, "nope", "в теле ответа есть «no»"},
           {{"body", "", "equals", "ok"}, " \n ok\r\n ", ""},
           {{"body", "", "equals", "ok"}, "okay", "тело ответа отличается от ожидаемого"},
           {{"body", "", "less", "ok"}, "okay", "это сравнение не подходит для условия"},
           {{"header", "x-twice", "equals", "a, b"}, "", ""},
           {{"header", "content-type", "exists", ""}, "", ""},
           {{"header", "x-none", "exists", ""}, "", "нет заголовка x-none"},
           {{"header", "X-Twice", "notExists", ""}, "", "есть заголовок X-Twice"},
           {{"header", "X-None", "equals", ""}, "", "заголовок X-None равен «», ожидалось «»"},
           {{"header", "X-None", "contains", ""}, "", ""},
           {{"header", "X-Twice", "contains", "c"}, "", "заголовок X-Twice не содержит «c»"},
           {{"json", "$.a", "greater", "1"}, json, "$.a = abc, сравнить как числа нельзя"},
           {{"json", "$.n", "greater", "9"}, json, ""},
           {{"json", "$.n", "less", " 9 "}, json, "$.n = 10, ожидалось меньше  9 "},
           {{"json", "$.s", "greater", "11.5"}, json, ""},
           {{"json", "$.f", "equals", "1.50"}, json, ""},
           {{"json", "$.f", "equals", "1.5"}, json, "$.f = 1.50, ожидалось 1.5"},
           {{"json", "$.o", "equals", R"({"b":"x","z":1})"}, json, ""},
           {{"json", "$.nul", "equals", "null"}, json, ""},
           {{"json", "$.t", "notEquals", "true"}, json, "$.t = true"},
           {{"json", "$.items", "contains", "2,3"}, json, ""},
           {{"json", "$.a", "contains", "z"}, json, "$.a = abc, не содержит z"},
           {{"json", "$.items[5]", "equals", "1"}, json, "в JSON нет $.items[5]"},
           {{"json", "$.items[2]", "exists", ""}, json, ""},
           {{"json", "$.a.b", "notExists", ""}, json, ""},
           {{"json", "$.n", "notExists", ""}, json, "в JSON есть $.n"},
           {{"json", "$.n", "bogus", ""}, json, "это сравнение не подходит для условия"},
           {{"json", "$.x", "bogus", ""}, json, "в JSON нет $.x"},
           {{"json", "$.x", "notExists", ""}, "<html>", "тело ответа не JSON"},
           {{"json", "$", "notExists", ""}, "", "тело ответа не JSON"},
           {{"json", "$.n", "greater", "1e400"}, json, "$.n = 10, сравнить как числа нельзя"},
           {{"json", "$.n", "less", "inf"}, json, ""},
           {{"Body", "", "contains", ""}, "", "неизвестный вид условия"},
       }) {
    auto [passed, message] = c.a.Check(Answer(200, c.body));
    EXPECT_EQ(passed, c.message.empty()) << c.a.target << " " << c.a.op << " " << c.a.value;
    EXPECT_EQ(message, c.message) << c.a.target << " " << c.a.op << " " << c.a.value;
  }
}

TEST(AssertionTest, WholeDocumentRendersSortedAndEscaped) {
  Assertion a{"json", "$", "equals", R"({"a":[1,{"b":"\u003c"}],"c":"x\"y"})"};
  EXPECT_TRUE(a.Check(Answer(200, R"( {"c":"x\"y","a":[1,{"b":"<"}]})")).first);
}

TEST(AssertionTest, DeepNestingIsNotJsonAndNeverCrashes) {
  // The decoder's limit is 10000 levels; a megabyte of "[" is far beyond it.
  std::string deep(1 << 20, '[');
  Assertion exists{"json", "$", "exists", ""};
  EXPECT_EQ(exists.Check(Answer(200, deep)).second, "тело ответа не JSON");

  std::string at_limit = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(exists.Check(Answer(200, at_limit)).first);
  std::string over = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_EQ(exists.Check(Answer(200, over)).second, "тело ответа не JSON");

  Assertion equals{"json", "$", "equals", "x"};
  auto [passed, message] = equals.Check(Answer(200, at_limit));
  EXPECT_FALSE(passed);
  EXPECT_EQ(message.size(), std::string("$ = , ожидалось x").size() + 20000);
}

}  // namespace
}  // namespace vantrell::domain::uptime
