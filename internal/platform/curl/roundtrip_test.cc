// Commands rendered from saved requests, run by the real curl through bash against a local
// echo server, deliver what the request executor delivers; and the same commands read back
// and sent deliver it again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/base/process.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/platform/curl/draft_body.h"
#include "internal/platform/curl/parse.h"
#include "internal/platform/curl/render.h"
#include "internal/platform/curl/words.h"
#include "internal/requester/build.h"
#include "internal/requester/dynamic.h"
#include "internal/requester/executor.h"
#include "internal/testing/upstream.h"

namespace vantrell::platform::curl {
namespace {

namespace apiclient = domain::apiclient;

constexpr std::string_view kUserAgent = "Vantrell/0.9.0";

apiclient::KeyValue KV(std::string k, std::string v) { return Pair(std::move(k), std::move(v)); }

// What the client's scenarios render for a request: the built request, header names in byte
// order with all their values, and the request's own settings.
struct Rendered {
  std::string command;
  std::vector<std::string> header_names;  // every header the build produced
};

Rendered RenderFor(const apiclient::Request& request) {
  apiclient::Resolver resolver({}, &requester::Dynamic);
  auto built = requester::Build(base::Context::Background(), resolver, kUserAgent, request);
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().Text());
  if (!built) return {};
  apiclient::Request n = request.Normalize();
  RenderInput in;
  in.method = built->request.method;
  in.url = built->request.url.String();
  Rendered out;
  for (const auto& [name, values] : built->request.headers) {
    out.header_names.push_back(name);
    for (const auto& v : values) in.headers.push_back({name, v});
  }
  if (built->multipart && !built->form_fields.empty()) {
    for (const auto& f : built->form_fields) in.form.push_back({f.name, f.value});
    in.form_type = built->body_type;
  } else {
    in.body = built->body;
  }
  in.insecure = n.settings.insecure_tls;
  in.follow_redirects = n.settings.follow_redirects;
  in.seconds = static_cast<double>(n.settings.timeout_ms) / 1000;
  in.client_send = true;
  out.command = Render(in);
  return out;
}

std::string WithoutBoundary(std::string text, const testing::ReceivedRequest& r) {
  std::string type = r.Header("Content-Type");
  size_t at = type.find("boundary=");
  if (at == std::string::npos) return text;
  std::string boundary = type.substr(at + 9);
  for (size_t pos = text.find(boundary); pos != std::string::npos; pos = text.find(boundary, pos)) {
    text.replace(pos, boundary.size(), "B");
  }
  return text;
}

void ExpectSame(const testing::ReceivedRequest& want, const testing::ReceivedRequest& got,
                const std::vector<std::string>& names, const std::string& what) {
  EXPECT_EQ(got.method, want.method) << what;
  EXPECT_EQ(got.target, want.target) << what;
  EXPECT_EQ(WithoutBoundary(got.body, got), WithoutBoundary(want.body, want)) << what;
  for (const auto& name : names) {
    EXPECT_TRUE(got.Has(name)) << what << ": " << name;
    EXPECT_EQ(WithoutBoundary(got.Header(name), got), WithoutBoundary(want.Header(name), want))
        << what << ": " << name;
  }
}

apiclient::Request Saved(std::string method, std::string url) {
  apiclient::Request r;
  r.name = "r";
  r.method = std::move(method);
  r.url = std::move(url);
  r.settings.timeout_ms = 10000;
  return r;
}

TEST(CurlRoundTripTest, RealCurlSendsWhatTheClientSends) {
  testing::Upstream upstream;
  std::string echo = upstream.Base() + "/echo";
  std::vector<apiclient::Request> requests;
  {
    auto r = Saved("GET", echo);
    r.query = {KV("q", "a b"), KV("ж", "1")};
    r.headers = {KV("X-Note", "it's привет")};
    requests.push_back(r);
  }
  {
    auto r = Saved("POST", echo);
    r.body.mode = "json";
    r.body.text = "{\"a\": \"it's \\\"q\\\"\",\n \"b\": 1}\n";
    requests.push_back(r);
  }
  {
    auto r = Saved("PUT", echo);
    r.body.mode = "text";
    r.body.text =
        "a\tb\x01"
        "c";
    requests.push_back(r);
  }
  {
    auto r = Saved("POST", echo);
    r.body.mode = "form";
    r.body.form = {KV("b", "2 3"), KV("a", "&=")};
    requests.push_back(r);
  }
  {
    auto r = Saved("POST", echo);
    r.body.mode = "multipart";
    r.body.form = {KV("k1", "v1"), KV("k2", "в'2")};
    requests.push_back(r);
  }
  {
    auto r = Saved("GET", echo);
    r.auth.type = "basic";
    r.auth.username = "alice";
    r.auth.password = "p:'w";
    requests.push_back(r);
  }
  {
    auto r = Saved("GET", echo);
    r.auth.type = "apikey";
    r.auth.key = "api_key";
    r.auth.value = "s e'cret";
    r.auth.in = "query";
    requests.push_back(r);
  }
  {
    auto r = Saved("GET", echo);
    r.headers = {KV("X-Empty", ""), KV("Host", "other.test:81")};
    requests.push_back(r);
  }
  requests.push_back(Saved("HEAD", echo));

  requester::Executor executor(std::string(kUserAgent), 0);
  size_t seen = 0;
  for (const auto& request : requests) {
    Rendered rendered = RenderFor(request);
    std::string what = rendered.command;
    ASSERT_FALSE(rendered.header_names.empty()) << what;
    auto [ctx, cancel] =
        base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
    auto ran = base::Run(ctx, {"bash", "-c", rendered.command + " -s -o /dev/null"});
    ASSERT_TRUE(ran.has_value()) << what;
    EXPECT_EQ(ran->exit_code, 0) << what << "\n" << ran->output;
    ASSERT_TRUE(upstream.WaitForRequests(++seen)) << what;
    testing::ReceivedRequest by_curl = upstream.Last();

    auto sent = executor.Execute(ctx, request, {}, nullptr);
    ASSERT_TRUE(sent.has_value()) << what;
    ASSERT_TRUE(upstream.WaitForRequests(++seen)) << what;
    testing::ReceivedRequest by_client = upstream.Last();
    ExpectSame(by_client, by_curl, rendered.header_names, what);

    // Read back, the command gives a request that sends the same again.
    auto imported = ParseCurl(rendered.command);
    ASSERT_TRUE(imported.has_value()) << what;
    EXPECT_TRUE(imported->warnings.empty()) << what;
    auto resent = executor.Execute(ctx, imported->request, {}, nullptr);
    ASSERT_TRUE(resent.has_value()) << what;
    ASSERT_TRUE(upstream.WaitForRequests(++seen)) << what;
    ExpectSame(by_client, upstream.Last(), rendered.header_names, what + " (imported)");
  }
}

TEST(CurlRoundTripTest, BinaryBodiesArriveByteForByte) {
  testing::Upstream upstream;
  std::string body(
      "a\x01\xff"
      "b@\\'\n",
      8);
  for (std::string data : {body, "@" + body}) {
    RenderInput in;
    in.method = "POST";
    in.url = upstream.Base() + "/echo";
    in.body = data;
    std::string command = Render(in);
    auto [ctx, cancel] =
        base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
    auto ran = base::Run(ctx, {"bash", "-c", command + " -s -o /dev/null"});
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->exit_code, 0) << command << "\n" << ran->output;
    ASSERT_TRUE(upstream.WaitForRequests(data == body ? 1 : 2));
    EXPECT_EQ(upstream.Last().body, data) << command;
  }
}

