#include "internal/app/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "internal/app/runtime_fixture.h"
#include "internal/platform/paths/paths.h"
#include "internal/platform/safefs/safefs.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/workspace.h"
#include "internal/testing/files.h"

namespace vantrell::app {
namespace {

namespace traffic = domain::traffic;
using ::testing::ElementsAre;
using testing::Eventually;
using ::testing::HasSubstr;
using testing::NewExchange;
using testing::WriteText;

using AppRuntime = testing::RuntimeTest;

TEST_F(AppRuntime, WithoutWorkspaceNothingIsRecorded) {
  auto s = rt->Session();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "рабочее пространство не открыто");
  EXPECT_TRUE(base::Is(s.error(), ErrNoWorkspace));
  rt->Accept(NewExchange());
  rt->AcceptMessages("x", {traffic::Message{}});
  rt->AcceptStream("x", traffic::Stream{});
  rt->ApplyRetention();
  EXPECT_EQ(rt->Skipped(), 0);
  EXPECT_EQ(rt->Dropped(), 0);
  EXPECT_FALSE(rt->Current());
}

TEST_F(AppRuntime, ListenersRunInRegistrationOrderAndNewOnesFromTheNextDispatch) {
  std::vector<std::string> heard;
  rt->Subscribe([&](const std::vector<traffic::Record>& r) {
    heard.push_back("a" + std::to_string(r.size()));
    if (heard.size() == 1) {
      rt->Subscribe([&](const std::vector<traffic::Record>& r2) {
        heard.push_back("late" + std::to_string(r2.size()));
      });
    }
  });
  rt->Subscribe([&](const std::vector<traffic::Record>& r) {
    heard.push_back("b" + std::to_string(r.size()));
  });
  rt->Dispatch({traffic::Record{}});
  rt->Dispatch({traffic::Record{}, traffic::Record{}});
  EXPECT_THAT(heard, ElementsAre("a1", "b1", "a2", "b2", "late2"));

  // Files: monitoring's listener is the first one; it reloads only for "monitors".
  std::vector<std::string> files;
  rt->OnFilesChanged([&](const std::string& id, const platform::watch::Change& c) {
    files.push_back(id + ":" + std::to_string(c.paths.size()));
  });
  platform::watch::Change notes;
  notes.areas = {"notes"};
  notes.paths = {"notes/a.md"};
  rt->DispatchFiles("ws", notes);
  platform::watch::Change monitors;
  monitors.areas = {"monitors"};
  monitors.paths = {"monitors/m.json", "monitors/n.json"};
  rt->DispatchFiles("ws", monitors);
  EXPECT_THAT(files, ElementsAre("ws:1", "ws:2"));
  EXPECT_THAT(calls.Take(), ElementsAre("monitoring.Reload cur=- top=-"));

  std::vector<int64_t> pruned;
  rt->OnTrafficPruned(
      [&](const std::string&, const traffic::Pruned& p) { pruned.push_back(p.count); });
  rt->OnTrafficPruned(
      [&](const std::string&, const traffic::Pruned& p) { pruned.push_back(-p.count); });
  rt->DispatchPruned("ws", traffic::Pruned{.through = 3, .count = 2, .refs = {}});
  EXPECT_THAT(pruned, ElementsAre(2, -2));
}

TEST_F(AppRuntime, MessagesReachListenersOnlyOnceStored) {
  rt->Close();
  options.direct_save_limit = std::chrono::milliseconds(200);
  Boot();
  const std::string dir = Folder("ws");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  std::mutex mu;
  std::vector<std::string> heard;
  rt->OnMessages([&](const traffic::ID& id, const std::vector<traffic::Message>& m) {
    std::lock_guard l(mu);
    heard.push_back(id + ":" + std::to_string(m.size()));
  });
  auto message = [](const std::string& id, int64_t seq) {
    traffic::Message m;
    m.exchange_id = id;
    m.sequence = seq;
    m.direction = "in";
    m.kind = "text";
    m.body = "hi";
    m.size = 2;
    return m;
  };

  // Another connection holds the database for longer than the save may wait.
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/.vantrell/workspace.db").c_str(), &locker), SQLITE_OK);
  sqlite3_busy_timeout(locker, 10000);
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  rt->AcceptMessages("e1", {message("e1", 1)});
  ASSERT_TRUE(Eventually([&] { return !LogWith("сохранить сообщения соединения").empty(); }));
  sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(locker);

  rt->AcceptMessages("e1", {message("e1", 2), message("e1", 3)});
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(mu);
    return !heard.empty();
  }));
  std::lock_guard l(mu);
  EXPECT_THAT(heard, ElementsAre("e1:2"));
}

