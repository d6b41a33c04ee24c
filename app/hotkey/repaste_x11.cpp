/*
 * Polls the X keyboard every 10 ms until no key is down or the limit has passed.
 */
#include <thread>

#include "app/hotkey/repaste.h"

// X11 last: its Status macro would clash with ours.
#include <X11/Xlib.h>

namespace dravo::app::hotkey {

void wait_for_x11_keys_up(std::chrono::milliseconds limit) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // One bit per key code, 32 bytes for 256 codes, so a nonzero byte means a held key.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    bool held = false;
    for (char k : keys) held = held || k != 0;
    if (!held || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(display);
}

}  // namespace dravo::app::hotkey
