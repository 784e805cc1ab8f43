#include "internal/platform/safefs/safefs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "internal/base/syserr.h"
#include "internal/testing/files.h"

namespace vantrell::platform::safefs {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class SafefsTest : public ::testing::Test {
 protected:
  std::string P(std::string_view name) const { return tmp_.At(name); }

  void Put(std::string_view name, std::string_view content, mode_t mode = 0644) {
    std::string p = P(name);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
  }
  std::string Get(std::string_view name) const { return vantrell::testing::ReadAll(P(name)); }
  mode_t Mode(std::string_view name) const { return vantrell::testing::ModeOf(P(name)); }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir tmp_{"vt-safefs"};
  std::string dir_ = tmp_.path();
};

TEST_F(SafefsTest, ReadFileLimit) {
  struct Case {
    size_t size;
    int64_t limit;
    bool ok;
  } cases[] = {{16, 16, true}, {17, 16, false},      {0, 0, true},         {1, 0, false},
               {5, -1, false}, {70000, 70000, true}, {70001, 70000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, limit " << c.limit);
    std::string content(c.size, 'x');
    for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 26);
    Put("a.json", content);
    auto got = ReadFile(P("a.json"), c.limit);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, content);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "a.json: файл слишком большой");
      EXPECT_TRUE(base::Is(got.error(), ErrTooLarge));
    }
  }
}

TEST_F(SafefsTest, ReadFileRefusesBySizeBeforeReading) {
  // A sparse file of 1 GiB: refused from its size alone, whatever its content.
  int fd = ::open(P("big").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, int64_t{1} << 30), 0);
  ::close(fd);
  auto got = ReadFile(P("big"), 16 << 20);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrTooLarge));
}

TEST_F(SafefsTest, OpenReadsRegularFileBlocking) {
  Put("body", "hello world");
  auto f = Open(P("body"));
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->Size(), 11);
  EXPECT_TRUE(S_ISREG(f->info().st_mode));
  // The handle is left in blocking mode for the reader.
  EXPECT_EQ(::fcntl(f->fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC, 0);
  char buf[8];
  std::string all;
  for (;;) {
    auto n = f->Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    all.append(buf, *n);
  }
  EXPECT_EQ(all, "hello world");
  EXPECT_TRUE(f->Close());
  EXPECT_TRUE(f->Close());  // a second close does nothing
}

TEST_F(SafefsTest, OpenRefusesLinkWithoutOpeningTarget) {
  Put("target", "secret");
  ASSERT_EQ(::symlink(P("target").c_str(), P("link.json").c_str()), 0);

  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, P("target").c_str(), IN_OPEN | IN_ACCESS), 0);

  auto f = Open(P("link.json"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(),
            "link.json: символическая ссылка вместо файла или папки не допускается");
  EXPECT_TRUE(base::Is(f.error(), ErrSymlink));
  auto r = ReadFile(P("link.json"), 100);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrSymlink));

  char events[4096];
  EXPECT_EQ(::read(in, events, sizeof events), -1) << "the link's target was opened";
  EXPECT_EQ(errno, EAGAIN);
  ::close(in);
}

