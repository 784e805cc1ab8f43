#include "internal/platform/storage/vault/collections.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/storage/vault/files.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
namespace apiclient = domain::apiclient;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

class VaultCollectionsTest : public ::testing::Test {
 protected:
  std::string At(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  void Write(std::string_view rel, std::string_view content) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    WriteAll(At(rel), content);
  }
  apiclient::Request Req(std::string id, std::string name) {
    apiclient::Request r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.url = "http://localhost/";
    return r;
  }
  // "kind:name@path" of every node, depth first.
  static void Flatten(const std::vector<apiclient::Node>& nodes, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
      out.push_back(n.kind + ":" + n.name + "@" + n.path);
      Flatten(n.children, out);
    }
  }
  std::vector<std::string> Flat() {
    auto tree = store_.Tree(ctx_);
    EXPECT_TRUE(tree) << tree.error().Text();
    std::vector<std::string> out;
    if (tree) Flatten(*tree, out);
    return out;
  }

  vantrell::testing::TempDir dir_;
  bool workspace_ = fs::create_directories(dir_.At("ws"));  // the workspace folder is there
  std::string root_ = dir_.At("ws/collections");
  Collections store_{root_};
  base::Context ctx_;
};

TEST_F(VaultCollectionsTest, TreeListsFoldersThenRequestsAndSkipsWhatItCannotUse) {
  EXPECT_TRUE(Flat().empty());
  EXPECT_FALSE(fs::exists(root_));  // listing makes nothing

  Write("Beta/x.request.json", R"({"id":"x","name":"X","method":"put","url":"u"})");
  Write("alpha/.hidden/h.request.json", R"({"id":"h","name":"H"})");
  Write(".archive/a.request.json", R"({"id":"arch","name":"Arch"})");
  Write("b.request.json", R"({"id":"b","name":"B"})");
  Write("a.request.json", R"({"id":"a","name":"a"})");
  Write("noid.request.json", R"({"name":"No id"})");
  Write("broken.request.json", "{");
  Write("other.json", R"({"id":"o","name":"O"})");
  fs::create_directories(dir_.At("elsewhere"));
  WriteAll(dir_.At("elsewhere/l.request.json"), R"({"id":"l","name":"L"})");
  fs::create_symlink(dir_.At("elsewhere"), At("linked"));
  fs::create_symlink(dir_.At("elsewhere/l.request.json"), At("link.request.json"));

  EXPECT_EQ(Flat(),
            (std::vector<std::string>{"folder:alpha@alpha", "folder:Beta@Beta", "request:X@Beta",
                                      "request:a@", "request:B@", "unreadable:broken@",
                                      "unreadable:link@", "unreadable:noid@"}));
  auto tree = store_.Tree(ctx_);
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)[1].id, "folder:Beta");
  EXPECT_EQ((*tree)[1].children[0].method, "put");  // as stored
  for (const char* id : {"noid", "arch", "h", "o", "l"}) {
    auto got = store_.Get(ctx_, id);
    ASSERT_FALSE(got) << id;
    EXPECT_TRUE(base::Is(got.error(), apiclient::ErrRequestNotFound)) << id;
  }
  auto x = store_.Get(ctx_, "x");
  ASSERT_TRUE(x) << x.error().Text();
  EXPECT_EQ(x->method, "PUT");
  EXPECT_EQ(*store_.Locate(ctx_, "x"), "Beta");
  EXPECT_EQ(*store_.Locate(ctx_, "a"), "");
}

