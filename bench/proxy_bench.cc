// Proxy engine benchmarks over loopback, with a discarding sink.
//
//   proxy_bench                       the in-process Google Benchmark set below
//   proxy_bench --serve-upstream PORT a fast local upstream for load tools
//   proxy_bench --serve-proxy PORT [CA_DIR]
//                                     the proxy alone (every host intercepted, sink discards);
//                                     with CA_DIR it intercepts TLS with that authority and
//                                     trusts its upstream-ca.pem for upstreams
//   proxy_bench --serve-tls-upstream PORT DIR
//                                     a TLS upstream answering 1 KiB; writes DIR/upstream-ca.pem
//   proxy_bench --https-load PROXY_PORT UPSTREAM_PORT CA_PEM CONNS SECONDS [new]
//                                     HTTPS requests through a proxy's CONNECT tunnels, kept
//                                     alive or ("new") one tunnel per request; prints req/s
//
//   proxy_bench --connect-storm [CONNECTS] [CLIENTS]
//                                     plain keep-alive GETs on CLIENTS connections (4) while
//                                     CONNECTS tunnels (200) to new intercepted hosts open at
//                                     once; prints the GETs' p50/p99 before and during
//
// bench/proxy_load.sh drives the last two with wrk, side by side with nginx.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/certs/authority.h"
#include "internal/platform/certs/issuer.h"
#include "bench/fast_upstream.h"
#include "internal/proxy/server.h"

