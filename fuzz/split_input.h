// For the targets that feed a reader the same bytes whole and in two pieces: the split the
// fuzzer chooses, and a run of a reading coroutine over a memory stream.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "internal/proxy/io.h"
#include "internal/proxy/memory_stream.h"

namespace vantrell::fuzz {

// An input whose first two bytes choose where the rest is split in two.
struct SplitInput {
  std::string_view bytes;
  size_t at = 0;
  std::vector<std::string_view> Whole() const { return {bytes}; }
  std::vector<std::string_view> Pieces() const { return {bytes.substr(0, at), bytes.substr(at)}; }
};

inline SplitInput TakeSplit(std::string_view data) {
  if (data.size() < 2) return {};
  size_t split =
      static_cast<size_t>(static_cast<uint8_t>(data[0])) << 8 | static_cast<uint8_t>(data[1]);
  std::string_view bytes = data.substr(2);
  return {bytes, bytes.empty() ? 0 : split % (bytes.size() + 1)};
}

// Runs `task(stream)`, a coroutine reading from a memory stream over `pieces`, to its end.
template <class Task>
void RunOver(std::vector<std::string_view> pieces, Task task) {
  proxy::io::asio::io_context ctx;
  proxy::MemoryStream stream(ctx.get_executor(), std::move(pieces));
  proxy::io::asio::co_spawn(ctx, task(stream), proxy::io::asio::detached);
  ctx.run();
}

// Reads the input after its two split bytes with `read(stream, outcome)`, whole and in the
// two pieces, and checks that both outcomes are the same.
template <class Outcome>
void SameWholeAndSplit(std::string_view data,
                       proxy::io::asio::awaitable<void> (*read)(proxy::io::ByteStream&, Outcome&)) {
  if (data.size() < 2) return;
  SplitInput in = TakeSplit(data);
  auto run = [read](std::vector<std::string_view> pieces) {
    Outcome out;
    RunOver(std::move(pieces), [read, &out](proxy::io::ByteStream& s) { return read(s, out); });
    return out;
  };
  VT_FUZZ_CHECK(run(in.Whole()) == run(in.Pieces()));
}

}  // namespace vantrell::fuzz
