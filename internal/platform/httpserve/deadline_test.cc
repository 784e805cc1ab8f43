#include "internal/platform/httpserve/deadline.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace vantrell::platform::httpserve {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the context until `done` holds, for at most a few seconds.
template <class Pred>
bool RunUntil(boost::asio::io_context& io, Pred done) {
  auto until = Clock::now() + 10s;
  while (!done() && Clock::now() < until) {
    io.run_one_for(100ms);
  }
  return done();
}

DeadlineQueue& QueueOf(boost::asio::io_context& io) {
  return boost::asio::use_service<DeadlineQueue>(io);
}

TEST(DeadlineTest, FiresNeverEarlyAndNotOnceCancelled) {
  boost::asio::io_context io;
  auto ex = io.get_executor();
  struct Fired {
    Clock::time_point armed, at;
    std::chrono::milliseconds d;
  };
  std::vector<Fired> fired;
  std::vector<std::unique_ptr<Deadline>> kept;
  // Mixed lengths armed out of order; every second one of them cancelled before it is due.
  const std::chrono::milliseconds lengths[] = {40ms, 10ms, 30ms, 10ms, 20ms, 40ms, 1ms, 25ms};
  int cancelled_fired = 0;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    auto d = lengths[i];
    auto armed = Clock::now();
    if (i % 2 == 1) {
      kept.push_back(
          std::make_unique<Deadline>(ex, d + 200ms, [&cancelled_fired] { ++cancelled_fired; }));
    }
    kept.push_back(std::make_unique<Deadline>(ex, d, [&fired, armed, d] {
      fired.push_back({armed, Clock::now(), d});
    }));
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i % 3 == 1) kept[i]->Cancel();  // the long ones armed for odd lengths
  }
  ASSERT_TRUE(RunUntil(io, [&] { return fired.size() == std::size(lengths); }));
  for (const auto& f : fired) EXPECT_GE(f.at - f.armed, f.d);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]->Expired(), i % 3 != 1) << i;
  EXPECT_EQ(cancelled_fired, 0);
  EXPECT_EQ(QueueOf(io).Size(), 0u);
}

TEST(DeadlineTest, AnEarlierDeadlineIsNotHeldUpByALaterOne) {
  boost::asio::io_context io;
  bool late = false, soon = false;
  Deadline a(io.get_executor(), 1h, [&late] { late = true; });
  Deadline b(io.get_executor(), 5ms, [&soon] { soon = true; });
  ASSERT_TRUE(RunUntil(io, [&] { return soon; }));
  EXPECT_FALSE(late);
  EXPECT_EQ(QueueOf(io).Size(), 1u);
}

TEST(DeadlineTest, MovedDeadlinesKeepTheirPlace) {
  boost::asio::io_context io;
  auto ex = io.get_executor();
  int first = 0, second = 0, replaced = 0;
  std::optional<Deadline> holder;
  {
    Deadline d(ex, 5ms, [&first] { ++first; });
    holder.emplace(std::move(d));
    EXPECT_FALSE(d.Expired());
  }  // the moved-from one is gone: its place in the list is the holder's
  Deadline over(ex, 5ms, [&replaced] { ++replaced; });
  over = Deadline(ex, 10ms, [&second] { ++second; });  // cancels the one it replaces
  std::vector<Deadline> grown;
  for (int i = 0; i < 20; ++i) grown.emplace_back(ex, 15ms, [&second] { ++second; });
  ASSERT_TRUE(RunUntil(io, [&] { return first == 1 && second == 21; }));
  EXPECT_TRUE(holder->Expired());
  EXPECT_TRUE(over.Expired());
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(QueueOf(io).Size(), 0u);
}

TEST(DeadlineTest, ActionsMayEndTheirOwnerAndArmOthers) {
  boost::asio::io_context io;
  struct State {
    boost::asio::any_io_executor ex;
    std::unique_ptr<Deadline> owner;
    std::unique_ptr<Deadline> chained;
    bool chained_fired = false;
  } st;
  st.ex = io.get_executor();
  st.owner = std::make_unique<Deadline>(st.ex, 2ms, [&st] {
    st.owner.reset();  // destroys the deadline whose action this is
    st.chained = std::make_unique<Deadline>(st.ex, 2ms, [&st] { st.chained_fired = true; });
  });
  ASSERT_TRUE(RunUntil(io, [&] { return st.chained_fired; }));
  EXPECT_EQ(st.owner, nullptr);
}

TEST(DeadlineTest, ALookedUpQueueServesAsTheExecutorDoes) {
  boost::asio::io_context io;
  auto ex = io.get_executor();
  DeadlineQueue& queue = DeadlineQueue::Of(ex);
  EXPECT_EQ(&queue, &QueueOf(io));
  // Both ways of arming, taken in turns for one length, share its list: they fire in the
  // order they were armed, and a cancelled one of either kind leaves it.
  std::vector<int> order;
  std::vector<std::unique_ptr<Deadline>> kept;
  for (int i = 0; i < 6; ++i) {
    auto fn = [&order, i] { order.push_back(i); };
    kept.push_back(i % 2 == 0 ? std::make_unique<Deadline>(ex, 5ms, fn)
                              : std::make_unique<Deadline>(queue, ex, 5ms, fn));
  }
  kept[2]->Cancel();
  kept[3]->Cancel();
  EXPECT_EQ(queue.Size(), 4u);
  ASSERT_TRUE(RunUntil(io, [&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 4, 5}));
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(DeadlineTest, OutlivingItsContextIsHarmless) {
  bool fired = false;
  Deadline outliving;
  {
    boost::asio::io_context io;
    outliving = Deadline(io.get_executor(), 1h, [&fired] { fired = true; });
    Deadline zero(io.get_executor(), 0ms, [&fired] { fired = true; });  // never armed
    EXPECT_EQ(QueueOf(io).Size(), 1u);
  }
  outliving.Cancel();
  EXPECT_FALSE(fired);
  EXPECT_FALSE(outliving.Expired());
}

}  // namespace
}  // namespace vantrell::platform::httpserve
