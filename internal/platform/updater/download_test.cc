// Downloads against the loopback update server, over real libcurl, into real files.
#include "internal/platform/updater/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "internal/base/crypto.h"
#include "internal/base/syserr.h"
#include "internal/platform/updater/transport.h"
#include "internal/platform/updater/updater_testing.h"
#include "internal/testing/files.h"

namespace vantrell::platform::updater {
namespace {

namespace update = domain::update;
using testutil::FeedServer;

constexpr int64_t kSize = 1048576;
constexpr int64_t kCut = 419430;  // 40 %

struct Reports {
  int count = 0;
  int64_t done = -1, total = -1;
  Progress Fn() {
    return [this](int64_t d, int64_t t) {
      ++count;
      done = d;
      total = t;
    };
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.At("feed").c_str(), 0755), 0);
    data_ = base::RandomBytes(kSize);
    testutil::WriteFile(dir_.At("feed/a.tar.gz"), data_);
    artifact_ = {"a.tar.gz", kSize, base::Sha256Hex(data_)};
    target_ = dir_.At("cache/updates/" + ArchiveFileName("0.9.1", "linux-amd64"));
    partial_ = target_ + ".part";
  }
  base::Status Fetch(const FeedServer& server, Reports& reports) {
    return downloader_.Fetch(base::Context::Background(), server.Url("/feed/a.tar.gz"), artifact_,
                             target_, reports.Fn());
  }
  int64_t SizeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }

  testing::ScopedUmask umask_{022};
  testing::TempDir dir_{"vt-download"};
  Downloader downloader_{nullptr, "Vantrell/0.9.0 (linux-amd64)"};
  std::string data_;
  update::Artifact artifact_;
  std::string target_, partial_;
};

TEST_F(DownloadTest, AStalledTransferFailsKeepsItsBytesAndResumes) {
  // A server that sends 40 % and then nothing, with the connection open: the stall limit
  // ends the transfer (the program's is 30 s), the bytes stay, the next attempt resumes.
  auto stalling = std::make_shared<HttpClient>(ClientOptions{{}, "", std::chrono::seconds(1)});
  Downloader d{stalling, "Vantrell/0.9.0 (linux-amd64)"};
  {
    FeedServer silent(dir_.path(), {"--cut", std::to_string(kCut), "--stall"});
    Reports r;
    auto st = d.Fetch(base::Context::Background(), silent.Url("/feed/a.tar.gz"), artifact_, target_,
                      r.Fn());
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with("скачать сборку: ")) << st.error().Text();
    EXPECT_EQ(r.done, kCut);
    EXPECT_EQ(SizeOf(partial_), kCut);
  }
  FeedServer whole(dir_.path());
  Reports r;
  ASSERT_TRUE(
      d.Fetch(base::Context::Background(), whole.Url("/feed/a.tar.gz"), artifact_, target_, r.Fn())
          .has_value());
  EXPECT_EQ(testutil::Header(whole.Requests().at(0), "Range"), "bytes=419430-");
  EXPECT_EQ(*FileSHA256(target_), artifact_.sha256);
}

TEST_F(DownloadTest, ResumesACutTransferAndThenNeedsNoRequest) {
  EXPECT_EQ(target_.substr(target_.rfind('/') + 1), "Vantrell-0.9.1-linux-amd64.tar.gz");
  {
    FeedServer cut(dir_.path(), {"--cut", std::to_string(kCut), "--no-length"});
    Reports r;
    auto st = Fetch(cut, r);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "загрузка оборвалась на 419430 из 1048576 байт");
    EXPECT_EQ(r.done, kCut);
    EXPECT_EQ(r.total, kSize);
    EXPECT_EQ(testing::ModeOf(dir_.At("cache/updates")), 0700u);
    EXPECT_EQ(SizeOf(partial_), kCut);
    EXPECT_EQ(testing::ModeOf(partial_), 0600u);
    EXPECT_EQ(SizeOf(target_), -1);
    auto seen = cut.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(testutil::Header(seen[0], "Range"), "");
    EXPECT_EQ(testutil::Header(seen[0], "User-Agent"), "Vantrell/0.9.0 (linux-amd64)");
  }
  FeedServer server(dir_.path());
  Reports second;
  ASSERT_TRUE(Fetch(server, second).has_value());
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(testutil::Header(seen[0], "Range"), "bytes=419430-");
  EXPECT_EQ(second.done, kSize);
  EXPECT_EQ(testing::ReadAll(target_), data_);
  EXPECT_EQ(SizeOf(partial_), -1);

  Reports third;
  ASSERT_TRUE(Fetch(server, third).has_value());
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(third.count, 1);
  EXPECT_EQ(third.done, kSize);
  EXPECT_EQ(third.total, kSize);
}

