// Tunnels: CONNECT relayed raw or decrypted with a leaf of the local authority (each request
// inside then forwarded), and the blind relay of raw tunnels and of WebSocket upgrades to hosts
// that are not intercepted.
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "internal/base/completion.h"
#include "internal/platform/certs/issuer.h"
#include "internal/proxy/copy_buffer.h"
#include "internal/proxy/engine.h"
#include "internal/proxy/guard.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/hostport.h"
#include "internal/proxy/upstream_error.h"
#include "internal/proxy/ws_frames.h"

namespace vantrell::proxy {

namespace {

// Copies one direction until its source or target fails, or its frame scanner ends it.
asio::awaitable<void> Copy(Pump* pump, std::shared_ptr<Event> done, std::shared_ptr<Event> any) {
  auto pass = [pump](std::string_view data) -> std::pair<std::string_view, bool> {
    if (pump->frames == nullptr) return {data, false};
    FrameScanner::Fed fed = pump->frames->Feed(data);
    return {data.substr(0, fed.pass), fed.end};
  };
  bool end = false;
  if (!pump->early.empty()) {
    auto [data, stop] = pass(pump->early);
    auto [ec, n] = co_await WriteAll(*pump->to, data);
    pump->bytes += static_cast<int64_t>(n);
    end = stop || ec;
    pump->closed = stop && !ec && pump->frames->closed();
    pump->early.clear();
  }
  CopyBuffer chunk;
  while (!end) {
    auto [ec, n] =
        co_await pump->from->async_read_some(asio::buffer(chunk.get(), kCopyBuffer), kUse);
    if (ec) break;
    auto [data, stop] = pass(std::string_view(chunk.get(), n));
    auto [wec, wn] =
        co_await asio::async_write(*pump->to, asio::buffer(data.data(), data.size()), kUse);
    pump->bytes += static_cast<int64_t>(wn);
    end = stop || wec;
    pump->closed = stop && !wec && pump->frames->closed();
  }
  done->Set();
  any->Set();
}

using LeafResult = base::Result<platform::certs::LeafPtr>;

// Asks the issuer without blocking the I/O thread: a new leaf is signed on the issuer's own
// threads while this connection waits.
struct LeafRequest {
  platform::certs::Issuer& issuer;
  const std::string& host;
  void operator()(base::Completer<LeafResult> done) const {
    const std::string names[] = {host};
    auto now = issuer.ForNamesAsync(names, [done](LeafResult leaf) { done(std::move(leaf)); });
    if (now) done(std::move(*now));
  }
};

asio::awaitable<LeafResult> LeafFor(std::shared_ptr<platform::certs::Issuer> issuer,
                                    std::string host) {
  if (!issuer) co_return base::Fail("не задан выпускающий сертификаты");
  auto wait = base::AwaitCompletion<LeafResult>(LeafRequest{*issuer, host});
  co_return co_await std::move(wait);
}

}  // namespace

asio::awaitable<TunnelStart> Engine::ReadTunnelStart(std::shared_ptr<Conn> c,
                                                     beast::flat_buffer& buf) {
  Deadline d(c->strand, opts_.timeouts.tunnel_handshake, [c] { c->CloseSocket(); });
  for (;;) {
    std::string_view have(static_cast<const char*>(buf.data().data()), buf.size());
    TunnelStart kind = ClassifyTunnelStart(have);
    if (kind != TunnelStart::kUnknown) co_return kind;
    if (buf.size() + 64 > buf.max_size()) co_return TunnelStart::kOther;
    auto [ec, n] = co_await c->stream->async_read_some(buf.prepare(64), kUse);
    if (ec || n == 0 || d.Expired() || c->killed) co_return TunnelStart::kUnknown;
    buf.commit(n);
  }
}

asio::awaitable<void> Engine::HandleConnect(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                            RequestParser& p) {
  std::string target(p.get().target());
  // An authority that no DNS name or address can have never reaches the guard or the issuer.
  if (auto checked = CheckConnectAuthority(target); !checked) {
    std::string reply =
        PlainTextReply(400, "Vantrell: " + checked.error().Text(), "Connection: close\r\n");
    auto r = co_await WriteAll(*c->stream, reply);
    (void)r;
    co_return;
  }
  if (client_->guard().Forbidden(c->client, target)) {
    auto r = co_await WriteAll(*c->stream, kRefusal);
    (void)r;
    co_return;
  }
  {
    auto [ec, n] = co_await WriteAll(*c->stream, kOpening);
    if (ec) co_return;
  }
  std::string host = HostnameOf(target);
  if (host.empty()) host = target;
  bool intercepted = !opts_.intercept || opts_.intercept(host);
  if (!intercepted) {
    co_await RawTunnel(c, buf, target);
    co_return;
  }
  // The client's first bytes decide: a TLS handshake is intercepted, plain HTTP/1.1 is read
  // and recorded as it is, and anything else goes through raw.
  switch (co_await ReadTunnelStart(c, buf)) {
    case TunnelStart::kUnknown:
      co_return;
    case TunnelStart::kOther:
      co_await RawTunnel(c, buf, target);
      co_return;
    case TunnelStart::kHttp: {
      std::string early(static_cast<const char*>(buf.data().data()), buf.size());
      buf.consume(buf.size());
      co_await ServeTunnel(c, target, "http", std::move(early));
      co_return;
    }
    case TunnelStart::kTls:
      break;
  }
  auto issue = LeafFor(opts_.issuer, std::string(WithoutFinalDot(host)));
  LeafResult leaf = co_await std::move(issue);
  if (!leaf) {
    Log(LogLevel::kError, "выпуск сертификата", {{"host", host}, {"error", leaf.error().Text()}});
    co_return;
  }
  // One context serves every intercepted tunnel; the leaf is set on the connection.
  SSL_CTX* handle = tunnel_ctx_ ? tunnel_ctx_.get() : (*leaf)->ServerContext();
  if (handle == nullptr) co_return;
  SSL_CTX_up_ref(handle);
  ssl::context server_ctx(handle);
  auto& plain = static_cast<PlainStream&>(*c->stream);
  auto tls = std::make_unique<TunnelStream>(std::move(plain.Inner()), server_ctx);
  SSL_set_mode(tls->Inner().native_handle(), SSL_MODE_RELEASE_BUFFERS);
  if (tunnel_ctx_) {
    if (auto used = platform::certs::UseLeaf(tls->Inner().native_handle(), **leaf); !used) {
      Log(LogLevel::kError, "выпуск сертификата", {{"host", host}, {"error", used.error().Text()}});
      co_return;
    }
  }
  if (buf.size() > 0) {
    tls->Inner().next_layer().SetPrefix(
        std::string(static_cast<const char*>(buf.data().data()), buf.size()));
    buf.consume(buf.size());
  }
  c->stream = std::move(tls);
  c->lowest = &c->stream->Socket();
  {
    Deadline d(c->strand, opts_.timeouts.tunnel_handshake, [c] { c->CloseSocket(); });
    auto& t = static_cast<TunnelStream&>(*c->stream);
    auto [ec] = co_await t.Inner().async_handshake(ssl::stream_base::server, kUse);
    if (ec || d.Expired() || c->killed) co_return;
  }
  co_await ServeTunnel(c, target, "https", {});
}

asio::awaitable<void> Engine::ServeTunnel(std::shared_ptr<Conn> c, std::string default_host,
                                          std::string scheme, std::string early) {
  beast::flat_buffer buf(kMaxReadBuffer);
  if (!early.empty()) {
    asio::buffer_copy(buf.prepare(early.size()), asio::buffer(early));
    buf.commit(early.size());
  }
  std::optional<RequestParser> parser;
  for (;;) {
    if (c->killed) co_return;
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(kMaxHead));
    parser->body_limit(boost::none);
    {
      buf.shrink_to_fit();
      Deadline d(c->strand, opts_.timeouts.tunnel_head, [c] { c->CloseSocket(); });
      HeadOutcome got = co_await ReadRequestHead(*c->stream, buf, *parser);
      if (d.Expired() || got.status < 0) co_return;
      if (got.status != 0) {
        co_await RefuseHead(c, got, scheme, default_host);
        if (!c->killed) co_await LingerClose(c);
        co_return;
      }
    }
    auto& req = parser->get();
    std::string target(req.target());
    auto url = !target.empty() && target.front() == '/' ? ParseOriginTarget(target)
                                                        : ParseAbsoluteTarget(target);
    if (!url) {
      co_await RefuseHead(c, BadTarget(*parser), scheme, default_host);
      if (!c->killed) co_await LingerClose(c);
      co_return;
    }
    url->scheme = scheme;
    if (IsWebSocketUpgrade(req)) {
      Incoming in = MakeIncoming(*parser, std::move(*url), default_host);
      co_await StreamWebSocket(c, buf, *parser, std::move(in), scheme);
      co_return;
    }
    Incoming in = MakeIncoming(*parser, std::move(*url), default_host);
    ClientSide cs(c, buf);
    std::unique_ptr<ClientBody> body;
    if (in.length != 0) {
      body = std::make_unique<ClientBody>(*c->stream, buf, *parser, in.expect_continue,
                                          [this, &cs] { ClientBodyEnded(cs); });
      cs.body_pending = true;
      in.body = body.get();
      in.client_body = body.get();
    }
    ResponseWriter w(*c->stream, ResponseWriter::Road::kTunnel, in.method == "HEAD", req.version(),
                     false);
    ForwardResult res;
    co_await Forward(cs, in, scheme, true, w, true, res);
    if (cs.watch) co_await StopWatch(cs);
    bool end = !res.reusable || !req.keep_alive() || w.MustClose() || !res.exchange.response ||
               res.exchange.state == traffic::kStateFailed || cs.interrupt.Fired() || c->killed;
    co_await Record(c, std::move(res.exchange));
    if (end) {
      // A request body left unread would turn the close into a reset that loses the reply.
      if (!parser->is_done() && !c->killed) co_await LingerClose(c);
      co_return;
    }
  }
}

