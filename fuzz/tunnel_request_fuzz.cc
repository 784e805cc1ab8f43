// The requests of an intercepted tunnel as its TLS side reads them, fed plaintext (no
// handshake): one request after another on the kept-alive connection, each head through
// ReadRequestHead and its target read as the tunnel reads it, each body through the client
// body reader (lengths, chunks, trailers). The outcome (every head with its body, how the
// body ended, and how the connection ended) is the same when the input arrives whole and
// when it arrives in two pieces split where the fuzzer says; the read buffer stays within its
// bound, and a body read to its end has the length its head announced.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/body_text.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/head_text.h"
#include "fuzz/split_input.h"
#include "internal/proxy/body_source.h"
#include "internal/proxy/copy_buffer.h"
#include "internal/proxy/framing.h"
#include "internal/proxy/url.h"

namespace {

using namespace vantrell::proxy;
namespace asio = io::asio;

constexpr int kMaxRequests = 32;

struct Exchange {
  std::string head;
  vantrell::fuzz::BodyText body;
  bool operator==(const Exchange&) const = default;
};

struct Outcome {
  std::vector<Exchange> requests;
  int status = 0;  // of the head that ended the tunnel (-1: the stream ended)
  std::string reason;
  bool bad_target = false;
  bool operator==(const Outcome&) const = default;
};

asio::awaitable<void> Read(io::ByteStream& s, Outcome& out) {
  io::beast::flat_buffer buf(kMaxReadBuffer);
  std::optional<RequestParser> parser;
  for (int i = 0; i < kMaxRequests; ++i) {
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(kMaxHead));
    parser->body_limit(boost::none);
    buf.shrink_to_fit();
    HeadOutcome got = co_await ReadRequestHead(s, buf, *parser);
    VT_FUZZ_CHECK(buf.size() <= kMaxReadBuffer);
    if (got.status != 0) {
      out.status = got.status;
      out.reason = got.reason;
      co_return;
    }
    auto& req = parser->get();
    std::string target(req.target());
    auto url = !target.empty() && target.front() == '/' ? ParseOriginTarget(target)
                                                        : ParseAbsoluteTarget(target);
    if (!url) {
      out.bad_target = true;
      co_return;
    }
    Exchange ex;
    ex.head = vantrell::fuzz::HeadText(req);
    if (IsWebSocketUpgrade(req)) {
      out.requests.push_back(std::move(ex));
      co_return;  // the relay takes the connection from here
    }
    int64_t length = 0;
    if (parser->chunked()) {
      length = -1;
    } else if (auto cl = parser->content_length(); cl && *cl > 0) {
      length = static_cast<int64_t>(*cl);
    }
    if (length != 0) {
      ClientBody source(s, buf, *parser, false, [] {});
      auto read = vantrell::fuzz::ReadBodyText(source, buf);
      ex.body = co_await std::move(read);
      if (ex.body.error.empty() && length > 0) {
        VT_FUZZ_CHECK(static_cast<int64_t>(ex.body.bytes.size()) == length);
      }
    }
    bool end = !ex.body.error.empty() || !req.keep_alive();
    out.requests.push_back(std::move(ex));
    if (end) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrell::fuzz::SameWholeAndSplit<Outcome>({reinterpret_cast<const char*>(data), size}, Read);
  return 0;
}
