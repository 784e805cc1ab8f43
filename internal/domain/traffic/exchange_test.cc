#include "internal/domain/traffic/exchange.h"

#include <gtest/gtest.h>

namespace vantrell::domain::traffic {
namespace {

TEST(TrafficExchange, StatusClass) {
  const struct {
    const char* state;
    int code;
    const char* want;
  } cases[] = {
      {"completed", 101, "informational"}, {"completed", 199, "informational"},
      {"completed", 200, "success"},       {"completed", 399, "redirect"},
      {"completed", 499, "client-error"},  {"completed", 500, "server-error"},
      {"completed", 999, "server-error"},  {"failed", 200, "failed"},
      {"completed", 0, "pending"},         {"pending", 0, "pending"},
  };
  for (const auto& c : cases) {
    Exchange e;
    e.state = c.state;
    if (c.code != 0) {
      e.response.emplace();
      e.response->status_code = c.code;
    }
    EXPECT_EQ(e.StatusClass(), c.want) << c.state << " " << c.code;
  }
}

TEST(TrafficExchange, HostAndPath) {
  Exchange e;
  EXPECT_EQ(e.Host(), "");
  EXPECT_EQ(e.Path(), "");
  e.request.url = Url{"http", "example.com:8080", "", "a=1"};
  EXPECT_EQ(e.Host(), "example.com:8080");
  EXPECT_EQ(e.Path(), "/?a=1");
  e.request.url->raw_query = "";
  EXPECT_EQ(e.Path(), "/");
  e.request.url->escaped_path = "/a%20b";
  EXPECT_EQ(e.Path(), "/a%20b");
}

TEST(TrafficHeader, GetIgnoresCaseAndEmptyLists) {
  Header h;
  h["Content-Type"] = {"application/json", "text/plain"};
  h["X-Empty"] = {};
  h["x-empty"] = {"later"};
  EXPECT_EQ(h.ContentType(), "application/json");
  EXPECT_EQ(h.Get("content-type"), "application/json");
  EXPECT_EQ(h.Get("X-EMPTY"), "later");
  EXPECT_EQ(h.Get("Missing"), "");
}

TEST(TrafficExchange, Summary) {
  Exchange e;
  e.id = "id-1";
  e.origin = "proxy";
  e.state = "failed";
  e.request.method = "GET";
  e.request.url = Url{"http", "h", "/p", ""};
  e.request.body.size = 5;
  e.request.body.media_type.kind = "json";
  e.failure = Failure{"upstream", "нет связи"};
  e.timing.total = std::chrono::microseconds(1500);
  Summary s = e.Summary(7);
  EXPECT_EQ(s.sequence, 7);
  EXPECT_EQ(s.host, "h");
  EXPECT_EQ(s.path, "/p");
  EXPECT_EQ(s.status_class, "failed");
  EXPECT_EQ(s.response_kind, "empty");
  EXPECT_EQ(s.response_size, 0);
  EXPECT_EQ(s.failure_message, "нет связи");
  EXPECT_DOUBLE_EQ(s.total_ms, 1.5);
  EXPECT_FALSE(s.stream.has_value());
}

}  // namespace
}  // namespace vantrell::domain::traffic
