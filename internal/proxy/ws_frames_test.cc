// Frames read in passing and the messages they make: fragments, masks, control frames in the
// middle of a message, the lengths that end a direction, and the recorder's limits and batches.
#include "internal/proxy/ws_frames.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace vantrell::proxy {
namespace {

namespace traffic = domain::traffic;
using namespace std::chrono_literals;

// One frame as a client (masked) or a server (unmasked) writes it.
std::string Frame(unsigned char first, std::string_view payload, const MaskKey& key = {},
                  std::optional<uint64_t> announce = {}) {
  std::string out(1, static_cast<char>(first));
  uint64_t n = announce.value_or(payload.size());
  unsigned char mask = key ? 0x80 : 0;
  if (n < 126) {
    out += static_cast<char>(mask | n);
  } else if (n < 65536) {
    out += static_cast<char>(mask | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(mask | 127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  std::string body(payload);
  if (key) {
    out.append(reinterpret_cast<const char*>(key->data()), 4);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ (*key)[i % 4]);
  }
  return out + body;
}

const MaskKey kKeyA = std::array<unsigned char, 4>{0x11, 0x22, 0x33, 0x44};
const MaskKey kKeyB = std::array<unsigned char, 4>{0xa0, 0x0b, 0xc0, 0x0d};

// Collects what a recorder delivers, from any thread.
struct Delivered {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<traffic::Message>> batches;
  MessageSink Sink() {
    return [this](std::string_view, std::vector<traffic::Message> batch) {
      std::lock_guard lock(mu);
      batches.push_back(std::move(batch));
      cv.notify_all();
    };
  }
  std::vector<traffic::Message> All() {
    std::lock_guard lock(mu);
    std::vector<traffic::Message> out;
    for (const auto& b : batches) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  bool WaitForBatches(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return batches.size() >= n; });
  }
};

class FramesTest : public ::testing::Test {
 protected:
  std::shared_ptr<MessageRecorder> NewRecorder(RecorderLimits limits = {}) {
    return std::make_shared<MessageRecorder>("ex-1", std::chrono::steady_clock::now(),
                                             delivered.Sink(), io.get_executor(), limits);
  }
  // Feeds `bytes` split at `cut` (whole when npos) and returns what passed.
  static size_t FeedSplit(FrameScanner& s, std::string_view bytes, size_t cut) {
    if (cut >= bytes.size()) return s.Feed(bytes).pass;
    FrameScanner::Fed a = s.Feed(bytes.substr(0, cut));
    if (a.end) return a.pass;
    return cut + s.Feed(bytes.substr(cut)).pass;
  }

  io::asio::io_context io;
  Delivered delivered;
};

TEST_F(FramesTest, FragmentedMaskedTextWithPingBetweenAtEverySplit) {
  std::string stream = Frame(0x01, "Hel", kKeyA) + Frame(0x89, "hb", kKeyB) +
                       Frame(0x00, "lo, ", kKeyB) + Frame(0x80, "world", kKeyA) +
                       Frame(0x82, std::string("\x00\x01\x02", 3));
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Delivered got;
    auto rec = std::make_shared<MessageRecorder>("ex-1", std::chrono::steady_clock::now(),
                                                 got.Sink(), io.get_executor());
    Assembly a(traffic::kDirectionOut, rec);
    FrameScanner s(&a);
    ASSERT_EQ(FeedSplit(s, stream, cut), stream.size()) << cut;
    EXPECT_FALSE(s.ended());
    EXPECT_EQ(rec->Close(), 0);
    auto all = got.All();
    ASSERT_EQ(all.size(), 3u) << cut;
    EXPECT_EQ(all[0].kind, "ping");
    EXPECT_EQ(all[0].body, "hb");
    EXPECT_EQ(all[1].kind, "text");
    EXPECT_EQ(all[1].body, "Hello, world");
    EXPECT_EQ(all[1].size, 12);
    EXPECT_EQ(all[2].kind, "binary");
    EXPECT_EQ(all[2].body, std::string("\x00\x01\x02", 3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(all[i].sequence, i + 1);
    EXPECT_EQ(s.messages(), 2);  // one text (three frames) and one binary
  }
}

TEST_F(FramesTest, WhereADirectionEnds) {
  const uint64_t too_long = kMaxFrameLength + 1;
  struct Case {
    const char* name;
    std::string bytes;
    size_t pass;
    bool end;
  } cases[] = {
      {"close frame, trailing bytes held back", Frame(0x88, "\x03\xe8") + "junk", 4, true},
      {"a length above 2^62 after its 10 head bytes",
       Frame(0x82, "", {}, too_long).substr(0, 10) + "more", 10, true},
      {"a length of exactly 2^62 is accepted", Frame(0x82, "", {}, kMaxFrameLength) + "abc", 13,
       false},
      {"a control frame longer than 125 bytes passes whole", Frame(0x89, std::string(300, 'p')),
       304, false},
  };
  for (const auto& c : cases) {
    auto rec = NewRecorder();
    Assembly a(traffic::kDirectionIn, rec);
    FrameScanner s(&a);
    FrameScanner::Fed fed = s.Feed(c.bytes);
    EXPECT_EQ(fed.pass, c.pass) << c.name;
    EXPECT_EQ(fed.end, c.end) << c.name;
  }
  // The long ping is recorded by its first 125 bytes and its whole size.
  auto rec = NewRecorder();
  Assembly a(traffic::kDirectionIn, rec);
  FrameScanner s(&a);
  s.Feed(Frame(0x89, std::string(300, 'p')));
  rec->Close();
  auto all = delivered.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].body, std::string(125, 'p'));
  EXPECT_EQ(all[0].size, 300);
  EXPECT_TRUE(all[0].truncated);
}

TEST_F(FramesTest, LongMessagesAreCutAndUnfinishedOnesAreNotRecorded) {
  auto rec = NewRecorder();
  Assembly a(traffic::kDirectionOut, rec);
  FrameScanner s(&a);
  std::string big(20000, 'b');
  std::string exact(16384, 'e');
  s.Feed(Frame(0x81, big, kKeyA) + Frame(0x81, exact, kKeyB) + Frame(0x01, "never", kKeyA));
  rec->Close();
  auto all = delivered.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].size, 20000);
  EXPECT_EQ(all[0].body, std::string(16384, 'b'));
  EXPECT_TRUE(all[0].truncated);
  EXPECT_EQ(all[1].body, exact);
  EXPECT_FALSE(all[1].truncated);
}

