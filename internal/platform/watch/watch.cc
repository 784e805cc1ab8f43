#include "internal/platform/watch/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/dir.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"

namespace vantrell::platform::watch {
namespace {

using Clock = std::chrono::steady_clock;

// Every kind of change counts: creation, writing, removal, renaming, attributes.
constexpr uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                             IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A watch is only ever put on a folder (below the root never through a link).
constexpr uint32_t kAddFlags = IN_ONLYDIR;

// Commands to the event thread, written to its pipe.
constexpr char kCommandQuit = 'q';
constexpr char kCommandOverflow = 'o';

const base::Error ErrQueueOverflow =
    base::Error::New("очередь событий файловой системы переполнена, часть изменений потеряна");

bool IsHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Whether any "/"-separated component of a relative path begins with ".".
bool Ignored(std::string_view rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    if (IsHiddenName(rel.substr(start, slash - start))) return true;
    start = slash + 1;
  }
  return false;
}

std::string_view FirstComponent(std::string_view rel) { return rel.substr(0, rel.find('/')); }

std::string JoinRel(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  out.append(parent).append(1, '/').append(name);
  return out;
}

using Entry = base::DirEntry;

}  // namespace

bool Change::Touches(std::string_view area) const {
  return std::find(areas.begin(), areas.end(), area) != areas.end();
}

struct Watcher::State {
  std::string root;
  std::chrono::nanoseconds quiet{};
  std::shared_ptr<logging::Logger> logger;
  Listener listener;
  int notify_fd = -1;
  int command_read = -1;
  int command_write = -1;

  // Watch descriptor to the folder's path relative to the root. Only the event thread uses
  // it (and Start, before that thread runs).
  std::unordered_map<int, std::string> watches;
  std::set<std::string> hidden_files;  // delivered although below a hidden folder

  std::mutex mu;  // over the fields below
  std::condition_variable cv;
  std::set<std::string> pending;        // relative paths changed since the last delivery
  std::set<std::string> pending_areas;  // areas changed without a known path
  std::optional<Clock::time_point> deadline;
  std::optional<Clock::time_point> first_pending;  // the oldest change not yet delivered
  bool root_gone = false;
  int root_wd = -1;
  dev_t root_dev = 0;
  ino_t root_ino = 0;
  bool closing = false;
  std::thread::id timer_id;
  bool close_started = false;
  bool close_done = false;

  std::thread events;
  std::thread timer;

  std::string Full(std::string_view rel) const { return rel.empty() ? root : JoinRel(root, rel); }