TEST_F(AppRuntime, MessagesOfADroppedExchangeAreNotStored) {
  rt->Close();
  options.monitor.max_queued_bytes = 0;  // any exchange with an inline body is dropped
  Boot();
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), Folder("ws")));
  std::mutex mu;
  std::vector<std::string> heard;
  rt->OnMessages([&](const traffic::ID& id, const std::vector<traffic::Message>&) {
    std::lock_guard l(mu);
    heard.push_back(id);
  });
  traffic::Exchange dropped;
  dropped.id = "dropped";
  dropped.request.body.inline_bytes = "x";
  rt->Accept(dropped);
  traffic::Message m;
  m.direction = "in";
  m.kind = "text";
  m.exchange_id = "dropped";
  rt->AcceptMessages("dropped", {m});
  m.exchange_id = "kept";
  rt->AcceptMessages("kept", {m});
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(mu);
    return !heard.empty();
  }));
  std::lock_guard l(mu);
  EXPECT_THAT(heard, ElementsAre("kept"));
}

TEST_F(AppRuntime, ConnectionSummaryOfAnExchangeStillQueuedIsNotLost) {
  rt->Close();
  options.monitor.flush_interval = std::chrono::hours(1);
  Boot();
  const std::string dir = Folder("ws");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  auto ws = NewExchange("/socket");
  ws.response->status_code = 101;
  rt->Accept(ws);
  rt->AcceptStream(ws.id, traffic::Stream{.messages_in = 4,
                                          .messages_out = 2,
                                          .bytes_in = 100,
                                          .bytes_out = 50,
                                          .duration = std::chrono::seconds(3)});
  // The saves run in order: once this batch is heard of, the summary has been handled.
  std::atomic<bool> done{false};
  rt->OnMessages([&](const traffic::ID&, const std::vector<traffic::Message>&) { done = true; });
  traffic::Message m;
  m.exchange_id = ws.id;
  m.sequence = 1;
  m.direction = "out";
  m.kind = "text";
  rt->AcceptMessages(ws.id, {m});
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  auto session = *rt->Session();
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));  // the final batch

  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  auto detail = (*rt->Session())->Exchanges()->Get(base::Context::Background(), ws.id);
  ASSERT_TRUE(detail) << detail.error().Text();
  ASSERT_TRUE(detail->stream);
  EXPECT_EQ(detail->stream->messages_in, 4);
  EXPECT_EQ(detail->stream->bytes_out, 50);
  // The message of that connection survives the sweep at open: its exchange exists.
  auto messages =
      (*rt->Session())->Exchanges()->Messages(base::Context::Background(), ws.id, 0, 10);
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->size(), 1u);
}

TEST_F(AppRuntime, DroppedAndSkippedComeFromTheOpenSession) {
  rt->Close();
  options.monitor.capacity = 0;
  Boot();
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), Folder("ws")));
  for (int i = 0; i < 3; ++i) rt->Accept(NewExchange());
  EXPECT_EQ(rt->Dropped(), 3);
  (*rt->Session())->CountSkipped();
  EXPECT_EQ(rt->Skipped(), 1);
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  EXPECT_EQ(rt->Dropped(), 0);
  EXPECT_EQ(rt->Skipped(), 0);
}

TEST_F(AppRuntime, DamagedFilesAreSetAsideAndLoggedSettingsFirst) {
  rt->Close();
  rt.reset();
  WriteText(home / ".config/vantrell/settings.json", "{not json");
  WriteText(home / ".config/vantrell/recent-workspaces.json", "[1,");
  Boot();
  std::vector<std::string> recovered;
  for (const auto& l : LogWith("настройки восстановлены")) recovered.push_back(l.Attr("error"));
  ASSERT_EQ(recovered.size(), 2u);
  EXPECT_THAT(recovered[0], HasSubstr("settings.json"));
  EXPECT_THAT(recovered[1], HasSubstr("recent-workspaces.json"));
  auto started = LogWith("ядро запущено");
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back().Attr("version"), "0.9.0");
  EXPECT_EQ(started.back().Attr("data"), home / ".local/share/vantrell");
}

