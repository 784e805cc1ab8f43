#include "internal/platform/storage/vault/file_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

// Reads a file's text and counts the reads; an empty file is one a store leaves out.
struct CountingReader {
  int reads = 0;
  FileCache<std::string>::Reader Fn() {
    return [this](const std::string& path) -> std::optional<std::string> {
      ++reads;
      std::string text = ReadAll(path);
      if (text.empty()) return std::nullopt;
      return text;
    };
  }
};

TEST(FileCacheTest, ReadsAgainOnlyWhatChangedSinceItWasRead) {
  testing::TempDir dir;
  const std::string a = dir.At("a");
  const std::string b = dir.At("b");
  WriteAll(a, "one");
  WriteAll(b, "two");
  FileCache<std::string> cache(std::chrono::nanoseconds(0));
  CountingReader r;

  EXPECT_EQ(*cache.Get(a, r.Fn()), "one");
  EXPECT_EQ(*cache.Get(b, r.Fn()), "two");
  EXPECT_EQ(*cache.Get(a, r.Fn()), "one");
  EXPECT_EQ(r.reads, 2);

  // In place with another size, and replaced through a rename with the same size: both are
  // read again.
  WriteAll(a, "three");
  WriteAll(dir.At("b.new"), "TWO");
  ASSERT_EQ(std::rename(dir.At("b.new").c_str(), b.c_str()), 0);
  EXPECT_EQ(*cache.Get(a, r.Fn()), "three");
  EXPECT_EQ(*cache.Get(b, r.Fn()), "TWO");
  EXPECT_EQ(r.reads, 4);

  // A file that is left out or gone is never kept.
  WriteAll(a, "");
  EXPECT_EQ(cache.Get(a, r.Fn()), nullptr);
  ASSERT_EQ(std::remove(b.c_str()), 0);
  EXPECT_EQ(cache.Get(b, r.Fn()), nullptr);
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(r.reads, 6);
}

TEST(FileCacheTest, SweepDropsWhatTheLastScanDidNotAskFor) {
  testing::TempDir dir;
  WriteAll(dir.At("a"), "a");
  WriteAll(dir.At("b"), "b");
  FileCache<std::string> cache(std::chrono::nanoseconds(0));
  CountingReader r;
  cache.Get(dir.At("a"), r.Fn());
  cache.Get(dir.At("b"), r.Fn());
  cache.Sweep();
  cache.Get(dir.At("a"), r.Fn());
  cache.Sweep();
  EXPECT_EQ(cache.Size(), 1u);
  cache.Get(dir.At("b"), r.Fn());
  EXPECT_EQ(r.reads, 3);
}

TEST(FileCacheTest, AFileChangedJustBeforeItWasReadIsReadAgain) {
  // A change within the same tick of the file clock keeps size, inode and times; only the
  // settling time keeps such a file from being trusted.
  testing::TempDir dir;
  const std::string a = dir.At("a");
  WriteAll(a, "one");
  FileCache<std::string> cache;
  CountingReader r;
  EXPECT_EQ(*cache.Get(a, r.Fn()), "one");
  WriteAll(a, "two");
  EXPECT_EQ(*cache.Get(a, r.Fn()), "two");
  EXPECT_EQ(r.reads, 2);
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