TEST_F(SafefsTest, OpenRefusesSpecialFilesWithoutBlocking) {
  ASSERT_EQ(::mkfifo(P("p").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(P("d").c_str(), 0700), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sp = P("s");
  ASSERT_LT(sp.size(), sizeof addr.sun_path);
  std::copy(sp.begin(), sp.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    std::string text;
  } cases[] = {{P("p"), "p: это не обычный файл"},
               {P("d"), "d: это не обычный файл"},
               {P("s"), "s: это не обычный файл"},
               {"/dev/null", "null: это не обычный файл"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = Open(c.path);  // a named pipe opened for reading would block here
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Text(), c.text);
    EXPECT_TRUE(base::Is(f.error(), ErrNotRegular));
    EXPECT_FALSE(base::Is(CheckFile(c.path), ErrSymlink));
    EXPECT_TRUE(base::Is(CheckFile(c.path).error(), ErrNotRegular));
  }
  ::close(sock);
}

TEST_F(SafefsTest, OpenMissingPassesSystemErrorUp) {
  auto f = Open(P("missing.json"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(),
            "прочитать сведения о " + P("missing.json") + ": нет такого файла или папки");
  EXPECT_TRUE(base::IsNotExist(f.error()));
  EXPECT_FALSE(base::Is(f.error(), ErrNotRegular));
  auto r = ReadFile(P("missing.json"), 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::IsNotExist(r.error()));
  // A file in place of a folder on the way is another failure, not "missing".
  Put("file", "x");
  auto g = Open(P("file/x"));
  ASSERT_FALSE(g);
  EXPECT_FALSE(base::IsNotExist(g.error()));
  EXPECT_EQ(g.error().Text(), "прочитать сведения о " + P("file/x") + ": это не папка");
}

TEST_F(SafefsTest, ReplaceModes) {
  struct Case {
    const char* name;
    int existing;  // -1: no file yet
    unsigned requested;
    mode_t want;
  } cases[] =
      {
          {"new644", -1, 0644, 0644},  // the umask of 077 does not reduce it
          {"new600", -1, 0600, 0600},    {"new755", -1, 0755, 0755},
          {"keep640", 0640, 0644, 0640}, {"keep604", 0604, 0600, 0604},
          {"nosuid", 04755, 0644, 0755},  // only the nine permission bits carry over
          {"extra", -1, 04644, 0644},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.existing >= 0) Put(c.name, "old", static_cast<mode_t>(c.existing));
    ASSERT_TRUE(WriteFile(P(c.name), "new content", c.requested));
    EXPECT_EQ(Mode(c.name), c.want);
    EXPECT_EQ(Get(c.name), "new content");
  }
}

TEST_F(SafefsTest, ReplaceWritesThroughHiddenTempWithFinalMode) {
  Put("settings.json", "{}", 0640);
  std::string seen_path;
  mode_t seen_mode = 0;
  auto s = Replace(P("settings.json"), 0600, [&](File& tmp) {
    seen_path = tmp.path();
    struct stat st;
    ::fstat(tmp.fd(), &st);
    seen_mode = st.st_mode & 07777;
    EXPECT_EQ(Get("settings.json"), "{}");  // the target is untouched until the rename
    return tmp.Write("{\"a\":1}");
  });
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_THAT(seen_path, MatchesRegex(dir_ + "/\\.settings\\.json\\.[0-9]+\\.tmp"));
  EXPECT_EQ(seen_mode, 0640u);
  EXPECT_EQ(Get("settings.json"), "{\"a\":1}");
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
}

TEST_F(SafefsTest, ReplaceOfLinkReplacesTheLinkOnly) {
  Put("elsewhere", "keep me", 0640);
  ASSERT_EQ(::symlink(P("elsewhere").c_str(), P("cfg").c_str()), 0);
  ASSERT_TRUE(WriteFile(P("cfg"), "fresh", 0600));
  struct stat st;
  ASSERT_EQ(::lstat(P("cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the requested mode, not the link target's
  EXPECT_EQ(Get("cfg"), "fresh");
  EXPECT_EQ(Get("elsewhere"), "keep me");
  EXPECT_EQ(Mode("elsewhere"), 0640u);
}

TEST_F(SafefsTest, FailedWriteKeepsOldFileAndRemovesTemp) {
  Put("a.json", "old bytes");
  const base::Error boom = base::Error::Sentinel("boom");
  auto s = Replace(P("a.json"), 0644, [&](File& tmp) -> base::Status {
    EXPECT_TRUE(tmp.Write("half of the new"));
    return base::Fail(boom);
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "записать a.json: boom");
  EXPECT_TRUE(base::Is(s.error(), boom));
  EXPECT_EQ(Get("a.json"), "old bytes");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.json"});
}

TEST_F(SafefsTest, ReplaceFailuresNameTheStep) {
  // No folder: the temporary file cannot be created (Replace creates no folder).
  auto s = WriteFile(P("nodir/a.json"), "x", 0644);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(),
              StartsWith("создать временный файл для a.json: открыть " + dir_ + "/nodir/.a.json."));
  EXPECT_THAT(s.error().Text(), HasSubstr(".tmp: нет такого файла или папки"));
  EXPECT_TRUE(base::IsNotExist(s.error()));

  // A non-empty folder at the target: the rename fails and the temporary file goes.
  ASSERT_EQ(::mkdir(P("d").c_str(), 0700), 0);
  Put("d/inner", "x");
  s = WriteFile(P("d"), "x", 0644);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), StartsWith("заменить d: переименовать " + dir_ + "/.d."));
  EXPECT_THAT(s.error().Text(), HasSubstr(".tmp → " + P("d") + ": "));
  EXPECT_EQ(Names(), std::vector<std::string>{"d"});
}

TEST_F(SafefsTest, CheckDirAndCheckFile) {
  Put("file", "x");
  ASSERT_EQ(::mkdir(P("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("dir", P("link").c_str()), 0);
  struct Case {
    std::string name;
    std::string dir_err;   // empty: success
    std::string file_err;  // empty: success
  } cases[] = {
      {"missing", "", ""},
      {"dir", "", "dir: это не обычный файл"},
      {"file", P("file") + ": это не папка", ""},
      {"link", P("link") + ": символическая ссылка вместо файла или папки не допускается",
       "link: символическая ссылка вместо файла или папки не допускается"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status d = CheckDir(P(c.name));
    base::Status f = CheckFile(P(c.name));
    EXPECT_EQ(d ? "" : d.error().Text(), c.dir_err);
    EXPECT_EQ(f ? "" : f.error().Text(), c.file_err);
  }
  EXPECT_TRUE(base::Is(CheckDir(P("file")).error(), ErrNotDirectory));
  EXPECT_TRUE(base::Is(CheckDir(P("link")).error(), ErrSymlink));
  // A failure other than "missing" passes up unchanged.
  base::Status d = CheckDir(P("file/below"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "прочитать сведения о " + P("file/below") + ": это не папка");
}

TEST_F(SafefsTest, Within) {
  const std::string r = P("root");
  ASSERT_EQ(::mkdir(r.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(P("root/sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(P("rootx").c_str(), 0700), 0);
  Put("root/sub/file", "x");
  ASSERT_EQ(::symlink(P("rootx").c_str(), P("root/l").c_str()), 0);
  const std::string kLink = "символическая ссылка вместо файла или папки не допускается";
  const std::string kOut = "путь выходит за пределы разрешённой папки";

  struct Case {
    std::string root;
    std::string path;
    std::string err;  // empty: success
  } cases[] = {
      {r, r, ""},
      {r + "/", r + "/./", ""},
      {r, r + "/sub/file", ""},
      {r, r + "/missing/x/y", ""},
      {r, r + "/sub/file/below", "прочитать сведения о " + r + "/sub/file/below: это не папка"},
      {r, P("rootx"), kOut},
      {r, r + "/../rootx", kOut},
      {r, r + "/sub/../../rootx/a", kOut},
      {r, dir_, kOut},
      {r, "root/sub", kOut},  // relative against absolute
      {r, r + "/l", r + "/l: " + kLink},
      {r, r + "/l/x", r + "/l: " + kLink},
      {r, r + "/sub/../l/x", r + "/l: " + kLink},
      {r + "/l", r + "/l/x", r + "/l: " + kLink},  // the root itself is a link
      {r + "/sub/file", r + "/sub/file/x", r + "/sub/file: это не папка"},
      {P("nothere"), P("nothere/a/b"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.path);
    base::Status s = Within(c.root, c.path);
    EXPECT_EQ(s ? "" : s.error().Text(), c.err);
  }
  base::Status out = Within(r, P("rootx"));
  EXPECT_TRUE(out.error().SameAs(ErrOutsideRoot));  // returned bare
  EXPECT_TRUE(base::Is(Within(r, r + "/l/x").error(), ErrSymlink));
}

}  // namespace
}  // namespace vantrell::platform::safefs