asio::awaitable<void> Engine::RawTunnel(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                        std::string target) {
  Interrupt in;
  c->interrupt = &in;
  base::Result<std::unique_ptr<UpstreamConn>> conn = base::Fail(base::Error::New(""));
  if (auto parts = SplitHostPort(target)) {
    conn = co_await upstream_->Dial(c->client, "tcp", parts->host, parts->port, in);
  } else {
    conn = base::Fail(parts.error());
  }
  c->interrupt = nullptr;
  if (!conn) {
    Log(LogLevel::kDebug, "сквозной туннель: узел недоступен",
        {{"authority", target}, {"error", conn.error().Text()}});
    co_return;
  }
  if (buf.size() > 0) {
    std::string early(static_cast<const char*>(buf.data().data()), buf.size());
    buf.consume(buf.size());
    auto [ec, n] = co_await WriteAll(*(*conn)->stream, early);
    if (ec) co_return;
  }
  co_await Relay(c, (*conn)->stream.get());
}

// Relays bytes both ways until either side ends; then both connections are closed.
asio::awaitable<void> Engine::Relay(std::shared_ptr<Conn> c, ByteStream* upstream, Pump* out,
                                    Pump* in) {
  Pump blind_out{c->stream.get(), upstream, {}, nullptr};
  Pump blind_in{upstream, c->stream.get(), {}, nullptr};
  if (out == nullptr) out = &blind_out;
  if (in == nullptr) in = &blind_in;
  auto any = std::make_shared<Event>(c->strand);
  auto out_done = std::make_shared<Event>(c->strand);
  auto in_done = std::make_shared<Event>(c->strand);
  asio::co_spawn(c->strand, Copy(out, out_done, any), asio::detached);
  asio::co_spawn(c->strand, Copy(in, in_done, any), asio::detached);
  co_await any->Wait();
  // A close frame that passed one way is answered by the peer's own close frame the other
  // way: that one is relayed too, within a bound for a peer that never answers.
  Pump* first = out_done->IsSet() ? out : in;
  auto& other = first == out ? in_done : out_done;
  if (first->closed && !other->IsSet()) co_await other->WaitFor(opts_.timeouts.websocket_close);
  error_code ec;
  upstream->Socket().close(ec);
  // Both close frames passed: an intercepted tunnel's TLS session ends with its own close
  // alert, so that the client sees a clean end rather than a cut connection.
  auto* tls = dynamic_cast<TunnelStream*>(c->stream.get());
  if (tls != nullptr && out->closed && in->closed && !c->killed) {
    Deadline d(c->strand, opts_.timeouts.websocket_close, [c] { c->CloseSocket(); });
    auto [sec] = co_await tls->Inner().async_shutdown(kUse);
    (void)sec;
  }
  c->CloseSocket();
  co_await out_done->Wait();
  co_await in_done->Wait();
}