TEST_F(DownloadTest, AWrongResumeIsDeletedAndAnIgnoredRangeRestarts) {
  ASSERT_TRUE(base::MkdirAll(dir_.At("cache/updates"), 0700).has_value());
  testutil::WriteFile(partial_, data_.substr(0, kCut));
  {
    FeedServer shifted(dir_.path(), {"--range-shift", "100"});
    Reports r;
    auto st = Fetch(shifted, r);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().SameAs(ErrChecksumMismatch)) << st.error().Text();
    EXPECT_EQ(SizeOf(partial_), -1);
    EXPECT_EQ(SizeOf(target_), -1);
  }
  testutil::WriteFile(partial_, std::string(kCut, 'x'));
  FeedServer ignoring(dir_.path(), {"--ignore-range"});
  Reports r;
  ASSERT_TRUE(Fetch(ignoring, r).has_value());
  EXPECT_EQ(testing::ReadAll(target_), data_);
  EXPECT_EQ(testutil::Header(ignoring.Requests().at(0), "Range"), "bytes=419430-");
}

TEST_F(DownloadTest, StatusFailuresLeaveThePartialFileAlone) {
  ASSERT_TRUE(base::MkdirAll(dir_.At("cache/updates"), 0700).has_value());
  testutil::WriteFile(partial_, data_.substr(0, 1000));
  for (const char* code : {"404", "500"}) {
    FeedServer server(dir_.path(), {"--status", code});
    Reports r;
    auto st = Fetch(server, r);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(),
              std::string("сервер обновлений ответил ") +
                  (code == std::string("404") ? "404 Not Found" : "500 Internal Server Error"));
    EXPECT_EQ(testing::ReadAll(partial_), data_.substr(0, 1000));
    EXPECT_EQ(r.count, 0);
  }
}

TEST_F(DownloadTest, OversizedPartialAndLongerBody) {
  ASSERT_TRUE(base::MkdirAll(dir_.At("cache/updates"), 0700).has_value());
  testutil::WriteFile(partial_, std::string(kSize + 5, 'x'));
  // The served file is longer than the artifact: only Size bytes are taken.
  testutil::WriteFile(dir_.At("feed/a.tar.gz"), data_ + "trailing bytes");
  FeedServer server(dir_.path());
  Reports r;
  ASSERT_TRUE(Fetch(server, r).has_value());
  EXPECT_EQ(testutil::Header(server.Requests().at(0), "Range"), "");
  EXPECT_EQ(testing::ReadAll(target_), data_);
}

TEST_F(DownloadTest, ABodyShorterThanItsLengthIsACopyFailure) {
  FeedServer cut(dir_.path(), {"--cut", std::to_string(kCut)});
  Reports r;
  auto st = Fetch(cut, r);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("скачать сборку: ")) << st.error().Text();
  EXPECT_EQ(SizeOf(partial_), kCut);
}

TEST_F(DownloadTest, CancellingKeepsTheBytesReceived) {
  FeedServer slow(dir_.path(), {"--rate", "200000"});
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  int64_t seen = 0;
  auto st = downloader_.Fetch(ctx, slow.Url("/feed/a.tar.gz"), artifact_, target_,
                              [&, c = cancel](int64_t done, int64_t) {
                                seen = done;
                                if (done > 0) c();
                              });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::Is(st.error(), base::ErrCanceled)) << st.error().Text();
  EXPECT_TRUE(st.error().Text().starts_with("скачать сборку: "));
  EXPECT_EQ(SizeOf(partial_), seen);
}

TEST_F(DownloadTest, InsecureRedirectOfADownloadIsRefused) {
  FeedServer server(dir_.path(), {"--redirect", "/feed/a.tar.gz=http://vantrell.test/a.tar.gz"});
  Reports r;
  auto st = Fetch(server, r);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().SameAs(ErrInsecureURL)) << st.error().Text();
}

TEST(DownloadFiles, HashAndStaleCleanUp) {
  testing::TempDir dir("vt-stale");
  testutil::WriteFile(dir.At("abc"), "abc");
  EXPECT_EQ(FileSHA256(dir.At("abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = FileSHA256(dir.At("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::IsNotExist(missing.error()));

  std::string target = dir.At("Vantrell-1.0.0-linux-amd64.tar.gz");
  testutil::WriteFile(target, "t");
  testutil::WriteFile(target + ".part", "p");
  testutil::WriteFile(dir.At("Vantrell-0.9.0-linux-amd64.tar.gz"), "old");
  ASSERT_EQ(::mkdir(dir.At("sub").c_str(), 0700), 0);
  testutil::WriteFile(dir.At("sub/f"), "f");
  testing::TempDir outside("vt-outside");
  testutil::WriteFile(outside.At("keep"), "k");
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.At("link").c_str()), 0);
  RemoveStaleDownloads(dir.path(), target);
  EXPECT_EQ(testing::ReadAll(target), "t");
  EXPECT_EQ(testing::ReadAll(target + ".part"), "p");
  struct stat st;
  EXPECT_NE(::lstat(dir.At("Vantrell-0.9.0-linux-amd64.tar.gz").c_str(), &st), 0);
  EXPECT_NE(::lstat(dir.At("sub").c_str(), &st), 0);
  EXPECT_NE(::lstat(dir.At("link").c_str(), &st), 0);
  EXPECT_EQ(testing::ReadAll(outside.At("keep")), "k");
  RemoveStaleDownloads(dir.At("missing"), target);  // nothing to list: nothing happens
}

}  // namespace
}  // namespace vantrell::platform::updater
