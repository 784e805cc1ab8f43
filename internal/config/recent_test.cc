#include "internal/config/recent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/testing/files.h"

namespace vantrell::config {
namespace {

namespace fs = std::filesystem;
using domain::workspace::Recent;
using vantrell::testing::ModeOf;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

base::Time Moscow(int64_t sec, int32_t nsec = 0) {
  return base::Time::FromUnix(sec, nsec, 3 * 3600);
}

std::string EntriesJSON(int n, int empty_at = -1) {
  std::string out = R"({"version": 1, "workspaces": [)";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    std::string dir = i == empty_at ? "" : "/w/" + std::to_string(i);
    out += R"({"directory": ")" + dir + R"(", "name": "n)" + std::to_string(i) +
           R"(", "openedAt": "2024-05-01T10:00:00+03:00"})";
  }
  return out + "]}";
}

class ConfigRecentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_dir_ = dir_ + "/cfg/vantrell";
    path_ = config_dir_ + "/recent-workspaces.json";
  }
  void WriteRecent(std::string_view data) {
    fs::create_directories(config_dir_);
    WriteAll(path_, data);
  }

  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir tmp_{"vt-recent"};
  std::string dir_ = tmp_.path();
  std::string config_dir_, path_;
};

TEST_F(ConfigRecentStoreTest, MissingFileIsNotWrittenUntilAChange) {
  Loaded<RecentStore> loaded = LoadRecent(path_);
  ASSERT_FALSE(loaded.error);
  RecentStore& store = *loaded.store;
  EXPECT_TRUE(store.List().empty());
  EXPECT_FALSE(store.Last());
  EXPECT_FALSE(fs::exists(config_dir_));

  ASSERT_TRUE(store.Remember(Recent{"/w/a/", "A", Moscow(1700000000, 500000000)}));
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(config_dir_), 0700u);
  EXPECT_EQ(ReadAll(path_),
            "{\n"
            "  \"version\": 1,\n"
            "  \"workspaces\": [\n"
            "    {\n"
            "      \"directory\": \"/w/a\",\n"
            "      \"name\": \"A\",\n"
            "      \"openedAt\": \"2023-11-15T01:13:20.5+03:00\"\n"
            "    }\n"
            "  ]\n"
            "}");
  ASSERT_TRUE(store.Last());
  EXPECT_EQ(store.Last()->directory, "/w/a");

  ASSERT_TRUE(store.Forget("/w/a"));
  EXPECT_TRUE(store.List().empty());
  EXPECT_EQ(ReadAll(path_), "{\n  \"version\": 1,\n  \"workspaces\": []\n}");
}

TEST_F(ConfigRecentStoreTest, ReadDropsOnlyEntriesWithoutAFolder) {
  WriteRecent(EntriesJSON(3, 1));
  Loaded<RecentStore> three = LoadRecent(path_);
  ASSERT_FALSE(three.error) << three.error->Text();
  auto list = three.store->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].directory, "/w/0");
  EXPECT_EQ(list[1].directory, "/w/2");
  EXPECT_EQ(list[1].opened_at.OffsetSeconds(), 3 * 3600);

  // Beyond 20 entries and duplicates stay as read until the next change.
  std::string many = EntriesJSON(25);
  many.insert(many.rfind(']'), R"(, {"directory": "/w/0/", "name": "dup"})");
  WriteRecent(many);
  Loaded<RecentStore> loaded = LoadRecent(path_);
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  EXPECT_EQ(loaded.store->List().size(), 26u);
  EXPECT_TRUE(loaded.store->List().back().opened_at.IsZero());

  ASSERT_TRUE(loaded.store->Remember(Recent{"/w/new", "N", Moscow(1700000000)}));
  EXPECT_EQ(loaded.store->List().size(), 20u);
  Loaded<RecentStore> reread = LoadRecent(path_);
  ASSERT_FALSE(reread.error);
  EXPECT_EQ(reread.store->List(), loaded.store->List());
}

TEST_F(ConfigRecentStoreTest, OffsetSurvivesTheFile) {
  base::Time now = base::Time::Now();
  ASSERT_EQ(now.OffsetSeconds(), 3 * 3600) << "tests run with TZ=Europe/Moscow";
  {
    Loaded<RecentStore> loaded = LoadRecent(path_);
    ASSERT_TRUE(loaded.store->Remember(Recent{"/w/a", "A", now}));
  }
  EXPECT_NE(ReadAll(path_).find("+03:00\""), std::string::npos);
  Loaded<RecentStore> loaded = LoadRecent(path_);
  ASSERT_FALSE(loaded.error);
  ASSERT_EQ(loaded.store->List().size(), 1u);
  EXPECT_EQ(loaded.store->List()[0], (Recent{"/w/a", "A", now}));
}

TEST_F(ConfigRecentStoreTest, DamagedFileIsMovedAside) {
  for (std::string data :
       {std::string("not json"),
        std::string(R"({"workspaces": [{"directory": "/w", "openedAt": "yesterday"}]})"),
        std::string(R"({"workspaces": {"directory": "/w"}})"),
        std::string(R"({"version": "1", "workspaces": []})")}) {
    SCOPED_TRACE(data);
    WriteRecent(data);
    Loaded<RecentStore> loaded = LoadRecent(path_);
    ASSERT_TRUE(loaded.store);
    ASSERT_TRUE(loaded.error);
    const RecoveredError* rec = base::As<RecoveredError>(*loaded.error);
    ASSERT_NE(rec, nullptr) << loaded.error->Text();
    EXPECT_TRUE(rec->backup.starts_with(path_ + ".bad-"));
    EXPECT_EQ(ReadAll(rec->backup), data);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(loaded.store->List().empty());
    fs::remove(rec->backup);
  }
}

TEST_F(ConfigRecentStoreTest, UnreadableFileStopsTheStart) {
  fs::create_directories(path_);
  Loaded<RecentStore> loaded = LoadRecent(path_);
  EXPECT_FALSE(loaded.store);
  ASSERT_TRUE(loaded.error);
  EXPECT_EQ(loaded.error->Text(), "прочитать список пространств " + path_ +
                                      ": recent-workspaces.json: это не обычный файл");
}

TEST_F(ConfigRecentStoreTest, FailedWriteLeavesTheListUnchanged) {
  Loaded<RecentStore> loaded = LoadRecent(path_);
  RecentStore& store = *loaded.store;
  ASSERT_TRUE(store.Remember(Recent{"/w/a", "A", Moscow(1)}));
  const auto before = store.List();

  fs::remove_all(config_dir_);
  WriteAll(config_dir_, "a file in the folder's place");
  auto st = store.Remember(Recent{"/w/b", "B", Moscow(2)});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "создать каталог настроек: создать папку " + config_dir_ + ": это не папка");
  EXPECT_EQ(store.List(), before);
  EXPECT_FALSE(store.Rename("/w/a", "Z"));
  EXPECT_FALSE(store.Forget("/w/a"));
  EXPECT_EQ(store.List(), before);

  // A time that RFC 3339 cannot hold is refused before anything is written.
  fs::remove(config_dir_);
  auto far = store.Remember(Recent{"/w/c", "C", base::Time::FromUnix(253402300800)});
  ASSERT_FALSE(far);
  EXPECT_TRUE(far.error().Text().starts_with("сериализовать список пространств: "));
  EXPECT_EQ(store.List(), before);
  EXPECT_FALSE(fs::exists(config_dir_));
}

}  // namespace
}  // namespace vantrell::config
