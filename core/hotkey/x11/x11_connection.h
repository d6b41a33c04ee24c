// Internal to the X11 key layers (include only from linux_x11_*.cpp): a display
// connection opened for one thread, with the wake-up pipe its loop polls beside the
// X socket, a trap that turns protocol errors of a block of requests into a value,
// and the mapping between X key codes and the key table.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
// Xlib's `Status` macro would break the result type of the same name.
#undef Status

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/base/result.h"

namespace dravo::hotkey::x11 {

// Xlib and its extension libraries keep per-process lists of displays, changed when a
// display opens or closes and when an extension is first asked about on it. Several of
// our threads open short-lived connections at once (trust checks on the blocking pool,
// the key taps): those changes are made one at a time under this lock.
std::mutex& display_list_mutex();

// Collects the protocol errors raised on this thread while alive (the process-wide
// handler hands others to whatever handler was installed before ours).
// Catches the X errors of one display while it lives, whichever thread reads them:
// another thread polling the same connection may be the one that dispatches the error.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // XSyncs, then answers the first error code seen (0 when none).
  int sync(Display* dpy);

 private:
  Display* dpy_;
  ErrorTrap* outer_;
  int code_ = 0;
  friend int trap_handler(Display*, XErrorEvent*);
};

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The error says why no display could be reached.
  Status<std::string> open();
  void close();
  Display* dpy() const { return dpy_; }
  bool lost() const { return lost_; }
  // Waits for X input or a wake-up; false when the connection was lost meanwhile.
  bool wait(std::chrono::milliseconds max);
  void wake();

  // Key table key code of an X key code (kUnknownKey when none), and the X key codes
  // of a key table key code.
  uint16_t key_of(unsigned keycode) const { return keycode < keys_.size() ? keys_[keycode] : 0xFFFF; }
  void refresh_keymap();

 private:
  static void on_io_error(Display*, void* self);

  Display* dpy_ = nullptr;
  int wake_fd_ = -1;
  bool lost_ = false;
  std::array<uint16_t, 256> keys_{};
};

}  // namespace dravo::hotkey::x11
