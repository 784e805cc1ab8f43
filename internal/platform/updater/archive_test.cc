// Unpacking archives made by GNU tar and crafted ones, into real folders under umask 022.
#include "internal/platform/updater/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "internal/base/crypto.h"
#include "internal/base/syserr.h"
#include "internal/platform/updater/updater_testing.h"
#include "internal/testing/files.h"

namespace vantrell::platform::updater {
namespace {

using testutil::TarWriter;

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(Dest().c_str(), 0755), 0); }
  std::string Dest() const { return dir_.At("dest"); }
  // Writes the crafted archive and extracts it.
  base::Status ExtractCrafted(const TarWriter& tar) {
    std::string path = dir_.At("crafted-" + std::to_string(++count_) + ".tar.gz");
    testutil::WriteFile(path, tar.Gzip());
    return Extract(path, Dest());
  }
  bool Exists(const std::string& relative) const {
    struct stat st;
    return ::lstat((Dest() + "/" + relative).c_str(), &st) == 0;
  }
  bool DestEmpty() const {
    std::string cmd = "test -z \"$(ls -A '" + Dest() + "')\"";
    return std::system(cmd.c_str()) == 0;
  }
  void ResetDest() {
    std::string cmd = "rm -rf '" + Dest() + "' && mkdir '" + Dest() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  testing::ScopedUmask umask_{022};
  testing::TempDir dir_{"vt-archive"};
  int count_ = 0;
};

TEST_F(ArchiveTest, UnpacksAGnuTarRelease) {
  std::string src = dir_.At("src");
  std::string cmd = "mkdir -p '" + src + "/dir/sub' && printf new > '" + src +
                    "/app' && chmod 0755 '" + src + "/app' && printf x > '" + src +
                    "/dir/sub/data' && ln -s sub/data '" + src + "/dir/link' && tar -C '" + src +
                    "' -czf '" + dir_.At("rel.tgz") + "' app dir";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto st = Extract(dir_.At("rel.tgz"), Dest());
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(testing::ReadAll(Dest() + "/app"), "new");
  EXPECT_EQ(testing::ModeOf(Dest() + "/app"), 0755u);
  EXPECT_EQ(testing::ReadAll(Dest() + "/dir/link"), "x");
  EXPECT_EQ(testing::ModeOf(Dest() + "/dir/sub"), 0755u);

  // A root entry "./" is refused as the first entry.
  ResetDest();
  cmd = "tar -C '" + src + "' -czf '" + dir_.At("dot.tgz") + "' .";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto dot = Extract(dir_.At("dot.tgz"), Dest());
  ASSERT_FALSE(dot.has_value());
  EXPECT_TRUE(dot.error().SameAs(ErrUnsafeArchive));
  EXPECT_TRUE(DestEmpty());
}

TEST_F(ArchiveTest, EntryNames) {
  for (const char* name : {"app", "./app", "dir//app", "a/./b/../app"}) {
    ResetDest();
    TarWriter tar;
    tar.Add(name, '0', 0644, "ok");
    auto st = ExtractCrafted(tar);
    EXPECT_TRUE(st.has_value()) << name << ": " << (st ? "" : st.error().Text());
  }
  EXPECT_EQ(testing::ReadAll(Dest() + "/a/app"), "ok");
  for (const char* name : {"../app", "/app", "a/../../app", "a\\b", ".", "./", "..", "a/.."}) {
    ResetDest();
    TarWriter tar;
    tar.Add(name, '0', 0644, "bad");
    auto st = ExtractCrafted(tar);
    ASSERT_FALSE(st.has_value()) << name;
    EXPECT_TRUE(st.error().SameAs(ErrUnsafeArchive)) << name << ": " << st.error().Text();
    EXPECT_TRUE(DestEmpty()) << name;
  }
}

