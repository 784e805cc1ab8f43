// The update controller over a real runtime, the loopback update server and real files: the
// installation and the restart are injected (locate names a file in a temporary folder, launch
// records its call), the delays are short.
#include "internal/app/updates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>

#include "internal/app/runtime_fixture.h"
#include "internal/domain/update/manifest.h"
#include "internal/platform/updater/pending.h"
#include "internal/platform/updater/updater_testing.h"
#include "internal/testing/test_ca.h"
#include "internal/testing/upstream.h"

namespace vantrell::app {
namespace {

namespace updater = platform::updater;
namespace update = domain::update;
using testing::Exists;
using testing::ReadText;
using testing::WriteText;
using updater::testutil::FeedServer;
using updater::testutil::TestKey;

// Holds no pauses itself; the test says how many exchanges wait.
class FakeBreakpoints final : public BreakpointController {
 public:
  void Pause(const base::Context& ctx, proxy::Paused p,
             std::function<void(proxy::Decision)> done) override {
    inner_->Pause(ctx, std::move(p), std::move(done));
  }
  base::Status Resolve(const std::string& id, const PauseDecision& d) override {
    return inner_->Resolve(id, d);
  }
  void ReleaseAll() override {}
  std::vector<PausedExchange> Pending() const override { return {}; }
  void Subscribe(BreakpointListener) override {}
  base::Result<domain::mocks::Breakpoints> Rules() const override { return inner_->Rules(); }
  base::Result<domain::mocks::Breakpoints> SaveRule(domain::mocks::Breakpoint r) override {
    return inner_->SaveRule(std::move(r));
  }
  base::Result<domain::mocks::Breakpoints> DeleteRule(
      const domain::mocks::BreakpointID& id) override {
    return inner_->DeleteRule(id);
  }
  base::Result<domain::mocks::Breakpoints> SetEnabled(bool on) override {
    return inner_->SetEnabled(on);
  }
  int64_t PausedCount() const override { return paused; }
  int64_t paused = 0;

 private:
  std::unique_ptr<BreakpointController> inner_ = NewBreakpointsStandIn();
};

// The states the listener heard, with a bounded wait for one of them.
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<UpdateState> states;
  void Add(const UpdateState& s) {
    std::lock_guard l(mu);
    states.push_back(s);
    cv.notify_all();
  }
  bool WaitStatus(const std::string& status) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(30),
                       [&] { return !states.empty() && states.back().status == status; });
  }
  size_t Count() {
    std::lock_guard l(mu);
    return states.size();
  }
};

class UpdatesTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    app_ = home / "app/Vantrell.AppImage";
    WriteText(app_, "0.9.0 bytes");
    Publish("0.9.1", "0.9.1 bytes");
  }
  void TearDown() override {
    server_.reset();
    RuntimeTest::TearDown();
  }

  // Signs a channel document offering `version` whose archive holds `bytes`.
  void Publish(const std::string& version, const std::string& bytes) {
    updater::testutil::TarWriter tar;
    tar.Add("Vantrell.AppImage", '0', 0755, bytes);
    std::string archive = tar.Gzip();
    WriteText(feed_dir_ / "feed/Vantrell.tar.gz", archive);
    update::Manifest m;
    m.product = "vantrell";
    m.channel = "stable";
    m.version = version;
    m.published_at = base::Time::FromUnix(1735689600);
    m.notes = "# Новое";
    m.artifacts["linux-amd64"] = {"Vantrell.tar.gz", static_cast<int64_t>(archive.size()),
                                  base::Sha256Hex(archive)};
    std::string payload = update::ManifestJson(m);
    WriteText(feed_dir_ / "feed/stable.json",
              updater::testutil::Envelope(payload, key_.Sign(payload)));
  }

  // Boots the runtime with a real controller.
  void Start(std::vector<std::string> server_flags = {}, bool with_feed = true,
             std::string version = "0.9.0") {
    if (with_feed && !server_)
      server_ = std::make_unique<FeedServer>(feed_dir_.path(), server_flags);
    UpdatesOptions o;
    if (with_feed) {
      o.feed_address = server_->Url("/feed/");
      o.feed_keys = {key_.PublicText()};
    }
    o.getenv = [](const char*) { return std::string(); };
    o.version = version;
    o.locate = [this]() -> base::Result<updater::Installation> {
      if (!locate_error_.empty()) return base::Fail(locate_error_);
      return updater::Installation{app_, updater::Kind::kFile};
    };
    o.launch = [this](const updater::Installation& inst) -> base::Status {
      launches_.push_back(inst.path + " " + ReadText(inst.path));
      if (launch_error_) return base::Fail(*launch_error_);
      return base::Ok();
    };
    o.download_client = download_client_;
    o.confirm_after = std::chrono::milliseconds(300);
    o.progress_every = std::chrono::milliseconds(200);
    options.controllers.updates = UpdatesFactory(o);
    options.controllers.breakpoints = [this](Runtime&) {
      auto b = std::make_unique<FakeBreakpoints>();
      breakpoints_ = b.get();
      return b;
    };
    if (rt) (void)rt->Close();
    rt.reset();
    Boot();
    rt->Updates().OnChange([this](const UpdateState& s) { heard_.Add(s); });
  }
  void Reboot(std::string version) {
    heard_.states.clear();
    Start({}, true, std::move(version));
  }
  std::string Pending() const { return home / ".local/share/vantrell/update-pending.json"; }
  std::string Backup() const { return home / "app/.Vantrell.AppImage.previous"; }
  updater::Pending Record(int64_t launches, std::string backup = "") const {
    return {"0.9.0",  "0.9.1",
            app_,     backup.empty() ? Backup() : backup,
            launches, base::Time::FromUnix(1735700000, 5)};
  }
  // Check, wait for the automatic download; the state is "ready".
  void Download() {
    UpdateResult r = rt->Updates().Check(base::Context::Background());
    ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
    ASSERT_TRUE(heard_.WaitStatus("ready"));
  }

  TestKey key_;
  std::shared_ptr<const updater::HttpClient> download_client_;
  testing::TempDir feed_dir_;
  std::unique_ptr<FeedServer> server_;
  std::string app_;
  std::string locate_error_;
  std::optional<base::Error> launch_error_;
  std::vector<std::string> launches_;
  FakeBreakpoints* breakpoints_ = nullptr;
  Heard heard_;
};

TEST_F(UpdatesTest, DisabledWithoutAFeedOrWithoutKeys) {
  Start({}, false);
  UpdateState s = rt->Updates().State();
  EXPECT_EQ(s.status, "disabled");
  EXPECT_EQ(s.current, "0.9.0");
  EXPECT_FALSE(s.release || s.checked_at || s.outcome || s.installable);
  EXPECT_TRUE(base::Is(rt->Updates().Check(base::Context::Background()).status.error(),
                       ErrUpdatesDisabled));
  EXPECT_TRUE(base::Is(rt->Updates().Skip().status.error(), ErrNoUpdate));
  EXPECT_TRUE(rt->Updates().Activity().empty());
  EXPECT_TRUE(LogWith("ключи проверки обновлений не заданы").empty());

  UpdatesOptions o;
  o.feed_address = "http://127.0.0.1:1/";
  o.getenv = [](const char*) { return std::string(); };
  auto keyless = NewUpdates(*rt, o);
  EXPECT_EQ(keyless->State().status, "disabled");
  auto logged = LogWith("ключи проверки обновлений не заданы");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, "ERROR");
  // With an address set, the missing key is named, not the address.
  EXPECT_EQ(keyless->State().error, updater::ErrNoKeys.Text());
  auto checked = keyless->Check(base::Context::Background());
  ASSERT_FALSE(checked.status.has_value());
  EXPECT_TRUE(base::Is(checked.status.error(), ErrUpdatesDisabled));
  EXPECT_EQ(checked.status.error().Text(),
            "обновления отключены: в приложении нет ключа проверки обновлений");
}

