#include "internal/domain/mocks/rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrell::domain::mocks {
namespace {

Rule ValidRule() {
  Rule r;
  r.id = ID("r1");
  r.name = "users";
  r.enabled = true;
  r.match.path = "/api/users";
  r.response.status = 200;
  return r;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

Rule PathRule(std::string name, std::string path, std::string host = "", std::string method = "") {
  Rule r = ValidRule();
  r.name = std::move(name);
  r.match = Match{std::move(method), std::move(host), std::move(path)};
  return r;
}

TEST(MocksRuleNormalize, CleansMatchNameStatusAndHeaders) {
  Rule r;
  r.id = ID(" id ");
  r.name = "\u00a0 Users list \t";
  r.enabled = true;
  r.match = Match{" get ", " Example.COM:8080. ", "  /api/users  "};
  r.response.status = 0;
  r.response.delay_ms = 70000;
  r.response.body_file = " b.body.json ";
  r.response.headers = {{" Content-Type ", " application/json "}, {"  ", "dropped"}, {"X", ""}};

  const Rule n = r.Normalize();
  EXPECT_EQ(n.id.String(), " id ");
  EXPECT_EQ(n.name, "Users list");
  EXPECT_EQ(n.match.method, "GET");
  EXPECT_EQ(n.match.host, "example.com");
  EXPECT_EQ(n.match.path, "/api/users");
  EXPECT_EQ(n.response.status, 200);
  EXPECT_EQ(n.response.delay_ms, 70000);
  EXPECT_EQ(n.response.body_file, " b.body.json ");
  ASSERT_EQ(n.response.headers.size(), 2u);
  EXPECT_EQ(n.response.headers[0], (Header{"Content-Type", " application/json "}));
  EXPECT_EQ(n.response.headers[1], (Header{"X", ""}));
  // The argument itself is untouched.
  EXPECT_EQ(r.match.method, " get ");
  // The long s upper-cases to an ASCII S, so the method validates.
  Rule s = ValidRule();
  s.match.method = "po\u017ft";
  EXPECT_EQ(s.Normalize().match.method, "POST");
  EXPECT_TRUE(s.Normalize().Validate().has_value());
}

TEST(MocksRuleNormalize, Hosts) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Example.COM", "example.com"},
      {" example.com. ", "example.com"},
      {"example.com:443", "example.com"},
      {"example.com.:443", "example.com"},
      {"[::1]:8080", "::1"},
      {"[::1]", "::1"},
      {"::1", "::1"},
      {"127.0.0.1:9090", "127.0.0.1"},
      {"host:", "host"},
      {"[[x]]", "x"},
      {"a..", "a."},
      {"", ""},
      {"ПРИМЕР.РФ", "пример.рф"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeHost(c.in), c.want) << c.in;
}

TEST(MocksRuleValidate, ChecksInOrderWithFixedErrors) {
  struct Case {
    std::string what;
    void (*change)(Rule&);
    const base::Error* want;  // nullptr: valid
  };
  const std::vector<Case> cases = {
      {"valid", [](Rule&) {}, nullptr},
      {"name of spaces", [](Rule& r) { r.name = "   "; }, &ErrMockNameEmpty},
      {"128 characters", [](Rule& r) { r.name = Repeat("я", 128); }, nullptr},
      {"129 characters", [](Rule& r) { r.name = Repeat("я", 129); }, &ErrMockNameTooLong},
      {"padded 128", [](Rule& r) { r.name = " " + std::string(128, 'a') + " "; }, nullptr},
      {"empty path", [](Rule& r) { r.match.path = ""; }, &ErrMockPathInvalid},
      {"no slash", [](Rule& r) { r.match.path = "api/users"; }, &ErrMockPathInvalid},
      {"space", [](Rule& r) { r.match.path = "/a b"; }, &ErrMockPathInvalid},
      {"query", [](Rule& r) { r.match.path = "/a?x=1"; }, &ErrMockPathInvalid},
      {"fragment", [](Rule& r) { r.match.path = "/a#b"; }, &ErrMockPathInvalid},
      {"root path", [](Rule& r) { r.match.path = "/"; }, nullptr},
      {"status 99", [](Rule& r) { r.response.status = 99; }, &ErrMockStatusInvalid},
      {"status 600", [](Rule& r) { r.response.status = 600; }, &ErrMockStatusInvalid},
      {"status 100", [](Rule& r) { r.response.status = 100; }, &ErrMockStatusInformational},
      {"status 199", [](Rule& r) { r.response.status = 199; }, &ErrMockStatusInformational},
      {"status 0 unnormalised", [](Rule& r) { r.response.status = 0; }, &ErrMockStatusInvalid},
      {"status 599", [](Rule& r) { r.response.status = 599; }, nullptr},
      {"delay 60000", [](Rule& r) { r.response.delay_ms = 60000; }, nullptr},
      {"delay 60001", [](Rule& r) { r.response.delay_ms = 60001; }, &ErrMockDelayInvalid},
      {"delay -1", [](Rule& r) { r.response.delay_ms = -1; }, &ErrMockDelayInvalid},
      {"lower-case method", [](Rule& r) { r.match.method = "get"; }, &ErrMockMethodInvalid},
      {"PROPFIND", [](Rule& r) { r.match.method = "PROPFIND"; }, &ErrMockMethodInvalid},
      {"CONNECT", [](Rule& r) { r.match.method = "CONNECT"; }, nullptr},
      {"name before path",
       [](Rule& r) {
         r.name = "";
         r.match.path = "x";
       },
       &ErrMockNameEmpty},
      {"path before status",
       [](Rule& r) {
         r.match.path = "x";
         r.response.status = 1;
       },
       &ErrMockPathInvalid},
      {"delay before method",
       [](Rule& r) {
         r.response.delay_ms = -5;
         r.match.method = "x";
       },
       &ErrMockDelayInvalid},
      {"host and headers not judged",
       [](Rule& r) {
         r.match.host = "not a host!";
         r.response.headers = {{"", "v"}};
       },
       nullptr},
  };
  for (const Case& c : cases) {
    Rule r = ValidRule();
    c.change(r);
    const base::Status st = r.Validate();
    if (c.want == nullptr) {
      EXPECT_TRUE(st.has_value()) << c.what << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st.has_value()) << c.what;
      EXPECT_TRUE(st.error().SameAs(*c.want)) << c.what << ": " << st.error().Text();
    }
  }
  EXPECT_EQ(ErrMockNameTooLong.Text(), "имя мока длиннее 128 символов");
  EXPECT_EQ(ErrMockDelayInvalid.Text(), "задержка ответа должна быть от 0 до 60000 мс");
  // A normalised lower-case method passes.
  Rule lower = ValidRule();
  lower.match.method = "get";
  EXPECT_TRUE(lower.Normalize().Validate().has_value());
  Rule propfind = ValidRule();
  propfind.match.method = "propfind";
  EXPECT_FALSE(propfind.Normalize().Validate().has_value());
}

