#include "internal/base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "internal/testing/files.h"

extern char** environ;

namespace vantrell::base {
namespace {

namespace fs = std::filesystem;

// A context that ends on its own after a minute, so that a program that never ends fails
// its test instead of hanging the run.
Context Bounded() {
  return Context::WithTimeout(Context::Background(), std::chrono::seconds(60)).first;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  std::string WriteFile(const std::string& name, const std::string& text, fs::perms perms) {
    const std::string path = tmp_.At(name);
    vantrell::testing::WriteAll(path, text);
    fs::permissions(path, perms);
    return path;
  }

  // Waits, for at most 20 s, until a file written by a detached program is complete.
  std::string AwaitFile(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
      const std::string text = vantrell::testing::ReadAll(path);
      if (!text.empty() && text.back() == '\n' && text.find("end\n") != std::string::npos) {
        return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  vantrell::testing::TempDir tmp_{"vt-process"};
  const std::string dir_ = tmp_.path();
  std::string saved_path_;
};

// The state a busy program may be in when it starts a child: a descriptor without
// close-on-exec (number 100), SIGPIPE ignored and SIGUSR1 blocked in this thread. None of it
// may reach the child, which the script below reports.
class InheritableState {
 public:
  InheritableState() {
    const int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 100);
    close(fd);
    old_pipe_ = signal(SIGPIPE, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask_);
  }
  ~InheritableState() {
    close(100);
    signal(SIGPIPE, old_pipe_);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sighandler_t old_pipe_;
  sigset_t old_mask_;
};
// Only built-ins: the shell reads its own status while it runs. A helper program such as
// sed would read it while the shell waits for that program, with every signal blocked.
constexpr char kReportInherited[] =
    "{ [ -e /proc/$$/fd/100 ] && echo fd-leaked || echo fd-clean;"
    "  while read -r k v; do case $k in SigBlk:|SigIgn:) echo $v;; esac; done </proc/$$/status; }";

// Checks the three lines of kReportInherited. The C library's spawn leaves its own two
// internal real-time signals (32 and 33) ignored; only the standard ones are looked at.
void ExpectClean(std::istream& in) {
  std::string fd, blocked, ignored;
  std::getline(in, fd);
  std::getline(in, blocked);
  std::getline(in, ignored);
  EXPECT_EQ(fd, "fd-clean");
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << blocked;
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffu, 0u) << ignored;  // signals 1..31
}

// A child started here and reaped by a thread of the test, as any owner of a child would.
pid_t SpawnReaped(std::vector<const char*> argv, std::thread& reaper) {
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ),
            0);
  reaper = std::thread([pid] { waitpid(pid, nullptr, 0); });
  return pid;
}

TEST_F(ProcessTest, RunExitCodesAndOutput) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {{"true"}, 0, ""},
      {{"false"}, 1, ""},
      {{"sh", "-c", "exit 3"}, 3, ""},
      {{"sh", "-c", "echo out; echo err >&2; echo out2"}, 0, "out\nerr\nout2\n"},
      {{"sh", "-c", "kill -9 $$"}, -1, ""},
      // Arguments reach the program as they are, no shell in between.
      {{"printf", "%s|", "a b", "$HOME", ";", "*"}, 0, "a b|$HOME|;|*|"},
      // Standard input is the null device: this read ends at once.
      {{"cat"}, 0, ""},
  };
  for (const Case& c : cases) {
    Result<RunResult> r = base::Run(Bounded(), c.argv);
    ASSERT_TRUE(r) << c.argv.back() << ": " << r.error().Text();
    EXPECT_EQ(r->exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(r->output, c.output) << c.argv.back();
  }
  // More output than a pipe holds.
  Result<RunResult> big = base::Run(Bounded(), {"head", "-c", "1000000", "/dev/zero"});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->output, std::string(1000000, '\0'));
}

TEST_F(ProcessTest, StartFailuresAreReportedAtOnce) {
  const std::string script = WriteFile("script", "#!/bin/sh\necho hi\n", fs::perms::owner_all);
  const std::string plain = WriteFile("plain", "data\n", fs::perms::owner_read);
  const std::string garbage =
      WriteFile("garbage", std::string("\x7f\x01\x02\x03garbage", 11), fs::perms::owner_all);
  struct Case {
    std::vector<std::string> argv;
    std::string text;
    bool not_found;
  };
  const std::vector<Case> cases = {
      {{"vantrell-no-such-program"},
       "запустить \"vantrell-no-such-program\": программа не найдена в папках $PATH",
       true},
      {{""}, "запустить \"\": программа не найдена в папках $PATH", true},
      {{}, "запустить: команда не задана", false},
      {{dir_ + "/missing"},
       "запустить \"" + dir_ + "/missing\": прочитать сведения о " + dir_ +
           "/missing: нет такого файла или папки",
       false},
      {{plain}, "запустить \"" + plain + "\": доступ запрещён", false},
      {{dir_}, "запустить \"" + dir_ + "\": это папка", false},
      {{garbage}, "запустить " + garbage + ": неверный формат исполняемого файла", false},
  };
  for (const Case& c : cases) {
    Status detached = StartDetached(c.argv);
    Result<RunResult> run = base::Run(Bounded(), c.argv);
    ASSERT_FALSE(detached) << c.text;
    ASSERT_FALSE(run) << c.text;
    EXPECT_EQ(detached.error().Text(), c.text);
    EXPECT_EQ(run.error().Text(), c.text);
    EXPECT_EQ(Is(detached.error(), ErrExecutableNotFound), c.not_found) << c.text;
  }
  // A script with a path runs.
  Result<RunResult> r = base::Run(Bounded(), {script});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->output, "hi\n");
}

