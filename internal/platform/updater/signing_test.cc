#include "internal/platform/updater/signing.h"

#include <gtest/gtest.h>

#include "internal/platform/updater/updater_testing.h"

namespace vantrell::platform::updater {
namespace {

using testutil::TestKey;

const char kManifest[] = R"({"product":"vantrell","channel":"stable","version":"1.0.0"})";

TEST(Signing, ParsePublicKeys) {
  TestKey a, b;
  auto keys = ParsePublicKeys({" " + a.PublicText() + "\n", b.PublicText()});
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0], a.Public());
  EXPECT_EQ((*keys)[1], b.Public());
  EXPECT_TRUE(ParsePublicKeys({}).value().empty());
  // Any 32 bytes are a key at this point.
  EXPECT_TRUE(ParsePublicKeys({std::string(43, 'A') + "="}).has_value());

  std::string text = a.PublicText();
  const std::string bad[] = {
      text.substr(0, 43),                        // 43 characters
      base::Base64Encode(std::string(31, 'x')),  // 31 bytes
      base::Base64Encode(std::string(33, 'x')),  // 33 bytes
      text.substr(0, 42) + "-=",                 // another alphabet
      text.substr(0, 20) + "\n" + text.substr(20),  // a line break inside
      "",
  };
  for (const auto& t : bad) {
    auto r = ParsePublicKeys({a.PublicText(), t});
    ASSERT_FALSE(r.has_value()) << t;
    EXPECT_TRUE(r.error().SameAs(ErrBadKey)) << t;
  }
}

TEST(Signing, OpenVerifiesBeforeReading) {
  TestKey a, b;
  std::vector<PublicKey> keys = {a.Public(), b.Public()};
  std::string sig = b.Sign(kManifest);
  auto m = Open(testutil::Envelope(kManifest, sig), keys);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->version, "1.0.0");

  EXPECT_TRUE(Open(testutil::Envelope(kManifest, sig), {}).error().SameAs(ErrNoKeys));

  // The same bytes in base64 broken into lines, and a signed payload that names its version
  // twice: neither is read at all.
  std::string payload64 = base::Base64Encode(kManifest);
  std::string sig64 = base::Base64Encode(sig);
  auto broken = [](std::string b64) { return b64.substr(0, 16) + "\\n" + b64.substr(16); };
  const std::string twice = R"({"product":"vantrell","channel":"stable","version":"1.0.0",)"
                            R"("version":"9.0.0"})";
  std::string changed = kManifest;
  changed[changed.size() - 3] = '1';
  struct Case {
    const char* name;
    std::string document;
    const char* prefix;  // or empty for ErrBadSignature
  } cases[] = {
      {"changed payload", testutil::Envelope(changed, sig), ""},
      {"wrong key", testutil::Envelope(kManifest, TestKey().Sign(kManifest)), ""},
      {"63-byte signature", testutil::Envelope(kManifest, sig.substr(0, 63)), ""},
      {"no signature", R"({"payload":")" + base::Base64Encode(kManifest) + R"("})", ""},
      {"bad base64", R"({"payload":"e30","signature":""})", "разобрать описание выпуска: "},
      {"signature not a string", R"({"payload":"","signature":5})", "разобрать описание выпуска: "},
      {"not JSON", "nope", "разобрать описание выпуска: "},
      {"signed non-JSON", testutil::Envelope("nope", a.Sign("nope")),
       "разобрать подписанное описание выпуска: "},
      {"payload in lines", R"({"payload":")" + broken(payload64) + R"(","signature":")" + sig64 +
           R"("})",
       "разобрать описание выпуска: поле «payload»: неверный base64"},
      {"signature in lines", R"({"payload":")" + payload64 + R"(","signature":")" +
           broken(sig64) + R"("})",
       "разобрать описание выпуска: поле «signature»: неверный base64"},
      {"a key twice", testutil::Envelope(twice, a.Sign(twice)),
       "разобрать подписанное описание выпуска: неверный JSON: ключ «version» повторяется"},
  };
  for (const auto& c : cases) {
    auto r = Open(c.document, keys);
    ASSERT_FALSE(r.has_value()) << c.name;
    if (*c.prefix == '\0') {
      EXPECT_TRUE(r.error().SameAs(ErrBadSignature)) << c.name << ": " << r.error().Text();
    } else {
      EXPECT_TRUE(r.error().Text().starts_with(c.prefix)) << c.name << ": " << r.error().Text();
    }
  }
}

}  // namespace
}  // namespace vantrell::platform::updater
