// What a program's window shows on the X display, read back from the screen: its main window
// found by the program's process id, and the colours of a band of its rows. Used by the window
// test and by the start benchmark, which both watch the page draw as a user would.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <map>

namespace vantrell::testing {

inline long WindowPid(Display* d, Window w) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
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
// notice), looking two levels down for a window manager's frames; 0 when there is none.
inline Window FindWindowOf(Display* d, Window parent, long pid, int min_width, int depth = 0) {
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
      found = FindWindowOf(d, kids[i], pid, min_width, depth + 1);
    }
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

struct Frame {
  bool ok = false;
  unsigned long background = 0;  // the most common colour, 0xrrggbb
  size_t colours = 0;            // distinct colours among the samples
};

// The rows from `top`, `rows` of them (0: to the bottom), sampled every `step` pixels.
inline Frame LookAt(Display* d, Window w, int top, int rows, int step) {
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

// The page's area starts below the menu bar; a frame with this many colours there shows the
// page (a plain background, or one with a caret or a line, does not yet).
inline constexpr int kPageTop = 48;
inline constexpr size_t kDrawnColours = 6;

inline double Luma(unsigned long rgb) {
  return (0.2126 * ((rgb >> 16) & 0xff) + 0.7152 * ((rgb >> 8) & 0xff) + 0.0722 * (rgb & 0xff)) /
         255.0;
}

}  // namespace vantrell::testing