TEST_F(UpdatesTest, AFeedOverHttpsIsTrustedThroughTheAuthoritiesOfSslCertFile) {
  Start();  // the runtime and its folders; the controllers below are made by hand
  vantrell::testing::TestCa ca;
  auto leaf = ca.issuer->ForNames(std::vector<std::string>{"127.0.0.1"});
  ASSERT_TRUE(leaf.has_value());
  vantrell::testing::Upstream up((*leaf)->ServerContext());
  auto check = [&](std::string authorities) {
    UpdatesOptions o;
    o.feed_address = up.Base("https") + "/feed/";
    o.feed_keys = {key_.PublicText()};
    o.version = "0.9.0";
    o.getenv = [authorities](const char* name) {
      return std::string_view(name) == "SSL_CERT_FILE" ? authorities : std::string();
    };
    return NewUpdates(*rt, o)->Check(base::Context::Background()).state.error;
  };
  // The system's authorities do not know the private one: no answer is read.
  const std::string untrusted = check("");
  EXPECT_TRUE(untrusted.starts_with("сервер обновлений недоступен")) << untrusted;
  EXPECT_EQ(up.Requests().size(), 0u);
  // With its certificate named, the server is reached (and has no channel document).
  const std::string trusted = check(ca.pem_path);
  EXPECT_TRUE(trusted.starts_with("сервер обновлений ответил 404")) << trusted;
  EXPECT_EQ(up.Requests().size(), 1u);
}

TEST_F(UpdatesTest, AFailedCheckKeepsAReadyDownloadReady) {
  Start();
  Download();
  // The next check meets a server without the channel document.
  std::filesystem::remove(feed_dir_ / "feed/stable.json");
  UpdateResult r = rt->Updates().Check(base::Context::Background());
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.state.status, "ready");
  EXPECT_EQ(r.state.error, "сервер обновлений ответил 404 Not Found");
  ASSERT_TRUE(r.state.release);
  EXPECT_EQ(r.state.release->version, "0.9.1");
  ASSERT_TRUE(rt->Updates().Install().has_value());
  EXPECT_EQ(ReadText(app_), "0.9.1 bytes");
}

TEST_F(UpdatesTest, AReleaseWithdrawnAfterItsDownloadIsNotInstalled) {
  Start();
  Download();
  // The feed goes back to offering the running version: nothing is on offer any more.
  Publish("0.9.0", "0.9.0 bytes");
  UpdateResult current = rt->Updates().Check(base::Context::Background());
  ASSERT_TRUE(current.status.has_value()) << current.status.error().Text();
  EXPECT_EQ(current.state.status, "current");
  EXPECT_FALSE(current.state.release);
  EXPECT_TRUE(base::Is(rt->Updates().Install(), ErrNotDownloaded));
  // A failed check afterwards does not bring the forgotten archive back.
  std::filesystem::remove(feed_dir_ / "feed/stable.json");
  UpdateResult failed = rt->Updates().Check(base::Context::Background());
  EXPECT_EQ(failed.state.status, "failed");
  EXPECT_FALSE(failed.state.release);
  EXPECT_TRUE(base::Is(rt->Updates().Install(), ErrNotDownloaded));
  EXPECT_TRUE(launches_.empty());
  EXPECT_EQ(ReadText(app_), "0.9.0 bytes");
  EXPECT_FALSE(Exists(Pending()));
  EXPECT_FALSE(Exists(Backup()));
  // Offered again, it is downloaded again and installed under its own version.
  Publish("0.9.1", "0.9.1 bytes");
  Download();
  ASSERT_TRUE(rt->Updates().Install().has_value());
  auto record = updater::ReadPending(Pending());
  ASSERT_TRUE(record && record->has_value());
  EXPECT_EQ((*record)->to, "0.9.1");
  EXPECT_EQ(ReadText(app_), "0.9.1 bytes");
}

TEST_F(UpdatesTest, AStalledDownloadFailsShowingTheBytesThatArrived) {
  // 40 % of the archive, then silence on an open connection.
  std::string bytes = base::RandomBytes(500000);
  Publish("0.9.1", bytes);
  int64_t size =
      static_cast<int64_t>(std::filesystem::file_size(feed_dir_ / "feed/Vantrell.tar.gz"));
  download_client_ = std::make_shared<updater::HttpClient>(
      updater::ClientOptions{{}, "", std::chrono::seconds(1)});
  Start({"--cut", std::to_string(size * 2 / 5), "--stall"});
  ASSERT_TRUE(rt->Updates().Check(base::Context::Background()).status.has_value());
  ASSERT_TRUE(heard_.WaitStatus("failed"));
  UpdateState s = rt->Updates().State();
  EXPECT_EQ(s.downloaded, size * 2 / 5);
  EXPECT_TRUE(s.error.starts_with("скачать сборку: ")) << s.error;
  EXPECT_EQ(
      std::filesystem::file_size(rt->Paths().Updates() + "/Vantrell-0.9.1-linux-amd64.tar.gz.part"),
      static_cast<uintmax_t>(size * 2 / 5));
  // The last figure was announced while the download still ran.
  std::lock_guard l(heard_.mu);
  bool announced = false;
  for (const UpdateState& h : heard_.states) {
    announced |= h.status == "downloading" && h.downloaded == size * 2 / 5;
  }
  EXPECT_TRUE(announced);
}

