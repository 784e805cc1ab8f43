#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/api/broadcaster.h"
#include "internal/api/file_grants.h"
#include "internal/api/file_saver.h"
#include "internal/api/shell.h"

namespace vantrell::api {
namespace {

namespace fs = std::filesystem;

class RecordingSink : public EventSink {
 public:
  void Deliver(std::string_view event, const base::json::Value& data) override {
    seen.push_back(std::string(event) + " " + base::json::Write(data, base::json::Indent::kNone));
  }
  std::vector<std::string> seen;
};

TEST(ApiBroadcaster, DropsEventsUntilAttachedThenDeliversData) {
  DesktopBroadcaster b;
  b.Emit("workspace:closed");
  b.Emit("settings:changed", base::json::Value("early"));
  auto sink = std::make_shared<RecordingSink>();
  b.Attach(sink);
  b.Emit("workspace:closed");
  b.Emit("settings:changed", base::json::Value("x"));
  std::vector<base::json::Value> two;
  two.emplace_back(1);
  two.emplace_back(2);
  b.Emit("several", std::move(two));
  EXPECT_EQ(sink->seen, (std::vector<std::string>{"workspace:closed null", "settings:changed \"x\"",
                                                  "several [1,2]"}));
}

class ScriptedDialogs : public Dialogs {
 public:
  base::Result<std::string> Open(const OpenDialog& d) override {
    opened.push_back(d);
    return Next();
  }
  base::Result<std::string> Save(const SaveDialog& d) override {
    saved.push_back(d);
    return Next();
  }
  base::Result<std::string> Next() {
    if (answers.empty()) return base::Fail("нет ответа");
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<base::Result<std::string>> answers;
  std::vector<OpenDialog> opened;
  std::vector<SaveDialog> saved;
};

class RecordingOpener : public BrowserOpener {
 public:
  base::Status Open(std::string_view link) override {
    links.emplace_back(link);
    if (fail) return base::Fail("нет браузера");
    return base::Ok();
  }
  std::vector<std::string> links;
  bool fail = false;
};

TEST(ApiDesktopShell, DialogsAndLinksNeedTheShellRevealDoesNot) {
  std::vector<std::string> revealed;
  DesktopShell shell([&](std::string_view p) {
    revealed.emplace_back(p);
    return base::Ok();
  });
  EXPECT_TRUE(base::Is(shell.ChooseDirectory({}).error(), ErrDialogsUnavailable));
  EXPECT_TRUE(base::Is(shell.ChooseFile({}).error(), ErrDialogsUnavailable));
  EXPECT_TRUE(base::Is(shell.OpenURL("https://a").error(), ErrDialogsUnavailable));
  EXPECT_TRUE(shell.Reveal("/tmp"));
  EXPECT_EQ(revealed, std::vector<std::string>{"/tmp"});

  auto dialogs = std::make_shared<ScriptedDialogs>();
  auto opener = std::make_shared<RecordingOpener>();
  shell.Attach(dialogs, opener);
  dialogs->answers = {std::string("/chosen"), std::string(""), base::Fail("сбой окна"),
                      base::Fail("сбой окна")};
  EXPECT_EQ(*shell.ChooseDirectory({"Заголовок", "Открыть", "/start"}), "/chosen");
  EXPECT_EQ(*shell.ChooseFile({"Файл", "Выбрать"}), "");  // cancelled
  EXPECT_EQ(shell.ChooseDirectory({}).error().Text(), "открыть выбор папки: сбой окна");
  EXPECT_EQ(shell.ChooseFile({}).error().Text(), "открыть выбор файла: сбой окна");
  ASSERT_EQ(dialogs->opened.size(), 4u);
  EXPECT_EQ(dialogs->opened[0].kind, OpenDialog::Kind::kDirectory);
  EXPECT_EQ(dialogs->opened[0].title, "Заголовок");
  EXPECT_EQ(dialogs->opened[0].button, "Открыть");
  EXPECT_EQ(dialogs->opened[0].start, "/start");
  EXPECT_TRUE(dialogs->opened[0].create_folders);
  EXPECT_FALSE(dialogs->opened[0].resolve_aliases);
  EXPECT_EQ(dialogs->opened[1].kind, OpenDialog::Kind::kFile);

  EXPECT_TRUE(shell.OpenURL("https://example.org"));
  opener->fail = true;
  EXPECT_EQ(shell.OpenURL("x").error().Text(), "открыть ссылку: нет браузера");
}

TEST(ApiFileGrants, TokensResolveForThirtyMinutes) {
  auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  FileGrants grants([&] { return now; });
  std::string token = grants.Grant("/data/body.json");
  ASSERT_EQ(token.size(), 7u + 32u);
  EXPECT_EQ(token.substr(0, 7), "chosen:");
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 7), std::string::npos);
  EXPECT_NE(grants.Grant("/data/body.json"), token);

