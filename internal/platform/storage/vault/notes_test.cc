#include "internal/platform/storage/vault/notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/syserr.h"
#include "internal/platform/safefs/safefs.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
namespace notes = domain::notes;
using vantrell::testing::ModeOf;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

class VaultNotesTest : public ::testing::Test {
 protected:
  std::string At(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  void Write(std::string_view rel, std::string_view content) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    WriteAll(At(rel), content);
  }
  // "kind:path" of every node, depth first.
  static void Flatten(const std::vector<notes::Node>& nodes, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
      out.push_back(n.kind + ":" + n.path);
      if (n.kind == notes::kNote) {
        EXPECT_TRUE(n.children.empty());
      }
      Flatten(n.children, out);
    }
  }

  vantrell::testing::TempDir dir_;
  bool workspace_ = fs::create_directories(dir_.At("ws"));  // the workspace folder is there
  std::string root_ = dir_.At("ws/notes");
  Notes store_{root_};
  base::Context ctx_;
};

TEST_F(VaultNotesTest, TreeListsFoldersThenNotesByLowerCasedName) {
  vantrell::testing::ScopedUmask umask(022);
  // Listing makes nothing; the first save makes the folder.
  auto empty = store_.Tree(ctx_);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(fs::exists(root_));
  ASSERT_TRUE(store_.Create(ctx_, "", "first"));
  EXPECT_EQ(ModeOf(root_), 0755u);
  fs::remove(At("first.md"));

  for (const char* d : {"b", "A", ".git", "A/inner"}) fs::create_directories(At(d));
  for (const char* f :
       {"c.md", "B.md", "Ideas.MD", ".hidden.md", "a.txt", ".md", "A/inner/x.md", ".git/y.md"}) {
    Write(f, "");
  }
  fs::create_symlink("/etc/hostname", At("linked.md"));
  fs::create_symlink(dir_.path(), At("linked-folder"));
  auto tree = store_.Tree(ctx_);
  ASSERT_TRUE(tree) << tree.error().Text();
  std::vector<std::string> flat;
  Flatten(*tree, flat);
  EXPECT_EQ(flat, (std::vector<std::string>{"folder:A", "folder:A/inner", "note:A/inner/x.md",
                                            "folder:b", "note:B.md", "note:c.md", "note:Ideas.MD",
                                            "note:linked.md"}));
  EXPECT_EQ((*tree)[2].name, "B");
  EXPECT_EQ((*tree)[4].name, "Ideas");
}

TEST_F(VaultNotesTest, CreateNumbersTakenNamesAndNeverOverwrites) {
  auto first = store_.Create(ctx_, "", "Plan");
  ASSERT_TRUE(first) << first.error().Text();
  auto second = store_.Create(ctx_, "", "  Plan ");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, "Plan 2.md");
  EXPECT_EQ(second->name, "Plan 2");
  EXPECT_EQ(second->revision, "e3b0c44298fc1c149afbf4c8");
  // A dangling link takes its name.
  fs::create_symlink(At("nowhere"), At("Plan 3.md"));
  EXPECT_EQ(store_.Create(ctx_, "sub/deeper", "Plan")->path, "sub/deeper/Plan.md");
  EXPECT_EQ(store_.Create(ctx_, "", "Plan")->path, "Plan 4.md");

  EXPECT_TRUE(base::Is(store_.Create(ctx_, "", " ").error(), notes::ErrNameEmpty));
  EXPECT_TRUE(
      base::Is(store_.Create(ctx_, "", std::string(129, 'x')).error(), notes::ErrNameTooLong));
  EXPECT_TRUE(base::Is(store_.Create(ctx_, "../x", "a").error(), notes::ErrOutsideNotes));

  // Every numbered name taken: refused, nothing written.
  fs::create_directories(At("full"));
  WriteAll(At("full/n.md"), "keep");
  for (int i = 2; i <= 9999; ++i) WriteAll(At("full/n " + std::to_string(i) + ".md"), "keep");
  auto none = store_.Create(ctx_, "full", "n");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoFreeName));
  EXPECT_EQ(ReadAll(At("full/n.md")), "keep");
}

