#include "internal/app/traffic_monitor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "internal/app/app_test_util.h"
#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::app {
namespace {

namespace traffic = domain::traffic;
using testing::Eventually;
using testing::Gate;
using testing::LogCapture;
using testing::NewExchange;
using testing::TempDir;

// A repository that records what the monitor asks of it and can be told to block or fail.
class RecordingRepository final : public traffic::Repository {
 public:
  std::mutex mu;
  std::vector<size_t> batches;        // sizes of the saved batches
  std::vector<traffic::ID> saved;     // identifiers in the order saved
  std::vector<std::string> calls;     // "batch:N" and "stream:ID" in order
  std::function<void()> before_save;  // runs before each save (outside the lock)
  int fail_busy = 0;                  // this many saves fail as a locked database first
  std::optional<base::Error> fail;    // every save fails with this
  int64_t next_sequence = 1;

  base::Result<std::vector<traffic::Record>> SaveBatch(
      const base::Context&, const std::vector<traffic::Exchange>& exchanges) override {
    if (before_save) before_save();
    std::lock_guard l(mu);
    if (fail_busy > 0) {
      --fail_busy;
      calls.push_back("busy");
      return base::Fail(base::Error::Typed(platform::storage::sqlite::SqliteCode{SQLITE_BUSY},
                                           "database is locked"));
    }
    if (fail) return base::Fail(*fail);
    batches.push_back(exchanges.size());
    for (const auto& e : exchanges) saved.push_back(e.id);
    calls.push_back("batch:" + std::to_string(exchanges.size()));
    std::vector<traffic::Record> out;
    for (const auto& e : exchanges) out.push_back({next_sequence++, e});
    return out;
  }
  base::Status SaveStream(const base::Context&, const traffic::ID& id,
                          const traffic::Stream&) override {
    std::lock_guard l(mu);
    calls.push_back("stream:" + id);
    return base::Ok();
  }
  std::vector<size_t> Batches() {
    std::lock_guard l(mu);
    return batches;
  }
  std::vector<std::string> Calls() {
    std::lock_guard l(mu);
    return calls;
  }
  std::vector<traffic::ID> Saved() {
    std::lock_guard l(mu);
    return saved;
  }
  // The first save waits at `gate` until it opens.
  void HoldFirstSave(Gate& gate) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    before_save = [first, &gate] {
      if (first->exchange(false)) gate.Wait();
    };
  }

  // Not used by the monitor.
  base::Result<std::vector<std::string>> BodyRefs(const base::Context&,
                                                  const traffic::Origin&) override {
    return base::Fail("unused");
  }
  base::Result<std::vector<std::string>> Clear(const base::Context&,
                                               const traffic::Origin&) override {
    return base::Fail("unused");
  }
  base::Result<int64_t> Count(const base::Context&, const traffic::Origin&) override {
    return base::Fail("unused");
  }
  base::Result<std::vector<traffic::Endpoint>> Endpoints(const base::Context&,
                                                         const traffic::Filter&) override {
    return base::Fail("unused");
  }
  base::Result<traffic::Detail> Get(const base::Context&, const traffic::ID&) override {
    return base::Fail("unused");
  }
  base::Result<std::vector<traffic::Summary>> List(const base::Context&,
                                                   const traffic::Filter&) override {
    return base::Fail("unused");
  }
  base::Result<std::vector<traffic::Message>> Messages(const base::Context&, const traffic::ID&,
                                                       int64_t, int) override {
    return base::Fail("unused");
  }
  traffic::PruneResult PruneBefore(const base::Context&, const base::Time&) override { return {}; }
  traffic::PruneResult PruneOldest(const base::Context&, int64_t) override { return {}; }
  base::Status SaveMessages(const base::Context&, const std::vector<traffic::Message>&) override {
    return base::Ok();
  }
  base::Result<int64_t> StorageBytes(const base::Context&) override { return 0; }
};

// A monitor running on its own thread, stopped at the end.
struct Running {
  explicit Running(std::shared_ptr<traffic::Repository> repo, TrafficMonitorOptions options = {},
                   std::shared_ptr<platform::logging::Logger> logger = nullptr)
      : monitor(std::move(repo), std::move(logger), options) {}
  void Start() {
    thread = std::jthread([this] { monitor.Run(ctx); });
  }
  ~Running() {
    monitor.Stop();
    cancel();
  }
  base::Context ctx;
  base::CancelFunc cancel = [] {};
  TrafficMonitor monitor;
  std::jthread thread;
};