  EXPECT_EQ(*grants.Resolve(token), "/data/body.json");
  now += std::chrono::minutes(30);
  EXPECT_EQ(*grants.Resolve(token), "/data/body.json");  // resolving does not consume it
  now += std::chrono::seconds(1);
  EXPECT_TRUE(base::Is(grants.Resolve(token).error(), ErrChooseAgain));
  EXPECT_TRUE(
      base::Is(grants.Resolve("chosen:00000000000000000000000000000000").error(), ErrChooseAgain));
  EXPECT_TRUE(base::Is(grants.Resolve("/data/body.json").error(), ErrChooseAgain));
  EXPECT_EQ(grants.size(), 2u);  // expired grants leave at the next grant
  grants.Grant("/other");
  EXPECT_EQ(grants.size(), 1u);
}

class ApiFileSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vt-saver-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dialogs_ = std::make_shared<ScriptedDialogs>();
    saver_.Attach(dialogs_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static WriteFunc Writes(std::string text) {
    return [text](FileWriter& w) { return w.Write(text); };
  }
  static WriteFunc FailsAfter(std::string text) {
    return [text](FileWriter& w) -> base::Status {
      VT_RETURN_IF_ERROR(w.Write(text));
      return base::Fail("тело пропало");
    };
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  DesktopFileSaver saver_;
};

TEST_F(ApiFileSaverTest, WithoutDialogsOrWhenCancelled) {
  DesktopFileSaver detached;
  EXPECT_EQ(detached.Save("a.json", Writes("x")).error().Text(), "диалог сохранения недоступен");
  dialogs_->answers = {std::string(""), base::Fail("сбой")};
  EXPECT_TRUE(base::Is(saver_.Save("a.json", Writes("x")).error(), ErrSaveCancelled));
  EXPECT_EQ(saver_.Save("a.json", Writes("x")).error().Text(), "открыть диалог сохранения: сбой");
  ASSERT_EQ(dialogs_->saved.size(), 2u);
  EXPECT_EQ(dialogs_->saved[0].file_name, "a.json");
  EXPECT_EQ(dialogs_->saved[0].message, "Сохранить тело ответа");
  EXPECT_TRUE(dialogs_->saved[0].create_folders);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ApiFileSaverTest, NewFileGetsTheUmaskedModeAndNoTemporaryFileStays) {
  mode_t old = ::umask(027);
  dialogs_->answers = {(dir_ / "new.json").string()};
  auto saved = saver_.Save("new.json", Writes("{\"a\":1}"));
  ::umask(old);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(*saved, (dir_ / "new.json").string());
  EXPECT_EQ(Read(dir_ / "new.json"), "{\"a\":1}");
  EXPECT_EQ(fs::status(dir_ / "new.json").permissions() & fs::perms::mask, fs::perms(0640));
  EXPECT_EQ(Entries(), std::vector<std::string>{"new.json"});
}

TEST_F(ApiFileSaverTest, ReplacingKeepsTheModeAndAFailedWriteKeepsTheOldFile) {
  std::ofstream(dir_ / "old.txt") << "precious";
  fs::permissions(dir_ / "old.txt", fs::perms(0604));
  dialogs_->answers = {(dir_ / "old.txt").string(), (dir_ / "old.txt").string(),
                       (dir_ / "fresh.txt").string()};

  auto failed = saver_.Save("old.txt", FailsAfter("half"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "записать файл: тело пропало");
  EXPECT_EQ(Read(dir_ / "old.txt"), "precious");
  EXPECT_EQ(Entries(), std::vector<std::string>{"old.txt"});

  ASSERT_TRUE(saver_.Save("old.txt", Writes("new")));
  EXPECT_EQ(Read(dir_ / "old.txt"), "new");
  EXPECT_EQ(fs::status(dir_ / "old.txt").permissions() & fs::perms::mask, fs::perms(0604));

  // A failed write of a new file leaves nothing behind.
  ASSERT_FALSE(saver_.Save("fresh.txt", FailsAfter("x")));
  EXPECT_EQ(Entries(), std::vector<std::string>{"old.txt"});
}

TEST_F(ApiFileSaverTest, AChosenLinkStaysAndItsTargetIsReplaced) {
  fs::create_directories(dir_ / "real");
  std::ofstream(dir_ / "real" / "target.bin") << "old";
  fs::create_symlink("real/target.bin", dir_ / "link.bin");
  fs::create_symlink("real/missing.bin", dir_ / "dangling.bin");
  dialogs_->answers = {(dir_ / "link.bin").string(), (dir_ / "dangling.bin").string()};
  auto saved = saver_.Save("x.bin", Writes("fresh"));
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(*saved, (dir_ / "link.bin").string());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.bin"));
  EXPECT_EQ(Read(dir_ / "real" / "target.bin"), "fresh");

  ASSERT_TRUE(saver_.Save("x.bin", Writes("made")));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.bin"));
  EXPECT_EQ(Read(dir_ / "real" / "missing.bin"), "made");
}

TEST_F(ApiFileSaverTest, AMissingFolderFailsToCreate) {
  dialogs_->answers = {(dir_ / "nope" / "a.txt").string()};
  auto r = saver_.Save("a.txt", Writes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "создать файл: открыть " + (dir_ / "nope" / "a.txt").string() +
                                  ": нет такого файла или папки");
}

}  // namespace
}  // namespace vantrell::api