TEST_F(VaultNotesTest, PathsThatLeaveTheNotesFolderOrNameNoNote) {
  fs::create_directories(At("b"));
  Write("b/x.txt", "");
  fs::create_directories(dir_.At("ws/elsewhere"));
  WriteAll(dir_.At("ws/elsewhere/x.md"), "secret");
  fs::create_symlink(dir_.At("ws/elsewhere"), At("out"));
  struct Case {
    const char* path;
    base::Error want;
  } cases[] = {{"../x.md", notes::ErrOutsideNotes},
               {"a/../../x.md", notes::ErrOutsideNotes},
               {"a\\..\\x.md", notes::ErrOutsideNotes},
               {"out/x.md", notes::ErrOutsideNotes},
               {"b", notes::ErrNoteNotFound},
               {"b/x.txt", notes::ErrNoteNotFound},
               {"", notes::ErrNoteNotFound},
               {"gone.md", notes::ErrNoteNotFound}};
  for (const auto& c : cases) {
    auto r = store_.Read(ctx_, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(base::Is(r.error(), c.want)) << c.path << ": " << r.error().Text();
  }
  // A leading "/" still means the notes folder.
  Write("top.md", "t");
  EXPECT_EQ(store_.Read(ctx_, " /top.md ")->content, "t");
  EXPECT_TRUE(base::Is(store_.RenameFolder(ctx_, "", "x").error(), notes::ErrOutsideNotes));
  EXPECT_TRUE(base::Is(store_.DeleteFolder(ctx_, "").error(), notes::ErrOutsideNotes));
}

TEST_F(VaultNotesTest, FilesTheSafeLayerRefusesAreReadErrors) {
  fs::create_directories(root_);
  ASSERT_EQ(mkfifo(At("pipe.md").c_str(), 0644), 0);
  auto fifo = store_.Read(ctx_, "pipe.md");  // never blocks
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(base::Is(fifo.error(), safefs::ErrNotRegular)) << fifo.error().Text();

  std::string big(kMaxNoteFile + 1, 'x');
  Write("big.md", big);
  auto large = store_.Read(ctx_, "big.md");
  ASSERT_FALSE(large);
  EXPECT_TRUE(base::Is(large.error(), safefs::ErrTooLarge));
  EXPECT_EQ(large.error().Text().rfind("прочитать заметку: ", 0), 0u) << large.error().Text();
  auto save = store_.Save(ctx_, "big.md", "small", "");
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().Text().rfind("прочитать заметку перед сохранением: ", 0), 0u);
  EXPECT_EQ(fs::file_size(At("big.md")), big.size());
}

TEST_F(VaultNotesTest, SaveChecksTheRevisionItWasGiven) {
  Write("Plan.md", "first");
  std::string rev = store_.Read(ctx_, "Plan.md")->revision;
  Write("Plan.md", "x");  // another program
  auto changed = store_.Save(ctx_, "Plan.md", "mine", rev);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(base::Is(changed.error(), notes::ErrNoteChanged));
  EXPECT_EQ(ReadAll(At("Plan.md")), "x");
  // The other program wrote exactly this: no conflict.
  auto same = store_.Save(ctx_, "Plan.md", "x", rev);
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_EQ(same->revision, "2d711642b726b04401627ca9");
  // The revision on disk: saved; permission bits kept.
  ASSERT_EQ(chmod(At("Plan.md").c_str(), 0600), 0);
  ASSERT_TRUE(store_.Save(ctx_, "Plan.md", "next", same->revision));
  EXPECT_EQ(ModeOf(At("Plan.md")), 0600u);

  fs::remove(At("Plan.md"));
  EXPECT_TRUE(base::Is(store_.Save(ctx_, "Plan.md", "y", "2d711642b726b04401627ca9").error(),
                       notes::ErrNoteNotFound));
  auto again = store_.Save(ctx_, "new/dir/Plan.md", "y", "");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->revision, "a1fce4363854ff888cff4b8e");
  EXPECT_TRUE(base::Is(store_.Save(ctx_, "new/x.txt", "y", "").error(), notes::ErrNoteNotFound));
}

