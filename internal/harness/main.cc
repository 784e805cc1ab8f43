// vantrell-harness: the real back end, driven from outside. A test tool, never installed.
//
//   vantrell-harness serve [--dist DIR]
//   vantrell-harness -wait-pid=PID     (a restart after an update: waits for PID, then serves)
//   vantrell-harness call BRIDGE Service.Method [JSON-ARRAY]
//   vantrell-harness events BRIDGE [--count N] [--timeout SECONDS]
//   vantrell-harness dialog BRIDGE JSON
//   vantrell-harness recorded BRIDGE
//   vantrell-harness wrappers
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/registry.h"
#include "internal/api/wrappers.h"
#include "internal/app/updates.h"
#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/harness/backend.h"
#include "internal/harness/transport.h"
#include "internal/version/version.h"

namespace vantrell::harness {
namespace {

namespace json = base::json;

constexpr std::string_view kUsage =
    "использование:\n"
    "  vantrell-harness serve [--dist DIR]\n"
    "  vantrell-harness call BRIDGE Service.Method [JSON-ARRAY]\n"
    "  vantrell-harness events BRIDGE [--count N] [--timeout SECONDS]\n"
    "  vantrell-harness dialog BRIDGE JSON\n"
    "  vantrell-harness recorded BRIDGE\n"
    "  vantrell-harness wrappers\n";

int Usage() {
  std::fputs(kUsage.data(), stderr);
  return 2;
}

void PrintLine(const json::Value& v) {
  std::string line = json::Write(v, json::Indent::kNone);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int Failed(const base::Error& err) {
  std::string line = "error: " + err.Text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 1;
}

base::Result<std::unique_ptr<Client>> Dial(std::string_view bridge) {
  VT_ASSIGN_OR_RETURN(BridgeUrl url, ParseBridgeUrl(bridge));
  return Client::Connect(url);
}

// The quit of the update controller: a byte on this pipe ends the wait.
int quit_pipe[2] = {-1, -1};

// Blocks until SIGTERM or SIGINT arrives, the update controller quits, or standard input
// closes when it is a pipe or a socket (Node's child processes get a socket pair; a successor
// started by the updater has the null device there).
void WaitForEnd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  struct stat st {};
  bool stdin_pipe =
      ::fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  pollfd fds[3] = {{sfd, POLLIN, 0}, {quit_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buf[4096];
  for (;;) {
    int n = ::poll(fds, stdin_pipe ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0 || fds[1].revents != 0) break;
    if (stdin_pipe && fds[2].revents != 0) {
      ssize_t got = ::read(STDIN_FILENO, buf, sizeof(buf));
      if (got <= 0) break;  // closed (or unreadable)
    }
  }
  if (sfd >= 0) ::close(sfd);
}

// Appends the ready line to the file named by VANTRELL_HARNESS_READY, when set.
void RecordReady(const std::string& line) {
  const char* path = std::getenv("VANTRELL_HARNESS_READY");
  if (path == nullptr || *path == '\0') return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

int Serve(const std::vector<std::string_view>& args) {
  std::string dist = std::string(VANTRELL_SOURCE_DIR) + "/frontend/dist";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dist" && i + 1 < args.size()) {
      dist = std::string(args[++i]);
    } else {
      return Usage();
    }
  }
  if (::access((dist + "/index.html").c_str(), R_OK) != 0) dist.clear();

  // Signals are taken by WaitForEnd only: block them before any thread starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto backend = Backend::Start();
  if (!backend) {
    std::fprintf(stderr, "vantrell-harness: %s\n", backend.error().Text().c_str());
    return 1;
  }
  // The previous build was put back and started: this one ends without serving.
  if ((*backend)->recovery() == app::Recovery::kRestarted) {
    (void)(*backend)->Close();
    return 0;
  }
  // A new build on probation that fails to start (the tests' stand-in for a broken window).
  const char* fail_start = std::getenv("VANTRELL_HARNESS_FAIL_START");
  if ((*backend)->recovery() == app::Recovery::kConfirming && fail_start != nullptr &&
      std::string_view(fail_start) == "1") {
    (void)(*backend)->Close();
    return 1;
  }
  api::CallPool pool;
  ServerOptions options;
  options.dist_dir = dist;
  options.token = base::HexEncode(base::RandomBytes(16));
  options.dispatcher = &(*backend)->dispatcher();
  options.pool = &pool;
  options.uploads = (*backend)->uploads();
  options.control = [b = backend->get()](const api::protocol::Incoming& in) {
    return b->Control(in);
  };
  auto server = Server::Start(options);
  if (!server) {
    std::fprintf(stderr, "vantrell-harness: %s\n", server.error().Text().c_str());
    (void)(*backend)->Close();
    return 1;
  }
  (*backend)->Attach((*server)->Events());

  json::Object ready;
  uint16_t port = (*server)->port();
  ready.emplace("page", fmt::format("http://127.0.0.1:{}/?token={}", port, options.token));
  ready.emplace("bridge", fmt::format("ws://127.0.0.1:{}/bridge?token={}", port, options.token));
  ready.emplace("pid", static_cast<int64_t>(::getpid()));
  PrintLine(ready);
  RecordReady(json::Write(ready, json::Indent::kNone));

  // The program's last start-up steps: the update controller may quit, its loop runs, and
  // the start counts as shown.
  if (::pipe2(quit_pipe, O_CLOEXEC) != 0) quit_pipe[0] = quit_pipe[1] = -1;
  app::UpdateController& updates = (*backend)->runtime().Updates();
  updates.SetQuit([] {
    char c = 'q';
    if (quit_pipe[1] >= 0) (void)!::write(quit_pipe[1], &c, 1);
  });
  updates.Start();
  updates.MarkStarted();

  WaitForEnd();

  // The call that installed an update is still answering: it finishes before the server
  // closes the connections (closing cancels what still runs).
  pool.Shutdown();
  (*server)->Stop();
  server->reset();
  auto closed = (*backend)->Close();
  if (!closed) {
    std::fprintf(stderr, "vantrell-harness: ошибка при завершении: %s\n",
                 closed.error().Text().c_str());
    return 1;
  }
  return 0;
}

int Call(const std::vector<std::string_view>& args) {
  if (args.size() != 2 && args.size() != 3) return Usage();
  const api::MethodSpec* method = api::FindMethod(args[1]);
  if (method == nullptr) return Failed(base::Errorf("неизвестный метод {}", args[1]));
  json::Array call_args;
  if (args.size() == 3) {
    auto parsed = json::Parse(args[2]);
    if (!parsed) return Failed(base::Wrap("аргументы", parsed.error()));
    if (!parsed->is_array()) return Failed(base::Error::New("аргументы: ожидается список JSON"));
    call_args = std::move(parsed->get_array());
  }
  auto client = Dial(args[0]);
  if (!client) return Failed(client.error());
  auto result = (*client)->Call(method->id, call_args);
  if (!result) return Failed(result.error());
  PrintLine(*result);
  return 0;
}

int Events(const std::vector<std::string_view>& args) {
  if (args.empty()) return Usage();
  std::optional<long> count;
  std::optional<double> timeout;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return Usage();
    std::string value(args[i + 1]);
    char* end = nullptr;
    if (args[i] == "--count") {
      long n = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || n < 1) return Usage();
      count = n;
    } else if (args[i] == "--timeout") {
      double s = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(s > 0)) return Usage();
      timeout = s;
    } else {
      return Usage();
    }
    ++i;
  }
  auto client = Dial(args[0]);
  if (!client) return Failed(client.error());
  std::fputs("подключено\n", stderr);
  std::fflush(stderr);
  auto deadline = std::chrono::steady_clock::time_point::max();
  if (timeout) {
    deadline = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<int64_t>(*timeout * 1000));
  }
  long seen = 0;
  while (!count || seen < *count) {
    auto left = deadline == std::chrono::steady_clock::time_point::max()
                    ? std::chrono::milliseconds(std::chrono::hours(24))
                    : std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto next = (*client)->NextEvent(left);
    if (!next) return Failed(next.error());
    if (!*next) {
      if (deadline != std::chrono::steady_clock::time_point::max()) break;
      continue;
    }
    json::Object line;
    line.emplace("event", (*next)->name);
    line.emplace("data", (*next)->data);
    PrintLine(line);
    ++seen;
  }
  if (count && seen < *count) {
    std::fprintf(stderr, "vantrell-harness: за отведённое время пришло событий: %ld из %ld\n", seen,
                 *count);
    return 1;
  }
  return 0;
}

