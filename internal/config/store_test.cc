#include "internal/config/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/testing/files.h"

namespace vantrell::config {
namespace {

namespace fs = std::filesystem;
using vantrell::testing::InodeOf;
using vantrell::testing::ModeOf;
using vantrell::testing::ReadAll;
using vantrell::testing::WriteAll;

class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_dir_ = dir_ + "/home/.config/vantrell";
    path_ = config_dir_ + "/settings.json";
  }
  void WriteSettings(std::string_view data) {
    fs::create_directories(config_dir_);
    WriteAll(path_, data);
  }

  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir tmp_{"vt-config"};
  std::string dir_ = tmp_.path();
  std::string config_dir_, path_;
};

TEST_F(ConfigStoreTest, FreshFolderGetsThePrivateDefaultFile) {
  Loaded<Store> loaded = Load(path_);
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  ASSERT_TRUE(loaded.store);
  EXPECT_EQ(loaded.store->Current(), Defaults());

  std::string data = ReadAll(path_);
  EXPECT_EQ(data.size(), 517u);
  EXPECT_EQ(base::Sha256Hex(data),
            "2dce526bf6f19e969c126b19ff720f542cdce53ab49b3a4d29fe829b6dd49727");
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(config_dir_), 0700u);

  // The next start reads it back without writing.
  ino_t inode = InodeOf(path_);
  Loaded<Store> again = Load(path_);
  ASSERT_FALSE(again.error);
  EXPECT_EQ(again.store->Current(), Defaults());
  EXPECT_EQ(InodeOf(path_), inode);
}

TEST_F(ConfigStoreTest, PartialFileKeepsDefaultsAndIsNotRewritten) {
  const std::string data = "{\"proxy\": {\"port\": 8080}}\n";
  WriteSettings(data);
  ino_t inode = InodeOf(path_);
  Loaded<Store> loaded = Load(path_);
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  Config want = Defaults();
  want.proxy.port = 8080;
  EXPECT_EQ(loaded.store->Current(), want);
  EXPECT_EQ(ReadAll(path_), data);
  EXPECT_EQ(InodeOf(path_), inode);
}

TEST_F(ConfigStoreTest, DamagedFileIsMovedAside) {
  struct Case {
    std::string data;
    std::string cause;  // checked when not empty
  };
  const Case cases[] = {
      {R"({"proxy":{"port":70000}})", "порт прокси 70000 вне допустимого диапазона 1–65535"},
      {R"({"proxy":{"port":0}})", "порт прокси 0 вне допустимого диапазона 1–65535"},
      {R"({"appearance":"blue"})", "неизвестная тема оформления \"blue\""},
      {R"({"proxy":{"port":"8080"}})", ""},
      {"not json", ""},
      // One byte over the cap: never read whole into memory.
      {std::string(16 * 1024 * 1024 + 1, ' '), "settings.json: файл слишком большой"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 40));
    WriteSettings(c.data);
    int64_t before = std::time(nullptr);
    Loaded<Store> loaded = Load(path_);
    int64_t after = std::time(nullptr);
    ASSERT_TRUE(loaded.store);
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(loaded.store->Current(), Defaults());

    const RecoveredError* rec = base::As<RecoveredError>(*loaded.error);
    ASSERT_NE(rec, nullptr) << loaded.error->Text();
    EXPECT_EQ(rec->path, path_);
    bool named_by_time = false;
    for (int64_t t = before; t <= after; ++t) {
      named_by_time |= rec->backup == path_ + ".bad-" + std::to_string(t);
    }
    EXPECT_TRUE(named_by_time) << rec->backup;
    EXPECT_TRUE(ReadAll(rec->backup) == c.data);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(base::Is(*loaded.error, rec->cause));
    if (!c.cause.empty()) {
      EXPECT_EQ(rec->cause.Text(), c.cause);
      EXPECT_EQ(loaded.error->Text(), "файл " + path_ + " повреждён (" + c.cause +
                                          ") и отложен в " + rec->backup +
                                          ", используются значения по умолчанию");
    }
    fs::remove(rec->backup);
  }
}

TEST_F(ConfigStoreTest, SetAsideNeverReplacesAnEarlierBackup) {
  WriteSettings("first");
  base::Error cause = base::Error::New("причина");
  base::Error e1 = internal::SetAsideAt(path_, cause, 1700000000);
  WriteSettings("second");
  base::Error e2 = internal::SetAsideAt(path_, cause, 1700000000);
  WriteSettings("third");
  base::Error e3 = internal::SetAsideAt(path_, cause, 1700000000);
  ASSERT_NE(base::As<RecoveredError>(e3), nullptr) << e3.Text();
  EXPECT_EQ(base::As<RecoveredError>(e1)->backup, path_ + ".bad-1700000000");
  EXPECT_EQ(base::As<RecoveredError>(e2)->backup, path_ + ".bad-1700000000-2");
  EXPECT_EQ(base::As<RecoveredError>(e3)->backup, path_ + ".bad-1700000000-3");
  EXPECT_EQ(ReadAll(path_ + ".bad-1700000000"), "first");
  EXPECT_EQ(ReadAll(path_ + ".bad-1700000000-2"), "second");
  EXPECT_EQ(ReadAll(path_ + ".bad-1700000000-3"), "third");
}

