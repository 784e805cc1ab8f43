#include "internal/proxy/upstream_client.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>

#include "internal/base/format.h"
#include "internal/proxy/copy_buffer.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/hostport.h"
#include "internal/proxy/response_head.h"
#include "internal/proxy/upstream_error.h"

namespace vantrell::proxy {

using namespace io;  // NOLINT: the engine is written in terms of its I/O blocks

namespace {

constexpr size_t kHeadRead = 4096;  // one read of a response head

// `head`: nothing of the answer had arrived yet.
base::Error MapUpstreamError(const error_code& ec, const Roundtrip& rt, bool head) {
  if (rt.timed_out) return TimeoutError();
  if (rt.canceled) return OtherError(std::string(kTextCanceled));
  if (rt.body_failed) return OtherError(std::string(kTextRequestBodyFailed));
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == ssl::error::stream_truncated || ec == http::error::partial_message) {
    return OtherError(std::string(head ? kTextClosedBeforeResponse : kTextResponseHeadCut));
  }
  if (auto fault = ResponseHeadFault(ec, rt.parser && rt.parser->FieldTooLarge())) return *fault;
  if (ec.category() == asio::error::get_ssl_category()) {
    return OtherError(fmt::format(fmt::runtime(kTextTls), ErrorCodeText(ec)));
  }
  return NetworkError(ErrorCodeText(ec));
}

// A failed read of the response body in the user's words: the server's framing, the server
// closing early, or the connection failing, each named as the server's.
void DescribeBodyFailure(ReadResult& r, const Roundtrip& rt) {
  if (!r.err || !r.ec) return;
  const error_code& ec = r.ec;
  if (ec == http::error::header_limit && rt.parser && rt.parser->FieldTooLarge()) {
    r.err = OtherError(std::string(kTextTrailerFieldTooLarge));
  } else if (ec == http::error::partial_message || ec == http::error::end_of_stream ||
             ec == asio::error::eof || ec == ssl::error::stream_truncated) {
    r.err = OtherError(std::string(kTextResponseBodyCut));
  } else if (IsFramingError(ec)) {
    r.err = OtherError(fmt::format(fmt::runtime(kTextMalformedResponseBody), ErrorCodeText(ec)));
  } else {
    r.err = OtherError(fmt::format(fmt::runtime(kTextResponseBodyBroken), ErrorCodeText(ec)));
  }
}

bool Replayable(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

}  // namespace

asio::awaitable<error_code> ReadHeadBytes(ByteStream& s, beast::flat_buffer& buf,
                                          ResponseParser& p) {
  size_t scanned = 0;  // bytes of the buffer searched for the head's end
  for (;;) {
    std::string_view have(static_cast<const char*>(buf.data().data()), buf.size());
    const size_t end = FindResponseHeadEnd(have, scanned);
    if (end != std::string_view::npos) {
      if (end > kMaxHead) co_return http::error::header_limit;
      // A head in a form the parser refuses, though sound, is read in its strict form.
      std::string_view head = have.substr(0, end);
      std::optional<std::string> strict;
      if (!IsStrictResponseHead(head)) {
        strict = StrictResponseHead(head);
        if (!strict) co_return http::error::bad_line_ending;
        head = *strict;
      }
      error_code ec;
      const size_t used = p.put(asio::buffer(head.data(), head.size()), ec);
      if (ec) co_return ec;
      if (!p.is_header_done() || used != head.size()) co_return http::error::bad_line_ending;
      buf.consume(end);
      co_return error_code();
    }
    scanned = have.size();
    if (have.size() > kMaxHead) co_return http::error::header_limit;
    const size_t room = beast::read_size(buf, 65536);
    if (room == 0) co_return http::error::header_limit;
    auto [ec, n] = co_await s.async_read_some(buf.prepare(room), kUse);
    buf.commit(n);
    if (ec) co_return ec;
  }
}

std::optional<base::Error> ResponseHeadFault(const error_code& ec, bool field_too_large) {
  if (ec == http::error::header_limit) {
    return OtherError(
        std::string(field_too_large ? kTextResponseFieldTooLarge : kTextResponseHeadTooLarge));
  }
  if (IsFramingError(ec)) return OtherError(std::string(kTextMalformedResponse));
  return std::nullopt;
}

UpstreamClient::UpstreamClient(const Options& opts)
    : timeouts_(opts.timeouts),
      resolver_(opts.resolver ? opts.resolver : std::make_shared<SystemResolver>()) {
  InterfaceLister lister =
      opts.interface_lister ? opts.interface_lister : InterfaceLister(SystemInterfaceAddresses);
  guard_ =
      std::make_unique<Guard>(resolver_, lister, [this](base::Context ctx, std::string address) {
        return PlainDial(std::move(ctx), std::move(address));
      });
  SSL_CTX* h = tls_.native_handle();
  SSL_CTX_set_min_proto_version(h, TLS1_2_VERSION);
  SSL_CTX_set_verify(h, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(h, SSL_MODE_RELEASE_BUFFERS);
  if (opts.upstream_tls && !opts.upstream_tls->root_certificates_pem.empty()) {
    X509_STORE* store = X509_STORE_new();
    const std::string& pem = opts.upstream_tls->root_certificates_pem;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      if (X509_STORE_add_cert(store, cert) == 1) ++added;
      X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
    SSL_CTX_set_cert_store(h, store);
    if (added == 0) {
      tls_error_ = OtherError("в настройках TLS нет ни одного сертификата");
    }
  } else if (SSL_CTX_set_default_verify_paths(h) != 1) {
    ERR_clear_error();
  }
}

void UpstreamClient::Open(base::Context lifetime,
                          const std::vector<asio::execution_context*>& threads) {
  lifetime_ = std::move(lifetime);
  pools_.clear();
  // The idle total is shared out between the threads; each keeps 16 per host.
  size_t total = std::max<size_t>(32, 256 / std::max<size_t>(1, threads.size()));
  for (auto* t : threads) pools_[t] = std::make_unique<Pools>(timeouts_.pool_idle, total);
}

void UpstreamClient::Close() {
  for (auto& [t, p] : pools_) {
    p->plain.CloseAll(true);
    p->guarded.CloseAll(true);
  }
}

void UpstreamClient::Sweep(asio::execution_context* thread) {
  auto it = pools_.find(thread);
  if (it == pools_.end()) return;
  it->second->plain.Sweep();
  it->second->guarded.Sweep();
}

Pool* UpstreamClient::PoolFor(const asio::any_io_executor& ex, bool guarded) {
  auto it = pools_.find(&asio::query(ex, asio::execution::context));
  if (it == pools_.end()) return nullptr;
  return guarded ? &it->second->guarded : &it->second->plain;
}

std::optional<ReadResult> UpstreamBody::ReadNow(asio::mutable_buffer out) {
  if (rt_.canceled) return ReadResult{0, false, OtherError(std::string(kTextCanceled))};
  auto r = ReadBufferedBody(rt_.conn->buf, *rt_.parser, out);
  if (r) DescribeBodyFailure(*r, rt_);
  return r;
}

asio::awaitable<ReadResult> UpstreamBody::Read(asio::mutable_buffer out) {
  if (rt_.canceled) co_return ReadResult{0, false, OtherError(std::string(kTextCanceled))};
  auto r = co_await ReadParsedBody(*rt_.conn->stream, rt_.conn->buf, *rt_.parser, out);
  if (r.err && rt_.canceled) {
    r.err = OtherError(std::string(kTextCanceled));
  } else {
    DescribeBodyFailure(r, rt_);
  }
  co_return r;
}

// The dialler of loopback clients, and of network clients after the guard's checks: every
// resolved address in turn, each within the dial limit.
asio::awaitable<base::Result<tcp::socket>> UpstreamClient::PlainDial(base::Context ctx,
                                                                     std::string address) {
  auto ex = co_await asio::this_coro::executor;
  auto parts = SplitHostPort(address);
  if (!parts) co_return base::Fail(parts.error());
  unsigned long port_num = 0;
  {
    const std::string& port = parts->port;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), port_num);
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || port_num > 65535) {
      co_return base::Fail(OtherError(fmt::format("недопустимый порт {}", base::Quote(port))));
    }
  }
  Addresses addrs;
  if (auto ip = ParseIp(parts->host)) {
    addrs.push_back(*ip);
  } else {
    auto lookup = resolver_->Resolve(ctx, parts->host);
    auto r = co_await std::move(lookup);
    if (!r) co_return base::Fail(r.error());
    addrs = std::move(*r);
  }
  if (addrs.empty()) co_return base::Fail(NoSuchHost(parts->host));
  bool timed_out = false;
  error_code last;
  for (const auto& a : addrs) {
    if (ctx.Done()) break;
    auto s = std::make_shared<tcp::socket>(ex);
    Deadline d(ex, timeouts_.dial, [s, &timed_out] {
      timed_out = true;
      error_code e;
      s->close(e);
    });
    std::weak_ptr<tcp::socket> weak = s;
    base::Context::Registration reg = ctx.OnDone([weak, ex] {
      asio::post(ex, [weak] {
        if (auto sock = weak.lock()) {
          error_code e;
          sock->close(e);
        }
      });
    });
    tcp::endpoint ep(a, static_cast<uint16_t>(port_num));
    auto [ec] = co_await s->async_connect(ep, kUse);
    reg.Reset();
    if (!ec && !timed_out && !ctx.Done()) co_return std::move(*s);
    last = ec;
    if (timed_out) break;
  }
  if (auto live = ctx.Err(); !live) co_return base::Fail(live.error());
  if (timed_out) co_return base::Fail(TimeoutError());
  co_return base::Fail(NetworkError(ErrorCodeText(last)));
}

