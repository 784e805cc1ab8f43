// The device setup page, served on the proxy's own port and for the setup host.
#include <gtest/gtest.h>

#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"
#include "internal/proxy/setup_page.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT

class SetupTest : public ::testing::Test {
 protected:
  void StartProxy(std::string certificate) {
    Options o;
    o.address = "127.0.0.1";
    o.certificate = std::move(certificate);
    o.io_threads = 1;
    server = New(std::move(o));
    ASSERT_TRUE(server->Start().has_value());
    base_ = "http://127.0.0.1:" + std::to_string(server->BoundPort());
  }
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->Stop(base::Context::Background()).has_value());
    }
  }
  static std::string Body(const std::string& out) { return out.substr(out.find("\r\n\r\n") + 4); }

  TempDir dir;
  TestCa ca;
  std::unique_ptr<Server> server;
  std::string base_;
};

TEST_F(SetupTest, WithoutTheAuthorityEveryPathAnswers503) {
  StartProxy("");
  auto r = Curl({"-i", base_ + "/vantrell-ca.crt"});
  EXPECT_EQ(r.out.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("Cache-Control"), std::string::npos);
  EXPECT_EQ(Body(r.out), "Сертификат Vantrell ещё не создан\n");
}

TEST_F(SetupTest, OffersTheRootCertificate) {
  const std::string& der = ca.authority->CertificateDER();
  StartProxy(der);
  std::string file = dir / "ca.der";
  auto r = Curl({"-D", "-", "-o", file, base_ + "/vantrell-ca.crt"});
  EXPECT_NE(r.out.find("Content-Type: application/x-x509-ca-cert\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Content-Disposition: attachment; filename=\"vantrell-ca.crt\"\r\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(file), der);

  auto pem = Curl({base_ + "/vantrell-ca.pem"});
  EXPECT_EQ(pem.out.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

  std::string fingerprint = platform::certs::Fingerprint(der);
  for (std::string path : {"/", "/cert?x=1"}) {
    auto page = Curl({"-i", base_ + path});
    EXPECT_EQ(page.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path;
    EXPECT_NE(page.out.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(page.out.find(fingerprint), std::string::npos) << path;
    EXPECT_NE(page.out.find("Vantrell Root CA"), std::string::npos);
  }
  auto post = Curl({"-d", "x=1", base_ + "/"});
  EXPECT_NE(post.out.find("<title>Vantrell — сертификат для устройства</title>"),
            std::string::npos);

  auto missing = Curl({"-i", base_ + "/cert/"});
  EXPECT_EQ(missing.out.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_EQ(Body(missing.out), "Страница не найдена. Сертификат Vantrell — по адресу /\n");
  EXPECT_NE(missing.out.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);

  // Through the proxy, the setup host in any case and with a final dot.
  auto via = Curl({"-x", base_, "http://VANTRELL.Test./"});
  EXPECT_NE(via.out.find("<title>Vantrell — сертификат для устройства</title>"), std::string::npos);
}

TEST(SetupPage, HostNameAndEscaping) {
  TestCa ca;
  const std::string& der = ca.authority->CertificateDER();
  struct Case {
    std::string system;
    std::string shown;
  } cases[] = {
      {"mac.local", "«mac»"},
      {"MAC.LOCAL", "«MAC.LOCAL»"},
      {"", "«этот компьютер»"},
      {"a<b>&\"'", "«a&lt;b&gt;&amp;&#34;&#39;»"},
  };
  for (const auto& c : cases) {
    SetupReply r = ServeSetup("/", der, c.system);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(c.shown), std::string::npos) << c.system;
  }
  EXPECT_EQ(EscapeHtml(std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(IsSetupHost("vantrell.test."));
  EXPECT_TRUE(IsSetupHost("Vantrell.TEST"));
  EXPECT_FALSE(IsSetupHost("vantrell.test.."));
  EXPECT_FALSE(IsSetupHost("x.vantrell.test"));
}

}  // namespace
}  // namespace vantrell::proxy