TEST_F(ConfigStoreTest, SetAsideFailureJoinsBothErrors) {
  fs::create_directories(config_dir_);
  base::Error cause = base::Error::Sentinel("причина");
  base::Error e = internal::SetAsideAt(path_, cause, 1);
  EXPECT_EQ(base::As<RecoveredError>(e), nullptr);
  EXPECT_TRUE(base::Is(e, cause));
  EXPECT_EQ(e.Text(), "файл " + path_ +
                          " повреждён, отложить его не удалось: причина\nпереименовать " + path_ +
                          " → " + path_ + ".bad-1: нет такого файла или папки");
}

TEST_F(ConfigStoreTest, UnreadableFileStopsTheStart) {
  fs::create_directories(path_);  // a folder where the file should be
  Loaded<Store> loaded = Load(path_);
  EXPECT_FALSE(loaded.store);
  ASSERT_TRUE(loaded.error);
  // Anything but a regular file is refused before it is read (a named pipe would block).
  EXPECT_EQ(loaded.error->Text(),
            "прочитать настройки " + path_ + ": settings.json: это не обычный файл");
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(ConfigStoreTest, InvalidUpdateChangesNothing) {
  Loaded<Store> loaded = Load(path_);
  ASSERT_FALSE(loaded.error);
  Store& store = *loaded.store;
  ASSERT_TRUE(store.Update([](Config& c) { c.appearance = "dark"; }));
  const std::string before = ReadAll(path_);
  const Config current = store.Current();

  auto r = store.Update([](Config& c) {
    c.language = "en";
    c.proxy.port = 0;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "порт прокси 0 вне допустимого диапазона 1–65535");
  EXPECT_EQ(store.Current(), current);
  EXPECT_EQ(ReadAll(path_), before);
}

TEST_F(ConfigStoreTest, UpdateWritesAndKeepsPermissions) {
  WriteSettings("{}");
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  Loaded<Store> loaded = Load(path_);
  ASSERT_FALSE(loaded.error);
  auto r = loaded.store->Update([](Config& c) {
    c.proxy.port = 8081;
    c.updates.skipped_version = "1.0.0";
  });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->proxy.port, 8081);
  EXPECT_EQ(ModeOf(path_), 0644u);
  std::string data = ReadAll(path_);
  EXPECT_EQ(data.back(), '}');
  auto decoded = Decode(data);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, *r);
}

TEST_F(ConfigStoreTest, FirstUpdateAfterSetAsideCreatesTheFile) {
  WriteSettings("[");
  Loaded<Store> loaded = Load(path_);
  ASSERT_TRUE(loaded.store);
  ASSERT_TRUE(loaded.error && base::As<RecoveredError>(*loaded.error));
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_TRUE(loaded.store->Update([](Config& c) { c.language = "en"; }));
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(Decode(ReadAll(path_))->language, "en");
}

// When only the write fails, the validated record stays in force (deliberately: the next
// successful change writes the whole record).
TEST_F(ConfigStoreTest, FailedWriteKeepsTheValidatedRecord) {
  Loaded<Store> loaded = Load(path_);
  ASSERT_FALSE(loaded.error);
  Store& store = *loaded.store;
  fs::remove_all(config_dir_);
  WriteAll(config_dir_, "a file in the folder's place");

  auto r = store.Update([](Config& c) { c.appearance = "light"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "создать каталог настроек: создать папку " + config_dir_ + ": это не папка");
  EXPECT_EQ(store.Current().appearance, "light");

  // A folder in the file's place fails the replacement itself.
  fs::remove(config_dir_);
  fs::create_directories(path_ + "/x");
  auto r2 = store.Update([](Config& c) { c.language = "en"; });
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().Text().starts_with("записать settings.json: ")) << r2.error().Text();
  EXPECT_EQ(store.Current().language, "en");
  EXPECT_EQ(store.Current().appearance, "light");
}

TEST_F(ConfigStoreTest, ConcurrentUpdatesAreAppliedOneAtATime) {
  Loaded<Store> loaded = Load(path_);
  ASSERT_FALSE(loaded.error);
  Store& store = *loaded.store;
  ASSERT_TRUE(store.Update([](Config& c) { c.traffic.retention_days = 0; }));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store] {
      for (int i = 0; i < 25; ++i) {
        auto r = store.Update([](Config& c) { ++c.traffic.retention_days; });
        EXPECT_TRUE(r);
        EXPECT_GE(store.Current().traffic.retention_days, 1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.Current().traffic.retention_days, 200);
  EXPECT_EQ(Decode(ReadAll(path_))->traffic.retention_days, 200);
}

}  // namespace
}  // namespace vantrell::config