TEST_F(AppRuntime, UnreadableRecentListStopsTheStart) {
  rt->Close();
  rt.reset();
  std::filesystem::remove(home / ".config/vantrell/recent-workspaces.json");
  std::filesystem::create_directories(home / ".config/vantrell/recent-workspaces.json");
  auto booted = Runtime::Bootstrap(false, {}, [this](std::string_view n) { return Env(n); });
  ASSERT_FALSE(booted);
  EXPECT_THAT(booted.error().Text(), HasSubstr("recent-workspaces.json"));
}

TEST_F(AppRuntime, ANamedPipeInPlaceOfAStartFileFailsTheStartAtOnce) {
  rt->Close();
  rt.reset();
  const std::string config = home / ".config/vantrell";
  const std::string logs = home / ".local/share/vantrell/logs";
  struct Case {
    std::string path;
    std::string prefix;  // what the start's error begins with
  };
  const std::vector<Case> cases = {
      {config + "/settings.json", "прочитать настройки " + config + "/settings.json: "},
      {config + "/recent-workspaces.json",
       "прочитать список пространств " + config + "/recent-workspaces.json: "},
      {logs + "/" + platform::paths::LogFileName(base::Time::Now()), "открыть файл журнала "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove(c.path);
    ASSERT_EQ(mkfifo(c.path.c_str(), 0600), 0);
    // With nobody at the other end the start must not wait for a writer (nor, for the log,
    // for a reader); it ends with the file named as not a regular one.
    auto booted = Runtime::Bootstrap(false, {}, [this](std::string_view n) { return Env(n); });
    std::filesystem::remove(c.path);
    ASSERT_FALSE(booted);
    EXPECT_TRUE(booted.error().Text().starts_with(c.prefix)) << booted.error().Text();
    EXPECT_TRUE(base::Is(booted.error(), platform::safefs::ErrNotRegular)) << booted.error().Text();
  }
}

TEST_F(AppRuntime, AWorkspaceFolderMovedOrDeletedWhileOpenIsClosedAndNeverRemade) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> gone;
  rt->OnWorkspaceGone([&](const std::string& directory) {
    std::lock_guard lock(mu);
    gone.push_back(directory);
    cv.notify_all();
  });
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
      {"renamed", [](const std::string& ws) { std::filesystem::rename(ws, ws + "-renamed"); }},
      {"moved",
       [this](const std::string& ws) { std::filesystem::rename(ws, Folder("elsewhere") + "/A"); }},
      {"deleted", [](const std::string& ws) { std::filesystem::remove_all(ws); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [how, depart] = cases[i];
    SCOPED_TRACE(how);
    const std::string parent = Folder("p" + std::to_string(i));
    auto opened = rt->CreateWorkspace(base::Context::Background(), parent, "A");
    ASSERT_TRUE(opened) << opened.error().Text();
    const std::string ws = opened->directory;
    auto session = rt->Session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(
        (*session)->Stores().notes->Save(base::Context::Background(), "kept.md", "old", ""));
    depart(ws);
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return gone.size() == i + 1; }))
          << "the workspace was not closed";
      EXPECT_EQ(gone.back(), ws);
    }
    EXPECT_FALSE(rt->Current().has_value());
    // A save through a session taken before the close writes nothing at the old path.
    auto saved = (*session)->Stores().notes->Save(base::Context::Background(), "new.md", "x", "");
    EXPECT_FALSE(saved.has_value());
    // Nor does a manifest write, which would make every folder of the layout.
    auto renamed = (*session)->Rename("B");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_TRUE(base::Is(renamed.error(), platform::storage::vault::ErrWorkspaceGone))
        << renamed.error().Text();
    EXPECT_FALSE(std::filesystem::exists(ws));
    if (how == "renamed") {
      EXPECT_EQ(vantrell::testing::ReadAll(ws + "-renamed/notes/kept.md"), "old");
      EXPECT_TRUE(std::filesystem::exists(ws + "-renamed/.vantrell/workspace.db"));
    }
  }
}

