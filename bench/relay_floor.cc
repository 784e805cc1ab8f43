// The least keep-alive HTTP relay that can be built on the proxy's own stack, to measure what
// that stack costs before any of the proxy's work: Asio coroutines awaited as tuples, Beast's
// request and response parsers, one io_context per I/O thread and a per-thread pool of kept
// upstream connections, as in the proxy. Everything else is left out on purpose: no checks
// of the request or its target, no capture, no deadlines, no idle watch on pooled
// connections, no guard and no error replies (a failure closes the client's connection).
// It forwards every request to the one upstream it was started with and is for load
// comparisons on loopback only (bench/proxy_load.sh).
//
//   relay_floor PORT UPSTREAM_PORT THREADS
#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// Idle upstream connections kept per thread: as many as nginx keeps in the comparison, so
// that neither redials at 64 connections.
constexpr size_t kMaxIdle = 64;

struct Upstream {
  // Beast reads as much as the buffer has room for: without room a body comes 512 bytes a
  // read.
  explicit Upstream(tcp::socket s) : socket(std::move(s)) { buf.reserve(64 * 1024); }
  tcp::socket socket;
  beast::flat_buffer buf;
};

thread_local std::vector<std::unique_ptr<Upstream>> idle;
tcp::endpoint upstream_at;

// The path of an absolute-form target ("http://host/path" gives "/path").
std::string_view OriginForm(std::string_view target) {
  size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return target;
  size_t slash = target.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
}

bool HopByHop(http::field f) {
  return f == http::field::connection || f == http::field::proxy_connection ||
         f == http::field::keep_alive || f == http::field::transfer_encoding;
}

asio::awaitable<std::unique_ptr<Upstream>> TakeUpstream() {
  if (!idle.empty()) {
    auto up = std::move(idle.back());
    idle.pop_back();
    co_return up;
  }
  tcp::socket s(co_await asio::this_coro::executor);
  auto [ec] = co_await s.async_connect(upstream_at, kUse);
  if (ec) co_return nullptr;
  s.set_option(tcp::no_delay(true), ec);
  co_return std::make_unique<Upstream>(std::move(s));
}

// A chunk-size line.
std::string ChunkSizeLine(size_t n) {
  char line[24];
  int len = std::snprintf(line, sizeof line, "%zx\r\n", n);
  return std::string(line, static_cast<size_t>(len));
}

asio::awaitable<void> Serve(tcp::socket client) {
  beast::flat_buffer buf;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    http::request_parser<http::empty_body> request;
    auto [ec, n] = co_await http::async_read_header(client, buf, request, kUse);
    if (ec || !request.is_done()) co_return;  // bodies are not relayed
    const auto& req = request.get();
    std::unique_ptr<Upstream> up = co_await TakeUpstream();
    if (!up) co_return;

    std::string head;
    head.reserve(256);
    head.append(req.method_string()).append(" ").append(OriginForm(req.target()));
    head.append(" HTTP/1.1\r\n");
    for (const auto& f : req) {
      if (HopByHop(f.name())) continue;
      head.append(f.name_string()).append(": ").append(f.value()).append("\r\n");
    }
    head.append("\r\n");
    auto [wec, wn] = co_await asio::async_write(up->socket, asio::buffer(head), kUse);
    if (wec) co_return;

    // The answer's head, then its body a buffer at a time, as the proxy streams it.
    http::response_parser<http::buffer_body> response;
    response.body_limit(boost::none);
    auto [rec, rn] = co_await http::async_read_header(up->socket, up->buf, response, kUse);
    if (rec) co_return;
    const auto& res = response.get();
    const bool chunked = response.chunked();
    std::string out;
    out.reserve(256);
    out.append("HTTP/1.1 ").append(std::to_string(res.result_int())).append(" ");
    out.append(res.reason()).append("\r\n");
    for (const auto& f : res) {
      if (HopByHop(f.name())) continue;
      out.append(f.name_string()).append(": ").append(f.value()).append("\r\n");
    }
    if (chunked) out.append("Transfer-Encoding: chunked\r\n");
    out.append("\r\n");
    std::string_view pending = out;  // the head goes out with the first part of the body
    while (!response.is_done()) {
      response.get().body().data = chunk.data();
      response.get().body().size = chunk.size();
      auto [bec, bn] = co_await http::async_read_some(up->socket, up->buf, response, kUse);
      if (bec && bec != http::error::need_buffer) co_return;
      const size_t got = chunk.size() - response.get().body().size;
      if (got == 0 && !response.is_done()) continue;
      std::string size_line;
      if (chunked && got > 0) size_line = ChunkSizeLine(got);
      std::array<asio::const_buffer, 4> bufs{
          asio::buffer(pending), asio::buffer(size_line), asio::buffer(chunk.data(), got),
          asio::buffer(chunked && got > 0 ? std::string_view("\r\n") : std::string_view())};
      auto [cec, cn] = co_await asio::async_write(client, bufs, kUse);
      if (cec) co_return;
      pending = {};
    }
    std::array<asio::const_buffer, 2> tail{
        asio::buffer(pending),
        asio::buffer(chunked ? std::string_view("0\r\n\r\n") : std::string_view())};
    if (asio::buffer_size(tail) > 0) {
      auto [cec, cn] = co_await asio::async_write(client, tail, kUse);
      if (cec) co_return;
    }
    if (res.keep_alive() && idle.size() < kMaxIdle) idle.push_back(std::move(up));
    if (!req.keep_alive()) co_return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: relay_floor PORT UPSTREAM_PORT THREADS\n");
    return 2;
  }
  const auto loopback = asio::ip::make_address("127.0.0.1");
  upstream_at = tcp::endpoint(loopback, static_cast<unsigned short>(std::atoi(argv[2])));
  const int threads = std::max(1, std::atoi(argv[3]));
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int i = 0; i < threads; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  tcp::acceptor acceptor(*contexts[0],
                         tcp::endpoint(loopback, static_cast<unsigned short>(std::atoi(argv[1]))));
  asio::co_spawn(
      *contexts[0],
      [&]() -> asio::awaitable<void> {
        for (size_t next = 0;; ++next) {
          auto& io = *contexts[next % contexts.size()];
          tcp::socket s(io);
          auto [ec] = co_await acceptor.async_accept(s, kUse);
          if (ec) continue;
          s.set_option(tcp::no_delay(true), ec);
          asio::co_spawn(io, Serve(std::move(s)), asio::detached);
        }
      },
      asio::detached);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> running;
  for (auto& io : contexts) {
    work.emplace_back(io->get_executor());
    running.emplace_back([ctx = io.get()] { ctx->run(); });
  }
  for (auto& t : running) t.join();
}
