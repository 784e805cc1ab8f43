// Recording under pressure, end to end: the harness runs the real back end over a real
// workspace database, curl sends traffic through its proxy, and the store is made slower than
// the traffic, made to refuse writes, or has its file deleted while recording.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "internal/base/process.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/testing/listener.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using proxy::testing::Curl;
using proxy::testing::Upstream;

class RecordingHarnessTest : public HarnessIntegrationTest {
 protected:
  void SetUp() override {}  // each test starts the harness with its own environment

  void Start(std::map<std::string, std::string> env = {}) {
    extra_env_ = std::move(env);
    HarnessIntegrationTest::SetUp();
    json::Value settings = Call("SettingsService.Get");
    settings.as_object()["proxy"].as_object()["port"] = port_;
    Call("SettingsService.Save", Arg(settings));
    fs::create_directories(root_ / "home" / "Projects");
    json::Value ws = Call("WorkspaceService.Create",
                          "[\"" + (root_ / "home" / "Projects").string() + "\", \"Demo\"]");
    dir_ = std::string(ws.at("directory").as_string());
    Call("ProxyService.Start");
  }

  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }
  fs::path Database() const { return dir_ / ".vantrell" / "workspace.db"; }

  // `n` requests through the proxy, `parallel` connections at a time; the answers that came.
  int Send(const Upstream& upstream, int n, int parallel, const std::string& tag) {
    auto r = Curl({"-x", Proxy(), "-Z", "--parallel-max", std::to_string(parallel), "-o",
                   "/dev/null", "-w", "%{http_code}\n",
                   fmt::format("{}/echo?{}=[1-{}]", upstream.Base(), tag, n)});
    int ok = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) ok += line == "200" ? 1 : 0;
    return ok;
  }

  int64_t Count() { return Call("TrafficService.Count").as_int64(); }
  // Waits (generously) until the store holds `n` exchanges; the count it reached.
  int64_t WaitCount(int64_t n) {
    int64_t got = Count();
    for (int i = 0; i < 1200 && got < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      got = Count();
    }
    return got;
  }
  json::Value State() { return Call("ProxyService.State"); }

  int port_ = FreeLoopbackPort();
  fs::path dir_;
};

// A store that takes 40 ms for each batch of at most 16 exchanges keeps up with about 400
// a second; curl sends faster on 8 connections. The connections wait for room instead of
// their exchanges being lost.
TEST_F(RecordingHarnessTest, AStoreSlowerThanTheTrafficSlowsTheClientsAndLosesNothing) {
  Start({{"VANTRELL_HARNESS_SLOW_STORE", "40,16"}});
  Upstream upstream;
  EXPECT_EQ(Send(upstream, 600, 8, "slow"), 600);
  EXPECT_EQ(WaitCount(600), 600);
  json::Value state = State();
  EXPECT_EQ(state.at("dropped").as_int64(), 0);
  EXPECT_EQ(state.at("dropReason").as_string(), "");
}

// A database file whose writes are refused: traffic is still served (each connection waits
// at most its bound), every loss is counted with the reason; once the file takes writes
// again, recording goes on without reopening the workspace.
TEST_F(RecordingHarnessTest, AStoreThatRefusesWritesServesTrafficAndRecoversByItself) {
  if (::geteuid() != 0 || !proxy::testing::CommandExists("chattr")) {
    GTEST_SKIP() << "refusing writes to open files takes chattr +i and root";
  }
  Start();
  Upstream upstream;
  ASSERT_EQ(Send(upstream, 20, 4, "before"), 20);
  ASSERT_EQ(WaitCount(20), 20);
  std::vector<std::string> files;
  // The database and its log (the shared-memory index stays writable: SQLite maps it, and
  // a mapped page of a file that refuses writes ends the process, as on a disk remounted
  // read-only under it).
  for (const char* suffix : {"", "-wal"}) {
    if (fs::exists(Database().string() + suffix)) files.push_back(Database().string() + suffix);
  }
  auto chattr = [&](const char* flag) {
    std::vector<std::string> argv = {"chattr", flag};
    argv.insert(argv.end(), files.begin(), files.end());
    auto r = base::Run(base::Context::Background(), argv);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->output : r.error().Text());
  };
  chattr("+i");
  // Writable again however the test ends, so that its folder can be removed.
  struct Undo {
    std::function<void()> f;
    ~Undo() { f(); }
  } undo{[&] { chattr("-i"); }};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(upstream, 200, 4, "refused"), 200);
  const auto served = std::chrono::steady_clock::now() - t0;
  // Wait for the losses to be counted (the saves fail behind the traffic).
  json::Value state = State();
  for (int i = 0; i < 600 && state.at("dropped").as_int64() < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = State();
  }
  undo.f();
  undo.f = [] {};
  EXPECT_EQ(state.at("dropped").as_int64(), 200);
  EXPECT_NE(state.at("saveError").as_string(), "");
  EXPECT_EQ(state.at("dropReason").as_string(), state.at("saveError").as_string());
  EXPECT_EQ(Count(), 20);
  // Served at the rate of failures, not held for the wait's bound per exchange.
  EXPECT_LT(served, std::chrono::seconds(100));

  ASSERT_EQ(Send(upstream, 30, 4, "after"), 30);
  EXPECT_EQ(WaitCount(50), 50);
  state = State();
  EXPECT_EQ(state.at("saveError").as_string(), "");
  EXPECT_EQ(state.at("dropped").as_int64(), 200);  // what was lost stays counted
}