TEST_F(ArchiveTest, ANameTooLongForTheSystemIsRefusedAsSuch) {
  // GNU long names: one part of 300 characters, and a path of 4096 in parts that fit.
  std::string long_part(300, 'n');
  std::string long_path;
  while (long_path.size() < 4096) long_path += std::string(200, 'p') + "/";
  long_path += "app";
  for (const std::string& name : {long_part, "dir/" + long_part + "/app", long_path}) {
    ResetDest();
    TarWriter tar;
    tar.Add("././@LongLink", 'L', 0644, name + std::string(1, '\0'));
    tar.Add("short", '0', 0644, "x");
    auto st = ExtractCrafted(tar);
    ASSERT_FALSE(st.has_value()) << name.size();
    EXPECT_FALSE(st.error().SameAs(ErrUnsafeArchive)) << st.error().Text();
    EXPECT_TRUE(st.error().Text().starts_with(
        "архив сборки содержит запись со слишком длинным именем: " + name.substr(0, 64) + "…"))
        << st.error().Text();
    EXPECT_TRUE(DestEmpty());
  }
  // 255 characters are a file name still.
  ResetDest();
  TarWriter fits;
  fits.Add("././@LongLink", 'L', 0644, std::string(255, 'n') + std::string(1, '\0'));
  fits.Add("short", '0', 0644, "x");
  auto st = ExtractCrafted(fits);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_TRUE(Exists(std::string(255, 'n')));
}

TEST_F(ArchiveTest, SymbolicLinks) {
  TarWriter chain;
  chain.Add("real/lib/", '5', 0755);
  chain.Add("lib", '2', 0777, {}, "real/lib");
  chain.Add("lib/file", '0', 0644, "through the link");
  auto st = ExtractCrafted(chain);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().SameAs(ErrUnsafeArchive)) << st.error().Text();
  char text[64] = {0};
  ASSERT_GT(::readlink((Dest() + "/lib").c_str(), text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "real/lib");
  EXPECT_FALSE(Exists("real/lib/file"));

  for (const char* link : {"/x", "../../x", "..", "a/../../x", "."}) {
    ResetDest();
    TarWriter tar;
    tar.Add("l", '2', 0777, {}, link);
    auto bad = ExtractCrafted(tar);
    ASSERT_FALSE(bad.has_value()) << link;
    EXPECT_TRUE(bad.error().SameAs(ErrUnsafeArchive)) << link;
    EXPECT_FALSE(Exists("l")) << link;
  }
  // Inside a folder, ".." that stays inside is fine; the link's own parents are made.
  ResetDest();
  TarWriter nested;
  nested.Add("a/b/l", '2', 0777, {}, "../c");
  ASSERT_TRUE(ExtractCrafted(nested).has_value());
  EXPECT_EQ(testing::ModeOf(Dest() + "/a/b"), 0755u);

  // Chains: a link whose place is, or runs through, a link the archive made is refused.
  for (const char* text : {"l2", "l2/x"}) {
    ResetDest();
    TarWriter chain2;
    chain2.Add("sub/", '5', 0755);
    chain2.Add("l2", '2', 0777, {}, "sub");
    chain2.Add("l1", '2', 0777, {}, text);
    auto escaped = ExtractCrafted(chain2);
    ASSERT_FALSE(escaped.has_value()) << text;
    EXPECT_TRUE(escaped.error().SameAs(ErrUnsafeArchive)) << text;
    EXPECT_FALSE(Exists("l1")) << text;
  }

  // An existing entry at the link's place fails with the system's text.
  ResetDest();
  TarWriter twice;
  twice.Add("f", '0', 0644, "x");
  twice.Add("f", '2', 0777, {}, "g");
  auto exists = ExtractCrafted(twice);
  ASSERT_FALSE(exists.has_value());
  EXPECT_TRUE(exists.error().Text().starts_with("создать ссылку g → " + Dest() + "/f: "))
      << exists.error().Text();
}

