#include "internal/api/calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace vantrell::api {
namespace {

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
    started.count_down();
    base::Context released = release_ctx;
    while (!ctx.Done() && !released.Done()) ctx.WaitFor(std::chrono::milliseconds(5));
    if (ctx.Done()) {
      saw_cancel = true;
      return base::Fail(ctx.Err().error());
    }
    return std::string("released");
  }
  int Reset() { return 7; }
  std::string Save(std::string s) { return s; }

  std::latch started{8};
  std::atomic<bool> saw_cancel{false};
  base::Context release_ctx;
  base::CancelFunc release;
};

TEST(ApiCalls, BlockedCallsDoNotStarveOthersAndCancelEndsTheContext) {
  Blocking svc;
  auto [rctx, release] = base::Context::WithCancel(base::Context::Background());
  svc.release_ctx = rctx;
  Dispatcher d;
  ASSERT_TRUE(d.Register(svc));
  CallPool pool(64);
  {
    Calls calls(d, pool);
    std::vector<std::promise<base::Result<json::Value>>> blocked(8);
    for (int i = 0; i < 8; ++i) {
      calls.Start("b" + std::to_string(i), MethodId("SettingsService", "Get"), {},
                  [&, i](base::Result<json::Value> r) { blocked[i].set_value(std::move(r)); });
    }
    svc.started.wait();  // eight calls now hold eight threads

    std::promise<base::Result<json::Value>> quick;
    calls.Start("q", MethodId("SettingsService", "Reset"), {},
                [&](base::Result<json::Value> r) { quick.set_value(std::move(r)); });
    auto q = quick.get_future().get();
    ASSERT_TRUE(q);
    EXPECT_EQ(q->as_int64(), 7);

    // Cancelling one ends its context; its late reply is dropped.
    calls.Cancel("b0");
    while (!svc.saw_cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release();
    for (int i = 1; i < 8; ++i) {
      auto r = blocked[i].get_future().get();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->as_string(), "released");
    }
    while (calls.running() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(blocked[0].get_future().wait_for(std::chrono::seconds(0)),
              std::future_status::timeout);
    EXPECT_GE(pool.threads(), 9u);
  }
  pool.Shutdown();
}

TEST(ApiCalls, DuplicateKeysAndAStoppedPoolAreErrors) {
  Blocking svc;
  auto [rctx, release] = base::Context::WithCancel(base::Context::Background());
  svc.release_ctx = rctx;
  Dispatcher d;
  ASSERT_TRUE(d.Register(svc));
  CallPool pool;
  Calls calls(d, pool);
  std::promise<base::Result<json::Value>> first, second;
  calls.Start("k", MethodId("SettingsService", "Get"), {},
              [&](base::Result<json::Value> r) { first.set_value(std::move(r)); });
  calls.Start("k", MethodId("SettingsService", "Reset"), {},
              [&](base::Result<json::Value> r) { second.set_value(std::move(r)); });
  EXPECT_EQ(second.get_future().get().error().Text(), "вызов k уже выполняется");
  release();
  EXPECT_TRUE(first.get_future().get());

  pool.Shutdown();
  std::promise<base::Result<json::Value>> late;
  calls.Start("z", MethodId("SettingsService", "Reset"), {},
              [&](base::Result<json::Value> r) { late.set_value(std::move(r)); });
  EXPECT_EQ(late.get_future().get().error().Text(), "приложение завершает работу");
  EXPECT_EQ(calls.running(), 0u);
}

TEST(ApiCalls, ClosingTheConnectionCancelsRunningCalls) {
  Blocking svc;
  Dispatcher d;
  ASSERT_TRUE(d.Register(svc));
  CallPool pool;
  std::atomic<int> replies{0};
  {
    Calls calls(d, pool);
    for (int i = 0; i < 8; ++i) {
      calls.Start(std::to_string(i), MethodId("SettingsService", "Get"), {},
                  [&](base::Result<json::Value>) { ++replies; });
    }
    svc.started.wait();
  }                 // destroying the calls cancels them
  pool.Shutdown();  // waits for the eight to return
  EXPECT_TRUE(svc.saw_cancel);
  EXPECT_EQ(replies, 0);
}

}  // namespace
}  // namespace vantrell::api
