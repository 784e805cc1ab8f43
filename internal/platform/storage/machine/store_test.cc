#include "internal/platform/storage/machine/store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/base/syserr.h"

namespace vantrell::platform::storage::machine {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Put(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class MachineStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = umask(022);
    char tmpl[] = "/tmp/vt-machine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/data/workspaces";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    umask(old_umask_);
  }
  mode_t old_umask_ = 0;
  std::string dir_;
  std::string root_;
};

TEST(MachineStateKeyTest, DigestOfTheCleanedPath) {
  EXPECT_EQ(StateKey("ws/demo"), "99a5345057197a1292cadc851e80e993");
  EXPECT_EQ(StateKey("ws/demo/"), "99a5345057197a1292cadc851e80e993");
  EXPECT_EQ(StateKey("ws//./demo"), "99a5345057197a1292cadc851e80e993");
  EXPECT_EQ(StateKey("/a/b/"), "662b7b62a798bb2d53e67cad9778e12e");
  EXPECT_NE(StateKey("/A/b"), StateKey("/a/b"));
  Store store("/data/workspaces");
  EXPECT_EQ(store.For("/a/b/").StateFolder(), "/data/workspaces/662b7b62a798bb2d53e67cad9778e12e");
  EXPECT_EQ(store.For("/a/b/").Directory(), "/a/b");
}

TEST_F(MachineStoreTest, UnknownFolderReadsEmptyAndCreatesNothing) {
  Store store(root_);
  Workspace ws = store.For("/home/u/Demo");
  EXPECT_FALSE(ws.Known());
  State state;
  state.trusted = true;
  ASSERT_TRUE(ws.Read(&state).has_value());
  EXPECT_EQ(state, (State{"/home/u/Demo", false, "", {}}));
  domain::mocks::Breakpoints set;
  set.enabled = false;
  ASSERT_TRUE(ws.Breakpoints(&set).has_value());
  EXPECT_EQ(set, domain::mocks::Breakpoints{});
  EXPECT_FALSE(fs::exists(dir_ + "/data"));
}

TEST_F(MachineStoreTest, UpdateWritesStateAndMockServerEntries) {
  Store store(root_);
  Workspace ws = store.For("/home/u/Demo/");
  State after;
  ASSERT_TRUE(ws.Update([](State& s) { s.trusted = true; }, &after).has_value());
  EXPECT_TRUE(after.trusted);
  EXPECT_TRUE(ws.Known());
  const std::string file = ws.File("state.json");
  EXPECT_EQ(Slurp(file), "{\n  \"directory\": \"/home/u/Demo\",\n  \"trusted\": true\n}\n");
  EXPECT_EQ(ModeOf(root_), 0700u);
  EXPECT_EQ(ModeOf(ws.StateFolder()), 0700u);
  EXPECT_EQ(ModeOf(file), 0644u);

  auto set_running = [](LocalMockServer& f) {
    f.running = true;
    return true;
  };
  auto stop = [](LocalMockServer& f) {
    f.running = false;
    return f.network;
  };
  auto network_on = [](LocalMockServer& f) {
    f.network = true;
    return true;
  };
  auto network_off = [](LocalMockServer& f) {
    f.network = false;
    return f.running || f.network;
  };
  ASSERT_TRUE(ws.UpdateMockServer("srv-b", set_running).has_value());
  ASSERT_TRUE(ws.UpdateMockServer("srv-a", network_on).has_value());
  ASSERT_TRUE(ws.Update([](State& s) { s.active_environment = "env<1>"; }).has_value());
  EXPECT_EQ(Slurp(file),
            "{\n"
            "  \"directory\": \"/home/u/Demo\",\n"
            "  \"trusted\": true,\n"
            "  \"activeEnvironment\": \"env\\u003c1\\u003e\",\n"
            "  \"mockServers\": {\n"
            "    \"srv-a\": {\n"
            "      \"network\": true\n"
            "    },\n"
            "    \"srv-b\": {\n"
            "      \"running\": true\n"
            "    }\n"
            "  }\n"
            "}\n");
  State state;
  ASSERT_TRUE(ws.Read(&state).has_value());
  EXPECT_EQ(state.mock_servers, (std::map<std::string, LocalMockServer>{{"srv-a", {false, true}},
                                                                        {"srv-b", {true, false}}}));

  // Clearing the last flag removes the entry; with none left the key disappears.
  ASSERT_TRUE(ws.UpdateMockServer("srv-b", stop).has_value());
  ASSERT_TRUE(ws.UpdateMockServer("srv-a", network_off, &state).has_value());
  EXPECT_TRUE(state.mock_servers.empty());
  ASSERT_TRUE(ws.Update([](State& s) { s.active_environment.clear(); }).has_value());
  EXPECT_EQ(Slurp(file), "{\n  \"directory\": \"/home/u/Demo\",\n  \"trusted\": true\n}\n");

  // An existing file keeps its permission bits.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(ws.Update([](State&) {}).has_value());
  EXPECT_EQ(ModeOf(file), 0640u);
}