  // Watches the folder at `start` and every folder below it that is not hidden, in lexical
  // order, never following links (the root itself is taken as the folder it names).
  // Failures on the starting folder end the walk; entries below it that vanish or cannot be
  // read are skipped. `seen` collects the watches made.
  base::Status AddTree(const std::string& start, std::unordered_set<int>* seen = nullptr) {
    const std::string start_full = Full(start);
    struct stat st;
    if (start.empty() ? ::stat(start_full.c_str(), &st) != 0
                      : ::lstat(start_full.c_str(), &st) != 0) {
      return base::Fail(base::PathError(start.empty() ? "stat" : "lstat", start_full, errno));
    }
    if (!S_ISDIR(st.st_mode)) return base::Ok();
    if (!start.empty() && Ignored(start)) return base::Ok();

    std::vector<std::string> stack = {start};
    bool first = true;
    while (!stack.empty()) {
      const std::string rel = std::move(stack.back());
      stack.pop_back();
      const std::string full = Full(rel);
      const uint32_t no_follow = rel.empty() ? 0 : IN_DONT_FOLLOW;
      const int wd = ::inotify_add_watch(notify_fd, full.c_str(), kEvents | kAddFlags | no_follow);
      if (wd < 0) {
        const int err = errno;
        // A folder below the start that vanished, became something else or cannot be read
        // is simply not watched.
        if (!first && (err == ENOENT || err == ENOTDIR || err == EACCES)) continue;
        return base::Fail(
            base::Wrapf(base::SyscallError("inotify_add_watch", err), "наблюдать за {}", full));
      }
      watches[wd] = rel;
      if (rel.empty()) root_wd = wd;
      if (seen != nullptr) seen->insert(wd);
      base::Result<std::vector<Entry>> entries = base::ReadDir(full, rel.empty());
      if (!entries) {
        if (first) return base::Fail(entries.error());
        continue;
      }
      first = false;
      std::vector<std::string> children;
      for (const Entry& e : *entries) {
        if (e.folder && !IsHiddenName(e.name)) children.push_back(JoinRel(rel, e.name));
      }
      // Reversed, so that the stack hands them out in lexical order.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return base::Ok();
  }

  // Drops the watches of a folder and everything below it (it moved away; if it moved to
  // another place in the tree, its arrival there watches it again).
  void Unwatch(const std::string& rel) {
    for (auto it = watches.begin(); it != watches.end();) {
      const std::string& path = it->second;
      const bool below =
          rel.empty() || path == rel ||
          (path.size() > rel.size() && path.starts_with(rel) && path[rel.size()] == '/');
      if (below) {
        ::inotify_rm_watch(notify_fd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Pushes the delivery back by the quiet period, never beyond kMaxWait after the oldest
  // change still pending. Called under `mu`.
  void Postpone() {
    const Clock::time_point now = Clock::now();
    if (!first_pending) first_pending = now;
    deadline = std::min(now + quiet, *first_pending + kMaxWait);
    cv.notify_all();
  }

  void Touch(std::string rel) {
    std::lock_guard<std::mutex> lock(mu);
    pending.insert(std::move(rel));
    Postpone();
  }

  // The root folder went away (or its path now names another folder): delivered at once.
  void RootGone() {
    std::lock_guard<std::mutex> lock(mu);
    root_gone = true;
    pending.insert("");
    if (!first_pending) first_pending = Clock::now();
    deadline = Clock::now();
    cv.notify_all();
  }

  // Whether the root's path still names the folder that was watched from the start.
  bool RootStillThere() const {
    struct stat st;
    return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == root_dev &&
           st.st_ino == root_ino;
  }

  // Events were lost: every top-level entry counts as changed, and the tree is walked again
  // so that folders created meanwhile get their watches.
  void Overflow() {
    logger->Warn("наблюдение за файлами пространства", {{"error", ErrQueueOverflow}});
    std::set<std::string> areas;
    for (const auto& [wd, rel] : watches) {
      if (!rel.empty()) areas.emplace(FirstComponent(rel));
    }
    if (base::Result<std::vector<Entry>> entries = base::ReadDir(root, true)) {
      for (const Entry& e : *entries) {
        if (!IsHiddenName(e.name)) areas.insert(e.name);
      }
    }
    std::unordered_set<int> seen;
    if (base::Status st = AddTree("", &seen); !st) {
      logger->Warn("наблюдение за файлами пространства", {{"error", st.error()}});
    } else {
      // Watches the walk did not meet belong to folders that are gone.
      for (auto it = watches.begin(); it != watches.end();) {
        // (The folders of hidden files are never met by the walk; they stay.)
        if (seen.count(it->first) == 0 && !Ignored(it->second)) {
          ::inotify_rm_watch(notify_fd, it->first);
          it = watches.erase(it);
        } else {
          ++it;
        }
      }
    }
    std::lock_guard<std::mutex> lock(mu);
    pending_areas.insert(areas.begin(), areas.end());
    Postpone();
  }

  void Handle(const inotify_event& ev) {
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      Overflow();
      return;
    }
    if (ev.wd == root_wd &&
        (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
      if ((ev.mask & IN_IGNORED) != 0) watches.erase(ev.wd);
      RootGone();
      return;
    }
    if ((ev.mask & IN_IGNORED) != 0) {
      watches.erase(ev.wd);
      return;
    }
    auto it = watches.find(ev.wd);
    if (it == watches.end()) return;
    std::string rel = it->second;
    if (ev.len > 0) rel = JoinRel(rel, std::string_view(ev.name));
    if ((ev.mask & IN_MOVED_FROM) != 0 && (ev.mask & IN_ISDIR) != 0) Unwatch(rel);
    if (Ignored(rel)) {
      if (hidden_files.count(rel) != 0) Touch(std::move(rel));
      return;
    }
    if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      struct stat st;
      // A link to a folder passes this test, but the walk never descends through it.
      if (::stat(Full(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (base::Status added = AddTree(rel); !added) {
          logger->Warn("наблюдение за новой папкой", {{"path", rel}, {"error", added.error()}});
        }
      }
    }
    Touch(std::move(rel));
  }

  void RunEvents() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{notify_fd, POLLIN, 0}, {command_read, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        logger->Warn("наблюдение за файлами пространства",
                     {{"error", base::SyscallError("poll", errno)}});
        return;
      }
      if (fds[1].revents != 0) {
        char commands[64];
        const ssize_t n = ::read(command_read, commands, sizeof(commands));
        if (n == 0) return;
        for (ssize_t i = 0; i < n; ++i) {
          if (commands[i] == kCommandQuit) return;
          if (commands[i] == kCommandOverflow) Overflow();
        }
      }
      if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t len = ::read(notify_fd, buf, sizeof(buf));
        if (len < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          logger->Warn("наблюдение за файлами пространства",
                       {{"error", base::SyscallError("read", errno)}});
          return;
        }
        if (len == 0) return;
        for (ssize_t off = 0; off < len;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
          Handle(*ev);
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      } else if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return;
      }
    }
  }

  void Flush() {
    std::set<std::string> paths;
    std::set<std::string> areas;
    bool gone;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closing) return;
      paths.swap(pending);
      areas.swap(pending_areas);
      first_pending.reset();
      gone = root_gone;
    }
    if (paths.empty() && areas.empty() && !gone) return;
    // The root's own event may come late or never: a deleted folder's removal is reported
    // only once nothing holds it open any more. So every delivery looks at the root: a
    // folder moved or deleted with everything in it, or another folder put in its place, is
    // seen here too.
    if (!gone && !RootStillThere()) {
      std::lock_guard<std::mutex> lock(mu);
      root_gone = gone = true;
    }
    Change change;
    change.root_gone = gone;
    for (const std::string& p : paths) {
      std::string_view first = FirstComponent(p);
      if (!first.empty()) areas.emplace(first);
    }
    auto end = paths.begin();
    std::advance(end, std::min(paths.size(), kMaxPaths));
    change.paths.assign(paths.begin(), end);
    change.omitted = paths.size() - change.paths.size();
    change.areas.assign(areas.begin(), areas.end());
    listener(change);
  }

  // The quiet-period timer: a delivery goes out once no event came for the whole period.
  void RunTimer() {
    std::unique_lock<std::mutex> lock(mu);
    timer_id = std::this_thread::get_id();
    while (!closing) {
      if (!deadline) {
        cv.wait(lock);
        continue;
      }
      const Clock::time_point due = *deadline;
      if (Clock::now() < due) {
        cv.wait_until(lock, due);
        continue;
      }
      deadline.reset();
      lock.unlock();
      Flush();
      lock.lock();
    }
    lock.unlock();
    // No delivery can follow: let go of what the listener holds (it may own the watcher).
    Listener released = std::move(listener);
    listener = nullptr;
  }

  void SendCommand(char command) const {
    while (::write(command_write, &command, 1) < 0 && errno == EINTR) {
    }
  }
};

base::Result<std::unique_ptr<Watcher>> Watcher::Start(std::string_view root,
                                                      std::chrono::nanoseconds quiet,
                                                      std::shared_ptr<logging::Logger> logger,
                                                      Listener listener,
                                                      std::vector<std::string> hidden_files) {
  auto s = std::make_shared<State>();
  s->notify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s->notify_fd < 0) {
    return base::Fail(
        base::Wrap("запустить наблюдение за файлами", base::SyscallError("inotify_init1", errno)));
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(s->notify_fd);
    return base::Fail(
        base::Wrap("запустить наблюдение за файлами", base::SyscallError("pipe2", err)));
  }
  s->command_read = pipe_fds[0];
  s->command_write = pipe_fds[1];
  s->root = base::CleanPath(root);
  s->quiet = quiet;
  s->logger = logger ? std::move(logger) : logging::Logger::Discard();
  s->listener = std::move(listener);