TEST_F(UpdatesTest, AStartClearsWhatAnInterruptedInstallationLeft) {
  const std::string staging = home / "app/.Vantrell.AppImage.update";
  const std::string failed = home / "app/.Vantrell.AppImage.failed";
  struct Case {
    const char* name;
    bool record;   // a record written before the swap (launches 0)
    bool linked;   // the backup made as a second name of the installed file
    bool swapped;  // the new build in place
    bool keeps;    // the record stays for the new build's first start
  } cases[] = {
      {"unpacking, no record", false, false, false, false},
      {"record written", true, false, false, false},
      {"backup linked", true, true, false, false},
      {"swapped, not started", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(app_, "0.9.0 bytes");
    WriteText(staging + "/Vantrell.AppImage", "half");
    WriteText(failed, "x");
    if (c.linked) {
      ASSERT_EQ(::link(app_.c_str(), Backup().c_str()), 0);
    } else if (c.swapped) {
      WriteText(Backup(), "0.9.0 bytes");
      WriteText(app_, "0.9.1 bytes");
    } else if (!c.record) {
      WriteText(Backup(), "stale");
    }
    if (c.record) {
      ASSERT_TRUE(updater::WritePending(Pending(), Record(0)).has_value());
    }
    Reboot("0.9.0");
    EXPECT_EQ(rt->Updates().Recover(), Recovery::kNone);
    EXPECT_FALSE(Exists(staging));
    EXPECT_FALSE(Exists(failed));
    EXPECT_EQ(Exists(Pending()), c.keeps);
    EXPECT_EQ(Exists(Backup()), c.keeps);
    EXPECT_EQ(ReadText(app_), c.swapped ? "0.9.1 bytes" : "0.9.0 bytes");
    EXPECT_FALSE(rt->Updates().State().outcome);
    EXPECT_EQ(rt->Config().Current().updates.skipped_version, "");
    (void)updater::RemovePending(Pending());
    std::filesystem::remove(Backup());
  }
}

TEST_F(UpdatesTest, ActivityNamesWhatARestartWouldInterrupt) {
  Start();
  proxy->running = true;
  mocks->running_count = 2;
  breakpoints_->paused = 1;
  EXPECT_EQ(rt->Updates().Activity(),
            (std::vector<std::string>{"прокси перехватывает трафик", "работают мок-серверы: 2",
                                      "на точках останова ждут запросы: 1"}));
}

TEST_F(UpdatesTest, CheckDownloadAndInstallRestartIntoTheNewBuild) {
  Start();
  bool quit = false;
  rt->Updates().SetQuit([&] { quit = true; });
  EXPECT_TRUE(base::Is(rt->Updates().Install(), ErrNotDownloaded));
  Download();
  UpdateState s = rt->Updates().State();
  ASSERT_TRUE(s.release);
  EXPECT_EQ(s.release->version, "0.9.1");
  EXPECT_TRUE(s.installable) << s.install_problem;
  std::string archive = rt->Paths().Updates() + "/Vantrell-0.9.1-linux-amd64.tar.gz";
  EXPECT_TRUE(Exists(archive));
  // The same offer again keeps the downloaded archive.
  EXPECT_EQ(rt->Updates().Check(base::Context::Background()).state.status, "ready");

  ASSERT_TRUE(rt->Updates().Install().has_value());
  EXPECT_TRUE(quit);
  EXPECT_EQ(rt->Updates().State().status, "installing");
  EXPECT_EQ(launches_, std::vector<std::string>{app_ + " 0.9.1 bytes"});
  EXPECT_EQ(ReadText(app_), "0.9.1 bytes");
  EXPECT_EQ(vantrell::testing::ModeOf(app_), 0755u);
  EXPECT_EQ(ReadText(Backup()), "0.9.0 bytes");
  EXPECT_FALSE(Exists(archive));
  auto record = updater::ReadPending(Pending());
  ASSERT_TRUE(record && record->has_value());
  EXPECT_EQ((*record)->from, "0.9.0");
  EXPECT_EQ((*record)->to, "0.9.1");
  EXPECT_EQ((*record)->launches, 0);
  EXPECT_EQ(LogWith("обновление установлено, приложение перезапускается").size(), 1u);
  // Nothing else starts while the application ends.
  EXPECT_TRUE(
      base::Is(rt->Updates().Check(base::Context::Background()).status.error(), ErrUpdateBusy));
}

TEST_F(UpdatesTest, CheckDuringADownloadIsBusyWithoutAnEvent) {
  Publish("0.9.1", std::string(400000, 'x') + base::RandomBytes(400000));
  Start({"--rate", "200000"});
  ASSERT_TRUE(rt->Updates().Check(base::Context::Background()).status.has_value());
  ASSERT_TRUE(heard_.WaitStatus("downloading"));
  size_t before = heard_.Count();
  UpdateResult busy = rt->Updates().Check(base::Context::Background());
  EXPECT_EQ(busy.state.status, "downloading");
  EXPECT_TRUE(base::Is(busy.status.error(), ErrUpdateBusy));
  EXPECT_TRUE(base::Is(rt->Updates().Install(), ErrNotDownloaded));
  ASSERT_TRUE(heard_.WaitStatus("ready"));
  // Progress came in steps of at least 200 ms, not one per piece.
  EXPECT_LT(heard_.Count() - before, 30u);
}

TEST_F(UpdatesTest, AFailedInstallationLeavesTheOldBuildAndMayBeRetried) {
  Start();
  Download();
  struct Case {
    const char* name;
    std::string locate_error;
    std::optional<base::Error> launch_error;
    std::string error_start;
  } cases[] = {
      {"not an AppImage", "это приложение нельзя обновить на месте", std::nullopt,
       "это приложение нельзя обновить на месте"},
      {"ends at once", "",
       base::Error::New("запустить приложение: приложение завершилось сразу после запуска"),
       "запустить приложение: приложение завершилось сразу после запуска"},
  };
  for (const Case& c : cases) {
    locate_error_ = c.locate_error;
    launch_error_ = c.launch_error;
    auto installed = rt->Updates().Install();
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_TRUE(installed.error().Text().starts_with(c.error_start)) << installed.error().Text();
    UpdateState s = rt->Updates().State();
    EXPECT_EQ(s.status, "ready") << c.name;
    EXPECT_EQ(s.error, installed.error().Text()) << c.name;
    EXPECT_EQ(ReadText(app_), "0.9.0 bytes") << c.name;
    EXPECT_FALSE(Exists(Backup())) << c.name;
    EXPECT_FALSE(Exists(Pending())) << c.name;
  }
}

TEST_F(UpdatesTest, ANewBuildIsConfirmedOnlyOnceItsWindowShowed) {
  WriteText(Backup(), "0.9.0 bytes");
  ASSERT_TRUE(updater::WritePending(Pending(), Record(0)).has_value());
  Reboot("0.9.1");
  EXPECT_EQ(rt->Updates().Recover(), Recovery::kConfirming);
  EXPECT_EQ((*updater::ReadPending(Pending()))->launches, 1);
  // The window never showed: closing stops the timer and confirms nothing.
  rt->Updates().Close();
  EXPECT_TRUE(Exists(Pending()));
  EXPECT_TRUE(Exists(Backup()));

  Reboot("0.9.1");
  EXPECT_EQ(rt->Updates().Recover(), Recovery::kConfirming);
  EXPECT_EQ((*updater::ReadPending(Pending()))->launches, 2);
  rt->Updates().MarkStarted();
  ASSERT_TRUE(heard_.WaitStatus("idle"));  // the outcome's change
  EXPECT_FALSE(Exists(Pending()));
  EXPECT_FALSE(Exists(Backup()));
  auto outcome = rt->Updates().State().outcome;
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (UpdateOutcome{"installed", "0.9.0", "0.9.1"}));
  EXPECT_EQ(LogWith("обновление подтверждено").size(), 1u);
  rt->Updates().DismissOutcome();
  EXPECT_FALSE(rt->Updates().State().outcome);
}

