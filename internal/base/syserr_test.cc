#include "internal/base/syserr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/testing/files.h"

namespace vantrell::base {
namespace {

using vantrell::testing::ModeOf;
using vantrell::testing::ScopedUmask;
using vantrell::testing::TempDir;

TEST(SyserrTest, ErrnoTexts) {
  const std::vector<std::pair<int, std::string>> cases = {
      {ENOENT, "нет такого файла или папки"},
      {EACCES, "доступ запрещён"},
      {ENOTDIR, "это не папка"},
      {EEXIST, "файл уже существует"},
      {EISDIR, "это папка"},
      {ENOSPC, "на устройстве не осталось места"},
      {EROFS, "файловая система доступна только для чтения"},
      {ENOTEMPTY, "папка не пуста"},
      {ECONNREFUSED, "в соединении отказано"},
      {EADDRINUSE, "адрес уже используется"},
      {ERFKILL, "операция невозможна из-за блокировки радиосвязи"},
      // No text: the generic one with the number.
      {0, "системная ошибка 0"},
      {41, "системная ошибка 41"},
      {133, "системная ошибка 133"},
      {-1, "системная ошибка -1"},
  };
  for (const auto& [err, want] : cases) EXPECT_EQ(ErrnoText(err), want) << err;
  // Every value has a Russian text, never the C library's English one.
  for (int err = 0; err < 140; ++err) {
    const std::string text = ErrnoText(err);
    EXPECT_NE(text.find_first_of("абвгдеёжзийклмнопрстуфхцчшщыьэюя"), std::string::npos)
        << err << ": " << text;
    EXPECT_EQ(text.find("No such"), std::string::npos) << err;
  }
}

TEST(SyserrTest, ShapesAndClassification) {
  Error open_err = PathError("open", "/x", ENOENT);
  EXPECT_EQ(open_err.Text(), "открыть /x: нет такого файла или папки");
  EXPECT_EQ(LinkError("rename", "/a", "/b", EXDEV).Text(),
            "переименовать /a → /b: ссылка между разными устройствами недопустима");
  EXPECT_EQ(SyscallError("pipe", EMFILE).Text(), "создать канал: открыто слишком много файлов");
  EXPECT_EQ(PathError("lstat", "/y", EACCES).Text(), "прочитать сведения о /y: доступ запрещён");
  // A call without words of its own keeps its name.
  EXPECT_EQ(PathError("ioctl", "/z", EIO).Text(), "ioctl /z: ошибка ввода-вывода");

  // The errno survives wraps and joins.
  Error wrapped = Wrap("прочитать настройки", open_err);
  EXPECT_EQ(Errno(wrapped), ENOENT);
  EXPECT_TRUE(IsNotExist(wrapped));
  Status joined = Join({Error::New("другое"), PathError("lstat", "/y", EACCES)});
  EXPECT_EQ(Errno(joined.error()), EACCES);
  EXPECT_EQ(Errno(Error::New("no such file or directory")), 0);

  struct Row {
    int err;
    bool not_exist, exist, permission;
  };
  const std::vector<Row> rows = {
      {ENOENT, true, false, false},    {ENOTDIR, false, false, false}, {EEXIST, false, true, false},
      {ENOTEMPTY, false, true, false}, {EACCES, false, false, true},   {EPERM, false, false, true},
      {EIO, false, false, false},
  };
  for (const Row& r : rows) {
    Error e = PathError("op", "/p", r.err);
    EXPECT_EQ(IsNotExist(e), r.not_exist) << r.err;
    EXPECT_EQ(IsExist(e), r.exist) << r.err;
    EXPECT_EQ(IsPermission(e), r.permission) << r.err;
  }
}

TEST(SyserrTest, MkdirAllCreatesWithModeLessUmask) {
  TempDir tmp("vt-syserr");
  ScopedUmask um(027);
  const std::string deep = tmp.path() + "/a/b/c";
  ASSERT_TRUE(MkdirAll(deep, 0777));
  EXPECT_EQ(ModeOf(tmp.path() + "/a"), 0750u);
  EXPECT_EQ(ModeOf(deep), 0750u);

  // Existing folders, trailing slashes, dot elements and links to folders are fine.
  EXPECT_TRUE(MkdirAll(deep, 0700));
  EXPECT_TRUE(MkdirAll(tmp.path() + "/a/b/", 0700));
  EXPECT_TRUE(MkdirAll(tmp.path() + "/a/./d/.", 0700));
  EXPECT_TRUE(MkdirAll(tmp.path() + "/a//e//", 0700));
  EXPECT_EQ(ModeOf(tmp.path() + "/a/d"), 0700u);
  ASSERT_EQ(::symlink((tmp.path() + "/a").c_str(), (tmp.path() + "/link").c_str()), 0);
  EXPECT_TRUE(MkdirAll(tmp.path() + "/link/f", 0700));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() + "/a/f"));
}

TEST(SyserrTest, MkdirAllOverANonFolder) {
  TempDir tmp("vt-syserr");
  const std::string file = tmp.path() + "/file";
  std::ofstream(file) << "x";

  Status s = MkdirAll(file, 0700);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "создать папку " + file + ": это не папка");
  EXPECT_EQ(Errno(s.error()), ENOTDIR);
  EXPECT_FALSE(IsNotExist(s.error()));

  // A file in the middle names the file.
  s = MkdirAll(file + "/sub/deeper", 0700);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "создать папку " + file + ": это не папка");

  // A dangling link is not a folder and cannot be created through.
  const std::string dangling = tmp.path() + "/dangling";
  ASSERT_EQ(::symlink((tmp.path() + "/nowhere/x").c_str(), dangling.c_str()), 0);
  s = MkdirAll(dangling, 0700);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "создать папку " + dangling + ": файл уже существует");
}

TEST(SyserrTest, MkdirAllPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir tmp("vt-syserr");
  const std::string locked = tmp.path() + "/locked";
  ASSERT_TRUE(MkdirAll(locked, 0500));
  Status s = MkdirAll(locked + "/a/b", 0700);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "создать папку " + locked + "/a: доступ запрещён");
  EXPECT_TRUE(IsPermission(s.error()));
}

}  // namespace
}  // namespace vantrell::base
