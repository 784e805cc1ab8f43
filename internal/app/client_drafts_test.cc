#include "internal/app/client_drafts.h"

#include <gtest/gtest.h>

namespace vantrell::app {
namespace {

namespace apiclient = domain::apiclient;
namespace traffic = domain::traffic;

std::string Pairs(const std::vector<apiclient::KeyValue>& pairs) {
  std::string out;
  for (const auto& kv : pairs) out += kv.key + "=" + kv.value + (kv.enabled ? ";" : "!;");
  return out;
}

TEST(AppClientDrafts, QueryPairsFollowTheWrittenOrder) {
  struct Case {
    std::string query, want;
  } cases[] = {
      {"", ""},
      {"x=1&x=2", "x=1;x=2;"},
      {"b=%20x&a=1&b=2", "b= x;a=1;b=2;"},
      {"flag&=skip&a+b=c+d", "flag=;a b=c d;"},
      {"a=%zz&b=1", ""},  // one bad escape: nothing at all
      {"a=1;b=2", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Pairs(QueryPairs(c.query)), c.want) << c.query;
}

TEST(AppClientDrafts, BodiesByTheirMediaKind) {
  struct Case {
    std::string bytes, kind, content_type, mode, text, form;
  } cases[] = {
      {"", "json", "", "none", "", ""},
      {R"({"a":1})", "json", "", "json", R"({"a":1})", ""},
      {"<a/>", "xml", "", "xml", "<a/>", ""},
      {"hi", "text", "", "text", "hi", ""},
      {"<p>", "html", "", "text", "<p>", ""},
      {"a=1&b=2", "form", "application/X-WWW-Form-Urlencoded", "form", "", "a=1;b=2;"},
      {"--x--", "form", "multipart/form-data; boundary=x", "text", "--x--", ""},
      {"\x89PNG", "image", "image/png", "none", "", ""},
  };
  for (const auto& c : cases) {
    apiclient::Body b = ImportBody(c.bytes, c.kind, c.content_type);
    EXPECT_EQ(b.mode, c.mode) << c.kind;
    EXPECT_EQ(b.text, c.text) << c.kind;
    EXPECT_EQ(Pairs(b.form), c.form) << c.kind;
  }
}

TEST(AppClientDrafts, RequestFromACapturedExchange) {
  traffic::Detail d;
  d.method = "POST";
  d.scheme = "http";
  d.host = "127.0.0.1:8080";
  d.path = "/v1/users?x=1&x=2";
  d.request_headers = {{"Host", {"127.0.0.1:8080"}},
                       {"Content-Length", {"7"}},
                       {"Accept-Encoding", {"gzip"}},
                       {"User-Agent", {"curl"}},
                       {"accept", {"*/*"}},
                       {"Content-Type", {"application/json"}},
                       {"X-B", {"2", "1"}}};
  d.request_body = R"({"a":1})";
  d.request_kind = "json";
  apiclient::Request r = RequestFromDetail(d);
  EXPECT_EQ(r.id.size(), 36u);
  EXPECT_EQ(r.name, "POST users");
  EXPECT_EQ(r.url, "http://127.0.0.1:8080/v1/users");
  EXPECT_EQ(Pairs(r.query), "x=1;x=2;");
  EXPECT_EQ(Pairs(r.headers),
            "accept=*/*;Content-Type=application/json;User-Agent=curl;X-B=2;X-B=1;");
  EXPECT_EQ(r.body.mode, "json");
  EXPECT_EQ(r.auth.type, "none");
  EXPECT_EQ(r.settings, (apiclient::Settings{30000, true, false}));
}

TEST(AppClientDrafts, EnsureFoldersMakesOneFolderPerSegmentButTheLast) {
  std::vector<std::string> made;
  FolderEnsurer ensure = [&made](std::string_view parent, std::string_view name) {
    std::string path =
        parent.empty() ? std::string(name) : std::string(parent) + "/" + std::string(name);
    made.push_back(path);
    return base::Result<std::string>(path);
  };
  EXPECT_EQ(*EnsureFolders(ensure, "host", "/v1/users/42?x=1"), "host/v1/users");
  EXPECT_EQ(made, (std::vector<std::string>{"host/v1", "host/v1/users"}));
  EXPECT_EQ(*EnsureFolders(ensure, "host", "/health"), "host");
  EXPECT_EQ(*EnsureFolders(ensure, "host", "/"), "host");
  FolderEnsurer failing = [](std::string_view, std::string_view) {
    return base::Result<std::string>(base::Fail("нет"));
  };
  EXPECT_FALSE(EnsureFolders(failing, "host", "/a/b"));
}

}  // namespace
}  // namespace vantrell::app