TrafficMonitorOptions NoTick() {
  TrafficMonitorOptions o;
  o.flush_interval = std::chrono::hours(1);
  return o;
}

TEST(AppTrafficMonitor, SavesFullBatchesAtOnceAndTheRestAtTheTick) {
  // Without a tick in sight, 64 exchanges are saved as soon as they are there; the 65th
  // waits for the tick, which here is Stop's final batch.
  auto repo = std::make_shared<RecordingRepository>();
  Running r(repo, NoTick());
  for (int i = 0; i < 65; ++i) r.monitor.Accept(NewExchange());
  r.Start();
  ASSERT_TRUE(Eventually([&] { return repo->Batches().size() == 1; }));
  EXPECT_EQ(repo->Batches(), (std::vector<size_t>{64}));
  r.monitor.Stop();
  EXPECT_EQ(repo->Batches(), (std::vector<size_t>{64, 1}));

  // With the real 60 ms tick, a lone exchange is saved and announced without a Stop.
  auto repo2 = std::make_shared<RecordingRepository>();
  Running r2(repo2);
  std::atomic<int> announced{0};
  r2.monitor.Subscribe([&](const auto& records) { announced += static_cast<int>(records.size()); });
  r2.Start();
  r2.monitor.Accept(NewExchange());
  ASSERT_TRUE(Eventually([&] { return announced.load() == 1; }));
  EXPECT_EQ(repo2->Batches(), (std::vector<size_t>{1}));
}

TEST(AppTrafficMonitor, ABacklogOfWholeBatchesGoesIntoOneSave) {
  // 300 queued before the loop runs: the whole batches in one save each, up to the largest
  // save; the rest waits for the tick.
  auto repo = std::make_shared<RecordingRepository>();
  TrafficMonitorOptions o = NoTick();
  o.max_batch_size = 150;
  Running r(repo, o);
  for (int i = 0; i < 300; ++i) r.monitor.Accept(NewExchange());
  r.Start();
  ASSERT_TRUE(Eventually([&] { return repo->Batches().size() == 2; }));
  r.monitor.Stop();
  EXPECT_EQ(repo->Batches(), (std::vector<size_t>{150, 128, 22}));
}

TEST(AppTrafficMonitor, DropsWhenFullCountsAndWarnsEveryHundredth) {
  TempDir dir;
  LogCapture log(dir.path());
  auto repo = std::make_shared<RecordingRepository>();
  Gate gate;
  repo->HoldFirstSave(gate);
  TrafficMonitorOptions o = NoTick();
  o.batch_size = 1;
  o.capacity = 2048;
  Running r(repo, o, log.logger());
  r.Start();
  r.monitor.Accept(NewExchange());
  gate.AwaitWaiter();  // that exchange is now being saved; the queue is empty
  for (int i = 0; i < 2048 + 101; ++i) r.monitor.Accept(NewExchange());
  EXPECT_EQ(r.monitor.Dropped(), 101);
  auto warnings = log.With("очередь перехвата переполнена, часть обменов не сохранена");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, "WARN");
  EXPECT_EQ(warnings[0].Attr("dropped"), "1");
  EXPECT_EQ(warnings[1].Attr("dropped"), "101");
  gate.Open();
  r.monitor.Stop();
  size_t saved = 0;
  for (size_t n : repo->Batches()) saved += n;
  EXPECT_EQ(saved, 2049u);
}