TEST_F(AppRuntime, TheManifestEditedOutsideIsTakenOverWhenValidAndKeptWhenNot) {
  std::mutex mu;
  std::condition_variable cv;
  int manifest_changes = 0;
  rt->OnFilesChanged([&](const std::string&, const platform::watch::Change& c) {
    if (!c.Touches(".vantrell")) return;
    std::lock_guard lock(mu);
    ++manifest_changes;
    cv.notify_all();
  });
  auto opened = rt->CreateWorkspace(base::Context::Background(), Folder("p"), "Shop");
  ASSERT_TRUE(opened) << opened.error().Text();
  const std::string manifest = opened->directory + "/.vantrell/workspace.json";
  // Waits for the next delivery that names the manifest, after `write`.
  auto after = [&](const std::function<void()>& write) {
    std::unique_lock lock(mu);
    const int before = manifest_changes;
    lock.unlock();
    write();
    lock.lock();
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return manifest_changes > before; });
  };
  const std::string text = vantrell::testing::ReadAll(manifest);
  std::string renamed = text;
  renamed.replace(renamed.find("\"Shop\""), 6, "\"Shop 2\"");
  renamed.replace(renamed.rfind('}'), 1,
                  ",\n  \"capture\": {\"mode\": \"include\", \"hosts\": [\"api.test\"]}\n}");
  // As a checkout writes it: a new file renamed into place.
  ASSERT_TRUE(after([&] {
    vantrell::testing::WriteAll(manifest + ".new", renamed);
    std::filesystem::rename(manifest + ".new", manifest);
  }));
  EXPECT_EQ(rt->Current()->name, "Shop 2");
  EXPECT_FALSE(rt->Intercepts("other.test"));
  EXPECT_TRUE(rt->Intercepts("api.test"));

  ASSERT_TRUE(after([&] { vantrell::testing::WriteAll(manifest, "{\"format\": 1, \"name\": "); }));
  EXPECT_EQ(rt->Current()->name, "Shop 2");
  EXPECT_TRUE(rt->Intercepts("api.test"));
}

using testing::StoredExchanges;

TEST_F(AppRuntime, ExchangesAcceptedDuringSwitchesAreStoredOrCountedAsDropped) {
  const std::string parent = Folder("P");
  ASSERT_TRUE(rt->CreateWorkspace(base::Context::Background(), parent, "A"));
  ASSERT_TRUE(rt->CreateWorkspace(base::Context::Background(), parent, "B"));
  const std::string a = parent + "/A", b = parent + "/B";

  // Each producer hands its exchanges to whichever session is open, as the proxy's intake
  // does, and notes which session took each one.
  constexpr int kThreads = 8;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::map<std::shared_ptr<Session>, int> taken;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&] {
      std::map<std::shared_ptr<Session>, int> mine;
      // Paced, so that the run stays short while the switches go on.
      for (int i = 0; i < 3000 && !stop.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto s = rt->Session();
        if (!s) continue;
        (*s)->Monitor().Accept(NewExchange());
        ++mine[*s];
      }
      std::lock_guard l(mu);
      for (auto& [s, n] : mine) taken[s] += n;
    });
  }
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), i % 2 == 0 ? a : b));
  }
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), a));
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  stop = true;
  for (auto& p : producers) p.join();

  std::map<std::string, int> expected;
  int total = 0;
  for (auto& [s, n] : taken) {
    ASSERT_TRUE(s->Closed());
    expected[s->Workspace().directory] += n - static_cast<int>(s->Monitor().Dropped());
    total += n;
  }
  EXPECT_GT(total, 0);
  EXPECT_EQ(StoredExchanges(a), expected[a]);
  EXPECT_EQ(StoredExchanges(b), expected[b]);
}

TEST(AppBuild, CommitSetAtBuildTimeWinsOverVersionControl) {
  struct Case {
    std::string commit, date, rev, time, want_commit, want_date;
  } cases[] = {
      {"abc", "2026-01-02", "rev", "2026-03-04", "abc", "2026-01-02"},
      {"abc", "", "rev", "2026-03-04", "abc", "unknown"},
      {"", "", "rev", "2026-03-04", "rev", "2026-03-04"},
      {"unknown", "2026-01-02", "rev", "", "rev", "2026-01-02"},
      {"", "", "", "", "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    BuildInfo b = BuildFrom(c.commit, c.date, c.rev, c.time);
    EXPECT_EQ(b.commit, c.want_commit) << c.commit;
    EXPECT_EQ(b.build_date, c.want_date) << c.commit;
    EXPECT_EQ(b.version, "0.9.0");
    EXPECT_EQ(b.platform, "linux");
  }
  EXPECT_EQ(Build().arch, "amd64");
}

}  // namespace
}  // namespace vantrell::app
