#include "internal/app/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>

#include "internal/app/closer.h"
#include "internal/app/runtime_fixture.h"
#include "internal/platform/capture/capture.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell::app {
namespace {

namespace ws = domain::workspace;
using ::testing::ElementsAre;
using testing::Eventually;
using testing::Gate;
using testing::NewExchange;
using testing::WriteText;

// Content stores that record each listing in one shared journal and can be told to fail.
struct StoreJournal {
  std::mutex mu;
  std::vector<std::string> lines;
  std::optional<base::Error> fail_mocks;
  std::vector<domain::mocks::Rule> rules;
  void Add(std::string line) {
    std::lock_guard l(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> Take() {
    std::lock_guard l(mu);
    return std::exchange(lines, {});
  }
};

class JournalMocks final : public domain::mocks::Store {
 public:
  JournalMocks(StoreJournal& j, std::string root) : j_(j), root_(std::move(root)) {}
  const std::string& Root() const override { return root_; }
  base::Result<std::vector<domain::mocks::Rule>> List(const base::Context&) override {
    j_.Add("mocks");
    std::lock_guard l(j_.mu);
    if (j_.fail_mocks) return base::Fail(*j_.fail_mocks);
    return j_.rules;
  }
  base::Result<domain::mocks::Rule> Get(const base::Context&, const domain::mocks::ID&) override {
    return base::Fail(domain::mocks::ErrMockNotFound);
  }
  base::Result<domain::mocks::Rule> Save(const base::Context&, const domain::mocks::Rule& r,
                                         const domain::mocks::BodyChange&) override {
    return r;
  }
  base::Status Delete(const base::Context&, const domain::mocks::ID&) override {
    return base::Fail(domain::mocks::ErrMockNotFound);
  }

 private:
  StoreJournal& j_;
  std::string root_;
};

class JournalMockServers final : public domain::mocks::ServerStore {
 public:
  JournalMockServers(StoreJournal& j, std::string root) : j_(j), root_(std::move(root)) {}
  const std::string& Root() const override { return root_; }
  base::Result<std::vector<domain::mocks::Server>> List(const base::Context&) override {
    j_.Add("mock-servers");
    domain::mocks::Server s;
    s.id = domain::mocks::ServerID("s1");
    s.name = "Server";
    s.port = 9091;
    return std::vector<domain::mocks::Server>{s};
  }
  base::Result<domain::mocks::Server> Get(const base::Context&,
                                          const domain::mocks::ServerID&) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Result<domain::mocks::Server> SaveServer(const base::Context&,
                                                 const domain::mocks::ServerID&, std::string_view,
                                                 int64_t) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Status Delete(const base::Context&, const domain::mocks::ServerID&) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Result<domain::mocks::Server> Duplicate(
      const base::Context&, const domain::mocks::ServerID&, const domain::mocks::ServerID&, int64_t,
      const std::function<domain::mocks::ID()>&) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Result<domain::mocks::Server> SaveEndpoint(const base::Context&,
                                                   const domain::mocks::ServerID&,
                                                   const domain::mocks::Endpoint&,
                                                   const domain::mocks::BodyChange&) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Status AddEndpoint(const base::Context&, const domain::mocks::ServerID&,
                           const domain::mocks::Endpoint&,
                           const domain::mocks::BodyChange&) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Result<domain::mocks::Server> DeleteEndpoint(const base::Context&,
                                                     const domain::mocks::ServerID&,
                                                     const domain::mocks::ID&) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Result<std::string> EnsureFolder(const base::Context&, const domain::mocks::ServerID&,
                                         std::string_view, std::string_view) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Result<domain::mocks::Server> CreateFolder(const base::Context&,
                                                   const domain::mocks::ServerID&, std::string_view,
                                                   std::string_view) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Result<domain::mocks::Server> RenameFolder(const base::Context&,
                                                   const domain::mocks::ServerID&, std::string_view,
                                                   std::string_view) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Result<domain::mocks::Server> MoveFolder(const base::Context&,
                                                 const domain::mocks::ServerID&, std::string_view,
                                                 std::string_view) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }
  base::Result<domain::mocks::Server> DeleteFolder(const base::Context&,
                                                   const domain::mocks::ServerID&,
                                                   std::string_view) override {
    return base::Fail(domain::mocks::ErrServerNotFound);
  }

 private:
  StoreJournal& j_;
  std::string root_;
};

class AppSession : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    options.stores = [this](const std::string& dir, const platform::storage::machine::Workspace&) {
      ContentStores s;
      s.mocks = std::make_shared<JournalMocks>(journal, dir + "/mocks");
      s.mock_servers = std::make_shared<JournalMockServers>(journal, dir + "/mock-servers");
      return s;
    };
    Boot();
  }

