#include "internal/platform/capture/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <span>

#include "internal/base/syserr.h"
#include "internal/platform/capture/zlib_test_util.h"
#include "internal/testing/content_codings.h"

namespace vantrell::platform::capture {
namespace {

using testing::Compress;
using testing::Gzip;
using testing::Wrap;

// A spool over a real folder; names listed in `paths` go to fixed paths instead (such as
// /dev/full, whose writes fail with ENOSPC).
class FolderSpool : public Spool {
 public:
  explicit FolderSpool(std::string dir) : dir_(std::move(dir)) {}

  base::Result<std::unique_ptr<SpoolFile>> Create(std::string_view name) override {
    ++creates;
    if (fail_create) return base::Fail("создать не вышло");
    std::string path = Path(name);
    int flags = O_WRONLY | O_CLOEXEC | (paths.count(std::string(name)) ? 0 : O_CREAT | O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return base::Fail(base::PathError("open", path, errno));
    return std::unique_ptr<SpoolFile>(new File(fd, this));
  }
  void Remove(std::string_view name) override {
    ++removes;
    if (!paths.count(std::string(name))) ::unlink(Path(name).c_str());
  }

  std::string Path(std::string_view name) const {
    if (auto it = paths.find(std::string(name)); it != paths.end()) return it->second;
    return dir_ + "/" + std::string(name);
  }
  std::string Contents(std::string_view name) const {
    std::string out;
    int fd = ::open(Path(name).c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }
  bool Exists(std::string_view name) const { return ::access(Path(name).c_str(), F_OK) == 0; }

  std::map<std::string, std::string> paths;
  bool fail_create = false;
  bool fail_close = false;
  int creates = 0;
  int removes = 0;

 private:
  class File : public SpoolFile {
   public:
    File(int fd, FolderSpool* owner) : fd_(fd), owner_(owner) {}
    ~File() override {
      if (fd_ >= 0) ::close(fd_);
    }
    base::Status Write(std::string_view data) override {
      while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) return base::Fail(base::SyscallError("write", errno));
        data.remove_prefix(static_cast<size_t>(n));
      }
      return base::Ok();
    }
    base::Status Close() override {
      int rc = ::close(fd_);
      fd_ = -1;
      if (owner_->fail_close) return base::Fail("закрыть не вышло");
      if (rc != 0) return base::Fail(base::SyscallError("close", errno));
      return base::Ok();
    }

   private:
    int fd_;
    FolderSpool* owner_;
  };
  std::string dir_;
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/capture-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    spool_ = std::make_shared<FolderSpool>(dir_);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  Body Make(int64_t inline_limit, int64_t stored_limit, bool with_spool,
            std::string name = "X.request") {
    Options o;
    o.name = std::move(name);
    o.inline_limit = inline_limit;
    o.stored_limit = stored_limit;
    if (with_spool) o.spool = spool_;
    return New(std::move(o));
  }

  std::string dir_;
  std::shared_ptr<FolderSpool> spool_;
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(CaptureTest, InlineSpillAndLimits) {
  const struct {
    const char* name;
    int64_t inline_limit, stored_limit;
    size_t length;
    bool spool;
    std::string file_name;
    const char* storage;
    size_t inline_length;
    std::string file;  // expected file contents, "<missing>" when none
    bool truncated;
  } cases[] = {
      {"fits exactly", 10, 0, 10, true, "X.request", "inline", 10, "<missing>", false},
      {"spills", 10, 0, 11, true, "X.request", "file", 10, Bytes(11), false},
      {"no spool", 10, 0, 11, false, "X.request", "inline", 10, "<missing>", true},
      {"no name", 10, 0, 11, true, "", "inline", 10, "<missing>", true},
      {"stored limit", 10, 20, 25, true, "X.request", "file", 10, Bytes(20), true},
      {"stored limit exact", 10, 20, 20, true, "X.request", "file", 10, Bytes(20), false},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}}) {
      ::unlink((dir_ + "/X.request").c_str());
      Body b = Make(c.inline_limit, c.stored_limit, c.spool, c.file_name);
      std::string data = Bytes(c.length);
      for (size_t i = 0; i < data.size(); i += piece) {
        std::string_view part = std::string_view(data).substr(i, piece);
        EXPECT_EQ(b.Write(part), part.size());
      }
      auto body = b.Result("application/octet-stream", "");
      EXPECT_EQ(body.size, static_cast<int64_t>(c.length)) << c.name;
      EXPECT_EQ(body.storage, c.storage) << c.name << " piece " << piece;
      EXPECT_EQ(body.inline_bytes, data.substr(0, c.inline_length)) << c.name;
      EXPECT_EQ(body.ref, std::string(c.storage) == "file" ? "X.request" : "") << c.name;
      EXPECT_EQ(spool_->Contents("X.request"), c.file) << c.name << " piece " << piece;
      EXPECT_EQ(b.Truncated(), c.truncated) << c.name << " piece " << piece;
      EXPECT_EQ(body.media_type.kind, "text") << c.name;
    }
  }
}

