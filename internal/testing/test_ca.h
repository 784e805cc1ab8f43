// A test certificate authority in a private folder, with an issuer of leaves for it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/certs/authority.h"
#include "internal/platform/certs/issuer.h"
#include "internal/testing/files.h"

namespace vantrell::testing {

// A test authority and leaves for "localhost" and 127.0.0.1.
struct TestCa {
  TempDir dir{"vt-ca"};
  platform::certs::AuthorityPtr authority;
  platform::certs::IssuerPtr issuer;
  std::string pem_path;
  TestCa() {
    auto a = platform::certs::Create(dir.path());
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().Text());
    authority = *a;
    auto i = platform::certs::NewIssuer(authority);
    EXPECT_TRUE(i.has_value());
    issuer = *i;
    pem_path = authority->CertificatePath();
  }
};

}  // namespace vantrell::testing
