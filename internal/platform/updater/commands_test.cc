// The client commands of vantrell-test-feed: the same operations as a caller sees them, with
// the build record's user agent, one JSON line or "error: " and exit status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "internal/base/crypto.h"
#include "internal/domain/update/manifest.h"
#include "internal/platform/updater/updater_testing.h"
#include "internal/testing/files.h"
#include "tests/child.h"

namespace vantrell::platform::updater {
namespace {

namespace update = domain::update;

struct Ran {
  std::string out;
  int status = -1;
};

Ran RunFeed(std::vector<std::string> args) {
  args.insert(args.begin(), VANTRELL_TEST_FEED);
  auto child = testing::Child::Start(args);
  if (!child) {
    ADD_FAILURE() << child.error().Text();
    return {};
  }
  Ran r;
  r.out = child->ReadRest(std::chrono::seconds(60));
  r.status = child->Wait(std::chrono::seconds(60));
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

TEST(Commands, FetchDownloadAndExtract) {
  testing::ScopedUmask umask(022);
  testing::TempDir dir("vt-commands");
  ASSERT_EQ(::mkdir(dir.At("feed").c_str(), 0755), 0);
  std::string src = dir.At("src");
  std::string cmd = "mkdir -p '" + src + "' && printf new > '" + src +
                    "/Vantrell.AppImage' && tar -C '" + src + "' -czf '" +
                    dir.At("feed/Vantrell-0.9.1-linux-amd64.tar.gz") + "' Vantrell.AppImage";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string archive = testing::ReadAll(dir.At("feed/Vantrell-0.9.1-linux-amd64.tar.gz"));

  update::Manifest m;
  m.product = "vantrell";
  m.channel = "stable";
  m.version = "0.9.1";
  m.artifacts["linux-amd64"] = {"Vantrell-0.9.1-linux-amd64.tar.gz",
                                static_cast<int64_t>(archive.size()), base::Sha256Hex(archive)};
  m.artifacts["linux-arm64"] = {"http://vantrell.test/a.tar.gz", 1, std::string(64, '0')};
  testutil::TestKey key, other;
  std::string payload = update::ManifestJson(m);
  testutil::WriteFile(dir.At("feed/stable.json"), testutil::Envelope(payload, key.Sign(payload)));
  testutil::FeedServer server(dir.path());

  Ran fetched =
      RunFeed({"fetch", server.Url("/feed/"), "stable", other.PublicText(), key.PublicText()});
  EXPECT_EQ(fetched.status, 0) << fetched.out;
  std::string base = server.Url("/feed/stable.json");
  EXPECT_EQ(fetched.out,
            R"({"base":")" + base + R"(","version":"0.9.1","artifacts":{"linux-amd64":")" +
                server.Url("/feed/Vantrell-0.9.1-linux-amd64.tar.gz") +
                R"(","linux-arm64":"error: обновления загружаются только по HTTPS"}})");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(testutil::Header(seen[0], "User-Agent").starts_with("Vantrell/"));
  EXPECT_TRUE(testutil::Header(seen[0], "User-Agent").ends_with(" (linux-amd64)"));

  Ran refused = RunFeed({"fetch", "feed", "stable", key.PublicText()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "error: адрес сервера обновлений \"feed\" записан с ошибкой");
  Ran bad_key = RunFeed({"fetch", server.Url("/feed/"), "stable", "AAAA"});
  EXPECT_EQ(bad_key.out, "error: ключ подписи обновлений записан с ошибкой");

  std::string target = dir.At("cache/updates/Vantrell-0.9.1-linux-amd64.tar.gz");
  std::string size = std::to_string(archive.size());
  Ran downloaded = RunFeed({"download", server.Url("/feed/Vantrell-0.9.1-linux-amd64.tar.gz"), size,
                            base::Sha256Hex(archive), target});
  EXPECT_EQ(downloaded.status, 0) << downloaded.out;
  EXPECT_TRUE(downloaded.out.ends_with(R"(,"last":[)" + size + "," + size + "]}"))
      << downloaded.out;
  Ran again = RunFeed({"download", server.Url("/feed/Vantrell-0.9.1-linux-amd64.tar.gz"), size,
                       base::Sha256Hex(archive), target});
  EXPECT_EQ(again.out, R"({"reports":1,"last":[)" + size + "," + size + "]}");
  Ran mismatch = RunFeed({"download", server.Url("/feed/Vantrell-0.9.1-linux-amd64.tar.gz"), size,
                          std::string(64, '0'), dir.At("cache/updates/other.tar.gz")});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(mismatch.out, "error: скачанная сборка не совпала с описанием выпуска");

  ASSERT_EQ(::mkdir(dir.At("stage").c_str(), 0755), 0);
  Ran extracted = RunFeed({"extract", target, dir.At("stage")});
  EXPECT_EQ(extracted.out, "{}");
  EXPECT_EQ(testing::ReadAll(dir.At("stage/Vantrell.AppImage")), "new");
  Ran bad_archive = RunFeed({"extract", dir.At("feed/stable.json"), dir.At("stage")});
  EXPECT_EQ(bad_archive.status, 1);
  EXPECT_TRUE(bad_archive.out.starts_with("error: распаковать архив сборки: ")) << bad_archive.out;
}

}  // namespace
}  // namespace vantrell::platform::updater