TEST_F(CaptureTest, EmptyBodyIgnoresTheContentType) {
  Body b = Make(10, 0, true);
  b.Write("");
  auto body = b.Result("application/json", "gzip");
  EXPECT_EQ(body.size, 0);
  EXPECT_EQ(body.storage, "empty");
  EXPECT_EQ(body.media_type, domain::traffic::MediaType{});
  EXPECT_FALSE(b.Truncated());
}

TEST_F(CaptureTest, Defaults) {
  Body a = Make(0, 0, false);
  EXPECT_EQ(a.options().inline_limit, 262144);
  EXPECT_EQ(a.options().stored_limit, 52428800);
  Body b = Make(-3, 100, false);
  EXPECT_EQ(b.options().inline_limit, 262144);
  EXPECT_EQ(b.options().stored_limit, 52428800);
  Body c = Make(10, 100, false);
  EXPECT_EQ(c.options().stored_limit, 100);
}

TEST_F(CaptureTest, SpoolFailuresOnlyReduceWhatIsKept) {
  {  // Create fails: asked once per body.
    spool_->fail_create = true;
    Body b = Make(4, 0, true);
    for (int i = 0; i < 5; ++i) b.Write("abcdef");
    auto body = b.Result("", "");
    EXPECT_EQ(spool_->creates, 1);
    EXPECT_EQ(body.storage, "inline");
    EXPECT_EQ(body.inline_bytes, "abcd");
    EXPECT_EQ(body.size, 30);
    EXPECT_TRUE(b.Truncated());
    spool_->fail_create = false;
  }
  {  // Writes fail (the always-full device): the file is given up and removed.
    spool_->paths["full.response"] = "/dev/full";
    spool_->removes = 0;
    Body b = Make(4, 0, true, "full.response");
    b.Write(std::string(100000, 'z'));
    b.Write("more");
    auto body = b.Result("", "");
    EXPECT_EQ(body.storage, "inline");
    EXPECT_EQ(body.ref, "");
    EXPECT_EQ(body.inline_bytes, "zzzz");
    EXPECT_TRUE(b.Truncated());
    EXPECT_EQ(spool_->removes, 1);
  }
  {  // Close fails: the file is removed and the body stays inline.
    spool_->fail_close = true;
    Body b = Make(4, 0, true, "c.request");
    b.Write("0123456789");
    auto body = b.Result("", "");
    EXPECT_EQ(body.storage, "inline");
    EXPECT_EQ(body.inline_bytes, "0123");
    EXPECT_FALSE(spool_->Exists("c.request"));
    EXPECT_TRUE(b.Truncated());
    spool_->fail_close = false;
  }
}

TEST_F(CaptureTest, WritesAfterResultChangeNothing) {
  Body b = Make(10, 0, true);
  b.Write("abc");
  auto body = b.Result("text/plain", "");
  EXPECT_EQ(b.Write("defghijklmnop"), 13u);
  EXPECT_EQ(b.Size(), 3);
  EXPECT_FALSE(b.Truncated());
  EXPECT_FALSE(spool_->Exists("X.request"));
  EXPECT_EQ(body.inline_bytes, "abc");
}

// A body read into the capture's own memory (Room, then Commit) is kept exactly as the same
// bytes given to Write; a room never committed leaves nothing behind.
TEST_F(CaptureTest, RoomsKeepWhatWritesKeep) {
  const struct {
    const char* name;
    int64_t inline_limit;
    int64_t expected;  // given to Expect; 0: none
    size_t length;
    size_t asked;   // of each room
    size_t filled;  // of each room, at most, before Commit
  } cases[] = {
      {"one room", 100, 10, 10, 64, 64},
      {"small rooms", 100, 10, 10, 3, 3},
      {"short reads", 100, 10, 10, 4, 1},
      {"rooms end at the inline limit, the rest spills", 10, 25, 25, 64, 64},
      {"a shorter body than expected", 100, 30, 10, 64, 64},
      {"no expected length", 100, 0, 10, 64, 64},
      // Past the memory Expect reserves, each room grows the kept head.
      {"rooms past the reserve", 262144, 65537, 65537, 16384, 16384},
      {"short reads past the reserve", 262144, 70001, 70001, 65536, 4099},
      {"rooms up to the inline limit, the rest spills", 262144, 300000, 300000, 65536, 65536},
  };
  for (const auto& c : cases) {
    const std::string data = Bytes(c.length);
    Body b = Make(c.inline_limit, 0, true, "R.request");
    b.Expect(c.expected);
    size_t pos = 0;
    while (pos < data.size()) {
      std::span<char> room = b.Room(c.asked);
      if (room.empty()) break;
      const size_t n = std::min({room.size(), c.filled, data.size() - pos});
      std::fill(room.begin(), room.end(), '#');
      std::copy_n(data.data() + pos, n, room.data());
      b.Commit(n);
      pos += n;
    }
    if (pos < data.size()) b.Write(std::string_view(data).substr(pos));
    (void)b.Room(c.asked);  // given and never committed
    auto got = b.Result("application/octet-stream", "");

    Body w = Make(c.inline_limit, 0, true, "W.request");
    w.Write(data);
    auto want = w.Result("application/octet-stream", "");
    EXPECT_EQ(got.inline_bytes, want.inline_bytes) << c.name;
    EXPECT_EQ(got.size, want.size) << c.name;
    EXPECT_EQ(got.storage, want.storage) << c.name;
    EXPECT_EQ(b.Truncated(), w.Truncated()) << c.name;
    EXPECT_EQ(spool_->Contents("R.request"), spool_->Contents("W.request")) << c.name;
  }
}

