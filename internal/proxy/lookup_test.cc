// The system resolver's lookup pool behind a lookup that blocks until released: cancelling
// returns at once, queued lookups that nobody waits for never start, and stopping the proxy
// keeps its time limit while a lookup hangs.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "internal/proxy/guard.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"

namespace vantrell::proxy {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A lookup that answers 127.0.0.1 once released, counting the lookups that started.
class HeldLookup {
 public:
  base::Result<Addresses> operator()(const std::string& host) {
    std::unique_lock lock(mu_);
    started_.push_back(host);
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    return Addresses{asio::ip::make_address("127.0.0.1")};
  }
  void Release() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitStarted(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return started_.size() >= n; });
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<std::string> started_;
};

// One I/O thread running lookups; each result arrives through a future.
class LookupRig {
 public:
  explicit LookupRig(size_t threads)
      : pool_(std::make_shared<base::WorkerPool>(threads)),
        resolver_(std::make_shared<SystemResolver>(
            [this](const std::string& h) { return held_(h); }, pool_)),
        work_(asio::make_work_guard(io_)),
        thread_([this] { io_.run(); }) {}
  ~LookupRig() {
    held_.Release();
    pool_->Shutdown();
    work_.reset();
    thread_.join();
  }

  std::future<base::Result<Addresses>> Resolve(base::Context ctx, std::string host) {
    auto promise = std::make_shared<std::promise<base::Result<Addresses>>>();
    auto future = promise->get_future();
    asio::co_spawn(io_, Run(resolver_, std::move(ctx), std::move(host), promise), asio::detached);
    return future;
  }

  HeldLookup& held() { return held_; }

 private:
  static asio::awaitable<void> Run(std::shared_ptr<Resolver> resolver, base::Context ctx,
                                   std::string host,
                                   std::shared_ptr<std::promise<base::Result<Addresses>>> out) {
    auto op = resolver->Resolve(std::move(ctx), std::move(host));
    out->set_value(co_await std::move(op));
  }

  HeldLookup held_;
  std::shared_ptr<base::WorkerPool> pool_;
  std::shared_ptr<SystemResolver> resolver_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

TEST(ProxyLookupTest, CancelledLookupsReturnAtOnceAndQueuedOnesNeverStart) {
  LookupRig rig(1);
  auto [first_ctx, cancel_first] = base::Context::WithCancel(base::Context::Background());
  auto first = rig.Resolve(first_ctx, "first.test");
  ASSERT_TRUE(rig.held().WaitStarted(1));
  // The only thread hangs in the first lookup; the second waits in the queue.
  auto [second_ctx, cancel_second] = base::Context::WithCancel(base::Context::Background());
  auto second = rig.Resolve(second_ctx, "second.test");
  auto [third_ctx, cancel_third] = base::Context::WithCancel(base::Context::Background());
  auto third = rig.Resolve(third_ctx, "third.test");

  cancel_first();
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  auto r1 = first.get();
  ASSERT_FALSE(r1);
  EXPECT_TRUE(base::Is(r1, base::ErrCanceled)) << r1.error().Text();

  cancel_second();
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(second.get());

  // Once the hung lookup returns (its answer dropped), the queue moves on: the cancelled
  // lookup is skipped and the live one answers.
  rig.held().Release();
  ASSERT_EQ(third.wait_for(20s), std::future_status::ready);
  auto r3 = third.get();
  ASSERT_TRUE(r3) << r3.error().Text();
  EXPECT_EQ(r3->front().to_string(), "127.0.0.1");
  EXPECT_EQ(rig.held().Started(), (std::vector<std::string>{"first.test", "third.test"}));

  // A context already ended asks nothing.
  auto [done_ctx, cancel_done] = base::Context::WithCancel(base::Context::Background());
  cancel_done();
  auto late = rig.Resolve(done_ctx, "late.test");
  ASSERT_EQ(late.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(late.get());
  EXPECT_EQ(rig.held().Started().size(), 2u);
  cancel_third();
}

TEST(ProxyLookupTest, SystemLookupAnswersLoopbackNamesAndLiterals) {
  auto local = SystemLookup("localhost");
  ASSERT_TRUE(local) << local.error().Text();
  ASSERT_FALSE(local->empty());
  for (const auto& a : *local) EXPECT_TRUE(a.is_loopback()) << a.to_string();
  auto literal = SystemLookup("::1");
  ASSERT_TRUE(literal) << literal.error().Text();
  EXPECT_EQ(literal->front().to_string(), "::1");
  auto bad = SystemLookup("bad name with blanks");
  ASSERT_FALSE(bad);
  EXPECT_NE(base::As<DnsError>(bad.error()), nullptr);
  // A name to listen on is looked up whatever addresses the machine has configured.
  auto listen = SystemLookup("localhost", LookupUse::kListen);
  ASSERT_TRUE(listen) << listen.error().Text();
  for (const auto& a : *listen) EXPECT_TRUE(a.is_loopback()) << a.to_string();
}

TEST(ProxyLookupTest, StopKeepsItsLimitWhileALookupHangs) {
  HeldLookup held;
  auto pool = std::make_shared<base::WorkerPool>(2);
  Options o;
  o.address = "127.0.0.1";
  o.io_threads = 1;
  o.resolver =
      std::make_shared<SystemResolver>([&held](const std::string& h) { return held(h); }, pool);
  o.timeouts.stop_grace = 200ms;
  auto server = New(std::move(o));
  ASSERT_TRUE(server->Start());

  testing::RawClient client(server->BoundPort());
  client.Send("GET http://hang.test/ HTTP/1.1\r\nHost: hang.test\r\n\r\n");
  ASSERT_TRUE(held.WaitStarted(1));

  auto stopped =
      std::async(std::launch::async, [&] { return server->Stop(base::Context::Background()); });
  // Without the lookup giving up, the stop would wait for it forever.
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  EXPECT_FALSE(server->IsRunning());
  client.ReadAll();  // the connection is closed, whatever it was answered
  held.Release();
  pool->Shutdown();
}

}  // namespace
}  // namespace vantrell::proxy
