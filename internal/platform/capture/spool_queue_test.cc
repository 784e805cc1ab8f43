#include "internal/platform/capture/spool_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace vantrell::platform::capture {
namespace {

using namespace std::chrono_literals;

// Files in memory. Writes can be held until released; every operation is logged with the
// thread that ran it.
class MemorySpool : public Spool {
 public:
  base::Result<std::unique_ptr<SpoolFile>> Create(std::string_view name) override {
    std::lock_guard lock(mu_);
    Log("create " + std::string(name));
    if (fail_create) return base::Fail("создать не вышло");
    files_[std::string(name)].clear();
    return std::unique_ptr<SpoolFile>(new File(this, std::string(name)));
  }
  void Remove(std::string_view name) override {
    std::lock_guard lock(mu_);
    Log("remove " + std::string(name));
    files_.erase(std::string(name));
  }

  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  std::optional<std::string> Contents(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = files_.find(name);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> Ops() {
    std::lock_guard lock(mu_);
    return ops_;
  }
  bool AnyOnThread(std::thread::id id) {
    std::lock_guard lock(mu_);
    for (auto t : threads_) {
      if (t == id) return true;
    }
    return false;
  }

  bool fail_create = false;
  bool fail_write = false;

 private:
  class File : public SpoolFile {
   public:
    File(MemorySpool* owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    base::Status Write(std::string_view data) override {
      std::unique_lock lock(owner_->mu_);
      owner_->cv_.wait(lock, [this] { return !owner_->held_; });
      owner_->Log("write " + name_);
      if (owner_->fail_write) return base::Fail("диск полон");
      owner_->files_[name_].append(data);
      return base::Ok();
    }
    base::Status Close() override {
      std::lock_guard lock(owner_->mu_);
      owner_->Log("close " + name_);
      return base::Ok();
    }

   private:
    MemorySpool* owner_;
    std::string name_;
  };

  void Log(std::string op) {
    ops_.push_back(std::move(op));
    threads_.push_back(std::this_thread::get_id());
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::map<std::string, std::string> files_;
  std::vector<std::string> ops_;
  std::vector<std::thread::id> threads_;
};

// Finish, waited for with a bound.
bool Finished(QueuedSpool& spool) {
  std::promise<void> done;
  auto f = done.get_future();
  spool.Finish([&done] { done.set_value(); });
  return f.wait_for(20s) == std::future_status::ready;
}

Body Spilling(std::shared_ptr<QueuedSpool> spool, std::string name) {
  Options o;
  o.name = std::move(name);
  o.inline_limit = 16;
  o.spool = std::move(spool);
  return New(std::move(o));
}

TEST(CaptureSpoolQueueTest, BodiesAreWrittenInOrderOffTheFeedingThread) {
  auto target = std::make_shared<MemorySpool>();
  SpoolQueue queue(target, 2);
  // Two bodies fed side by side from two threads; each file must hold its bytes in order.
  auto feed = [&](std::string name, char mark) {
    auto spool = queue.ForBody();
    Body body = Spilling(spool, name);
    std::string expected;
    for (int i = 0; i < 300; ++i) {
      std::string chunk = std::string(1, mark) + std::to_string(i) + ";";
      expected += chunk;
      body.Write(chunk);
    }
    EXPECT_TRUE(spool->Used());
    EXPECT_TRUE(Finished(*spool));
    EXPECT_EQ(spool->Pending(), 0u);
    auto result = body.Result("text/plain", "");
    EXPECT_EQ(result.storage, "file");
    EXPECT_EQ(result.ref, name);
    EXPECT_FALSE(body.Truncated());
    EXPECT_EQ(target->Contents(name), expected);
  };
  std::thread a(feed, "a.request", 'a');
  std::thread b(feed, "b.request", 'b');
  const auto fa = a.get_id();
  const auto fb = b.get_id();
  a.join();
  b.join();
  EXPECT_FALSE(target->AnyOnThread(fa));
  EXPECT_FALSE(target->AnyOnThread(fb));
  // One body's steps: creation first, closing last.
  std::vector<std::string> of_a;
  for (const auto& op : target->Ops()) {
    if (op.ends_with("a.request")) of_a.push_back(op);
  }
  ASSERT_GE(of_a.size(), 3u);
  EXPECT_EQ(of_a.front(), "create a.request");
  EXPECT_EQ(of_a.back(), "close a.request");
}

TEST(CaptureSpoolQueueTest, BacklogHoldsTheFeederBackUntilItDrains) {
  auto target = std::make_shared<MemorySpool>();
  SpoolQueue queue(target, 1);
  auto spool = queue.ForBody();
  Body body = Spilling(spool, "slow.response");
  target->Hold();
  const std::string chunk(64 << 10, 'x');
  while (spool->Pending() <= SpoolQueue::kHighWater) body.Write(chunk);
  std::promise<void> below;
  auto f = below.get_future();
  spool->WhenBelow(SpoolQueue::kLowWater, [&below] { below.set_value(); });
  // Still held: nothing drains, so nobody is woken.
  EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  target->Release();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_LE(spool->Pending(), SpoolQueue::kLowWater);
  ASSERT_TRUE(Finished(*spool));
  auto result = body.Result("", "");
  EXPECT_EQ(result.storage, "file");
  EXPECT_EQ(target->Contents("slow.response")->size(), static_cast<size_t>(body.Size()));
  // A backlog already low enough calls back at once.
  bool now = false;
  spool->WhenBelow(0, [&now] { now = true; });
  EXPECT_TRUE(now);
}

TEST(CaptureSpoolQueueTest, FailuresLeaveTheBodyInlineAndTruncated) {
  struct Case {
    const char* what;
    bool fail_create;
    bool fail_write;
  };
  for (const Case& c : {Case{"create", true, false}, Case{"write", false, true}}) {
    auto target = std::make_shared<MemorySpool>();
    target->fail_create = c.fail_create;
    target->fail_write = c.fail_write;
    SpoolQueue queue(target, 1);
    auto spool = queue.ForBody();
    Body body = Spilling(spool, "bad.request");
    for (int i = 0; i < 10; ++i) body.Write("0123456789");
    ASSERT_TRUE(Finished(*spool)) << c.what;
    auto result = body.Result("", "");
    EXPECT_EQ(result.storage, "inline") << c.what;
    EXPECT_EQ(result.size, 100) << c.what;
    EXPECT_TRUE(body.Truncated()) << c.what;
    ASSERT_TRUE(Finished(*spool));  // the removal ran
    EXPECT_FALSE(target->Contents("bad.request")) << c.what;
  }
}

TEST(CaptureSpoolQueueTest, StoppedQueueFailsTheSpillWithoutHanging) {
  auto target = std::make_shared<MemorySpool>();
  std::shared_ptr<QueuedSpool> spool;
  {
    SpoolQueue queue(target, 1);
    spool = queue.ForBody();
  }
  Body body = Spilling(spool, "late.request");
  body.Write(std::string(100, 'z'));
  ASSERT_TRUE(Finished(*spool));
  auto result = body.Result("", "");
  EXPECT_EQ(result.storage, "inline");
  EXPECT_TRUE(body.Truncated());
  EXPECT_TRUE(target->Ops().empty());
}

}  // namespace
}  // namespace vantrell::platform::capture