TEST_F(VaultCollectionsTest, HandEditedFilesThatDoNotReadStayInTheTreeWithTheReason) {
  const std::string good = R"({"id":"g","name":"G","url":"u","settings":{"timeoutMs":5000}})";
  Write("f/bom.request.json", "\xEF\xBB\xBF" + good.substr(0, 8) + "1" + good.substr(8));
  Write("f/text-timeout.request.json",
        R"({"id":"t","name":"T","url":"u","settings":{"timeoutMs":"5000"}})");
  Write("f/comma.request.json", R"({"id":"c","name":"C","url":"u",})");
  Write("f/good.request.json", good);
  auto tree = store_.Tree(ctx_);
  ASSERT_TRUE(tree) << tree.error().Text();
  ASSERT_EQ(tree->size(), 1u);
  std::vector<std::string> names;
  for (const auto& n : (*tree)[0].children) {
    names.push_back(n.kind + ":" + n.name);
    if (n.kind == apiclient::kNodeUnreadable) {
      EXPECT_FALSE(n.problem.empty()) << n.name;
      EXPECT_EQ(n.id, "unreadable:f/" + n.name + ".request.json");
      // opening it says why
      auto got = store_.Get(ctx_, n.id);
      ASSERT_FALSE(got) << n.name;
      EXPECT_NE(got.error().Text().find(n.problem), std::string::npos) << got.error().Text();
    }
  }
  // a file with a byte-order mark either reads or is named; none of them vanishes
  EXPECT_EQ(names.size(), 4u);
  EXPECT_NE(std::find(names.begin(), names.end(), "unreadable:text-timeout"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "unreadable:comma"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "request:G"), names.end());
}

TEST_F(VaultCollectionsTest, ARequestNeverGoesIntoAFolderTheTreeHides) {
  for (const char* folder : {".hidden", "a/.b", ".."}) {
    auto saved = store_.Save(ctx_, folder, Req("r1", "R"));
    EXPECT_FALSE(saved) << folder;
  }
  ASSERT_TRUE(store_.Save(ctx_, "", Req("r1", "R")));
  EXPECT_FALSE(store_.Move(ctx_, "r1", ".hidden").has_value());
  EXPECT_EQ(Flat(), (std::vector<std::string>{"request:R@"}));
}

TEST_F(VaultCollectionsTest, SaveNamesFilesUniquelyAndRenamesInPlace) {
  auto first = store_.Save(ctx_, "", Req("r1", " Users "));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->name, "Users");
  std::string text = ReadAll(At("Users.request.json"));
  EXPECT_NE(text.find("\"query\": []"), std::string::npos) << text;
  EXPECT_EQ(text.find("notes"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');

  ASSERT_TRUE(store_.Save(ctx_, "", Req("r2", "Users")));
  EXPECT_TRUE(fs::exists(At("Users 2.request.json")));
  ASSERT_TRUE(store_.Save(ctx_, "", Req("r2", "Orders")));
  EXPECT_FALSE(fs::exists(At("Users 2.request.json")));
  EXPECT_TRUE(fs::exists(At("Orders.request.json")));
  // Saving again under its own name keeps the file; another folder argument is ignored.
  ASSERT_TRUE(store_.Save(ctx_, "elsewhere", Req("r1", "Users")));
  EXPECT_TRUE(fs::exists(At("Users.request.json")));
  EXPECT_FALSE(fs::exists(At("elsewhere")));

  auto nameless = store_.Save(ctx_, "", Req("r3", "  "));
  ASSERT_FALSE(nameless);
  EXPECT_TRUE(base::Is(nameless.error(), apiclient::ErrNameEmpty));
  auto no_id = store_.Save(ctx_, "", Req("", "N"));
  ASSERT_FALSE(no_id);
  EXPECT_TRUE(base::Is(no_id.error(), apiclient::ErrRequestNoID));
  auto outside = store_.Save(ctx_, "../x", Req("r4", "N"));
  ASSERT_FALSE(outside);
  EXPECT_TRUE(base::Is(outside.error(), ErrOutsideCollections));
  EXPECT_FALSE(fs::exists(dir_.At("ws/x")));
}

// A request just made is written without a lookup, into the folder asked for, under a free
// name, checked and normalised as Save does, and found afterwards.
TEST_F(VaultCollectionsTest, SaveNewWritesIntoTheFolderWithoutALookup) {
  ASSERT_TRUE(store_.Save(ctx_, "api", Req("r1", "Users")));
  auto made = store_.SaveNew(ctx_, "api", Req("r2", " Users "));
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->name, "Users");
  EXPECT_TRUE(fs::exists(At("api/Users 2.request.json")));
  auto found = store_.Locate(ctx_, "r2");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "api");
  ASSERT_TRUE(store_.SaveNew(ctx_, "api/deep/er", Req("r3", "Orders")));
  EXPECT_TRUE(fs::exists(At("api/deep/er/Orders.request.json")));
  EXPECT_EQ(Flat().size(), 6u);  // two folders below "api", three requests, "api" itself

  auto nameless = store_.SaveNew(ctx_, "", Req("r4", "  "));
  ASSERT_FALSE(nameless);
  EXPECT_TRUE(base::Is(nameless.error(), apiclient::ErrNameEmpty));
  auto outside = store_.SaveNew(ctx_, "../x", Req("r5", "N"));
  ASSERT_FALSE(outside);
  EXPECT_TRUE(base::Is(outside.error(), ErrOutsideCollections));
  EXPECT_FALSE(fs::exists(dir_.At("ws/x")));
}

