// The pure wire rules: hop-by-hop headers, plain replies, request targets and failure texts.
#include <gtest/gtest.h>

#include "internal/proxy/guard.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/upstream_error.h"
#include "internal/proxy/url.h"

namespace vantrell::proxy {
namespace {

using Header = domain::traffic::Header;

TEST(Headers, HopByHopNames) {
  EXPECT_TRUE(IsHopByHop("proxy-connection"));
  EXPECT_TRUE(IsHopByHop("TE"));
  EXPECT_FALSE(IsHopByHop("X-Keep"));
  Header dst;
  ForwardHeaders(
      dst,
      Header{{"Connection", {"keep-alive, X-Keep"}}, {"X-Keep", {"1"}}, {"x-two", {"a", "b"}}});
  EXPECT_EQ(dst, (Header{{"X-Keep", {"1"}}, {"X-Two", {"a", "b"}}}));
}

TEST(Headers, FirstValueTakesTheExactNameElseTheFirstThatFolds) {
  const Header h{{"CONTENT-TYPE", {"upper"}},
                 {"Content-Length", {"1"}},
                 {"Content-Type", {}},
                 {"X-Empty", {}},
                 {"x-empty", {"kept"}},
                 {"\xE2\x84\xAA"
                  "eep-Alive",
                  {"kelvin"}},  // the Kelvin sign folds to "k"
                 {"Stra\xC3\x9F"
                  "e",
                  {"sharp"}}};
  struct Case {
    std::string_view name;
    std::string_view want;
  } cases[] = {
      {"Content-Length", "1"},
      {"content-length", "1"},
      {"content-type", "upper"},
      {"Content-Type", "upper"},
      {"Content-Encoding", ""},
      {"X-Empty", "kept"},
      {"keep-alive", "kelvin"},
      {"KEEP-ALIVE", "kelvin"},
      {"Keep-Aliv", ""},
      {"STRA\xC3\x9F"
       "E",
       "sharp"},
      {"Strasse", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstValue(h, c.name), c.want) << c.name;
}

TEST(Headers, PlainReplies) {
  EXPECT_EQ(PlainTextReply(403, "нет"),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 7\r\n\r\nнет\n");
}

TEST(Targets, ConnectAuthorityKeepsToTheDnsLimits) {
  auto labels = [](size_t n, size_t size) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? "." : "") + std::string(size, 'a');
    return out;
  };
  const std::string name253 = labels(4, 62) + ".b";  // 4 * 63 - 1 + 2
  ASSERT_EQ(name253.size(), 253u);
  struct Case {
    std::string authority;
    bool ok;
  };
  const Case cases[] = {
      {"localhost:443", true},
      {"Api.Example.TEST:8443", true},
      {"a.b.c.:443", true},
      {"[::1]:443", true},
      {"127.0.0.1:443", true},
      {name253 + ":443", true},
      {name253 + ".:443", true},
      {labels(6, 50) + ":443", false},
      {std::string(64, 'a') + ".test:443", false},
      {std::string(1000000, 'a') + ":443", false},
      {"a..b:443", false},
      {".:443", false},
      {":443", false},
      {"", false},
      {"host:99999", false},
      {"[::1:443", false},
      {"a b:443", false},
      // A tunnel needs one port from 1 to 65535, in decimal digits.
      {"127.0.0.1", false},
      {"localhost", false},
      {"[::1]", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:00000", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:+80", false},
      {"127.0.0.1:8a", false},
      {"127.0.0.1:1", true},
      {"127.0.0.1:65535", true},
      {"[::1]:00443", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckConnectAuthority(c.authority).has_value(), c.ok) << c.authority.substr(0, 80);
  }
}

TEST(Targets, TunnelStartIsToldFromTheFirstBytes) {
  struct Case {
    std::string first;
    TunnelStart kind;
  } cases[] = {
      {"", TunnelStart::kUnknown},
      {"\x16", TunnelStart::kUnknown},
      {std::string("\x16\x03\x01\x02\x00", 5), TunnelStart::kTls},
      {std::string("\x16\x02", 2), TunnelStart::kOther},
      {"G", TunnelStart::kUnknown},
      {"GET", TunnelStart::kUnknown},
      {"GET ", TunnelStart::kHttp},
      {"GET / HTTP/1.1\r\n", TunnelStart::kHttp},
      {"M-SEARCH * HTTP/1.1\r\n", TunnelStart::kHttp},
      {std::string(32, 'A') + " ", TunnelStart::kHttp},
      {std::string(33, 'A'), TunnelStart::kOther},
      {" GET", TunnelStart::kOther},
      {"1GET ", TunnelStart::kOther},
      {"PING\r\n", TunnelStart::kOther},
      {"SSH-2.0-x\r\n", TunnelStart::kOther},
      {std::string("\x00\x00", 2), TunnelStart::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyTunnelStart(c.first), c.kind) << c.first;
  }
}

TEST(Targets, RecordFormKeepsAnEmptyPath) {
  auto bare = ParseAbsoluteTarget("http://host");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->ToRecord().escaped_path, "");
  EXPECT_EQ(bare->ToRecord().host, "host");
}

TEST(UpstreamErrors, Descriptions) {
  struct Case {
    base::Error err;
    std::string text;
  } cases[] = {
      {CertificateError("unable to get local issuer certificate"),
       "сервер предъявил сертификат, которому нельзя доверять"},
      {NoSuchHost("nohost.invalid"), "узел nohost.invalid не найден"},
      {TimeoutError(), "сервер не ответил за отведённое время"},
      {NetworkError("connection reset by peer"),
       "не удалось соединиться с сервером: connection reset by peer"},
      {ErrForbiddenTarget,
       "устройствам из сети нельзя обращаться через прокси к адресам этого компьютера"},
      {OtherError(std::string(kTextClosedBeforeResponse)),
       "сервер закрыл соединение, не прислав ответ"},
      {base::Wrap("обёртка", NoSuchHost("x.test")), "узел x.test не найден"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeUpstreamError(c.err), c.text);
}

}  // namespace
}  // namespace vantrell::proxy