TEST_F(ProcessTest, LookupThroughPath) {
  WriteFile("vt-probe", "#!/bin/sh\necho found\n", fs::perms::owner_all);
  fs::create_directory(dir_ + "/empty");
  // Folders are searched in order; one without the program is passed over.
  setenv("PATH", (dir_ + "/empty:" + dir_ + ":" + saved_path_).c_str(), 1);
  Result<RunResult> r = base::Run(Bounded(), {"vt-probe"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->output, "found\n");

  // A hit in a relative folder (here the empty entry, the current folder) is refused.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  setenv("PATH", (":" + saved_path_).c_str(), 1);
  Status s = StartDetached({"vt-probe"});
  fs::current_path(cwd);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(),
            "запустить \"vt-probe\": программа найдена в папке, заданной относительно текущей, и "
            "не запущена");

  unsetenv("PATH");
  EXPECT_TRUE(Is(base::Run(Bounded(), {"sh"}), ErrExecutableNotFound));
}

TEST_F(ProcessTest, StartDetachedLeavesNoChildOfOurs) {
  const std::string out = dir_ + "/out";
  Status s = [&] {
    InheritableState dirty;
    return StartDetached({"sh", "-c",
                          std::string("{ echo $$; printf '%s|' \"$@\"; echo;"
                                      "  readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2; ") +
                              kReportInherited + "; echo end; } > \"$0\"",
                          out, "a b", "$HOME", ";"});
  }();
  ASSERT_TRUE(s) << s.error().Text();
  // The middle process is already reaped and the program is not our child.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  const std::string text = AwaitFile(out);
  std::istringstream lines(text);
  std::string pid_line, args, in, stdout_target, err, end;
  std::getline(lines, pid_line);
  std::getline(lines, args);
  std::getline(lines, in);
  std::getline(lines, stdout_target);
  std::getline(lines, err);
  EXPECT_EQ(args, "a b|$HOME|;|");
  // Standard input and error on the null device (output is the script's own redirection).
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(stdout_target, out);
  EXPECT_EQ(err, "/dev/null");
  ExpectClean(lines);
  std::getline(lines, end);
  EXPECT_EQ(end, "end");
  // Still running or not, the program's parent is not this process.
  std::ifstream stat("/proc/" + pid_line + "/stat");
  std::string pid, comm, state;
  pid_t ppid = 0;
  if (stat >> pid >> comm >> state >> ppid) {
    EXPECT_NE(ppid, getpid());
  }
}

TEST_F(ProcessTest, RunStartsTheChildClean) {
  InheritableState dirty;
  Result<RunResult> r = base::Run(Bounded(), {"sh", "-c", kReportInherited});
  ASSERT_TRUE(r) << r.error().Text();
  std::istringstream lines(r->output);
  ExpectClean(lines);
}

TEST_F(ProcessTest, RunStopsWhenTheContextEnds) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  Result<RunResult> r = base::Run(ctx, {"sh", "-c", "echo started; exec sleep 1000"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Text();
  // Killed and reaped: nothing of ours is left.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

  auto [done, cancel_done] = Context::WithCancel(Context::Background());
  cancel_done();
  Result<RunResult> never = base::Run(done, {"true"});
  ASSERT_FALSE(never);
  EXPECT_TRUE(Is(never.error(), ErrCanceled));
  cancel();
}

TEST_F(ProcessTest, RunDoesNotWaitForWhatTheProgramLeftBehind) {
  // The background sleep keeps the output pipe open (its stderr) long after sh ends.
  Result<RunResult> r = base::Run(Bounded(), {"sh", "-c", "sleep 1000 >/dev/null & echo $!"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exit_code, 0);
  const int left = std::atoi(r->output.c_str());
  ASSERT_GT(left, 0);
  kill(left, SIGKILL);
}

TEST_F(ProcessTest, ProcessAliveProbes) {
  EXPECT_TRUE(ProcessAlive(getpid()));
  EXPECT_TRUE(ProcessAlive(1));  // exists even where we may not signal it
  EXPECT_FALSE(ProcessAlive(0));
  EXPECT_FALSE(ProcessAlive(-1));
  std::thread reaper;
  const pid_t pid = SpawnReaped({"true"}, reaper);
  reaper.join();
  EXPECT_FALSE(ProcessAlive(pid));
}

TEST_F(ProcessTest, AnUnreapedChildHasEnded) {
  // A predecessor that ended but was not reaped yet must not hold up the wait.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(ProcessAlive(pid));  // signal 0 still answers
  EXPECT_TRUE(ProcessEnded(pid));
  EXPECT_TRUE(WaitForExit(Context::Background(), pid, std::chrono::seconds(30)));
  EXPECT_FALSE(ProcessEnded(getpid()));
  ::waitpid(pid, nullptr, 0);
}

TEST_F(ProcessTest, WaitForExit) {
  const Context bg = Context::Background();
  std::thread reaper;
  const pid_t pid = SpawnReaped({"sleep", "0.2"}, reaper);
  EXPECT_TRUE(WaitForExit(bg, pid, std::chrono::seconds(20)));
  reaper.join();
  // Already gone: true without waiting.
  EXPECT_TRUE(WaitForExit(bg, pid));
  // Never ends within the limit.
  EXPECT_FALSE(WaitForExit(bg, getpid(), std::chrono::milliseconds(250)));
  // The context ends the wait.
  auto [ctx, cancel] = Context::WithCancel(bg);
  cancel();
  EXPECT_FALSE(WaitForExit(ctx, getpid()));
}

}  // namespace
}  // namespace vantrell::base
