// Real key events under the private X display of scripts/with-services: XTest presses
// keys as a user would, a plain window stands for the focused application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/hotkey/x11/global_shortcut_source.h"
#include "core/hotkey/x11/hold_test_parts.h"
#include "core/hotkey/x11/hold_to_talk_source.h"
#include "core/hotkey/x11/keys.h"
#include "core/hotkey/x11/linux_x11_global_shortcuts.h"
#include "core/hotkey/x11/linux_x11_key_tap.h"
#include "core/hotkey/x11/tier1_source.h"
#include "core/hotkey/x11/x11_connection.h"

#include <X11/keysym.h>

namespace dravo::hotkey {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A focused window that counts the presses of one key, and XTest to press keys.
class Desktop {
 public:
  Desktop() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(dpy_, win_);
    for (XEvent ev;;) {
      XNextEvent(dpy_, &ev);
      if (ev.type == MapNotify) break;
    }
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~Desktop() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  Display* dpy() const { return dpy_; }
  uint64_t window() const { return win_; }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down ? True : False, CurrentTime);
    XSync(dpy_, False);
  }
  void tap(KeySym sym, std::chrono::milliseconds hold) {
    key(sym, true);
    std::this_thread::sleep_for(hold);
    key(sym, false);
  }
  // Presses of `sym` the window received within `settle`.
  int presses_seen(KeySym sym, std::chrono::milliseconds settle = 500ms) {
    std::this_thread::sleep_for(settle);
    XSync(dpy_, False);
    int n = 0;
    KeyCode kc = XKeysymToKeycode(dpy_, sym);
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      n += ev.type == KeyPress && ev.xkey.keycode == kc;
    }
    return n;
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

std::vector<HotkeyEvent> wait_events(EventReceiver& rx, size_t n, std::chrono::milliseconds timeout = 3s) {
  std::vector<HotkeyEvent> out;
  auto deadline = Clock::now() + timeout;
  while (out.size() < n && Clock::now() < deadline) {
    if (auto e = rx.try_recv()) {
      out.push_back(*e);
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return out;
}

std::vector<HotkeyEdge> edges_of(const std::vector<HotkeyEvent>& events) {
  std::vector<HotkeyEdge> out;
  for (const auto& e : events) out.push_back(e.edge);
  return out;
}

// Every edge names the window that had the keyboard focus at its key event.
void expect_focus(const std::vector<HotkeyEvent>& events, uint64_t window) {
  for (const auto& e : events) EXPECT_EQ(e.focus, std::optional<uint64_t>(window)) << to_string(e.edge);
}

struct HoldRig {
  explicit HoldRig(HoldToTalkKey key) {
    auto [tx, rx_] = rt::unbounded_channel<HotkeyEvent>();
    rx = std::move(rx_);
    parts = test_hold_parts(key, tx, x11_key_tap_factory());
  }
  HoldSourceParts parts;
  EventReceiver rx;
};

TEST(X11Keys, TheDisplayCountsAsTrusted) { EXPECT_TRUE(x11_input_trusted()); }

TEST(X11Keys, NumpadEnterTapReachesTheWindowExactlyOnce) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  HoldRig rig(HoldToTalkKey::NumpadEnter);
  HoldToTalkSource source(rig.parts);
  ASSERT_TRUE(source.start());
  desk.tap(XK_KP_Enter, 120ms);
  EXPECT_THAT(edges_of(wait_events(rig.rx, 2)), ElementsAre(HotkeyEdge::Pressed, HotkeyEdge::Cancelled));
  EXPECT_EQ(desk.presses_seen(XK_KP_Enter), 1);
  source.stop();
}

TEST(X11Keys, HeldHoldKeysStartAndStopWithoutReachingTheWindow) {
  struct Case {
    HoldToTalkKey key;
    KeySym sym;
  };
  for (const auto& c : {Case{HoldToTalkKey::NumpadEnter, XK_KP_Enter}, Case{HoldToTalkKey::RightCtrl, XK_Control_R},
                        Case{HoldToTalkKey::RightAlt, XK_Alt_R}}) {
    SCOPED_TRACE(std::string(log_name(c.key)));
    Desktop desk;
    ASSERT_TRUE(desk.ok());
    HoldRig rig(c.key);
    HoldToTalkSource source(rig.parts);
    ASSERT_TRUE(source.start());
    // Numpad Enter is held past the auto-repeat delay: repeats must not end the hold.
    desk.tap(c.sym, c.key == HoldToTalkKey::NumpadEnter ? 1100ms : 400ms);
    auto events = wait_events(rig.rx, 2);
    EXPECT_THAT(edges_of(events), ElementsAre(HotkeyEdge::Pressed, HotkeyEdge::Released));
    expect_focus(events, desk.window());
    if (c.key == HoldToTalkKey::NumpadEnter) {
      EXPECT_EQ(desk.presses_seen(XK_KP_Enter), 0);
    }
    source.stop();
  }
}

TEST(X11Keys, DeclinedNumpadEnterStillReachesTheWindow) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  HoldRig rig(HoldToTalkKey::NumpadEnter);
  rig.parts.coordinator->handle_event({std::nullopt, Clock::now(), HotkeyRole::Dictate, HotkeyEdge::Pressed});
  HoldToTalkSource source(rig.parts);
  ASSERT_TRUE(source.start());
  desk.tap(XK_KP_Enter, 300ms);
  EXPECT_EQ(desk.presses_seen(XK_KP_Enter), 1);
  // Only the word that this hold records nothing, and its release: no edge starts or stops
  // a dictation.
  EXPECT_THAT(edges_of(wait_events(rig.rx, 2)), ElementsAre(HotkeyEdge::Declined, HotkeyEdge::DeclinedReleased));
  EXPECT_FALSE(rig.rx.try_recv());
  source.stop();
}