TEST_F(MachineStoreTest, DamagedOrForeignStateFiles) {
  Store store(root_);
  Workspace ws = store.For("/w");
  const std::string file = ws.File("state.json");

  Put(file, R"({"directory":"/somewhere/else","trusted":true,"activeEnvironment":"e","x":{}})");
  State state;
  ASSERT_TRUE(ws.Read(&state).has_value());
  EXPECT_EQ(state, (State{"/w", true, "e", {}}));

  Put(file, "{not json");
  state.active_environment = "stale";
  auto st = ws.Read(&state);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("разобрать state.json: ")) << st.error().Text();
  EXPECT_EQ(state, (State{"/w", false, "", {}}));

  Put(file, R"({"trusted":"yes","activeEnvironment":"kept?"})");
  ASSERT_FALSE(ws.Read(&state).has_value());
  EXPECT_EQ(state, (State{"/w", false, "", {}}));  // nothing of a refused file is used

  // The refused record is set aside, not lost, and replaced.
  ASSERT_TRUE(ws.UpdateMockServer("m", [](LocalMockServer& f) {
                  f.running = true;
                  return true;
                }).has_value());
  EXPECT_EQ(Slurp(file),
            "{\n  \"directory\": \"/w\",\n  \"trusted\": false,\n  \"mockServers\": {\n    \"m\": "
            "{\n      \"running\": true\n    }\n  }\n}\n");
  std::vector<std::string> backups;
  for (const auto& e : fs::directory_iterator(ws.StateFolder())) {
    if (e.path().filename().string().starts_with("state.json.bad-")) {
      backups.push_back(e.path().string());
    }
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(Slurp(backups[0]), R"({"trusted":"yes","activeEnvironment":"kept?"})");

  // A link in place of the file is never followed: reading it is refused, and an update (a
  // Trust, say) replaces it with a record of its own, the link's target left as it was.
  fs::remove(file);
  Put(dir_ + "/other.json", R"({"trusted":true})");
  fs::create_symlink(dir_ + "/other.json", file);
  EXPECT_TRUE(ws.Known());
  ASSERT_FALSE(ws.Read(&state).has_value());
  EXPECT_FALSE(state.trusted);
  ASSERT_TRUE(ws.Update([](State& s) { s.trusted = true; }).has_value());
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(Slurp(dir_ + "/other.json"), R"({"trusted":true})");
  ASSERT_TRUE(ws.Read(&state).has_value());
  EXPECT_TRUE(state.trusted);

  // So does a named pipe, and neither the read nor the update waits for a writer.
  fs::remove(file);
  for (const auto& e : fs::directory_iterator(ws.StateFolder())) fs::remove(e.path());
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  ASSERT_FALSE(ws.Read(&state).has_value());
  ASSERT_TRUE(ws.Update([](State& s) { s.trusted = true; }).has_value());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  ASSERT_TRUE(ws.Read(&state).has_value());
  EXPECT_TRUE(state.trusted);
}

