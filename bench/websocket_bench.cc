// WebSocket relaying through the proxy, with and without recording into a workspace.
//
//   websocket_bench --serve-echo PORT        a WebSocket echo server
//   websocket_bench --serve-proxy PORT DIR on|off
//                                            the proxy over a runtime whose home is DIR, with a
//                                            workspace DIR/bench open; "on" records messages;
//                                            prints the workspace database's path
//   websocket_bench --client PROXY_PORT ECHO_PORT CONNS SECONDS
//                                            CONNS clients echo 64-byte text messages through
//                                            the proxy; prints round trips/s and messages/s
//   websocket_bench --lock DB SECONDS        holds the database's write lock
//
// bench/websocket_load.sh runs them, recording off and on.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/runtime.h"
#include "internal/proxy/server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::atomic<bool> g_stop{false};

void WaitForSignal() {
  std::signal(SIGTERM, [](int) { g_stop = true; });
  std::signal(SIGINT, [](int) { g_stop = true; });
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

asio::awaitable<void> Echo(tcp::socket s) {
  websocket::stream<tcp::socket> ws(std::move(s));
  auto [aec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
  if (aec) co_return;
  beast::flat_buffer buf;
  for (;;) {
    auto [rec, n] = co_await ws.async_read(buf, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return;
    ws.text(ws.got_text());
    auto [wec, wn] = co_await ws.async_write(buf.data(), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
    buf.consume(buf.size());
  }
}

asio::awaitable<void> AcceptEcho(tcp::acceptor& acc) {
  for (;;) {
    auto [ec, s] = co_await acc.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(acc.get_executor(), Echo(std::move(s)), asio::detached);
  }
}

int ServeEcho(uint16_t port) {
  asio::io_context io;
  tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::co_spawn(io, AcceptEcho(acc), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  WaitForSignal();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}

int ServeProxy(uint16_t port, const std::string& dir, bool record) {
  namespace app = vantrell::app;
  auto getenv = [dir](std::string_view name) -> std::string {
    if (name == "HOME") return dir;
    if (name == "XDG_DATA_HOME") return dir + "/data";
    if (name == "XDG_CONFIG_HOME") return dir + "/config";
    if (name == "XDG_CACHE_HOME") return dir + "/cache";
    return "";
  };
  auto rt = app::Runtime::Bootstrap(false, {}, getenv);
  if (!rt) {
    std::fprintf(stderr, "%s\n", rt.error().Text().c_str());
    return 1;
  }
  auto ws = (*rt)->CreateWorkspace(vantrell::base::Context::Background(), dir, "bench");
  if (!ws) {
    std::fprintf(stderr, "%s\n", ws.error().Text().c_str());
    return 1;
  }
  app::Runtime& r = **rt;
  vantrell::proxy::Options o;
  o.address = "127.0.0.1";
  o.port = port;
  o.sink = [&r](vantrell::domain::traffic::Exchange ex) { r.Accept(std::move(ex)); };
  o.capture_streams = record;
  o.stream_sink = [&r](std::string_view id, vantrell::domain::traffic::Stream s) {
    r.AcceptStream(std::string(id), s);
  };
  o.message_sink = [&r](std::string_view id, std::vector<vantrell::domain::traffic::Message> m) {
    r.AcceptMessages(std::string(id), std::move(m));
  };
  auto proxy = vantrell::proxy::New(std::move(o));
  if (auto st = proxy->Start(); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("%s/.vantrell/workspace.db\n", ws->directory.c_str());
  std::fflush(stdout);
  WaitForSignal();
  (void)proxy->Stop(vantrell::base::Context::Background());
  return r.Close() ? 0 : 1;
}

int RunClients(uint16_t proxy_port, uint16_t echo_port, int conns, int seconds) {
  std::atomic<long> trips{0}, failed{0};
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < conns; ++i) {
    threads.emplace_back([&] {
      asio::io_context io;
      tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), proxy_port), ec);
      websocket::stream<tcp::socket> ws(std::move(s));
      std::string host = "127.0.0.1:" + std::to_string(echo_port);
      if (!ec) ws.handshake(host, "http://" + host + "/echo", ec);
      if (ec) {
        ++failed;
        return;
      }
      ws.text(true);
      const std::string message(64, 'm');
      beast::flat_buffer buf;
      while (std::chrono::steady_clock::now() < until) {
        ws.write(asio::buffer(message), ec);
        if (!ec) ws.read(buf, ec);
        if (ec) {
          ++failed;
          return;
        }
        buf.consume(buf.size());
        ++trips;
      }
      ws.close(websocket::close_code::normal, ec);
    });
  }
  for (auto& t : threads) t.join();
  double rate = static_cast<double>(trips) / seconds;
  std::printf("%.0f round trips/s, %.0f messages/s (%ld failed)\n", rate, 2 * rate, failed.load());
  return 0;
}

int HoldLock(const char* db, int seconds) {
  sqlite3* conn = nullptr;
  if (sqlite3_open(db, &conn) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(conn, 10000);
  if (sqlite3_exec(conn, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  std::printf("locked\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(conn);
  return 0;
}

// In process: one client's echo round trip through a proxy that does not record.
void BM_EchoRoundTrip(benchmark::State& state) {
  static uint16_t echo_port = [] {
    static asio::io_context io;
    static tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(io, AcceptEcho(acc), asio::detached);
    static std::thread t([] { io.run(); });
    return acc.local_endpoint().port();
  }();
  static auto proxy = [] {
    vantrell::proxy::Options o;
    o.address = "127.0.0.1";
    o.capture_streams = true;
    o.stream_sink = [](std::string_view, vantrell::domain::traffic::Stream) {};
    o.message_sink = [](std::string_view, std::vector<vantrell::domain::traffic::Message>) {};
    auto p = vantrell::proxy::New(std::move(o));
    (void)p->Start();
    return p;
  }();
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                          static_cast<uint16_t>(proxy->BoundPort())));
  websocket::stream<tcp::socket> ws(std::move(s));
  std::string host = "127.0.0.1:" + std::to_string(echo_port);
  ws.handshake(host, "http://" + host + "/echo");
  ws.text(true);
  const std::string message(64, 'm');
  beast::flat_buffer buf;
  for (auto _ : state) {
    ws.write(asio::buffer(message));
    ws.read(buf);
    buf.consume(buf.size());
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_EchoRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--serve-echo") == 0) {
    return ServeEcho(static_cast<uint16_t>(std::atoi(argv[2])));
  }
  if (argc >= 5 && std::strcmp(argv[1], "--serve-proxy") == 0) {
    return ServeProxy(static_cast<uint16_t>(std::atoi(argv[2])), argv[3],
                      std::strcmp(argv[4], "on") == 0);
  }
  if (argc >= 6 && std::strcmp(argv[1], "--client") == 0) {
    return RunClients(static_cast<uint16_t>(std::atoi(argv[2])),
                      static_cast<uint16_t>(std::atoi(argv[3])), std::atoi(argv[4]),
                      std::atoi(argv[5]));
  }
  if (argc >= 4 && std::strcmp(argv[1], "--lock") == 0)
    return HoldLock(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::_Exit(0);  // the shared servers are left to the end of the process
}
