#include "internal/api/system_service.h"

#include <gtest/gtest.h>

namespace vantrell::api {
namespace {

TEST(ApiSystemService, OnlyWebAndMailLinksAreOpened) {
  struct Case {
    std::string_view link;
    std::optional<std::string_view> opened;
  };
  const Case cases[] = {
      {"http://example.org", "http://example.org"},
      {"HTTPS://Example.org/x", "HTTPS://Example.org/x"},
      {"  https://example.org/a b \n", "https://example.org/a b"},
      {"https://user@host:8443/p?q#f", "https://user@host:8443/p?q#f"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://:80", "http://:80"},
      {"mailto:team@example.org", "mailto:team@example.org"},
      {"MailTo:a@b?subject=x", "MailTo:a@b?subject=x"},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https:example.org", std::nullopt},
      {"mailto:", std::nullopt},
      {"mailto:?subject=x", std::nullopt},
      {"mailto://a@b", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ftp://example.org", std::nullopt},
      {"http://exa mple.org", std::nullopt},
      {"http://example.org:port", std::nullopt},
      {"http://example.org/%zz", std::nullopt},
      {"http://example.org/\x01", std::nullopt},
      {"example.org", std::nullopt},
      {"1http://example.org", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = AdmitLink(c.link);
    if (c.opened) {
      ASSERT_TRUE(got) << c.link;
      EXPECT_EQ(*got, *c.opened);
    } else {
      EXPECT_FALSE(got) << c.link << " was admitted as " << got.value_or("");
    }
  }
}

}  // namespace
}  // namespace vantrell::api
