#include "app/hotkey/atspi_caret.h"
#include "core/base/result.h"
// After ours (Xlib's Status macro); the connection's header lifts it again.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "core/hotkey/x11/x11_connection.h"

namespace dravo::app::hotkey {

std::optional<uint32_t> x11_window_pid(uint64_t window) {
  namespace x11 = dravo::hotkey::x11;
  if (window <= 1 || window > UINT32_MAX) return std::nullopt;
  x11::Connection conn;
  if (!conn.open()) return std::nullopt;
  Display* dpy = conn.dpy();
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  x11::ErrorTrap trap(dpy);
  // The focus may sit on a window inside the program's top-level one: look up to it.
  Window w = static_cast<Window>(window);
  for (int depth = 0; depth < 8 && w != None; ++depth) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
      std::optional<uint32_t> pid;
      if (type == XA_CARDINAL && format == 32 && items == 1)
        pid = static_cast<uint32_t>(*reinterpret_cast<long*>(data));
      XFree(data);
      if (pid) return pid;
    }
    Window root = None, parent = None, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    if (parent == root) break;
    w = parent;
  }
  (void)trap.sync(dpy);
  return std::nullopt;
}

}  // namespace dravo::app::hotkey
