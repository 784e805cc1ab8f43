#include "internal/platform/curl/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrell::platform::curl {
namespace {

constexpr std::string_view kJoin = " \\\n  ";

std::string Lines(std::vector<std::string> parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kJoin;
    out += parts[i];
  }
  return out;
}

RenderInput Input(std::string method, std::string body = "") {
  RenderInput in;
  in.method = std::move(method);
  in.url = "http://h:8080/a";
  in.body = std::move(body);
  return in;
}

TEST(RenderTest, TheDocumentedPutWithOptions) {
  RenderInput in = Input("PUT");
  in.url = "http://localhost:8080/a";
  in.headers = {{"User-Agent", "Vantrell/0.9.0"}, {"X", "it's"}};
  in.insecure = true;
  in.follow_redirects = true;
  in.seconds = 1.5;
  EXPECT_EQ(Render(in),
            "curl 'http://localhost:8080/a' \\\n  -X PUT \\\n  -H 'User-Agent: Vantrell/0.9.0' "
            "\\\n  -H 'X: it'\\''s' \\\n  -k \\\n  -L \\\n  --max-time 1.5");
}

TEST(RenderTest, MethodPart) {
  struct Case {
    const char* method;
    const char* body;
    const char* body_file;
    const char* part;  // nullptr: no method part
  } cases[] = {
      {"GET", "", "", nullptr},      {"", "", "", nullptr},        {" get ", "", "", nullptr},
      {"GET", "x", "", "-X GET"},    {"POST", "x", "", nullptr},   {"POST", "", "/f", nullptr},
      {"POST", "", "", "-X POST"},   {"put", "", "", "-X PUT"},    {"DELETE", "", "", "-X DELETE"},
      {"M-1_X", "", "", "-X M-1_X"}, {"a b", "", "", "-X 'A B'"},  {"HEAD", "", "", "-I"},
      {"head", "", "", "-I"},        {"HEAD", "x", "", "-X HEAD"}, {"HEAD", "", "/f", "-X HEAD"},
      {"ЖУК", "", "", "-X 'ЖУК'"},
  };
  for (const auto& c : cases) {
    RenderInput in = Input(c.method, c.body);
    in.body_file = c.body_file;
    std::string text = Render(in);
    std::vector<std::string> parts = {"curl 'http://h:8080/a'"};
    if (c.part != nullptr) parts.push_back(c.part);
    if (*c.body_file != 0) {
      parts.push_back(std::string("--data-binary @'") + c.body_file + "'");
    } else if (*c.body != 0) {
      parts.push_back(std::string("--data-raw '") + c.body + "'");
    }
    EXPECT_EQ(text, Lines(parts)) << c.method;
  }
}

TEST(RenderTest, HeaderParts) {
  RenderInput in = Input("GET");
  in.headers = {
      {"content-length", "3"},
      {"Connection", "close"},
      {"Keep-Alive", "1"},
      {"Proxy-Connection", "x"},
      {"Proxy-Authorization", "Basic x"},
      {"Transfer-Encoding", "chunked"},
      {"TE", "trailers"},
      {"Upgrade", "h2c"},
      {"host", "H:8080"},
      {"Accept-Encoding", "gzip"},
      {"X-Quote", "a'b"},
      {"X-Empty", ""},
      {"Host", "other:1"},
      {"X-Ru", "привет"},
      {"X-Two", "1"},
      {"X-Two", "2"},
  };
  // A captured request's hop-by-hop headers stay with its connection to the proxy.
  EXPECT_EQ(Render(in), Lines({"curl 'http://h:8080/a'", "-H 'X-Quote: a'\\''b'", "-H 'X-Empty;'",
                               "-H 'Host: other:1'", "-H 'X-Ru: привет'", "-H 'X-Two: 1'",
                               "-H 'X-Two: 2'", "--compressed"}));
  // The client's own send carries them, and so does its command.
  in.client_send = true;
  EXPECT_EQ(Render(in),
            Lines({"curl 'http://h:8080/a'", "-H 'Connection: close'", "-H 'Keep-Alive: 1'",
                   "-H 'Proxy-Connection: x'", "-H 'Proxy-Authorization: Basic x'",
                   "-H 'Transfer-Encoding: chunked'", "-H 'TE: trailers'", "-H 'Upgrade: h2c'",
                   "-H 'Accept-Encoding: gzip'", "-H 'X-Quote: a'\\''b'", "-H 'X-Empty;'",
                   "-H 'Host: other:1'", "-H 'X-Ru: привет'", "-H 'X-Two: 1'", "-H 'X-Two: 2'"}));
  in.client_send = false;
  // An address that does not parse has no host, so any named Host stays.
  in.url = "not a url";
  in.headers = {{"Host", "h"}};
  EXPECT_EQ(Render(in), Lines({"curl 'not a url'", "-H 'Host: h'"}));
}