asio::awaitable<void> Engine::RefuseStream(std::shared_ptr<Conn> c, std::string message) {
  std::string out =
      "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
      message;
  Deadline d(c->strand, opts_.timeouts.refuse_write, [c] { c->CloseSocket(); });
  auto r = co_await WriteAll(*c->stream, out);
  (void)r;
}

// A WebSocket upgrade relayed without looking at its frames: the request goes upstream in
// origin form with the client's headers, less the proxy's own credentials.
asio::awaitable<void> Engine::PassThroughStream(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                                RequestParser& p, Target url) {
  Interrupt in;
  c->interrupt = &in;
  std::string scheme = url.scheme == "https" ? "https" : "http";
  std::string host = url.Hostname();
  std::string port = url.Port();
  auto conn = co_await upstream_->Dial(c->client, scheme, host, port, in);
  c->interrupt = nullptr;
  if (!conn) {
    std::string text = DescribeUpstreamError(conn.error());
    co_await RefuseStream(c, std::move(text));
    co_return;
  }
  std::string head = UpgradeHead(p.get(), url, false);
  if (buf.size() > 0) {
    head.append(static_cast<const char*>(buf.data().data()), buf.size());
    buf.consume(buf.size());
  }
  auto [ec, n] = co_await WriteAll(*(*conn)->stream, head);
  if (ec) {
    std::string text = DescribeUpstreamError(NetworkError(ErrorCodeText(ec)));
    co_await RefuseStream(c, std::move(text));
    co_return;
  }
  co_await Relay(c, (*conn)->stream.get());
}

}  // namespace vantrell::proxy
