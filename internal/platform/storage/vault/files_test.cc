#include "internal/platform/storage/vault/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "internal/base/syserr.h"
#include "internal/platform/safefs/safefs.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
using vantrell::testing::ModeOf;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class VaultFilesTest : public ::testing::Test {
 protected:
  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir tmp_{"vt-vault"};
  std::string dir_ = tmp_.path();
};

TEST(VaultSlugifyTest, Names) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  Отчёт: Q3/2024  ", "Отчёт- Q3-2024"},
      {"a\tb", "a-b"},
      {"...", "untitled"},
      {"///", "untitled"},
      {"", "untitled"},
      {"€", "untitled"},
      {".abc", "abc"},
      {"  - a . ", "a"},
      {"--x--", "x"},
      {"a   b", "a b"},
      {"a\u00A0b", "a-b"},
      {"a/b\\c:d", "a-b-c-d"},
      {"a€€ b", "a- b"},
      {"a\xFF"
       "b",
       "a-b"},
      {"a\xFF\xFE"
       "b",
       "a-b"},
      {"\xC3", "untitled"},
      {"Файл (копия)_1.json", "Файл (копия)_1.json"},
      {"١٢٣ Ⅻ ½", "١٢٣ Ⅻ ½"},
      {"line\nbreak\r\n", "line-break"},
      {Repeat("я", 100), Repeat("я", 80)},
      // Blanks at the cut are trimmed, dots left there stay.
      {Repeat("x", 79) + " yy", Repeat("x", 79)},
      {Repeat("x", 79) + ".b", Repeat("x", 79) + "."},
  };
  for (const Case& c : cases) EXPECT_EQ(Slugify(c.in), c.want) << c.in;
}

TEST_F(VaultFilesTest, UniquePathAndFileIsFree) {
  std::set<std::string> taken;
  auto free = [&](const std::string& p) { return !taken.count(p); };
  EXPECT_EQ(*UniquePath("/s", "Заказ", ".request.json", free), "/s/Заказ.request.json");
  taken = {"/s/Заказ.request.json", "/s/Заказ 2.request.json"};
  EXPECT_EQ(*UniquePath("/s", "Заказ", ".request.json", free), "/s/Заказ 3.request.json");
  auto none = UniquePath("/s", "x", "", [](const std::string&) { return false; });
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoFreeName));

  // Real files: a folder, a file and a dangling link are all taken.
  fs::create_directories(dir_ + "/n");
  WriteAll(dir_ + "/n 2.md", "");
  ASSERT_EQ(symlink("/nonexistent/target", (dir_ + "/n 3.md").c_str()), 0);
  fs::create_directory(dir_ + "/n 4.md");
  EXPECT_TRUE(FileIsFree(dir_ + "/n.md"));
  EXPECT_FALSE(FileIsFree(dir_ + "/n 3.md"));
  EXPECT_EQ(*UniquePath(dir_, "n", ".md", FileIsFree), dir_ + "/n.md");
  WriteAll(dir_ + "/n.md", "");
  EXPECT_EQ(*UniquePath(dir_, "n", ".md", FileIsFree), dir_ + "/n 5.md");
}