TEST(RenderTest, BodyParts) {
  struct Case {
    const char* name;
    std::string body;
    std::string part;
  } cases[] = {
      {"text with tab and line feeds", "a\tb\nc\r\n", "--data-raw 'a\tb\nc\r\n'"},
      {"a quote inside text", "it's", "--data-raw 'it'\\''s'"},
      {"Cyrillic text", "{\"к\": 1}", "--data-raw '{\"к\": 1}'"},
      {"a zero byte", std::string("a\0b", 3), "--data-binary $'a\\x00b'"},
      {"invalid UTF-8 and controls",
       "a\x01\xff"
       "b",
       "--data-binary $'a\\x01\\xffb'"},
      {"every non-ASCII byte escaped", "ж\x01", "--data-binary $'\\xd0\\xb6\\x01'"},
      {"a leading @ names no file", "@\x01", "--data-raw $'@\\x01'"},
      {"printable with a leading @", "@etc/passwd", "--data-raw '@etc/passwd'"},
      {"backslash and quote escaped", "\\'\x7f\x1b", "--data-binary $'\\\\\\'\\x7f\\x1b'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(Input("POST", c.body)), Lines({"curl 'http://h:8080/a'", c.part})) << c.name;
  }
  RenderInput in = Input("POST", "ignored");
  in.body_file = "/w/.vantrell/bodies/it's.bin";
  EXPECT_EQ(Render(in),
            Lines({"curl 'http://h:8080/a'", "--data-binary @'/w/.vantrell/bodies/it'\\''s.bin'"}));
}

TEST(RenderTest, GlobsDotSegmentsAndForms) {
  RenderInput in = Input("GET");
  in.url = "http://h/api/[v2]/{draft}";
  EXPECT_EQ(Render(in), Lines({"curl 'http://h/api/[v2]/{draft}'", "-g"}));
  in.url = "http://h/a/./b/../c?x=/../";
  EXPECT_EQ(Render(in), Lines({"curl 'http://h/a/./b/../c?x=/../'", "--path-as-is"}));
  in.url = "http://h/a/b..c/.d?x=..";
  EXPECT_EQ(Render(in), Lines({"curl 'http://h/a/b..c/.d?x=..'"}));

  in = Input("POST");
  in.form = {{"a", "1"}, {"f", "@etc/passwd"}, {"t", "x;type=text/html"}, {"q", "\"q\""}};
  in.form_type = "multipart/form-data; boundary=B";
  in.headers = {{"Content-Type", "multipart/form-data; boundary=B"}, {"X-A", "1"}};
  in.body = "ignored";
  EXPECT_EQ(Render(in), Lines({"curl 'http://h:8080/a'", "-H 'X-A: 1'", "-F 'a=1'",
                               "--form-string 'f=@etc/passwd'",
                               "--form-string 't=x;type=text/html'", "--form-string 'q=\"q\"'"}));
}

TEST(RenderTest, AClientSendStatesItsEmptyBodyAndItsMissingType) {
  RenderInput in = Input("PUT");
  in.client_send = true;
  EXPECT_EQ(Render(in), Lines({"curl 'http://h:8080/a'", "-X PUT", "-H 'Content-Type:'",
                               "--data-binary ''", "--compressed"}));
  in = Input("GET");
  in.client_send = true;
  EXPECT_EQ(Render(in), Lines({"curl 'http://h:8080/a'", "--compressed"}));
}

TEST(RenderTest, TimeLimits) {
  struct Case {
    double seconds;
    const char* part;
  } cases[] = {{30, "--max-time 30"},
               {1.5, "--max-time 1.5"},
               {0.0001, "--max-time 0.0001"},
               {1e21, "--max-time 1000000000000000000000"},
               {0, nullptr},
               {-1, nullptr}};
  for (const auto& c : cases) {
    RenderInput in = Input("GET");
    in.seconds = c.seconds;
    std::vector<std::string> parts = {"curl 'http://h:8080/a'"};
    if (c.part != nullptr) parts.push_back(c.part);
    EXPECT_EQ(Render(in), Lines(parts)) << c.seconds;
  }
}

TEST(RenderTest, ZeroByteWarning) {
  EXPECT_EQ(ZeroByteWarning(Input("POST", std::string("a\0b", 3))),
            "Тело запроса содержит нулевые байты — команда передаёт его только до первого из них.");
  EXPECT_EQ(ZeroByteWarning(Input("POST", "a\x01")), std::nullopt);
  RenderInput in = Input("POST", std::string(1, '\0'));
  in.body_file = "/f";
  EXPECT_EQ(ZeroByteWarning(in), std::nullopt);
}

}  // namespace
}  // namespace vantrell::platform::curl
