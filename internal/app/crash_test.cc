// A runtime killed in the middle of saving traffic leaves a workspace that opens again with
// every committed exchange and, after the next retention run, no body file without its row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "internal/app/runtime_fixture.h"
#include "internal/platform/capture/capture.h"

extern char** environ;

namespace vantrell::app {
namespace {

namespace fs = std::filesystem;
namespace traffic = domain::traffic;

constexpr const char* kChildHome = "VANTRELL_CRASH_HOME";
constexpr const char* kChildFolder = "VANTRELL_CRASH_FOLDER";
constexpr const char* kChildPipe = "VANTRELL_CRASH_PIPE";

// The child's part, run only in the process the test below starts: opens the workspace,
// then captures exchanges with a spilled body each, forever, writing the identifier of every
// exchange of every committed batch to the pipe.
TEST(AppCrashChild, DISABLED_SavesUntilKilled) {
  const char* home = std::getenv(kChildHome);
  const char* folder = std::getenv(kChildFolder);
  const char* pipe = std::getenv(kChildPipe);
  if (home == nullptr || folder == nullptr || pipe == nullptr) GTEST_SKIP();
  const int out = std::atoi(pipe);
  const std::string h = home;
  auto env = [&](std::string_view name) -> std::string {
    if (name == "HOME") return h;
    if (name == "XDG_DATA_HOME") return h + "/.local/share";
    if (name == "XDG_CONFIG_HOME") return h + "/.config";
    if (name == "XDG_CACHE_HOME") return h + "/.cache";
    return "";
  };
  RuntimeOptions options;
  options.monitor.flush_interval = std::chrono::milliseconds(5);
  options.monitor.batch_size = 8;
  auto rt = Runtime::Bootstrap(false, options, env);
  ASSERT_TRUE(rt) << rt.error().Text();
  (*rt)->Subscribe([out](const std::vector<traffic::Record>& records) {
    std::string lines;
    for (const auto& r : records) lines += r.exchange.id + "\n";
    // One write per batch; the pipe takes it whole or the test reads a cut line last.
    (void)!::write(out, lines.data(), lines.size());
  });
  ASSERT_TRUE((*rt)->OpenWorkspace(base::Context::Background(), folder));
  SessionSpool spool(**rt);
  for (;;) {
    traffic::Exchange e = testing::NewExchange();
    const std::string name = platform::capture::FileName(e.id, "response");
    auto file = spool.Create(name);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->Write(std::string(4096, 'b')));
    ASSERT_TRUE((*file)->Close());
    e.response->body.size = 4096;
    e.response->body.storage = std::string(traffic::kStorageFile);
    e.response->body.ref = name;
    (*rt)->Accept(std::move(e));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

class AppCrash : public testing::RuntimeTest {
 protected:
  // Starts this test program again as the child above.
  pid_t StartChild(const std::string& folder, int pipe_fd) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildHome) + "=" + home.path());
    env_text.push_back(std::string(kChildFolder) + "=" + folder);
    env_text.push_back(std::string(kChildPipe) + "=" + std::to_string(pipe_fd));
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=AppCrashChild.DISABLED_SavesUntilKilled";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(err, 0);
    return err == 0 ? pid : -1;
  }
};

// Reads whole lines from `fd` until `enough` lines arrived or the bound passed.
std::vector<std::string> ReadLines(int fd, size_t enough, std::string& partial) {
  std::vector<std::string> lines;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (lines.size() < enough && std::chrono::steady_clock::now() < until) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (n <= 0) break;
    partial.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      lines.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
  }
  return lines;
}

std::string Query(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      out += t != nullptr ? reinterpret_cast<const char*>(t) : "";
      out += "\n";
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

TEST_F(AppCrash, KilledMidStreamTheWorkspaceOpensWithEveryCommittedExchange) {
  const std::string dir = Folder("crash");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  ASSERT_TRUE(rt->Close());  // the child opens it from the recent list's side of things

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Only the write end goes to the child.
  ASSERT_EQ(::fcntl(fds[1], F_SETFD, 0), 0);
  const pid_t child = StartChild(dir, fds[1]);
  ::close(fds[1]);
  ASSERT_GT(child, 0);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string partial;
  std::vector<std::string> committed = ReadLines(fds[0], 400, partial);
  ASSERT_GE(committed.size(), 400u) << "the child committed too little before the bound";
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // What the child wrote before it died was committed too; a cut last line is not a record.
  for (auto& line : ReadLines(fds[0], SIZE_MAX, partial)) committed.push_back(line);
  ::close(fds[0]);

  // A new runtime whose clock runs two minutes ahead, so that the body files written just
  // before the kill count as old at its retention runs.
  options.now = std::make_shared<base::ManualTime>(base::Reading{
      base::Time::Now().Add(std::chrono::minutes(2)), std::chrono::steady_clock::now()});
  Boot();
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir + "/.vantrell/workspace.db").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK);
  EXPECT_EQ(Query(db, "PRAGMA integrity_check"), "ok\n");
  std::set<std::string> stored;
  {
    std::string ids = Query(db, "SELECT id FROM exchanges");
    for (size_t at = 0, nl; (nl = ids.find('\n', at)) != std::string::npos; at = nl + 1) {
      stored.insert(ids.substr(at, nl - at));
    }
  }
  sqlite3_close(db);
  size_t missing = 0;
  for (const auto& id : committed) missing += stored.contains(id) ? 0 : 1;
  EXPECT_EQ(missing, 0u) << "of " << committed.size() << " committed";

  // After the next retention run every body file left is named by a row.
  auto session = rt->Session();
  ASSERT_TRUE(session);
  const std::string bodies = platform::storage::vault::Layout(dir).Bodies();
  auto orphans = [&] {
    auto refs = (*session)->Exchanges()->BodyRefs(base::Context::Background(), "");
    if (!refs) return size_t{SIZE_MAX};
    const std::set<std::string> named(refs->begin(), refs->end());
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(bodies)) {
      n += named.contains(e.path().filename().string()) ? 0 : 1;
    }
    return n;
  };
  rt->ApplyRetention();
  EXPECT_TRUE(testing::Eventually([&] {
    if (orphans() == 0) return true;
    rt->ApplyRetention();
    return false;
  })) << orphans()
      << " body files without a row";
}

}  // namespace
}  // namespace vantrell::app
