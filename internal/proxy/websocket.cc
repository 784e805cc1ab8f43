// The intercepted WebSocket road: the proxy dials the upstream itself, performs the upgrade
// handshake there on the client's behalf, records the handshake as one exchange and then
// relays both byte streams until either side ends. With capture on, the frames are read in
// passing (never changed, merged or re-masked) and their messages recorded.
#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/proxy/copy_buffer.h"
#include "internal/proxy/engine.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/upstream_error.h"
#include "internal/proxy/ws_frames.h"

namespace vantrell::proxy {

std::string UpgradeHead(const http::request_header<>& req, const Target& url,
                        bool drop_extensions) {
  std::string head = fmt::format("{} {} {}\r\n", std::string_view(req.method_string()),
                                 url.RequestUri(), ProtoText(req.version()));
  for (const auto& f : req) {
    std::string name = CanonicalHeaderName(f.name_string());
    if (name == "Proxy-Authorization" || name == "Proxy-Connection") continue;
    // An extension such as compression would make the frames unreadable.
    if (drop_extensions && name == "Sec-Websocket-Extensions") continue;
    head += f.name_string();
    head += ": ";
    head += f.value();
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

namespace {

std::string TakeBuffered(beast::flat_buffer& buf) {
  std::string bytes(static_cast<const char*>(buf.data().data()), buf.size());
  buf.consume(buf.size());
  return bytes;
}

// The status line and fields of a response as the upstream sent them.
std::string ResponseHead(const http::response_header<>& res) {
  std::string out = fmt::format("{} {} {}\r\n", ProtoText(res.version()), res.result_int(),
                                std::string_view(res.reason()));
  for (const auto& f : res) {
    out += f.name_string();
    out += ": ";
    out += f.value();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

void Fail(traffic::Exchange& ex, Clock::time_point start, std::string_view stage,
          std::string text) {
  ex.state = std::string(traffic::kStateFailed);
  ex.failure = traffic::Failure{std::string(stage), std::move(text)};
  ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
}

}  // namespace

asio::awaitable<base::Status> Engine::Handshake(std::shared_ptr<Conn> c, UpstreamConn& up,
                                                const http::request_header<>& req,
                                                const Target& url, ResponseParser& res) {
  // The handshake has its own limit; stopping the proxy or the client leaving ends it too.
  bool timed_out = false;
  ByteStream* stream = up.stream.get();
  Deadline d(c->strand, opts_.timeouts.websocket_handshake, [stream, &timed_out] {
    timed_out = true;
    error_code e;
    stream->Socket().close(e);
  });
  Interrupt intr;
  c->interrupt = &intr;
  auto hook = intr.OnFire([stream] {
    error_code e;
    stream->Socket().close(e);
  });
  auto failure = [&](const error_code& ec) {
    if (timed_out) return TimeoutError();
    if (auto fault = ResponseHeadFault(ec, res.FieldTooLarge())) return *fault;
    return NetworkError(ErrorCodeText(ec));
  };
  std::string head = UpgradeHead(req, url, opts_.capture_streams);
  auto [wec, wn] = co_await WriteAll(*stream, head);
  if (wec || timed_out) {
    c->interrupt = nullptr;
    co_return base::Fail(base::Wrap("отправить запрос подключения", failure(wec)));
  }
  res.header_limit(static_cast<std::uint32_t>(kMaxHead));
  res.body_limit(boost::none);
  error_code rec = co_await ReadHeadBytes(*stream, up.buf, res);
  c->interrupt = nullptr;
  if (rec || timed_out) {
    co_return base::Fail(base::Wrap("прочитать ответ на подключение", failure(rec)));
  }
  co_return base::Ok();
}

asio::awaitable<void> Engine::StreamWebSocket(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                              RequestParser& p, Incoming in, std::string scheme) {
  const auto start = Clock::now();
  traffic::Exchange ex;
  ex.id = base::NewUuid();
  ex.origin = std::string(traffic::kOriginProxy);
  ex.scheme = scheme;
  ex.state = std::string(traffic::kStatePending);
  ex.client.address = c->client;
  ex.started_at = base::Time::Now();
  ex.request.method = in.method;
  ex.request.url = in.url.ToRecord();
  ex.request.proto = in.proto;
  ex.request.headers = in.headers;
  auto sink = [this](traffic::Exchange& e) {
    if (opts_.sink) opts_.sink(std::move(e));
  };

  std::unique_ptr<UpstreamConn> up;
  {
    Interrupt intr;
    c->interrupt = &intr;
    std::string dial_scheme = in.url.scheme == "https" ? "https" : "http";
    auto dialed =
        co_await upstream_->Dial(c->client, dial_scheme, in.url.Hostname(), in.url.Port(), intr);
    c->interrupt = nullptr;
    if (!dialed) {
      std::string text = DescribeUpstreamError(dialed.error());
      Fail(ex, start, traffic::kStageUpstream, text);
      co_await RefuseStream(c, std::move(text));
      sink(ex);
      co_return;
    }
    up = std::move(*dialed);
  }
  ResponseParser res;
  if (auto st = co_await Handshake(c, *up, p.get(), in.url, res); !st) {
    std::string text = DescribeUpstreamError(st.error());
    Fail(ex, start, traffic::kStageUpstream, text);
    error_code e;
    up->stream->Socket().close(e);
    if (!c->killed) co_await RefuseStream(c, std::move(text));
    sink(ex);
    co_return;
  }
  ex.timing.time_to_first_byte = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
  const auto& head = res.get();
  traffic::Response response;
  response.status_code = static_cast<int>(head.result_int());
  response.proto = ProtoText(head.version());
  response.headers = ResponseHeaders(head, res.chunked());
  ex.response = std::move(response);

  // The response goes to the client as it came, its body included.
  error_code wec;
  {
    std::string response_head = ResponseHead(head);
    auto written = co_await WriteAll(*c->stream, response_head);
    wec = written.first;
  }
  bool upgraded = head.result_int() == 101;
  if (!wec && !upgraded) {
    CopyBuffer chunk;
    for (;;) {
      auto r = co_await ReadParsedBody(*up->stream, up->buf, res,
                                       asio::buffer(chunk.get(), kCopyBuffer));
      if (r.n > 0) {
        std::string_view data(chunk.get(), r.n);
        std::string framed =
            res.chunked() ? fmt::format("{:x}\r\n{}\r\n", r.n, data) : std::string(data);
        auto written = co_await WriteAll(*c->stream, framed);
        wec = written.first;
        if (wec) break;
      }
      if (r.eof && res.chunked()) {
        auto written = co_await WriteAll(*c->stream, "0\r\n\r\n");
        wec = written.first;
      }
      if (r.eof || r.err) break;
    }
  }
  if (wec) {
    Fail(ex, start, traffic::kStageClient, ErrorCodeText(wec));
    error_code e;
    up->stream->Socket().close(e);
    sink(ex);
    co_return;
  }
  ex.state = std::string(traffic::kStateCompleted);
  ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
  ex.stream = traffic::Stream{};
  std::string id = ex.id;
  // The exchange reaches the store before any of its messages.
  sink(ex);
  if (upgraded) {
    std::string client_early = TakeBuffered(buf);
    std::string upstream_early = TakeBuffered(up->buf);
    co_await RelayStream(c, std::move(client_early), *up, std::move(upstream_early), id, start);
  }
  error_code e;
  up->stream->Socket().close(e);
}

asio::awaitable<void> Engine::RelayStream(std::shared_ptr<Conn> c, std::string client_early,
                                          UpstreamConn& up, std::string upstream_early,
                                          std::string id, Clock::time_point start) {
  const bool capture = !id.empty() && opts_.capture_streams && opts_.stream_sink;
  std::shared_ptr<MessageRecorder> recorder;
  if (capture && opts_.message_sink) {
    recorder = std::make_shared<MessageRecorder>(id, start, opts_.message_sink, c->strand);
  }
  Assembly out_messages(traffic::kDirectionOut, recorder);
  Assembly in_messages(traffic::kDirectionIn, recorder);
  FrameScanner out_frames(&out_messages);
  FrameScanner in_frames(&in_messages);
  Pump out{c->stream.get(), up.stream.get(), std::move(client_early),
           capture ? &out_frames : nullptr};
  Pump in{up.stream.get(), c->stream.get(), std::move(upstream_early),
          capture ? &in_frames : nullptr};
  co_await Relay(c, up.stream.get(), &out, &in);
  if (!capture) co_return;
  traffic::Stream summary;
  summary.messages_in = in_frames.messages();
  summary.messages_out = out_frames.messages();
  summary.bytes_in = in.bytes;
  summary.bytes_out = out.bytes;
  summary.dropped = recorder ? recorder->Close() : 0;
  summary.duration = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
  opts_.stream_sink(id, summary);
}

}  // namespace vantrell::proxy
