#include "internal/base/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/base/format.h"
#include "internal/base/syserr.h"

extern char** environ;

namespace vantrell::base {
namespace {

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Status MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SyscallError("pipe2", errno));
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
  return Ok();
}

Error ExecError(std::string_view name, const Error& cause) {
  return Wrap("запустить " + Quote(name), cause);
}

// A folder, or a file we may not execute, is refused; the access test uses the effective ids.
Status CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(ErrnoText(EISDIR));
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    return Fail(ErrnoText(EACCES));
  }
  return Ok();
}

// The program that `name` names: a path when it holds a slash, else the first executable
// of that name in the folders of $PATH. A hit in a relative folder (an empty entry is the
// current folder) is refused, so that a program in whatever folder we run from is never
// started by accident.
Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (Status s = CheckExecutable(name); !s) return Fail(ExecError(name, s.error()));
    return name;
  }
  if (!name.empty()) {
    const char* env = std::getenv("PATH");
    std::string_view path_list = env != nullptr ? env : "";
    while (env != nullptr) {
      const size_t colon = path_list.find(':');
      std::string dir(path_list.substr(0, colon));
      if (dir.empty()) dir = ".";
      std::string candidate = dir + "/" + name;
      if (CheckExecutable(candidate)) {
        if (dir.front() != '/') {
          return Fail(ExecError(
              name,
              Error::New(
                  "программа найдена в папке, заданной относительно текущей, и не запущена")));
        }
        return candidate;
      }
      if (colon == std::string_view::npos) break;
      path_list.remove_prefix(colon + 1);
    }
  }
  return Fail(ExecError(name, ErrExecutableNotFound));
}

struct Prepared {
  std::string path;
  std::vector<char*> argv;
};

Result<Prepared> Prepare(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("запустить: команда не задана");
  Prepared p;
  VT_ASSIGN_OR_RETURN(p.path, LookPath(argv[0]));
  p.argv.reserve(argv.size() + 1);
  for (const std::string& a : argv) p.argv.push_back(const_cast<char*>(a.c_str()));
  p.argv.push_back(nullptr);
  return p;
}

Error StartError(const std::string& path, int err) { return PathError("fork/exec", path, err); }

void WriteErrno(int fd, int err) {
  ssize_t n;
  do {
    n = ::write(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
}

// The highest descriptor number to mark close-on-exec by hand when close_range is missing.
int DescriptorLimit() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 65536) {
    return 65536;
  }
  return static_cast<int>(rl.rlim_cur);
}

// Runs in the forked grandchild, where only async-signal-safe calls are allowed: standard
// streams on the null device, default signal handling, every other descriptor closed on
// exec, then the program.
[[noreturn]] void ExecChild(const Prepared& p, char** envp, int null_fd, int err_fd, int fd_limit) {
  sigset_t none;
  sigemptyset(&none);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(null_fd, fd) < 0) {
      WriteErrno(err_fd, errno);
      ::_exit(127);
    }
  }
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < fd_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(p.path.c_str(), p.argv.data(), envp);
  WriteErrno(err_fd, errno);
  ::_exit(127);
}