TEST(CurlRoundTripTest, AnsiQuotedTextsReadAsBashReadsThem) {
  const char* texts[] = {
      R"($'{"msg":"Hello\041"}')",
      R"($'\a\b\e\E\f\n\r\t\v\\\'\"\?')",
      R"($'\cA\cz\c?\c[x')",
      R"($'\x41\x4g\xg\x')",
      R"($'\u00e9\u263A\U0001F600\u\U')",
      R"($'\101\0101\7\777\8')",
      R"($'a\zb\qc')",
      R"($'cut\0here'after)",
      R"($'also\x00cut'!)",
      R"(pre$'\t'"mid"'end')",
  };
  for (const char* text : texts) {
    auto ran =
        base::Run(base::Context::Background(), {"bash", "-c", std::string("printf %s ") + text});
    ASSERT_TRUE(ran.has_value()) << text;
    bool cut = false;
    auto words = ShellWords(std::string("curl ") + text, &cut);
    ASSERT_TRUE(words.has_value()) << text;
    ASSERT_EQ(words->size(), 2u) << text;
    EXPECT_EQ((*words)[1], ran->output) << text;
  }
}

// A command as real tools write it (browsers' "copy as cURL", shell history) and the request
// it must import to.
struct RealCommand {
  std::string name;
  std::string command;
  std::string method;
  std::string url;
  std::vector<apiclient::KeyValue> query;
  std::vector<apiclient::KeyValue> headers;
  std::string mode;
  std::string text;
  std::vector<apiclient::KeyValue> form;
  std::vector<std::string> warned;  // a piece of each warning, in order
  bool follow = false;              // curl follows redirects only with -L
};

