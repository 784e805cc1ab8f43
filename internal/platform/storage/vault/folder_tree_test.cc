#include "internal/platform/storage/vault/folder_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/text.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
using vantrell::testing::InodeOf;
using vantrell::testing::WriteAll;

const base::Error ErrExists = base::Error::Sentinel("папка с таким именем уже существует");
const base::Error ErrNotFound = base::Error::Sentinel("папка не найдена");
const base::Error ErrOutside = base::Error::Sentinel("путь выходит за пределы мониторинга");
const base::Error ErrIntoItself = base::Error::Sentinel("папку нельзя перенести внутрь неё самой");
const base::Error ErrNameEmpty = base::Error::Sentinel("имя папки не может быть пустым");

class VaultFolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_); }
  FolderTree Tree(bool with_into_itself = true) const {
    return FolderTree{
        .root = root_,
        .name_rule = [](std::string_view name) -> base::Status {
          if (base::TrimSpace(name).empty()) return base::Fail(ErrNameEmpty);
          return base::Ok();
        },
        .exists = ErrExists,
        .not_found = ErrNotFound,
        .outside = ErrOutside,
        .into_itself = with_into_itself ? std::optional<base::Error>(ErrIntoItself) : std::nullopt,
    };
  }
  std::string At(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir tmp_{"vt-tree"};
  std::string dir_ = tmp_.path();
  std::string root_ = dir_ + "/monitors";
};

template <typename T>
bool Failed(const base::Result<T>& r, const base::Error& want) {
  return !r.has_value() && base::Is(r.error(), want);
}

TEST_F(VaultFolderTreeTest, CreateAndEnsure) {
  FolderTree tree = Tree();
  EXPECT_EQ(*tree.Create("", " Новая: папка "), "Новая- папка");
  EXPECT_TRUE(fs::is_directory(At("Новая- папка")));
  EXPECT_EQ(*tree.Create("a/b", "c"), "a/b/c");  // the parent need not exist
  EXPECT_TRUE(fs::is_directory(At("a/b/c")));

  EXPECT_TRUE(Failed(tree.Create("", "  "), ErrNameEmpty));
  EXPECT_TRUE(Failed(tree.Create("", "Новая? папка"), ErrExists));  // same slug
  WriteAll(At("file"), "");
  EXPECT_TRUE(Failed(tree.Create("", "file"), ErrExists));
  EXPECT_TRUE(Failed(tree.Create("../x", "c"), ErrOutside));
  EXPECT_FALSE(fs::exists(dir_ + "/x"));

  EXPECT_EQ(*tree.Ensure("a/b", "c"), "a/b/c");
  EXPECT_EQ(*tree.Ensure("", "  "), "untitled");
  auto over_file = tree.Ensure("", "file");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().Text(),
            "создать папку: создать папку " + At("file") + ": это не папка");

  // A link in the folder's place is refused, never written through.
  fs::create_directories(dir_ + "/elsewhere");
  ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), At("linked").c_str()), 0);
  EXPECT_TRUE(Failed(tree.Ensure("", "linked"), ErrOutside));
  EXPECT_TRUE(Failed(tree.Create("linked", "x"), ErrOutside));
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere/x"));
}

TEST_F(VaultFolderTreeTest, Rename) {
  FolderTree tree = Tree();
  fs::create_directories(At("old/inner"));
  fs::create_directories(At("taken"));
  ino_t inode = InodeOf(At("old"));

  EXPECT_EQ(*tree.Rename("old", "  old  "), "old");
  EXPECT_EQ(InodeOf(At("old")), inode);
  EXPECT_TRUE(Failed(tree.Rename("old", ""), ErrNameEmpty));
  EXPECT_TRUE(Failed(tree.Rename("old", "taken"), ErrExists));
  EXPECT_TRUE(Failed(tree.Rename("missing", "x"), ErrNotFound));
  WriteAll(At("plain"), "");
  EXPECT_TRUE(Failed(tree.Rename("plain", "x"), ErrNotFound));
  for (std::string root : {"", "/", ".", " / "}) {
    EXPECT_TRUE(Failed(tree.Rename(root, "x"), ErrOutside)) << root;
  }

  EXPECT_EQ(*tree.Rename("/old/", "Новое имя"), "Новое имя");
  EXPECT_TRUE(fs::is_directory(At("Новое имя/inner")));
  EXPECT_FALSE(fs::exists(At("old")));
}

TEST_F(VaultFolderTreeTest, Move) {
  FolderTree tree = Tree();
  fs::create_directories(At("a/b/c"));
  fs::create_directories(At("d/b"));
  WriteAll(At("file"), "");

  EXPECT_TRUE(Failed(tree.Move("a", "a"), ErrIntoItself));
  EXPECT_TRUE(Failed(tree.Move("a", "a/b/c"), ErrIntoItself));
  EXPECT_TRUE(Failed(Tree(false).Move("a", "a/b"), ErrOutside));
  EXPECT_EQ(*tree.Move("a/b", "a"), "a/b");  // already there
  EXPECT_TRUE(Failed(tree.Move("a", "missing"), ErrNotFound));
  EXPECT_TRUE(Failed(tree.Move("a", "file"), ErrNotFound));
  EXPECT_TRUE(Failed(tree.Move("a/b", "d"), ErrExists));
  EXPECT_TRUE(Failed(tree.Move("", "d"), ErrOutside));
  EXPECT_TRUE(Failed(tree.Move("a", "../x"), ErrOutside));

  // A sibling whose name begins with the folder's name is not inside it.
  fs::create_directories(At("ab"));
  EXPECT_EQ(*tree.Move("ab", "a/b"), "a/b/ab");
  EXPECT_EQ(*tree.Move("a/b/c", ""), "c");
  EXPECT_TRUE(fs::is_directory(At("c")));
  EXPECT_FALSE(fs::exists(At("a/b/c")));
}

TEST_F(VaultFolderTreeTest, RemoveNeverFollowsLinks) {
  FolderTree tree = Tree();
  fs::create_directories(dir_ + "/outside/keep");
  WriteAll(dir_ + "/outside/keep/precious.txt", "keep me");
  fs::create_directories(At("gone/sub/deeper"));
  WriteAll(At("gone/a.json"), "{}");
  WriteAll(At("gone/sub/deeper/b.json"), "{}");
  ASSERT_EQ(symlink((dir_ + "/outside").c_str(), At("gone/sub/link").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/outside/keep/precious.txt").c_str(), At("gone/file-link").c_str()),
            0);

  ASSERT_TRUE(tree.Remove("gone"));
  EXPECT_FALSE(fs::exists(At("gone")));
  EXPECT_TRUE(fs::exists(dir_ + "/outside/keep/precious.txt"));

  EXPECT_TRUE(Failed(tree.Remove("gone"), ErrNotFound));
  EXPECT_TRUE(Failed(tree.Remove(""), ErrOutside));

  // A link to a folder inside the root is refused as leaving the store.
  fs::create_directories(At("real"));
  ASSERT_EQ(symlink(At("real").c_str(), At("alias").c_str()), 0);
  EXPECT_TRUE(Failed(tree.Remove("alias"), ErrOutside));
  EXPECT_TRUE(fs::is_directory(At("real")));
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
