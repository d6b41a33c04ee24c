/*
 * Turns passive key grabs into Pressed and Released calls on chord handlers. Registration runs on
 * the caller's thread and the loop on its own; both use the same connection, and `mu_` guards the
 * grab table between them. The loop drains X events into a list of edges under the lock, then
 * calls the handlers with the lock released. Once the display is lost the loop ends and new
 * registrations are refused.
 */
#include "core/hotkey/x11/linux_x11_global_shortcuts.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "core/base/thread.h"
#include "core/hotkey/x11/keys.h"
#include "core/hotkey/x11/x11_connection.h"

namespace dravo::hotkey {
namespace {

constexpr unsigned kChordMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// A grab matches the modifier state exactly, so a chord is grabbed once for each lock state.
// Ctrl+Shift is 4 | 1 = 5 and needs grabs for 5, 7 (CapsLock), 21 (Mod2) and 23 (both).
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned x_modifiers(uint32_t mods) {
  unsigned out = 0;
  if (mods & kModShift) out |= ShiftMask;
  if (mods & kModControl) out |= ControlMask;
  if (mods & kModAlt) out |= Mod1Mask;
  if (mods & kModSuper) out |= Mod4Mask;
  return out;
}

class X11GlobalShortcuts : public GlobalShortcuts {
 public:
  ~X11GlobalShortcuts() override {
    // The flag is set before the wake, so the loop finds it when its wait ends instead of sleeping
    // out the turn. The join must come before the members the loop uses are destroyed.
    stop_.store(true, std::memory_order_release);
    conn_.wake();
    if (thread_) (void)thread_->join();
  }

  Status<std::string> open() {
    if (auto opened = conn_.open(); !opened) return opened;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(conn_.dpy(), True, &supported);
    XSelectInput(conn_.dpy(), DefaultRootWindow(conn_.dpy()), KeyPressMask | KeyReleaseMask);
    XSync(conn_.dpy(), False);
    auto thread = spawn_thread("dravo-hotkey-shortcuts", [this] { loop(); });
    if (!thread) return Err(fmt::format("failed to spawn the shortcut thread: {}", thread.error().message));
    thread_.emplace(std::move(*thread));
    return {};
  }

  Status<std::string> register_chord(const Chord& chord, ChordHandler handler) override {
    // Shares the focus variant's path, so both kinds live in one table and a chord can be
    // registered only once across them.
    return register_chord_with_focus(
        chord, [handler = std::move(handler)](HotkeyEdge edge, std::optional<uint64_t>) { handler(edge); });
  }

  Status<std::string> register_chord_with_focus(const Chord& chord, FocusChordHandler handler) override {
    std::lock_guard lock(mu_);
    if (conn_.lost()) return Err(std::string("the X display connection was lost"));
    if (grabs_.count(chord.id())) return Err(fmt::format("{} is already registered", chord.display()));
    Display* dpy = conn_.dpy();
    // The chord stores a table row, not a key code: the row gives the key symbol, and the server's
    // current layout gives the code. Zero means that no key produces the symbol.
    KeyCode kc = XKeysymToKeycode(dpy, keys::row(chord.key).keysym);
    if (kc == 0) return Err(fmt::format("{} is not on this keyboard", chord.code()));
    Grab grab{kc, x_modifiers(chord.modifiers), std::move(handler), false};
    x11::ErrorTrap trap(dpy);
    for (unsigned v : kLockVariants)
      XGrabKey(dpy, kc, grab.mods | v, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    if (int code = trap.sync(dpy); code != 0) {
      // One refused variant fails the whole chord. The variants that were granted must be
      // released, or the key would stay grabbed with no handler behind it.
      ungrab(grab);
      return Err(code == BadAccess ? fmt::format("{} is already taken by another application", chord.display())
                                   : fmt::format("the X display refused {}", chord.display()));
    }
    grabs_.emplace(chord.id(), std::move(grab));
    return {};
  }

  Status<std::string> unregister_chord(const Chord& chord) override {
    std::lock_guard lock(mu_);
    auto it = grabs_.find(chord.id());
    if (it == grabs_.end()) return Err(fmt::format("{} is not registered", chord.display()));
    if (!conn_.lost()) {
      ungrab(it->second);
      // Waits until the server has handled the release, so another client can grab the chord as
      // soon as this returns.
      XSync(conn_.dpy(), False);
    }
    grabs_.erase(it);
    return {};
  }

 private:
  struct Grab {
    KeyCode keycode;
    unsigned mods;
    FocusChordHandler handler;
    bool pressed;
  };
  struct Fired {
    FocusChordHandler handler;
    HotkeyEdge edge;
    std::optional<uint64_t> focus;
  };

  void ungrab(const Grab& grab) {
    Display* dpy = conn_.dpy();
    for (unsigned v : kLockVariants) XUngrabKey(dpy, grab.keycode, grab.mods | v, DefaultRootWindow(dpy));
  }

  void loop() {
    while (!stop_.load(std::memory_order_acquire)) {
      if (!conn_.wait(kTurn)) return;  // display gone: chords are dead until restart
      std::vector<Fired> fired;
      {
        // Held for the whole drain, since `collect` walks `grabs_` and changes its `pressed`
        // flags.
        std::lock_guard lock(mu_);
        Display* dpy = conn_.dpy();
        while (!conn_.lost() && XPending(dpy) > 0) {
          XEvent ev;
          XNextEvent(dpy, &ev);
          if (ev.type == KeyPress || ev.type == KeyRelease) collect(ev.xkey, ev.type == KeyPress, fired);
        }
      }
      // Runs without `mu_`, so a handler may register or unregister chords. Each edge carries its
      // own copy of the handler, which stays valid even if the chord was unregistered meanwhile.
      for (auto& f : fired) f.handler(f.edge, f.focus);
    }
  }

  void collect(const XKeyEvent& key, bool press, std::vector<Fired>& fired) {
    for (auto& [id, grab] : grabs_) {
      if (grab.keycode != key.keycode) continue;
      // Masking drops the lock bits: state 21 (Ctrl+Shift with Mod2 on) becomes 5 and equals the
      // stored modifiers.
      if (press && (key.state & kChordMods) == grab.mods && !grab.pressed) {
        grab.pressed = true;  // later presses while held are auto-repeat
        fired.push_back({grab.handler, HotkeyEdge::Pressed, focused_window()});
      } else if (!press && grab.pressed) {
        grab.pressed = false;
        fired.push_back({grab.handler, HotkeyEdge::Released, focused_window()});
      }
    }
  }

  // Read as the edge is handled, before any handler runs: the grab does not move the
  // focus, so this is the window the user was typing into.
  std::optional<uint64_t> focused_window() {
    Window w = None;
    int revert = 0;
    XGetInputFocus(conn_.dpy(), &w, &revert);
    // The focus request itself can find the connection broken, and `w` then holds no answer.
    if (conn_.lost()) return std::nullopt;
    return static_cast<uint64_t>(w);
  }

  static constexpr std::chrono::milliseconds kTurn{250};
  std::mutex mu_;
  x11::Connection conn_;
  std::map<uint32_t, Grab> grabs_;
  std::atomic<bool> stop_{false};
  std::optional<rt::JoinHandle<void>> thread_;
};

}  // namespace

Result<std::shared_ptr<GlobalShortcuts>, std::string> make_x11_global_shortcuts() {
  auto shortcuts = std::make_shared<X11GlobalShortcuts>();
  if (auto opened = shortcuts->open(); !opened) return Err(opened.error());
  return std::shared_ptr<GlobalShortcuts>(std::move(shortcuts));
}

}  // namespace dravo::hotkey