namespace {

std::atomic<bool> g_stop{false};

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using vantrell::proxy::Options;
using vantrell::proxy::Server;
using vantrell::bench::FastUpstream;
using vantrell::bench::ReadResponse;

size_t RssBytes() {
  std::ifstream in("/proc/self/statm");
  size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void RaiseFileLimit() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

std::unique_ptr<Server> StartProxy(uint16_t port,
                                   vantrell::platform::certs::IssuerPtr issuer = nullptr,
                                   std::string upstream_roots = "") {
  Options o;
  o.address = "127.0.0.1";
  o.port = port;
  o.sink = [](vantrell::domain::traffic::Exchange&&) {};
  o.issuer = std::move(issuer);
  if (const char* t = std::getenv("VT_PROXY_THREADS")) o.io_threads = std::atoi(t);
  // VT_PROXY_PASS=1: no host is intercepted, so nothing is captured (what capture costs).
  if (const char* pass = std::getenv("VT_PROXY_PASS"); pass && std::atoi(pass) != 0) {
    o.intercept = [](std::string_view) { return false; };
  }
  if (!upstream_roots.empty()) o.upstream_tls = vantrell::proxy::TlsSettings{upstream_roots};
  auto s = vantrell::proxy::New(std::move(o));
  auto st = s->Start();
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    std::exit(1);
  }
  return s;
}

struct Env {
  FastUpstream upstream;
  std::unique_ptr<Server> proxy = StartProxy(0);
};
Env& Shared() {
  static Env env;
  return env;
}

// Keep-alive absolute-form GETs, one connection per benchmark thread.
void BM_PlainHttp(benchmark::State& state) {
  Env& env = Shared();
  bool direct = state.range(1) == 1;
  asio::io_context io;
  tcp::socket s(io);
  uint16_t port = direct ? env.upstream.port() : static_cast<uint16_t>(env.proxy->BoundPort());
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  s.set_option(tcp::no_delay(true));
  std::string target = "/size/" + std::to_string(state.range(0));
  if (!direct) target = "http://127.0.0.1:" + std::to_string(env.upstream.port()) + target;
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string pending;
  for (auto _ : state) {
    asio::write(s, asio::buffer(req));
    if (ReadResponse(s, pending) < 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainHttp)
    ->ArgNames({"bytes", "direct"})
    ->ArgsProduct({{1024, 65536}, {0, 1}})
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime();

// ---- Intercepted HTTPS ---------------------------------------------------------------------

struct TlsEnv {
  std::string dir;
  vantrell::platform::certs::AuthorityPtr upstream_ca, proxy_ca;
  vantrell::platform::certs::LeafPtr upstream_leaf;
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  std::unique_ptr<Server> proxy;
  uint16_t upstream_port = 0;
};

// A TLS upstream over the same handler: TLS on a strand per connection.
asio::awaitable<void> ServeTls(tcp::socket raw, SSL_CTX* handle) {
  SSL_CTX_up_ref(handle);
  ssl::context ctx(handle);
  ssl::stream<tcp::socket> s(std::move(raw), ctx);
  auto [hec] =
      co_await s.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return;
  std::string buf;
  char tmp[16384];
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'x');
  for (;;) {
    while (buf.find("\r\n\r\n") == std::string::npos) {
      auto [ec, n] =
          co_await s.async_read_some(asio::buffer(tmp), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      buf.append(tmp, n);
    }
    buf.erase(0, buf.find("\r\n\r\n") + 4);
    auto [ec, n] =
        co_await asio::async_write(s, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

asio::awaitable<void> AcceptTls(tcp::acceptor& acc, SSL_CTX* handle) {
  for (;;) {
    auto [ec, s] = co_await acc.async_accept(asio::make_strand(acc.get_executor()),
                                             asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(s.get_executor(), ServeTls(tcp::socket(std::move(s)), handle), asio::detached);
  }
}

TlsEnv& SharedTls() {
  static TlsEnv* env = [] {
    auto* e = new TlsEnv;
    char tmpl[] = "/tmp/vt-bench-XXXXXX";
    e->dir = mkdtemp(tmpl);
    e->upstream_ca = *vantrell::platform::certs::Create(e->dir + "/up");
    e->proxy_ca = *vantrell::platform::certs::Create(e->dir + "/proxy");
    auto up_issuer = *vantrell::platform::certs::NewIssuer(e->upstream_ca);
    e->upstream_leaf = *up_issuer->For("localhost");
    e->acceptor = std::make_unique<tcp::acceptor>(
        *e->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    e->upstream_port = e->acceptor->local_endpoint().port();
    asio::co_spawn(*e->io, AcceptTls(*e->acceptor, e->upstream_leaf->ServerContext()),
                   asio::detached);
    for (int i = 0; i < 2; ++i) e->threads.emplace_back([e] { e->io->run(); });
    auto issuer = *vantrell::platform::certs::NewIssuer(e->proxy_ca);
    e->proxy = StartProxy(0, issuer, e->upstream_ca->CertificatePEM());
    return e;
  }();
  return *env;
}

struct TunnelClient {
  asio::io_context io;
  ssl::context ctx{ssl::context::tls_client};
  std::unique_ptr<ssl::stream<tcp::socket>> s;
  std::string pending;
  bool Open(TlsEnv& env) {
    return Open(static_cast<uint16_t>(env.proxy->BoundPort()), env.upstream_port,
                env.proxy_ca->CertificatePEM());
  }
  bool Open(uint16_t proxy_port, uint16_t upstream_port, const std::string& ca_pem) {
    ctx.add_certificate_authority(asio::buffer(ca_pem));
    ctx.set_verify_mode(ssl::verify_peer);
    s = std::make_unique<ssl::stream<tcp::socket>>(io, ctx);
    auto& raw = s->next_layer();
    boost::system::error_code cec;
    raw.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), proxy_port), cec);
    if (cec) return false;
    raw.set_option(tcp::no_delay(true));
    std::string target = "localhost:" + std::to_string(upstream_port);
    req = "GET /x HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    asio::write(raw, asio::buffer("CONNECT " + target + " HTTP/1.1\r\n\r\n"));
    char tmp[256];
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      boost::system::error_code rec;
      size_t n = raw.read_some(asio::buffer(tmp), rec);
      if (rec) return false;
      head.append(tmp, n);
    }
    SSL_set_tlsext_host_name(s->native_handle(), "localhost");
    boost::system::error_code ec;
    s->handshake(ssl::stream_base::client, ec);
    return !ec;
  }
  std::string req;
  bool Get() {
    boost::system::error_code ec;
    asio::write(*s, asio::buffer(req), ec);
    return !ec && ReadResponse(*s, pending) == 1024;
  }
};

void BM_HttpsKeepAlive(benchmark::State& state) {
  TlsEnv& env = SharedTls();
  TunnelClient c;
  if (!c.Open(env)) {
    state.SkipWithError("tunnel failed");
    return;
  }
  for (auto _ : state) {
    if (!c.Get()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpsKeepAlive)->Threads(1)->Threads(16)->UseRealTime();

void BM_HttpsNewTunnelPerRequest(benchmark::State& state) {
  TlsEnv& env = SharedTls();
  for (auto _ : state) {
    TunnelClient c;
    if (!c.Open(env) || !c.Get()) {
      state.SkipWithError("tunnel failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpsNewTunnelPerRequest)->Threads(1)->Threads(16)->UseRealTime();

// ---- Streams and idle connections ----------------------------------------------------------

void BM_Download1GiB(benchmark::State& state) {
  Env& env = Shared();
  const size_t size = size_t{1} << 30;
  size_t rss_growth = 0;
  for (auto _ : state) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                            static_cast<uint16_t>(env.proxy->BoundPort())));
    std::string req = "GET http://127.0.0.1:" + std::to_string(env.upstream.port()) + "/size/" +
                      std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    size_t before = RssBytes();
    asio::write(s, asio::buffer(req));
    std::string pending;
    if (ReadResponse(s, pending) != static_cast<long>(size)) state.SkipWithError("short");
    rss_growth = std::max(rss_growth, RssBytes() - std::min(RssBytes(), before));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["rss_growth_MiB"] = static_cast<double>(rss_growth) / (1 << 20);
}
BENCHMARK(BM_Download1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Upload1GiB(benchmark::State& state) {
  Env& env = Shared();
  const size_t size = size_t{1} << 30;
  size_t rss_growth = 0;
  std::string chunk(1 << 20, 'u');
  for (auto _ : state) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                            static_cast<uint16_t>(env.proxy->BoundPort())));
    std::string req = "POST http://127.0.0.1:" + std::to_string(env.upstream.port()) +
                      "/up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
                      "\r\n\r\n";
    size_t before = RssBytes();
    asio::write(s, asio::buffer(req));
    for (size_t sent = 0; sent < size; sent += chunk.size()) asio::write(s, asio::buffer(chunk));
    std::string pending;
    ReadResponse(s, pending);
    rss_growth = std::max(rss_growth, RssBytes() - std::min(RssBytes(), before));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["rss_growth_MiB"] = static_cast<double>(rss_growth) / (1 << 20);
}
BENCHMARK(BM_Upload1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 10000 keep-alive client connections left idle after one request each.
void BM_IdleConnections(benchmark::State& state) {
  RaiseFileLimit();
  Env& env = Shared();
  const int n = static_cast<int>(state.range(0));
  double per_conn = 0;
  for (auto _ : state) {
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> socks;
    socks.reserve(static_cast<size_t>(n));
    std::string req = "GET http://127.0.0.1:" + std::to_string(env.upstream.port()) +
                      "/size/16 HTTP/1.1\r\nHost: x\r\n\r\n";
    size_t before = RssBytes();
    for (int i = 0; i < n; ++i) {
      auto s = std::make_unique<tcp::socket>(io);
      boost::system::error_code ec;
      s->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                               static_cast<uint16_t>(env.proxy->BoundPort())),
                 ec);
      if (ec) {
        state.SkipWithError("connect failed: raise the open-file limit");
        return;
      }
      asio::write(*s, asio::buffer(req));
      std::string pending;
      ReadResponse(*s, pending);
      socks.push_back(std::move(s));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    per_conn = static_cast<double>(RssBytes() - std::min(RssBytes(), before)) / n;
  }
  state.counters["rss_per_idle_conn_KiB"] = per_conn / 1024;
}
BENCHMARK(BM_IdleConnections)
    ->Arg(10000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- New intercepted hosts next to plain traffic ---------------------------------------------

// Latencies in microseconds, sorted; the value at quantile q.
double Quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// CONNECT to a host never seen, then the TLS handshake with the proxy's fresh leaf.
bool OpenNewTunnel(uint16_t proxy_port, const std::string& host) {
  asio::io_context io;
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_none);
  ssl::stream<tcp::socket> s(io, ctx);
  boost::system::error_code ec;
  s.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), proxy_port), ec);
  if (ec) return false;
  asio::write(s.next_layer(), asio::buffer("CONNECT " + host + ":443 HTTP/1.1\r\n\r\n"), ec);
  std::string head;
  char tmp[256];
  while (!ec && head.find("\r\n\r\n") == std::string::npos) {
    size_t n = s.next_layer().read_some(asio::buffer(tmp), ec);
    head.append(tmp, n);
  }
  if (ec || head.rfind("HTTP/1.1 200", 0) != 0) return false;
  SSL_set_tlsext_host_name(s.native_handle(), host.c_str());
  s.handshake(ssl::stream_base::client, ec);
  return !ec;
}

int RunConnectStorm(int connects, int clients) {
  RaiseFileLimit();
  FastUpstream upstream;
  char tmpl[] = "/tmp/vt-storm-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto ca = vantrell::platform::certs::Create(dir + "/ca");
  if (!ca) return 1;
  auto proxy = StartProxy(0, *vantrell::platform::certs::NewIssuer(*ca));
  const auto proxy_port = static_cast<uint16_t>(proxy->BoundPort());

  std::atomic<int> phase{0};  // 0 warm-up, 1 before, 2 during, 3 done
  std::mutex mu;
  std::vector<double> before, during;
  std::vector<std::thread> plain;
  for (int i = 0; i < clients; ++i) {
    plain.emplace_back([&] {
      asio::io_context io;
      tcp::socket s(io);
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), proxy_port));
      s.set_option(tcp::no_delay(true));
      std::string req = "GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                        "/size/1024 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      std::string pending;
      std::vector<double> mine_before, mine_during;
      for (int p; (p = phase.load()) < 3;) {
        auto t0 = std::chrono::steady_clock::now();
        asio::write(s, asio::buffer(req));
        if (ReadResponse(s, pending) < 0) break;
        double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count();
        if (p == 1) mine_before.push_back(us);
        if (p == 2) mine_during.push_back(us);
      }
      std::lock_guard lock(mu);
      before.insert(before.end(), mine_before.begin(), mine_before.end());
      during.insert(during.end(), mine_during.begin(), mine_during.end());
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  phase = 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  phase = 2;
  auto t0 = std::chrono::steady_clock::now();
  std::atomic<int> opened{0};
  std::vector<std::thread> storm;
  for (int i = 0; i < connects; ++i) {
    storm.emplace_back([&, i] {
      if (OpenNewTunnel(proxy_port, "new-" + std::to_string(i) + ".storm.test")) ++opened;
    });
  }
  for (auto& t : storm) t.join();
  double storm_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  phase = 3;
  for (auto& t : plain) t.join();
  std::printf("connect storm: %d/%d tunnels to new hosts in %.0f ms\n", opened.load(), connects,
              storm_ms);
  std::printf("plain GETs before: n=%zu p50=%.0f us p99=%.0f us\n", before.size(),
              Quantile(before, 0.5), Quantile(before, 0.99));
  std::printf("plain GETs during: n=%zu p50=%.0f us p99=%.0f us\n", during.size(),
              Quantile(during, 0.5), Quantile(during, 0.99));
  std::fflush(stdout);
  std::_Exit(opened.load() == connects ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  RaiseFileLimit();
  if (argc >= 3 && std::strcmp(argv[1], "--serve-upstream") == 0) {
    FastUpstream up(static_cast<uint16_t>(std::atoi(argv[2])), 2);
    std::printf("upstream on 127.0.0.1:%u\n", up.port());
    std::fflush(stdout);
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--serve-tls-upstream") == 0) {
    std::string dir = argv[3];
    auto ca = vantrell::platform::certs::LoadOrCreate(dir + "/upstream-ca");
    if (!ca) return 1;
    std::ofstream(dir + "/upstream-ca.pem") << (*ca)->CertificatePEM();
    auto issuer = *vantrell::platform::certs::NewIssuer(*ca);
    auto leaf = *issuer->For("localhost");
    asio::io_context io;
    tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                        static_cast<uint16_t>(std::atoi(argv[2]))));
    asio::co_spawn(io, AcceptTls(acc, leaf->ServerContext()), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    io.stop();
    for (auto& t : threads) t.join();
    return 0;
  }
  if (argc >= 7 && std::strcmp(argv[1], "--https-load") == 0) {
    auto proxy_port = static_cast<uint16_t>(std::atoi(argv[2]));
    auto upstream_port = static_cast<uint16_t>(std::atoi(argv[3]));
    std::ifstream in(argv[4]);
    std::string ca((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int conns = std::atoi(argv[5]);
    int seconds = std::atoi(argv[6]);
    bool fresh = argc >= 8 && std::strcmp(argv[7], "new") == 0;
    std::atomic<long> done{0}, failed{0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < conns; ++i) {
      threads.emplace_back([&] {
        std::unique_ptr<TunnelClient> c;
        while (std::chrono::steady_clock::now() < until) {
          if (!c || fresh) {
            c = std::make_unique<TunnelClient>();
            if (!c->Open(proxy_port, upstream_port, ca)) {
              ++failed;
              c.reset();
              continue;
            }
          }
          if (c->Get()) {
            ++done;
          } else {
            ++failed;
            c.reset();
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    std::printf("%.0f req/s (%ld failed)\n", static_cast<double>(done) / seconds, failed.load());
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--connect-storm") == 0) {
    return RunConnectStorm(argc >= 3 ? std::atoi(argv[2]) : 200,
                           argc >= 4 ? std::atoi(argv[3]) : 4);
  }
  if (argc >= 3 && std::strcmp(argv[1], "--serve-proxy") == 0) {
    vantrell::platform::certs::IssuerPtr issuer;
    std::string roots;
    if (argc >= 4) {
      std::string dir = argv[3];
      auto ca = vantrell::platform::certs::LoadOrCreate(dir + "/proxy-ca");
      if (!ca) return 1;
      std::ofstream(dir + "/proxy-ca.pem") << (*ca)->CertificatePEM();
      issuer = *vantrell::platform::certs::NewIssuer(*ca);
      std::ifstream in(dir + "/upstream-ca.pem");
      roots.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    auto proxy = StartProxy(static_cast<uint16_t>(std::atoi(argv[2])), issuer, roots);
    std::printf("proxy on 127.0.0.1:%d\n", proxy->BoundPort());
    std::fflush(stdout);
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto st = proxy->Stop(vantrell::base::Context::Background());
    return st ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::_Exit(0);  // the shared servers are left to the end of the process
}