// A producer that can wait offers its exchange: refused without loss while the queue is
// full, taken once the store made room, and settled (counted as lost) once stopping.
TEST(AppTrafficMonitor, OfferLeavesTheExchangeWithTheCallerWhileFullAndCountsNothing) {
  auto repo = std::make_shared<RecordingRepository>();
  Gate gate;
  repo->HoldFirstSave(gate);
  TrafficMonitorOptions o = NoTick();
  o.batch_size = 1;
  o.capacity = 3;
  Running r(repo, o);
  r.Start();
  ASSERT_TRUE(r.monitor.HasRoom());
  traffic::Exchange first = NewExchange();
  ASSERT_TRUE(r.monitor.Offer(first));
  gate.AwaitWaiter();  // being saved; the queue is empty
  for (int i = 0; i < 3; ++i) {
    traffic::Exchange e = NewExchange();
    ASSERT_TRUE(r.monitor.Offer(e));
  }
  EXPECT_FALSE(r.monitor.HasRoom());
  traffic::Exchange waiting = NewExchange();
  const traffic::ID id = waiting.id;
  EXPECT_FALSE(r.monitor.Offer(waiting));
  EXPECT_EQ(waiting.id, id);  // still the caller's
  EXPECT_EQ(r.monitor.Dropped(), 0);
  EXPECT_EQ(r.monitor.DropReason(), "");
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return r.monitor.HasRoom(); }));
  EXPECT_TRUE(r.monitor.Offer(waiting));
  r.monitor.Stop();
  EXPECT_EQ(repo->Saved().size(), 5u);
  EXPECT_EQ(repo->Saved().back(), id);
  EXPECT_FALSE(r.monitor.HasRoom());
  traffic::Exchange late = NewExchange();
  EXPECT_TRUE(r.monitor.Offer(late));
  EXPECT_EQ(r.monitor.Dropped(), 1);
}

TEST(AppTrafficMonitor, ExchangesLostToAFullQueueOrAFailedSaveSayWhy) {
  auto repo = std::make_shared<RecordingRepository>();
  Gate gate;
  repo->HoldFirstSave(gate);
  TrafficMonitorOptions o = NoTick();
  o.batch_size = 1;
  o.capacity = 1;
  Running r(repo, o);
  r.Start();
  r.monitor.Accept(NewExchange());
  gate.AwaitWaiter();
  r.monitor.Accept(NewExchange());
  EXPECT_FALSE(r.monitor.Accept(NewExchange()));
  EXPECT_EQ(r.monitor.DropReason(),
            "часть перехваченных запросов не сохранена: база не успевала их записывать");
  {
    std::lock_guard l(repo->mu);
    repo->fail = base::Error::Typed(platform::storage::sqlite::SqliteCode{SQLITE_FULL}, "full");
  }
  gate.Open();  // the held save fails now, and so does the next one
  ASSERT_TRUE(Eventually([&] { return r.monitor.Dropped() == 3; }));
  EXPECT_EQ(r.monitor.DropReason(), "перехваченные запросы не сохраняются: на диске закончилось место");
  EXPECT_EQ(r.monitor.DropReason(), r.monitor.SaveFailure());
}

TEST(AppTrafficMonitor, QueueGrowingPastItsFirstSlotsKeepsOrderAndLosesNothing) {
  // The queue's slots are made as the backlog deepens: a backlog that wraps around them and
  // then outgrows them, while a save is under way, comes out whole and in order.
  auto repo = std::make_shared<RecordingRepository>();
  Gate gate;
  repo->HoldFirstSave(gate);
  Running r(repo, NoTick());
  r.Start();
  std::vector<traffic::ID> accepted;
  auto accept = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto e = NewExchange();
      accepted.push_back(e.id);
      ASSERT_TRUE(r.monitor.Accept(std::move(e)));
    }
  };
  accept(64);
  gate.AwaitWaiter();  // those 64 are being saved; the queue's next slot is not its first
  accept(3000);
  EXPECT_EQ(r.monitor.PendingIds(), accepted);
  gate.Open();
  r.monitor.Stop();
  EXPECT_EQ(r.monitor.Dropped(), 0);
  EXPECT_EQ(repo->Saved(), accepted);
}

TEST(AppTrafficMonitor, BoundsTheInlineBytesItHolds) {
  auto repo = std::make_shared<RecordingRepository>();
  TrafficMonitorOptions o = NoTick();
  o.max_queued_bytes = 1000;
  Running r(repo, o);
  auto big = NewExchange();
  big.request.body.inline_bytes = std::string(600, 'x');
  r.monitor.Accept(big);
  big.id = "second";
  r.monitor.Accept(big);  // 1200 bytes would be held
  auto small = NewExchange();
  small.response->body.inline_bytes = std::string(400, 'y');
  r.monitor.Accept(small);  // exactly 1000
  EXPECT_EQ(r.monitor.Dropped(), 1);
  r.Start();
  r.monitor.Stop();
  EXPECT_EQ(repo->Batches(), (std::vector<size_t>{2}));
}

