#include "internal/domain/apiclient/environment.h"

#include <gtest/gtest.h>

#include "internal/domain/apiclient/request.h"

namespace vantrell::domain::apiclient {
namespace {

namespace json = base::json;

Resolver Make(std::vector<Variable> vars, DynamicHook hook = nullptr) {
  return Resolver(vars, std::move(hook));
}

TEST(ApiClientResolver, PlaceholdersAndMissingNames) {
  Resolver r = Make({{"host", "api.test", true, false},
                     {"off", "x", false, false},
                     {"   ", "blank", true, false},
                     {"id", "1", true, false},
                     {"id", "2", true, false},
                     {" spaced ", "s", true, false},
                     {"ref", "{{undefined}}", true, false}});
  struct Case {
    const char* text;
    const char* want;
    std::vector<std::string> missing;
  } cases[] = {
      {"https://{{ host }}/x", "https://api.test/x", {}},
      {"{{host}}{{   host  }}", "api.testapi.test", {}},
      {"{{off}}", "{{off}}", {"off"}},
      {"{{id}}", "2", {}},
      {"{{spaced}}", "s", {}},
      {"{{b}}{{a}}{{ b }}", "{{b}}{{a}}{{ b }}", {"a", "b"}},
      {"{{ref}}", "{{undefined}}", {"undefined"}},
      {"{{имя}}", "{{имя}}", {}},
      {"no braces", "no braces", {}},
      {"{{", "{{", {}},
  };
  for (const auto& c : cases) {
    Resolution got = r.Resolve(c.text);
    EXPECT_EQ(got.text, c.want) << c.text;
    EXPECT_EQ(got.missing, c.missing) << c.text;
    EXPECT_FALSE(got.too_long);
    // A text handed over resolves the same.
    Resolution owned = r.ResolveOwned(std::string(c.text));
    EXPECT_EQ(owned.text, c.want) << c.text;
    EXPECT_EQ(owned.missing, c.missing) << c.text;
    EXPECT_FALSE(owned.too_long);
  }
  // One without placeholders comes back as it was given, its bytes not copied.
  std::string body(1 << 20, 'b');
  const char* bytes = body.data();
  Resolution kept = r.ResolveOwned(std::move(body));
  EXPECT_EQ(kept.text.data(), bytes);
  EXPECT_EQ(kept.text.size(), size_t{1} << 20);
}

TEST(ApiClientResolver, NestingStopsAfterFourLevels) {
  Resolution got = Make({{"a", "x{{a}}", true, false}}).Resolve("{{a}}");
  EXPECT_EQ(got.text, "xxxxx{{a}}");
  EXPECT_TRUE(got.missing.empty());
}

TEST(ApiClientResolver, DynamicNamesAskTheHookAndVariablesShadowThem) {
  int calls = 0;
  DynamicHook hook = [&](std::string_view name) -> std::optional<std::string> {
    if (name != "$n") return std::nullopt;
    return "{{x}}" + std::to_string(++calls);
  };
  Resolver r = Make({{"$timestamp", "fixed", true, false}}, hook);
  Resolution got = r.Resolve("{{$n}}/{{$n}}/{{$timestamp}}/{{$other}}");
  EXPECT_EQ(got.text, "{{x}}1/{{x}}2/fixed/{{$other}}");  // hook values are not resolved
  EXPECT_EQ(got.missing, (std::vector<std::string>{"$other"}));
}

TEST(ApiClientResolver, ATextThatWouldGrowPastTheLimitIsReported) {
  // Ten placeholders a level: four levels multiply a 1 MiB value past 64 MiB.
  std::string ten = "{{v}}{{v}}{{v}}{{v}}{{v}}{{v}}{{v}}{{v}}{{v}}{{v}}";
  Resolver r = Make({{"a", ten, true, false}, {"v", std::string(1 << 20, 'z'), true, false}});
  Resolution small = r.Resolve("{{a}}");
  EXPECT_FALSE(small.too_long);
  EXPECT_EQ(small.text.size(), 10u << 20);
  Resolution big = Make({{"a", ten + ten + ten + ten + ten + ten + ten, true, false},
                         {"v", std::string(1 << 20, 'z'), true, false}})
                       .Resolve("{{a}}");
  EXPECT_TRUE(big.too_long);
  EXPECT_LE(big.text.size(), kMaxResolvedText);
  // A text past the limit without any placeholder, handed over.
  EXPECT_TRUE(r.ResolveOwned(std::string(kMaxResolvedText + 1, 'z')).too_long);
  EXPECT_FALSE(r.ResolveOwned(std::string(kMaxResolvedText, 'z')).too_long);
}

TEST(ApiClientEnvironment, FileFormAndNormalisation) {
  Environment e{"e1", "  Прод ", {{"k", "v", true, true}, {"p", "q", false, false}}};
  EXPECT_EQ(json::Write(ToJson(e.Normalize()), json::Indent::kNone),
            R"({"id":"e1","name":"Прод","variables":[{"key":"k","value":"v","enabled":true,)"
            R"("secret":true},{"key":"p","value":"q","enabled":false}]})");
  Environment none;
  EXPECT_EQ(json::Write(ToJson(none), json::Indent::kNone),
            R"({"id":"","name":"","variables":[]})");
  EXPECT_TRUE(base::Is(none.Validate().error(), ErrNameEmpty));
  Environment back;
  ASSERT_TRUE(FromJson(ToJson(e), "", back));
  EXPECT_EQ(back, e);
}

}  // namespace
}  // namespace vantrell::domain::apiclient