  // Opens a workspace folder directly, without the runtime's lifecycle.
  std::shared_ptr<Session> OpenDirect(const std::string& dir, SessionHooks hooks) {
    auto record = ws::New(ws::ID(base::NewUuid()), "Direct", dir, base::Time::Now());
    EXPECT_TRUE(record);
    EXPECT_TRUE(platform::storage::vault::WriteWorkspace(*record));
    hooks.local = rt->Machine().For(dir);
    hooks.logger = rt->Logger();
    auto s = Session::Open(base::Context::Background(), *record, std::move(hooks));
    EXPECT_TRUE(s) << s.error().Text();
    return s ? *s : nullptr;
  }

  StoreJournal journal;
};

TEST_F(AppSession, FileChangesRereadCachesInOrderBeforeTheListenersHear) {
  const std::string dir = Folder("ws");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  auto session = *rt->Session();
  EXPECT_THAT(journal.Take(), ElementsAre("mocks", "mock-servers"));  // read at open
  ASSERT_EQ(session->MockServerDefinitions().size(), 1u);
  EXPECT_EQ(session->MockServerDefinitions()[0].name, "Server");

  std::mutex mu;
  std::vector<platform::watch::Change> heard;
  rt->OnFilesChanged([&](const std::string& id, const platform::watch::Change& c) {
    EXPECT_EQ(id, session->Workspace().id.String());
    journal.Add("listener");
    std::lock_guard l(mu);
    heard.push_back(c);
  });
  auto heard_count = [&] {
    std::lock_guard l(mu);
    return heard.size();
  };

  WriteText(dir + "/mock-servers/s.json", "{}");
  WriteText(dir + "/mocks/m.json", "{}");
  ASSERT_TRUE(Eventually([&] { return heard_count() == 1; }));
  EXPECT_THAT(journal.Take(), ElementsAre("mocks", "mock-servers", "listener"));
  {
    std::lock_guard l(mu);
    EXPECT_THAT(heard[0].areas, ElementsAre("mock-servers", "mocks"));
  }

  WriteText(dir + "/notes/a.md", "# a");
  ASSERT_TRUE(Eventually([&] { return heard_count() == 2; }));
  EXPECT_THAT(journal.Take(), ElementsAre("listener"));
  // Monitoring hears only of its own area.
  EXPECT_THAT(calls.Take(), ::testing::Not(::testing::Contains(::testing::HasSubstr("Reload"))));
}

TEST_F(AppSession, UnreadableMockRulesAreLoggedAndTheOldCacheStays) {
  journal.fail_mocks = base::Error::New("разобрать m.json: неверный JSON");
  const std::string dir = Folder("ws");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  auto session = *rt->Session();
  EXPECT_TRUE(session->MockRules().empty());
  auto warned = LogWith("прочитать моки пространства");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].Attr("error"), "разобрать m.json: неверный JSON");

  domain::mocks::Rule rule;
  rule.name = "r";
  {
    std::lock_guard l(journal.mu);
    journal.fail_mocks.reset();
    journal.rules = {rule};
  }
  ASSERT_TRUE(session->ReloadMocks(base::Context::Background()));
  ASSERT_EQ(session->MockRules().size(), 1u);

  {
    std::lock_guard l(journal.mu);
    journal.fail_mocks = base::Error::New("сломано");
  }
  std::atomic<bool> heard{false};
  rt->OnFilesChanged([&](const std::string&, const platform::watch::Change&) { heard = true; });
  WriteText(dir + "/mocks/m.json", "{");
  ASSERT_TRUE(Eventually([&] { return heard.load(); }));
  EXPECT_EQ(session->MockRules().size(), 1u);
  EXPECT_EQ(LogWith("перечитать моки после изменения файлов").size(), 1u);
}

