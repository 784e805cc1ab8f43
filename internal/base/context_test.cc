#include "internal/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace vantrell::base {
namespace {

using namespace std::chrono_literals;

std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

bool IsErr(const Context& c, const Error& want) {
  Status s = c.Err();
  return !s && s.error().SameAs(want);
}

TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.WaitFor(1ms));
  EXPECT_TRUE(bg.Sleep(1ms));
  bool called = false;
  Context::Registration r = bg.OnDone([&] { called = true; });
  r.Reset();
  EXPECT_FALSE(called);
  EXPECT_FALSE(Context().Done());
}

TEST(ContextTest, CancelPropagatesDownNotUp) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, cancel_grandchild] = Context::WithCancel(Context::WithValue(child, &child, 1));
  auto [sibling, cancel_sibling] = Context::WithCancel(parent);

  cancel_child();
  EXPECT_TRUE(IsErr(child, ErrCanceled));
  EXPECT_TRUE(IsErr(grandchild, ErrCanceled));
  EXPECT_EQ(child.Err().error().Text(), "context canceled");
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());
  cancel_child();  // idempotent

  cancel_parent();
  EXPECT_TRUE(IsErr(parent, ErrCanceled));
  EXPECT_TRUE(IsErr(sibling, ErrCanceled));
  EXPECT_TRUE(Is(sibling.Wait(), ErrCanceled));

  // A child of a finished context is finished at once with the same error.
  auto [late, cancel_late] = Context::WithCancel(parent);
  EXPECT_TRUE(IsErr(late, ErrCanceled));
  cancel_sibling();
  cancel_grandchild();
  cancel_late();
}

TEST(ContextTest, DeadlineEndsWaitsAndCallbacksAtTheDeadline) {
  Clock::time_point start = Clock::now();
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  ASSERT_TRUE(ctx.Deadline());
  EXPECT_GE(*ctx.Deadline(), start + 50ms);
  // Children inherit the deadline; a later own deadline does not extend it.
  auto [child, cancel_child] = Context::WithCancel(ctx);
  auto [later, cancel_later] = Context::WithTimeout(ctx, 1h);
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
  EXPECT_EQ(later.Deadline(), ctx.Deadline());

  std::promise<Clock::time_point> fired;
  Context::Registration r = child.OnDone([&] { fired.set_value(Clock::now()); });
  // Read before the clock: when the clock is still short of the deadline, the context was
  // not done at the read either, however slow this machine is.
  bool done_early = ctx.Done();
  if (Clock::now() < *ctx.Deadline()) {
    EXPECT_FALSE(done_early);
  }

  Error err = ctx.Wait();
  EXPECT_TRUE(err.SameAs(ErrDeadlineExceeded));
  EXPECT_EQ(err.Text(), "context deadline exceeded");
  EXPECT_GE(Clock::now(), *ctx.Deadline());
  EXPECT_GE(fired.get_future().get(), *ctx.Deadline());
  EXPECT_TRUE(IsErr(child, ErrDeadlineExceeded));
  EXPECT_TRUE(IsErr(later, ErrDeadlineExceeded));

  // The cause stays once set.
  cancel();
  cancel_child();
  EXPECT_TRUE(IsErr(ctx, ErrDeadlineExceeded));
  EXPECT_TRUE(IsErr(child, ErrDeadlineExceeded));
  cancel_later();
}

TEST(ContextTest, EarlierOwnDeadlineAndCauseOrder) {
  auto [outer, cancel_outer] = Context::WithTimeout(Context::Background(), 1h);
  auto [inner, cancel_inner] = Context::WithTimeout(outer, 20ms);
  EXPECT_LT(*inner.Deadline(), *outer.Deadline());
  EXPECT_TRUE(inner.Wait().SameAs(ErrDeadlineExceeded));
  EXPECT_FALSE(outer.Done());

  // Cancelled first: a deadline passing later does not change the error.
  auto [c, cancel_c] = Context::WithTimeout(Context::Background(), 20ms);
  cancel_c();
  std::this_thread::sleep_for(40ms);
  EXPECT_TRUE(IsErr(c, ErrCanceled));

  // A deadline in the past (or a negative timeout) is done at once.
  auto [past, cancel_past] = Context::WithDeadline(Context::Background(), Clock::now() - 1s);
  EXPECT_TRUE(IsErr(past, ErrDeadlineExceeded));
  auto [negative, cancel_negative] = Context::WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(IsErr(negative, ErrDeadlineExceeded));

  // A huge timeout does not overflow into the past.
  auto [huge, cancel_huge] = Context::WithTimeout(Context::Background(), Clock::duration::max());
  EXPECT_FALSE(huge.Done());
  EXPECT_FALSE(huge.WaitFor(1ms));
  cancel_huge();
  EXPECT_TRUE(IsErr(huge, ErrCanceled));
  cancel_outer();
  cancel_inner();
  cancel_past();
  cancel_negative();
}

TEST(ContextTest, ValuesAndWithoutCancel) {
  static const int kA = 0;
  static const int kB = 0;
  auto [base, cancel] = Context::WithTimeout(Context::Background(), 1h);
  Context with_a = Context::WithValue(base, &kA, std::string("a"));
  Context shadow = Context::WithValue(Context::WithValue(with_a, &kB, 2), &kA, std::string("a2"));

  ASSERT_NE(with_a.Value(&kA), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*with_a.Value(&kA)), "a");
  EXPECT_EQ(with_a.Value(&kB), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*shadow.Value(&kA)), "a2");
  EXPECT_EQ(std::any_cast<int>(*shadow.Value(&kB)), 2);
  EXPECT_EQ(shadow.Value(nullptr), nullptr);
  EXPECT_EQ(shadow.Deadline(), base.Deadline());

  Context detached = Context::WithoutCancel(shadow);
  EXPECT_FALSE(detached.Deadline());
  cancel();
  EXPECT_TRUE(IsErr(shadow, ErrCanceled));
  EXPECT_FALSE(detached.Done());
  EXPECT_EQ(std::any_cast<std::string>(*detached.Value(&kA)), "a2");
  // Its own children are cancellable again.
  auto [again, cancel_again] = Context::WithCancel(detached);
  EXPECT_FALSE(again.Done());
  cancel_again();
  EXPECT_TRUE(again.Done());
  EXPECT_FALSE(detached.Done());
}

