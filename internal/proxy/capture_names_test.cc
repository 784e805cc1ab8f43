// Capture patterns typed in native script intercept the hosts clients send in ASCII form:
// real curl turns "тест.test" into "xn--e1aybc.test" before it reaches the proxy.
#include <gtest/gtest.h>

#include "internal/domain/workspace/capture.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"

namespace vantrell::proxy::capture_names {
namespace {

using namespace testing;  // NOLINT

class CaptureNamesTest : public ProxyFixture {};

TEST_F(CaptureNamesTest, APatternInNativeScriptInterceptsWhatCurlSends) {
  auto rules =
      domain::workspace::CaptureRules{"include", {"тест.test", "*.пример.test"}}.Normalize();
  ASSERT_TRUE(rules) << rules.error().Text();
  TestCa upstream_ca;
  TestCa proxy_ca;
  auto leaf = upstream_ca.issuer->ForNames(std::vector<std::string>{"api.xn--e1afmkfd.test"});
  ASSERT_TRUE(leaf.has_value());
  Upstream plain;
  Upstream tls((*leaf)->ServerContext());
  Recorder recorder;
  Options o;
  o.address = "127.0.0.1";
  o.sink = recorder.Sink();
  o.issuer = proxy_ca.issuer;
  o.upstream_tls = TlsSettings{upstream_ca.authority->CertificatePEM()};
  o.intercept = [rules = *rules](std::string_view host) { return rules.Intercepts(host); };
  o.resolver = MapResolver({{"xn--e1aybc.test", "127.0.0.1"},
                            {"api.xn--e1afmkfd.test", "127.0.0.1"},
                            {"other.test", "127.0.0.1"}});
  StartProxy(std::move(o));
  const std::string p = ":" + std::to_string(plain.port());
  EXPECT_EQ(Curl({"-x", ProxyUrl(), "http://тест.test" + p + "/hello"}).out, "hello");
  EXPECT_EQ(Curl({"-x", ProxyUrl(), "http://other.test" + p + "/hello"}).out, "hello");
  EXPECT_EQ(Curl({"--cacert", proxy_ca.pem_path, "-x", ProxyUrl(),
                  "https://api.пример.test:" + std::to_string(tls.port()) + "/hello"})
                .out,
            "hello");
  // Stopping waits for every connection, so every record has been made by then.
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  auto list = recorder.All();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].request.url->host, "xn--e1aybc.test" + p);
  EXPECT_EQ(list[1].scheme, "https");
  EXPECT_EQ(list[1].request.url->host, "api.xn--e1afmkfd.test:" + std::to_string(tls.port()));
}

}  // namespace
}  // namespace vantrell::proxy::capture_names
