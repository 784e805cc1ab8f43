// Starts a program and watches its window on the X display, as the user's eyes would: when
// the program's main window maps, and when its page first draws something more than a plain
// background below the menu bar. It also tells the colours seen on the way, so that a page
// that flashes the other theme before its first frame shows up.
//
//   first_frame [-timeout MS] -- PROGRAM ARGS...
//
// Prints "pid=N" once the program runs, then one line
// "mapped_ms=… drawn_ms=… first_bg=#rrggbb drawn_bg=#rrggbb menu_bg=#rrggbb light=K dark=M"
// (K and M: frames between the map and the first drawn one whose background was light or
// dark). It keeps the program running until its standard input ends, then stops it with
// SIGTERM and ends with the program's status.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/window_frames.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vantrell::testing;

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

std::string Hex(unsigned long rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06lx", rgb & 0xffffff);
  return buf;
}

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  int timeout_ms = 60000;
  int first = 1;
  for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
    if (std::strcmp(argv[first], "-timeout") == 0 && first + 1 < argc) {
      timeout_ms = std::atoi(argv[++first]);
    }
  }
  if (first + 1 >= argc) {
    std::fprintf(stderr, "usage: first_frame [-timeout MS] -- PROGRAM ARGS...\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "first_frame: no display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);

  const Clock::time_point t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[first + 1], argv + first + 1);
    std::perror("first_frame: exec");
    ::_exit(127);
  }
  std::printf("pid=%d\n", pid);
  std::fflush(stdout);

  const int kStep = 3, kMinWidth = 1000;
  Window w = 0;
  double mapped = -1, drawn = -1;
  Frame at_map, at_draw;
  unsigned long menu = 0;
  int light = 0, dark = 0;
  while (Ms(t0) < timeout_ms && drawn < 0) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "first_frame: the program ended before its page drew\n");
      return 1;
    }
    if (w == 0) {
      w = FindWindowOf(d, DefaultRootWindow(d), pid, kMinWidth);
      if (w != 0) mapped = Ms(t0);
    }
    if (w != 0) {
      Frame f = LookAt(d, w, kPageTop, 0, kStep);
      // Until GTK first paints the window, the display shows it black: nothing of ours yet.
      if (f.ok && (f.background != 0 || f.colours > 1)) {
        if (!at_map.ok) {
          at_map = f;
          menu = LookAt(d, w, 0, 8, 1).background;
        }
        if (f.colours >= kDrawnColours) {
          drawn = Ms(t0);
          at_draw = f;
        } else {
          (Luma(f.background) > 0.5 ? light : dark)++;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(w == 0 ? 5 : 10));
  }
  if (drawn < 0) {
    std::fprintf(stderr, "first_frame: no drawn page within %d ms (mapped %s)\n", timeout_ms,
                 mapped < 0 ? "never" : "yes");
  } else {
    std::printf("mapped_ms=%.1f drawn_ms=%.1f first_bg=%s drawn_bg=%s menu_bg=%s light=%d dark=%d\n",
                mapped, drawn, Hex(at_map.background).c_str(), Hex(at_draw.background).c_str(),
                Hex(menu).c_str(), light, dark);
  }
  std::fflush(stdout);
  XCloseDisplay(d);

  // Until the caller has measured what it needs.
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (drawn < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
