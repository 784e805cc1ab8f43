#include "internal/api/calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace vantrell::api {
namespace {

using Answer = base::Result<json::Value>;
constexpr auto kBound = std::chrono::seconds(20);

// Waits for a reply within the bound, so that a lost reply fails instead of hanging.
Answer Await(std::future<Answer> f) {
  if (f.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "no reply within the bound";
    return base::Fail(base::Error::New("no reply"));
  }
  return f.get();
}

// Polls `cond` until it holds or the bound passes.
bool Eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Blocks its calls until told, the way a system dialog holds a call.
class Blocking : public Service {
 public:
  std::string_view ServiceName() const override { return "SettingsService"; }
  void Bind(Binder& b) override {
    VT_BIND(b, Blocking, Get);
    VT_BIND(b, Blocking, Reset);
    VT_BIND(b, Blocking, Save);
  }
  // Waits until released or cancelled.
  base::Result<std::string> Get(const base::Context& ctx) {
    {
      std::lock_guard lock(mu);
      ++started;
    }
    cv.notify_all();
    base::Context released = release_ctx;
    while (!ctx.Done() && !released.Done()) ctx.WaitFor(std::chrono::milliseconds(5));
    if (ctx.Done()) {
      saw_cancel = true;
      return base::Fail(ctx.Err().error());
    }
    return std::string("released");
  }
  int Reset() {
    ++resets;
    return 7;
  }
  std::string Save(std::string s) { return s; }

  // Waits until `n` calls of Get have begun.
  bool WaitStarted(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kBound, [&] { return started >= n; });
  }

  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> resets{0};
  std::atomic<bool> saw_cancel{false};
  base::Context release_ctx;
};

struct Fixture {
  Fixture() {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    svc.release_ctx = ctx;
    release = cancel;
    EXPECT_TRUE(d.Register(svc));
  }
  Blocking svc;
  base::CancelFunc release;
  Dispatcher d;
};

TEST(ApiCalls, BlockedCallsDoNotStarveOthersAndCancelEndsTheContext) {
  Fixture f;
  CallPool pool(64, CallPool::kDefaultMaxNetwork, std::chrono::minutes(1));  // threads stay
  {
    Calls calls(f.d, pool);
    std::vector<std::promise<Answer>> blocked(8);
    for (int i = 0; i < 8; ++i) {
      calls.Start("b" + std::to_string(i), MethodId("SettingsService", "Get"), {},
                  [&, i](Answer r) { blocked[i].set_value(std::move(r)); });
    }
    ASSERT_TRUE(f.svc.WaitStarted(8));  // eight calls now hold eight threads

    std::promise<Answer> quick;
    calls.Start("q", MethodId("SettingsService", "Reset"), {},
                [&](Answer r) { quick.set_value(std::move(r)); });
    auto q = Await(quick.get_future());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->as_int64(), 7);

    // Cancelling one ends its context; its late reply is dropped.
    calls.Cancel("b0");
    ASSERT_TRUE(Eventually([&] { return f.svc.saw_cancel.load(); }));
    f.release();
    for (int i = 1; i < 8; ++i) {
      auto r = Await(blocked[i].get_future());
      ASSERT_TRUE(r);
      EXPECT_EQ(r->as_string(), "released");
    }
    ASSERT_TRUE(Eventually([&] { return calls.running() == 0; }));
    EXPECT_EQ(blocked[0].get_future().wait_for(std::chrono::seconds(0)),
              std::future_status::timeout);
    EXPECT_GE(pool.threads(), 9u);
  }
  pool.Shutdown();
}

TEST(ApiCalls, CallsBeyondTheThreadLimitAreRefusedAtOnce) {
  Fixture f;
  CallPool pool;  // 256 threads
  Calls calls(f.d, pool);
  constexpr int kCalls = 300;
  std::vector<std::promise<Answer>> answers(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    calls.Start(std::to_string(i), MethodId("SettingsService", "Get"), {},
                [&, i](Answer r) { answers[i].set_value(std::move(r)); });
  }
  ASSERT_TRUE(f.svc.WaitStarted(static_cast<int>(CallPool::kDefaultMaxThreads)));
  // The excess has its answer already, before anything was released.
  int refused = 0;
  for (int i = 0; i < kCalls; ++i) {
    auto fut = answers[i].get_future();
    if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      answers[i] = std::promise<Answer>();  // not answered yet: wait for it below
      continue;
    }
    Answer r = fut.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrPoolBusy)) << r.error().Text();
    ++refused;
  }
  EXPECT_EQ(refused, kCalls - static_cast<int>(CallPool::kDefaultMaxThreads));
  EXPECT_EQ(pool.threads(), CallPool::kDefaultMaxThreads);
  f.release();
  ASSERT_TRUE(Eventually([&] { return calls.running() == 0; }));
  pool.Shutdown();
}