TEST(ContextTest, WaitForAndSleep) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  EXPECT_FALSE(ctx.WaitFor(5ms));
  EXPECT_TRUE(ctx.Sleep(5ms));
  EXPECT_TRUE(ctx.Sleep(-1s));

  std::thread t([&, cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  Status s = ctx.Sleep(1h);
  t.join();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().SameAs(ErrCanceled));
  EXPECT_TRUE(ctx.WaitFor(Clock::duration::max()));
  EXPECT_FALSE(ctx.Sleep(0ms));
}

TEST(ContextTest, OnDoneOrderOnceAndImmediate) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::vector<int> order;
  Context::Registration r1 = ctx.OnDone([&] { order.push_back(1); });
  Context::Registration r2 = ctx.OnDone([&] { order.push_back(2); });
  Context::Registration r3 = ctx.OnDone([&] { order.push_back(3); });
  r2.Reset();
  // Moving keeps the registration; the moved-from handle is empty.
  Context::Registration moved = std::move(r3);
  r3.Reset();
  // Every context of the tree is done before callbacks run.
  auto [child, cancel_child] = Context::WithCancel(ctx);
  bool child_done_seen = false;
  Context::Registration r4 = ctx.OnDone([&, c = child] { child_done_seen = c.Done(); });

  cancel();
  cancel();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_TRUE(child_done_seen);

  bool immediate = false;
  std::thread::id where;
  Context::Registration r5 = ctx.OnDone([&] {
    immediate = true;
    where = std::this_thread::get_id();
  });
  EXPECT_TRUE(immediate);
  EXPECT_EQ(where, std::this_thread::get_id());
  cancel_child();
}

TEST(ContextTest, RegistrationKeepsContextAliveAndResetFromInside) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  int calls = 0;
  Context::Registration self;
  {
    // Only the registration refers to the child; the parent still reaches it.
    auto [child, cancel_child] = Context::WithCancel(parent);
    self = child.OnDone([&] {
      ++calls;
      self.Reset();  // from inside: must not deadlock
    });
  }
  cancel_parent();
  EXPECT_EQ(calls, 1);
}

TEST(ContextTest, ResetWaitsForARunningCallback) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  Context::Registration r = ctx.OnDone([&] {
    entered.set_value();
    released.wait();
    std::this_thread::sleep_for(10ms);
    finished = true;
  });
  std::thread canceller([&, cancel = cancel] { cancel(); });
  entered.get_future().wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(10ms);
    release.set_value();
  });
  r.Reset();
  EXPECT_TRUE(finished);
  canceller.join();
  releaser.join();
}

TEST(ContextTest, ConcurrentCancelRunsEachCallbackOnce) {
  for (int round = 0; round < 20; ++round) {
    auto [root, cancel_root] = Context::WithCancel(Context::Background());
    std::vector<std::pair<Context, CancelFunc>> kids;
    for (int i = 0; i < 8; ++i) kids.push_back(Context::WithCancel(root));
    std::atomic<int> calls{0};
    std::vector<Context::Registration> regs;
    regs.push_back(root.OnDone([&] { ++calls; }));
    for (auto& k : kids) regs.push_back(k.first.OnDone([&] { ++calls; }));

    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        if (i % 2 == 0) {
          cancel_root();
          EXPECT_TRUE(root.Done());
        } else {
          kids[i].second();
          EXPECT_TRUE(kids[i].first.Done());
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls, 9);
    for (auto& k : kids) EXPECT_TRUE(IsErr(k.first, ErrCanceled));
  }
}

TEST(ContextTest, ShortLivedChildrenDoNotAccumulateInLongLivedParent) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto churn = [&parent = parent](int n) {
    for (int i = 0; i < n; ++i) {
      {
        auto [c, cancel] = Context::WithCancel(parent);
        cancel();
      }
      {
        // Dropped without calling its cancel function.
        auto [c, cancel] = Context::WithTimeout(parent, 1h);
        Context::Registration r = c.OnDone([] {});
      }
      {
        auto [c, cancel] = Context::WithTimeout(parent, 1h);
        cancel();
      }
    }
  };
  churn(1000);  // warm up allocator caches and bucket arrays
  std::size_t before = HeapInUse();
  churn(100000);
  std::size_t after = HeapInUse();
  // Any entry kept per child would be at least tens of bytes times 300000.
  EXPECT_LT(after, before + 256 * 1024) << "before " << before << " after " << after;

  auto [last, cancel_last] = Context::WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(IsErr(last, ErrCanceled));
  cancel_last();
}

TEST(ContextTest, ManyLiveChildrenAllCancelled) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  std::vector<Context> kids;
  std::vector<CancelFunc> cancels;
  for (int i = 0; i < 100000; ++i) {
    auto [c, cancel] = Context::WithCancel(parent);
    kids.push_back(c);
    cancels.push_back(cancel);
  }
  for (int i = 0; i < 100000; i += 2) cancels[i]();
  cancel_parent();
  for (const Context& c : kids) ASSERT_TRUE(IsErr(c, ErrCanceled));
}

}  // namespace
}  // namespace vantrell::base