TEST(AppTrafficMonitor, StopSavesEverythingQueuedInOneFinalBatch) {
  auto repo = std::make_shared<RecordingRepository>();
  Gate gate;
  repo->HoldFirstSave(gate);
  Running r(repo, NoTick());
  std::vector<size_t> heard;
  r.monitor.Subscribe([&](const auto& records) { heard.push_back(records.size()); });
  r.Start();
  for (int i = 0; i < 64; ++i) r.monitor.Accept(NewExchange());
  gate.AwaitWaiter();
  for (int i = 0; i < 500; ++i) r.monitor.Accept(NewExchange());
  std::jthread stopper([&] { r.monitor.Stop(); });
  ASSERT_TRUE(Eventually([&] { return r.monitor.Stopping(); }));
  gate.Open();
  stopper.join();
  EXPECT_EQ(repo->Batches(), (std::vector<size_t>{64, 500}));
  EXPECT_EQ(heard, (std::vector<size_t>{64, 500}));
  // Later calls return at once; an exchange accepted now is never saved.
  r.monitor.Stop();
  r.monitor.Accept(NewExchange());
  EXPECT_EQ(repo->Batches().size(), 2u);

  // A monitor whose loop never ran saves its queue in Stop itself; a late loop ends at once.
  auto repo2 = std::make_shared<RecordingRepository>();
  Running idle(repo2, NoTick());
  for (int i = 0; i < 500; ++i) idle.monitor.Accept(NewExchange());
  idle.monitor.Stop();
  EXPECT_EQ(repo2->Batches(), (std::vector<size_t>{500}));
  idle.Start();
  idle.thread.join();
  EXPECT_EQ(repo2->Batches().size(), 1u);
}

TEST(AppTrafficMonitor, ADeepBacklogAtStopIsSavedInBatchesOfTheLargestSize) {
  // Each transaction keeps within one save's time, however deep the queue was at Stop.
  auto repo = std::make_shared<RecordingRepository>();
  TrafficMonitorOptions o = NoTick();
  o.max_batch_size = 100;
  Running r(repo, o);
  std::vector<traffic::ID> accepted;
  for (int i = 0; i < 250; ++i) {
    auto e = NewExchange();
    accepted.push_back(e.id);
    r.monitor.Accept(std::move(e));
  }
  r.monitor.Stop();
  EXPECT_EQ(repo->Batches(), (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(repo->Saved(), accepted);
}

TEST(AppTrafficMonitor, FailedBatchIsLoggedAndNotAnnounced) {
  TempDir dir;
  LogCapture log(dir.path());
  auto repo = std::make_shared<RecordingRepository>();
  repo->fail = base::Error::New("диск полон");
  Running r(repo, NoTick(), log.logger());
  int heard = 0;
  r.monitor.Subscribe([&](const auto&) { ++heard; });
  for (int i = 0; i < 3; ++i) r.monitor.Accept(NewExchange());
  r.Start();
  r.monitor.Stop();
  EXPECT_EQ(heard, 0);
  auto errors = log.With("сохранить перехваченные обмены");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, "ERROR");
  EXPECT_EQ(errors[0].Attr("count"), "3");
  EXPECT_EQ(errors[0].Attr("error"), "диск полон");
}

TEST(AppTrafficMonitor, LockedDatabaseIsRetriedWithinTheBatchBudget) {
  auto repo = std::make_shared<RecordingRepository>();
  repo->fail_busy = 2;
  Running r(repo, NoTick());
  int heard = 0;
  r.monitor.Subscribe([&](const auto&) { ++heard; });
  r.monitor.Accept(NewExchange());
  r.Start();
  r.monitor.Stop();
  EXPECT_EQ(repo->Calls(), (std::vector<std::string>{"busy", "busy", "batch:1"}));
  EXPECT_EQ(heard, 1);
}

TEST(AppTrafficMonitor, SavingGoesOnWhileAListenerRunsAndStopWaitsForIt) {
  auto repo = std::make_shared<RecordingRepository>();
  Running r(repo, NoTick());
  Gate gate;
  std::mutex mu;
  std::vector<size_t> heard;
  r.monitor.Subscribe([&](const std::vector<traffic::Record>& records) {
    EXPECT_TRUE(r.monitor.OnListenerThread());
    if (heard.empty()) gate.Wait();
    std::lock_guard l(mu);
    heard.push_back(records.size());
  });
  EXPECT_FALSE(r.monitor.OnListenerThread());
  r.Start();
  for (int i = 0; i < 64; ++i) r.monitor.Accept(NewExchange());
  gate.AwaitWaiter();  // the first batch's listener is running
  for (int i = 0; i < 64; ++i) r.monitor.Accept(NewExchange());
  ASSERT_TRUE(Eventually([&] { return repo->Batches().size() == 2; }));
  r.monitor.Accept(NewExchange());
  std::jthread stopper([&] { r.monitor.Stop(); });
  ASSERT_TRUE(Eventually([&] { return repo->Batches().size() == 3; }));
  gate.Open();
  stopper.join();
  std::lock_guard l(mu);
  EXPECT_EQ(heard, (std::vector<size_t>{64, 64, 1}));
}

TEST(AppTrafficMonitor, UnsubscribedListenerIsSkippedOthersKeepTheirOrder) {
  auto repo = std::make_shared<RecordingRepository>();
  Running r(repo, NoTick());
  std::vector<std::string> heard;
  r.monitor.Subscribe([&](const auto&) { heard.push_back("a"); });
  auto unsubscribe = r.monitor.Subscribe([&](const auto&) { heard.push_back("b"); });
  r.monitor.Subscribe([&](const auto&) { heard.push_back("c"); });
  unsubscribe();
  unsubscribe();
  r.monitor.Subscribe([&](const auto&) { heard.push_back("d"); });
  r.monitor.Accept(NewExchange());
  r.Start();
  r.monitor.Stop();
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "c", "d"}));
}

