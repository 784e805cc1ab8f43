// The stores when other programs change the workspace folder between two steps: the folder
// moved or deleted, a content folder swapped for a link, copied and hand-written files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include "internal/platform/safefs/safefs.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/mock_servers.h"
#include "internal/platform/storage/vault/mocks.h"
#include "internal/platform/storage/vault/monitors.h"
#include "internal/platform/storage/vault/notes.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
namespace mocks = domain::mocks;
namespace uptime = domain::uptime;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

base::Context Bg() { return base::Context::Background(); }

// The status of a call whose value does not matter here.
template <typename T>
base::Status Done(const base::Result<T>& r) {
  if (!r) return base::Fail(r.error());
  return base::Ok();
}

mocks::Rule Rule() {
  mocks::Rule r;
  r.id = mocks::ID("r1");
  r.name = "Users";
  r.enabled = true;
  r.match = {"GET", "", "/users"};
  r.response.status = 200;
  return r;
}

uptime::MonitorEntry Monitor(std::string id = "m1") {
  uptime::MonitorEntry e;
  e.monitor.id = std::move(id);
  e.monitor.name = "Shop";
  e.monitor.interval_seconds = 30;
  e.request.url = "http://127.0.0.1:1/";
  return e;
}

// Every save of every store, against one workspace folder.
struct Stores {
  explicit Stores(const std::string& ws)
      : mocks(ws + "/mocks"),
        servers(ws + "/mock-servers"),
        notes(ws + "/notes"),
        monitors(ws + "/monitors") {}
  Mocks mocks;
  MockServers servers;
  Notes notes;
  Monitors monitors;

  // Each kind of write, named; each answers its status.
  std::vector<std::pair<std::string, std::function<base::Status()>>> Writes() {
    return {
        {"mock rule", [this] { return Done(mocks.Save(Bg(), Rule(), {})); }},
        {"mock server",
         [this] { return Done(servers.SaveServer(Bg(), mocks::ServerID("s1"), "Orders", 9091)); }},
        {"note", [this] { return Done(notes.Save(Bg(), "plan.md", "text", "")); }},
        {"notes folder", [this] { return Done(notes.CreateFolder(Bg(), "", "Ideas")); }},
        {"monitor", [this] { return Done(monitors.Save(Bg(), "", Monitor())); }},
    };
  }
};

class OutsideChangesTest : public ::testing::Test {
 protected:
  std::string Ws() const { return dir_.At("ws"); }
  void SetUp() override { fs::create_directories(Ws()); }
  testing::TempDir dir_;
};

TEST_F(OutsideChangesTest, ReadingNeverMakesAContentFolder) {
  Stores s(Ws());
  EXPECT_TRUE(s.mocks.List(Bg())->empty());
  EXPECT_TRUE(s.servers.List(Bg())->empty());
  EXPECT_TRUE(s.notes.Tree(Bg())->empty());
  EXPECT_TRUE(s.monitors.List(Bg())->empty());
  EXPECT_TRUE(fs::is_empty(Ws()));

  // Nor after the folder is gone: nothing appears at the old path.
  fs::remove_all(Ws());
  EXPECT_TRUE(s.mocks.List(Bg())->empty());
  EXPECT_TRUE(s.servers.List(Bg())->empty());
  EXPECT_TRUE(s.notes.Tree(Bg())->empty());
  EXPECT_TRUE(s.monitors.List(Bg())->empty());
  EXPECT_FALSE(fs::exists(Ws()));
}

TEST_F(OutsideChangesTest, NoWriteRecreatesAMovedOrDeletedWorkspace) {
  const std::vector<std::pair<std::string, std::function<void()>>> departures = {
      {"renamed", [this] { fs::rename(Ws(), Ws() + "-renamed"); }},
      {"deleted", [this] { fs::remove_all(Ws()); }},
  };
  for (const auto& [how, depart] : departures) {
    SCOPED_TRACE(how);
    fs::remove_all(Ws());
    fs::remove_all(Ws() + "-renamed");
    fs::create_directories(Ws() + "/notes");
    Stores s(Ws());
    ASSERT_TRUE(s.notes.Save(Bg(), "kept.md", "old", ""));
    depart();
    for (auto& [what, write] : s.Writes()) {
      SCOPED_TRACE(what);
      base::Status st = write();
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(base::Is(st.error(), ErrWorkspaceGone)) << st.error().Text();
    }
    EXPECT_FALSE(fs::exists(Ws()));
    if (how == "renamed") {
      // What was there stays whole in the moved folder, and nothing was added to it.
      EXPECT_EQ(ReadAll(Ws() + "-renamed/notes/kept.md"), "old");
      std::set<std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(Ws() + "-renamed")) {
        names.insert(e.path().lexically_relative(Ws() + "-renamed").string());
      }
      EXPECT_EQ(names, (std::set<std::string>{"notes", "notes/kept.md"}));
    }
  }
}

