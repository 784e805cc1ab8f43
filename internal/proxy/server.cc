// The proxy engine: accept and keep-alive loops, the upstream HTTP/1.1 client with its two
// pools, forwarding with captures, pauses and mock answers, CONNECT tunnels, the blind
// WebSocket relay and the setup page. All Asio and Beast code of the proxy lives in this
// translation unit.
#include "internal/proxy/server.h"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/capture/capture.h"
#include "internal/platform/capture/decode.h"
#include "internal/platform/certs/issuer.h"
#include "internal/proxy/guard.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/hostport.h"
#include "internal/proxy/io.h"
#include "internal/proxy/setup_page.h"
#include "internal/proxy/upstream_error.h"
#include "internal/proxy/url.h"

namespace vantrell::proxy {

using namespace io;  // NOLINT: the engine is written in terms of its I/O blocks
namespace traffic = domain::traffic;
namespace capture = platform::capture;
using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

namespace {

constexpr size_t kMaxHead = 1048576;       // request and response heads
constexpr size_t kPauseHead = 1048576;     // what a pause shows
constexpr size_t kCopyBuffer = 64 * 1024;  // one body read
constexpr int64_t kStubDiscardLimit = 67108864;
constexpr size_t kDiscardLimit = 256 * 1024;  // a body left unread by the proxy's own replies
constexpr size_t kWriteBuffer = 4096;
constexpr size_t kMaxIdleTotal = 256;
constexpr size_t kMaxIdlePerHost = 16;

const base::Error& ErrBodyDetached() {
  static const base::Error err =
      base::Error::Sentinel("сервер уже ответил, остаток тела запроса не передаётся");
  return err;
}

constexpr std::string_view kRefusal =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kOpening = "HTTP/1.1 200 Connection Established\r\n\r\n";

// ---- Small helpers -------------------------------------------------------------------------

std::string ErrorCodeText(const error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return base::ErrnoText(ec.value());
  }
  if (ec == asio::error::eof) return "unexpected EOF";
  if (ec.category() == asio::error::get_ssl_category()) {
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    if (reason != nullptr) return reason;
  }
  return base::AsciiLower(ec.message());
}

std::string JoinAddress(const tcp::endpoint& ep) {
  return JoinHostPort(Unmap(ep.address()).to_string(), std::to_string(ep.port()));
}

// The addresses of a listen host name.
base::Result<std::vector<asio::ip::address>> LookupListenHost(const std::string& host) {
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return base::Fail(NoSuchHost(host));
  std::vector<asio::ip::address> out;
  for (auto* it = res; it != nullptr; it = it->ai_next) {
    if (it->ai_family == AF_INET) {
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(b));
    } else if (it->ai_family == AF_INET6) {
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr, 16);
      out.emplace_back(asio::ip::address_v6(b));
    }
  }
  freeaddrinfo(res);
  return out;
}

