// An upstream's response as the upstream client reads it: the status line check, interim 1xx
// answers, the head through the Beast parser and its limit, then the body (lengths, chunks,
// trailers, or up to the close) through the upstream body reader, after a HEAD request or
// another. The outcome (the head or its error, the body and how it ended, whether the
// connection could serve again) is the same when the input arrives whole and when it
// arrives in two pieces split where the fuzzer says (bytes after the message aside; a head that
// never ends fails both ways, not always with the same text); the read
// buffer stays within its bound, and a response that may carry no body (HEAD, 1xx, 204, 304) gives
// none.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/body_text.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/head_text.h"
#include "fuzz/split_input.h"
#include "internal/proxy/copy_buffer.h"
#include "internal/proxy/framing.h"
#include "internal/proxy/upstream_client.h"
#include "internal/proxy/upstream_error.h"

namespace {

using namespace vantrell::proxy;
namespace asio = io::asio;

struct Outcome {
  std::string head_error;
  int status = 0;
  bool invalid_status = false;
  std::string head;
  vantrell::fuzz::BodyText body;
  bool reusable = false;
  bool operator==(const Outcome&) const = default;
};

asio::awaitable<void> Read(Roundtrip& rt, bool head_request, Outcome& out) {
  auto st = co_await ReadResponseHead(rt, head_request);
  auto& buf = rt.conn->buf;
  VT_FUZZ_CHECK(buf.size() <= kMaxReadBuffer);
  if (!st) {
    out.head_error = st.error().Text();
    co_return;
  }
  out.status = rt.status;
  out.invalid_status = rt.invalid_status;
  if (rt.invalid_status) co_return;
  VT_FUZZ_CHECK(rt.status == 101 || rt.status < 100 || rt.status >= 200);
  out.head = vantrell::fuzz::HeadText(rt.parser->get());
  UpstreamBody source(rt);
  auto read = vantrell::fuzz::ReadBodyText(source, buf);
  out.body = co_await std::move(read);
  if (head_request || BodyForbidden(rt.status)) VT_FUZZ_CHECK(out.body.bytes.empty());
  // Bytes after the message (a body sent after a HEAD, say) may or may not have arrived with
  // it: the pool's probe, not this reader, keeps such a connection from serving again.
  out.reusable = out.body.error.empty() && rt.parser->is_done() && rt.parser->keep_alive() &&
                 !rt.parser->need_eof();
}

Outcome Run(std::vector<std::string_view> pieces, bool head_request) {
  asio::io_context ctx;
  Roundtrip rt;
  rt.conn = std::make_unique<UpstreamConn>();
  rt.conn->stream = std::make_unique<MemoryStream>(ctx.get_executor(), std::move(pieces));
  Outcome out;
  asio::co_spawn(ctx, Read(rt, head_request, out), asio::detached);
  ctx.run();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first byte says whether the request was HEAD, the next two choose the split.
  const bool head_request = (data[0] & 1) != 0;
  auto in = vantrell::fuzz::TakeSplit({reinterpret_cast<const char*>(data) + 1, size - 1});
  Outcome whole = Run(in.Whole(), head_request);
  Outcome split = Run(in.Pieces(), head_request);
  // A head that never ends fails either way, but Beast checks the fields of a head that came
  // in pieces only once its end is there: a bad field seen in the first read is malformed,
  // the same field after a partial read is a head cut off by the close.
  auto is = [](const Outcome& o, std::string_view text) { return o.head_error == text; };
  if ((is(whole, kTextMalformedResponse) && is(split, kTextResponseHeadCut)) ||
      (is(whole, kTextResponseHeadCut) && is(split, kTextMalformedResponse))) {
    return 0;
  }
  VT_FUZZ_CHECK(whole == split);
  return 0;
}
