#include "internal/platform/storage/bodyfiles/store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "internal/base/syserr.h"

namespace vantrell::platform::storage::bodyfiles {
namespace {

using ::testing::HasSubstr;

class BodyfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bodyfiles-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/.vantrell/bodies";
    ASSERT_EQ(::mkdir((dir_ + "/.vantrell").c_str(), 0755), 0);
    store_ = std::make_shared<Store>(root_);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }
  std::string ReadAll(safefs::File& f) {
    std::string out;
    char buf[4096];
    while (true) {
      auto n = f.Read(buf, sizeof buf);
      if (!n || *n == 0) return out;
      out.append(buf, *n);
    }
  }
  // Sets the modification time `age_s` seconds in the past.
  void Age(const std::string& path, int age_s) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age_s;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  // Replaces the body folder by a link to an outside folder; returns the outside folder.
  std::string LinkBodiesOutside() {
    std::string outside = dir_ + "/outside";
    EXPECT_EQ(::mkdir(outside.c_str(), 0755), 0);
    EXPECT_TRUE(base::MkdirAll(dir_ + "/.vantrell", 0755).has_value());
    EXPECT_EQ(::symlink(outside.c_str(), root_.c_str()), 0);
    return outside;
  }

  std::string dir_, root_;
  std::shared_ptr<Store> store_;
};

TEST_F(BodyfilesTest, Names) {
  for (const char* ok :
       {"0b6f3c1e-58f2-4bd4-9a1e-6a3f8e1c2d7b.request", "a", "A-b_c.d", "9.response"}) {
    EXPECT_TRUE(ValidName(ok)) << ok;
    auto p = store_->Path(ok);
    ASSERT_TRUE(p.has_value()) << ok;
    EXPECT_EQ(*p, root_ + "/" + ok);
  }
  // Refused before the folder is looked at: here the folder is even a link.
  LinkBodiesOutside();
  for (const char* bad : {"", ".x", "a/b", "..", "a b", "ü", "-a", "_a", "a\n"}) {
    EXPECT_FALSE(ValidName(bad)) << bad;
    EXPECT_TRUE(store_->Path(bad).error().SameAs(ErrInvalidBodyName)) << bad;
    EXPECT_TRUE(store_->Create(bad).error().SameAs(ErrInvalidBodyName)) << bad;
    EXPECT_TRUE(store_->Open(bad).error().SameAs(ErrInvalidBodyName)) << bad;
  }
}

TEST_F(BodyfilesTest, CreateOpenAndReplace) {
  EXPECT_FALSE(Exists(root_));
  auto f = store_->Create("x.request");
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  ASSERT_TRUE((*f)->Write("hello ").has_value());
  ASSERT_TRUE((*f)->Write("world").has_value());
  ASSERT_TRUE((*f)->Close().has_value());
  struct stat st;
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  auto r = store_->Open("x.request");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(ReadAll(*r), "hello world");
  EXPECT_EQ(r->Size(), 11);

  auto again = store_->Create("x.request");  // replaces with a new empty file
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE((*again)->Close().has_value());
  auto r2 = store_->Open("x.request");
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(ReadAll(*r2), "");
  EXPECT_EQ(ReadAll(*r), "");  // the old handle saw the old file to its end

  store_->RemoveAll({"x.request", "never.existed"});
  EXPECT_TRUE(store_->Open("x.request").error().SameAs(ErrBodyFileNotFound));
}

TEST_F(BodyfilesTest, CreateNeverRemakesTheFoldersAboveItsOwn) {
  // The workspace was deleted (or moved) with everything in it: a body saved afterwards
  // fails and leaves nothing at the old path.
  std::system(("rm -rf '" + dir_ + "/.vantrell'").c_str());
  auto f = store_->Create("late.response");
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Text(),
            "создать каталог тел: " + base::PathError("mkdir", root_, ENOENT).Text());
  EXPECT_FALSE(Exists(dir_ + "/.vantrell"));
}

