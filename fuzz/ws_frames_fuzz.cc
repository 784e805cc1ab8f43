// One direction of a WebSocket relay as the frame scanner reads it: frame heads with their
// three length forms, masking keys, fragmented data messages, control frames between
// fragments, close frames and the length limit, with the messages recorded under the
// recorder's limits (the default ones, or small ones the fuzzer picks so the limits are
// reached). The outcome (how far the relay may pass, where the direction ends, the messages
// recorded) is the same when the bytes arrive whole and in two pieces split where the fuzzer
// says; no recorded message keeps more than its limit.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/split_input.h"
#include "internal/proxy/ws_frames.h"
#include "internal/proxy/ws_messages.h"

namespace {

using namespace vantrell::proxy;
namespace traffic = vantrell::domain::traffic;

struct Outcome {
  size_t pass = 0;
  bool end = false;
  int64_t messages = 0;
  int64_t dropped = 0;
  std::vector<traffic::Message> recorded;  // offsets left out
  bool operator==(const Outcome&) const = default;
};

Outcome Run(const std::vector<std::string_view>& pieces, bool outgoing,
            const RecorderLimits& limits) {
  io::asio::io_context ctx;
  Outcome out;
  auto rec = std::make_shared<MessageRecorder>(
      "ex", std::chrono::steady_clock::now(),
      [&out](std::string_view, std::vector<traffic::Message> batch) {
        for (auto& m : batch) {
          m.offset = {};
          out.recorded.push_back(std::move(m));
        }
      },
      ctx.get_executor(), limits);
  Assembly assembly(outgoing ? traffic::kDirectionOut : traffic::kDirectionIn, rec);
  FrameScanner scanner(&assembly);
  for (std::string_view piece : pieces) {
    FrameScanner::Fed fed = scanner.Feed(piece);
    VT_FUZZ_CHECK(fed.pass <= piece.size());
    VT_FUZZ_CHECK(fed.end || fed.pass == piece.size());
    out.pass += fed.pass;
    if (fed.end) {
      out.end = true;
      VT_FUZZ_CHECK(scanner.ended() && scanner.Feed(piece.substr(fed.pass)).pass == 0);
      break;
    }
  }
  out.messages = scanner.messages();
  out.dropped = rec->Close();
  int64_t kept = 0;
  for (const auto& m : out.recorded) {
    bool control = m.kind != traffic::kMessageText && m.kind != traffic::kMessageBinary;
    VT_FUZZ_CHECK(m.body.size() <= (control ? kMaxControlPayload : limits.message_bytes));
    VT_FUZZ_CHECK(static_cast<int64_t>(m.body.size()) <= m.size);
    VT_FUZZ_CHECK(m.truncated == (static_cast<int64_t>(m.body.size()) < m.size));
    kept += static_cast<int64_t>(m.body.size());
  }
  VT_FUZZ_CHECK(static_cast<int64_t>(out.recorded.size()) <= limits.messages);
  VT_FUZZ_CHECK(kept <= limits.kept_bytes);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first byte picks the direction and the limits, the next two the split.
  const uint8_t choice = data[0];
  RecorderLimits limits;
  if ((choice & 2) != 0) {
    limits.messages = 4;
    limits.kept_bytes = 40;
    limits.message_bytes = 16;
    limits.batch = 3;
  }
  auto in = vantrell::fuzz::TakeSplit({reinterpret_cast<const char*>(data) + 1, size - 1});
  Outcome whole = Run(in.Whole(), (choice & 1) != 0, limits);
  Outcome pieces = Run(in.Pieces(), (choice & 1) != 0, limits);
  VT_FUZZ_CHECK(whole == pieces);
  VT_FUZZ_CHECK(whole.end || whole.pass == in.bytes.size());
  return 0;
}
