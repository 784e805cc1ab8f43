// The harness's HTTP and WebSocket code, server and client: the one translation unit that
// instantiates Beast.
#include "internal/harness/transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "internal/api/calls.h"
#include "internal/api/content_policy.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::harness {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kCookie = "vantrell-token";
constexpr size_t kMaxMessage = api::protocol::kMaxMessage;

constexpr std::string_view kPlaceholder = R"(<!doctype html>
<html lang="ru">
<head><meta charset="utf-8"><title>Vantrell</title></head>
<body>
<p>Интерфейс ещё не собран: соберите frontend/dist и перезапустите vantrell-harness.</p>
<p>Мост ядра доступен по адресу /bridge.</p>
</body>
</html>
)";

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// The value of query parameter `name` in a request target, as written.
std::optional<std::string_view> QueryParam(std::string_view target, std::string_view name) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = base::TrimSpace(header.substr(0, semi));
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// Reads a regular file below `root` named by a request path; nothing for anything else.
std::optional<std::string> ReadAsset(const std::string& root, std::string_view path) {
  if (path.find('\0') != std::string_view::npos || path.find('%') != std::string_view::npos ||
      path.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string cleaned = base::CleanPath("/" + std::string(path));
  if (cleaned == "/") cleaned = "/index.html";
  std::string full = root + cleaned;
  // O_NOFOLLOW guards only the last component: a linked folder inside the root would lead
  // out of it.
  if (!platform::safefs::Within(root, full)) return std::nullopt;
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string data;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    ::close(fd);
    return data;
  }
  ::close(fd);
  return std::nullopt;
}

class WsConn;

class Hub final : public api::EventSink {
 public:
  void Deliver(std::string_view event, const json::Value& data) override;
  void Add(std::shared_ptr<WsConn> c) {
    std::lock_guard lock(mu_);
    conns_.insert(std::move(c));
  }
  void Remove(const std::shared_ptr<WsConn>& c) {
    std::lock_guard lock(mu_);
    conns_.erase(c);
  }
  std::set<std::shared_ptr<WsConn>> TakeAll() {
    std::lock_guard lock(mu_);
    return std::exchange(conns_, {});
  }

 private:
  std::mutex mu_;
  std::set<std::shared_ptr<WsConn>> conns_;
};

// One page connection. Everything but Send runs on the connection's strand.
class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  explicit WsConn(beast::tcp_stream stream) : ws(std::move(stream)) {}

  // From any thread: queues one message for the page, in the order of the calls.
  void Send(std::string message) {
    asio::post(ws.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
      self->Queue(std::move(m));
    });
  }

  void Queue(std::string message) {
    if (closed) return;
    out_.push_back(std::move(message));
    if (open && !writing_) WriteNext();
  }

  void Opened() {
    open = true;
    if (!out_.empty() && !writing_) WriteNext();
  }

  void WriteNext() {
    writing_ = true;
    ws.text(true);
    ws.async_write(asio::buffer(out_.front()),
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     self->out_.pop_front();
                     if (ec) {
                       self->closed = true;
                       self->out_.clear();
                     }
                     if (!self->out_.empty()) {
                       self->WriteNext();
                     } else {
                       self->writing_ = false;
                     }
                   });
  }

  // On the strand: nothing left to write.
  bool Idle() const { return closed || (!writing_ && out_.empty()); }

  websocket::stream<beast::tcp_stream> ws;
  std::unique_ptr<api::Calls> calls;
  bool open = false;
  bool closed = false;

 private:
  std::deque<std::string> out_;
  bool writing_ = false;
};

void Hub::Deliver(std::string_view event, const json::Value& data) {
  std::string message = api::protocol::Event(event, data);
  std::vector<std::shared_ptr<WsConn>> conns;
  {
    std::lock_guard lock(mu_);
    conns.assign(conns_.begin(), conns_.end());
  }
  for (auto& c : conns) c->Send(message);
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response TextResponse(const Request& req, http::status status, std::string_view text) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.body() = std::string(text);
  res.prepare_payload();
  return res;
}

}  // namespace

struct Server::Impl {
  // Destroyed last: destroying it ends the coroutines still waiting in it.
  asio::io_context ioc{2};
  ServerOptions options;
  tcp::acceptor acceptor{ioc};
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  uint16_t port = 0;
  std::vector<std::thread> threads;
  std::atomic<bool> stopped{false};