  auto close_fds = [&s]() -> base::Status {
    ::close(s->command_read);
    ::close(s->command_write);
    if (::close(s->notify_fd) != 0) return base::Fail(base::SyscallError("close", errno));
    return base::Ok();
  };
  struct stat root_st;
  if (::stat(s->root.c_str(), &root_st) == 0) {
    s->root_dev = root_st.st_dev;
    s->root_ino = root_st.st_ino;
  }
  if (base::Status st = s->AddTree(""); !st) {
    std::vector<base::Error> errors = {st.error()};
    if (base::Status closed = close_fds(); !closed) errors.push_back(closed.error());
    return base::Fail(base::Join(std::move(errors)).error());
  }
  // The folders of the hidden files: only their own watch, never their trees, and never
  // through a link.
  for (std::string& rel : hidden_files) {
    const std::string folder =
        rel.substr(0, rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/'));
    if (!folder.empty()) {
      const std::string full = s->Full(folder);
      const int wd =
          ::inotify_add_watch(s->notify_fd, full.c_str(), kEvents | kAddFlags | IN_DONT_FOLLOW);
      if (wd >= 0) s->watches[wd] = folder;
    }
    s->hidden_files.insert(std::move(rel));
  }
  try {
    s->events = std::thread([s] { s->RunEvents(); });
    s->timer = std::thread([s] { s->RunTimer(); });
  } catch (const std::system_error& e) {
    if (s->events.joinable()) {
      s->SendCommand(kCommandQuit);
      s->events.join();
    }
    (void)close_fds();
    return base::Fail(base::Wrap("запустить наблюдение за файлами", base::Error::New(e.what())));
  }
  return std::unique_ptr<Watcher>(new Watcher(std::move(s)));
}

Watcher::~Watcher() { (void)Close(); }

void Watcher::SimulateQueueOverflow() {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->close_started) state_->SendCommand(kCommandOverflow);
}

base::Status Watcher::Close() {
  // The state outlives this call even when the listener, let go below, owned the watcher.
  const std::shared_ptr<State> keep = state_;
  State& s = *keep;
  {
    std::unique_lock<std::mutex> lock(s.mu);
    if (s.close_started) {
      // Someone else closes; wait for it unless this is the delivery thread itself.
      if (std::this_thread::get_id() != s.timer_id) {
        s.cv.wait(lock, [&s] { return s.close_done; });
      }
      return base::Ok();
    }
    s.close_started = true;
    s.closing = true;
    s.cv.notify_all();
  }
  s.SendCommand(kCommandQuit);
  s.events.join();
  base::Status result = base::Ok();
  if (::close(s.notify_fd) != 0) result = base::Fail(base::SyscallError("close", errno));
  ::close(s.command_read);
  ::close(s.command_write);
  bool on_timer;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.deadline.reset();
    on_timer = std::this_thread::get_id() == s.timer_id;
  }
  // The timer thread finishes a delivery in progress before it sees the closing flag.
  if (on_timer) {
    s.timer.detach();
  } else {
    s.timer.join();
  }
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.close_done = true;
  }
  s.cv.notify_all();
  return result;
}

}  // namespace vantrell::platform::watch