void SetKeepAlive(tcp::socket& s, int seconds) {
  error_code ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = s.native_handle();
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

std::string ProtoText(unsigned version) {
  return fmt::format("HTTP/{}.{}", version / 10, version % 10);
}

bool BodyForbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

bool IsWebSocketUpgrade(const http::request_header<>& req) {
  auto up = req.find(http::field::upgrade);
  if (up == req.end() || !base::AsciiEqualFold(base::TrimSpace(up->value()), "websocket")) {
    return false;
  }
  auto conn = req.find(http::field::connection);
  if (conn == req.end()) return false;
  return HasToken(conn->value(), "upgrade");
}

// ---- Copy buffers --------------------------------------------------------------------------

// Body copies take their 64 KiB buffers from a small shared free list: allocating and
// freeing them per exchange makes the allocator hand the pages back and fault them in again.
class CopyBuffer {
 public:
  CopyBuffer() : data_(Take()) {}
  ~CopyBuffer() { Give(std::move(data_)); }
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  char* get() { return data_.get(); }

 private:
  static constexpr size_t kKept = 64;
  struct FreeList {
    std::mutex mu;
    std::vector<std::unique_ptr<char[]>> free;
  };
  static FreeList& List() {
    static FreeList* list = new FreeList;  // never destroyed: buffers may return at exit
    return *list;
  }
  static std::unique_ptr<char[]> Take() {
    FreeList& l = List();
    {
      std::lock_guard lock(l.mu);
      if (!l.free.empty()) {
        auto b = std::move(l.free.back());
        l.free.pop_back();
        return b;
      }
    }
    return std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  }
  static void Give(std::unique_ptr<char[]> b) {
    FreeList& l = List();
    std::lock_guard lock(l.mu);
    if (l.free.size() < kKept) l.free.push_back(std::move(b));
  }
  std::unique_ptr<char[]> data_;
};

// ---- Bodies --------------------------------------------------------------------------------

struct ReadResult {
  size_t n = 0;
  bool eof = false;
  std::optional<base::Error> err;
};

class BodySource {
 public:
  virtual ~BodySource() = default;
  // Some bytes, the end, or an error.
  virtual asio::awaitable<ReadResult> Read(asio::mutable_buffer out) = 0;
  // The upstream side is done with the body.
  virtual void Close() {}
};

class StringSource final : public BodySource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  asio::awaitable<ReadResult> Read(asio::mutable_buffer out) override {
    if (pos_ >= data_.size()) co_return ReadResult{0, true, {}};
    size_t n = std::min(out.size(), data_.size() - pos_);
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    co_return ReadResult{n, false, {}};
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The head read at a pause, then the rest of the original body.
class PrefixSource final : public BodySource {
 public:
  PrefixSource(std::string head, BodySource* rest, std::unique_ptr<BodySource> owned)
      : head_(std::move(head)), rest_(rest), owned_(std::move(owned)) {}
  asio::awaitable<ReadResult> Read(asio::mutable_buffer out) override {
    if (pos_ < head_.size()) {
      size_t n = std::min(out.size(), head_.size() - pos_);
      std::memcpy(out.data(), head_.data() + pos_, n);
      pos_ += n;
      co_return ReadResult{n, false, {}};
    }
    if (rest_ == nullptr) co_return ReadResult{0, true, {}};
    auto r = co_await rest_->Read(out);
    co_return r;
  }

 private:
  std::string head_;
  size_t pos_ = 0;
  BodySource* rest_;
  std::unique_ptr<BodySource> owned_;
};

using RequestParser = http::request_parser<http::buffer_body>;
using ResponseParser = http::response_parser<http::buffer_body>;

// Reads a message body through a Beast parser, a piece at a time.
template <class Parser>
asio::awaitable<ReadResult> ReadParsedBody(ByteStream& s, beast::flat_buffer& buf, Parser& p,
                                           asio::mutable_buffer out) {
  // Beast reads as much as the buffer has room for: give a body the room of one copy.
  if (buf.capacity() < kCopyBuffer) buf.reserve(kCopyBuffer);
  for (;;) {
    if (p.is_done()) co_return ReadResult{0, true, {}};
    p.get().body().data = out.data();
    p.get().body().size = out.size();
    auto [ec, used] = co_await http::async_read_some(s, buf, p, kUse);
    (void)used;
    size_t got = out.size() - p.get().body().size;
    p.get().body().data = nullptr;
    p.get().body().size = 0;
    if (ec == http::error::need_buffer) ec = {};
    if (ec == ssl::error::stream_truncated && p.need_eof() && p.is_header_done()) {
      // A TLS peer that ends a body by closing without close_notify ends it all the same.
      error_code eof_ec;
      p.put_eof(eof_ec);
      if (!eof_ec) ec = {};
    }
    if (ec) {
      if (got > 0) co_return ReadResult{got, false, {}};
      co_return ReadResult{0, false, NetworkError(ErrorCodeText(ec))};
    }
    if (got > 0) co_return ReadResult{got, false, {}};
  }
}

// The body of the client's request.
class ClientBody final : public BodySource {
 public:
  ClientBody(ByteStream& s, beast::flat_buffer& buf, RequestParser& p, bool send_continue,
             std::function<void()> on_end)
      : s_(s), buf_(buf), p_(p), send_continue_(send_continue), on_end_(std::move(on_end)) {}

  asio::awaitable<ReadResult> Read(asio::mutable_buffer out) override {
    if (!p_.is_done() && send_continue_) {
      send_continue_ = false;
      auto [ec, n] = co_await WriteAll(s_, "HTTP/1.1 100 Continue\r\n\r\n");
      if (ec) co_return ReadResult{0, false, NetworkError(ErrorCodeText(ec))};
    }
    auto r = co_await ReadParsedBody(s_, buf_, p_, out);
    if (p_.is_done()) Ended();
    co_return r;
  }
  bool Done() const { return p_.is_done(); }

 private:
  void Ended() {
    if (on_end_) {
      auto fn = std::move(on_end_);
      on_end_ = nullptr;
      fn();
    }
  }
  ByteStream& s_;
  beast::flat_buffer& buf_;
  RequestParser& p_;
  bool send_continue_;
  std::function<void()> on_end_;
};

// A capture in progress, or none for exchanges that are not recorded.
class Capture {
 public:
  Capture() = default;
  explicit Capture(capture::Options o) { body_.emplace(capture::New(std::move(o))); }
  void Write(std::string_view data) {
    if (body_) body_->Write(data);
  }
  void Fill(traffic::Body& out, bool& truncated, std::string_view content_type,
            std::string_view content_encoding) {
    if (!body_) return;
    out = body_->Result(content_type, content_encoding);
    truncated = body_->Truncated();
  }

 private:
  std::optional<capture::Body> body_;
};

// The reader put in place of a request body while it is forwarded: copies what passes into
// the capture and can be detached once the upstream has answered.
class CapturedBody final : public BodySource {
 public:
  CapturedBody(const asio::any_io_executor& ex, BodySource* source, Capture* capture)
      : source_(source), capture_(capture), done_(ex) {}
  asio::awaitable<ReadResult> Read(asio::mutable_buffer out) override {
    if (detached_) co_return ReadResult{0, false, ErrBodyDetached()};
    auto r = co_await source_->Read(out);
    if (!detached_) {
      if (r.n > 0) {
        capture_->Write(std::string_view(static_cast<const char*>(out.data()), r.n));
        read_any_ = true;
      }
      if (r.eof) drained_ = true;
    }
    co_return r;
  }
  void Close() override { done_.Set(); }
  asio::awaitable<bool> Settle(Millis limit) {
    if (!done_.IsSet()) {
      bool set = co_await done_.WaitFor(limit);
      (void)set;
    }
    co_return Finish();
  }
  bool Finish() {
    detached_ = true;
    return drained_;
  }
  bool ReadAny() const { return read_any_; }

 private:
  BodySource* source_;
  Capture* capture_;
  Event done_;
  bool detached_ = false;
  bool drained_ = false;
  bool read_any_ = false;
};

asio::awaitable<std::pair<std::string, bool>> ReadHead(BodySource* body) {
  std::string head;
  if (body == nullptr) co_return std::make_pair(head, true);
  constexpr size_t kWant = kPauseHead + 1;
  CopyBuffer chunk;
  while (head.size() < kWant) {
    size_t room = std::min(kCopyBuffer, kWant - head.size());
    auto r = co_await body->Read(asio::buffer(chunk.get(), room));
    if (r.err || r.eof) break;
    head.append(chunk.get(), r.n);
  }
  bool complete = head.size() < kWant;
  co_return std::make_pair(std::move(head), complete);
}

// ---- The response writer -------------------------------------------------------------------

// Writes one HTTP/1.1 response to the client: on the listener (absolute road) or inside a
// decrypted tunnel. Framing follows the declared length, which is enforced; without one
// the body is chunked, or, for an HTTP/1.0 client, delimited by the end of the connection.
class ResponseWriter {
 public:
  enum class Road { kAbsolute, kTunnel };
  ResponseWriter(ByteStream& s, Road road, bool head_request, unsigned client_version,
                 bool client_keep_alive)
      : s_(s),
        road_(road),
        head_request_(head_request),
        http10_(client_version < 11),
        keep_alive_10_(client_version < 11 && client_keep_alive) {}

  // Close the connection after this response (call before the head).
  void SetClose(bool close) { close_ = close_ || close; }
  // A request whose body is still unread when the head goes out closes the connection.
  void WatchRequest(const RequestParser* parser) { request_ = parser; }
  bool MustClose() const { return close_ || failed_; }
  bool HeadWritten() const { return head_written_; }

  asio::awaitable<base::Status> WriteHead(int status, const Header& headers) {
    if (head_written_) co_return base::Ok();
    head_written_ = true;
    if (request_ != nullptr && !request_->is_done()) close_ = true;
    std::string reason(ReasonPhrase(status));
    if (road_ == Road::kTunnel) {
      if (reason.empty()) reason = "Status";
      out_ = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
    } else {
      if (reason.empty()) reason = fmt::format("status code {}", status);
      out_ = fmt::format("HTTP/1.{} {:03d} {}\r\n", http10_ ? 0 : 1, status, reason);
    }
    std::optional<int64_t> declared;
    bool bad_length = false;
    for (const auto& [name, values] : headers) {
      if (name == "Content-Length") {
        for (const auto& v : values) {
          int64_t n = 0;
          auto t = base::TrimSpace(v);
          auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
          if (ec != std::errc() || p != t.data() + t.size() || n < 0 || t.empty() ||
              (declared && *declared != n)) {
            bad_length = true;
          } else {
            declared = n;
          }
        }
      }
    }
    if (bad_length) declared.reset();
    if (head_request_ || BodyForbidden(status)) {
      mode_ = Mode::kNone;
    } else if (declared) {
      mode_ = Mode::kFixed;
      remaining_ = *declared;
    } else if (!http10_) {
      mode_ = Mode::kChunked;
    } else {
      mode_ = Mode::kUntilClose;
      close_ = true;
    }
    // Inside a tunnel the framing header is one of the sorted lines; on the listener it
    // follows them.
    Header framed;
    const Header* lines = &headers;
    if (mode_ == Mode::kChunked && road_ == Road::kTunnel) {
      framed = headers;
      framed["Transfer-Encoding"] = {"chunked"};
      lines = &framed;
    }
    for (const auto& [name, values] : *lines) {
      if (!IsToken(name) || (IsHopByHop(name) && lines != &framed)) continue;
      if (lines == &framed && IsHopByHop(name) && name != "Transfer-Encoding") continue;
      if (name == "Content-Length" &&
          (bad_length || (status >= 100 && status < 200) || status == 204)) {
        continue;
      }
      for (const auto& v : values) {
        out_ += name;
        out_ += ": ";
        for (char c : v) out_.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
        out_ += "\r\n";
      }
    }
    if (mode_ == Mode::kChunked && road_ == Road::kAbsolute) {
      out_ += "Transfer-Encoding: chunked\r\n";
    }
    if (road_ == Road::kAbsolute) {
      if (close_ && !http10_) {
        out_ += "Connection: close\r\n";
      } else if (keep_alive_10_ && !close_) {
        out_ += "Connection: keep-alive\r\n";
      }
    }
    if (http10_ && !keep_alive_10_) close_ = true;
    out_ += "\r\n";
    co_return base::Ok();
  }

  asio::awaitable<base::Status> Write(std::string_view data) {
    if (failed_) co_return base::Fail(*error_);
    if (data.empty() || mode_ == Mode::kNone) co_return base::Ok();
    bool too_long = false;
    if (mode_ == Mode::kFixed) {
      if (static_cast<int64_t>(data.size()) > remaining_) {
        data = data.substr(0, static_cast<size_t>(remaining_));
        too_long = true;
      }
      remaining_ -= static_cast<int64_t>(data.size());
    }
    std::string chunk_head;
    if (mode_ == Mode::kChunked) chunk_head = fmt::format("{:x}\r\n", data.size());
    std::string_view tail = mode_ == Mode::kChunked ? std::string_view("\r\n") : std::string_view();
    if (out_.size() + chunk_head.size() + data.size() + tail.size() <= kWriteBuffer) {
      out_ += chunk_head;
      out_ += data;
      out_ += tail;
    } else {
      ConstBufs bufs;
      bufs.Add(asio::buffer(out_));
      bufs.Add(asio::buffer(chunk_head));
      bufs.Add(asio::buffer(data));
      bufs.Add(asio::buffer(tail));
      auto [ec, n] = co_await WriteAll(s_, bufs);
      out_.clear();
      if (ec) co_return Failed(NetworkError(ErrorCodeText(ec)));
    }
    if (too_long) co_return Failed(OtherError(std::string(kTextBodyTooLong)));
    co_return base::Ok();
  }

  // The body cannot be completed: send what is buffered, so that the client sees the head
  // and a short body; the connection then closes.
  asio::awaitable<void> Abandon() {
    close_ = true;
    if (!out_.empty() && !failed_) {
      auto [ec, n] = co_await WriteAll(s_, out_);
      (void)ec;
    }
    out_.clear();
  }

  asio::awaitable<base::Status> Finish() {
    if (failed_) co_return base::Fail(*error_);
    bool too_short = mode_ == Mode::kFixed && remaining_ > 0;
    if (mode_ == Mode::kChunked) out_ += "0\r\n\r\n";
    if (!out_.empty()) {
      auto [ec, n] = co_await WriteAll(s_, out_);
      out_.clear();
      if (ec) co_return Failed(NetworkError(ErrorCodeText(ec)));
    }
    if (too_short) co_return Failed(OtherError(std::string(kTextBodyTooShort)));
    co_return base::Ok();
  }

 private:
  enum class Mode { kNone, kFixed, kChunked, kUntilClose };
  base::Status Failed(base::Error err) {
    failed_ = true;
    close_ = true;
    error_ = err;
    return base::Fail(std::move(err));
  }

  ByteStream& s_;
  Road road_;
  bool head_request_;
  bool http10_;
  bool keep_alive_10_;
  bool close_ = false;
  bool head_written_ = false;
  bool failed_ = false;
  std::optional<base::Error> error_;
  Mode mode_ = Mode::kNone;
  int64_t remaining_ = 0;
  std::string out_;
  const RequestParser* request_ = nullptr;
};

// ---- The upstream side ---------------------------------------------------------------------

struct UpstreamConn {
  std::unique_ptr<ByteStream> stream;
  beast::flat_buffer buf;
  std::string key;
  bool tls = false;
  bool reused = false;
  Clock::time_point idle_since{};
};

// Idle upstream connections of one transport, keyed by scheme and host:port.
class Pool {
 public:
  explicit Pool(Millis idle) : idle_(idle) {}

  std::unique_ptr<UpstreamConn> Take(const std::string& key) {
    std::vector<std::unique_ptr<UpstreamConn>> stale;
    std::unique_ptr<UpstreamConn> out;
    {
      std::lock_guard lock(mu_);
      auto it = conns_.find(key);
      if (it == conns_.end()) return nullptr;
      auto& list = it->second;
      auto now = Clock::now();
      while (!list.empty()) {
        auto c = std::move(list.back());
        list.pop_back();
        --total_;
        if (now - c->idle_since < idle_ && Alive(*c)) {
          out = std::move(c);
          break;
        }
        stale.push_back(std::move(c));
      }
      if (list.empty()) conns_.erase(it);
    }
    if (out) out->reused = true;
    return out;
  }

  void Put(std::unique_ptr<UpstreamConn> c) {
    std::unique_ptr<UpstreamConn> evicted;
    std::lock_guard lock(mu_);
    if (closed_) return;
    auto& list = conns_[c->key];
    if (list.size() >= kMaxIdlePerHost) return;
    c->idle_since = Clock::now();
    list.push_back(std::move(c));
    ++total_;
    if (total_ > kMaxIdleTotal) {
      // Evict the connection idle the longest.
      std::string oldest_key;
      Clock::time_point oldest = Clock::time_point::max();
      for (auto& [k, l] : conns_) {
        if (!l.empty() && l.front()->idle_since < oldest) {
          oldest = l.front()->idle_since;
          oldest_key = k;
        }
      }
      auto it = conns_.find(oldest_key);
      evicted = std::move(it->second.front());
      it->second.pop_front();
      if (it->second.empty()) conns_.erase(it);
      --total_;
    }
  }

  void Sweep() {
    std::vector<std::unique_ptr<UpstreamConn>> stale;
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    for (auto it = conns_.begin(); it != conns_.end();) {
      auto& list = it->second;
      while (!list.empty() && now - list.front()->idle_since >= idle_) {
        stale.push_back(std::move(list.front()));
        list.pop_front();
        --total_;
      }
      it = list.empty() ? conns_.erase(it) : std::next(it);
    }
  }

  void CloseAll(bool for_good) {
    std::lock_guard lock(mu_);
    conns_.clear();
    total_ = 0;
    closed_ = for_good;
  }
  void Reopen() {
    std::lock_guard lock(mu_);
    closed_ = false;
  }
  size_t Size() {
    std::lock_guard lock(mu_);
    return total_;
  }

 private:
  // A peer that closed leaves an end of file to read; stray bytes on a plain connection
  // mean it cannot carry a new request.
  static bool Alive(UpstreamConn& c) {
    if (c.buf.size() > 0) return false;
    char b;
    ssize_t r = ::recv(c.stream->Socket().native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) return false;
    if (r > 0) return c.tls;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }

  Millis idle_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<std::unique_ptr<UpstreamConn>>> conns_;
  size_t total_ = 0;
  bool closed_ = false;
};

// The request sent upstream.
struct OutRequest {
  std::string method;
  Target url;
  std::string host;  // the Host value
  Header headers;    // without hop-by-hop names
  BodySource* body = nullptr;
  int64_t length = 0;  // with a body: its length, or -1 when unknown
  bool expect_continue = false;
};

// The request body written upstream on its own task, while the response head is awaited.
struct BodyWrite {
  explicit BodyWrite(const asio::any_io_executor& ex) : go(ex), done(ex) {}
  UpstreamConn* conn = nullptr;
  BodySource* body = nullptr;
  bool chunked = false;
  bool wait_go = false;
  bool skip = false;  // a final answer came before "100 Continue": the body is not sent
  Event go;
  Event done;
  bool ok = false;
  std::function<void()> on_written;
};

// One upstream round trip from the sent request to the consumed response body.
struct Roundtrip {
  std::unique_ptr<UpstreamConn> conn;
  std::optional<ResponseParser> parser;
  std::shared_ptr<BodyWrite> writer;
  int status = 0;
  bool invalid_status = false;
  bool canceled = false;
  bool timed_out = false;
  bool head_done = false;
  Deadline head_deadline;
  Deadline continue_deadline;
  Interrupt::Hook hook;  // destroyed before the connection
};

// The response body read from the upstream.
class UpstreamBody final : public BodySource {
 public:
  explicit UpstreamBody(Roundtrip& rt) : rt_(rt) {}
  asio::awaitable<ReadResult> Read(asio::mutable_buffer out) override {
    if (rt_.canceled) co_return ReadResult{0, false, OtherError(std::string(kTextCanceled))};
    auto r = co_await ReadParsedBody(*rt_.conn->stream, rt_.conn->buf, *rt_.parser, out);
    if (r.err && rt_.canceled) r.err = OtherError(std::string(kTextCanceled));
    co_return r;
  }

 private:
  Roundtrip& rt_;
};

base::Error MapUpstreamError(const error_code& ec, const Roundtrip& rt, bool head) {
  if (rt.timed_out) return TimeoutError();
  if (rt.canceled) return OtherError(std::string(kTextCanceled));
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == ssl::error::stream_truncated) {
    return head ? OtherError(std::string(kTextClosedBeforeResponse))
                : NetworkError("unexpected EOF");
  }
  if (ec == http::error::header_limit) return OtherError(std::string(kTextResponseHeadTooLarge));
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
    return OtherError(std::string(kTextMalformedResponse));
  }
  if (ec.category() == asio::error::get_ssl_category()) {
    return OtherError(fmt::format(fmt::runtime(kTextTls), ErrorCodeText(ec)));
  }
  return NetworkError(ErrorCodeText(ec));
}

}  // namespace