TEST(X11Keys, TierOneBareModifierThroughTheRealTap) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  Tier1Parts parts;
  parts.trigger = *parse_trigger("shift");
  parts.fallback = *parse_shortcut("super+shift+Space");
  parts.events = tx;
  parts.taps = x11_key_tap_factory();
  Tier1Source source(parts);
  ASSERT_TRUE(source.start());
  desk.key(XK_Shift_R, true);
  desk.tap(XK_a, 10ms);  // other keys do not matter
  desk.key(XK_Shift_R, false);
  const auto events = wait_events(rx, 2);
  EXPECT_THAT(edges_of(events), ElementsAre(HotkeyEdge::Pressed, HotkeyEdge::Released));
  expect_focus(events, desk.window());
  EXPECT_EQ(desk.presses_seen(XK_a, 100ms), 1);  // listen-only: typing still reaches the window
  source.stop();
}

// A display of its own that the test can take away, as a server shutting down would.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    static int next = 300 + getpid() % 300 * 2;  // a number never used before by this run
    for (int n = next; n < next + 200 && pid_ <= 0; ++n) {
      if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
      name_ = ":" + std::to_string(n);
      pid_ = fork();
      if (pid_ == 0) {
        execlp("Xvfb", "Xvfb", name_.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24", nullptr);
        _exit(127);
      }
      for (int i = 0; i < 1200 && !up(); ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // the number was taken after all
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(25ms);
      }
    }
    next += 201;
  }
  ~PrivateDisplay() { kill_server(); }
  bool up() const {
    Display* d = XOpenDisplay(name_.c_str());
    if (d) XCloseDisplay(d);
    return d != nullptr;
  }
  const std::string& name() const { return name_; }
  void kill_server() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

TEST(X11Keys, LostDisplayIsReportedAndTheKeyGivenUpWithoutEndingTheProcess) {
  PrivateDisplay display;
  ASSERT_TRUE(display.up()) << "display " << display.name();
  std::string outer = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", display.name().c_str(), 1);
  HoldRig rig(HoldToTalkKey::RightCtrl);
  std::atomic<int> notices{0};
  rig.parts.app.notify = [&](const Notice&) { notices++; };
  rig.parts.app.input_trusted = [] { return false; };
  rig.parts.install_timeout = 20s;  // a fresh server on a loaded machine can be slow
  HoldToTalkSource source(rig.parts);
  auto started = source.start();
  if (started) {
    display.kill_server();  // every reconnect to it now fails, until the budget gives up
    for (int i = 0; i < 2000 && rig.parts.alive->load(); ++i) std::this_thread::sleep_for(10ms);
  }
  source.stop();
  setenv("DISPLAY", outer.c_str(), 1);
  ASSERT_TRUE(started);
  EXPECT_FALSE(rig.parts.alive->load());
  EXPECT_EQ(notices.load(), 1);
}

