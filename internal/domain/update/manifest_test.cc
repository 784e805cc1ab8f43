#include "internal/domain/update/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrell::domain::update {
namespace {

const std::string kSha(64, 'a');

Manifest Good() {
  Manifest m;
  m.product = "vantrell";
  m.channel = "stable";
  m.version = "1.2.0";
  m.artifacts["linux-amd64"] = {"Vantrell-1.2.0-linux-amd64.tar.gz", 1000, kSha};
  return m;
}

TEST(Manifest, ChannelsAndPlatformKey) {
  EXPECT_TRUE(ValidChannel("stable"));
  EXPECT_TRUE(ValidChannel("beta"));
  EXPECT_FALSE(ValidChannel("Stable"));
  EXPECT_FALSE(ValidChannel(""));
  EXPECT_EQ(PlatformKey("linux", "amd64"), "linux-amd64");
}

TEST(Manifest, ValidateTakesTheFirstFailure) {
  EXPECT_TRUE(Validate(Good(), "stable").has_value());
  Manifest empty = Good();
  empty.artifacts.clear();
  EXPECT_TRUE(Validate(empty, "stable").has_value());

  struct Case {
    const char* name;
    void (*change)(Manifest&);
    const char* text;  // the exact text; empty: only the sentinel is checked
    const base::Error* sentinel;
  } cases[] = {
      {"other product", [](Manifest& m) { m.product = "Vantrell"; }, "", &ErrForeignManifest},
      {"beta asked stable", [](Manifest& m) { m.channel = "beta"; },
       "описание выпуска относится к другому продукту или каналу", &ErrForeignManifest},
      {"bad version", [](Manifest& m) { m.version = "1.2"; },
       "описание выпуска заполнено с ошибкой: версия должна иметь вид 1.2.3 или 1.2.3-beta.1: "
       "\"1.2\"",
       &ErrBadVersion},
      {"bad minimum", [](Manifest& m) { m.minimum_version = "x"; },
       "описание выпуска заполнено с ошибкой: минимальная версия: версия должна иметь вид 1.2.3 "
       "или 1.2.3-beta.1: \"x\"",
       &ErrBadManifest},
      {"size 0", [](Manifest& m) { m.artifacts["linux-amd64"].size = 0; },
       "описание выпуска заполнено с ошибкой: сборка linux-amd64", &ErrBadManifest},
      {"size 1 GiB + 1",
       [](Manifest& m) { m.artifacts["linux-amd64"].size = kMaxArtifactSize + 1; },
       "описание выпуска заполнено с ошибкой: сборка linux-amd64", &ErrBadManifest},
      {"upper-case digest",
       [](Manifest& m) { m.artifacts["linux-amd64"].sha256 = std::string(64, 'A'); },
       "описание выпуска заполнено с ошибкой: сборка linux-amd64", &ErrBadManifest},
      {"63 digits", [](Manifest& m) { m.artifacts["linux-amd64"].sha256.pop_back(); },
       "описание выпуска заполнено с ошибкой: сборка linux-amd64", &ErrBadManifest},
      {"no url",
       [](Manifest& m) {
         m.artifacts["linux-arm64"] = {"", 1, std::string(64, '0')};
       },
       "описание выпуска заполнено с ошибкой: сборка linux-arm64", &ErrBadManifest},
  };
  for (const auto& c : cases) {
    Manifest m = Good();
    c.change(m);
    auto st = Validate(m, "stable");
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_TRUE(base::Is(st.error(), *c.sentinel)) << c.name;
    if (c.sentinel == &ErrBadVersion) {
      EXPECT_TRUE(base::Is(st.error(), ErrBadManifest));
    }
    if (*c.text) {
      EXPECT_EQ(st.error().Text(), c.text) << c.name;
    }
  }
  Manifest edge = Good();
  edge.artifacts["linux-amd64"].size = kMaxArtifactSize;
  EXPECT_TRUE(Validate(edge, "stable").has_value());
  Manifest beta = Good();
  beta.channel = "beta";
  EXPECT_TRUE(Validate(beta, "beta").has_value());
}

TEST(Manifest, EvaluateOffers) {
  Version current = ParseVersion("1.1.0").value();
  struct Case {
    const char* name;
    const char* version;
    const char* minimum;
    bool critical;
    const char* platform;
    bool available, required;
  } cases[] = {
      {"newer", "1.2.0", "", false, "linux-amd64", true, false},
      {"same", "1.1.0", "", false, "linux-amd64", false, false},
      {"older", "1.0.9", "", true, "linux-amd64", false, false},
      {"other platform", "1.2.0", "", false, "linux-arm64", false, false},
      {"critical", "1.2.0", "", true, "linux-amd64", true, true},
      {"minimum equal", "1.2.0", "1.1.0", false, "linux-amd64", true, false},
      {"minimum above", "1.2.0", "1.1.1", false, "linux-amd64", true, true},
      {"minimum unparsable", "1.2.0", "zzz", false, "linux-amd64", true, false},
      {"version unparsable", "1.2", "", true, "linux-amd64", false, false},
  };
  for (const auto& c : cases) {
    Manifest m = Good();
    m.version = c.version;
    m.minimum_version = c.minimum;
    m.critical = c.critical;
    Offer o = Evaluate(current, c.platform, m);
    EXPECT_EQ(o.available, c.available) << c.name;
    EXPECT_EQ(o.required, c.required) << c.name;
    EXPECT_EQ(o.manifest.version, c.version) << c.name;
    EXPECT_EQ(o.artifact == Artifact{}, !c.available) << c.name;
  }
  EXPECT_EQ(Evaluate(current, "linux-amd64", Good()).version.String(), "1.2.0");
}

TEST(Manifest, JsonRoundTripAndReaderRules) {
  Manifest m = Good();
  m.published_at = base::ParseRfc3339("2025-03-01T12:00:00.5+03:00").value();
  m.notes = "<b>";
  m.minimum_version = "1.0.0";
  std::string text = ManifestJson(m);
  auto back = ParseManifest(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(ManifestJson(*back), text);
  EXPECT_EQ(base::FormatRfc3339Nano(back->published_at), "2025-03-01T12:00:00.5+03:00");
  EXPECT_EQ(ManifestJson(Good()).find("minimumVersion"), std::string::npos);

  auto loose = ParseManifest(
      R"({"PRODUCT":"vantrell","channel":"beta","extra":1,"artifacts":null,"critical":null})");
  ASSERT_TRUE(loose.has_value()) << loose.error().Text();
  EXPECT_EQ(loose->product, "vantrell");
  EXPECT_TRUE(loose->published_at.IsZero());

  const char* bad[] = {
      R"({"artifacts":{"linux-amd64":{"size":1.0}}})",
      R"({"artifacts":[]})",
      R"({"publishedAt":"yesterday"})",
      R"({"publishedAt":5})",
      R"({"version":1})",
      R"({} x)",
      "[]",
  };
  for (const char* b : bad) EXPECT_FALSE(ParseManifest(b).has_value()) << b;
}

}  // namespace
}  // namespace vantrell::domain::update
