#include "internal/platform/storage/vault/monitors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/json.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {
namespace fs = std::filesystem;
namespace uptime = domain::uptime;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uptime::MonitorEntry Shop(std::string id = "m1") {
  uptime::MonitorEntry e;
  e.monitor.id = std::move(id);
  e.monitor.name = "Shop";
  e.monitor.interval_seconds = 5;
  e.monitor.retries = 11;
  e.request.name = "whatever";
  e.request.url = "http://127.0.0.1:1/";
  return e;
}

class VaultMonitorsTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::string root_ = dir_.path() + "/monitors";
  Monitors store_{root_};
  base::Context ctx_ = base::Context::Background();
};

TEST_F(VaultMonitorsTest, MissingFolderIsEmptyAndSavingCreatesTheNormalisedFile) {
  auto tree = store_.Tree(ctx_);
  ASSERT_TRUE(tree) << tree.error().Text();
  EXPECT_TRUE(tree->empty());
  EXPECT_TRUE(store_.List(ctx_)->empty());
  EXPECT_FALSE(fs::exists(root_));

  auto saved = store_.Save(ctx_, "", Shop());
  ASSERT_TRUE(saved) << saved.error().Text();
  const std::string file = root_ + "/Shop.monitor.json";
  auto v = base::json::Parse(ReadText(file));
  ASSERT_TRUE(v) << v.error().Text();
  const auto& o = v->as_object();
  EXPECT_EQ(o.at("intervalSeconds").as_int64(), 20);
  EXPECT_EQ(o.at("retries").as_int64(), 10);
  EXPECT_TRUE(o.at("assertions").as_array().empty());
  EXPECT_EQ(o.at("request").as_object().at("name").as_string(), "Shop");
  for (const char* absent : {"slowMs", "certificateDays", "paused", "environmentId"})
    EXPECT_FALSE(o.contains(absent)) << absent;
  EXPECT_EQ(ReadText(file).back(), '\n');

  auto list = store_.List(ctx_);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].request.method, "GET");
  auto got = store_.Get(ctx_, "m1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->monitor.interval_seconds, 20);
  EXPECT_EQ(store_.Get(ctx_, "none").error().Text(), "монитор не найден");
  EXPECT_EQ(store_.Save(ctx_, "", Shop("")).error().Text(), "у монитора нет идентификатора");
  EXPECT_EQ(store_.Save(ctx_, "../x", Shop("m2")).error().Text(),
            "путь выходит за пределы мониторинга");
}

// A monitor just made is written without a lookup, normalised and checked as Save does, into
// the folder asked for under a free name, and found afterwards.
TEST_F(VaultMonitorsTest, SaveNewWritesIntoTheFolderWithoutALookup) {
  ASSERT_TRUE(store_.Save(ctx_, "shop", Shop("m1")));
  auto made = store_.SaveNew(ctx_, "shop", Shop("m2"));
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->folder, "shop");
  EXPECT_EQ(made->monitor.interval_seconds, 20);
  EXPECT_TRUE(fs::exists(root_ + "/shop/Shop 2.monitor.json"));
  auto got = store_.Get(ctx_, "m2");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->folder, "shop");
  EXPECT_EQ(store_.List(ctx_)->size(), 2u);
  EXPECT_EQ(store_.SaveNew(ctx_, "", Shop("")).error().Text(), "у монитора нет идентификатора");
  EXPECT_EQ(store_.SaveNew(ctx_, "../x", Shop("m3")).error().Text(),
            "путь выходит за пределы мониторинга");
}

