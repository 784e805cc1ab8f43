// One connection's requests: reading with the limits, the checks a request must pass before
// it counts as a hit, CORS, the responder's reply with its delay and body, the problem
// documents, and writing the answer.
#include <boost/json.hpp>
#include <ctime>

#include "internal/base/http.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/mockserver/body_files.h"
#include "internal/mockserver/engine.h"
#include "internal/platform/httpserve/client_watch.h"
#include "internal/platform/httpserve/deadline.h"
#include "internal/platform/httpserve/linger.h"
#include "internal/platform/httpserve/serve_loop.h"

namespace vantrell::mockserver {
namespace {

// A streamed body goes in pieces of this size, each read on another thread.
constexpr size_t kChunk = 256 * 1024;

using platform::httpserve::Deadline;
using platform::httpserve::HeadOutcome;
using platform::httpserve::RequestParser;

bool HasBody(int status) { return status >= 200 && status != 204 && status != 304; }
// An informational status other than 101 goes out as an interim response ahead of the final
// one.
bool Interim(int status) { return status >= 100 && status < 200 && status != 101; }

void Del(std::vector<Header>& h, std::string_view name) {
  std::erase_if(h, [name](const Header& x) { return base::AsciiEqualFold(x.name, name); });
}
void Set(std::vector<Header>& h, std::string name, std::string value) {
  Del(h, name);
  h.push_back({std::move(name), std::move(value)});
}

// The Date value, formatted once a second on each I/O thread.
const std::string& HttpDate(base::Time t) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  if (secs == last) return text;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  last = secs;
  return text = fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday],
                            tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                            tm.tm_min, tm.tm_sec);
}

std::string CleanValue(std::string_view v) {
  std::string out(v);
  for (char& ch : out) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  size_t b = out.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of(" \t");
  return out.substr(b, e - b + 1);
}

// Waits for the delay while watching the connection; true when the client left first.
// Bytes that arrive meanwhile (a pipelined request) are kept in `buf`.
asio::awaitable<bool> WaitWatching(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                   std::chrono::milliseconds delay) {
  platform::httpserve::Interrupt gone;
  platform::httpserve::ClientWatch watch(*c->stream, buf, gone);
  asio::steady_timer timer(c->executor, delay);
  auto wake = gone.OnFire([&timer] { timer.cancel(); });
  watch.Start(c);
  auto [tec] = co_await timer.async_wait(kUse);
  (void)tec;
  co_await watch.Stop();
  co_return gone.Fired();
}

// A plain-text answer: the status and its reason phrase.
Answer PlainAnswer(int status) {
  Answer a;
  a.status = status;
  a.body = fmt::format("{} {}", status, base::ReasonPhrase(status));
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"Content-Length", std::to_string(a.body.size())}};
  return a;
}

}  // namespace

Answer Problem(int status, std::string_view error, std::string_view message,
               std::string_view method, std::string_view path) {
  base::json::Object o;
  o.emplace("error", error);
  o.emplace("message", message);
  if (!method.empty()) o.emplace("method", method);
  if (!path.empty()) o.emplace("path", path);
  Answer a;
  a.status = status;
  a.body = base::json::Write(o, base::json::Indent::kNone);
  a.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
  a.headers.push_back({"Content-Length", std::to_string(a.body.size())});
  return a;
}

