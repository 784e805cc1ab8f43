// Commands rendered from saved requests, run by the real curl through bash against a local
// echo server, deliver what the request executor delivers; and the same commands read back
// and sent deliver it again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/process.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/platform/curl/draft_body.h"
#include "internal/platform/curl/parse.h"
#include "internal/platform/curl/render.h"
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
  in.body = built->body;
  in.insecure = n.settings.insecure_tls;
  in.follow_redirects = n.settings.follow_redirects;
  in.seconds = static_cast<double>(n.settings.timeout_ms) / 1000;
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

}  // namespace
}  // namespace vantrell::platform::curl