// The database and its log removed while recording (git clean -fdx, another instance's
// reset): the next batch goes into a new database at the path, the page is told, and what
// it showed from the old one is taken away.
TEST_F(RecordingHarnessTest, ADatabaseDeletedWhileRecordingIsMadeAnewAndSaid) {
  Start();
  Upstream upstream;
  Child events = Events();
  ASSERT_EQ(Send(upstream, 10, 2, "old"), 10);
  ASSERT_EQ(WaitCount(10), 10);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(Database().string() + suffix);
  ASSERT_EQ(Send(upstream, 7, 2, "new"), 7);
  json::Value pruned = Until(events, "proxy:traffic-pruned", 1000);
  EXPECT_GE(pruned.at("through").as_int64(), 10);
  EXPECT_EQ(WaitCount(7), 7);
  EXPECT_TRUE(fs::exists(Database()));
  EXPECT_EQ(State().at("storeNotice").as_string(),
            "база трафика удалена другой программой: запись продолжается в новую");
  // Only the new rows are listed, and they are in the new file: they survive a reopen.
  json::Value list = Call("TrafficService.List", "[{}]");
  EXPECT_EQ(list.at("total").as_int64(), 7);
  ASSERT_EQ(list.at("items").as_array().size(), 7u);
  for (const auto& row : list.at("items").as_array()) {
    EXPECT_EQ(std::string(row.at("path").as_string()).rfind("/echo?new=", 0), 0u)
        << json::Write(row, json::Indent::kNone);
  }
  Call("WorkspaceService.Close");
  Call("WorkspaceService.Open", Arg(json::Value(dir_.string())));
  EXPECT_EQ(Count(), 7);
}


// A body file deleted while the workspace is open (another program, a clean of the folder):
// the stored exchange says its body is missing, never that it was empty.
TEST_F(RecordingHarnessTest, ABodyWhoseFileWasDeletedReadsAsMissing) {
  Start();
  Upstream upstream;
  Child events = Events();
  ASSERT_EQ(Curl({"-x", Proxy(), "-o", "/dev/null", upstream.Base() + "/big/300000"}).code, 0);
  json::Value batch = Until(events, "proxy:exchanges", 1000);
  ASSERT_EQ(batch.as_array().size(), 1u);
  const json::Value id = batch.as_array()[0].at("id");
  json::Value before = Call("TrafficService.Get", Arg(id));
  EXPECT_EQ(before.at("responseBody").at("size").as_int64(), 300000);
  EXPECT_FALSE(before.at("responseBody").as_object().contains("problem"));
  const fs::path bodies = dir_ / ".vantrell" / "bodies";
  auto has_body = [&] {
    std::error_code ec;
    return fs::exists(bodies, ec) && !fs::is_empty(bodies, ec);
  };
  for (int i = 0; i < 2400 && !has_body(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));  // the body file's last write
  }
  ASSERT_TRUE(has_body());
  for (const auto& f : fs::directory_iterator(bodies)) fs::remove(f.path());
  json::Value after = Call("TrafficService.Get", Arg(id));
  EXPECT_EQ(after.at("responseBody").at("problem").as_string(), "файл тела не найден");
  EXPECT_EQ(after.at("responseBody").at("size").as_int64(), 300000);
}

}  // namespace
}  // namespace vantrell::testing