TEST_F(VaultFilesTest, WithinKeepsPathsBelowTheRoot) {
  const std::string root = dir_ + "/root";
  fs::create_directories(root + "/a");
  struct Case {
    std::string rel, want;
  };
  const Case ok[] = {
      {"", root},
      {"/", root},
      {"a/b", root + "/a/b"},
      {"/a", root + "/a"},
      {"  a  ", root + "/a"},
      {"a/./b//", root + "/a/b"},
      {"missing/x", root + "/missing/x"},
  };
  for (const Case& c : ok) {
    auto got = Within(root + "/", c.rel);
    ASSERT_TRUE(got) << c.rel << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.rel;
  }
  for (std::string rel : {"..", "../x", "a/../../x", "a/..", "a\\..\\b", "..\\x", "/../root"}) {
    auto got = Within(root, rel);
    ASSERT_FALSE(got) << rel;
    EXPECT_TRUE(base::Is(got.error(), ErrOutsideCollections)) << rel;
    EXPECT_EQ(got.error().Text(), "путь выходит за пределы коллекций");
  }

  ASSERT_EQ(symlink(dir_.c_str(), (root + "/l").c_str()), 0);
  auto through = Within(root, "l/x");
  ASSERT_FALSE(through);
  EXPECT_TRUE(base::Is(through.error(), safefs::ErrSymlink)) << through.error().Text();

  // A root that is itself a link is refused by the safe file layer too.
  ASSERT_EQ(symlink(root.c_str(), (dir_ + "/rootlink").c_str()), 0);
  auto linked_root = Within(dir_ + "/rootlink", "a");
  ASSERT_FALSE(linked_root);
  EXPECT_TRUE(base::Is(linked_root.error(), safefs::ErrSymlink)) << linked_root.error().Text();

  EXPECT_EQ(RelativeTo(root, root), "");
  EXPECT_EQ(RelativeTo(root + "/", root + "/a/b"), "a/b");
  EXPECT_EQ(RelativeTo("/r", "x"), "");
}

TEST_F(VaultFilesTest, WriteJSONConventions) {
  const std::string path = dir_ + "/deep/er/rec.json";
  base::json::Object o;
  o.emplace("name", "<a&b>");
  ASSERT_TRUE(WriteJSON(path, o));
  EXPECT_EQ(ReadAll(path), "{\n  \"name\": \"\\u003ca\\u0026b\\u003e\"\n}\n");
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_EQ(ModeOf(dir_ + "/deep"), 0755u & ~0077u);  // folders follow the umask
  EXPECT_EQ(ModeOf(dir_ + "/deep/er"), 0755u & ~0077u);

  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(WriteJSON(path, base::json::Value(base::json::Array{})));
  EXPECT_EQ(ReadAll(path), "[]\n");
  EXPECT_EQ(ModeOf(path), 0600u);

  base::Result<base::json::Value> failed = base::Fail(base::Error::New("время вне диапазона"));
  auto st = WriteJSON(dir_ + "/never.json", failed);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "сериализовать never.json: время вне диапазона");
  EXPECT_FALSE(fs::exists(dir_ + "/never.json"));

  WriteAll(dir_ + "/file", "");
  auto blocked = WriteFileAtomic(dir_ + "/file/x.json", "{}");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Text(),
            "создать каталог для x.json: создать папку " + dir_ + "/file: это не папка");
}

TEST_F(VaultFilesTest, ReadJSONLimitsAndErrors) {
  const std::string limit_file = dir_ + "/limit.json";
  std::string data = "{}" + std::string(kMaxJSONFile - 2, ' ');
  WriteAll(limit_file, data);
  EXPECT_TRUE(ReadJSON(limit_file));
  WriteAll(limit_file, data + " ");
  auto big = ReadJSON(limit_file);
  ASSERT_FALSE(big);
  EXPECT_TRUE(base::Is(big.error(), safefs::ErrTooLarge));
  EXPECT_EQ(big.error().Text(), "limit.json: файл слишком большой");

  auto missing = ReadJSON(dir_ + "/missing.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error()));

  WriteAll(dir_ + "/bad.json", "{\"a\": ");
  auto bad = ReadJSON(dir_ + "/bad.json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("разобрать bad.json: ")) << bad.error().Text();

  WriteAll(dir_ + "/typed.json", R"({"name": 5, "other": true})");
  std::string name = "default";
  bool other = false;
  auto typed = ReadJSON(dir_ + "/typed.json", [&](const base::json::Value& v) -> base::Status {
    VT_ASSIGN_OR_RETURN(auto r, base::json::ObjectReader::Of(v));
    VT_RETURN_IF_ERROR(r.Read("other", other));
    return r.Read("name", name);
  });
  ASSERT_FALSE(typed);
  EXPECT_TRUE(typed.error().Text().starts_with("разобрать typed.json: ")) << typed.error().Text();
  EXPECT_EQ(name, "default");
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
