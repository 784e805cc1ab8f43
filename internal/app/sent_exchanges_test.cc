#include "internal/app/sent_exchanges.h"

#include <gtest/gtest.h>

#include "internal/app/app_test_util.h"
#include "internal/base/base64.h"
#include "internal/base/path.h"
#include "internal/platform/storage/bodyfiles/store.h"

namespace vantrell::app {
namespace {

namespace apiclient = domain::apiclient;
namespace traffic = domain::traffic;
using testing::NewExchange;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

SecretMask MaskOf(std::vector<apiclient::Variable> variables) { return SecretMask(variables); }

apiclient::Variable Secret(std::string key, std::string value) {
  return {std::move(key), std::move(value), true, true};
}

TEST(SecretMaskTest, EveryFormOfASecretBecomesItsPlaceholder) {
  const SecretMask mask = MaskOf({Secret("tok", "alpha&beta=gamma z/é"),
                                  Secret("k", "s3cr"),
                                  {"plain", "visible", true, false},
                                  {"off", "disabled-secret", false, true},
                                  Secret("ref", "x{{k}}y")});
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a alpha&beta=gamma z/é b", "a {{tok}} b"},
      {"alpha%26beta%3Dgamma+z%2F%C3%A9", "{{tok}}"},
      {"alpha%26beta%3Dgamma%20z%2F%C3%A9", "{{tok}}"},
      {"alpha%26beta%3dgamma%20z%2f%c3%a9", "{{tok}}"},
      {base::Base64Encode("alpha&beta=gamma z/é"), "{{tok}}"},
      // The pieces a query parser cuts the value into, in any order.
      {"beta=gamma z/é&q=alpha", "{{tok}}={{tok}}&q={{tok}}"},
      {"gamma+z%2F%C3%A9", "{{tok}}"},
      // A secret that holds another variable is masked as resolved; the longest form wins.
      {"xs3cry s3cr", "{{ref}} {{k}}"},
      {"visible disabled-secret", "visible disabled-secret"},
      {"", ""},
      {"s3c", "s3c"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask.Masked(c.in), c.want) << c.in;
  EXPECT_TRUE(MaskOf({{"plain", "visible", true, false}}).Empty());
}

class SecretMaskExchangeTest : public ::testing::Test {
 protected:
  // A response body of `size` bytes of "-" with the secret placed at each of `at`, spilled to
  // a body file.
  traffic::Exchange WithBodyFile(const std::string& secret, size_t size, std::vector<size_t> at) {
    std::string bytes(size, '-');
    for (size_t a : at) bytes.replace(a, secret.size(), secret);
    original_ = bytes;
    traffic::Exchange e = NewExchange("/p");
    e.response.emplace();
    e.response->status_code = 200;
    e.response->body.storage = std::string(traffic::kStorageFile);
    e.response->body.ref = "e1.response";
    e.response->body.size = static_cast<int64_t>(bytes.size());
    e.response->body.inline_bytes = bytes.substr(0, 100);
    WriteText(base::JoinPath(dir_.path(), "e1.response"), bytes);
    return e;
  }
  std::string File() { return ReadText(base::JoinPath(dir_.path(), "e1.response")); }

  TempDir dir_;
  platform::storage::bodyfiles::Store bodies_{dir_.path()};
  std::string original_;
};

TEST_F(SecretMaskExchangeTest, ABodyFileIsMaskedAcrossItsReads) {
  const std::string secret = "TOKEN-0123456789";
  const SecretMask mask = MaskOf({Secret("t", secret)});
  constexpr size_t kChunk = 64 * 1024;
  // At the start, across each read boundary at every offset of the value, at the very end.
  std::vector<size_t> at = {0};
  for (size_t k = 1; k < secret.size(); ++k) at.push_back(kChunk * (k + 1) - k);
  const size_t size = kChunk * (secret.size() + 2);
  at.push_back(size - secret.size());
  traffic::Exchange e = WithBodyFile(secret, size, at);
  ASSERT_TRUE(mask.MaskExchange(e, &bodies_));
  const std::string stored = File();
  EXPECT_EQ(stored.find(secret), std::string::npos);
  std::string want = original_;
  for (auto it = at.rbegin(); it != at.rend(); ++it) want.replace(*it, secret.size(), "{{t}}");
  EXPECT_EQ(stored, want);
  EXPECT_EQ(e.response->body.size, static_cast<int64_t>(want.size()));
  EXPECT_EQ(e.response->body.inline_bytes.find(secret), std::string::npos);
}

TEST_F(SecretMaskExchangeTest, HeadsAddressFailureAndEchoedBasicCredentials) {
  const SecretMask mask = MaskOf({Secret("pw", "hunter22")});
  traffic::Exchange e = NewExchange("/p/hunter22");
  e.request.url->raw_query = "a=hunter22";
  const std::string basic = base::Base64Encode("user:hunter22");
  e.request.headers["Authorization"] = {"Basic " + basic};
  e.request.body.storage = "inline";
  e.request.body.inline_bytes = "pw=hunter22";
  e.request.body.size = 11;
  e.response.emplace();
  e.response->headers["Location"] = {"/next?pw=hunter22"};
  e.response->body.storage = "inline";
  e.response->body.inline_bytes = "Authorization: Basic " + basic + "\n";
  e.response->body.size = static_cast<int64_t>(e.response->body.inline_bytes.size());
  e.failure = traffic::Failure{"upstream", "нет ответа от hunter22"};
  ASSERT_TRUE(mask.MaskExchange(e, nullptr));
  const std::string masked_basic = base::Base64Encode("user:{{pw}}");
  EXPECT_EQ(e.request.url->escaped_path, "/p/{{pw}}");
  EXPECT_EQ(e.request.url->raw_query, "a={{pw}}");
  EXPECT_EQ(e.request.headers.Get("Authorization"), "Basic " + masked_basic);
  EXPECT_EQ(e.request.body.inline_bytes, "pw={{pw}}");
  EXPECT_EQ(e.request.body.size, 9);
  EXPECT_EQ(e.response->headers.Get("Location"), "/next?pw={{pw}}");
  EXPECT_EQ(e.response->body.inline_bytes, "Authorization: Basic " + masked_basic + "\n");
  EXPECT_EQ(e.failure->message, "нет ответа от {{pw}}");
}

}  // namespace
}  // namespace vantrell::app