TEST_F(VaultMonitorsTest, RenamingAndMovingKeepTheFolderRules) {
  ASSERT_TRUE(store_.Save(ctx_, "", Shop()));
  auto renamed = Shop();
  renamed.monitor.name = "Shop API";
  ASSERT_TRUE(store_.Save(ctx_, "ignored", renamed));
  EXPECT_TRUE(fs::exists(root_ + "/Shop API.monitor.json"));
  EXPECT_FALSE(fs::exists(root_ + "/Shop.monitor.json"));

  ASSERT_TRUE(store_.CreateFolder(ctx_, "", "a"));
  ASSERT_TRUE(store_.CreateFolder(ctx_, "a", "b"));
  fs::copy_file(root_ + "/Shop API.monitor.json", root_ + "/a/Shop API.monitor.json");
  // The copy holds the same identifier, so give it another one by hand.
  {
    std::string text = ReadText(root_ + "/a/Shop API.monitor.json");
    text.replace(text.find("\"m1\""), 4, "\"m9\"");
    std::ofstream(root_ + "/a/Shop API.monitor.json") << text;
  }
  ASSERT_TRUE(store_.Move(ctx_, "m1", "a"));
  EXPECT_TRUE(fs::exists(root_ + "/a/Shop API 2.monitor.json"));
  EXPECT_EQ(store_.Get(ctx_, "m1")->folder, "a");

  EXPECT_EQ(store_.MoveFolder(ctx_, "a", "a/b").error().Text(),
            "папку нельзя перенести внутрь неё самой");
  EXPECT_EQ(store_.MoveFolder(ctx_, "a", "nope").error().Text(), "папка не найдена");
  ASSERT_TRUE(store_.CreateFolder(ctx_, "", "c"));
  auto moved = store_.MoveFolder(ctx_, "a", "c");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(*moved, "c/a");
  EXPECT_EQ(store_.Get(ctx_, "m1")->folder, "c/a");

  auto tree = store_.Tree(ctx_);
  ASSERT_EQ(tree->size(), 1u);
  EXPECT_EQ((*tree)[0].id, "folder:c");
  const auto& a = (*tree)[0].children[0];
  ASSERT_EQ(a.children.size(), 3u);
  EXPECT_EQ(a.children[0].id, "folder:c/a/b");
  EXPECT_EQ(a.children[2].name, "Shop API");
  EXPECT_EQ(a.children[2].path, "c/a");
}

TEST_F(VaultMonitorsTest, HandEditedFilesAreReadLeniently) {
  fs::create_directories(root_);
  std::ofstream(root_ + "/a.monitor.json")
      << R"({"id":"x","name":"  Shop  ","intervalSeconds":5,"request":{"name":"other"}})";
  std::ofstream(root_ + "/b.monitor.json") << R"({"name":"no id"})";
  std::ofstream(root_ + "/c.monitor.json") << R"({"id":"y","intervalSeconds":"5"})";
  std::ofstream(root_ + "/d.json") << R"({"id":"z"})";
  auto list = store_.List(ctx_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].monitor.name, "Shop");
  EXPECT_EQ((*list)[0].request.name, "Shop");
  EXPECT_EQ((*list)[0].monitor.interval_seconds, 20);
  // The files that are not checked are in the tree with what is wrong with them.
  auto tree = store_.Tree(ctx_);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), 3u);
  for (const auto& n : *tree) {
    if (n.id == "x") {
      EXPECT_EQ(n.method, "GET");
      EXPECT_EQ(n.problem, "");
    } else {
      EXPECT_NE(n.problem, "") << n.id;
    }
  }
}

// A store that trusts what it read from a file as soon as the file is unchanged, as a store
// does with files left alone for a few seconds: what the index adds to the old rescans.
class VaultMonitorsIndexTest : public VaultMonitorsTest {
 protected:
  Monitors kept_{root_, std::chrono::nanoseconds(0)};

  // "id@folder:name" of every listed monitor.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    auto list = kept_.List(ctx_);
    EXPECT_TRUE(list) << list.error().Text();
    if (list) {
      for (const auto& e : *list)
        out.push_back(e.monitor.id + "@" + e.folder + ":" + e.monitor.name);
    }
    return out;
  }
};

TEST_F(VaultMonitorsIndexTest, EditsMadeOutsideTheStoreAreSeenByTheNextScan) {
  ASSERT_TRUE(kept_.Save(ctx_, "", Shop("m1")));
  auto other = Shop("m2");
  other.monitor.name = "Cart";
  ASSERT_TRUE(kept_.Save(ctx_, "a", other));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"m1@:Shop", "m2@a:Cart"}));

  // Edited in place, moved to another folder, copied under a new identifier, broken.
  std::string text = ReadText(root_ + "/Shop.monitor.json");
  text.replace(text.find("\"Shop\""), 6, "\"Shop API\"");
  std::ofstream(root_ + "/Shop.monitor.json") << text;
  fs::create_directories(root_ + "/b");
  fs::rename(root_ + "/a/Cart.monitor.json", root_ + "/b/Cart.monitor.json");
  text.replace(text.find("\"m1\""), 4, "\"m3\"");
  std::ofstream(root_ + "/b/Copy.monitor.json") << text;
  EXPECT_EQ(Listed(), (std::vector<std::string>{"m1@:Shop API", "m2@b:Cart", "m3@b:Shop API"}));
  EXPECT_EQ(kept_.Get(ctx_, "m2")->folder, "b");

  std::ofstream(root_ + "/Shop.monitor.json") << "{broken";
  EXPECT_EQ(Listed(), (std::vector<std::string>{"m2@b:Cart", "m3@b:Shop API"}));
  EXPECT_EQ(kept_.Get(ctx_, "m1").error().Text(), "монитор не найден");
  fs::remove(root_ + "/b/Copy.monitor.json");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"m2@b:Cart"}));
  EXPECT_EQ(kept_.Get(ctx_, "m3").error().Text(), "монитор не найден");
}