TEST_F(CaptureTest, AbandonedCaptureLeavesNoFile) {
  {
    Body b = Make(2, 0, true, "gone.request");
    b.Write("abcdef");
    EXPECT_TRUE(spool_->Exists("gone.request"));
  }
  EXPECT_FALSE(spool_->Exists("gone.request"));
}

TEST_F(CaptureTest, ContentCoding) {
  std::string three(3 << 20, 'a');
  std::string nine(9 << 20, 'a');
  std::string gz3 = Gzip(three);
  std::string gz9 = Gzip(nine);
  ASSERT_LT(gz9.size(), 262144u);

  {  // Kept whole: decoded up to 8 MiB.
    Body b = Make(262144, 0, false);
    b.Write(gz3);
    auto body = b.Result("text/plain", " GZIP ");
    EXPECT_EQ(body.inline_bytes.size(), three.size());
    EXPECT_EQ(body.size, static_cast<int64_t>(gz3.size()));
    EXPECT_FALSE(b.Truncated());
  }
  {
    Body b = Make(262144, 0, false);
    b.Write(gz9);
    auto body = b.Result("text/plain", "gzip");
    EXPECT_EQ(body.inline_bytes.size(), 8388608u);
    EXPECT_TRUE(b.Truncated());
  }
  {  // A head cut at the inline limit, the whole body in a file: decoded as far as it goes.
    std::string random_text;
    for (int i = 0; i < 200000; ++i) random_text += std::to_string(i * 7919 % 100003) + ",";
    std::string gz = Gzip(random_text);
    ASSERT_GT(gz.size(), 4096u);
    Body b = Make(4096, 0, true, "g.response");
    b.Write(gz);
    auto body = b.Result("text/csv", "gzip");
    EXPECT_EQ(body.storage, "file");
    EXPECT_EQ(spool_->Contents("g.response"), gz);
    EXPECT_FALSE(b.Truncated());
    // Decoded, and cut at the inline limit: the limit of a body not kept whole.
    EXPECT_EQ(body.inline_bytes, random_text.substr(0, 4096));
  }
}

TEST_F(CaptureTest, BodiesAreDecodedOrKeptRawWithTheReason) {
  std::string text = "{\"a\": \"" + std::string(100, 'b') + "\"}";
  std::string gz = Gzip(text);
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  const struct {
    const char* name;
    std::string data;
    const char* encoding;
    std::string want;
    std::string undecoded;  // a part of the reason, or empty when decoded
  } cases[] = {
      {"br", vantrell::testing::Brotli(text), "br", text, ""},
      {"zstd", vantrell::testing::Zstd(text), "zstd", text, ""},
      {"identity", text, "identity", text, ""},
      {"zlib-wrapped deflate", Compress(text, Wrap::kZlib), "deflate", text, ""},
      {"raw deflate", Compress(text, Wrap::kRaw), "deflate", text, ""},
      {"multi-member", gz + gz, "x-gzip", text + text, ""},
      {"gzip labelled br", gz, "br", gz, "повреждённые сжатые данные"},
      {"bad crc", bad_crc, "gzip", bad_crc, "повреждённые сжатые данные"},
      {"truncated whole body", gz.substr(0, 20), "gzip", gz.substr(0, 20),
       "неожиданный конец сжатых данных"},
      {"stacked", Gzip(gz), "gzip, gzip", Gzip(gz), "несколько кодирований содержимого подряд"},
      {"unknown", text, "compress", text, "неизвестное кодирование содержимого"},
  };
  for (const auto& c : cases) {
    Body b = Make(262144, 0, false);
    b.Write(c.data);
    auto body = b.Result("application/json", c.encoding);
    EXPECT_EQ(body.inline_bytes, c.want) << c.name;
    if (c.undecoded.empty()) {
      EXPECT_EQ(body.undecoded, "") << c.name;
      EXPECT_EQ(body.media_type.kind, "json") << c.name;
    } else {
      EXPECT_NE(body.undecoded.find(c.undecoded), std::string::npos)
          << c.name << ": " << body.undecoded;
    }
  }
}

TEST_F(CaptureTest, MediaTypeComesFromTheDecodedCopy) {
  Body b = Make(262144, 0, false);
  b.Write(Gzip("  [1, 2, 3]  "));
  auto body = b.Result("", "gzip");
  EXPECT_EQ(body.media_type.kind, "json");
}

}  // namespace
}  // namespace vantrell::platform::capture