TEST_F(BodyfilesTest, OpenRefusesWhatIsNotARegularFile) {
  ASSERT_TRUE(base::MkdirAll(root_, 0755).has_value());
  ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0644), 0);
  WriteFile(dir_ + "/secret", "outside");
  ASSERT_EQ(::symlink((dir_ + "/secret").c_str(), (root_ + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((root_ + "/sub").c_str(), 0755), 0);

  auto pipe = store_->Open("pipe");  // must not block
  ASSERT_FALSE(pipe.has_value());
  EXPECT_TRUE(base::Is(pipe.error(), safefs::ErrNotRegular)) << pipe.error().Text();
  EXPECT_THAT(pipe.error().Text(), HasSubstr("открыть файл тела: pipe: "));
  auto link = store_->Open("link");
  ASSERT_FALSE(link.has_value());
  EXPECT_TRUE(base::Is(link.error(), safefs::ErrSymlink)) << link.error().Text();
  // A hard link to a file elsewhere is refused as a symbolic link is, with the same text.
  ASSERT_EQ(::link((dir_ + "/secret").c_str(), (root_ + "/hard").c_str()), 0);
  auto hard = store_->Open("hard");
  ASSERT_FALSE(hard.has_value());
  EXPECT_TRUE(base::Is(hard.error(), safefs::ErrSymlink)) << hard.error().Text();
  EXPECT_EQ(hard.error().Text(), "открыть файл тела: hard: " + safefs::ErrSymlink.Text());
  EXPECT_TRUE(base::Is(store_->Open("sub").error(), safefs::ErrNotRegular));
  auto missing = store_->Open("missing");
  EXPECT_TRUE(missing.error().SameAs(ErrBodyFileNotFound));
  EXPECT_EQ(missing.error().Text(), "файл тела не найден");
  // A missing folder is a missing file too.
  Store empty(dir_ + "/nowhere");
  EXPECT_TRUE(empty.Open("a").error().SameAs(ErrBodyFileNotFound));
}

TEST_F(BodyfilesTest, SymlinkedFolderIsNeverFollowed) {
  std::string outside = LinkBodiesOutside();
  WriteFile(outside + "/victim.request", "keep me");
  Age(outside + "/victim.request", 3600);

  auto create = store_->Create("new.request");
  ASSERT_FALSE(create.has_value());
  EXPECT_TRUE(base::Is(create.error(), safefs::ErrSymlink));
  EXPECT_EQ(create.error().Text(), root_ + ": " + safefs::ErrSymlink.Text());
  EXPECT_TRUE(base::Is(store_->Open("victim.request").error(), safefs::ErrSymlink));
  EXPECT_TRUE(base::Is(store_->TotalBytes().error(), safefs::ErrSymlink));
  auto sweep = store_->Sweep([](std::string_view) { return false; }, base::Time::NowUtc());
  EXPECT_TRUE(base::Is(sweep.error(), safefs::ErrSymlink));
  store_->Remove("victim.request");
  EXPECT_TRUE(Exists(outside + "/victim.request"));
  EXPECT_FALSE(Exists(outside + "/new.request"));

  // A file where the folder should be.
  ::unlink(root_.c_str());
  WriteFile(root_, "not a folder");
  EXPECT_TRUE(base::Is(store_->Create("a").error(), safefs::ErrNotDirectory));
  EXPECT_TRUE(base::Is(store_->TotalBytes().error(), safefs::ErrNotDirectory));
}

TEST_F(BodyfilesTest, TotalBytes) {
  EXPECT_EQ(store_->TotalBytes().value(), 0);  // the folder does not exist yet
  ASSERT_TRUE(base::MkdirAll(root_ + "/sub", 0755).has_value());
  WriteFile(root_ + "/a.request", std::string(100, 'a'));
  WriteFile(root_ + "/.hidden", std::string(10, 'h'));  // any name counts
  WriteFile(root_ + "/sub/deep", std::string(1000, 'd'));
  WriteFile(dir_ + "/big", std::string(5000, 'b'));
  ASSERT_EQ(::symlink((dir_ + "/big").c_str(), (root_ + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0644), 0);
  EXPECT_EQ(store_->TotalBytes().value(), 110);
}

TEST_F(BodyfilesTest, Sweep) {
  Store missing(dir_ + "/none");
  EXPECT_EQ(missing.Sweep({}, base::Time::NowUtc()).value(), 0);

  ASSERT_TRUE(base::MkdirAll(root_ + "/old-folder", 0755).has_value());
  const struct {
    const char* name;
    int age_s;
  } files[] = {{"young.request", 59}, {"old.request", 61}, {".x", 61}, {"kept.response", 3600}};
  for (const auto& f : files) {
    WriteFile(root_ + "/" + f.name, "x");
    Age(root_ + "/" + f.name, f.age_s);
  }
  Age(root_ + "/old-folder", 3600);
  WriteFile(dir_ + "/target", "t");
  ASSERT_EQ(::symlink((dir_ + "/target").c_str(), (root_ + "/old-link").c_str()), 0);
  Age(root_ + "/old-link", 3600);
  ASSERT_EQ(::mkfifo((root_ + "/old-pipe").c_str(), 0644), 0);
  Age(root_ + "/old-pipe", 3600);

  std::set<std::string> asked;
  auto cutoff = base::Time::NowUtc().Add(-std::chrono::seconds(60));
  auto removed = store_->Sweep(
      [&](std::string_view name) {
        asked.insert(std::string(name));
        return name == "kept.response";
      },
      cutoff);
  ASSERT_TRUE(removed.has_value()) << removed.error().Text();
  EXPECT_EQ(*removed, 1);
  EXPECT_FALSE(Exists(root_ + "/old.request"));
  for (const char* stays :
       {"young.request", ".x", "kept.response", "old-folder", "old-link", "old-pipe"}) {
    EXPECT_TRUE(Exists(root_ + "/" + stays)) << stays;
  }
  EXPECT_TRUE(Exists(dir_ + "/target"));
  // Only regular files with valid names are offered to `keep`.
  EXPECT_EQ(asked, (std::set<std::string>{"kept.response", "old.request", "young.request"}));
}

TEST_F(BodyfilesTest, CaptureSpillsIntoTheStore) {
  capture::Options o;
  o.name = capture::FileName("ex-1", "response");
  o.inline_limit = 8;
  o.spool = store_;
  capture::Body body = capture::New(o);
  body.Write("0123456789abcdef");
  auto b = body.Result("text/plain", "");
  EXPECT_EQ(b.storage, "file");
  EXPECT_EQ(b.ref, "ex-1.response");
  EXPECT_EQ(b.inline_bytes, "01234567");
  EXPECT_FALSE(body.Truncated());
  auto f = store_->Open("ex-1.response");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(ReadAll(*f), "0123456789abcdef");

  // With the folder replaced by a link, the capture stays inline and nothing lands outside.
  ::system(("rm -rf '" + root_ + "'").c_str());
  std::string outside = LinkBodiesOutside();
  capture::Body refused = capture::New(o);
  refused.Write("0123456789abcdef");
  auto r = refused.Result("text/plain", "");
  EXPECT_EQ(r.storage, "inline");
  EXPECT_TRUE(refused.Truncated());
  EXPECT_FALSE(Exists(outside + "/ex-1.response"));
}

}  // namespace
}  // namespace vantrell::platform::storage::bodyfiles
