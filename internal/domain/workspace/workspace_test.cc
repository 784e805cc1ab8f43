#include "internal/domain/workspace/workspace.h"

#include <gtest/gtest.h>

namespace vantrell::domain::workspace {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(WorkspaceNameTest, LengthInCharacters) {
  EXPECT_TRUE(ValidateName(Repeat("я", 64)));
  auto long_name = ValidateName(Repeat("я", 65));
  EXPECT_TRUE(base::Is(long_name, ErrWorkspaceNameTooLong));
  EXPECT_EQ(long_name.error().Text(), "имя рабочего пространства длиннее 64 символов");
  // An invalid byte counts as one character; surrounding Unicode blanks do not count.
  EXPECT_TRUE(ValidateName(Repeat("\xFF", 64)));
  EXPECT_FALSE(ValidateName(Repeat("\xFF", 65)));
  EXPECT_TRUE(ValidateName("\u3000" + Repeat("я", 64) + "\u00A0 "));

  for (std::string blank : {"", "   ", "\t\n", "\u2003\u3000"}) {
    auto r = ValidateName(blank);
    EXPECT_TRUE(base::Is(r, ErrWorkspaceNameEmpty)) << blank;
  }
  EXPECT_EQ(ValidateName(" ").error().Text(), "имя рабочего пространства не может быть пустым");
  // U+200B is not white space, so it is a name.
  EXPECT_TRUE(ValidateName("\u200B"));
}

TEST(WorkspaceRecordTest, NewAndRename) {
  base::Time t = base::Time::FromUnix(1700000000, 5, 3 * 3600);
  auto w = New(ID("id-1"), "  Демо  ", "/home/u/Demo", t);
  ASSERT_TRUE(w) << w.error().Text();
  EXPECT_EQ(w->id.String(), "id-1");
  EXPECT_EQ(w->name, "Демо");
  EXPECT_EQ(w->directory, "/home/u/Demo");
  EXPECT_EQ(w->created_at, t);
  EXPECT_EQ(w->capture.mode, "all");
  EXPECT_TRUE(w->capture.hosts.empty());
  EXPECT_FALSE(w->trusted);

  EXPECT_TRUE(base::Is(New(ID("x"), " ", "/d", t), ErrWorkspaceNameEmpty));
  EXPECT_TRUE(base::Is(New(ID("x"), "a", "", t), ErrWorkspaceDirectoryMissing));

  Workspace trusted = *w;
  trusted.trusted = true;
  trusted.capture = CaptureRules{"include", {"example.com"}};
  auto renamed = trusted.Rename("\tНовое имя ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Новое имя");
  EXPECT_EQ(renamed->id, trusted.id);
  EXPECT_EQ(renamed->directory, trusted.directory);
  EXPECT_EQ(renamed->created_at, t);
  EXPECT_EQ(renamed->capture, trusted.capture);
  EXPECT_TRUE(renamed->trusted);

  EXPECT_TRUE(base::Is(trusted.Rename(Repeat("ж", 65)), ErrWorkspaceNameTooLong));
  EXPECT_EQ(trusted.name, "Демо");
}

TEST(WorkspaceDirectoryTest, CheckDirectory) {
  struct Case {
    std::string dir, home;
    const base::Error* want;  // nullptr: accepted
  };
  const Case cases[] = {
      {"", "/home/u", &ErrWorkspaceDirectoryMissing},
      {"  \t", "/home/u", &ErrWorkspaceDirectoryMissing},
      {"/", "/home/u", &ErrWorkspaceDirectoryForbidden},
      {"//", "/home/u", &ErrWorkspaceDirectoryForbidden},
      {"/..", "/home/u", &ErrWorkspaceDirectoryForbidden},
      {".", "/home/u", &ErrWorkspaceDirectoryForbidden},
      {"a/..", "/home/u", &ErrWorkspaceDirectoryForbidden},
      {"/home/u", "/home/u", &ErrWorkspaceDirectoryForbidden},
      {"/home/u/", "/home/u", &ErrWorkspaceDirectoryForbidden},
      {"/home/./u//", "/home/u/", &ErrWorkspaceDirectoryForbidden},
      {"/home/u/Demo", "/home/u", nullptr},
      {"/home", "/home/u", nullptr},
      {"/home/u", "", nullptr},
      {"rel/dir", "/home/u", nullptr},
  };
  for (const Case& c : cases) {
    base::Status st = CheckDirectory(c.dir, c.home);
    if (c.want == nullptr) {
      EXPECT_TRUE(st) << c.dir;
    } else {
      EXPECT_TRUE(!st && base::Is(st.error(), *c.want)) << c.dir;
    }
  }
}

TEST(WorkspaceDirectoryTest, NameFromDirectory) {
  EXPECT_EQ(NameFromDirectory("/a/Проект/"), "Проект");
  EXPECT_EQ(NameFromDirectory("/a/ b /."), "b");
  EXPECT_EQ(NameFromDirectory("/a/" + Repeat("ё", 70)), Repeat("ё", 64));
  EXPECT_EQ(NameFromDirectory("/a/   "), "");
}

}  // namespace
}  // namespace vantrell::domain::workspace