// ---- The engine ----------------------------------------------------------------------------

bool IsSetupHost(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return base::AsciiEqualFold(host, kSetupHost);
}

class Engine {
 public:
  explicit Engine(Options o);
  ~Engine();

  std::string Address() const;
  int BoundPort() const;
  bool IsRunning() const;
  base::Time StartedAt() const;
  base::Status Start(const base::Context& ctx);
  base::Status Stop(const base::Context& ctx);

 private:
  struct Conn;
  struct ClientSide;
  struct Incoming;
  struct ForwardResult {
    bool reusable = false;
    traffic::Exchange exchange;
  };
  // Work posted from other threads reaches a running engine only.
  struct Gate {
    std::mutex mu;
    bool open = true;
  };
  enum class Phase { kWaiting, kActive, kTunnel };

  void Log(LogLevel level, std::string_view msg, std::vector<LogAttr> attrs = {}) const {
    if (opts_.logger) opts_.logger(level, msg, attrs);
  }

  // Lifecycle.
  base::Result<tcp::endpoint> ListenEndpoint() const;
  void Register(const std::shared_ptr<Conn>& c);
  void Unregister(Conn* c);
  void Broadcast(void (*fn)(Conn&));
  bool WaitConns(const base::Context& ctx, Clock::time_point until);
  void TearDown();
  asio::awaitable<void> AcceptLoop();
  asio::awaitable<void> SweepLoop();

  // The listener's connections.
  asio::awaitable<void> ServeConn(std::shared_ptr<Conn> c);
  asio::awaitable<bool> HandleRequest(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                      RequestParser& p);
  asio::awaitable<bool> DiscardBody(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                    RequestParser& p);
  asio::awaitable<bool> WriteOwnReply(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                      RequestParser& p, SetupReply reply);
  asio::awaitable<void> LingerClose(std::shared_ptr<Conn> c);

  // Exchanges.
  Incoming MakeIncoming(RequestParser& p, Target url, std::string_view default_host);
  void StartWatch(ClientSide& cs);
  asio::awaitable<void> WatchClient(std::shared_ptr<Conn> c, ClientSide* cs);
  asio::awaitable<void> StopWatch(ClientSide& cs);
  asio::awaitable<ForwardResult> Forward(ClientSide& cs, Incoming& in, std::string scheme,
                                         bool intercepted, ResponseWriter& w, bool tunnel);
  asio::awaitable<void> ServeStub(ClientSide& cs, Incoming& in, traffic::Exchange& ex,
                                  Capture& req_cap, CapturedBody* captured, Stub stub,
                                  ResponseWriter& w, Clock::time_point start, bool tunnel);
  asio::awaitable<bool> WaitDelay(ClientSide& cs, Millis d);
  asio::awaitable<std::pair<bool, nanoseconds>> PauseRequest(ClientSide& cs, Incoming& in,
                                                             std::string id);
  asio::awaitable<std::pair<bool, nanoseconds>> PauseResponse(ClientSide& cs, Incoming& in,
                                                              std::string id, int& status,
                                                              Header& headers, BodySource*& body,
                                                              std::unique_ptr<BodySource>& owned);
  asio::awaitable<Decision> CallPause(ClientSide& cs, Paused p);
  asio::awaitable<void> ReplyPlain(ClientSide& cs, ResponseWriter& w, int status, std::string text,
                                   bool tunnel);
  asio::awaitable<base::Status> FinishResponse(ClientSide& cs, ResponseWriter& w, bool tunnel);
  asio::awaitable<void> AbortExchange(ClientSide& cs, ResponseWriter& w, std::string_view stage,
                                      Clock::time_point start, nanoseconds paused,
                                      traffic::Exchange& ex, bool tunnel);
  Capture NewCapture(const std::string& id, std::string_view part, bool intercepted,
                     bool spool) const;

  // The upstream client.
  asio::awaitable<base::Result<tcp::socket>> PlainDial(base::Context ctx, std::string address);
  asio::awaitable<base::Result<std::unique_ptr<UpstreamConn>>> Dial(
      std::string client, std::string scheme, std::string host, std::string port, Interrupt& in);
  asio::awaitable<base::Result<std::unique_ptr<Roundtrip>>> Send(std::string client, OutRequest& rq,
                                                                 Interrupt& in);
  asio::awaitable<base::Status> ReadResponseHead(Roundtrip& rt, bool head_request);
  asio::awaitable<void> WriteBody(std::shared_ptr<BodyWrite> w);
  asio::awaitable<void> FinishRoundtrip(ClientSide* cs, std::unique_ptr<Roundtrip> rt, bool clean,
                                        bool guarded);
  void ArmHeadDeadline(Roundtrip& rt, const asio::any_io_executor& ex);

  // Tunnels and relays.
  asio::awaitable<void> HandleConnect(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                      RequestParser& p);
  asio::awaitable<void> RawTunnel(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                  std::string target);
  asio::awaitable<void> ServeTunnel(std::shared_ptr<Conn> c, std::string default_host);
  asio::awaitable<void> PassThroughStream(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                          RequestParser& p, Target url);
  asio::awaitable<void> RefuseStream(std::shared_ptr<Conn> c, std::string message);
  asio::awaitable<void> Relay(std::shared_ptr<Conn> c, ByteStream* upstream);
  static asio::awaitable<void> Copy(ByteStream* from, ByteStream* to, std::shared_ptr<Event> done,
                                    std::shared_ptr<Event> any);

  Options opts_;
  ssl::context client_tls_{ssl::context::tls_client};
  std::optional<base::Error> client_tls_error_;
  Pool plain_pool_;
  Pool guarded_pool_;
  std::unique_ptr<Guard> guard_;

  std::mutex lifecycle_;  // serialises Start and Stop
  mutable std::mutex mu_;
  bool running_ = false;
  base::Time started_at_;
  int bound_port_ = 0;

  // One single-threaded context per I/O thread; a connection lives on one of them, so its
  // handlers never wait for each other across threads. The first also runs the acceptor.
  std::vector<std::unique_ptr<asio::io_context>> iocs_;
  asio::io_context* ioc_ = nullptr;
  std::atomic<size_t> next_ioc_{0};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::shared_ptr<Gate> gate_;
  base::Context lifetime_ = base::Context::Background();
  base::CancelFunc stop_lifetime_;
  std::atomic<bool> stopping_{false};

  std::mutex conns_mu_;
  std::condition_variable conns_cv_;
  std::unordered_map<Conn*, std::weak_ptr<Conn>> conns_;
};

