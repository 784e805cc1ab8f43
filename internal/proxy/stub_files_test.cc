// Mock body files are read off the I/O threads: one stalled body file holds up only its own
// answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "internal/proxy/proxy_testing.h"

namespace vantrell::proxy::testing {
namespace {

// Opens and reads once the test lets it; until then the calling thread waits (at most 20 s,
// so a regression fails instead of hanging).
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    if (!cv_.wait_for(lock, 20s, [&] { return open_; })) timed_out_ = true;
  }
  // Whether a caller reached the gate within 20 s.
  bool WaitArrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return arrived_; });
  }
  bool TimedOut() {
    std::lock_guard lock(mu_);
    return timed_out_;
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool arrived_ = false;
  bool timed_out_ = false;
};

class GatedBody : public StubBody {
 public:
  GatedBody(std::string text, Gate* gate) : text_(std::move(text)), gate_(gate) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (gate_ != nullptr) gate_->Wait();
    size_t k = std::min(n, text_.size() - pos_);
    std::memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string text_;
  Gate* gate_;
  size_t pos_ = 0;
};

class StubFilesTest : public ProxyFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(StubFilesTest, AStalledBodyFileLeavesOtherConnectionsServed) {
  const bool stall_open = GetParam();
  Gate gate;
  Options o;
  o.address = "127.0.0.1";
  o.io_threads = 1;  // every connection shares the one I/O thread
  o.resolver = MapResolver({{"api.test", "127.0.0.1"}});
  o.respond = [&](std::string_view, std::string_view, std::string_view path) {
    Stub s;
    const bool slow = path == "/slow";
    s.open = [slow, stall_open, &gate]() -> base::Result<OpenedBody> {
      if (slow && stall_open) gate.Wait();
      Gate* read_gate = slow && !stall_open ? &gate : nullptr;
      return OpenedBody{
          std::make_unique<GatedBody>(slow ? "медленно" : "быстро", read_gate),
          static_cast<int64_t>(std::string_view(slow ? "медленно" : "быстро").size())};
    };
    return std::optional<Stub>(std::move(s));
  };
  StartProxy(std::move(o));

  auto slow = std::async(std::launch::async, [&] {
    return Curl({"-x", ProxyUrl(), "http://api.test/slow"}).out;
  });
  ASSERT_TRUE(gate.WaitArrived());
  // The fast answer arrives while the slow body is still held: the gate opens only after.
  EXPECT_EQ(Curl({"-x", ProxyUrl(), "http://api.test/fast"}).out, "быстро");
  gate.Open();
  EXPECT_EQ(slow.get(), "медленно");
  EXPECT_FALSE(gate.TimedOut());
}

INSTANTIATE_TEST_SUITE_P(OpenAndRead, StubFilesTest, ::testing::Values(true, false));

// A body file that changed between its opening and its reading: the answer carries exactly
// the length it declared, or fails when the file came up short.
TEST_F(ProxyFixture, AStubBodyIsSentToItsDeclaredLengthOnly) {
  Options o;
  o.address = "127.0.0.1";
  o.resolver = MapResolver({{"api.test", "127.0.0.1"}});
  const std::string big(200 * 1024, 'b');  // several reads
  o.respond = [&](std::string_view, std::string_view, std::string_view path) {
    Stub s;
    // /grown: the file holds more than it had when opened; /shrunk: less.
    std::string text = path == "/grown" ? big + "extra" : path == "/shrunk" ? "abc" : big;
    s.open = [text]() -> base::Result<OpenedBody> {
      return OpenedBody{std::make_unique<GatedBody>(text, nullptr), 200 * 1024};
    };
    return std::optional<Stub>(std::move(s));
  };
  StartProxy(std::move(o));
  auto whole = Curl({"-x", ProxyUrl(), "http://api.test/same"});
  EXPECT_EQ(whole.code, 0);
  EXPECT_EQ(whole.out, big);
  auto grown = Curl({"-x", ProxyUrl(), "http://api.test/grown"});
  EXPECT_EQ(grown.code, 0);
  EXPECT_EQ(grown.out, big);
  auto shrunk = Curl({"-x", ProxyUrl(), "http://api.test/shrunk"});
  // The connection is dropped: curl reports a failure instead of waiting for the rest.
  EXPECT_NE(shrunk.code, 0);
  EXPECT_NE(shrunk.code, 28) << "curl waited until its time-out";
}

}  // namespace
}  // namespace vantrell::proxy::testing