TEST_F(VaultNotesTest, BytesThatAreNotUtf8AreReplacedOnlyByAnExplicitOverwrite) {
  const std::string cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет" in windows-1251
  Write("old.md", cp1251);
  auto note = store_.Read(ctx_, "old.md");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->content, cp1251);
  auto refused = store_.Save(ctx_, "old.md", "edited", note->revision);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), notes::ErrNoteChanged));
  EXPECT_EQ(ReadAll(At("old.md")), cp1251);
  ASSERT_TRUE(store_.Save(ctx_, "old.md", "edited", ""));
  EXPECT_EQ(ReadAll(At("old.md")), "edited");
}

TEST_F(VaultNotesTest, EnsureFindsOrCreatesWithoutTouchingAnExistingNote) {
  auto made = store_.Ensure(ctx_, "Shop: spring/./orders/", "List", "# h\n\n");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(made->created);
  EXPECT_EQ(made->note.path, "Shop- spring/orders/List.md");
  auto found = store_.Ensure(ctx_, "Shop: spring/orders", "List", "other");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->created);
  EXPECT_EQ(found->note.content, "# h\n\n");
  EXPECT_TRUE(base::Is(store_.Ensure(ctx_, "a/../..", "List", "").error(), notes::ErrOutsideNotes));
}

TEST_F(VaultNotesTest, RenameAndMoveNeverReplaceAnotherFile) {
  Write("Plan.md", "p");
  Write("Plan 2.md", "p2");
  EXPECT_EQ(store_.Rename(ctx_, "Plan.md", "Plan")->path, "Plan.md");
  auto taken = store_.Rename(ctx_, "Plan.md", "Plan 2");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(base::Is(taken.error(), notes::ErrNoteExists));
  EXPECT_EQ(ReadAll(At("Plan 2.md")), "p2");

  auto moved = store_.Move(ctx_, "Plan.md", "archive/2024");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->path, "archive/2024/Plan.md");
  EXPECT_EQ(moved->content, "p");
  EXPECT_TRUE(base::Is(store_.Move(ctx_, "gone.md", "").error(), notes::ErrNoteNotFound));

  // Two names of one file: the rename goes ahead.
  ASSERT_EQ(link(At("Plan 2.md").c_str(), At("plan-2.md").c_str()), 0);
  EXPECT_TRUE(store_.Rename(ctx_, "Plan 2.md", "plan-2"));

  // The no-replace rename itself refuses a target that exists.
  Write("a.md", "a");
  Write("b.md", "b");
  auto st = RenameNoReplace(At("a.md"), At("b.md"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::IsExist(st.error()));
  EXPECT_EQ(ReadAll(At("b.md")), "b");
}

TEST_F(VaultNotesTest, FolderOperationsUseTheNotesErrors) {
  EXPECT_EQ(*store_.CreateFolder(ctx_, "", "Проекты: 2024"), "Проекты- 2024");
  EXPECT_TRUE(base::Is(store_.CreateFolder(ctx_, "", "Проекты: 2024").error(),
                       notes::ErrNotesFolderExists));
  EXPECT_TRUE(
      base::Is(store_.RenameFolder(ctx_, "missing", "x").error(), notes::ErrNotesFolderNotFound));
  Write("Проекты- 2024/a.md", "");
  Write("Проекты- 2024/.hidden", "");
  EXPECT_EQ(*store_.RenameFolder(ctx_, "Проекты- 2024", "Old"), "Old");
  ASSERT_TRUE(store_.DeleteFolder(ctx_, "Old"));
  EXPECT_FALSE(fs::exists(At("Old")));
  EXPECT_TRUE(base::Is(store_.CreateFolder(ctx_, "", "").error(), notes::ErrNameEmpty));
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