std::string HeaderBlock(int status, unsigned version, std::vector<Header> headers, bool close,
                        bool keep_alive_1_0, base::Time now) {
  std::vector<Header> clean;
  clean.reserve(headers.size() + 2);
  for (Header& h : headers) {
    if (!base::IsToken(h.name)) continue;
    clean.push_back({base::CanonicalHeaderName(h.name), CleanValue(h.value)});
  }
  if (std::none_of(clean.begin(), clean.end(), [](const Header& h) { return h.name == "Date"; })) {
    clean.push_back({"Date", HttpDate(now)});
  }
  Del(clean, "Connection");
  if (close) {
    clean.push_back({"Connection", "close"});
  } else if (keep_alive_1_0) {
    clean.push_back({"Connection", "keep-alive"});
  }
  std::stable_sort(clean.begin(), clean.end(),
                   [](const Header& a, const Header& b) { return a.name < b.name; });
  std::string_view reason = base::ReasonPhrase(status);
  std::string out =
      fmt::format("HTTP/1.{} {} {}\r\n", version == 10 ? 0 : 1, status,
                  reason.empty() ? fmt::format("status code {}", status) : std::string(reason));
  for (const Header& h : clean) {
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

// The requests of one connection, read by the shared keep-alive loop.
class Server::Engine::Requests final : public platform::httpserve::RequestHandler {
 public:
  Requests(Engine& e, std::shared_ptr<Conn> c, beast::flat_buffer& buf)
      : e_(e), c_(std::move(c)), buf_(buf) {}
  bool Ending() override { return e_.stopping_; }
  void Waiting(bool waiting) override { c_->SetBusy(!waiting); }
  void Cancel() override { c_->Close(); }
  asio::awaitable<void> Refuse(const HeadOutcome& refused) override {
    Answer a;
    if (refused.status == 431) {
      a.status = 431;
      a.headers.push_back({"Content-Length", "0"});
    } else {
      a = PlainAnswer(refused.status);
    }
    c_->linger = true;
    co_await e_.Write(*c_, a, 11, true);
  }
  asio::awaitable<bool> Serve(RequestParser& p) override;

 private:
  Engine& e_;
  std::shared_ptr<Conn> c_;
  beast::flat_buffer& buf_;
};

asio::awaitable<void> Server::Engine::ServeHttp(std::shared_ptr<Conn> c, beast::flat_buffer& buf) {
  const Limits& lim = options_.limits;
  const platform::httpserve::ServeLimits limits{lim.idle, lim.header_read, lim.header_bytes + 4096};
  Requests requests(*this, c, buf);
  co_await platform::httpserve::ServeRequests(*c->stream, buf, limits, requests);
  if (c->linger && !stopping_) co_await platform::httpserve::LingerClose(c->stream->Socket());
}

asio::awaitable<bool> Server::Engine::Requests::Serve(RequestParser& p) {
  Conn& c = *c_;
  base::Time arrived = base::Time::Now();
  auto started = std::chrono::steady_clock::now();
  {
    // The body is read and dropped; a mock never looks at it.
    Deadline reading(c.executor, e_.options_.limits.request_read, [cp = &c] { cp->Close(); });
    // A client that asked to wait for a go-ahead before its body gets it at once (RFC 9110
    // §10.1.1): without it curl waits a second before sending a body over 1 MiB.
    if (!p.is_done() && p.get().version() >= 11 &&
        beast::iequals(p.get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [wec, wn] = co_await asio::async_write(
          *c.stream, asio::buffer(kContinue.data(), kContinue.size()), kUse);
      (void)wn;
      if (wec) co_return false;
    }
    char scratch[16384];
    while (!p.is_done()) {
      p.get().body().data = scratch;
      p.get().body().size = sizeof scratch;
      auto [bec, bn] = co_await http::async_read(*c.stream, buf_, p, kUse);
      (void)bn;
      if (bec == http::error::need_buffer) continue;
      if (bec) {
        // A body that breaks its framing (or overruns the buffer) is refused.
        if (platform::httpserve::IsFramingError(bec) && !reading.Expired()) {
          Answer a = PlainAnswer(400);
          c.linger = true;
          co_await e_.Write(c, a, 11, true);
        }
        co_return false;
      }
    }
  }
  const auto& req = p.get();
  const unsigned version = req.version();
  // A request that a plain HTTP/1.1 server refuses before any handler gets 400 and no hit.
  auto host_count = std::distance(req.equal_range(http::field::host).first,
                                  req.equal_range(http::field::host).second);
  std::string_view host = req[http::field::host];
  std::string_view target(req.target().data(), req.target().size());
  base::Result<base::Target> parsed =
      target.starts_with('/') ? base::ParseOriginTarget(target)
      : target.find("://") != std::string_view::npos
          ? base::ParseAbsoluteTarget(target)
          : base::Result<base::Target>(base::Fail("неверная цель запроса"));
  bool bad = !parsed ||
             (version == 11 && (host_count != 1 || (!host.empty() && !base::CheckUrlHost(host))));
  if (target == "*" && req.method() == http::verb::options) {
    Answer a;
    a.status = 200;
    a.headers.push_back({"Content-Length", "0"});
    bool close = !req.keep_alive() || e_.stopping_;
    bool written = co_await e_.Write(c, a, version, close);
    co_return written && !close;
  }
  if (bad) {
    Answer a = PlainAnswer(400);
    co_await e_.Write(c, a, version, true);
    co_return false;
  }
  Hit hit;
  hit.at = arrived;
  hit.client = c.client;
  hit.method = std::string(req.method_string());
  hit.path = parsed->EscapedPath();
  if (hit.path.empty()) hit.path = "/";
  hit.query = parsed->raw_query;
  hit.secure = c.secure;
  Answer a;
  bool keep = co_await e_.Handle(c_, buf_, req.base(), hit.path, hit, a);
  bool ok = false;
  if (req.method() == http::verb::head) a.send_body = false;
  if (keep) {
    // Nothing of HTTP may follow "101 Switching Protocols" on the connection.
    bool close = !req.keep_alive() || e_.stopping_ || a.status == 101;
    bool written = co_await e_.Write(c, a, version, close);
    if (!written && hit.outcome == "mock") hit.outcome = "aborted";
    ok = written && !close;
  }
  hit.duration = std::chrono::steady_clock::now() - started;
  c.SetBusy(false);
  if (e_.options_.on_hit) e_.options_.on_hit(hit);
  co_return ok;
}

asio::awaitable<bool> Server::Engine::Handle(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                             const http::request_header<>& req,
                                             std::string_view path, Hit& hit, Answer& out) {
  std::vector<Header> cors;
  std::string_view origin = req["Origin"];
  const bool trusted = !origin.empty() && TrustedOrigin(origin);
  if (trusted) {
    cors.push_back({"Access-Control-Allow-Origin", std::string(origin)});
    cors.push_back({"Access-Control-Allow-Credentials", "true"});
    cors.push_back({"Access-Control-Expose-Headers", "*"});
    cors.push_back({"Vary", "Origin"});
  }
  auto finish = [&](Answer a, int status, std::string outcome) {
    a.headers.insert(a.headers.begin(), cors.begin(), cors.end());
    out = std::move(a);
    hit.status = status;
    hit.outcome = std::move(outcome);
  };
  base::Result<Reply> reply = options_.respond ? options_.respond(hit.method, path)
                                               : base::Result<Reply>(base::Fail(ErrNoMatchingMock));
  if (!reply) {
    const bool preflight =
        hit.method == "OPTIONS" && !origin.empty() && !req["Access-Control-Request-Method"].empty();
    if (base::Is(reply.error(), ErrNoMatchingMock) && preflight && trusted) {
      Answer a;
      a.status = 204;
      a.send_body = false;
      a.headers.push_back(
          {"Access-Control-Allow-Methods", std::string(req["Access-Control-Request-Method"])});
      if (std::string_view h = req["Access-Control-Request-Headers"]; !h.empty()) {
        a.headers.push_back({"Access-Control-Allow-Headers", std::string(h)});
      }
      a.headers.push_back({"Access-Control-Max-Age", "600"});
      a.headers.push_back({"Vary", "Access-Control-Request-Method"});
      a.headers.push_back({"Vary", "Access-Control-Request-Headers"});
      finish(std::move(a), 204, "preflight");
    } else if (base::Is(reply.error(), ErrNoMatchingMock)) {
      finish(Problem(404, "endpoint_not_found",
                     fmt::format("У мок-сервера нет включённой ручки для {} {}", hit.method, path),
                     hit.method, path),
             404, "missing");
    } else {
      finish(Problem(503, "mock_server_unavailable",
                     "Мок-сервер недоступен: рабочее пространство закрыто или сервер удалён"),
             503, "unavailable");
    }
    co_return true;
  }
  hit.mock_id = reply->id;
  hit.mock_name = reply->name;
  if (reply->delay.count() > 0) {
    bool gone = co_await WaitWatching(c, buf, reply->delay);
    if (gone || stopping_) {
      hit.status = 0;
      hit.outcome = "aborted";
      co_return false;
    }
  }
  std::string_view host_header = req[http::field::host];
  const std::string base_url = std::string(c->secure ? "https://" : "http://") +
                               (host_header.empty() ? c->local_address : std::string(host_header));
  Answer a;
  a.status = reply->status;
  if (reply->open && HasBody(reply->status)) {
    base::Result<LoadedBody> loaded = LoadReplyBody(reply->open, base_url);
    if (!loaded) {
      log_->Warn("файл тела ручки недоступен",
                 {{"endpoint", reply->name}, {"error", loaded.error()}});
      finish(Problem(500, "body_unavailable",
                     "Файл тела ручки недоступен, подробности — в журнале Vantrell"),
             500, "aborted");
      co_return true;
    }
    if (loaded->stream) {
      a.stream = std::move(loaded->stream);
      a.stream_size = loaded->size;
    } else {
      a.body = std::move(loaded->data);
    }
  }
  std::vector<Header> headers = cors;
  for (const Header& h : reply->headers) {
    if (base::AsciiLower(h.name).starts_with("access-control-")) Del(headers, h.name);
  }
  for (const Header& h : reply->headers) {
    headers.push_back({h.name, SubstituteBaseUrl(h.value, base_url)});
  }
  // A reply's own Content-Encoding stays: its body file holds bytes in that coding (a body
  // drafted from traffic that could not be decoded). Framing is this server's own.
  Del(headers, "Transfer-Encoding");
  Del(headers, "Content-Length");
  if (HasBody(a.status)) {
    Set(headers, "Content-Length",
        std::to_string(a.stream ? a.stream_size : static_cast<int64_t>(a.body.size())));
  }
  a.headers = std::move(headers);
  a.send_body = HasBody(a.status) && hit.method != "HEAD";
  out = std::move(a);
  hit.status = out.status;
  hit.outcome = "mock";
  co_return true;
}

asio::awaitable<bool> Server::Engine::Write(Conn& c, Answer& a, unsigned version, bool close) {
  const bool keep_alive_1_0 = version == 10 && !close;
  const base::Time now = base::Time::NowUtc();
  std::string head;
  if (Interim(a.status)) {
    // The reply's headers go out with the interim response (an HTTP/1.0 client understands
    // none) and again with the empty "200 OK" that completes the exchange.
    if (version != 10) head = HeaderBlock(a.status, version, a.headers, false, false, now);
    std::vector<Header> final_headers = a.headers;
    Set(final_headers, "Content-Length", "0");
    head += HeaderBlock(200, version, std::move(final_headers), close, keep_alive_1_0, now);
  } else {
    head = HeaderBlock(a.status, version, std::move(a.headers), close, keep_alive_1_0, now);
  }
  // The whole answer, a streamed body too, is written within the limit.
  Deadline writing(c.executor, options_.limits.write, [cp = &c] { cp->Close(); });
  ByteStream& s = *c.stream;
  if (!a.send_body) {
    a.stream.reset();
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(head), kUse);
    (void)n;
    co_return !ec;
  }
  if (!a.stream) {
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(a.body)};
    auto [ec, n] = co_await asio::async_write(s, bufs, kUse);
    (void)n;
    co_return !ec;
  }
  auto [hec, hn] = co_await asio::async_write(s, asio::buffer(head), kUse);
  (void)hn;
  if (hec) co_return false;
  std::shared_ptr<Body> body = std::move(a.stream);
  int64_t left = a.stream_size;
  while (left > 0) {
    auto read = ReadBodyChunk(body, static_cast<size_t>(std::min<int64_t>(kChunk, left)));
    base::Result<std::string> chunk = co_await std::move(read);
    // A body shorter than it said cannot be finished: the connection must close.
    if (!chunk || chunk->empty()) co_return false;
    auto [ec, w] = co_await asio::async_write(s, asio::buffer(*chunk), kUse);
    (void)w;
    if (ec) co_return false;
    left -= static_cast<int64_t>(chunk->size());
  }
  co_return true;
}

}  // namespace vantrell::mockserver