  // Why a request is refused; empty when it may go on. `by_query` tells that the token
  // came in the query (the page's first request), which sets the cookie.
  std::string Refusal(const Request& req, bool* by_query) const {
    std::string_view host(req[http::field::host]);
    std::string own_ip = fmt::format("127.0.0.1:{}", port);
    std::string own_name = fmt::format("localhost:{}", port);
    if (host != own_ip && host != own_name) return "неверный заголовок Host";
    auto origin = req.find(http::field::origin);
    if (origin != req.end()) {
      std::string_view o(origin->value());
      if (o != "http://" + own_ip && o != "http://" + own_name) return "чужой источник запроса";
    }
    std::string_view target(req.target());
    auto query = QueryParam(target, "token");
    *by_query = false;
    if (query && ConstantTimeEqual(*query, options.token)) {
      *by_query = true;
      return {};
    }
    auto cookie_header = req.find(http::field::cookie);
    if (cookie_header != req.end()) {
      auto c = CookieValue(std::string_view(cookie_header->value()), kCookie);
      if (c && ConstantTimeEqual(*c, options.token)) return {};
    }
    return "нет ключа запуска";
  }

  // "POST /upload" of the page, when the back end takes uploads.
  bool IsUpload(const Request& req) const {
    std::string_view target(req.target());
    return options.uploads && req.method() == http::verb::post &&
           target.substr(0, target.find('?')) == api::kUploadPath;
  }

  // Keeps an uploaded body; the answer names its key.
  Response Upload(Request& req) const {
    auto key = options.uploads->Put(std::move(req.body()));
    if (!key) return TextResponse(req, http::status::payload_too_large, key.error().Text() + "\n");
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = api::BodyUploads::KeyReply(*key);
    res.prepare_payload();
    return res;
  }

  Response Page(const Request& req, bool by_query) const {
    std::string_view target(req.target());
    std::string_view path = target.substr(0, target.find('?'));
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return TextResponse(req, http::status::method_not_allowed, "метод не поддерживается\n");
    }
    std::optional<std::string> body;
    std::string_view type;
    if (!options.dist_dir.empty()) {
      body = ReadAsset(options.dist_dir, path);
      type = api::AssetContentType(path == "/" ? std::string_view("/index.html") : path);
    } else if (path == "/" || path == "/index.html") {
      body = std::string(kPlaceholder);
      type = "text/html; charset=utf-8";
    }
    if (!body) return TextResponse(req, http::status::not_found, "не найдено\n");
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, type);
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    // The desktop's policy, with this server's bridge as the one address the page may dial.
    res.set("Content-Security-Policy",
            fmt::format("{}; connect-src 'self' ws://{}", api::kContentSecurityPolicy,
                        std::string_view(req[http::field::host])));
    if (by_query) {
      res.set(http::field::set_cookie,
              fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, options.token));
    }
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      res.content_length(body->size());
    } else {
      res.body() = std::move(*body);
      res.prepare_payload();
    }
    return res;
  }

  void Handle(const std::shared_ptr<WsConn>& conn, std::string_view text) {
    auto parsed = api::protocol::Parse(text);
    if (!parsed) {
      conn->Queue(api::protocol::Reply(json::Value(nullptr), base::Fail(parsed.error())));
      return;
    }
    api::protocol::Incoming& in = *parsed;
    switch (in.kind) {
      case api::protocol::Incoming::Kind::kCall: {
        json::Value key = in.key;
        std::weak_ptr<WsConn> weak = conn;
        conn->calls->Start(in.key_text, in.method, std::move(in.args),
                           [weak, key](base::Result<json::Value> r) {
                             if (auto c = weak.lock()) c->Send(api::protocol::Reply(key, r));
                           });
        return;
      }
      case api::protocol::Incoming::Kind::kCancel:
        conn->calls->Cancel(in.key_text);
        return;
      case api::protocol::Incoming::Kind::kTitle:
      case api::protocol::Incoming::Kind::kClipboard:
      case api::protocol::Incoming::Kind::kOther: {
        const json::Value* key = in.raw.if_contains("c");
        json::Value k = key ? *key : json::Value(nullptr);
        if (!options.control) {
          conn->Queue(api::protocol::Reply(
              k, base::Fail(base::Errorf("неизвестный вид сообщения «{}»", in.type))));
          return;
        }
        conn->Queue(api::protocol::Reply(k, options.control(in)));
        return;
      }
    }
  }
};

