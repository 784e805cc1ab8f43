#include "internal/platform/safefs/small_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "internal/platform/safefs/safefs.h"
#include "internal/testing/files.h"

namespace vantrell::platform::safefs {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 50ms;
constexpr int64_t kLimit = 64 * 1024;

// Bytes of every value, so that a shifted or shortened copy shows.
std::string Bytes(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
  return s;
}

// Writes `content` into the existing file (or a new one) in place, keeping its inode.
void Overwrite(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// Past the settle time, so that the next read keeps what it reads.
void Settle() { std::this_thread::sleep_for(kSettle * 4); }

class SmallFilesTest : public ::testing::Test {
 protected:
  vantrell::testing::TempDir tmp_{"vt-small-files"};
  SmallFiles files_{kSettle};
};

TEST_F(SmallFilesTest, ReadsEveryByteAndKeepsThemWhileUnchanged) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097},
                      size_t{kLimit - 1}, size_t{kLimit}}) {
    SCOPED_TRACE(size);
    const std::string path = tmp_.At("b" + std::to_string(size));
    const std::string content = Bytes(size, static_cast<unsigned>(size));
    Overwrite(path, content);
    auto fresh = files_.Read(path, kLimit);
    ASSERT_TRUE(fresh) << fresh.error().Text();
    ASSERT_TRUE(*fresh);
    EXPECT_EQ(**fresh, content);
    Settle();
    auto first = files_.Read(path, kLimit);
    auto again = files_.Read(path, kLimit);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(**again, content);
    EXPECT_EQ(first->get(), again->get()) << "an unchanged settled file is read once";
  }
  // Larger than the limit: nothing read, the caller opens it.
  const std::string big = tmp_.At("big");
  Overwrite(big, Bytes(kLimit + 1));
  auto over = files_.Read(big, kLimit);
  ASSERT_TRUE(over) << over.error().Text();
  EXPECT_FALSE(*over);
  auto large = files_.Read(big, 4 * kLimit);
  ASSERT_TRUE(large && *large);
  EXPECT_EQ(**large, Bytes(kLimit + 1));
}

TEST_F(SmallFilesTest, AFileChangedOnDiskIsReadAgain) {
  const std::string path = tmp_.At("body.json");
  const std::string link = tmp_.At("other.json");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string expect;
  } steps[] = {
      {"rewritten in place, same size", [&] { Overwrite(path, "ABCDEFGH"); }, "ABCDEFGH"},
      {"grown", [&] { Overwrite(path, "ABCDEFGHI"); }, "ABCDEFGHI"},
      {"truncated to nothing", [&] { Overwrite(path, ""); }, ""},
      {"replaced by a rename",
       [&] {
         Overwrite(path + ".tmp", "renamed!");
         ASSERT_EQ(::rename((path + ".tmp").c_str(), path.c_str()), 0);
       },
       "renamed!"},
  };
  Overwrite(path, "12345678");
  Settle();
  auto kept = files_.Read(path, kLimit);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, "12345678");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(files_.Read(path, kLimit)->get(), kept->get()) << "kept before the change";
    Settle();
    step.change();
    auto now = files_.Read(path, kLimit);
    ASSERT_TRUE(now && *now) << (now ? "" : now.error().Text());
    EXPECT_EQ(**now, step.expect);
    EXPECT_NE(now->get(), kept->get());
    Settle();
    kept = files_.Read(path, kLimit);
    ASSERT_TRUE(kept && *kept);
  }
  // Given a second name, the kept bytes are dropped and the file is refused as a link is.
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  auto linked = files_.Read(path, kLimit);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(base::Is(linked.error(), ErrSymlink)) << linked.error().Text();
}

TEST_F(SmallFilesTest, KeptBytesNeverOutliveTheFilesChecks) {
  const std::string path = tmp_.At("body.json");
  Overwrite(path, "12345678");
  Settle();
  ASSERT_TRUE(files_.Read(path, kLimit));
  ASSERT_TRUE(files_.Read(path, kLimit));

  // Swapped for a link to a file of the same bytes.
  const std::string target = tmp_.At("target.json");
  Overwrite(target, "12345678");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  auto linked = files_.Read(path, kLimit);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(base::Is(linked.error(), ErrSymlink)) << linked.error().Text();

  // Removed.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(files_.Read(path, kLimit));

  // A folder in its place.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  auto folder = files_.Read(path, kLimit);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(base::Is(folder.error(), ErrNotRegular)) << folder.error().Text();
}

TEST_F(SmallFilesTest, AYoungFileIsServedButNotKept) {
  SmallFiles cautious{std::chrono::hours(1)};
  const std::string path = tmp_.At("body.json");
  Overwrite(path, "12345678");
  auto first = cautious.Read(path, kLimit);
  auto second = cautious.Read(path, kLimit);
  ASSERT_TRUE(first && second && *first && *second);
  EXPECT_EQ(**second, "12345678");
  EXPECT_NE(first->get(), second->get());
}

TEST_F(SmallFilesTest, KeepsNoMoreThanItsBudget) {
  SmallFiles tight{kSettle, 10};
  const std::string a = tmp_.At("a"), b = tmp_.At("b");
  Overwrite(a, "123456");
  Overwrite(b, "abcdef");
  Settle();
  auto a1 = tight.Read(a, kLimit);
  auto b1 = tight.Read(b, kLimit);  // past the budget: the kept ones are dropped
  auto a2 = tight.Read(a, kLimit);
  ASSERT_TRUE(a1 && b1 && a2);
  EXPECT_EQ(**a2, "123456");
  EXPECT_EQ(**b1, "abcdef");
  EXPECT_NE(a1->get(), a2->get());
}

}  // namespace
}  // namespace vantrell::platform::safefs