// The request as it goes out: what the client would send for it.
struct Wire {
  std::string method, url, body;
  std::map<std::string, std::vector<std::string>> headers;
};

Wire WireOf(const apiclient::Request& r) {
  apiclient::Resolver resolver({}, &requester::Dynamic);
  auto built = requester::Build(base::Context::Background(), resolver, kUserAgent, r);
  EXPECT_TRUE(built.has_value()) << r.url << ": " << (built ? "" : built.error().Text());
  if (!built) return {};
  Wire w{built->request.method, built->request.url.String(), built->body, {}};
  for (const auto& [name, values] : built->request.headers) w.headers[name] = values;
  return w;
}

TEST(CurlRoundTripTest, RealCommandsImportToTheirRequestAndSurviveExportAndImport) {
  const std::vector<RealCommand> cases = {
      {"chrome, copy as cURL (bash)",
       "curl 'https://api.example.test/v1/orders?page=2&q=a%20b' \\\n"
       "  -H 'accept: application/json, text/plain, */*' \\\n"
       "  -H 'accept-language: ru-RU,ru;q=0.9' \\\n"
       "  -H 'authorization: Bearer eyJhbGciOi.x.y' \\\n"
       "  -H 'content-type: application/json' \\\n"
       "  -b 'session=abc; theme=dark' \\\n"
       "  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64)' \\\n"
       "  --data-raw $'{\"note\":\"it\\'s ok\",\"mark\":\"\\u2713\"}' \\\n"
       "  --compressed",
       "POST",
       "https://api.example.test/v1/orders?page=2&q=a%20b",
       {},
       {KV("accept", "application/json, text/plain, */*"), KV("accept-language", "ru-RU,ru;q=0.9"),
        KV("authorization", "Bearer eyJhbGciOi.x.y"), KV("content-type", "application/json"),
        KV("user-agent", "Mozilla/5.0 (X11; Linux x86_64)"),
        KV("Cookie", "session=abc; theme=dark")},
       "json",
       "{\"note\":\"it's ok\",\"mark\":\"✓\"}"},
      {"firefox, a form PUT",
       "curl 'http://localhost:8080/api/items' -X PUT -H 'Accept: */*' -H 'Content-Type: "
       "application/x-www-form-urlencoded' --data-raw 'a=1&b=two+words'",
       "PUT",
       "http://localhost:8080/api/items",
       {},
       {KV("Accept", "*/*"), KV("Content-Type", "application/x-www-form-urlencoded")},
       "form",
       "",
       {KV("a", "1"), KV("b", "two words")}},
      {"history: --noproxy takes its value, not the address",
       "curl -sS --noproxy '*' -u admin:s3cret https://x.test/real",
       "GET",
       "https://x.test/real",
       {},
       {},
       "none",
       "",
       {},
       {"--noproxy"}},
      {"options of proxies, signatures and sockets keep their values",
       "curl --proxy-header 'X-P: 1' --aws-sigv4 'aws:amz:us-east-1:execute-api' --unix-socket "
       "/run/docker.sock --expand-url http://ignored.test/ http://localhost/v1.43/containers/json",
       "GET",
       "http://localhost/v1.43/containers/json",
       {},
       {},
       "none",
       "",
       {},
       {"--proxy-header", "--aws-sigv4", "--unix-socket", "--expand-url"}},
      {"bash escapes in the body",
       "curl -X POST https://h.test/hook -H 'Content-Type: application/json' -d "
       "$'{\"msg\":\"Hello\\041\"}'",
       "POST",
       "https://h.test/hook",
       {},
       {KV("Content-Type", "application/json")},
       "json",
       "{\"msg\":\"Hello!\"}"},
      {"control escapes in a text body",
       "curl https://h.test/t -H 'Content-Type: text/plain' --data-binary "
       "$'\\a\\e\\cZ\\x41\\u00e9\\U0001F600\\101\\z'",
       "POST",
       "https://h.test/t",
       {},
       {KV("Content-Type", "text/plain")},
       "text",
       "\a\x1b\x1a"
       "A\xc3\xa9\xf0\x9f\x98\x80"
       "A\\z"},
      {"form fields with a type and a quoted value",
       "curl https://h.test/up -F 'meta={\"a\":1};type=application/json' -F 'name=\"x;y\"'",
       "POST",
       "https://h.test/up",
       {},
       {},
       "multipart",
       "",
       {KV("meta", "{\"a\":1}"), KV("name", "x;y")},
       {"application/json"}},
      {"headers from a file are named",
       "curl -H @headers.txt -H 'X-A: 1' https://h.test/",
       "GET",
       "https://h.test/",
       {},
       {KV("X-A", "1")},
       "none",
       "",
       {},
       {"headers.txt"}},
      {"bytes that are not UTF-8",
       "curl --data-binary $'\\xff\\xfe' -H 'Content-Type: application/octet-stream' "
       "http://h.test/bin",
       "POST",
       "http://h.test/bin",
       {},
       {KV("Content-Type", "application/octet-stream")},
       "text",
       "\xff\xfe",
       {},
       {"UTF-8"}},
      {"an Accept-Encoding of its own stays",
       "curl 'http://127.0.0.1:9/x' --compressed -H 'Accept-Encoding: br' -L",
       "GET",
       "http://127.0.0.1:9/x",
       {},
       {KV("Accept-Encoding", "br")},
       "none",
       "",
       {},
       {},
       true},
      {"no redirects",
       "curl --max-redirs 0 https://h.test/r",
       "GET",
       "https://h.test/r",
       {},
       {},
       "none",
       "",
       {},
       {},
       false},
  };
  for (const RealCommand& c : cases) {
    auto got = ParseCurl(c.command);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    const apiclient::Request& r = got->request;
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.url, c.url) << c.name;
    EXPECT_EQ(r.query, c.query) << c.name;
    EXPECT_EQ(r.headers, c.headers) << c.name;
    EXPECT_EQ(r.body.mode, c.mode) << c.name;
    EXPECT_EQ(r.body.text, c.text) << c.name;
    EXPECT_EQ(r.body.form, c.form) << c.name;
    EXPECT_EQ(r.settings.follow_redirects, c.follow) << c.name;
    ASSERT_EQ(got->warnings.size(), c.warned.size())
        << c.name << ": " << ::testing::PrintToString(got->warnings);
    for (size_t i = 0; i < c.warned.size(); ++i) {
      EXPECT_NE(got->warnings[i].find(c.warned[i]), std::string::npos)
          << c.name << ": " << got->warnings[i];
    }

    // Exported and read back, the command gives a request that sends the same.
    Wire first = WireOf(r);
    Rendered rendered = RenderFor(r);
    auto again = ParseCurl(rendered.command);
    ASSERT_TRUE(again.has_value()) << c.name << ": " << rendered.command;
    Wire second = WireOf(again->request);
    EXPECT_EQ(second.method, first.method) << rendered.command;
    EXPECT_EQ(second.url, first.url) << rendered.command;
    if (c.mode == "multipart") {
      // each build draws its own boundary, so the type and the body differ by it alone
      EXPECT_TRUE(second.headers.at("Content-Type").at(0).starts_with("multipart/form-data"));
      first.headers.erase("Content-Type");
      second.headers.erase("Content-Type");
      second.body = first.body;
    }
    EXPECT_EQ(second.headers, first.headers) << rendered.command;
    EXPECT_EQ(second.body, first.body) << rendered.command;
    EXPECT_EQ(again->request.settings, r.settings) << rendered.command;
    // the exported command of the imported one is the same command
    EXPECT_EQ(RenderFor(again->request).command, rendered.command) << c.name;
  }
}

}  // namespace
}  // namespace vantrell::platform::curl