namespace {

asio::awaitable<void> RunBridge(Server::Impl* impl, beast::tcp_stream stream, Request req) {
  auto conn = std::make_shared<WsConn>(std::move(stream));
  conn->calls = std::make_unique<api::Calls>(*impl->options.dispatcher, *impl->options.pool);
  conn->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  conn->ws.read_message_max(kMaxMessage);
  // Listening before the handshake ends: once the client sees it done, no event is missed.
  impl->hub->Add(conn);
  auto accept = conn->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
  auto accepted = co_await std::move(accept);
  if (std::get<0>(accepted)) {
    impl->hub->Remove(conn);
    co_return;
  }
  conn->Opened();
  beast::flat_buffer buffer;
  for (;;) {
    auto read = conn->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    auto got = co_await std::move(read);
    if (std::get<0>(got)) break;
    // The message is parsed where it was read: a call can carry a body of megabytes.
    auto data = buffer.data();
    impl->Handle(conn, std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer.consume(buffer.size());
  }
  conn->closed = true;
  conn->calls->CancelAll();
  impl->hub->Remove(conn);
}

// Answers an upload over the limit with 413 and closes; the rest of its body is read and
// dropped meanwhile (for a few seconds at most), so that the client, still sending, gets the
// answer rather than a reset connection.
asio::awaitable<void> RefuseUpload(beast::tcp_stream& stream, const Request& head) {
  Response res = TextResponse(head, http::status::payload_too_large,
                              api::BodyUploads::TooLarge() + "\n");
  auto write = http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(co_await std::move(write))) co_return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::chrono::seconds(5));
  std::vector<char> sink(64 * 1024);
  for (size_t dropped = 0; dropped <= api::BodyUploads::kMaxBody + sink.size();) {
    auto read = stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(read);
    if (ec) break;
    dropped += n;
  }
}

asio::awaitable<void> Serve(Server::Impl* impl, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    // The parser holds a declared length to the limit as it reads the head: the upload's
    // limit there, and the body of anything else held to 1 MiB below.
    parser.body_limit(api::BodyUploads::kMaxBody + 1);
    stream.expires_after(std::chrono::seconds(60));
    auto head = http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(co_await std::move(head))) co_return;
    // The head decides whether this is an upload, which may be far larger than the rest.
    bool by_query = false;
    std::string refusal = impl->Refusal(parser.get(), &by_query);
    const bool upload = refusal.empty() && impl->IsUpload(parser.get());
    if (!upload) {
      constexpr uint64_t kMaxOther = 1024 * 1024;
      if (parser.content_length() && *parser.content_length() > kMaxOther) co_return;
      parser.body_limit(kMaxOther);
    } else {
      if (parser.content_length() && *parser.content_length() > api::BodyUploads::kMaxBody) {
        co_await RefuseUpload(stream, parser.get());
        co_return;
      }
      parser.body_limit(api::BodyUploads::kMaxBody);
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto write = asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()),
                                       asio::as_tuple(asio::use_awaitable));
        if (std::get<0>(co_await std::move(write))) co_return;
      }
    }
    if (!parser.is_done()) {
      auto read = http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      auto got = co_await std::move(read);
      if (upload && std::get<0>(got) == http::error::body_limit) {
        co_await RefuseUpload(stream, parser.get());
        co_return;
      }
      if (std::get<0>(got)) co_return;
    }
    Response res;
    if (!refusal.empty()) {
      Request req = parser.release();
      res = TextResponse(req, http::status::forbidden, refusal + "\n");
      auto write = http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      co_await std::move(write);
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    Request req = parser.release();
    if (upload) {
      res = impl->Upload(req);
    } else if (websocket::is_upgrade(req)) {
      std::string_view target(req.target());
      if (target.substr(0, target.find('?')) == "/bridge") {
        stream.expires_never();
        co_await RunBridge(impl, std::move(stream), std::move(req));
        co_return;
      }
      res = TextResponse(req, http::status::not_found, "не найдено\n");
    } else {
      res = impl->Page(req, by_query);
    }
    bool keep = res.keep_alive();
    auto write = http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    auto written = co_await std::move(write);
    if (std::get<0>(written) || !keep) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<void> AcceptLoop(Server::Impl* impl) {
  for (;;) {
    auto accept = impl->acceptor.async_accept(asio::make_strand(impl->ioc),
                                              asio::as_tuple(asio::use_awaitable));
    auto got = co_await std::move(accept);
    if (std::get<0>(got)) {
      if (std::get<0>(got) == asio::error::operation_aborted || impl->stopped) co_return;
      continue;
    }
    tcp::socket socket = std::move(std::get<1>(got));
    // Replies and events are small messages: sent at once, not held back for the
    // acknowledgement of the previous one (which the peer may delay by tens of milliseconds).
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, Serve(impl, std::move(socket)), asio::detached);
  }
}

}  // namespace