int WaitPid(pid_t pid, int* status) {
  int r;
  do {
    r = ::waitpid(pid, status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

Status StartDetached(const std::vector<std::string>& argv) {
  VT_ASSIGN_OR_RETURN(Prepared p, Prepare(argv));
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.get() < 0) return Fail(PathError("open", "/dev/null", errno));
  // The grandchild writes its exec errno here; a successful exec closes the pipe unwritten.
  Fd err_read, err_write;
  VT_RETURN_IF_ERROR(MakePipe(err_read, err_write));
  char** envp = environ;
  const int fd_limit = DescriptorLimit();

  // A short-lived middle process starts the program and exits at once; we reap it here and
  // the program, now an orphan, belongs to the init process (or the session's subreaper),
  // which reaps it when it ends. No SIGCHLD handling of ours is involved.
  const pid_t middle = ::fork();
  if (middle < 0) return Fail(StartError(p.path, errno));
  if (middle == 0) {
    const pid_t child = ::_Fork();
    if (child < 0) {
      WriteErrno(err_write.get(), errno);
      ::_exit(127);
    }
    if (child == 0) ExecChild(p, envp, null_fd.get(), err_write.get(), fd_limit);
    ::_exit(0);
  }
  err_write.Close();
  null_fd.Close();
  WaitPid(middle, nullptr);

  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(err_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return Fail(StartError(p.path, child_errno));
  return Ok();
}

Result<RunResult> Run(const Context& ctx, const std::vector<std::string>& argv) {
  if (Status s = ctx.Err(); !s) return Fail(s.error());
  VT_ASSIGN_OR_RETURN(Prepared p, Prepare(argv));
  Fd out_read, out_write;
  VT_RETURN_IF_ERROR(MakePipe(out_read, out_write));
  Fd wake_read, wake_write;
  VT_RETURN_IF_ERROR(MakePipe(wake_read, wake_write));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawn_err =
      ::posix_spawn(&pid, p.path.c_str(), &actions, &attr, p.argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_err != 0) return Fail(StartError(p.path, spawn_err));
  out_write.Close();

  // The child's exit is seen through a process descriptor; without one (old kernels) it is
  // probed a few times a second. Either way the child is only reaped below, after the last
  // kill, so a kill can never reach another process that reused the id.
  // (glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the call is made directly.)
  Fd pid_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int wake_fd = wake_write.get();
  Context::Registration reg = ctx.OnDone([wake_fd] { WriteErrno(wake_fd, 0); });

  RunResult result;
  bool canceled = false;
  bool exited = false;
  bool output_open = true;
  char buf[16384];
  while (!exited || output_open) {
    pollfd fds[3];
    nfds_t nfds = 0;
    const int out_index = output_open ? static_cast<int>(nfds) : -1;
    if (output_open) fds[nfds++] = {out_read.get(), POLLIN, 0};
    const int wake_index = static_cast<int>(nfds);
    fds[nfds++] = {wake_read.get(), POLLIN, 0};
    int pid_index = -1;
    if (!exited && pid_fd.get() >= 0) {
      pid_index = static_cast<int>(nfds);
      fds[nfds++] = {pid_fd.get(), POLLIN, 0};
    }
    const int timeout = exited ? 0 : (pid_fd.get() >= 0 ? -1 : 100);
    const int r = ::poll(fds, nfds, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[wake_index].revents & POLLIN) != 0) {
      canceled = true;
      break;
    }
    if (out_index >= 0 && r > 0 && fds[out_index].revents != 0) {
      const ssize_t n = ::read(out_read.get(), buf, sizeof buf);
      if (n > 0) {
        result.output.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        output_open = false;
      }
    } else if (exited && r == 0) {
      // The child is gone and nothing more is waiting in the pipe: a process it left
      // behind may hold the pipe open for as long as it likes; we do not wait for it.
      output_open = false;
    }
    if (!exited) {
      if (pid_index >= 0) {
        exited = r > 0 && (fds[pid_index].revents & POLLIN) != 0;
      } else {
        siginfo_t info{};
        exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 info.si_pid == pid;
      }
    }
  }
  reg.Reset();
  if (canceled) ::kill(pid, SIGKILL);
  int status = 0;
  if (WaitPid(pid, &status) < 0) return Fail(SyscallError("wait", errno));
  if (canceled) {
    Status s = ctx.Err();
    return Fail(s ? ErrCanceled : s.error());
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

bool ProcessEnded(int pid) {
  if (!ProcessAlive(pid)) return true;
  // A process that has ended but whose parent has not reaped it yet answers signal 0 as if
  // it ran: its state in /proc/PID/stat, the field after the parenthesised name, is "Z".
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  std::string_view stat(buf, static_cast<size_t>(n));
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

bool WaitForExit(const Context& ctx, int pid, std::chrono::milliseconds limit) {
  constexpr auto kProbe = std::chrono::milliseconds(100);
  const Clock::time_point deadline = Clock::now() + limit;
  while (true) {
    if (ProcessEnded(pid)) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const Clock::duration wait = std::min<Clock::duration>(kProbe, deadline - now);
    if (!ctx.Sleep(wait)) return false;
  }
}

size_t DescriptorLimitNow() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  return rl.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(rl.rlim_cur);
}

size_t RaiseDescriptorLimit() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &rl);
  }
  return DescriptorLimitNow();
}

}  // namespace vantrell::base