TEST_F(ArchiveTest, UnsupportedKinds) {
  struct Case {
    char type;
    const char* name;
    const char* link;
  } cases[] = {{'1', "h", "app"}, {'6', "fifo", ""}, {'3', "chr", ""}, {'4', "blk", ""}};
  for (const auto& c : cases) {
    ResetDest();
    TarWriter tar;
    tar.Add("app", '0', 0755, "a");
    tar.Add(c.name, c.type, 0644, {}, c.link);
    auto st = ExtractCrafted(tar);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().Text(),
              std::string("архив сборки содержит запись неподдерживаемого вида: ") + c.name);
    EXPECT_FALSE(Exists(c.name));
  }
}

TEST_F(ArchiveTest, DeclaredSizesAreCapped) {
  TarWriter tar;
  tar.Add("big", '0', 0644, "only a little", {}, kMaxUnpacked + 1);
  auto st = ExtractCrafted(tar);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "архив сборки распаковывается в слишком большой объём");
  EXPECT_TRUE(DestEmpty());

  // The total counts across entries: what came before stays.
  ResetDest();
  TarWriter two;
  two.Add("first", '0', 0644, "1");
  two.Add("second", '0', 0644, "", {}, kMaxUnpacked);
  auto st2 = ExtractCrafted(two);
  ASSERT_FALSE(st2.has_value());
  EXPECT_EQ(st2.error().Text(), "архив сборки распаковывается в слишком большой объём");
  EXPECT_TRUE(Exists("first"));
  EXPECT_FALSE(Exists("second"));
}

TEST_F(ArchiveTest, Modes) {
  TarWriter tar;
  tar.Add("ro", '0', 0400, "r");
  tar.Add("suid", '0', 04755, "s");
  tar.Add("private/", '5', 0700);
  auto st = ExtractCrafted(tar);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(testing::ModeOf(Dest() + "/ro"), 0600u);
  EXPECT_EQ(testing::ModeOf(Dest() + "/suid"), 0755u);
  EXPECT_EQ(testing::ModeOf(Dest() + "/private"), 0755u);
}

TEST_F(ArchiveTest, BrokenArchives) {
  auto missing = Extract(dir_.At("none.tgz"), Dest());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Text().starts_with("открыть архив сборки: открыть "))
      << missing.error().Text();
  EXPECT_TRUE(base::IsNotExist(missing.error()));

  std::string src = dir_.At("src");
  std::string cmd = "mkdir -p '" + src + "' && printf app > '" + src + "/app' && tar -C '" + src +
                    "' -cf '" + dir_.At("plain.tar") + "' app";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto plain = Extract(dir_.At("plain.tar"), Dest());
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().Text().starts_with("распаковать архив сборки: "))
      << plain.error().Text();
  EXPECT_TRUE(DestEmpty());

  testutil::WriteFile(dir_.At("empty.tgz"), "");
  auto empty = Extract(dir_.At("empty.tgz"), Dest());
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().Text().starts_with("распаковать архив сборки: "))
      << empty.error().Text();

  // A gzip stream cut in the middle of a file's data.
  TarWriter tar;
  tar.Add("app", '0', 0644, base::RandomBytes(200000));
  std::string gz = tar.Gzip();
  testutil::WriteFile(dir_.At("cut.tgz"), gz.substr(0, gz.size() / 2));
  auto cut = Extract(dir_.At("cut.tgz"), Dest());
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().Text().ends_with("архив обрезан или повреждён")) << cut.error().Text();

  // A header that promises more data than the archive holds.
  ResetDest();
  TarWriter lying;
  lying.Add("app", '0', 0644, "short", {}, 100000);
  auto short_data = ExtractCrafted(lying);
  ASSERT_FALSE(short_data.has_value());

  // The causes are the program's own words, never the library's English (the name of the
  // format aside).
  for (const auto* failed : {&plain, &empty, &cut, &short_data}) {
    std::string text = failed->error().Text();
    for (size_t at; (at = text.find("gzip")) != std::string::npos;) text.erase(at, 4);
    EXPECT_EQ(text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace vantrell::platform::updater