TEST(AppTrafficMonitor, HeldStreamSummaryIsWrittenAfterItsBatchBeforeListeners) {
  auto repo = std::make_shared<RecordingRepository>();
  Running r(repo, NoTick());
  r.monitor.Subscribe([&](const auto& records) {
    std::lock_guard l(repo->mu);
    repo->calls.push_back("listener:" + std::to_string(records.size()));
  });
  auto e = NewExchange();
  r.monitor.Accept(e);
  EXPECT_TRUE(r.monitor.HoldStream(e.id, traffic::Stream{.messages_in = 3}));
  EXPECT_FALSE(r.monitor.HoldStream("not-queued", traffic::Stream{}));
  EXPECT_EQ(r.monitor.PendingIds(), (std::vector<traffic::ID>{e.id}));
  r.Start();
  r.monitor.Stop();
  EXPECT_EQ(repo->Calls(), (std::vector<std::string>{"batch:1", "stream:" + e.id, "listener:1"}));
  // Once saved, the exchange is no longer waiting: the caller writes directly.
  EXPECT_FALSE(r.monitor.HoldStream(e.id, traffic::Stream{}));
  EXPECT_TRUE(r.monitor.PendingIds().empty());
}

// The real repository, telling when a save came back as a locked database.
class BusyWatchingRepository final : public platform::storage::sqlite::ExchangeRepository {
 public:
  using ExchangeRepository::ExchangeRepository;
  base::Result<std::vector<traffic::Record>> SavePrepared(
      const base::Context& ctx, std::vector<traffic::Exchange>& exchanges,
      const traffic::PreparedRows& rows) override {
    auto saved = ExchangeRepository::SavePrepared(ctx, exchanges, rows);
    if (!saved && platform::storage::sqlite::IsBusy(saved.error())) busy.Open();
    return saved;
  }
  Gate busy;
};

TEST(AppTrafficMonitor, BatchWaitsOutALockedRealDatabase) {
  // A real database whose busy wait is shorter than another connection's exclusive lock:
  // the first attempt gives up as locked, a retry within the batch's 10 s saves it.
  TempDir dir;
  const std::string path = dir / "workspace.db";
  auto options = platform::storage::sqlite::DefaultOptions(path);
  options.busy_timeout = std::chrono::milliseconds(100);
  auto db = platform::storage::sqlite::Database::Open(base::Context::Background(), options);
  ASSERT_TRUE(db) << db.error().Text();
  auto repo = std::make_shared<BusyWatchingRepository>(**db);

  // The database's own background writers (indexer, backfill) may hold the write lock just
  // now: the locker waits its turn instead of failing.
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &locker), SQLITE_OK);
  sqlite3_busy_timeout(locker, 20000);
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  Running r(repo, NoTick());
  std::atomic<int> heard{0};
  r.monitor.Subscribe([&](const auto& records) { heard += static_cast<int>(records.size()); });
  r.monitor.Accept(NewExchange());
  // The lock goes once a save has been turned away by it (or the bound passed).
  std::jthread release([&] {
    repo->busy.Wait();
    sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
  });
  r.Start();
  r.monitor.Stop();
  release.join();
  sqlite3_close(locker);
  EXPECT_EQ(heard.load(), 1);
  auto count = repo->Count(base::Context::Background(), "");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1);
}

