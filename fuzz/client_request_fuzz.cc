// A client's request head as the listener and the tunnels read it: ReadRequestHead over a
// stream whose bytes arrive in pieces (the head scanner, the head limit, the Beast parser and
// the framing rules). The outcome (the parsed head, or the refusal and its reason) is the same
// when the input arrives whole and when it arrives in two pieces split where the fuzzer says,
// and the read buffer never grows past its bound.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "internal/proxy/framing.h"
#include "internal/proxy/io.h"

namespace {

using namespace vantrell::proxy;
namespace asio = io::asio;

// Hands out the given pieces, one a read, then end of stream.
class MemoryStream final : public io::ByteStream {
 public:
  MemoryStream(asio::io_context& ctx, std::vector<std::string_view> pieces)
      : socket_(ctx), pieces_(std::move(pieces)) {}
  executor_type get_executor() override { return socket_.get_executor(); }
  io::tcp::socket& Socket() override { return socket_; }

 protected:
  void DoRead(asio::mutable_buffer b, io::IoHandler h) override {
    size_t n = 0;
    io::error_code ec;
    if (next_ < pieces_.size()) {
      std::string_view& piece = pieces_[next_];
      n = std::min(piece.size(), b.size());
      std::memcpy(b.data(), piece.data(), n);
      piece.remove_prefix(n);
      if (piece.empty()) ++next_;
    } else {
      ec = asio::error::eof;
    }
    asio::post(socket_.get_executor(),
               [h = std::move(h), ec, n]() mutable { std::move(h)(ec, n); });
  }
  void DoWrite(const io::ConstBufs& b, io::IoHandler h) override {
    size_t n = b.Size();
    asio::post(socket_.get_executor(),
               [h = std::move(h), n]() mutable { std::move(h)(io::error_code{}, n); });
  }

 private:
  io::tcp::socket socket_;
  std::vector<std::string_view> pieces_;
  size_t next_ = 0;
};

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
    const auto& req = p.get();
    out.head = std::string(req.method_string()) + " " + std::string(req.target()) + " " +
               std::to_string(req.version()) + "\n";
    for (const auto& f : req) {
      out.head += std::string(f.name_string()) + ": " + std::string(f.value()) + "\n";
    }
  }
}

Outcome Run(std::vector<std::string_view> pieces) {
  asio::io_context ctx;
  MemoryStream stream(ctx, std::move(pieces));
  Outcome out;
  asio::co_spawn(ctx, Read(stream, out), asio::detached);
  ctx.run();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the split.
  const size_t split = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t at = std::min(split, input.size());
  Outcome whole = Run({input});
  Outcome pieces = Run({input.substr(0, at), input.substr(at)});
  VT_FUZZ_CHECK(whole == pieces);
  return 0;
}