TEST(MocksRuleMatch, PathPatterns) {
  struct Case {
    std::string pattern;
    std::string path;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/api/*", "/api/x", true},
      {"/api/*", "/api/x/", true},
      {"/api/*", "/api", false},
      {"/api/*", "/api/x/y", false},
      {"/api/**", "/api", true},
      {"/api/**", "/api/x", true},
      {"/api/**", "/api/x/y", true},
      {"/**", "/", true},
      {"/**", "", true},
      {"/**", "/a/b/c", true},
      {"/", "/", true},
      {"/", "", true},
      {"/", "/a", false},
      {"/API/users", "/api/users", false},
      {"/api/users", "api/users/", true},
      {"/a//b", "/a//b", true},
      {"/a//b", "/a/b", false},
      {"/a/*/b", "/a//b", true},  // "*" takes an empty inner segment
      {"/a*b", "/a*b", true},     // a star inside a segment is literal
      {"/a*b", "/axb", false},
      {"/**/x/**", "/a/b/x", true},
      {"/**/x/**", "/a/b/y", false},
      {"/a/**/**/b", "/a/b", true},
      {"/caf%C3%A9", "/caf%C3%A9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchPath(c.pattern, c.path), c.want) << c.pattern << " vs " << c.path;
  }
  // Many "**" cost no more than a table over segments: this must finish at once.
  std::string pattern;
  std::string path;
  for (int i = 0; i < 200; ++i) pattern += "/**";
  for (int i = 0; i < 200; ++i) path += "/x";
  EXPECT_FALSE(MatchPath(pattern + "/y", path));
  EXPECT_TRUE(MatchPath(pattern + "/x", path));
}

// Short requests are matched in one machine word, long ones in a table: both give the same
// answers on either side of the boundary.
TEST(MocksRuleMatch, PathsAroundSixtyFourSegments) {
  for (int n : {62, 63, 64, 65, 130}) {
    std::string path;
    std::string stars;
    for (int i = 0; i < n; ++i) {
      path += "/s" + std::to_string(i);
      stars += "/*";
    }
    const std::string last = "s" + std::to_string(n - 1);
    EXPECT_TRUE(MatchPath(path, path)) << n;
    EXPECT_TRUE(MatchPath(stars, path)) << n;
    EXPECT_FALSE(MatchPath(stars + "/*", path)) << n;
    EXPECT_FALSE(MatchPath(stars.substr(2), path)) << n;
    EXPECT_TRUE(MatchPath("/**/" + last, path)) << n;
    EXPECT_TRUE(MatchPath("/s0/**/" + last + "/**", path)) << n;
    EXPECT_FALSE(MatchPath("/**/s0/" + last, path)) << n;
    EXPECT_FALSE(MatchPath(path + "x", path)) << n;
  }
}

TEST(MocksRuleMatch, SwitchMethodAndHost) {
  Rule r = PathRule("r", "/api/**", "::1", "POST");
  EXPECT_TRUE(r.Matches("post", "[::1]:8080", "/api/x"));
  EXPECT_FALSE(r.Matches("GET", "[::1]:8080", "/api/x"));
  EXPECT_FALSE(r.Matches("POST", "::2", "/api/x"));
  r.enabled = false;
  EXPECT_FALSE(r.Matches("POST", "::1", "/api/x"));
  EXPECT_FALSE(Select({r}, "POST", "::1", "/api/x").has_value());

  Rule h = PathRule("h", "/", "example.com").Normalize();
  for (const char* host : {"EXAMPLE.com", "example.com:443", "example.com.", " example.com "}) {
    EXPECT_TRUE(h.Matches("GET", host, "/")) << host;
  }
  EXPECT_FALSE(h.Matches("GET", "www.example.com", "/"));
  Rule any = PathRule("any", "/");
  EXPECT_TRUE(any.Matches("DELETE", "whatever.test", "/"));
}

TEST(MocksRuleSelect, RanksThenNamesThenOrder) {
  EXPECT_EQ(PathRule("a", "/api/users").Specificity(), 1016);
  EXPECT_EQ(PathRule("a", "/api/*").Specificity(), 12);
  EXPECT_EQ(PathRule("a", "/api/**").Specificity(), 8);
  EXPECT_EQ(PathRule("a", "/**").Specificity(), 0);
  EXPECT_EQ(PathRule("a", "/api/users", "h", "GET").Specificity(), 1019);
  EXPECT_EQ(PathRule("a", "/a*b").Specificity(), 8);

  const std::vector<Rule> rules = {PathRule("star", "/api/*"), PathRule("exact", "/api/users")};
  auto won = Select(rules, "GET", "h", "/api/users");
  ASSERT_TRUE(won.has_value());
  EXPECT_EQ(won->name, "exact");
  EXPECT_EQ(rules[0].name, "star");  // input order kept

  const std::vector<Rule> hosted = {PathRule("hosted", "/**", "h"), PathRule("plain", "/api/*")};
  EXPECT_EQ(Select(hosted, "GET", "h", "/api/x")->name, "plain");

  const std::vector<Rule> names = {PathRule("Beta", "/x"), PathRule("alpha", "/x")};
  EXPECT_EQ(Select(names, "GET", "h", "/x")->name, "alpha");
  const std::vector<Rule> cyrillic = {PathRule("Бета", "/x"), PathRule("альфа", "/x")};
  EXPECT_EQ(Select(cyrillic, "GET", "h", "/x")->name, "альфа");
  // Full case folding: "İ" folds to "i" and a combining dot, which sorts after "s".
  for (const auto& order :
       {std::vector<Rule>{PathRule("İstanbul", "/x"), PathRule("istanbul", "/x")},
        std::vector<Rule>{PathRule("istanbul", "/x"), PathRule("İstanbul", "/x")}}) {
    EXPECT_EQ(Select(order, "GET", "h", "/x")->name, "istanbul");
  }

  Rule first = PathRule("same", "/x");
  first.id = ID("first");
  Rule second = PathRule("SAME", "/x");
  second.id = ID("second");
  EXPECT_EQ(Select({first, second}, "GET", "h", "/x")->id.String(), "first");
  EXPECT_EQ(Select({second, first}, "GET", "h", "/x")->id.String(), "second");
  EXPECT_FALSE(Select({first}, "GET", "h", "/y").has_value());
}

TEST(MocksRuleResponse, ContentTypeIgnoresCase) {
  Response resp;
  EXPECT_EQ(resp.ContentType(), "");
  resp.headers = {{"X-A", "1"}, {"content-TYPE", "text/plain"}, {"Content-Type", "later"}};
  EXPECT_EQ(resp.ContentType(), "text/plain");
}

TEST(MocksRewriteBaseURLs, ReplacesOnlyWholeHosts) {
  const std::string b = "api.example.com";
  struct Case {
    std::string in;
    std::vector<std::string> bases;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"https://" + b + "/users?x=1", {b}, "{{baseUrl}}/users?x=1"},
      {"HTTP://API.EXAMPLE.COM", {b}, "{{baseUrl}}"},
      {"https://" + b + ".cdn/a", {b}, "https://" + b + ".cdn/a"},
      // Another port of the host is another server.
      {"http://" + b + ":8080/a", {b}, "http://" + b + ":8080/a"},
      {"http://" + b + ":8080/a", {b + ":8080"}, "{{baseUrl}}/a"},
      {"http://" + b + ":80801/a", {b + ":8080"}, "http://" + b + ":80801/a"},
      {"http://" + b + ":8080:1", {b + ":8080"}, "http://" + b + ":8080:1"},
      {R"({"u":"https:\/\/api.example.com\/v1"})", {b}, R"({"u":"{{baseUrl}}\/v1"})"},
      {"a http://" + b + " b https://" + b + "x c https://" + b + "/",
       {b},
       "a {{baseUrl}} b https://" + b + "x c {{baseUrl}}/"},
      {"ftp://" + b + "/", {b}, "ftp://" + b + "/"},
      {"https://apixexample.com/", {b}, "https://apixexample.com/"},  // "." is literal
      {"https://" + b + "/", {}, "https://" + b + "/"},
      {"https://" + b + "/", {"  ", ""}, "https://" + b + "/"},
      {"https://" + b + "/", {" " + b + " "}, "{{baseUrl}}/"},
      {"https://a.test/ https://b.test/", {"a.test", "b.test"}, "{{baseUrl}}/ {{baseUrl}}/"},
      {"https://пример.рф/путь", {"ПРИМЕР.РФ"}, "{{baseUrl}}/путь"},
      {"https://" + b + "ё", {b}, "{{baseUrl}}ё"},
      {"https://" + b + "\xff", {b}, "{{baseUrl}}\xff"},
      {"x https://" + b, {"bad\xff"}, "x https://" + b},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteBaseURLs(c.in, c.bases), c.want) << c.in;
}

}  // namespace
}  // namespace vantrell::domain::mocks