TEST_F(UpdatesTest, TheThirdUnconfirmedStartRollsBackAndThePreviousBuildSkipsTheVersion) {
  WriteText(app_, "0.9.1 bytes");
  WriteText(Backup(), "0.9.0 bytes");
  ASSERT_TRUE(updater::WritePending(Pending(), Record(2)).has_value());
  Reboot("0.9.1");
  EXPECT_EQ(rt->Updates().Recover(), Recovery::kRestarted);
  EXPECT_EQ(ReadText(app_), "0.9.0 bytes");
  EXPECT_FALSE(Exists(Backup()));
  EXPECT_FALSE(Exists(home / "app/.Vantrell.AppImage.failed"));
  EXPECT_EQ(launches_, std::vector<std::string>{app_ + " 0.9.0 bytes"});
  EXPECT_EQ((*updater::ReadPending(Pending()))->launches, 3);
  auto logged = LogWith("новая версия не запустилась, возвращается прежняя");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].attrs.at("launches").to_number<int64_t>(), 2);

  Reboot("0.9.0");
  EXPECT_EQ(rt->Updates().Recover(), Recovery::kNone);
  EXPECT_FALSE(Exists(Pending()));
  EXPECT_EQ(rt->Config().Current().updates.skipped_version, "0.9.1");
  EXPECT_EQ(*rt->Updates().State().outcome, (UpdateOutcome{"rolled-back", "0.9.1", "0.9.0"}));
  // The failed version is offered as skipped and not downloaded again.
  UpdateResult r = rt->Updates().Check(base::Context::Background());
  ASSERT_TRUE(r.state.release);
  EXPECT_TRUE(r.state.release->skipped);
  EXPECT_EQ(r.state.status, "available");
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(UpdatesTest, DamagedOrForeignRecordsTouchNothingElse) {
  Start({}, false, "0.9.1");
  WriteText(Pending(), "not json");
  EXPECT_EQ(rt->Updates().Recover(), Recovery::kNone);
  EXPECT_FALSE(Exists(Pending()));
  EXPECT_EQ(LogWith("сведения об установке обновления").size(), 1u);

  // A record whose backup is the home folder: the rollback refuses it and removes nothing.
  WriteText(home / "keep.txt", "x");
  WriteText(app_, "0.9.1 bytes");
  ASSERT_TRUE(updater::WritePending(Pending(), Record(2, home.path())).has_value());
  EXPECT_EQ(rt->Updates().Recover(), Recovery::kNone);
  EXPECT_TRUE(Exists(home / "keep.txt"));
  EXPECT_EQ(ReadText(app_), "0.9.1 bytes");
  EXPECT_FALSE(Exists(Pending()));
  EXPECT_TRUE(launches_.empty());
  auto logged = LogWith("вернуть прежнюю версию");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].attrs.at("error").as_string(), "чужой путь резервной копии: " + home.path());

  // A record of other versions is dropped.
  ASSERT_TRUE(updater::WritePending(Pending(), {"0.8.0", "0.8.5", app_, Backup(), 0, {}}));
  EXPECT_EQ(rt->Updates().Recover(), Recovery::kNone);
  EXPECT_FALSE(Exists(Pending()));
  EXPECT_FALSE(rt->Updates().State().outcome);
}

TEST_F(UpdatesTest, AnInstallationDuringProbationKeepsItsOwnBackupAndRecord) {
  Publish("0.9.2", "0.9.2 bytes");
  WriteText(app_, "0.9.1 bytes");
  WriteText(Backup(), "0.9.0 bytes");
  ASSERT_TRUE(updater::WritePending(Pending(), Record(0)).has_value());
  Reboot("0.9.1");
  EXPECT_EQ(rt->Updates().Recover(), Recovery::kConfirming);
  rt->Updates().MarkStarted();  // within the probation time
  Download();
  ASSERT_TRUE(rt->Updates().Install().has_value());
  rt->Updates().Close();
  EXPECT_EQ(ReadText(app_), "0.9.2 bytes");
  EXPECT_EQ(ReadText(Backup()), "0.9.1 bytes");
  auto record = updater::ReadPending(Pending());
  ASSERT_TRUE(record && record->has_value());
  EXPECT_EQ((*record)->from, "0.9.1");
  EXPECT_EQ((*record)->to, "0.9.2");
}

}  // namespace
}  // namespace vantrell::app
