#include "internal/platform/watch/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace vantrell::platform::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kQuiet = 250ms;
// How long a test waits for a delivery before giving up: generous, never a timing claim.
constexpr auto kPatience = 20s;

void Put(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Collects deliveries; tests wait for the paths they caused.
class Recorder {
 public:
  Listener Listen() {
    return [this](const Change& c) {
      std::lock_guard<std::mutex> lock(mu_);
      changes_.push_back(c);
      cv_.notify_all();
    };
  }

  // Waits until the deliveries so far name every path of `want`.
  bool WaitForPaths(const std::set<std::string>& want) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] {
      std::set<std::string> seen = PathsLocked();
      return std::includes(seen.begin(), seen.end(), want.begin(), want.end());
    });
  }

  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return changes_.size() >= n; });
  }

  std::vector<Change> Changes() {
    std::lock_guard<std::mutex> lock(mu_);
    return changes_;
  }

  std::set<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mu_);
    return PathsLocked();
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    changes_.clear();
  }

 private:
  std::set<std::string> PathsLocked() const {
    std::set<std::string> all;
    for (const Change& c : changes_) all.insert(c.paths.begin(), c.paths.end());
    return all;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Change> changes_;
};

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vt-watch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/ws";
    fs::create_directories(root_);
    fs::create_directories(dir_ + "/logs");
    auto logger = logging::Logger::New(dir_ + "/logs", logging::Level::kInfo, false);
    ASSERT_TRUE(logger.has_value());
    logger_ = *logger;
  }
  void TearDown() override {
    if (watcher_) {
      EXPECT_TRUE(watcher_->Close().has_value());
    }
    watcher_.reset();
    fs::remove_all(dir_);
  }

  void StartWatching(std::string root = "") {
    auto w = Watcher::Start(root.empty() ? root_ : root, kQuiet, logger_, recorder_.Listen());
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    watcher_ = std::move(*w);
  }

  std::string P(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // Writes a visible file and waits until it is delivered: everything the test did before
  // has been handled by then (events are handled in order).
  void Sentinel(std::string_view rel) {
    Put(P(rel), "s");
    ASSERT_TRUE(recorder_.WaitForPaths({std::string(rel)})) << "no delivery of " << rel;
  }

  std::string dir_;
  std::string root_;
  std::shared_ptr<logging::Logger> logger_;
  Recorder recorder_;
  std::unique_ptr<Watcher> watcher_;
};

// Every delivery holds sorted, distinct paths and exactly their sorted first components.
void ExpectWellFormed(const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    EXPECT_TRUE(std::is_sorted(c.paths.begin(), c.paths.end()));
    EXPECT_EQ(std::set<std::string>(c.paths.begin(), c.paths.end()).size(), c.paths.size());
    std::set<std::string> areas;
    for (const std::string& p : c.paths) {
      if (!p.empty()) areas.insert(p.substr(0, p.find('/')));
    }
    EXPECT_EQ(c.areas, std::vector<std::string>(areas.begin(), areas.end()));
  }
}

// Whether the steps of a test ran close enough together to count as one burst or one
// steady stream. On a machine so loaded that they did not, a split delivery is correct and
// the test cannot judge the batching.
bool RanWithin(std::chrono::steady_clock::duration took, std::chrono::milliseconds limit) {
  return took < limit;
}

TEST_F(WatchTest, OneSortedChangePerBurst) {
  fs::create_directories(P("mocks"));
  fs::create_directories(P("notes/x"));
  StartWatching();
  auto begin = std::chrono::steady_clock::now();
  Put(P("notes/x/y.md"), "1");
  Put(P("mocks/a.json"), "1");
  Put(P("mocks/a.json"), "2");
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(recorder_.WaitForPaths({"mocks/a.json", "notes/x/y.md"}));
  std::vector<Change> changes = recorder_.Changes();
  ExpectWellFormed(changes);
  if (RanWithin(took, 100ms)) {
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].areas, (std::vector<std::string>{"mocks", "notes"}));
    EXPECT_EQ(changes[0].paths, (std::vector<std::string>{"mocks/a.json", "notes/x/y.md"}));
    EXPECT_TRUE(changes[0].Touches("mocks"));
    EXPECT_FALSE(changes[0].Touches("mock"));
    EXPECT_FALSE(changes[0].Touches("notes/x"));
  }

  // A file at the top level is an area of its own; the root itself is the empty path.
  recorder_.Clear();
  begin = std::chrono::steady_clock::now();
  Put(P("README.md"), "r");
  ASSERT_EQ(chmod(root_.c_str(), 0751), 0);
  took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(recorder_.WaitForPaths({"", "README.md"}));
  changes = recorder_.Changes();
  ExpectWellFormed(changes);
  if (RanWithin(took, 100ms)) {
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].areas, (std::vector<std::string>{"README.md"}));
    EXPECT_EQ(changes[0].paths, (std::vector<std::string>{"", "README.md"}));
  }
}