TEST(AppTrafficMonitor, AcceptFromManyThreadsLosesNothingBelowCapacity) {
  auto repo = std::make_shared<RecordingRepository>();
  Running r(repo);
  std::atomic<int> heard{0};
  r.monitor.Subscribe([&](const auto& records) { heard += static_cast<int>(records.size()); });
  r.Start();
  {
    std::vector<std::jthread> producers;
    for (int t = 0; t < 8; ++t) {
      producers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) r.monitor.Accept(NewExchange());
      });
    }
  }
  r.monitor.Stop();
  EXPECT_EQ(r.monitor.Dropped(), 0);
  EXPECT_EQ(heard.load(), 1600);
}

TEST(AppTrafficMonitor, ConcurrentProducersIntoARealDatabaseKeepOrderAndLoseNothing) {
  // Each producer's exchanges carry their own host, path and headers, whose columns are made
  // on the producer's thread: every stored row must hold its own exchange's values, each
  // producer's exchanges in the order it handed them over, numbered in the order announced.
  TempDir dir;
  auto db = platform::storage::sqlite::Database::Open(
      base::Context::Background(), platform::storage::sqlite::DefaultOptions(dir / "w.db"));
  ASSERT_TRUE(db) << db.error().Text();
  auto repo = std::make_shared<platform::storage::sqlite::ExchangeRepository>(**db);
  TrafficMonitorOptions options;
  options.batch_size = 16;
  Running r(repo, options);
  std::mutex mu;
  std::vector<traffic::Record> heard;
  r.monitor.Subscribe([&](const std::vector<traffic::Record>& records) {
    std::lock_guard lock(mu);
    heard.insert(heard.end(), records.begin(), records.end());
  });
  r.Start();
  constexpr int kProducers = 6;
  constexpr int kEach = 150;
  {
    std::vector<std::jthread> producers;
    for (int t = 0; t < kProducers; ++t) {
      producers.emplace_back([&r, t] {
        for (int i = 0; i < kEach; ++i) {
          auto e = NewExchange("/p" + std::to_string(t) + "/" + std::to_string(i));
          e.request.url->host = "h" + std::to_string(t) + ".test";
          e.request.headers["X-Seq"] = {std::to_string(t) + ":" + std::to_string(i)};
          e.response->headers["X-Back"] = {std::to_string(i)};
          EXPECT_TRUE(r.monitor.Accept(std::move(e)));
        }
      });
    }
  }
  r.monitor.Stop();
  ASSERT_EQ(heard.size(), static_cast<size_t>(kProducers * kEach));
  std::vector<int> next(kProducers, 0);
  int64_t last = 0;
  for (const auto& rec : heard) {
    EXPECT_GT(rec.sequence, last);
    last = rec.sequence;
    const std::string& seq = rec.exchange.request.headers.at("X-Seq").front();
    const int t = std::stoi(seq.substr(0, seq.find(':')));
    const int i = std::stoi(seq.substr(seq.find(':') + 1));
    EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << seq;
  }
  for (const auto& rec : heard) {
    if (rec.sequence % 37 != 0) continue;  // a sample, read back from the database
    auto d = repo->Get(base::Context::Background(), rec.exchange.id);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->sequence, rec.sequence);
    EXPECT_EQ(d->host, rec.exchange.Host());
    EXPECT_EQ(d->path, rec.exchange.Path());
    EXPECT_EQ(d->request_headers, rec.exchange.request.headers);
    EXPECT_EQ(d->response_headers, rec.exchange.response->headers);
    EXPECT_EQ(d->started_at.Unix(), rec.exchange.started_at.Unix());
    EXPECT_EQ(d->started_at.Nanosecond(), rec.exchange.started_at.Nanosecond());
  }
  auto count = repo->Count(base::Context::Background(), "");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, kProducers * kEach);
}

}  // namespace
}  // namespace vantrell::app
