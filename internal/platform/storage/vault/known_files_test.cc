#include "internal/platform/storage/vault/known_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/json.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

class KnownFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.At("ws/.vantrell"));
    fs::create_directories(root_);
  }
  std::string At(std::string_view name) const { return root_ + "/" + std::string(name); }
  // Which of the files (all holding "A") keeps it.
  std::string Keeper(KnownFiles& known, const std::vector<std::pair<std::string, bool>>& files) {
    std::vector<KnownFiles::Claim> claims;
    for (const auto& [name, own] : files) {
      WriteAll(At(name), "{}");
      claims.push_back({"A", At(name), own});
    }
    std::vector<bool> keeps = known.Settle(claims);
    std::string out;
    for (size_t i = 0; i < keeps.size(); ++i) {
      if (keeps[i]) out += (out.empty() ? "" : ",") + files[i].first;
    }
    return out;
  }

  vantrell::testing::TempDir tmp_{"vt-known"};
  std::string root_ = tmp_.At("ws/mocks");
};

TEST_F(KnownFilesTest, WithNothingRememberedTheOwnNameThenNameOrderKeeps) {
  struct Case {
    std::vector<std::pair<std::string, bool>> files;
    std::string want;
  };
  const Case cases[] = {
      {{{"b.json", false}}, "b.json"},
      {{{"a copy.json", false}, {"b.json", true}}, "b.json"},
      {{{"b.json", true}, {"c.json", false}}, "b.json"},
      {{{"x.json", false}, {"a.json", false}}, "a.json"},
      {{{"b 2.json", false}, {"b.json", true}}, "b.json"},
  };
  for (const Case& c : cases) {
    fs::remove_all(tmp_.At("ws/.vantrell"));
    KnownFiles known(root_);
    EXPECT_EQ(Keeper(known, c.files), c.want) << c.files.front().first;
  }
}

TEST_F(KnownFilesTest, TheRememberedFileKeepsAcrossAReopen) {
  {
    KnownFiles known(root_);
    EXPECT_EQ(Keeper(known, {{"zeta.json", false}}), "zeta.json");
  }
  // The file remembers below the store's own name, outside version control.
  auto doc = json::Parse(ReadAll(tmp_.At("ws/.vantrell/identities.mocks.json")));
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::Write(*doc, json::Indent::kNone), R"({"format":1,"files":{"A":"zeta.json"}})");
  KnownFiles reopened(root_);
  // A copy with the item's own name and one that sorts first do not take it.
  EXPECT_EQ(Keeper(reopened, {{"a.json", true}, {"zeta.json", false}}), "zeta.json");
  const std::vector<KnownFiles::Claim> claims = {{"A", At("a.json"), true},
                                                 {"A", At("zeta.json"), false}};
  EXPECT_EQ(reopened.Keeper("A", claims), 1);
  EXPECT_EQ(reopened.Keeper("B", claims), -1);
}

TEST_F(KnownFilesTest, AnUnreadableRememberedFileKeepsItsIdentifier) {
  KnownFiles known(root_);
  EXPECT_EQ(Keeper(known, {{"rule.json", false}}), "rule.json");
  // rule.json now holds conflict markers: it claims nothing, but it is there.
  WriteAll(At("rule.json"), "<<<<<<< HEAD\n");
  WriteAll(At("copy.json"), "{}");
  EXPECT_EQ(known.Settle({{"A", At("copy.json"), false}}), std::vector<bool>{false});
  // Once it is gone, the only holder keeps it.
  fs::remove(At("rule.json"));
  EXPECT_EQ(known.Settle({{"A", At("copy.json"), false}}), std::vector<bool>{true});
}

TEST_F(KnownFilesTest, NothingIsMadeWithoutTheServiceFolder) {
  fs::remove_all(tmp_.At("ws/.vantrell"));
  KnownFiles known(root_);
  known.Remember("A", At("a.json"));
  EXPECT_FALSE(fs::exists(tmp_.At("ws/.vantrell")));
  // Still remembered for as long as the store lives.
  WriteAll(At("a.json"), "{}");
  WriteAll(At("0.json"), "{}");
  EXPECT_EQ(known.Keeper("A", {{"A", At("0.json"), false}, {"A", At("a.json"), false}}), 1);
}

TEST(KeepUnknownKeysTest, HandAddedKeysStayInPlace) {
  static const std::vector<std::string> known = {
      "id", "paused", "request", "request.url", "request.body", "request.body.text"};
  struct Case {
    std::string old, fresh, want;
  };
  const Case cases[] = {
      // Unknown keys keep their place, at the top and after the key they followed.
      {R"({"comment":"c","id":"1","x":1,"paused":true})", R"({"id":"1"})",
       R"({"comment":"c","id":"1","x":1})"},
      // Nested known objects keep theirs; a known key dropped by the writer is gone.
      {R"({"id":"1","request":{"url":"u","x-note":"n","body":{"text":"t","y":2}}})",
       R"({"id":"1","request":{"url":"v","body":{}}})",
       R"({"id":"1","request":{"url":"v","x-note":"n","body":{"y":2}}})"},
      // An array or a value that is not an object on either side is the fresh one.
      {R"({"id":[1],"request":"text"})", R"({"id":"2","request":{"url":"u"}})",
       R"({"id":"2","request":{"url":"u"}})"},
      {R"([1])", R"({"id":"2"})", R"({"id":"2"})"},
  };
  for (const Case& c : cases) {
    auto old = json::Parse(c.old);
    auto fresh = json::Parse(c.fresh);
    ASSERT_TRUE(old && fresh);
    EXPECT_EQ(json::Write(KeepUnknownKeys(*old, *fresh, known), json::Indent::kNone), c.want)
        << c.old;
  }
}

}  // namespace
}  // namespace vantrell::platform::storage::vault