// Holds every free descriptor of the process, so that the next open fails with EMFILE.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit low = saved_;
    low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = dup(0)) >= 0;) held_.push_back(fd);
    err_ = errno;
  }
  ~NoFreeDescriptors() {
    for (int fd : held_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  int err() const { return err_; }

 private:
  struct rlimit saved_ {};
  std::vector<int> held_;
  int err_ = 0;
};

TEST_F(MachineStoreTest, AFailedReadChangesNothing) {
  Store store(root_);
  Workspace ws = store.For("/w");
  ASSERT_TRUE(ws.Update([](State& s) {
                  s.trusted = true;
                  s.mock_servers["m"] = LocalMockServer{true, true};
                }).has_value());
  const std::string before = Slurp(ws.File("state.json"));

  base::Status st;
  bool called = false;
  State out;
  {
    NoFreeDescriptors none;
    ASSERT_EQ(none.err(), EMFILE);
    st = ws.Update(
        [&](State& s) {
          called = true;
          s.active_environment = "e";
        },
        &out);
  }
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(base::Errno(st.error()), EMFILE) << st.error().Text();
  EXPECT_FALSE(called);
  EXPECT_EQ(Slurp(ws.File("state.json")), before);
  State now;
  ASSERT_TRUE(ws.Read(&now).has_value());
  EXPECT_TRUE(now.trusted);
  EXPECT_EQ(now.mock_servers.size(), 1u);
}

TEST_F(MachineStoreTest, UpdateReturnsTheChangedStateWhenTheWriteFails) {
  Put(dir_ + "/data/workspaces", "a file where the root belongs");
  Store store(root_);
  Workspace ws = store.For("/w");
  State after;
  auto st = ws.Update([](State& s) { s.trusted = true; }, &after);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(
      st.error().Text().starts_with("создать каталог состояния пространства: создать папку "))
      << st.error().Text();
  EXPECT_TRUE(after.trusted);
  EXPECT_EQ(after.directory, "/w");
}

TEST_F(MachineStoreTest, ConcurrentUpdatesNeverLoseAnEntry) {
  Store store(root_);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      // Each thread its own copy of the handle, as sessions and the lifecycle hold them.
      Workspace ws = store.For("/shared");
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(ws.UpdateMockServer(id, [](LocalMockServer& f) {
                        f.running = true;
                        return true;
                      }).has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  State state;
  ASSERT_TRUE(store.For("/shared").Read(&state).has_value());
  EXPECT_EQ(state.mock_servers.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST_F(MachineStoreTest, BreakpointsFile) {
  Store store(root_);
  Workspace ws = store.For("/w");
  ASSERT_TRUE(ws.SaveBreakpoints({}).has_value());
  EXPECT_EQ(Slurp(ws.File("breakpoints.json")), "{\n  \"enabled\": true,\n  \"rules\": []\n}\n");
  EXPECT_EQ(ModeOf(ws.StateFolder()), 0700u);
  EXPECT_EQ(ModeOf(ws.File("breakpoints.json")), 0644u);

  domain::mocks::Breakpoints set{false, {}};
  domain::mocks::Breakpoint b;
  b.id = domain::mocks::BreakpointID("b1");
  b.enabled = true;
  b.match = {"POST", "", "/api/**"};
  b.request = true;
  set.rules.push_back(b);
  ASSERT_TRUE(ws.SaveBreakpoints(set).has_value());
  domain::mocks::Breakpoints read;
  ASSERT_TRUE(ws.Breakpoints(&read).has_value());
  EXPECT_EQ(read, set);

  Put(ws.File("breakpoints.json"), "[]");
  auto st = ws.Breakpoints(&read);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("разобрать breakpoints.json: ")) << st.error().Text();
  EXPECT_EQ(read, domain::mocks::Breakpoints{});
}

TEST_F(MachineStoreTest, PrivateFilesAreOnlyForTheUser) {
  Store store(root_);
  Workspace ws = store.For("/w");
  const std::string file = ws.File(kSecretsFile);
  base::json::Object secrets;
  secrets["token"] = "s3cr3t";
  ASSERT_TRUE(ws.WritePrivateJSON(kSecretsFile, secrets).has_value());
  EXPECT_EQ(Slurp(file), "{\n  \"token\": \"s3cr3t\"\n}\n");
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(ws.StateFolder()), 0700u);

  // A file someone made readable is replaced by a private one.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  secrets["token"] = "new";
  ASSERT_TRUE(ws.WritePrivateJSON(kSecretsFile, secrets).has_value());
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(Slurp(file), "{\n  \"token\": \"new\"\n}\n");
  for (const auto& e : fs::directory_iterator(ws.StateFolder())) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

}  // namespace
}  // namespace vantrell::platform::storage::machine