struct Engine::Conn {
  Conn(Engine& e, tcp::socket s)
      : engine(e), strand(s.get_executor()), stream(std::make_unique<PlainStream>(std::move(s))) {
    lowest = &stream->Socket();
  }
  Engine& engine;
  asio::any_io_executor strand;
  std::unique_ptr<ByteStream> stream;
  tcp::socket* lowest;
  std::string client;       // ip:port
  std::string client_host;  // ip
  bool network = true;
  Phase phase = Phase::kWaiting;
  bool killed = false;
  bool linger = false;  // a request body was left unread
  Interrupt* interrupt = nullptr;

  void CloseSocket() {
    error_code ec;
    lowest->close(ec);
  }
  void CancelSocket() {
    error_code ec;
    lowest->cancel(ec);
  }
  void Kill() {
    killed = true;
    if (interrupt != nullptr) interrupt->Fire();
    CloseSocket();
  }
  void OnStop() {
    if (phase == Phase::kTunnel) {
      Kill();
    } else if (phase == Phase::kWaiting) {
      CloseSocket();
    }
  }
};

// One exchange's view of its client connection.
struct Engine::ClientSide {
  ClientSide(std::shared_ptr<Conn> c, beast::flat_buffer& b)
      : conn(std::move(c)), buf(b), watch_done(conn->strand) {
    conn->interrupt = &interrupt;
  }
  ~ClientSide() {
    if (conn->interrupt == &interrupt) conn->interrupt = nullptr;
  }
  std::shared_ptr<Conn> conn;
  beast::flat_buffer& buf;
  Interrupt interrupt;
  bool watch_started = false;
  bool watching = false;
  bool watch_stop = false;
  Event watch_done;
};

struct Engine::Incoming {
  std::string method;
  Target url;
  std::string host;
  std::string proto;
  unsigned version = 11;
  Header headers;
  BodySource* body = nullptr;
  std::unique_ptr<BodySource> replaced;
  int64_t length = 0;
  bool expect_continue = false;
};

Engine::Engine(Options o)
    : opts_(std::move(o)),
      plain_pool_(opts_.timeouts.pool_idle),
      guarded_pool_(opts_.timeouts.pool_idle) {
  if (opts_.max_inline_body < 1) opts_.max_inline_body = capture::kDefaultInlineLimit;
  if (opts_.max_stored_body < opts_.max_inline_body) {
    opts_.max_stored_body = capture::kDefaultStoredLimit;
  }
  if (!opts_.stages || !opts_.pause) {
    opts_.stages = nullptr;
    opts_.pause = nullptr;
  }
  if (!opts_.resolver) opts_.resolver = std::make_shared<SystemResolver>();
  if (!opts_.interface_lister) opts_.interface_lister = SystemInterfaceAddresses;
  guard_ = std::make_unique<Guard>(opts_.resolver, opts_.interface_lister,
                                   [this](base::Context ctx, std::string address) {
                                     return PlainDial(std::move(ctx), std::move(address));
                                   });

  SSL_CTX* h = client_tls_.native_handle();
  SSL_CTX_set_min_proto_version(h, TLS1_2_VERSION);
  SSL_CTX_set_verify(h, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(h, SSL_MODE_RELEASE_BUFFERS);
  if (opts_.upstream_tls && !opts_.upstream_tls->root_certificates_pem.empty()) {
    X509_STORE* store = X509_STORE_new();
    const std::string& pem = opts_.upstream_tls->root_certificates_pem;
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
      client_tls_error_ = OtherError("в настройках TLS нет ни одного сертификата");
    }
  } else if (SSL_CTX_set_default_verify_paths(h) != 1) {
    ERR_clear_error();
  }
}

Engine::~Engine() {
  auto st = Stop(base::Context::Background());
  (void)st;
}

std::string Engine::Address() const {
  return opts_.address.find(':') != std::string::npos
             ? fmt::format("[{}]:{}", opts_.address, opts_.port)
             : fmt::format("{}:{}", opts_.address, opts_.port);
}

int Engine::BoundPort() const {
  std::lock_guard lock(mu_);
  return bound_port_;
}

bool Engine::IsRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

base::Time Engine::StartedAt() const {
  std::lock_guard lock(mu_);
  return started_at_;
}

base::Result<tcp::endpoint> Engine::ListenEndpoint() const {
  if (opts_.port < 0 || opts_.port > 65535) {
    return base::Fail(base::Errorf("недопустимый порт {}", opts_.port));
  }
  auto port = static_cast<uint16_t>(opts_.port);
  const std::string& a = opts_.address;
  if (a.empty() || a == "0.0.0.0" || a == "::") {
    // The wildcard listens on both families where IPv6 exists.
    error_code ec;
    tcp::socket probe(asio::system_executor{});
    probe.open(tcp::v6(), ec);
    if (!ec) return tcp::endpoint(tcp::v6(), port);
    return tcp::endpoint(tcp::v4(), port);
  }
  if (auto ip = ParseIp(a)) return tcp::endpoint(*ip, port);
  auto addrs = LookupListenHost(a);
  if (!addrs) return base::Fail(addrs.error());
  if (addrs->empty()) return base::Fail(NoSuchHost(a));
  return tcp::endpoint(addrs->front(), port);
}

base::Status Engine::Start(const base::Context& ctx) {
  std::lock_guard life(lifecycle_);
  {
    std::lock_guard lock(mu_);
    if (running_) return base::Ok();
  }
  TearDown();
  const std::string address = Address();
  auto ep = ListenEndpoint();
  if (!ep) return base::Fail(base::Wrapf(ep.error(), "занять адрес {}", address));

  int threads = opts_.io_threads;
  if (threads <= 0) {
    threads = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  }
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  for (int i = 0; i < threads; ++i) iocs.push_back(std::make_unique<asio::io_context>(1));
  auto acc = std::make_unique<tcp::acceptor>(iocs.front()->get_executor());
  auto listen_error = [&](std::string_view op, const error_code& ec) {
    base::Error cause = base::Errorf("listen tcp {}: {}: {}", address, op, ErrorCodeText(ec));
    return base::Wrapf(
        cause, "адрес {} занят другой программой — выберите другой порт в настройках", address);
  };
  error_code ec;
  acc->open(ep->protocol(), ec);
  if (ec) return base::Fail(listen_error("socket", ec));
  if (ep->address().is_v6() && ep->address().is_unspecified()) {
    acc->set_option(asio::ip::v6_only(false), ec);
  }
  acc->set_option(asio::socket_base::reuse_address(true), ec);
  acc->bind(*ep, ec);
  if (ec) return base::Fail(listen_error("bind", ec));
  acc->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Fail(listen_error("listen", ec));
  int bound = acc->local_endpoint(ec).port();

  auto [lifetime, cancel] = base::Context::WithCancel(base::Context::WithoutCancel(ctx));
  lifetime_ = lifetime;
  stop_lifetime_ = cancel;
  gate_ = std::make_shared<Gate>();
  stopping_ = false;
  plain_pool_.Reopen();
  guarded_pool_.Reopen();
  iocs_ = std::move(iocs);
  ioc_ = iocs_.front().get();
  acceptor_ = std::move(acc);
  for (auto& io : iocs_) {
    work_.emplace_back(io->get_executor());
    threads_.emplace_back([ctx = io.get()] { ctx->run(); });
  }
  {
    std::lock_guard lock(mu_);
    running_ = true;
    started_at_ = base::Time::Now();
    bound_port_ = bound;
  }
  asio::co_spawn(acceptor_->get_executor(), AcceptLoop(), asio::detached);
  asio::co_spawn(*ioc_, SweepLoop(), asio::detached);
  Log(LogLevel::kInfo, "прокси запущен", {{"address", address}});
  return base::Ok();
}

void Engine::Register(const std::shared_ptr<Conn>& c) {
  std::lock_guard lock(conns_mu_);
  conns_[c.get()] = c;
}

void Engine::Unregister(Conn* c) {
  std::lock_guard lock(conns_mu_);
  conns_.erase(c);
  if (conns_.empty()) conns_cv_.notify_all();
}

void Engine::Broadcast(void (*fn)(Conn&)) {
  std::vector<std::shared_ptr<Conn>> list;
  {
    std::lock_guard lock(conns_mu_);
    for (auto& [p, weak] : conns_) {
      if (auto c = weak.lock()) list.push_back(std::move(c));
    }
  }
  for (auto& c : list) {
    asio::post(c->strand, [c, fn] { fn(*c); });
  }
}

