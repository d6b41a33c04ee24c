/*
 * Opens a display connection that can fail without ending the process, and lets its owner sleep
 * until X events or a wake from another thread arrive. Xlib's error handlers are process-wide, so
 * request errors are routed by display to the innermost ErrorTrap, while an I/O error on a
 * registered display ends up in `lost_`. Opening also fills the table that turns key codes into
 * keys.
 */
#include "core/hotkey/x11/x11_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "core/hotkey/x11/keys.h"

namespace dravo::hotkey::x11 {
namespace {

// The innermost trap of each display; guarded, since the error may be dispatched on
// any thread that reads the connection.
std::mutex trap_mu;
std::map<Display*, ErrorTrap*>& traps() {
  static std::map<Display*, ErrorTrap*> by_display;
  return by_display;
}
XErrorHandler previous_handler = nullptr;
std::once_flag install_once;

// Xlib's default handler for a broken connection ends the process; for our own
// connections we return instead, so that the connection's exit handler marks it lost.
std::mutex own_mu;
std::set<Display*>& own_displays() {
  static std::set<Display*> displays;
  return displays;
}
XIOErrorHandler previous_io_handler = nullptr;
std::once_flag install_io_once;

int io_handler(Display* dpy) {
  {
    std::lock_guard lock(own_mu);
    if (own_displays().count(dpy)) return 0;
  }
  return previous_io_handler ? previous_io_handler(dpy) : 0;
}

}  // namespace

std::mutex& display_list_mutex() {
  static std::mutex mu;
  return mu;
}

int trap_handler(Display* dpy, XErrorEvent* event) {
  {
    std::lock_guard lock(trap_mu);
    if (auto it = traps().find(dpy); it != traps().end()) {
      // Only the first error is kept: if three of four requests fail, `sync` answers the code of
      // the earliest.
      if (it->second->code_ == 0) it->second->code_ = event->error_code;
      return 0;
    }
  }
  return previous_handler ? previous_handler(dpy, event) : 0;
}

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), outer_(nullptr) {
  std::call_once(install_once, [] { previous_handler = XSetErrorHandler(trap_handler); });
  std::lock_guard lock(trap_mu);
  // A display without a trap gets a null slot here, which marks this trap as the outermost. Traps
  // on one display must end in reverse order, since each destructor puts back the one it covered.
  auto& slot = traps()[dpy_];
  outer_ = slot;
  slot = this;
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard lock(trap_mu);
  if (outer_) traps()[dpy_] = outer_;
  else traps().erase(dpy_);
}

int ErrorTrap::sync(Display* dpy) {
  // Requests are buffered and refused late, so errors are known only after this round trip; 0
  // means none was seen.
  XSync(dpy, False);
  return code_;
}

Connection::~Connection() { close(); }

Status<std::string> Connection::open() {
  close();
  {
    std::lock_guard lock(display_list_mutex());
    dpy_ = XOpenDisplay(nullptr);
  }
  if (!dpy_) return Err(std::string("no X display could be opened (DISPLAY unset, or the display refused us)"));
  lost_ = false;
  // A lost display must not end the process: mark the connection lost and carry on.
  std::call_once(install_io_once, [] { previous_io_handler = XSetIOErrorHandler(io_handler); });
  {
    std::lock_guard lock(own_mu);
    own_displays().insert(dpy_);
  }
  XSetIOErrorExitHandler(dpy_, &Connection::on_io_error, this);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  refresh_keymap();
  return {};
}

void Connection::close() {
  if (dpy_) {
    {
      std::lock_guard lock(display_list_mutex());
      // `own_mu` stays free here, because closing a broken connection may call `io_handler`, which
      // takes it.
      XCloseDisplay(dpy_);
    }
    std::lock_guard lock(own_mu);
    own_displays().erase(dpy_);
  }
  dpy_ = nullptr;
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

void Connection::on_io_error(Display*, void* self) { static_cast<Connection*>(self)->lost_ = true; }

bool Connection::wait(std::chrono::milliseconds max) {
  if (lost_) return false;
  // Events may already sit in Xlib's queue, where a poll of the socket would miss them and sleep.
  if (XPending(dpy_) > 0) return !lost_;
  pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  ::poll(fds, 2, static_cast<int>(max.count()));
  if (fds[1].revents & POLLIN) {
    // Emptying the counter keeps one wake from ending the later waits at once.
    uint64_t n;
    (void)!::read(wake_fd_, &n, sizeof n);
  }
  if (fds[0].revents & (POLLHUP | POLLERR)) lost_ = true;
  // True after a timeout or a wake as well, so the caller must check for events itself.
  return !lost_;
}

void Connection::wake() {
  uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void Connection::refresh_keymap() {
  // Codes outside the server's range keep this value.
  keys_.fill(keys::kUnknownKey);
  int min = 0, max = 0;
  XDisplayKeycodes(dpy_, &min, &max);
  for (int kc = min; kc <= max && kc < static_cast<int>(keys_.size()); ++kc)
    keys_[kc] = keys::key_for_keysym(static_cast<uint32_t>(XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(kc), 0, 0)));
}

}  // namespace dravo::hotkey::x11
