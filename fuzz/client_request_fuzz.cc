// A client's request head as the listener and the tunnels read it: ReadRequestHead over a
// stream whose bytes arrive in pieces (the head scanner, the head limit, the Beast parser and
// the framing rules). The outcome (the parsed head, or the refusal and its reason) is the same
// when the input arrives whole and when it arrives in two pieces split where the fuzzer says,
// and the read buffer never grows past its bound.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/head_text.h"
#include "fuzz/split_input.h"
#include "internal/proxy/framing.h"
#include "internal/proxy/io.h"

namespace {

using namespace vantrell::proxy;
namespace asio = io::asio;

struct Outcome {
  int status = 0;
  std::string reason;
  std::string head;  // method, target, version and fields when the head stands
  bool operator==(const Outcome&) const = default;
};

asio::awaitable<void> Read(io::ByteStream& s, Outcome& out) {
  io::beast::flat_buffer buf(kMaxReadBuffer);
  RequestParser p;
  p.header_limit(static_cast<std::uint32_t>(kMaxHead));
  HeadOutcome got = co_await ReadRequestHead(s, buf, p);
  VT_FUZZ_CHECK(buf.size() <= kMaxReadBuffer);
  out.status = got.status;
  out.reason = got.reason;
  if (got.status == 0) {
    out.head = vantrell::fuzz::HeadText(p.get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrell::fuzz::SameWholeAndSplit<Outcome>({reinterpret_cast<const char*>(data), size}, Read);
  return 0;
}