base::Result<std::unique_ptr<Server>> Server::Start(ServerOptions options) {
  if (options.dispatcher == nullptr || options.pool == nullptr) {
    return base::Fail("сервер моста: нет таблицы методов");
  }
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Fail(base::Errorf("слушать 127.0.0.1: {}", ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  asio::co_spawn(impl->ioc, AcceptLoop(impl.get()), asio::detached);
  for (int i = 0; i < 2; ++i) {
    impl->threads.emplace_back([raw = impl.get()] { raw->ioc.run(); });
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { Stop(); }

uint16_t Server::port() const { return impl_->port; }

std::shared_ptr<api::EventSink> Server::Events() const { return impl_->hub; }

namespace {

// Gives what the connections still have queued (the reply of a call that asked the program
// to quit, its last events) a bounded time to leave before the loop stops.
void DrainWrites(const std::set<std::shared_ptr<WsConn>>& conns) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const auto& c : conns) {
    while (true) {
      auto idle = std::make_shared<std::promise<bool>>();
      std::future<bool> answer = idle->get_future();
      asio::post(c->ws.get_executor(), [c, idle] { idle->set_value(c->Idle()); });
      if (answer.wait_until(deadline) != std::future_status::ready) return;
      if (answer.get()) break;
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace

void Server::Stop() {
  if (impl_->stopped.exchange(true)) return;
  auto conns = impl_->hub->TakeAll();
  for (const auto& c : conns) c->calls->CancelAll();
  DrainWrites(conns);
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
}

// ---------------------------------------------------------------------------------------
// Client

base::Result<BridgeUrl> ParseBridgeUrl(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    return base::Fail(base::Errorf("адрес моста должен начинаться с ws://: {}", url));
  }
  std::string_view rest = url.substr(kScheme.size());
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  BridgeUrl out;
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos)
    return base::Fail(base::Errorf("в адресе моста нет порта: {}", url));
  out.host = std::string(authority.substr(0, colon));
  std::string_view port = authority.substr(colon + 1);
  unsigned value = 0;
  if (port.empty() || port.size() > 5)
    return base::Fail(base::Errorf("неверный порт моста: {}", url));
  for (char c : port) {
    if (c < '0' || c > '9') return base::Fail(base::Errorf("неверный порт моста: {}", url));
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535 || out.host.empty()) {
    return base::Fail(base::Errorf("неверный адрес моста: {}", url));
  }
  out.port = static_cast<uint16_t>(value);
  return out;
}

struct Client::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  std::deque<Event> events;
  bool broken = false;

  // The next message; nothing when `timeout` passed first (the connection is then closed).
  base::Result<std::optional<std::string>> Read(std::optional<std::chrono::milliseconds> timeout) {
    if (broken) return base::Fail("соединение с мостом закрыто");
    bool done = false;
    beast::error_code ec;
    ws.async_read(buffer, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    ioc.restart();
    if (timeout) {
      ioc.run_for(*timeout);
    } else {
      ioc.run();
    }
    if (!done) {
      broken = true;
      beast::get_lowest_layer(ws).cancel();
      ioc.restart();
      ioc.run();
      return std::optional<std::string>();
    }
    if (ec) {
      broken = true;
      return base::Fail(base::Errorf("соединение с мостом прервано: {}", ec.message()));
    }
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    return std::optional<std::string>(std::move(text));
  }
};

base::Result<std::unique_ptr<Client>> Client::Connect(const BridgeUrl& url) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  tcp::resolver resolver(impl->ioc);
  auto endpoints = resolver.resolve(url.host, std::to_string(url.port), ec);
  if (!ec) beast::get_lowest_layer(impl->ws).connect(endpoints, ec);
  if (!ec) beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true), ec);
  if (!ec) {
    impl->ws.read_message_max(kMaxMessage);
    impl->ws.handshake(fmt::format("{}:{}", url.host, url.port), url.target, ec);
  }
  if (ec) {
    return base::Fail(
        base::Errorf("подключиться к мосту {}:{}: {}", url.host, url.port, ec.message()));
  }
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() {
  if (impl_ && !impl_->broken) {
    beast::error_code ignored;
    impl_->ws.close(websocket::close_code::normal, ignored);
  }
}

// Writes `message` with the next key; the key.
base::Result<json::Value> Client::Send(json::Object& message) {
  json::Value key(next_key_++);
  message.emplace("c", key);
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(json::Write(message, json::Indent::kNone)), ec);
  if (ec) return base::Fail(base::Errorf("отправить в мост: {}", ec.message()));
  return key;
}

base::Status Client::Start(uint32_t method, const json::Array& args) {
  json::Object m;
  m.emplace("t", "call");
  m.emplace("m", method);
  m.emplace("a", args);
  VT_ASSIGN_OR_RETURN(json::Value key, Send(m));
  (void)key;
  return base::Ok();
}

base::Result<json::Value> Client::Request(json::Object message) {
  VT_ASSIGN_OR_RETURN(json::Value key, Send(message));
  for (;;) {
    VT_ASSIGN_OR_RETURN(auto text, impl_->Read(std::nullopt));
    if (!text) return base::Fail("мост не ответил");
    VT_ASSIGN_OR_RETURN(json::Value v, json::Parse(*text));
    if (!v.is_object()) continue;
    const json::Object& o = v.get_object();
    const json::Value* t = o.if_contains("t");
    if (t == nullptr || !t->is_string()) continue;
    if (t->get_string() == "event") {
      Event e;
      if (const json::Value* n = o.if_contains("name"); n && n->is_string()) {
        e.name = std::string(n->get_string());
      }
      if (const json::Value* d = o.if_contains("data")) e.data = *d;
      impl_->events.push_back(std::move(e));
      continue;
    }
    if (t->get_string() != "reply") continue;
    const json::Value* c = o.if_contains("c");
    if (c == nullptr || *c != key) {
      if (c != nullptr && c->is_null()) {
        const json::Value* err = o.if_contains("error");
        return base::Fail(err && err->is_string() ? std::string(err->get_string())
                                                  : std::string("мост отклонил сообщение"));
      }
      continue;
    }
    const json::Value* ok = o.if_contains("ok");
    if (ok != nullptr && ok->is_bool() && ok->get_bool()) {
      const json::Value* r = o.if_contains("result");
      return r ? *r : json::Value(nullptr);
    }
    const json::Value* err = o.if_contains("error");
    return base::Fail(err && err->is_string() ? std::string(err->get_string()) : std::string());
  }
}

base::Result<json::Value> Client::Call(uint32_t method, const json::Array& args) {
  json::Object m;
  m.emplace("t", "call");
  m.emplace("m", method);
  m.emplace("a", args);
  return Request(std::move(m));
}

base::Result<json::Value> Client::Control(std::string_view kind, json::Object fields) {
  fields.insert_or_assign("t", kind);
  return Request(std::move(fields));
}

base::Result<std::optional<Event>> Client::NextEvent(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!impl_->events.empty()) {
      Event e = std::move(impl_->events.front());
      impl_->events.pop_front();
      return std::optional<Event>(std::move(e));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::optional<Event>();
    VT_ASSIGN_OR_RETURN(auto text, impl_->Read(left));
    if (!text) return std::optional<Event>();
    auto v = json::Parse(*text);
    if (!v || !v->is_object()) continue;
    const json::Object& o = v->get_object();
    const json::Value* t = o.if_contains("t");
    if (t == nullptr || !t->is_string() || t->get_string() != "event") continue;
    Event e;
    if (const json::Value* n = o.if_contains("name"); n && n->is_string()) {
      e.name = std::string(n->get_string());
    }
    if (const json::Value* d = o.if_contains("data")) e.data = *d;
    impl_->events.push_back(std::move(e));
  }
}

}  // namespace vantrell::harness