TEST_F(VaultCollectionsTest, LookupFindsAFileMovedByHandAndMoveKeepsContent) {
  ASSERT_TRUE(store_.Save(ctx_, "a", Req("r1", "Ping")));
  fs::create_directories(At("b"));
  fs::rename(At("a/Ping.request.json"), At("b/Ping.request.json"));
  EXPECT_EQ(*store_.Locate(ctx_, "r1"), "b");

  ASSERT_TRUE(store_.Save(ctx_, "", Req("r2", "Ping")));
  ASSERT_TRUE(store_.Move(ctx_, "r1", ""));
  EXPECT_TRUE(fs::exists(At("Ping 2.request.json")));
  EXPECT_EQ(*store_.Locate(ctx_, "r1"), "");
  ASSERT_TRUE(store_.Move(ctx_, "r1", "new/deep"));
  EXPECT_TRUE(fs::exists(At("new/deep/Ping.request.json")));
  auto outside = store_.Move(ctx_, "r1", "../x");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().Text(), "путь выходит за пределы коллекций");

  ASSERT_TRUE(store_.Delete(ctx_, "r1"));
  EXPECT_FALSE(fs::exists(At("new/deep/Ping.request.json")));
  EXPECT_TRUE(fs::is_directory(At("new/deep")));
  EXPECT_TRUE(base::Is(store_.Delete(ctx_, "r1").error(), apiclient::ErrRequestNotFound));
}

TEST_F(VaultCollectionsTest, FolderOperations) {
  auto made = store_.CreateFolder(ctx_, "", "Мои запросы");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(*made, "Мои запросы");
  EXPECT_TRUE(
      base::Is(store_.CreateFolder(ctx_, "", "Мои запросы").error(), apiclient::ErrFolderExists));
  EXPECT_TRUE(base::Is(store_.CreateFolder(ctx_, "", " ").error(), apiclient::ErrNameEmpty));
  EXPECT_EQ(*store_.EnsureFolder("Мои запросы", "127.0.0.1:80"), "Мои запросы/127.0.0.1-80");
  EXPECT_EQ(*store_.EnsureFolder("Мои запросы", "127.0.0.1:80"), "Мои запросы/127.0.0.1-80");

  ASSERT_TRUE(store_.Save(ctx_, "Мои запросы", Req("r1", "One")));
  EXPECT_EQ(*store_.RenameFolder(ctx_, "Мои запросы", "Мои запросы"), "Мои запросы");
  EXPECT_EQ(*store_.RenameFolder(ctx_, "Мои запросы", "Другие"), "Другие");
  EXPECT_EQ(*store_.Locate(ctx_, "r1"), "Другие");
  for (const char* root : {"", "/"}) {
    EXPECT_TRUE(base::Is(store_.RenameFolder(ctx_, root, "x").error(), ErrOutsideCollections));
    EXPECT_TRUE(base::Is(store_.DeleteFolder(ctx_, root).error(), ErrOutsideCollections));
  }
  EXPECT_TRUE(base::Is(store_.DeleteFolder(ctx_, "nope").error(), apiclient::ErrFolderNotFound));
  ASSERT_TRUE(store_.DeleteFolder(ctx_, "Другие"));
  EXPECT_TRUE(base::Is(store_.Get(ctx_, "r1").error(), apiclient::ErrRequestNotFound));
}

TEST_F(VaultCollectionsTest, AFileThatNoLongerParsesFailsGetWithItsID) {
  ASSERT_TRUE(store_.Save(ctx_, "", Req("r1", "Ping")));
  WriteAll(At("Ping.request.json"), "{");
  auto got = store_.Get(ctx_, "r1");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("прочитать запрос r1: ")) << got.error().Text();
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
