#include "internal/domain/workspace/capture.h"

#include <gtest/gtest.h>

namespace vantrell::domain::workspace {
namespace {

std::string Invalid(std::string_view shown) {
  return fmt::format(
      "«{}» не похож на узел: укажите домен вроде api.example.com или маску *.example.com", shown);
}

TEST(WorkspaceCapturePatternTest, NormalForms) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"HTTPS://API.Example.COM:8443/v1/users?x=1#top", "api.example.com"},
      {"  Example.com:8080/path ", "example.com"},
      {"example.com.", "example.com"},
      {"[::1]", "::1"},
      {"[2001:DB8::1]:8080", "2001:db8::1"},
      {"http://[2001:db8::1]:80/x", "2001:db8::1"},
      {"10.0.0.1", "10.0.0.1"},
      {"*.Example.com", "*.example.com"},
      {"https://*.example.com/", "*.example.com"},
      {"https://user:secret@example.com", "example.com"},
      {"example.com?q=1", "example.com"},
      {"ПРИМЕР.РФ", "пример.рф"},
      {"https://caf%C3%A9.com", "café.com"},
  };
  for (const Case& c : cases) {
    auto got = NormalizeHostPattern(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(WorkspaceCapturePatternTest, Refused) {
  std::string label63(63, 'a');
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_TRUE(NormalizeHostPattern(name253));

  const std::string refused[] = {
      "*.10.0.0.1",
      "*.[::1]",
      "*.",
      "*",
      "-a.com",
      "a-.com",
      "a_b.com",
      name253 + "a",
      "a..b",
      "exa mple.com",
      "https://",
      "file:///etc/passwd",
      "https://example.com:abc",
      "https://[::1",
      "https://exam%70le.com",
      "://example.com",
      "1http://example.com",
      "https://a\x01"
      "b.com",
      "a\xFF"
      "b.com",
  };
  for (const std::string& in : refused) {
    auto got = NormalizeHostPattern(in);
    ASSERT_FALSE(got) << in << " gave " << *got;
    EXPECT_EQ(got.error().Text(), Invalid(in)) << in;
  }
  // The message shows the pattern trimmed but in its own case.
  EXPECT_EQ(NormalizeHostPattern("  Bad_Host ").error().Text(), Invalid("Bad_Host"));
}

TEST(WorkspaceCaptureRulesTest, ModeRules) {
  auto empty = CaptureRules{"", {}}.Normalize();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->mode, "all");
  EXPECT_TRUE(empty->hosts.empty());

  auto capital = CaptureRules{"All", {}}.Normalize();
  EXPECT_TRUE(base::Is(capital, ErrCaptureMode));
  EXPECT_EQ(capital.error().Text(), "неизвестный режим фильтра перехвата");

  auto include_blank = CaptureRules{"include", {"", "  ", "\t"}}.Normalize();
  EXPECT_TRUE(base::Is(include_blank, ErrCaptureIncludeEmpty));
  EXPECT_EQ(include_blank.error().Text(), "в режиме «только выбранные» добавьте хотя бы один узел");

  auto exclude_none = CaptureRules{"exclude", {}}.Normalize();
  ASSERT_TRUE(exclude_none);
  EXPECT_TRUE(exclude_none->Intercepts("example.com"));

  // Patterns are normalised in mode "all" too, and the first failure is returned as it is.
  auto bad = CaptureRules{"all", {"ok.com", "bad_host", "-x"}}.Normalize();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), Invalid("bad_host"));
}

TEST(WorkspaceCaptureRulesTest, DuplicatesAndLimit) {
  auto dedup = CaptureRules{"include", {"Example.com", "b.com", "example.com:8080", "EXAMPLE.COM."}}
                   .Normalize();
  ASSERT_TRUE(dedup);
  EXPECT_EQ(dedup->hosts, (std::vector<std::string>{"example.com", "b.com"}));

  std::vector<std::string> hosts;
  for (int i = 0; i < 200; ++i) hosts.push_back(fmt::format("h{}.example.com", i));
  CaptureRules at_limit{"exclude", hosts};
  EXPECT_TRUE(at_limit.Normalize());

  auto with_copy = hosts;
  with_copy.push_back("H0.example.com");
  auto kept = CaptureRules{"exclude", with_copy}.Normalize();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->hosts.size(), 200u);

  hosts.push_back("h200.example.com");
  auto too_many = CaptureRules{"exclude", hosts}.Normalize();
  EXPECT_TRUE(base::Is(too_many, ErrCaptureTooMany));
  EXPECT_EQ(too_many.error().Text(), "в фильтре может быть не больше 200 узлов");
}

TEST(WorkspaceCaptureRulesTest, Intercepts) {
  CaptureRules include{"include", {"*.example.com", "exact.org", "::1"}};
  CaptureRules exclude{"exclude", {"*.example.com"}};
  CaptureRules all{"all", {"*.example.com"}};
  struct Case {
    std::string host;
    bool include, exclude;
  };
  const Case cases[] = {
      {"example.com", true, false},
      {"api.example.com", true, false},
      {"a.b.example.com:443", true, false},
      {"EXAMPLE.COM.", true, false},
      {"badexample.com", false, true},
      {"example.com.evil.net", false, true},
      {"exact.org", true, true},
      {"www.exact.org", false, true},
      {"[::1]:8080", true, true},
      {"", false, true},
      {"  ", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(include.Intercepts(c.host), c.include) << c.host;
    EXPECT_EQ(exclude.Intercepts(c.host), c.exclude) << c.host;
    EXPECT_TRUE(all.Intercepts(c.host)) << c.host;
  }
}

// Names in native script are kept as typed and compared in their ASCII (xn--) form, whichever
// of the two forms the pattern and the host come in.
TEST(WorkspaceCaptureRulesTest, NamesInNativeScriptMatchTheirAsciiForm) {
  auto rules =
      CaptureRules{"include", {"Тест.test", "*.пример.test", "xn--80aswg.xn--p1ai"}}.Normalize();
  ASSERT_TRUE(rules) << rules.error().Text();
  EXPECT_EQ(rules->hosts,
            (std::vector<std::string>{"тест.test", "*.пример.test", "xn--80aswg.xn--p1ai"}));
  struct Case {
    std::string host;
    bool intercepted;
  };
  const Case cases[] = {
      {"xn--e1aybc.test", true},  // тест.test as curl and browsers send it
      {"XN--E1AYBC.TEST:443", true},
      {"тест.test", true},
      {"ТЕСТ.test.", true},
      {"xn--e1afmkfd.test", true},  // пример.test itself
      {"api.xn--e1afmkfd.test", true},
      {"api.пример.test", true},
      {"сайт.рф", true},  // typed in its ASCII form
      {"xn--e1aybc.test.evil", false},
      {"test", false},
      {"xn--e1aybc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rules->Intercepts(c.host), c.intercepted) << c.host;
}

}  // namespace
}  // namespace vantrell::domain::workspace