TEST_F(WatchTest, AStreamOfEventsPostponesTheDelivery) {
  fs::create_directories(P("notes"));
  StartWatching();
  std::set<std::string> written;
  std::chrono::steady_clock::duration longest_gap{};
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    const std::string rel = "notes/n" + std::to_string(i) + ".md";
    Put(P(rel), "x");
    written.insert(rel);
    const auto now = std::chrono::steady_clock::now();
    longest_gap = std::max(longest_gap, now - last);
    last = now;
    if (i < 5) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(recorder_.WaitForPaths(written));
  const std::vector<Change> changes = recorder_.Changes();
  ExpectWellFormed(changes);
  if (RanWithin(longest_gap, 150ms)) {
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(std::set<std::string>(changes[0].paths.begin(), changes[0].paths.end()), written);
  }
}

TEST_F(WatchTest, HiddenPathsAreNeitherDeliveredNorWatched) {
  fs::create_directories(P(".vantrell/bodies"));
  fs::create_directories(P("notes/.cache"));
  fs::create_directories(P("mocks"));
  StartWatching();
  Put(P(".vantrell/workspace.db"), "db");
  Put(P(".vantrell/bodies/b1"), "body");
  Put(P("notes/.cache/c"), "c");
  Put(P("mocks/.hidden"), "h");
  Put(P("mocks/.get-users.mock.json.123.tmp"), "t");
  fs::create_directories(P(".git/objects/ab"));
  Put(P(".git/objects/ab/cd"), "obj");
  fs::create_directories(P("notes/.later/deep"));
  Put(P("notes/.later/deep/f"), "f");
  Sentinel("mocks/visible.json");
  EXPECT_EQ(recorder_.Paths(), (std::set<std::string>{"mocks/visible.json"}));

  // Folders created hidden were never watched: changes inside them still deliver nothing.
  recorder_.Clear();
  Put(P(".git/objects/ab/cd"), "again");
  Put(P("notes/.later/deep/f"), "again");
  Sentinel("mocks/second.json");
  EXPECT_EQ(recorder_.Paths(), (std::set<std::string>{"mocks/second.json"}));
}

TEST_F(WatchTest, NewFoldersAreWatchedWithWhatTheyHold) {
  fs::create_directories(P("mocks"));
  StartWatching();
  // A folder arrives with content already inside (as a copy or an unpacked archive does).
  fs::create_directories(dir_ + "/staging/new/sub/deeper");
  Put(dir_ + "/staging/new/sub/file", "f");
  fs::rename(dir_ + "/staging/new", P("mocks/new"));
  ASSERT_TRUE(recorder_.WaitForPaths({"mocks/new"}));
  Put(P("mocks/new/sub/deeper/f2"), "f2");
  ASSERT_TRUE(recorder_.WaitForPaths({"mocks/new/sub/deeper/f2"}));

  // Folders made one inside the other at once, and a new top-level area.
  recorder_.Clear();
  fs::create_directories(P("monitors/a/b/c"));
  ASSERT_TRUE(recorder_.WaitForPaths({"monitors"}));
  Put(P("monitors/a/b/c/m.json"), "m");
  ASSERT_TRUE(recorder_.WaitForPaths({"monitors/a/b/c/m.json"}));
  for (const Change& c : recorder_.Changes()) {
    EXPECT_EQ(c.areas, (std::vector<std::string>{"monitors"}));
  }
}

TEST_F(WatchTest, MovedFoldersReportTheirNewPaths) {
  fs::create_directories(P("notes/a/inner"));
  fs::create_directories(P("mocks"));
  fs::create_directories(dir_ + "/outside");
  StartWatching();

  fs::rename(P("notes/a"), P("notes/b"));
  ASSERT_TRUE(recorder_.WaitForPaths({"notes/a", "notes/b"}));
  recorder_.Clear();
  Put(P("notes/b/inner/x.md"), "x");
  ASSERT_TRUE(recorder_.WaitForPaths({"notes/b/inner/x.md"}));
  EXPECT_EQ(recorder_.Paths(), (std::set<std::string>{"notes/b/inner/x.md"}));

  // Moved out of the tree, or to a hidden name: nothing inside it is reported any more.
  fs::rename(P("notes/b"), dir_ + "/outside/b");
  fs::create_directories(P("mocks/m"));
  ASSERT_TRUE(recorder_.WaitForPaths({"notes/b", "mocks/m"}));
  recorder_.Clear();
  fs::rename(P("mocks/m"), P("mocks/.m"));
  ASSERT_TRUE(recorder_.WaitForPaths({"mocks/m"}));
  recorder_.Clear();
  Put(dir_ + "/outside/b/inner/gone.md", "g");
  Put(P("mocks/.m/z"), "z");
  Sentinel("mocks/sentinel");
  EXPECT_EQ(recorder_.Paths(), (std::set<std::string>{"mocks/sentinel"}));
}