TEST(X11Keys, RegisteredChordGivesOnePressAndOneRelease) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  auto shortcuts = make_x11_global_shortcuts();
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  auto chord = parse_and_validate_dictate_shortcut("alt+shift+KeyY");
  ASSERT_TRUE(chord);
  GlobalShortcutSource source(*shortcuts, *chord, HotkeyRole::Markdown, tx);
  ASSERT_TRUE(source.start());
  desk.key(XK_Alt_L, true);
  desk.key(XK_Shift_L, true);
  desk.key(XK_y, true);
  std::this_thread::sleep_for(100ms);
  desk.key(XK_y, true);  // a repeat while held
  desk.key(XK_y, false);
  desk.key(XK_Shift_L, false);
  desk.key(XK_Alt_L, false);
  auto events = wait_events(rx, 2);
  EXPECT_THAT(edges_of(events), ElementsAre(HotkeyEdge::Pressed, HotkeyEdge::Released));
  for (const auto& e : events) EXPECT_EQ(e.role, HotkeyRole::Markdown);
  expect_focus(events, desk.window());
  EXPECT_EQ(desk.presses_seen(XK_y, 0ms), 0);

  source.stop();
  desk.key(XK_Alt_L, true);
  desk.key(XK_Shift_L, true);
  desk.tap(XK_y, 10ms);
  desk.key(XK_Shift_L, false);
  desk.key(XK_Alt_L, false);
  EXPECT_TRUE(wait_events(rx, 1, 300ms).empty());
}

TEST(X11Keys, EscapeCancelsOnlyWhileRegistered) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  auto shortcuts = make_x11_global_shortcuts();
  ASSERT_TRUE(shortcuts);
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  register_cancel_shortcut(**shortcuts, tx, "01TRACE", {});
  desk.tap(XK_Escape, 20ms);
  auto events = wait_events(rx, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].role, HotkeyRole::Cancel);
  EXPECT_EQ(events[0].edge, HotkeyEdge::Pressed);
  Coordinator recording(false);
  recording.handle_event({std::nullopt, Clock::now(), HotkeyRole::Dictate, HotkeyEdge::Pressed});
  EXPECT_EQ(recording.handle_event(events[0]), CoordinatorAction::CancelCapture);
  unregister_cancel_shortcut(**shortcuts);
  desk.tap(XK_Escape, 20ms);
  EXPECT_TRUE(wait_events(rx, 1, 300ms).empty());
  EXPECT_EQ(desk.presses_seen(XK_Escape, 0ms), 1);  // only the unregistered press reached the window
}

// With Right Ctrl held, the server reports Escape as Ctrl+Escape: the bare grab alone
// never sees it. (Right Alt's Alt+Escape is the test desktop's window-manager binding,
// so only the unit tests cover it.)
TEST(X11Keys, EscapeWhileAModifierHoldKeyIsHeldCancels) {
  Desktop desk;
  ASSERT_TRUE(desk.ok());
  auto shortcuts = make_x11_global_shortcuts();
  ASSERT_TRUE(shortcuts);
  struct Case {
    std::optional<HoldToTalkKey> hold;
    KeySym held;
    size_t cancels;
  };
  for (const auto& c : {Case{std::nullopt, XK_Control_R, 0}, Case{HoldToTalkKey::RightCtrl, XK_Control_R, 1}}) {
    SCOPED_TRACE(c.hold ? std::string(log_name(*c.hold)) : "no hold key");
    auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
    register_cancel_shortcut(**shortcuts, tx, "01TRACE", {}, c.hold);
    desk.key(c.held, true);
    desk.tap(XK_Escape, 20ms);
    desk.key(c.held, false);
    auto events = wait_events(rx, c.cancels + 1, c.cancels ? 1s : 300ms);
    ASSERT_EQ(events.size(), c.cancels);
    for (const auto& e : events) EXPECT_EQ(e.role, HotkeyRole::Cancel);
    unregister_cancel_shortcut(**shortcuts, c.hold);
    // Once the recording is over the modifier form reaches the focused window again.
    desk.key(c.held, true);
    desk.tap(XK_Escape, 20ms);
    desk.key(c.held, false);
    EXPECT_EQ(desk.presses_seen(XK_Escape), c.cancels ? 1 : 2);
  }
}

TEST(X11Keys, ChordHeldByAnotherApplicationIsRefused) {
  // A chord no other test registers: the server may release an exited test's grabs a
  // moment after the next test has started.
  Desktop other;
  ASSERT_TRUE(other.ok());
  KeyCode kc = XKeysymToKeycode(other.dpy(), XK_u);
  XGrabKey(other.dpy(), kc, Mod1Mask | ShiftMask, DefaultRootWindow(other.dpy()), False, GrabModeAsync, GrabModeAsync);
  XSync(other.dpy(), False);
  auto shortcuts = make_x11_global_shortcuts();
  ASSERT_TRUE(shortcuts);
  auto chord = parse_and_validate_dictate_shortcut("alt+shift+KeyU");
  auto registered = (*shortcuts)->register_chord(*chord, [](HotkeyEdge) {});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "shift+alt+KeyU is already taken by another application");
}

}  // namespace
}  // namespace dravo::hotkey
