#include "internal/platform/updater/transport.h"

#include <gtest/gtest.h>

namespace vantrell::platform::updater {
namespace {

TEST(Transport, LoopbackHostsByTextAlone) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"LOCALHOST", false},
      {"localhost.", false},
      {"128.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::2", false},
      {"127.0.0.01", false},
      {"::1%lo", false},
      {"vantrell.test", false},
      {"", false},
      {"0177.0.0.1", false},
      {"127.1", false},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(IsLoopbackHost(host), want) << host;
}

TEST(Transport, HttpsAlwaysHttpOnlyToLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://vantrell.test/feed/", true},
      {"HTTPS://vantrell.test/feed/", true},
      {"http://localhost/feed/", true},
      {"http://127.0.0.1:8080/feed/", true},
      {"http://[::1]:9/feed/", true},
      {"http://[0:0:0:0:0:0:0:1]/feed/", true},
      {"http://[0000:0::01]:9/feed/", true},
      {"http://[0:0:0:0:0:0:0:2]/feed/", false},
      {"http://[::ffff:127.0.0.1]/", true},
      {"HTTP://127.0.0.1/", true},
      {"http://vantrell.test/feed/", false},
      {"http://LOCALHOST/", false},
      {"http://localhost./", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"http:/127.0.0.1/", false},
      {"not a url", false},
      // What libcurl would connect to differs from what Boost.URL reads.
      {"http://127.0.0.1x/feed/", false},
      {"http://127.0.0.1.example.invalid/", false},
      {"https://127.0.0.1x/feed/", false},
      {"http://127.1/", false},
      {"http://127.0.0.1\\@evil.invalid/", false},
      {"http://user@127.0.0.1/", true},
  };
  for (const auto& [url, ok] : cases) {
    auto st = CheckTransportText(url);
    EXPECT_EQ(st.has_value(), ok) << url;
    if (!st) {
      EXPECT_TRUE(st.error().SameAs(ErrInsecureURL)) << url;
    }
  }
}

TEST(Transport, ResolvesReferencesByRfc3986) {
  auto base = ParseReference("http://127.0.0.1:5/feed/stable.json").value();
  const std::pair<const char*, const char*> cases[] = {
      {"a.tar.gz", "http://127.0.0.1:5/feed/a.tar.gz"},
      {"../up/a.tar.gz", "http://127.0.0.1:5/up/a.tar.gz"},
      {"/root.tgz", "http://127.0.0.1:5/root.tgz"},
      {"//vantrell.test/x", "http://vantrell.test/x"},
      {"HTTPS://vantrell.test/a/./b/../c", "https://vantrell.test/a/c"},
      {"?q=1", "http://127.0.0.1:5/feed/stable.json?q=1"},
  };
  for (const auto& [ref, want] : cases) {
    auto r = Resolve(base, ParseReference(ref).value());
    ASSERT_TRUE(r.has_value()) << ref;
    EXPECT_EQ(r->buffer(), want) << ref;
  }
  EXPECT_FALSE(ParseReference("a b").has_value());
  EXPECT_FALSE(ParseReference("http://[::1").has_value());
}

}  // namespace
}  // namespace vantrell::platform::updater