TEST_F(WatchTest, LinksToFoldersAreNeverDescended) {
  fs::create_directories(P("mocks"));
  fs::create_directories(dir_ + "/outside/sub");
  fs::create_directory_symlink(dir_ + "/outside", P("collections"));
  StartWatching();
  fs::create_directory_symlink(dir_ + "/outside", P("mocks/link"));
  ASSERT_TRUE(recorder_.WaitForPaths({"mocks/link"}));
  recorder_.Clear();
  Put(dir_ + "/outside/f", "f");
  Put(dir_ + "/outside/sub/g", "g");
  Sentinel("mocks/sentinel");
  EXPECT_EQ(recorder_.Paths(), (std::set<std::string>{"mocks/sentinel"}));
}

TEST_F(WatchTest, ARootGivenThroughALinkIsWatched) {
  fs::create_directories(P("mocks"));
  fs::create_directory_symlink(root_, dir_ + "/link-to-ws");
  StartWatching(dir_ + "/link-to-ws/");
  Sentinel("mocks/a.json");
  EXPECT_EQ(recorder_.Changes().front().paths, (std::vector<std::string>{"mocks/a.json"}));
}

TEST_F(WatchTest, LostEventsTouchEveryAreaAndRepairTheWatches) {
  fs::create_directories(P("mocks"));
  fs::create_directories(P("notes/deep"));
  fs::create_directories(P("monitors"));
  fs::create_directories(P(".vantrell"));
  Put(P("README.md"), "r");
  StartWatching();
  watcher_->SimulateQueueOverflow();
  ASSERT_TRUE(recorder_.WaitForCount(1));
  const std::vector<Change> changes = recorder_.Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].areas,
            (std::vector<std::string>{"README.md", "mocks", "monitors", "notes"}));
  EXPECT_TRUE(changes[0].paths.empty());
  EXPECT_NE(Slurp(logger_->FilePath()).find("\"msg\":\"наблюдение за файлами пространства\""),
            std::string::npos);

  // Watching goes on, for old and new folders alike.
  recorder_.Clear();
  Put(P("notes/deep/n.md"), "n");
  fs::create_directories(P("environments/e"));
  ASSERT_TRUE(recorder_.WaitForPaths({"notes/deep/n.md", "environments"}));
  Put(P("environments/e/dev.json"), "{}");
  ASSERT_TRUE(recorder_.WaitForPaths({"environments/e/dev.json"}));
}

TEST_F(WatchTest, CloseWaitsForARunningDeliveryAndEndsDeliveries) {
  fs::create_directories(P("mocks"));
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  auto w = Watcher::Start(root_, kQuiet, logger_, [&](const Change&) {
    ++calls;
    {
      std::lock_guard<std::mutex> lock(mu);
      started = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(500ms);
    finished = true;
  });
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  Put(P("mocks/a"), "a");
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return started; }));
  }
  Put(P("mocks/b"), "b");  // pending while the listener runs; dropped by Close
  EXPECT_TRUE((*w)->Close().has_value());
  EXPECT_TRUE(finished);
  Put(P("mocks/c"), "c");
  std::this_thread::sleep_for(3 * kQuiet);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE((*w)->Close().has_value());
}

TEST_F(WatchTest, CloseFromTheListenerDoesNotHang) {
  fs::create_directories(P("mocks"));
  std::unique_ptr<Watcher> watcher;
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  auto w = Watcher::Start(root_, kQuiet, logger_, [&](const Change&) {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(watcher->Close().has_value());
    closed = true;
    cv.notify_all();
  });
  ASSERT_TRUE(w.has_value());
  watcher = std::move(*w);
  Put(P("mocks/a"), "a");
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return closed; }));
  lock.unlock();
  EXPECT_TRUE(watcher->Close().has_value());
  watcher.reset();
}