TEST_F(FramesTest, RecorderLimitsCountDropsAndLetSmallMessagesThrough) {
  {
    auto rec = NewRecorder();
    for (int i = 0; i < 1001; ++i) rec->Add("out", "text", "x", 1, false);
    EXPECT_EQ(rec->Close(), 1);
    EXPECT_EQ(delivered.All().size(), 1000u);
  }
  Delivered budget;
  auto rec = std::make_shared<MessageRecorder>("ex-2", std::chrono::steady_clock::now(),
                                               budget.Sink(), io.get_executor());
  for (int i = 0; i < 256; ++i) rec->Add("in", "binary", std::string(16384, 'z'), 16384, false);
  rec->Add("in", "binary", std::string(16384, 'z'), 16384, false);  // past 4 MiB
  rec->Add("in", "pong", "", 0, false);
  EXPECT_EQ(rec->Close(), 1);
  auto all = budget.All();
  ASSERT_EQ(all.size(), 257u);
  EXPECT_EQ(all.back().kind, "pong");
  EXPECT_EQ(all.back().sequence, 257);
  rec->Add("in", "text", "late", 4, false);  // after close: ignored, not dropped
  EXPECT_EQ(budget.All().size(), 257u);
}

TEST_F(FramesTest, BatchesOf32AtOnceAndTheRestByTheTimer) {
  auto rec = NewRecorder();
  for (int i = 0; i < 40; ++i) rec->Add("out", "text", "m", 1, false);
  {
    std::lock_guard lock(delivered.mu);
    ASSERT_EQ(delivered.batches.size(), 1u);  // the first 32, at once
    EXPECT_EQ(delivered.batches[0].size(), 32u);
  }
  std::thread runner([this] { io.run_for(10s); });
  EXPECT_TRUE(delivered.WaitForBatches(2));
  io.stop();
  runner.join();
  {
    std::lock_guard lock(delivered.mu);
    EXPECT_EQ(delivered.batches[1].size(), 8u);
    EXPECT_EQ(delivered.batches[1].back().sequence, 40);
  }
  EXPECT_EQ(rec->Close(), 0);
}

}  // namespace
}  // namespace vantrell::proxy
