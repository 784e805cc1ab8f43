#include "internal/domain/notes/note.h"

#include <gtest/gtest.h>

namespace vantrell::domain::notes {
namespace {

TEST(Notes, NoteFileNamesAndNames) {
  struct Case {
    const char* file;
    bool note;
  } cases[] = {{"Plan.md", true}, {"README.MD", true}, {"Ideas.Md", true},  {"a.md", true},
               {".md", false},    {"md", false},       {"a.md.txt", false}, {"a.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(IsNoteFile(c.file), c.note) << c.file;
  EXPECT_EQ(NoteName("README.MD"), "README");
  EXPECT_EQ(NoteName("План.md"), "План");
}

TEST(Notes, NameRuleCountsCharactersAfterTrimming) {
  EXPECT_TRUE(base::Is(ValidateName(" \t\u3000").error(), ErrNameEmpty));
  EXPECT_TRUE(ValidateName("  " + std::string(128, 'x') + "  "));
  std::string cyrillic;
  for (int i = 0; i < 128; ++i) cyrillic += "ж";
  EXPECT_TRUE(ValidateName(cyrillic));
  auto long_name = ValidateName(cyrillic + "ж");
  ASSERT_FALSE(long_name);
  EXPECT_TRUE(base::Is(long_name.error(), ErrNameTooLong));
  EXPECT_EQ(long_name.error().Text(), "имя длиннее 128 символов");
}

TEST(Notes, RevisionIsTheFirstTwelveBytesOfTheDigest) {
  EXPECT_EQ(RevisionOf(""), "e3b0c44298fc1c149afbf4c8");
  EXPECT_EQ(RevisionOf("x"), "2d711642b726b04401627ca9");
  EXPECT_EQ(RevisionOf("y"), "a1fce4363854ff888cff4b8e");
}

}  // namespace
}  // namespace vantrell::domain::notes
