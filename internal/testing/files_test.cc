#include "internal/testing/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantrell::testing {
namespace {

namespace fs = std::filesystem;

TEST(TestingFilesTest, TempDirIsPrivateAndGoesWithItsTree) {
  std::string path;
  {
    TempDir tmp("vt-fixture");
    path = tmp.path();
    EXPECT_EQ(path.rfind("/tmp/vt-fixture-", 0), 0u) << path;
    EXPECT_EQ(ModeOf(path), 0700u);
    EXPECT_EQ(tmp.At("a/b"), path + "/a/b");
    fs::create_directories(tmp.At("a/b"));
    WriteAll(tmp.At("a/b/f"), "x");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(TestingFilesTest, TempDirRemovesLockedFoldersButNotWhatLinksPointAt) {
  TempDir outside("vt-fixture-outside");
  fs::create_directory(outside.At("kept"));
  WriteAll(outside.At("kept/f"), "keep");
  ASSERT_EQ(::chmod(outside.At("kept").c_str(), 0500), 0);

  std::string path;
  {
    TempDir tmp("vt-fixture");
    path = tmp.path();
    fs::create_directories(tmp.At("locked/inner"));
    WriteAll(tmp.At("locked/inner/f"), "x");
    ASSERT_EQ(::chmod(tmp.At("locked/inner").c_str(), 0), 0);
    ASSERT_EQ(::chmod(tmp.At("locked").c_str(), 0500), 0);
    ASSERT_EQ(::symlink(outside.At("kept").c_str(), tmp.At("link").c_str()), 0);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(ModeOf(outside.At("kept")), 0500u);
  EXPECT_EQ(ReadAll(outside.At("kept/f")), "keep");
  ASSERT_EQ(::chmod(outside.At("kept").c_str(), 0700), 0);
}

TEST(TestingFilesTest, ScopedUmaskRestores) {
  const mode_t before = ::umask(022);
  {
    ScopedUmask mask(077);
    EXPECT_EQ(::umask(077), 077u);
  }
  EXPECT_EQ(::umask(before), 022u);
}

TEST(TestingFilesTest, WholeFilesAndLstatFacts) {
  TempDir tmp;
  const std::string f = tmp.At("f");
  EXPECT_EQ(ReadAll(f), "");  // missing
  WriteAll(f, std::string("long text\0with a zero", 21));
  WriteAll(f, std::string("a\0b", 3));  // replaces, does not append
  EXPECT_EQ(ReadAll(f), std::string("a\0b", 3));

  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(f.c_str(), tmp.At("link").c_str()), 0);
  EXPECT_EQ(ModeOf(f), 0640u);
  EXPECT_EQ(ModeOf(tmp.At("link")), 0777u);  // the link itself
  struct stat st {};
  ASSERT_EQ(::lstat(f.c_str(), &st), 0);
  EXPECT_EQ(InodeOf(f), st.st_ino);
  EXPECT_NE(InodeOf(tmp.At("link")), st.st_ino);
}

}  // namespace
}  // namespace vantrell::testing