TEST_F(OutsideChangesTest, AContentFolderSwappedForALinkIsNeverWrittenThrough) {
  const std::string outside = dir_.At("outside");
  for (const std::string folder : {"mocks", "mock-servers", "notes", "monitors"}) {
    SCOPED_TRACE(folder);
    fs::remove_all(Ws());
    fs::remove_all(outside);
    fs::create_directories(Ws());
    fs::create_directories(outside);
    Stores s(Ws());
    fs::create_directory_symlink(outside, Ws() + "/" + folder);
    for (auto& [what, write] : s.Writes()) {
      if (!what.starts_with(folder == "mock-servers" ? "mock server"
                            : folder == "mocks"      ? "mock rule"
                            : folder == "notes"      ? "note"
                                                     : "monitor")) {
        continue;
      }
      SCOPED_TRACE(what);
      // Refused as a link (or, by stores that resolve paths first, as leaving the folder).
      EXPECT_FALSE(write().has_value());
    }
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

TEST_F(OutsideChangesTest, ANoteTooLargeToReadBackIsRefusedBeforeWriting) {
  Notes notes(Ws() + "/notes");
  ASSERT_TRUE(notes.Save(Bg(), "big.md", "small", ""));
  const std::string too_big(kMaxNoteFile + 1, 'x');
  for (const std::string path : {"big.md", "new.md"}) {
    SCOPED_TRACE(path);
    auto saved = notes.Save(Bg(), path, too_big, "");
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(base::Is(saved.error(), safefs::ErrTooLarge)) << saved.error().Text();
  }
  EXPECT_EQ(ReadAll(Ws() + "/notes/big.md"), "small");
  EXPECT_FALSE(fs::exists(Ws() + "/notes/new.md"));
  auto ensured = notes.Ensure(Bg(), "", "Huge", too_big);
  ASSERT_FALSE(ensured.has_value());
  EXPECT_FALSE(fs::exists(Ws() + "/notes/Huge.md"));
  // Exactly the limit is still a note that reads back.
  auto at_limit = notes.Save(Bg(), "big.md", std::string(kMaxNoteFile, 'y'), "");
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().Text();
  EXPECT_EQ(at_limit->content.size(), static_cast<size_t>(kMaxNoteFile));
}

// A tree node of the monitors store by id, or null.
const uptime::Node* FindNode(const std::vector<uptime::Node>& nodes, std::string_view id) {
  for (const uptime::Node& n : nodes) {
    if (n.id == id) return &n;
    if (const uptime::Node* below = FindNode(n.children, id)) return below;
  }
  return nullptr;
}

TEST_F(OutsideChangesTest, ACopiedMonitorFileBecomesAMonitorOfItsOwn) {
  Monitors store(Ws() + "/monitors", std::chrono::nanoseconds(0));
  ASSERT_TRUE(store.Save(Bg(), "", Monitor("m1")));
  const std::string original = Ws() + "/monitors/Shop.monitor.json";
  const std::string copy = Ws() + "/monitors/Shop-copy.monitor.json";
  fs::copy_file(original, copy);

  auto listed = store.List(Bg());
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 2u);
  std::set<std::string> ids = {(*listed)[0].monitor.id, (*listed)[1].monitor.id};
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.count("m1"), 1u);
  // The new identifier is in the copy's file, so it stays its own on the next read too.
  EXPECT_EQ(ReadAll(original).find("\"m1\"") != std::string::npos, true);
  EXPECT_EQ(ReadAll(copy).find("\"m1\""), std::string::npos);
  auto again = store.List(Bg());
  ASSERT_TRUE(again);
  EXPECT_EQ((std::set<std::string>{(*again)[0].monitor.id, (*again)[1].monitor.id}), ids);

  // Deleting the copy leaves the original.
  ids.erase("m1");
  ASSERT_TRUE(store.Delete(Bg(), *ids.begin()));
  EXPECT_TRUE(fs::exists(original));
  ASSERT_EQ(store.List(Bg())->size(), 1u);
}

TEST_F(OutsideChangesTest, HandWrittenMonitorFilesAreShownWithTheirFaultAndNotChecked) {
  Monitors store(Ws() + "/monitors", std::chrono::nanoseconds(0));
  fs::create_directories(Ws() + "/monitors");
  WriteAll(Ws() + "/monitors/only-id.monitor.json", R"({"id":"bare"})");
  WriteAll(Ws() + "/monitors/broken.monitor.json", R"({"id": )");
  WriteAll(
      Ws() + "/monitors/nul.monitor.json",
      R"({"id":"nul","name":"a\u0000b","intervalSeconds":30,"request":{"url":"http://127.0.0.1:1/"}})");
  ASSERT_TRUE(store.Save(Bg(), "", Monitor("good")));

  auto listed = store.List(Bg());
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].monitor.id, "good");

  auto tree = store.Tree(Bg());
  ASSERT_TRUE(tree) << tree.error().Text();
  ASSERT_EQ(tree->size(), 4u);
  const uptime::Node* bare = FindNode(*tree, "bare");
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(bare->problem.empty());
  EXPECT_EQ(bare->name, "only-id");
  const uptime::Node* broken = FindNode(*tree, "file:broken.monitor.json");
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(broken->problem.empty());
  const uptime::Node* nul = FindNode(*tree, "nul");
  ASSERT_NE(nul, nullptr);
  EXPECT_FALSE(nul->problem.empty());
  EXPECT_TRUE(FindNode(*tree, "good")->problem.empty());
  // A faulty file is still found by its identifier, to be corrected or deleted.
  ASSERT_TRUE(store.Delete(Bg(), "bare"));
  EXPECT_FALSE(fs::exists(Ws() + "/monitors/only-id.monitor.json"));
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