int Dialog(const std::vector<std::string_view>& args) {
  if (args.size() != 2) return Usage();
  auto answer = json::Parse(args[1]);
  if (!answer) return Failed(base::Wrap("ответ диалога", answer.error()));
  auto client = Dial(args[0]);
  if (!client) return Failed(client.error());
  json::Object fields;
  fields.emplace("answer", std::move(*answer));
  auto r = (*client)->Control("dialog", std::move(fields));
  if (!r) return Failed(r.error());
  return 0;
}

int Recorded(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return Usage();
  auto client = Dial(args[0]);
  if (!client) return Failed(client.error());
  auto r = (*client)->Control("recorded", {});
  if (!r) return Failed(r.error());
  PrintLine(*r);
  return 0;
}

}  // namespace
}  // namespace vantrell::harness

int main(int argc, char** argv) {
  using namespace vantrell::harness;
  if (argc < 2) return Usage();
  // Every connection, workspace file and listener takes a descriptor.
  (void)vantrell::base::RaiseDescriptorLimit();
  std::string_view command = argv[1];
  std::vector<std::string_view> args(argv + 2, argv + argc);
  // How the updater starts a new (or the restored) build: as the program does, the start is
  // counted before anything else.
  for (std::string_view prefix : {"-wait-pid=", "--wait-pid="}) {
    if (command.starts_with(prefix) && args.empty()) {
      if (vantrell::app::CountStart() == vantrell::app::Recovery::kRestarted) return 0;
      long long pid = std::atoll(std::string(command.substr(prefix.size())).c_str());
      if (pid > 0 && pid <= INT32_MAX) {
        (void)vantrell::base::WaitForExit(vantrell::base::Context::Background(),
                                          static_cast<int>(pid));
      }
      // The tests' stand-in for a build that crashes as soon as its predecessor has ended:
      // the variable names the version that does.
      if (const char* crash = std::getenv("VANTRELL_HARNESS_CRASH_AFTER_WAIT");
          crash != nullptr && std::string_view(crash) == vantrell::version::kVersion) {
        ::kill(::getpid(), SIGKILL);
      }
      return Serve({});
    }
  }
  if (command == "serve") {
    if (vantrell::app::CountStart() == vantrell::app::Recovery::kRestarted) return 0;
    return Serve(args);
  }
  if (command == "call") return Call(args);
  if (command == "events") return Events(args);
  if (command == "dialog") return Dialog(args);
  if (command == "recorded") return Recorded(args);
  if (command == "wrappers" && args.empty()) {
    std::fputs(vantrell::api::GenerateWrappers().c_str(), stdout);
    return 0;
  }
  return Usage();
}