TEST_F(WatchTest, CloseLetsGoOfTheListener) {
  // A listener that owns its own watcher, as a session's handler holding the session does.
  struct Holder {
    std::unique_ptr<Watcher> watcher;
  };
  auto holder = std::make_shared<Holder>();
  std::weak_ptr<Holder> weak = holder;
  auto w = Watcher::Start(root_, kQuiet, logger_, [holder](const Change&) {});
  ASSERT_TRUE(w.has_value());
  holder->watcher = std::move(*w);
  Watcher* raw = holder->watcher.get();
  holder.reset();
  EXPECT_FALSE(weak.expired());
  EXPECT_TRUE(raw->Close().has_value());
  EXPECT_TRUE(weak.expired());
}

TEST_F(WatchTest, ChangesThatNeverPauseAreDeliveredAnyway) {
  // A log appended every 100 ms never leaves the tree quiet for the whole period; the edit
  // beside it must still arrive while the writer goes on.
  fs::create_directories(P("logs-out"));
  fs::create_directories(P("mocks"));
  StartWatching();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream log(P("logs-out/app.log"), std::ios::app);
    while (!stop.load()) {
      log << "line\n" << std::flush;
      std::this_thread::sleep_for(100ms);
    }
  });
  Put(P("mocks/rule.mock.json"), "{}");
  const bool delivered = recorder_.WaitForPaths({"mocks/rule.mock.json", "logs-out/app.log"});
  stop.store(true);
  writer.join();
  ASSERT_TRUE(delivered) << "a never-ending stream of changes held the delivery back";
  ExpectWellFormed(recorder_.Changes());
}

TEST_F(WatchTest, OneDeliveryListsAtMostTheCapButNamesEveryArea) {
  fs::create_directories(P("bulk"));
  fs::create_directories(P("zz"));
  StartWatching();
  const size_t files = kMaxPaths + 200;
  for (size_t i = 0; i < files; ++i) Put(P("bulk/f" + std::to_string(i)), "");
  Put(P("zz/last"), "");
  // Every delivery that left paths out says how many; wait until all are accounted for.
  std::set<std::string> areas;
  size_t seen = 0;
  for (size_t n = 1; seen < files + 1; ++n) {
    ASSERT_TRUE(recorder_.WaitForCount(n)) << "saw " << seen << " of " << files + 1;
    const Change c = recorder_.Changes()[n - 1];
    EXPECT_LE(c.paths.size(), kMaxPaths);
    EXPECT_TRUE(std::is_sorted(c.paths.begin(), c.paths.end()));
    seen += c.paths.size() + c.omitted;
    areas.insert(c.areas.begin(), c.areas.end());
  }
  EXPECT_TRUE(areas.count("bulk") == 1 && areas.count("zz") == 1);
}

TEST_F(WatchTest, ARootMovedDeletedOrReplacedIsReportedGone) {
  int held = -1;
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
      {"renamed", [](const std::string& root) { fs::rename(root, root + "-renamed"); }},
      {"deleted", [](const std::string& root) { fs::remove_all(root); }},
      // Someone still has the folder open (a listing, a shell standing in it): the system
      // reports the removal of the folder itself only once that ends.
      {"deleted while held open",
       [&held](const std::string& root) {
         held = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         ASSERT_GE(held, 0);
         fs::remove_all(root);
       }},
      {"replaced",
       [](const std::string& root) {
         fs::rename(root, root + "-old");
         fs::create_directories(root);
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    const std::string root = dir_ + "/" + name;
    fs::create_directories(root + "/notes");
    Recorder recorder;
    auto w = Watcher::Start(root, kQuiet, logger_, recorder.Listen());
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    change(root);
    bool gone = false;
    for (size_t n = 1; !gone; ++n) {
      ASSERT_TRUE(recorder.WaitForCount(n));
      gone = recorder.Changes()[n - 1].root_gone;
    }
    EXPECT_TRUE((*w)->Close().has_value());
  }
  ::close(held);
  // An ordinary change of the root (its mode) is no departure.
  StartWatching();
  ASSERT_EQ(chmod(root_.c_str(), 0750), 0);
  Sentinel("after");
  for (const Change& c : recorder_.Changes()) EXPECT_FALSE(c.root_gone);
}

TEST_F(WatchTest, StartFailures) {
  auto missing = Watcher::Start(dir_ + "/missing", kQuiet, logger_, [](const Change&) {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "прочитать сведения о " + dir_ + "/missing: нет такого файла или папки");
}

}  // namespace
}  // namespace vantrell::platform::watch
