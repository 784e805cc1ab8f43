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
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

long WindowPid(Display* d, Window w) {
  static const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data != nullptr) {
    if (n == 1 && format == 32) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// The viewable top-level window of `pid` at least `min_width` wide (the main window, not a
// notice), looking two levels down for a window manager's frames.
Window FindWindow(Display* d, Window parent, long pid, int min_width, int depth = 0) {
  Window root = 0, up = 0, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, parent, &root, &up, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && found == 0; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    if (a.width >= min_width && WindowPid(d, kids[i]) == pid) {
      found = kids[i];
    } else if (depth < 2) {
      found = FindWindow(d, kids[i], pid, min_width, depth + 1);
    }
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

struct Frame {
  bool ok = false;
  unsigned long background = 0;  // the most common colour
  size_t colours = 0;            // distinct colours among the samples
};

// The rows from `top`, `rows` of them (0: to the bottom), sampled every `step` pixels.
Frame Look(Display* d, Window w, int top, int rows, int step) {
  Frame f;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.height <= top + 1) return f;
  if (rows <= 0 || top + rows > a.height) rows = a.height - top;
  XImage* img = XGetImage(d, w, 0, top, a.width, rows, AllPlanes, ZPixmap);
  if (img == nullptr) return f;
  std::map<unsigned long, size_t> seen;
  for (int y = 0; y < img->height; y += step) {
    for (int x = 0; x < img->width; x += step) ++seen[XGetPixel(img, x, y) & 0xffffff];
  }
  XDestroyImage(img);
  size_t most = 0;
  for (const auto& [colour, count] : seen) {
    if (count > most) {
      most = count;
      f.background = colour;
    }
  }
  f.colours = seen.size();
  f.ok = true;
  return f;
}

std::string Hex(unsigned long rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06lx", rgb & 0xffffff);
  return buf;
}

double Luma(unsigned long rgb) {
  return (0.2126 * ((rgb >> 16) & 0xff) + 0.7152 * ((rgb >> 8) & 0xff) + 0.0722 * (rgb & 0xff)) /
         255.0;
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

  // The menu bar sits above the page: the page's area starts below it.
  const int kPageTop = 48, kStep = 3, kMinWidth = 1000;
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
      w = FindWindow(d, DefaultRootWindow(d), pid, kMinWidth);
      if (w != 0) mapped = Ms(t0);
    }
    if (w != 0) {
      Frame f = Look(d, w, kPageTop, 0, kStep);
      if (f.ok) {
        if (!at_map.ok) {
          at_map = f;
          menu = Look(d, w, 0, 8, 1).background;
        }
        // A plain background, or a background and a caret or a line: not yet the page.
        if (f.colours >= 6) {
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