TEST_F(AppSession, NudgesDuringARunMergeIntoOneMoreRun) {
  Gate first_run;
  std::atomic<int> runs{0};
  SessionHooks hooks;
  hooks.retention_interval = std::chrono::hours(1);
  hooks.retention_policy = [&] {
    if (++runs == 1) first_run.Wait();
    return RetentionPolicy{};
  };
  auto session = OpenDirect(Folder("direct"), std::move(hooks));
  ASSERT_TRUE(session);
  first_run.AwaitWaiter();  // the run at open is in progress
  for (int i = 0; i < 3; ++i) session->NudgeRetention();
  first_run.Open();
  ASSERT_TRUE(Eventually([&] { return runs.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(runs.load(), 2);
  session->NudgeRetention();
  ASSERT_TRUE(Eventually([&] { return runs.load() == 3; }));
  EXPECT_TRUE(session->Close());
}

TEST_F(AppSession, ClosedSessionAnswersErrorsNotCrashes) {
  SessionHooks hooks;
  std::atomic<int> announced{0};
  hooks.on_batch = [&](const auto& records) { announced += static_cast<int>(records.size()); };
  auto session = OpenDirect(Folder("direct"), std::move(hooks));
  ASSERT_TRUE(session);
  for (int i = 0; i < 5; ++i) session->Monitor().Accept(NewExchange());
  ASSERT_TRUE(session->Close());
  EXPECT_EQ(announced.load(), 5);  // the final batch was saved before the database closed
  EXPECT_TRUE(session->Closed());
  EXPECT_TRUE(session->Close());  // the same result again

  EXPECT_FALSE(session->Storage(base::Context::Background()));
  EXPECT_FALSE(session->ClearTraffic(base::Context::Background(), "proxy"));
  EXPECT_FALSE(session->Exchanges()->Count(base::Context::Background(), ""));
  const int64_t dropped = session->Monitor().Dropped();
  session->Monitor().Accept(NewExchange());  // nothing would save it: counted as dropped
  EXPECT_EQ(session->Monitor().Dropped(), dropped + 1);
  session->NudgeRetention();
  EXPECT_EQ(session->Workspace().name, "Direct");
  BodySource inline_body{.inline_bytes = "abc", .ref = "", .encoding = "", .truncated = false};
  EXPECT_EQ(session->BodyPreview(inline_body, 10).bytes, "abc");
}

using testing::StoredExchanges;

TEST_F(AppSession, LastReferenceDroppedInsideItsOwnListenersClosesWithoutDeadlock) {
  // Once in a batch listener (the monitor's task), once in a prune listener (the background
  // task): each time the session's own task lets go of the last reference.
  for (const bool in_prune : {false, true}) {
    SCOPED_TRACE(in_prune ? "prune listener" : "batch listener");
    std::mutex mu;
    std::shared_ptr<Session> held;
    std::promise<void> released;
    auto let_go = [&] {
      std::shared_ptr<Session> last;
      {
        std::lock_guard l(mu);
        last = std::move(held);
      }
      if (!last) return;
      last.reset();  // ~Session runs here, on the session's own task
      released.set_value();
    };
    SessionHooks hooks;
    hooks.retention_interval = std::chrono::hours(1);
    if (in_prune) {
      hooks.retention_policy = [] { return RetentionPolicy{std::chrono::hours(1), 0}; };
      hooks.on_pruned = [&](const std::string&, const domain::traffic::Pruned&) { let_go(); };
    } else {
      hooks.on_batch = [&](const auto&) { let_go(); };
    }
    const std::string dir = Folder(in_prune ? "prune" : "batch");
    auto session = OpenDirect(dir, std::move(hooks));
    ASSERT_TRUE(session);
    std::weak_ptr<Session> weak = session;
    if (in_prune) {
      auto old = NewExchange();
      old.started_at = base::Time::Now().Add(-std::chrono::hours(2));
      ASSERT_TRUE(session->Exchanges()->SaveBatch(base::Context::Background(), {old}));
    }
    TrafficMonitor& monitor = session->Monitor();
    {
      std::lock_guard l(mu);
      held = std::move(session);
    }
    if (in_prune) {
      std::lock_guard l(mu);
      held->NudgeRetention();
    } else {
      monitor.Accept(NewExchange());
    }
    ASSERT_EQ(released.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(weak.expired());
    // The close completes elsewhere: the database is released with what was committed.
    ASSERT_TRUE(Eventually([&] { return StoredExchanges(dir) == (in_prune ? 0 : 1); }));
    // The closing thread runs its jobs in order: once a job queued now has run, the close
    // is over and the folder may go.
    std::promise<void> closed;
    CloseElsewhere([&] { closed.set_value(); });
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
}

TEST_F(AppSession, OrphanBodiesSparedAtOpeningGoAtTheNextRetentionRun) {
  const std::string dir = Folder("restart");
  // A body file whose exchange never reached the database, written just before a crash.
  const std::string orphan = platform::capture::FileName(base::NewUuid(), "response");
  const std::string file = platform::storage::vault::Layout(dir).Bodies() + "/" + orphan;
  std::atomic<int64_t> skew_s{0};
  std::atomic<int> runs{0};
  SessionHooks hooks;
  hooks.retention_interval = std::chrono::hours(1);
  hooks.now = [&] { return base::Time::Now().Add(std::chrono::seconds(skew_s.load())); };
  hooks.retention_policy = [&] {
    ++runs;
    return RetentionPolicy{};
  };
  auto record = ws::New(ws::ID(base::NewUuid()), "Direct", dir, base::Time::Now());
  ASSERT_TRUE(record);
  ASSERT_TRUE(platform::storage::vault::WriteWorkspace(*record));
  WriteText(file, "body");
  auto session = OpenDirect(dir, std::move(hooks));
  ASSERT_TRUE(session);
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  EXPECT_TRUE(testing::Exists(file));  // too young at opening: its batch may be in flight

  skew_s = 120;
  session->NudgeRetention();
  ASSERT_TRUE(Eventually([&] { return runs.load() == 2; }));
  EXPECT_FALSE(testing::Exists(file));
  EXPECT_TRUE(session->Close());
}

}  // namespace
}  // namespace vantrell::app