bool Engine::WaitConns(const base::Context& ctx, Clock::time_point until) {
  std::unique_lock lock(conns_mu_);
  while (!conns_.empty()) {
    if (Clock::now() >= until || ctx.Done()) return false;
    conns_cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

void Engine::TearDown() {
  if (!ioc_) return;
  plain_pool_.CloseAll(true);
  guarded_pool_.CloseAll(true);
  work_.clear();
  for (auto& io : iocs_) io->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  if (gate_) {
    std::lock_guard lock(gate_->mu);
    gate_->open = false;
  }
  acceptor_.reset();
  iocs_.clear();
  ioc_ = nullptr;
  std::lock_guard lock(conns_mu_);
  conns_.clear();
}

base::Status Engine::Stop(const base::Context& ctx) {
  std::lock_guard life(lifecycle_);
  if (!ioc_) return base::Ok();
  {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  stopping_ = true;
  if (stop_lifetime_) stop_lifetime_();
  asio::post(acceptor_->get_executor(), [acc = acceptor_.get()] {
    error_code ec;
    acc->close(ec);
  });
  Broadcast([](Conn& c) { c.OnStop(); });
  auto until = Clock::now() + opts_.timeouts.stop_grace;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  if (!WaitConns(ctx, until)) {
    Broadcast([](Conn& c) { c.Kill(); });
    WaitConns(base::Context::Background(), Clock::now() + std::chrono::seconds(5));
  }
  TearDown();
  Log(LogLevel::kInfo, "прокси остановлен");
  return base::Ok();
}

asio::awaitable<void> Engine::AcceptLoop() {
  for (;;) {
    asio::io_context& target = *iocs_[next_ioc_++ % iocs_.size()];
    auto [ec, sock] = co_await acceptor_->async_accept(target, kUse);
    if (ec) {
      if (stopping_ || ec == asio::error::operation_aborted) break;
      int v = ec.value();
      if (ec.category() == boost::system::system_category() &&
          (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM || v == ECONNABORTED ||
           v == EPROTO || v == EPERM || v == EINTR)) {
        asio::steady_timer t(acceptor_->get_executor(), std::chrono::milliseconds(50));
        auto [wec] = co_await t.async_wait(kUse);
        (void)wec;
        continue;
      }
      Log(LogLevel::kError, "прокси остановлен с ошибкой", {{"error", ErrorCodeText(ec)}});
      break;
    }
    error_code rec;
    auto ep = sock.remote_endpoint(rec);
    if (rec || stopping_) {
      sock.close(rec);
      continue;
    }
    tcp::socket accepted(std::move(sock));
    accepted.set_option(tcp::no_delay(true), rec);
    SetKeepAlive(accepted, 15);
    auto c = std::make_shared<Conn>(*this, std::move(accepted));
    c->client = JoinAddress(ep);
    c->client_host = Unmap(ep.address()).to_string();
    c->network = !IsLocalClient(c->client);
    Register(c);
    asio::co_spawn(c->strand, ServeConn(c), asio::detached);
  }
  std::lock_guard lock(mu_);
  running_ = false;
}

asio::awaitable<void> Engine::SweepLoop() {
  asio::steady_timer t(*ioc_);
  Millis period = std::max(Millis(100), std::min(Millis(10'000), opts_.timeouts.pool_idle / 2));
  while (!stopping_) {
    t.expires_after(period);
    auto [ec] = co_await t.async_wait(kUse);
    if (ec) break;
    plain_pool_.Sweep();
    guarded_pool_.Sweep();
  }
}

// ---- The listener's connections ------------------------------------------------------------

asio::awaitable<void> Engine::ServeConn(std::shared_ptr<Conn> c) {
  struct Unreg {
    Engine* e;
    Conn* c;
    ~Unreg() { e->Unregister(c); }
  } unreg{this, c.get()};
  beast::flat_buffer buf;
  std::optional<RequestParser> parser;
  bool first = true;
  for (;;) {
    if (stopping_ || c->killed) break;
    c->phase = Phase::kWaiting;
    if (!first && buf.size() == 0) {
      buf.shrink_to_fit();
      Deadline idle(c->strand, opts_.timeouts.idle, [c] { c->CancelSocket(); });
      auto mb = buf.prepare(1024);
      auto [ec, n] = co_await c->stream->async_read_some(mb, kUse);
      if (ec) break;
      buf.commit(n);
    }
    first = false;
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(kMaxHead));
    parser->body_limit(boost::none);
    {
      Deadline head(c->strand, opts_.timeouts.read_head, [c] { c->CancelSocket(); });
      auto [ec, n] = co_await http::async_read_header(*c->stream, buf, *parser, kUse);
      if (ec) {
        std::string reply;
        if (ec == http::error::header_limit) {
          reply =
              PlainTextReply(431, "431 Request Header Fields Too Large", "Connection: close\r\n");
        } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
          reply = PlainTextReply(400, "400 Bad Request", "Connection: close\r\n");
        }
        if (!reply.empty() && !head.Expired()) {
          auto r = co_await WriteAll(*c->stream, reply);
          (void)r;
        }
        break;
      }
    }
    if (stopping_ || c->killed) break;
    c->phase = Phase::kActive;
    bool keep = co_await HandleRequest(c, buf, *parser);
    if (!keep || c->phase == Phase::kTunnel) break;
  }
  if (c->linger && !c->killed && c->phase != Phase::kTunnel) co_await LingerClose(c);
  c->CloseSocket();
}

// After a response that left the request body unread: stop sending, take what the client
// still sends for a moment, then close, so that the response is not lost to a reset.
asio::awaitable<void> Engine::LingerClose(std::shared_ptr<Conn> c) {
  error_code ec;
  c->lowest->shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  Deadline d(c->strand, Millis(500), [c] { c->CancelSocket(); });
  CopyBuffer scratch;
  size_t total = 0;
  while (total < 16 * kCopyBuffer) {
    auto [rec, n] =
        co_await c->lowest->async_read_some(asio::buffer(scratch.get(), kCopyBuffer), kUse);
    if (rec) break;
    total += n;
  }
}

Engine::Incoming Engine::MakeIncoming(RequestParser& p, Target url, std::string_view default_host) {
  auto& req = p.get();
  Incoming in;
  in.method = std::string(req.method_string());
  in.version = req.version();
  in.proto = ProtoText(req.version());
  std::string host_header;
  bool has_host = false;
  for (const auto& f : req) {
    std::string name = CanonicalHeaderName(f.name_string());
    if (name == "Host") {
      if (!has_host) host_header = std::string(f.value());
      has_host = true;
      continue;
    }
    if (name == "Transfer-Encoding") continue;
    if (name == "Content-Length" && p.chunked()) continue;
    in.headers[name].push_back(std::string(f.value()));
  }
  if (!url.host.empty()) {
    in.host = url.host;
  } else if (!host_header.empty()) {
    in.host = host_header;
  } else {
    in.host = std::string(default_host);
  }
  if (url.host.empty()) url.host = in.host;
  in.url = std::move(url);
  if (p.chunked()) {
    in.length = -1;
  } else if (auto cl = p.content_length(); cl && *cl > 0) {
    in.length = static_cast<int64_t>(*cl);
  }
  in.expect_continue = req.version() >= 11 && HasToken(in.headers.Get("Expect"), "100-continue");
  return in;
}

asio::awaitable<bool> Engine::DiscardBody(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                          RequestParser& p) {
  if (p.is_done()) co_return true;
  if (HasToken(std::string(p.get()[http::field::expect]), "100-continue")) co_return false;
  CopyBuffer scratch;
  size_t total = 0;
  while (!p.is_done()) {
    auto r = co_await ReadParsedBody(*c->stream, buf, p, asio::buffer(scratch.get(), kCopyBuffer));
    if (r.err) co_return false;
    total += r.n;
    if (total > kDiscardLimit) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> Engine::WriteOwnReply(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                            RequestParser& p, SetupReply reply) {
  bool drained = co_await DiscardBody(c, buf, p);
  auto& req = p.get();
  bool http10 = req.version() < 11;
  bool keep = drained && req.keep_alive() && !stopping_;
  std::string reason(ReasonPhrase(reply.status));
  std::string out = fmt::format("HTTP/1.{} {} {}\r\n", http10 ? 0 : 1, reply.status, reason);
  for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += fmt::format("Content-Length: {}\r\n", reply.body.size());
  if (!keep && !http10) out += "Connection: close\r\n";
  if (keep && http10) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  if (req.method() != http::verb::head) out += reply.body;
  auto [ec, n] = co_await WriteAll(*c->stream, out);
  if (!drained) c->linger = true;
  co_return keep && !ec;
}

asio::awaitable<bool> Engine::HandleRequest(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                            RequestParser& p) {
  auto& req = p.get();
  std::string method(req.method_string());
  std::string target(req.target());
  if (opts_.on_client) opts_.on_client(c->client_host);
  if (method == "CONNECT") {
    c->phase = Phase::kTunnel;
    co_await HandleConnect(c, buf, p);
    co_return false;
  }
  std::optional<Target> setup_target;
  if (target.empty() || target.front() == '/' || target == "*") {
    auto t = ParseOriginTarget(target);
    if (!t) {
      std::string reply = PlainTextReply(400, "400 Bad Request", "Connection: close\r\n");
      auto r = co_await WriteAll(*c->stream, reply);
      (void)r;
      co_return false;
    }
    setup_target = std::move(*t);
  }
  std::optional<Target> url;
  if (!setup_target) {
    auto parsed = ParseAbsoluteTarget(target);
    if (!parsed) {
      std::string reply = PlainTextReply(400, "400 Bad Request", "Connection: close\r\n");
      auto r = co_await WriteAll(*c->stream, reply);
      (void)r;
      co_return false;
    }
    if (IsSetupHost(parsed->Hostname())) {
      setup_target = std::move(*parsed);
    } else {
      url = std::move(*parsed);
    }
  }
  if (setup_target) {
    char name[256] = {};
    std::string hostname;
    if (gethostname(name, sizeof name - 1) == 0) hostname = name;
    SetupReply reply = ServeSetup(setup_target->path, opts_.certificate, hostname);
    bool keep = co_await WriteOwnReply(c, buf, p, std::move(reply));
    co_return keep;
  }
  if (guard_->Forbidden(c->client, url->host)) {
    SetupReply reply;
    reply.status = 403;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                     {"X-Content-Type-Options", "nosniff"}};
    reply.body = "Vantrell: " + ErrForbiddenTarget.Text() + "\n";
    bool keep = co_await WriteOwnReply(c, buf, p, std::move(reply));
    co_return keep;
  }
  bool intercepted = !opts_.intercept || opts_.intercept(url->Hostname());
  if (IsWebSocketUpgrade(req)) {
    c->phase = Phase::kTunnel;
    co_await PassThroughStream(c, buf, p, *url);
    co_return false;
  }
  std::string scheme = url->scheme == "https" ? "https" : "http";
  Incoming in = MakeIncoming(p, std::move(*url), "");
  ClientSide cs(c, buf);
  std::unique_ptr<ClientBody> body;
  if (in.length != 0) {
    body = std::make_unique<ClientBody>(*c->stream, buf, p, in.expect_continue,
                                        [this, &cs] { StartWatch(cs); });
    in.body = body.get();
  }
  ResponseWriter w(*c->stream, ResponseWriter::Road::kAbsolute, in.method == "HEAD", req.version(),
                   req.keep_alive());
  if (!req.keep_alive() || stopping_) w.SetClose(true);
  w.WatchRequest(&p);
  ForwardResult res = co_await Forward(cs, in, scheme, intercepted, w, false);
  co_await StopWatch(cs);
  // The listener keeps a connection whose request body was read to its end.
  bool consumed = p.is_done();
  bool keep = consumed && req.keep_alive() && !w.MustClose() && !stopping_ && !c->killed &&
              !cs.interrupt.Fired();
  if (!consumed) c->linger = true;
  if (intercepted && opts_.sink) opts_.sink(std::move(res.exchange));
  co_return keep;
}

// ---- Exchanges -----------------------------------------------------------------------------

// Once the request body has been read to its end, a pending read on the client notices a
// client that goes away; bytes it reads are kept for the next request.
void Engine::StartWatch(ClientSide& cs) {
  if (cs.watch_started) return;
  cs.watch_started = true;
  if (cs.buf.size() > 0 || cs.conn->killed) return;
  cs.watching = true;
  asio::co_spawn(cs.conn->strand, WatchClient(cs.conn, &cs), asio::detached);
}

asio::awaitable<void> Engine::WatchClient(std::shared_ptr<Conn> c, ClientSide* cs) {
  auto mb = cs->buf.prepare(1024);
  auto [ec, n] = co_await c->stream->async_read_some(mb, kUse);
  if (!ec) {
    cs->buf.commit(n);
  } else if (!cs->watch_stop) {
    cs->interrupt.Fire();
  }
  cs->watching = false;
  cs->watch_done.Set();
}

asio::awaitable<void> Engine::StopWatch(ClientSide& cs) {
  if (!cs.watching) co_return;
  cs.watch_stop = true;
  cs.conn->CancelSocket();
  co_await cs.watch_done.Wait();
}

Capture Engine::NewCapture(const std::string& id, std::string_view part, bool intercepted,
                           bool spool) const {
  if (!intercepted) return Capture();
  capture::Options o;
  o.name = capture::FileName(id, part);
  o.inline_limit = opts_.max_inline_body;
  o.stored_limit = opts_.max_stored_body;
  if (spool) o.spool = opts_.spool;
  return Capture(std::move(o));
}

namespace {

void RecordRequestHead(traffic::Exchange& ex, const std::string& method, const Target& url,
                       const std::string& proto, const Header& headers) {
  ex.request.method = method;
  ex.request.url = url.ToRecord();
  ex.request.proto = proto;
  ex.request.headers = headers;
}

void RecordBody(Capture& cap, traffic::Body& body, bool& truncated, const Header& headers) {
  cap.Fill(body, truncated, headers.ContentType(), headers.Get("Content-Encoding"));
}

void EraseHeader(Header& h, std::string_view name) {
  for (auto it = h.begin(); it != h.end();) {
    it = base::AsciiEqualFold(it->first, name) ? h.erase(it) : std::next(it);
  }
}

Header ResponseHeaders(const http::response_header<>& res, bool chunked) {
  Header h;
  for (const auto& f : res) {
    std::string name = CanonicalHeaderName(f.name_string());
    if (name == "Transfer-Encoding") continue;
    if (name == "Content-Length" && chunked) continue;
    h[name].push_back(std::string(f.value()));
  }
  return h;
}

int64_t DeclaredLength(const Header& h) {
  std::string v = h.Get("Content-Length");
  auto t = base::TrimSpace(v);
  int64_t n = -1;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || n < 0) return -1;
  return n;
}

bool Replayable(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

}  // namespace

asio::awaitable<base::Status> Engine::FinishResponse(ClientSide& cs, ResponseWriter& w,
                                                     bool tunnel) {
  Deadline d;
  if (tunnel) {
    auto c = cs.conn;
    d = Deadline(c->strand, opts_.timeouts.tunnel_finish, [c] { c->CloseSocket(); });
  }
  auto st = co_await w.Finish();
  co_return st;
}

asio::awaitable<void> Engine::ReplyPlain(ClientSide& cs, ResponseWriter& w, int status,
                                         std::string text, bool tunnel) {
  Header h;
  h["Content-Type"] = {"text/plain; charset=utf-8"};
  h["X-Content-Type-Options"] = {"nosniff"};
  h["Content-Length"] = {std::to_string(text.size() + 1)};
  text.push_back('\n');
  auto hs = co_await w.WriteHead(status, h);
  (void)hs;
  auto ws = co_await w.Write(text);
  (void)ws;
  auto fs = co_await FinishResponse(cs, w, tunnel);
  (void)fs;
}

asio::awaitable<void> Engine::AbortExchange(ClientSide& cs, ResponseWriter& w,
                                            std::string_view stage, Clock::time_point start,
                                            nanoseconds paused, traffic::Exchange& ex,
                                            bool tunnel) {
  std::string message = stage == kPauseRequest ? "запрос прерван на точке останова"
                                               : "ответ прерван на точке останова";
  ex.state = std::string(traffic::kStateFailed);
  ex.intervention = std::string(traffic::kInterventionAborted);
  ex.failure = traffic::Failure{std::string(traffic::kStageBreakpoint), message};
  ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start) - paused;
  std::string text = "Vantrell: " + message;
  co_await ReplyPlain(cs, w, 502, std::move(text), tunnel);
}

asio::awaitable<Engine::ForwardResult> Engine::Forward(ClientSide& cs, Incoming& in,
                                                       std::string scheme, bool intercepted,
                                                       ResponseWriter& w, bool tunnel) {
  const auto start = Clock::now();
  ForwardResult res;
  traffic::Exchange& ex = res.exchange;
  ex.id = base::NewUuid();
  ex.origin = std::string(traffic::kOriginProxy);
  ex.scheme = scheme;
  ex.state = std::string(traffic::kStatePending);
  ex.client.address = cs.conn->client;
  ex.started_at = base::Time::Now();
  RecordRequestHead(ex, in.method, in.url, in.proto, in.headers);

  Stages stages;
  if (intercepted && opts_.stages) {
    stages = opts_.stages(in.method, in.url.Hostname(), in.url.EscapedPath());
  }
  nanoseconds paused{0};
  if (in.body == nullptr) StartWatch(cs);

  if (stages.request) {
    ex.intervention = std::string(traffic::kInterventionPaused);
    auto [abort, waited] = co_await PauseRequest(cs, in, ex.id);
    paused += waited;
    if (abort) {
      co_await AbortExchange(cs, w, kPauseRequest, start, paused, ex, tunnel);
      res.reusable = false;
      co_return res;
    }
    RecordRequestHead(ex, in.method, in.url, in.proto, in.headers);
  }

  Capture req_cap = NewCapture(ex.id, "request", intercepted, true);
  std::optional<CapturedBody> captured;
  if (in.body != nullptr) captured.emplace(cs.conn->strand, in.body, &req_cap);

  if (intercepted && opts_.respond) {
    std::optional<Stub> stub = opts_.respond(in.method, in.url.Hostname(), in.url.EscapedPath());
    if (stub) {
      co_await ServeStub(cs, in, ex, req_cap, captured ? &*captured : nullptr, std::move(*stub), w,
                         start, tunnel);
      res.reusable = captured ? captured->Finish() : true;
      co_return res;
    }
  }

  OutRequest out;
  out.method = in.method;
  out.url = in.url;
  out.host = in.host;
  ForwardHeaders(out.headers, in.headers);
  out.body = captured ? &*captured : nullptr;
  out.length = in.length;
  out.expect_continue = in.expect_continue && out.body != nullptr;
  bool guarded = cs.conn->network;
  auto sent = co_await Send(cs.conn->client, out, cs.interrupt);
  bool reusable = true;
  if (captured) reusable = co_await captured->Settle(opts_.timeouts.settle);
  RecordBody(req_cap, ex.request.body, ex.request.truncated, ex.request.headers);

  if (!sent) {
    std::string text = DescribeUpstreamError(sent.error());
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(traffic::kStageUpstream), text};
    ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
    co_await ReplyPlain(cs, w, 502, text, tunnel);
    res.reusable = false;
    co_return res;
  }
  std::unique_ptr<Roundtrip> rt = std::move(*sent);
  if (rt->invalid_status || rt->status < 100 || rt->status > 999) {
    std::string text = fmt::format("сервер вернул недопустимый код ответа {}", rt->status);
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(traffic::kStageUpstream), text};
    ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
    co_await FinishRoundtrip(&cs, std::move(rt), false, guarded);
    co_await ReplyPlain(cs, w, 502, text, tunnel);
    res.reusable = false;
    co_return res;
  }
  ex.timing.time_to_first_byte =
      std::chrono::duration_cast<nanoseconds>(Clock::now() - start) - paused;

  int status = rt->status;
  const auto& head = rt->parser->get();
  Header headers = ResponseHeaders(head, rt->parser->chunked());
  std::string proto = ProtoText(head.version());
  UpstreamBody upstream_body(*rt);
  BodySource* body = &upstream_body;
  std::unique_ptr<BodySource> replaced;

  if (stages.response) {
    ex.intervention = std::string(traffic::kInterventionPaused);
    auto [abort, waited] = co_await PauseResponse(cs, in, ex.id, status, headers, body, replaced);
    paused += waited;
    if (abort) {
      co_await FinishRoundtrip(&cs, std::move(rt), false, guarded);
      co_await AbortExchange(cs, w, kPauseResponse, start, paused, ex, tunnel);
      res.reusable = false;
      co_return res;
    }
  }

  traffic::Response response;
  response.status_code = status;
  response.proto = proto;
  response.headers = headers;
  Capture resp_cap = NewCapture(ex.id, "response", intercepted, true);
  Header wire;
  ForwardHeaders(wire, headers);
  w.SetClose(!reusable);
  auto hs = co_await w.WriteHead(status, wire);
  (void)hs;

  bool clean = false;
  std::optional<base::Error> copy_error;
  {
    CopyBuffer chunk;
    for (;;) {
      auto r = co_await body->Read(asio::buffer(chunk.get(), kCopyBuffer));
      if (r.err) {
        copy_error = *r.err;
        break;
      }
      if (r.eof) {
        clean = true;
        break;
      }
      std::string_view data(chunk.get(), r.n);
      resp_cap.Write(data);
      auto st = co_await w.Write(data);
      if (!st) {
        copy_error = st.error();
        break;
      }
    }
  }
  if (!copy_error) {
    auto st = co_await FinishResponse(cs, w, tunnel);
    if (!st) copy_error = st.error();
  }
  if (copy_error) {
    co_await w.Abandon();
    ex.state = std::string(traffic::kStateFailed);
    ex.failure =
        traffic::Failure{std::string(traffic::kStageBody), DescribeUpstreamError(*copy_error)};
    reusable = false;
  } else {
    ex.state = std::string(traffic::kStateCompleted);
  }
  RecordBody(resp_cap, response.body, response.truncated, response.headers);
  ex.response = std::move(response);
  ex.timing.total = std::chrono::duration_cast<nanoseconds>(Clock::now() - start) - paused;
  co_await FinishRoundtrip(&cs, std::move(rt), clean && !copy_error, guarded);
  res.reusable = reusable;
  co_return res;
}

asio::awaitable<bool> Engine::WaitDelay(ClientSide& cs, Millis d) {
  if (d.count() <= 0) co_return true;
  if (cs.interrupt.Fired()) co_return false;
  asio::steady_timer t(cs.conn->strand, d);
  auto hook = cs.interrupt.OnFire([&t] { t.cancel(); });
  auto [ec] = co_await t.async_wait(kUse);
  (void)ec;
  co_return !cs.interrupt.Fired();
}

asio::awaitable<void> Engine::ServeStub(ClientSide& cs, Incoming& in, traffic::Exchange& ex,
                                        Capture& req_cap, CapturedBody* captured, Stub stub,
                                        ResponseWriter& w, Clock::time_point start, bool tunnel) {
  auto since_start = [start] {
    return std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
  };
  CopyBuffer chunk;
  if (captured != nullptr) {
    int64_t total = 0;
    while (total < kStubDiscardLimit) {
      size_t room = static_cast<size_t>(std::min<int64_t>(kCopyBuffer, kStubDiscardLimit - total));
      auto r = co_await captured->Read(asio::buffer(chunk.get(), room));
      if (r.err || r.eof) break;
      total += static_cast<int64_t>(r.n);
    }
    captured->Finish();
  }
  RecordBody(req_cap, ex.request.body, ex.request.truncated, ex.request.headers);
  ex.mock = traffic::MockRef{stub.id, stub.name};

  bool waited = co_await WaitDelay(cs, stub.delay);
  if (!waited) {
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(traffic::kStageMock),
                                  "клиент закрыл соединение, не дождавшись ответа мока"};
    ex.timing.total = since_start();
    w.SetClose(true);
    co_return;
  }

  OpenedBody opened;
  if (!BodyForbidden(stub.status) && stub.open) {
    auto r = stub.open();
    if (!r) {
      ex.state = std::string(traffic::kStateFailed);
      ex.failure = traffic::Failure{std::string(traffic::kStageMock),
                                    "не удалось прочитать файл тела мока: " + r.error().Text()};
      ex.timing.total = since_start();
      std::string text = "Vantrell: файл тела мока недоступен";
      co_await ReplyPlain(cs, w, 500, std::move(text), tunnel);
      co_return;
    }
    opened = std::move(*r);
  }
  Header headers;
  for (const auto& h : stub.headers) headers[CanonicalHeaderName(h.name)].push_back(h.value);
  EraseHeader(headers, "Content-Encoding");
  EraseHeader(headers, "Transfer-Encoding");
  EraseHeader(headers, "Content-Length");
  if (!BodyForbidden(stub.status)) headers["Content-Length"] = {std::to_string(opened.size)};

  ex.timing.time_to_first_byte = since_start();
  Capture resp_cap = NewCapture(ex.id, "response", true, false);
  auto hs = co_await w.WriteHead(stub.status, headers);
  (void)hs;
  bool failed = false;
  if (in.method != "HEAD" && !BodyForbidden(stub.status) && opened.body) {
    for (;;) {
      auto r = opened.body->Read(chunk.get(), kCopyBuffer);
      if (!r) {
        failed = true;
        break;
      }
      if (*r == 0) break;
      std::string_view data(chunk.get(), *r);
      resp_cap.Write(data);
      auto st = co_await w.Write(data);
      if (!st) {
        failed = true;
        break;
      }
    }
  }
  if (!failed) {
    auto st = co_await FinishResponse(cs, w, tunnel);
    failed = !st;
  }
  if (failed) {
    ex.state = std::string(traffic::kStateFailed);
    ex.failure = traffic::Failure{std::string(traffic::kStageMock),
                                  "не удалось передать ответ мока клиенту"};
  } else {
    ex.state = std::string(traffic::kStateCompleted);
  }
  traffic::Response response;
  response.status_code = stub.status;
  response.proto = "HTTP/1.1";
  response.headers = headers;
  resp_cap.Fill(response.body, response.truncated, headers.ContentType(), "");
  ex.response = std::move(response);
  ex.timing.total = since_start();
}

asio::awaitable<Decision> Engine::CallPause(ClientSide& cs, Paused p) {
  struct Wait {
    explicit Wait(const asio::any_io_executor& ex) : ev(ex) {}
    Event ev;
    std::optional<Decision> decision;
  };
  auto wait = std::make_shared<Wait>(cs.conn->strand);
  // The hook's context ends with the exchange's interrupt: the client leaving or the
  // connection being closed; it keeps the values of the start context.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::WithoutCancel(lifetime_));
  base::CancelFunc cancel_fn = cancel;
  auto hook = cs.interrupt.OnFire([cancel_fn, wait] {
    cancel_fn();
    wait->ev.Set();
  });
  if (!cs.interrupt.Fired()) {
    auto strand = cs.conn->strand;
    auto gate = gate_;
    opts_.pause(ctx, std::move(p), [wait, strand, gate](Decision d) {
      std::lock_guard lock(gate->mu);
      if (!gate->open) return;
      asio::post(strand, [wait, d = std::move(d)]() mutable {
        if (!wait->decision) wait->decision = std::move(d);
        wait->ev.Set();
      });
    });
    co_await wait->ev.Wait();
  }
  cancel_fn();
  if (cs.interrupt.Fired() || !wait->decision) {
    Decision abort;
    abort.abort = true;
    co_return abort;
  }
  co_return std::move(*wait->decision);
}

asio::awaitable<std::pair<bool, nanoseconds>> Engine::PauseRequest(ClientSide& cs, Incoming& in,
                                                                   std::string id) {
  auto [head, complete] = co_await ReadHead(in.body);
  bool editable = complete && base::ValidUtf8(head) && in.headers.Get("Content-Encoding").empty();
  Paused p;
  p.exchange_id = id;
  p.stage = std::string(kPauseRequest);
  p.method = in.method;
  p.url = in.url.String();
  p.headers = in.headers;
  if (editable) p.body = head;
  p.body_editable = editable;
  p.body_size = complete ? static_cast<int64_t>(head.size()) : (in.length >= 0 ? in.length : -1);
  auto t0 = Clock::now();
  Decision d = co_await CallPause(cs, std::move(p));
  auto waited = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
  if (d.abort) co_return std::make_pair(true, waited);
  if (!d.method.empty()) in.method = d.method;
  if (!d.url.empty()) {
    if (auto u = ParseEditedUrl(d.url)) {
      in.url = std::move(*u);
      in.host = in.url.host;
    }
  }
  if (d.headers) in.headers = *d.headers;
  if (editable && d.body_changed) {
    in.length = static_cast<int64_t>(d.body.size());
    EraseHeader(in.headers, "Content-Length");
    EraseHeader(in.headers, "Transfer-Encoding");
    in.headers["Content-Length"] = {std::to_string(d.body.size())};
    if (d.body.empty()) {
      in.body = nullptr;
    } else {
      in.replaced = std::make_unique<StringSource>(std::move(d.body));
      in.body = in.replaced.get();
    }
  } else if (in.body != nullptr) {
    auto prefix = std::make_unique<PrefixSource>(std::move(head), complete ? nullptr : in.body,
                                                 std::move(in.replaced));
    in.replaced = std::move(prefix);
    in.body = in.replaced.get();
  }
  co_return std::make_pair(false, waited);
}

asio::awaitable<std::pair<bool, nanoseconds>> Engine::PauseResponse(
    ClientSide& cs, Incoming& in, std::string id, int& status, Header& headers, BodySource*& body,
    std::unique_ptr<BodySource>& owned) {
  auto [head, complete] = co_await ReadHead(body);
  std::string encoding = headers.Get("Content-Encoding");
  std::string decoded;
  bool was_decoded = false;
  if (complete && capture::Decodable(encoding)) {
    auto d = capture::Decode(head, encoding, true, static_cast<int64_t>(kPauseHead));
    if (d && !d->cut) {
      decoded = std::move(d->bytes);
      was_decoded = true;
    }
  }
  const std::string& shown = was_decoded ? decoded : head;
  bool editable = complete && (was_decoded || encoding.empty()) && base::ValidUtf8(shown);
  Paused p;
  p.exchange_id = id;
  p.stage = std::string(kPauseResponse);
  p.method = in.method;
  p.url = in.url.String();
  p.status_code = status;
  p.headers = headers;
  if (editable) p.body = shown;
  p.body_editable = editable;
  p.body_size = complete ? static_cast<int64_t>(head.size()) : DeclaredLength(headers);
  auto t0 = Clock::now();
  Decision d = co_await CallPause(cs, std::move(p));
  auto waited = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
  if (d.abort) co_return std::make_pair(true, waited);
  if (d.status_code >= 100 && d.status_code <= 599) status = d.status_code;
  if (d.headers) headers = *d.headers;
  if (editable && d.body_changed) {
    EraseHeader(headers, "Content-Encoding");
    EraseHeader(headers, "Content-Length");
    headers["Content-Length"] = {std::to_string(d.body.size())};
    owned = std::make_unique<StringSource>(std::move(d.body));
  } else {
    owned = std::make_unique<PrefixSource>(std::move(head), complete ? nullptr : body, nullptr);
  }
  body = owned.get();
  co_return std::make_pair(false, waited);
}

// ---- The upstream client -------------------------------------------------------------------

// The dialler of loopback clients, and of network clients after the guard's checks: every
// resolved address in turn, each within the dial limit.
asio::awaitable<base::Result<tcp::socket>> Engine::PlainDial(base::Context ctx,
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
    auto lookup = opts_.resolver->Resolve(ctx, parts->host);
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
    Deadline d(ex, opts_.timeouts.dial, [s, &timed_out] {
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

asio::awaitable<base::Result<std::unique_ptr<UpstreamConn>>> Engine::Dial(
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
  if (client_tls_error_) co_return base::Fail(*client_tls_error_);
  auto tls = std::make_unique<TlsStream>(std::move(*connected), client_tls_);
  SSL* ssl = tls->Inner().native_handle();
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (ParseIp(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  {
    TlsStream* t = tls.get();
    Deadline d(ex, opts_.timeouts.upstream_tls, [t, &timed_out] {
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
        co_return base::Fail(OtherError(fmt::format(fmt::runtime(kTextTls), "unexpected EOF")));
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
  std::string ua = rq.headers.Get("User-Agent");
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

}  // namespace

void Engine::ArmHeadDeadline(Roundtrip& rt, const asio::any_io_executor& ex) {
  Roundtrip* p = &rt;
  rt.head_deadline = Deadline(ex, opts_.timeouts.response_head, [p] {
    p->timed_out = true;
    error_code ec;
    p->conn->stream->Socket().cancel(ec);
  });
}

asio::awaitable<void> Engine::WriteBody(std::shared_ptr<BodyWrite> w) {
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

asio::awaitable<base::Status> Engine::ReadResponseHead(Roundtrip& rt, bool head_request) {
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
      auto mb = buf.prepare(4096);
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
    auto [ec, n] = co_await http::async_read_header(*rt.conn->stream, buf, *rt.parser, kUse);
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

asio::awaitable<base::Result<std::unique_ptr<Roundtrip>>> Engine::Send(std::string client,
                                                                       OutRequest& rq,
                                                                       Interrupt& in) {
  if (auto st = CheckRequest(rq); !st) co_return base::Fail(st.error());
  const bool guarded = !IsLocalClient(client);
  auto ex = co_await asio::this_coro::executor;
  std::string hostname = rq.url.Hostname();
  std::string port = rq.url.Port();
  if (port.empty()) port = rq.url.scheme == "https" ? "443" : "80";
  std::string key = rq.url.scheme + "://" + JoinHostPort(hostname, port);
  std::string head = BuildRequestHead(rq);
  Pool& pool = guarded ? guarded_pool_ : plain_pool_;

  for (int attempt = 0;; ++attempt) {
    auto rt = std::make_unique<Roundtrip>();
    // A retry always takes a fresh connection.
    if (attempt == 0) rt->conn = pool.Take(key);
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

    auto [wec, wn] = co_await WriteAll(*rt->conn->stream, head);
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
      w->on_written = [this, p, ex] {
        if (!p->head_done) ArmHeadDeadline(*p, ex);
      };
      if (w->wait_go) {
        rt->continue_deadline = Deadline(ex, opts_.timeouts.expect_continue, [w] { w->go.Set(); });
      }
      rt->writer = w;
      asio::co_spawn(ex, WriteBody(w), asio::detached);
    } else {
      ArmHeadDeadline(*rt, ex);
    }
    auto st = co_await ReadResponseHead(*rt, rq.method == "HEAD");
    rt->head_done = true;
    rt->head_deadline.Cancel();
    rt->continue_deadline.Cancel();
    if (rt->writer && !rt->writer->go.IsSet()) {
      rt->writer->skip = true;
      rt->writer->go.Set();
    }
    if (!st) {
      bool got_bytes = rt->conn->buf.size() > 0;
      bool retry = may_retry && !rt->canceled && !rt->timed_out && !got_bytes &&
                   rq.body == nullptr && Replayable(rq.method);
      co_await FinishRoundtrip(nullptr, std::move(rt), false, guarded);
      if (retry) continue;
      co_return base::Fail(st.error());
    }
    co_return rt;
  }
}

asio::awaitable<void> Engine::FinishRoundtrip(ClientSide* cs, std::unique_ptr<Roundtrip> rt,
                                              bool clean, bool guarded) {
  if (!rt) co_return;
  rt->hook.Reset();
  rt->head_deadline.Cancel();
  rt->continue_deadline.Cancel();
  if (rt->writer && !rt->writer->done.IsSet()) {
    // The request body is still on its way: stop it where it waits.
    clean = false;
    error_code ec;
    rt->conn->stream->Socket().close(ec);
    if (cs != nullptr) cs->conn->CancelSocket();
    if (!rt->writer->go.IsSet()) {
      rt->writer->skip = true;
      rt->writer->go.Set();
    }
    co_await rt->writer->done.Wait();
  }
  bool reusable = clean && !rt->canceled && !rt->timed_out && !rt->invalid_status && rt->parser &&
                  rt->parser->is_done() && rt->parser->keep_alive() && !rt->parser->need_eof() &&
                  (!rt->writer || (rt->writer->ok && !rt->writer->skip)) &&
                  rt->conn->buf.size() == 0;
  if (reusable) {
    rt->conn->reused = false;
    rt->conn->buf.shrink_to_fit();
    (guarded ? guarded_pool_ : plain_pool_).Put(std::move(rt->conn));
  }
}

// ---- Tunnels and relays --------------------------------------------------------------------

asio::awaitable<void> Engine::HandleConnect(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                            RequestParser& p) {
  std::string target(p.get().target());
  if (guard_->Forbidden(c->client, target)) {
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
  base::Result<platform::certs::LeafPtr> leaf =
      opts_.issuer
          ? opts_.issuer->For(host)
          : base::Result<platform::certs::LeafPtr>(base::Fail("не задан выпускающий сертификаты"));
  if (!leaf) {
    Log(LogLevel::kError, "выпуск сертификата", {{"host", host}, {"error", leaf.error().Text()}});
    co_return;
  }
  SSL_CTX* handle = (*leaf)->ServerContext();
  SSL_CTX_up_ref(handle);
  ssl::context server_ctx(handle);
  auto& plain = static_cast<PlainStream&>(*c->stream);
  auto tls = std::make_unique<TunnelStream>(std::move(plain.Inner()), server_ctx);
  SSL_set_mode(tls->Inner().native_handle(), SSL_MODE_RELEASE_BUFFERS);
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
  co_await ServeTunnel(c, target);
}

asio::awaitable<void> Engine::ServeTunnel(std::shared_ptr<Conn> c, std::string default_host) {
  beast::flat_buffer buf;
  std::optional<RequestParser> parser;
  for (;;) {
    if (c->killed) co_return;
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(kMaxHead));
    parser->body_limit(boost::none);
    {
      buf.shrink_to_fit();
      Deadline d(c->strand, opts_.timeouts.tunnel_head, [c] { c->CloseSocket(); });
      auto [ec, n] = co_await http::async_read_header(*c->stream, buf, *parser, kUse);
      if (ec || d.Expired()) co_return;
    }
    auto& req = parser->get();
    std::string target(req.target());
    auto url = !target.empty() && target.front() == '/' ? ParseOriginTarget(target)
                                                        : ParseAbsoluteTarget(target);
    if (!url) co_return;
    url->scheme = "https";
    if (IsWebSocketUpgrade(req)) {
      Incoming probe = MakeIncoming(*parser, *url, default_host);
      co_await PassThroughStream(c, buf, *parser, probe.url);
      co_return;
    }
    Incoming in = MakeIncoming(*parser, std::move(*url), default_host);
    ClientSide cs(c, buf);
    std::unique_ptr<ClientBody> body;
    if (in.length != 0) {
      body = std::make_unique<ClientBody>(*c->stream, buf, *parser, in.expect_continue,
                                          [this, &cs] { StartWatch(cs); });
      in.body = body.get();
    }
    ResponseWriter w(*c->stream, ResponseWriter::Road::kTunnel, in.method == "HEAD", req.version(),
                     false);
    ForwardResult res = co_await Forward(cs, in, "https", true, w, true);
    co_await StopWatch(cs);
    bool end = !res.reusable || !req.keep_alive() || w.MustClose() || !res.exchange.response ||
               res.exchange.state == traffic::kStateFailed || cs.interrupt.Fired() || c->killed;
    if (opts_.sink) opts_.sink(std::move(res.exchange));
    if (end) co_return;
  }
}

asio::awaitable<void> Engine::RawTunnel(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                        std::string target) {
  Interrupt in;
  c->interrupt = &in;
  base::Result<std::unique_ptr<UpstreamConn>> conn = base::Fail(base::Error::New(""));
  if (auto parts = SplitHostPort(target)) {
    conn = co_await Dial(c->client, "tcp", parts->host, parts->port, in);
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

asio::awaitable<void> Engine::Copy(ByteStream* from, ByteStream* to, std::shared_ptr<Event> done,
                                   std::shared_ptr<Event> any) {
  CopyBuffer chunk;
  for (;;) {
    auto [ec, n] = co_await from->async_read_some(asio::buffer(chunk.get(), kCopyBuffer), kUse);
    if (ec) break;
    auto [wec, wn] = co_await asio::async_write(*to, asio::buffer(chunk.get(), n), kUse);
    if (wec) break;
  }
  done->Set();
  any->Set();
}

// Relays bytes both ways until either side ends; then both connections are closed.
asio::awaitable<void> Engine::Relay(std::shared_ptr<Conn> c, ByteStream* upstream) {
  auto any = std::make_shared<Event>(c->strand);
  auto out = std::make_shared<Event>(c->strand);
  auto back = std::make_shared<Event>(c->strand);
  asio::co_spawn(c->strand, Copy(c->stream.get(), upstream, out, any), asio::detached);
  asio::co_spawn(c->strand, Copy(upstream, c->stream.get(), back, any), asio::detached);
  co_await any->Wait();
  error_code ec;
  upstream->Socket().close(ec);
  c->CloseSocket();
  co_await out->Wait();
  co_await back->Wait();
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
  auto conn = co_await Dial(c->client, scheme, host, port, in);
  c->interrupt = nullptr;
  if (!conn) {
    std::string text = DescribeUpstreamError(conn.error());
    co_await RefuseStream(c, std::move(text));
    co_return;
  }
  auto& req = p.get();
  std::string head = fmt::format("{} {} {}\r\n", std::string_view(req.method_string()),
                                 url.RequestUri(), ProtoText(req.version()));
  for (const auto& f : req) {
    std::string name = CanonicalHeaderName(f.name_string());
    if (name == "Proxy-Authorization" || name == "Proxy-Connection") continue;
    head += f.name_string();
    head += ": ";
    head += f.value();
    head += "\r\n";
  }
  head += "\r\n";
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

// ---- Server --------------------------------------------------------------------------------

Server::Server(Options options) : engine_(std::make_unique<Engine>(std::move(options))) {}
Server::~Server() = default;
std::string Server::Address() const { return engine_->Address(); }
int Server::BoundPort() const { return engine_->BoundPort(); }
bool Server::IsRunning() const { return engine_->IsRunning(); }
base::Time Server::StartedAt() const { return engine_->StartedAt(); }
base::Status Server::StartContext(const base::Context& ctx) { return engine_->Start(ctx); }
base::Status Server::Start() { return engine_->Start(base::Context::Background()); }
base::Status Server::Stop(const base::Context& ctx) { return engine_->Stop(ctx); }

std::unique_ptr<Server> New(Options options) {
  return std::make_unique<Server>(std::move(options));
}

}  // namespace vantrell::proxy