TEST(ApiCalls, DuplicateKeysAndAStoppedPoolAreErrors) {
  Fixture f;
  CallPool pool;
  Calls calls(f.d, pool);
  std::promise<Answer> first, second;
  calls.Start("k", MethodId("SettingsService", "Get"), {},
              [&](Answer r) { first.set_value(std::move(r)); });
  calls.Start("k", MethodId("SettingsService", "Reset"), {},
              [&](Answer r) { second.set_value(std::move(r)); });
  EXPECT_EQ(Await(second.get_future()).error().Text(), "вызов k уже выполняется");
  f.release();
  EXPECT_TRUE(Await(first.get_future()));

  pool.Shutdown();
  std::promise<Answer> late;
  calls.Start("z", MethodId("SettingsService", "Reset"), {},
              [&](Answer r) { late.set_value(std::move(r)); });
  EXPECT_EQ(Await(late.get_future()).error().Text(), "приложение завершает работу");
  EXPECT_EQ(calls.running(), 0u);
}

TEST(ApiCalls, ACallCancelledBeforeItStartsNeverRuns) {
  Fixture f;
  CallPool pool;
  auto [parent, cancel_parent] = base::Context::WithCancel(base::Context::Background());
  cancel_parent();  // every call's context has ended before a thread takes it
  Calls calls(f.d, pool, parent);
  std::promise<Answer> answer;
  calls.Start("c", MethodId("SettingsService", "Reset"), {},
              [&](Answer r) { answer.set_value(std::move(r)); });
  Answer r = Await(answer.get_future());
  EXPECT_FALSE(r);
  EXPECT_EQ(f.svc.resets, 0);
  pool.Shutdown();
}

TEST(ApiCalls, ClosingTheConnectionCancelsRunningCalls) {
  Fixture f;
  CallPool pool;
  std::atomic<int> replies{0};
  {
    Calls calls(f.d, pool);
    for (int i = 0; i < 8; ++i) {
      calls.Start(std::to_string(i), MethodId("SettingsService", "Get"), {},
                  [&](Answer) { ++replies; });
    }
    ASSERT_TRUE(f.svc.WaitStarted(8));
  }                 // destroying the calls cancels them
  pool.Shutdown();  // waits for the eight to return
  EXPECT_TRUE(f.svc.saw_cancel);
  EXPECT_EQ(replies, 0);
}

TEST(ApiCallPool, ShutdownFromAPoolThreadIsSafe) {
  auto pool = std::make_unique<CallPool>(4);
  std::promise<void> shut;
  ASSERT_TRUE(pool->Submit([&] {
    pool->Shutdown();
    shut.set_value();
  }));
  ASSERT_EQ(shut.get_future().wait_for(kBound), std::future_status::ready);
  // The pool goes while the thread that shut it down is still on its way out.
  pool.reset();
  CallPool other(1);
  std::promise<void> ran;
  ASSERT_TRUE(other.Submit([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(kBound), std::future_status::ready);
}

// Each lane has its own limit: a network lane full of hanging jobs refuses the next network
// job, never an interface one; threads left idle end, and the pool runs jobs again after.
TEST(ApiCallPool, LanesHaveTheirOwnLimitsAndIdleThreadsEnd) {
  using Lane = CallPool::Lane;
  CallPool pool(4, 3, std::chrono::milliseconds(20));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.Submit(
        [&, released] {
          ++started;
          released.wait();
        },
        Lane::kNetwork));
  }
  ASSERT_TRUE(Eventually([&] { return started == 3; }));
  base::Status refused = pool.Submit([] {}, Lane::kNetwork);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrPoolBusy));
  // Two rounds of two: a slot frees once its job has returned, so the second round fits in
  // the interface lane's four even while the first is still on its way out.
  std::atomic<int> quick{0};
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(pool.Submit([&] { ++quick; }));
    ASSERT_TRUE(pool.Submit([&] { ++quick; }));
    ASSERT_TRUE(Eventually([&] { return quick == 2 * round; }));
  }
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return pool.threads() == 0; }));
  std::promise<void> again;
  ASSERT_TRUE(pool.Submit([&] { again.set_value(); }, Lane::kNetwork));
  EXPECT_EQ(again.get_future().wait_for(kBound), std::future_status::ready);
  pool.Shutdown();
  EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace vantrell::api