TEST_F(VaultMonitorsIndexTest, AFileBrokenAfterItWasIndexedIsNamedInTheError) {
  ASSERT_TRUE(kept_.Save(ctx_, "a", Shop("m1")));
  ASSERT_EQ(Listed().size(), 1u);
  std::ofstream(root_ + "/a/Shop.monitor.json") << R"({"id":"m1","intervalSeconds":"often"})";
  auto got = kept_.Get(ctx_, "m1");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("прочитать монитор m1: разобрать Shop.monitor.json: "))
      << got.error().Text();
  EXPECT_TRUE(Listed().empty());
}

TEST_F(VaultMonitorsIndexTest, RenamesAndMovesKeepEveryMonitorUnderItsIdentifier) {
  ASSERT_TRUE(kept_.Save(ctx_, "a/b", Shop("m1")));
  auto other = Shop("m2");
  other.monitor.name = "Cart";
  ASSERT_TRUE(kept_.Save(ctx_, "a", other));
  ASSERT_EQ(Listed().size(), 2u);

  auto renamed = kept_.RenameFolder(ctx_, "a", "x");
  ASSERT_TRUE(renamed) << renamed.error().Text();
  other.monitor.name = "Cart API";
  auto saved = kept_.Save(ctx_, "", other);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(saved->folder, "x");
  ASSERT_TRUE(kept_.CreateFolder(ctx_, "", "y"));
  ASSERT_TRUE(kept_.MoveFolder(ctx_, "x/b", "y"));
  ASSERT_TRUE(kept_.Move(ctx_, "m2", "y/b"));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"m2@y/b:Cart API", "m1@y/b:Shop"}));
  EXPECT_TRUE(fs::exists(root_ + "/y/b/Cart API.monitor.json"));
  EXPECT_EQ(kept_.Get(ctx_, "m1")->folder, "y/b");
  ASSERT_TRUE(kept_.Delete(ctx_, "m1"));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"m2@y/b:Cart API"}));
}

// Keys a user added by hand survive the program's rewrites (a pause, an unpause, a rename),
// each where it stood; a key the program dropped ("paused" on unpausing) is gone.
TEST_F(VaultMonitorsTest, RewritesKeepHandAddedKeysInPlace) {
  ASSERT_TRUE(store_.Save(ctx_, "", Shop()));
  const std::string file = root_ + "/Shop.monitor.json";
  auto doc = base::json::Parse(ReadText(file));
  ASSERT_TRUE(doc);
  base::json::Object hand;
  hand.emplace("comment", "owned by the shop team");
  for (auto& kv : doc->as_object()) {
    hand.emplace(kv.key(), kv.value());
    if (kv.key() == "name") hand.emplace("x-owner", "shop");
  }
  hand.at("request").as_object().emplace("x-note", "staging only");
  ASSERT_TRUE(WriteJSON(file, hand));

  auto keys = [&](const std::string& path) {
    auto v = base::json::Parse(ReadText(path));
    std::vector<std::string> top, request;
    if (!v) return std::pair{top, request};
    for (const auto& kv : v->as_object()) top.emplace_back(kv.key());
    for (const auto& kv : v->as_object().at("request").as_object()) request.emplace_back(kv.key());
    return std::pair{top, request};
  };
  auto entry = store_.Get(ctx_, "m1");
  ASSERT_TRUE(entry) << entry.error().Text();
  entry->monitor.paused = true;
  ASSERT_TRUE(store_.Save(ctx_, "", *entry));
  auto [top, request] = keys(file);
  EXPECT_EQ(top, (std::vector<std::string>{"comment", "id", "name", "x-owner", "intervalSeconds",
                                           "retries", "retryIntervalSeconds", "assertions",
                                           "paused", "request"}));
  EXPECT_EQ(request.back(), "x-note");
  entry->monitor.paused = false;
  entry->monitor.name = "Shop EU";
  ASSERT_TRUE(store_.Save(ctx_, "", *entry));
  std::tie(top, request) = keys(root_ + "/Shop EU.monitor.json");
  EXPECT_EQ(top,
            (std::vector<std::string>{"comment", "id", "name", "x-owner", "intervalSeconds",
                                      "retries", "retryIntervalSeconds", "assertions", "request"}));
  EXPECT_EQ(request.back(), "x-note");
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