asio::awaitable<base::Result<std::unique_ptr<UpstreamConn>>> UpstreamClient::Dial(
    std::string client, std::string scheme, std::string host, std::string port, Interrupt& in) {
  auto ex = co_await asio::this_coro::executor;
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  // Stopping the proxy reaches a dial through the interrupt: a request on the listener may
  // still finish within the graceful stop.
  auto [plain_ctx, cancel] = base::Context::WithCancel(base::Context::WithoutCancel(lifetime_));
  base::Context ctx = WithClient(plain_ctx, client);
  base::CancelFunc cancel_fn = cancel;
  auto hook = in.OnFire([cancel_fn] { cancel_fn(); });
  if (in.Fired()) cancel_fn();
  auto dial = guard_->Dial(ctx, JoinHostPort(host, port));
  base::Result<tcp::socket> dialed = co_await std::move(dial);
  cancel_fn();
  if (!dialed) {
    if (in.Fired() || base::Is(dialed.error(), base::ErrCanceled)) {
      co_return base::Fail(OtherError(std::string(kTextCanceled)));
    }
    co_return base::Fail(dialed.error());
  }
  bool timed_out = false;
  bool canceled = false;
  std::optional<tcp::socket> connected(std::move(*dialed));
  error_code oec;
  connected->set_option(tcp::no_delay(true), oec);
  SetKeepAlive(*connected, 30);
  auto conn = std::make_unique<UpstreamConn>();
  if (scheme != "https") {
    conn->stream = std::make_unique<PlainStream>(std::move(*connected));
    co_return conn;
  }
  if (tls_error_) co_return base::Fail(*tls_error_);
  auto tls = std::make_unique<TlsStream>(std::move(*connected), tls_);
  SSL* ssl = tls->Inner().native_handle();
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (ParseIp(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    const std::string name(WithoutFinalDot(host));
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  {
    TlsStream* t = tls.get();
    Deadline d(ex, timeouts_.upstream_tls, [t, &timed_out] {
      timed_out = true;
      error_code e;
      t->Socket().close(e);
    });
    auto tls_hook = in.OnFire([t, &canceled] {
      canceled = true;
      error_code e;
      t->Socket().close(e);
    });
    auto [ec] = co_await tls->Inner().async_handshake(ssl::stream_base::client, kUse);
    if (ec || timed_out || canceled) {
      long verify = SSL_get_verify_result(ssl);
      ERR_clear_error();
      if (canceled) co_return base::Fail(OtherError(std::string(kTextCanceled)));
      if (timed_out) co_return base::Fail(TimeoutError());
      if (verify != X509_V_OK || (ec.category() == asio::error::get_ssl_category() &&
                                  ERR_GET_REASON(static_cast<unsigned long>(ec.value())) ==
                                      SSL_R_CERTIFICATE_VERIFY_FAILED)) {
        co_return base::Fail(CertificateError(X509_verify_cert_error_string(verify)));
      }
      if (ec.category() == asio::error::get_ssl_category()) {
        co_return base::Fail(OtherError(fmt::format(fmt::runtime(kTextTls), ErrorCodeText(ec))));
      }
      if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        co_return base::Fail(
            OtherError(fmt::format(fmt::runtime(kTextTls), ErrorCodeText(asio::error::eof))));
      }
      co_return base::Fail(NetworkError(ErrorCodeText(ec)));
    }
  }
  conn->stream = std::move(tls);
  conn->tls = true;
  co_return conn;
}

namespace {

std::string BuildRequestHead(const OutRequest& rq) {
  std::string h;
  h.reserve(512);
  h += rq.method;
  h += ' ';
  h += rq.url.RequestUri();
  h += " HTTP/1.1\r\nHost: ";
  h += rq.host;
  h += "\r\n";
  std::string_view ua = FirstValue(rq.headers, "User-Agent");
  if (!ua.empty()) {
    h += "User-Agent: ";
    h += ua;
    h += "\r\n";
  }
  if (rq.body != nullptr && rq.length < 0) {
    h += "Transfer-Encoding: chunked\r\n";
  } else if (rq.body != nullptr && rq.length > 0) {
    h += fmt::format("Content-Length: {}\r\n", rq.length);
  } else if (rq.method == "POST" || rq.method == "PUT" || rq.method == "PATCH") {
    h += "Content-Length: 0\r\n";
  }
  for (const auto& [name, values] : rq.headers) {
    if (name == "Host" || name == "User-Agent" || name == "Content-Length" ||
        name == "Transfer-Encoding" || name == "Trailer") {
      continue;
    }
    for (const auto& v : values) {
      h += name;
      h += ": ";
      h += v;
      h += "\r\n";
    }
  }
  h += "\r\n";
  return h;
}

// Edited heads never reach the wire unchecked.
base::Status CheckRequest(const OutRequest& rq) {
  if (rq.url.scheme != "http" && rq.url.scheme != "https") {
    return base::Fail(OtherError(fmt::format(fmt::runtime(kTextUnsupportedScheme), rq.url.scheme)));
  }
  if (rq.url.Hostname().empty()) return base::Fail(OtherError(std::string(kTextNoHost)));
  if (!IsToken(rq.method)) {
    return base::Fail(
        OtherError(fmt::format(fmt::runtime(kTextInvalidMethod), base::Quote(rq.method))));
  }
  if (!IsSafeHeaderValue(rq.host) || rq.host.find(' ') != std::string::npos) {
    return base::Fail(OtherError(fmt::format(fmt::runtime(kTextInvalidHeaderValue), "\"Host\"")));
  }
  for (const auto& [name, values] : rq.headers) {
    if (!IsToken(name)) {
      return base::Fail(
          OtherError(fmt::format(fmt::runtime(kTextInvalidHeaderName), base::Quote(name))));
    }
    for (const auto& v : values) {
      if (!IsSafeHeaderValue(v)) {
        return base::Fail(
            OtherError(fmt::format(fmt::runtime(kTextInvalidHeaderValue), base::Quote(name))));
      }
    }
  }
  return base::Ok();
}

asio::awaitable<void> WriteBody(std::shared_ptr<BodyWrite> w) {
  if (w->wait_go) co_await w->go.Wait();
  if (!w->skip) {
    CopyBuffer chunk;
    for (;;) {
      auto r = co_await w->body->Read(asio::buffer(chunk.get(), kCopyBuffer));
      if (r.err) break;
      if (r.eof) {
        if (w->chunked) {
          auto [ec, n] = co_await WriteAll(*w->conn->stream, "0\r\n\r\n");
          if (ec) break;
        }
        w->ok = true;
        break;
      }
      std::string size_line;
      ConstBufs bufs;
      if (w->chunked) {
        size_line = fmt::format("{:x}\r\n", r.n);
        bufs.Add(asio::buffer(size_line));
      }
      bufs.Add(asio::buffer(chunk.get(), r.n));
      if (w->chunked) bufs.Add(asio::buffer("\r\n", 2));
      auto [ec, n] = co_await WriteAll(*w->conn->stream, bufs);
      if (ec) break;
    }
  }
  w->body->Close();
  if (w->on_written) {
    auto fn = std::move(w->on_written);
    w->on_written = nullptr;
    fn();
  }
  w->done.Set();
}

}  // namespace

void UpstreamClient::ArmHeadDeadline(Roundtrip& rt, const asio::any_io_executor& ex) {
  Roundtrip* p = &rt;
  rt.head_deadline = Deadline(ex, timeouts_.response_head, [p] {
    p->timed_out = true;
    error_code ec;
    p->conn->stream->Socket().cancel(ec);
  });
}

asio::awaitable<base::Status> ReadResponseHead(Roundtrip& rt, bool head_request) {
  for (;;) {
    rt.parser.emplace();
    rt.parser->header_limit(static_cast<std::uint32_t>(kMaxHead));
    rt.parser->body_limit(boost::none);
    if (head_request) rt.parser->skip(true);
    // Codes outside three digits never reach the parser, which would refuse them unnamed.
    auto& buf = rt.conn->buf;
    for (;;) {
      std::string_view have(static_cast<const char*>(buf.data().data()), buf.size());
      if (have.find('\n') != std::string_view::npos || have.size() > kMaxHead) break;
      auto mb = buf.prepare(kHeadRead);
      auto [ec, n] = co_await rt.conn->stream->async_read_some(mb, kUse);
      if (ec) co_return base::Fail(MapUpstreamError(ec, rt, buf.size() == 0));
      buf.commit(n);
    }
    {
      std::string_view line(static_cast<const char*>(buf.data().data()), buf.size());
      line = line.substr(0, line.find('\n'));
      size_t sp = line.find(' ');
      if (line.substr(0, 5) == "HTTP/" && sp != std::string_view::npos) {
        std::string_view code = line.substr(sp + 1);
        code = code.substr(0, code.find_first_of(" \r"));
        bool digits = !code.empty() && code.size() <= 9;
        for (char ch : code) digits = digits && ch >= '0' && ch <= '9';
        if (digits) {
          int value = std::stoi(std::string(code));
          if (value < 100 || value > 999 || code.size() != 3) {
            rt.status = value;
            rt.invalid_status = true;
            co_return base::Ok();
          }
        }
      }
    }
    error_code ec = co_await ReadHeadBytes(*rt.conn->stream, buf, *rt.parser);
    if (ec) co_return base::Fail(MapUpstreamError(ec, rt, false));
    int status = static_cast<int>(rt.parser->get().result_int());
    if (status >= 100 && status < 200 && status != 101) {
      if (status == 100 && rt.writer) rt.writer->go.Set();
      continue;
    }
    rt.status = status;
    co_return base::Ok();
  }
}

asio::awaitable<base::Result<std::unique_ptr<Roundtrip>>> UpstreamClient::Send(std::string client,
                                                                               OutRequest& rq,
                                                                               Interrupt& in) {
  if (auto st = CheckRequest(rq); !st) co_return base::Fail(st.error());
  const bool guarded = rq.network_client;
  auto ex = co_await asio::this_coro::executor;
  std::string hostname = rq.url.Hostname();
  std::string port = rq.url.Port();
  if (port.empty()) port = rq.url.scheme == "https" ? "443" : "80";
  std::string key = rq.url.scheme + "://" + JoinHostPort(hostname, port);
  std::string head = BuildRequestHead(rq);
  Pool* pool = PoolFor(ex, guarded);
  // Such a request failing on a pooled connection before any answer is sent again.
  const bool replayable = rq.body == nullptr && Replayable(rq.method);

  for (int attempt = 0;; ++attempt) {
    auto rt = std::make_unique<Roundtrip>();
    rt->guarded = guarded;
    // A retry always takes a fresh connection.
    if (attempt == 0 && pool != nullptr) rt->conn = pool->Take(key);
    if (!rt->conn) {
      auto dialed = co_await Dial(client, rq.url.scheme, hostname, port, in);
      if (!dialed) co_return base::Fail(dialed.error());
      rt->conn = std::move(*dialed);
      rt->conn->key = key;
    }
    bool reused = rt->conn->reused;
    bool may_retry = reused && attempt == 0;
    Roundtrip* p = rt.get();
    rt->hook = in.OnFire([p] {
      p->canceled = true;
      error_code ec;
      p->conn->stream->Socket().cancel(ec);
    });
    if (in.Fired()) co_return base::Fail(OtherError(std::string(kTextCanceled)));

    // A head the socket takes at once is written without a trip through the event loop.
    error_code wec;
    {
      ConstBufs head_bufs;
      head_bufs.Add(asio::buffer(head));
      const size_t now = rt->conn->stream->TryWrite(head_bufs);
      if (now < head.size()) {
        auto [ec, n] = co_await WriteAll(*rt->conn->stream, std::string_view(head).substr(now));
        wec = ec;
      }
    }
    if (wec) {
      if (may_retry && !rt->canceled) continue;  // nothing of this request was written
      co_return base::Fail(MapUpstreamError(wec, *rt, false));
    }
    if (rq.body != nullptr) {
      auto w = std::make_shared<BodyWrite>(ex);
      w->conn = rt->conn.get();
      w->body = rq.body;
      w->chunked = rq.length < 0;
      w->wait_go = rq.expect_continue;
      w->on_written = [this, p, ex, wp = w.get()] {
        if (p->head_done) return;
        if (!wp->ok) {
          // The upstream cannot get a whole request: stop waiting for its answer.
          p->body_failed = true;
          error_code ec;
          p->conn->stream->Socket().close(ec);
          return;
        }
        ArmHeadDeadline(*p, ex);
      };
      if (w->wait_go) {
        rt->continue_deadline = Deadline(ex, timeouts_.expect_continue, [w] { w->go.Set(); });
      }
      rt->writer = w;
      asio::co_spawn(ex, WriteBody(w), asio::detached);
    } else {
      ArmHeadDeadline(*rt, ex);
    }
    auto st = co_await ReadResponseHead(*rt, rq.method == "HEAD");
    // What arrived on the idle connection before this request was sent makes its answer
    // untrustworthy: the request goes again as if the connection had failed unanswered.
    const bool poisoned = rt->conn->Poisoned();
    if (st && poisoned) st = base::Fail(OtherError(std::string(kTextClosedBeforeResponse)));
    rt->conn->probe = rq.method == "HEAD" || rt->status == 204 || rt->status == 304;
    rt->head_done = true;
    rt->head_deadline.Cancel();
    rt->continue_deadline.Cancel();
    if (rt->writer && !rt->writer->go.IsSet()) {
      rt->writer->skip = true;
      rt->writer->go.Set();
    }
    if (!st) {
      bool got_bytes = rt->conn->buf.size() > 0;
      bool retry =
          may_retry && !rt->canceled && !rt->timed_out && (!got_bytes || poisoned) && replayable;
      co_await Finish(std::move(rt), false, nullptr);
      if (retry) continue;
      co_return base::Fail(st.error());
    }
    co_return rt;
  }
}

asio::awaitable<void> UpstreamClient::Finish(std::unique_ptr<Roundtrip> rt, bool clean,
                                             tcp::socket* client) {
  if (!rt) co_return;
  rt->hook.Reset();
  rt->head_deadline.Cancel();
  rt->continue_deadline.Cancel();
  if (rt->writer && !rt->writer->done.IsSet()) {
    // The request body is still on its way: stop it where it waits.
    clean = false;
    error_code ec;
    rt->conn->stream->Socket().close(ec);
    if (client != nullptr) client->cancel(ec);
    if (!rt->writer->go.IsSet()) {
      rt->writer->skip = true;
      rt->writer->go.Set();
    }
    co_await rt->writer->done.Wait();
  }
  bool reusable = clean && !rt->canceled && !rt->timed_out && !rt->invalid_status && rt->parser &&
                  rt->parser->is_done() && rt->parser->keep_alive() && !rt->parser->need_eof() &&
                  (!rt->writer || (rt->writer->ok && !rt->writer->skip)) &&
                  rt->conn->buf.size() == 0 && !rt->conn->Poisoned();
  if (reusable) {
    rt->conn->reused = false;
    // An idle connection keeps no more than the room of one head read.
    if (rt->conn->buf.capacity() > kHeadRead) rt->conn->buf.shrink_to_fit();
    auto ex = co_await asio::this_coro::executor;
    if (Pool* pool = PoolFor(ex, rt->guarded)) pool->Put(std::move(rt->conn));
  }
}

}  // namespace vantrell::proxy
