/*
 * Watches raw input on an X connection of its own and keeps a single instant, that of the latest
 * press that counts. start() checks the display and selects the events before it hands the
 * connection to a background thread, which stamps the instant under the mutex that last_press()
 * also takes. The destructor raises the stop flag, wakes the thread and joins it before the
 * members go. If the connection is lost, the thread stamps once more and ends, so readers err
 * towards a moved cursor.
 */
#include "app/hotkey/input_activity.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "core/base/result.h"
// After ours (Xlib's Status macro); the connection's header lifts it again.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "core/hotkey/x11/x11_connection.h"

namespace dravo::app::hotkey {
namespace {

namespace x11 = dravo::hotkey::x11;
constexpr std::string_view kTarget = "dravo_app::hotkey";

// Pointer buttons 1 to 3 (press, middle, context); 4 to 7 are the wheel.
constexpr int kLastClickButton = 3;

class X11InputActivity final : public InputActivity {
 public:
  ~X11InputActivity() override {
    // The flag goes up before the wake, or the thread could wake, see it still down and wait
    // again. After a failed start() there is no thread to join.
    stop_.store(true, std::memory_order_release);
    conn_.wake();
    if (thread_.joinable()) thread_.join();
  }

  // The error says why the display cannot be watched.
  Status<std::string> start() {
    if (auto opened = conn_.open(); !opened) return opened;
    Display* dpy = conn_.dpy();
    {
      std::lock_guard lock(x11::display_list_mutex());
      int event = 0, error = 0;
      if (!XQueryExtension(dpy, "XInputExtension", &opcode_, &event, &error))
        return Err(std::string("the X display has no XInput extension"));
      // The call takes the wanted version and overwrites it with the one the server offers, so a
      // server at 2.1 is refused here.
      int major = 2, minor = 2;
      if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
        return Err(std::string("the X display has no XInput 2.2"));
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    x11::ErrorTrap trap(dpy);
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    // XISelectEvents only queues the request; a refusal comes back later as an X error, so the
    // sync forces it out before the thread starts.
    if (int code = trap.sync(dpy); code != 0) return Err(std::string("the X display refused the raw input events"));
    thread_ = std::thread([this] { run(); });
    return {};
  }

  std::optional<Clock::time_point> last_press() const override {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  void run() {
    Display* dpy = conn_.dpy();
    while (!stop_.load(std::memory_order_acquire)) {
      if (!conn_.wait(std::chrono::milliseconds(500))) {
        log::warn(kTarget, "the X display went away; key presses are no longer followed");
        // Nothing tells any more whether the cursor moved: count that as a press.
        note();
        return;
      }
      while (!conn_.lost() && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
          continue;
        }
        // XGetEventData stands last so that data is claimed just for the events handled below,
        // which then reach XFreeEventData.
        if (ev.type != GenericEvent || ev.xcookie.extension != opcode_ || !XGetEventData(dpy, &ev.xcookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        if (ev.xcookie.evtype == XI_RawKeyPress) {
          const KeySym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(raw->detail), 0, 0);
          if (!IsModifierKey(sym) && sym != XK_Caps_Lock) note();
        } else if (ev.xcookie.evtype == XI_RawButtonPress && raw->detail >= 1 && raw->detail <= kLastClickButton) {
          note();
        }
        XFreeEventData(dpy, &ev.xcookie);
      }
    }
  }

  void note() {
    std::lock_guard lock(mu_);
    last_ = Clock::now();
  }

  x11::Connection conn_;
  // Written in start() before the thread exists and only read afterwards, so it needs no lock.
  int opcode_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::optional<Clock::time_point> last_;
};

}  // namespace

std::shared_ptr<InputActivity> watch_x11_input() {
  auto watch = std::make_shared<X11InputActivity>();
  if (auto started = watch->start(); !started) {
    log::info(kTarget, "key presses cannot be followed on this display; a dictation is not joined to the last one",
              {{"err", started.error()}});
    return nullptr;
  }
  return watch;
}

}  // namespace dravo::app::hotkey
