// One mock server for load runs (bench/mockserver_load.sh): every path answers 200 with a
// JSON body from a file, kept while unchanged as endpoints keep it, plain and TLS on one port,
// the newest 500 hits kept as the application's journal keeps them. Without --serve it runs
// the in-process benchmark of one keep-alive request.
//
//   mockserver_bench --serve PORT BODY_FILE CA_FOLDER   serves until SIGTERM
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "internal/mockserver/server.h"
#include "internal/platform/certs/authority.h"
#include "internal/platform/safefs/small_files.h"

namespace {

using namespace vantrell;
using mockserver::Hit;

volatile std::sig_atomic_t g_stop = 0;

class FileBody final : public mockserver::Body {
 public:
  explicit FileBody(int fd) : fd_(fd) {}
  ~FileBody() override { ::close(fd_); }
  base::Result<size_t> Read(char* buf, size_t n) override {
    ssize_t got = ::read(fd_, buf, n);
    if (got < 0) return base::Fail(std::strerror(errno));
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
};

// The newest 500 hits, as the application's journal keeps them.
struct Kept {
  platform::safefs::SmallFiles bodies;
  std::mutex mu;
  std::deque<Hit> hits;
  void Add(const Hit& h) {
    std::lock_guard lock(mu);
    hits.push_back(h);
    if (hits.size() > 500) hits.pop_front();
  }
};

mockserver::Options ServerOptions(int port, std::string body_file, Kept& kept) {
  mockserver::Options o;
  o.address = "127.0.0.1";
  o.port = port;
  o.on_hit = [&kept](const Hit& h) { kept.Add(h); };
  // MOCKSERVER_THREADS: the I/O threads, the server's own default without it.
  if (const char* threads = std::getenv("MOCKSERVER_THREADS")) {
    o.limits.threads = static_cast<size_t>(std::max(1, std::atoi(threads)));
  }
  o.respond = [body_file = std::move(body_file), &bodies = kept.bodies](
                  std::string_view, std::string_view) -> base::Result<mockserver::Reply> {
    mockserver::Reply r;
    r.id = "item";
    r.name = "item";
    r.headers = {{"Content-Type", "application/json"}};
    // As the application's endpoints do: a small body file kept while unchanged on disk.
    r.open = [&body_file, &bodies]() -> base::Result<mockserver::OpenedBody> {
      base::Result<std::shared_ptr<const std::string>> kept = bodies.Read(body_file, 1 << 20);
      if (!kept) return base::Fail(kept.error());
      if (*kept) return mockserver::OpenedBody{nullptr, std::ssize(**kept), *kept};
      int fd = ::open(body_file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return base::Fail(std::strerror(errno));
      off_t size = ::lseek(fd, 0, SEEK_END);
      ::lseek(fd, 0, SEEK_SET);
      return mockserver::OpenedBody{std::make_unique<FileBody>(fd), static_cast<int64_t>(size)};
    };
    return r;
  };
  return o;
}

int Serve(int port, const char* body_file, const char* ca_folder) {
  auto authority = platform::certs::Create(ca_folder);
  if (!authority) {
    std::fprintf(stderr, "%s\n", authority.error().Text().c_str());
    return 1;
  }
  auto issuer = platform::certs::NewIssuer(*authority);
  if (!issuer) return 1;
  Kept kept;
  mockserver::Options o = ServerOptions(port, body_file, kept);
  o.certificates = [issuer = *issuer](std::span<const std::string> names) {
    return issuer->ForNames(names);
  };
  o.local_names = {"localhost", "127.0.0.1"};
  mockserver::Server server(std::move(o));
  if (auto st = server.Start(base::Context::Background()); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("mock server on %s\n", server.Address().c_str());
  std::fflush(stdout);
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (void)server.Stop(base::Context::Background());
  return 0;
}

// One GET on a kept-alive connection, answered from a 1 KiB body file.
void BM_KeepAliveRequest(benchmark::State& state) {
  char path[] = "/tmp/vt-mockserver-bench-XXXXXX";
  int fd = ::mkstemp(path);
  std::string body = "{\"data\":\"" + std::string(1024 - 12, 'x') + "\"}";
  (void)!::write(fd, body.data(), body.size());
  ::close(fd);
  Kept kept;
  mockserver::Server server(ServerOptions(0, path, kept));
  if (auto st = server.Start(base::Context::Background()); !st) {
    state.SkipWithError(st.error().Text().c_str());
    ::unlink(path);
    return;
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"),
             static_cast<unsigned short>(server.BoundPort())});
  const std::string request = "GET /item HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::string got;
  char buf[8192];
  for (auto _ : state) {
    boost::asio::write(s, boost::asio::buffer(request));
    got.clear();
    // The head, then the body by its length.
    size_t end = std::string::npos;
    while (end == std::string::npos || got.size() < end + 4 + body.size()) {
      size_t n = s.read_some(boost::asio::buffer(buf));
      got.append(buf, n);
      if (end == std::string::npos) end = got.find("\r\n\r\n");
    }
  }
  state.SetItemsProcessed(state.iterations());
  (void)server.Stop(base::Context::Background());
  ::unlink(path);
}
BENCHMARK(BM_KeepAliveRequest)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--serve") == 0) {
    return Serve(std::atoi(argv[2]), argv[3], argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
