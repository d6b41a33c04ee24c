/*
 * Feeds key presses and releases from the whole display to a sink, and can type a held-back key
 * again on request. Ordinary keys arrive as raw XInput events, while swallowed keys arrive through
 * their grabs; `run_for` merges both into `deliver`, which adds the repeat flag and a local time.
 * Replayed keys are counted in `own_pending_` so that their raw events come back marked as our
 * own. `connect` rebuilds all of this state, for the first install and for a re-enable alike.
 */
#include "core/hotkey/x11/linux_x11_key_tap.h"

#include <atomic>
#include <bitset>
#include <optional>
#include <vector>

#include "core/hotkey/x11/keys.h"
#include "core/hotkey/x11/x11_connection.h"

namespace dravo::hotkey {
namespace {

// Answers the XInput opcode when the display has XInput 2.2 and XTest.
Result<int, std::string> check_extensions(Display* dpy) {
  // Extension queries touch Xlib's shared extension data, so they take the same lock as opening
  // and closing displays.
  std::lock_guard lock(x11::display_list_mutex());
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error))
    return Err(std::string("the X display has no XInput extension"));
  // The version is both question and answer: we offer 2.2 and the server overwrites it with what
  // it will speak, so the test below reads the reply.
  int major = 2, minor = 2;
  if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return Err(std::string("the X display has no XInput 2.2"));
  int tev = 0, terr = 0, tmaj = 0, tmin = 0;
  if (!XTestQueryExtension(dpy, &tev, &terr, &tmaj, &tmin)) return Err(std::string("the X display has no XTest"));
  return opcode;
}

// Maps the server's millisecond timestamps onto the steady clock. The smallest
// difference seen is the best estimate of the offset (no event arrives before it is
// made), so mapped times never lie in the future.
class ServerClock {
 public:
  // With server times 1000 and 2000 seen at local 5030 and 6010, the offsets are 4030 and 4010.
  // The second wins, so that event maps to 6010; a third at server 3000, seen late at local 7050,
  // maps to 7010.
  std::chrono::steady_clock::time_point local(Time server_ms) {
    auto now = std::chrono::steady_clock::now();
    uint32_t ms32 = static_cast<uint32_t>(server_ms);
    // Only a drop of more than half the range counts as a wrap: 4294967000 followed by 500 does,
    // while 2000 followed by 1990 is just a late event and leaves the count alone.
    if (seen_ && ms32 < last_ && last_ - ms32 > 0x80000000u) wraps_ += 1;  // 49-day wrap
    seen_ = true;
    last_ = ms32;
    auto server = std::chrono::milliseconds((static_cast<int64_t>(wraps_) << 32) + ms32);
    auto offset = now.time_since_epoch() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(server);
    if (!offset_ || offset < *offset_) offset_ = offset;
    return std::chrono::steady_clock::time_point(server + *offset_);
  }
  void reset() { *this = ServerClock(); }

 private:
  bool seen_ = false;
  uint32_t last_ = 0;
  int64_t wraps_ = 0;
  std::optional<std::chrono::steady_clock::duration> offset_;
};

class X11KeyTap : public KeyTap {
 public:
  Status<std::string> install(const TapSpec& spec, TapSink& sink) override {
    spec_ = spec;
    // Only the address is kept, so the sink must stay alive for as long as `run_for` can be
    // called.
    sink_ = &sink;
    return connect();
  }

  void run_for(std::chrono::milliseconds max) override {
    if (conn_.lost()) return;
    if (!conn_.wait(max)) {
      report_lost();
      return;
    }
    Display* dpy = conn_.dpy();
    while (!conn_.lost() && XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      // The layout changed, so Xlib's cached mapping is refreshed first and our own table is then
      // read anew.
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        conn_.refresh_keymap();
        continue;
      }
      // While our grab of a swallowed key is active the server sends us no raw events
      // for it, so swallowed keys come from the grab's own events; only their replays,
      // posted with the grab lifted, come as raw events.
      if ((ev.type == KeyPress || ev.type == KeyRelease) && ev.xkey.keycode < 256 && grabbed_.test(ev.xkey.keycode)) {
        deliver(ev.xkey.keycode, ev.type == KeyPress, false, ev.xkey.time);
        continue;
      }
      // The order of the tests matters: event data is fetched last, so none of the earlier exits
      // leaves data that would have to be freed.
      if (ev.type != GenericEvent || ev.xcookie.extension != opcode_ || !XGetEventData(dpy, &ev.xcookie)) continue;
      if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
        auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
        auto kc = static_cast<unsigned>(raw->detail);
        // Each raw event of a replay uses up one count. A raw event for a grabbed code with no
        // count left is dropped, since the grab's own event reports that key.
        bool own = kc < 256 && own_pending_[kc] > 0;
        if (own) --own_pending_[kc];
        if (own || kc >= 256 || !grabbed_.test(kc)) deliver(kc, ev.xcookie.evtype == XI_RawKeyPress, own, raw->time);
      }
      XFreeEventData(dpy, &ev.xcookie);
    }
    if (conn_.lost()) report_lost();
  }

  void wake() override { conn_.wake(); }

  bool reenable() override {
    // Grabs and event selections belong to a connection and end with it, so the whole setup is
    // repeated from the stored spec.
    conn_.close();
    return static_cast<bool>(connect());
  }

  bool replay(uint16_t key) override {
    if (conn_.lost()) return false;
    Display* dpy = conn_.dpy();
    std::vector<unsigned> codes = keycodes_of(key);
    // The current layout has no key code for this key, so there is nothing to post.
    if (codes.empty()) return false;
    bool grabbed = swallowed(key);
    // With the grab in place the posted key would come straight back to us instead of reaching the
    // focused window.
    if (grabbed) ungrab(key);
    XTestFakeKeyEvent(dpy, codes[0], True, CurrentTime);
    XTestFakeKeyEvent(dpy, codes[0], False, CurrentTime);
    // Two, for the press and the release. The count is in place before the next read of the queue,
    // so `run_for` recognises both.
    own_pending_[codes[0]] += 2;
    if (grabbed) grab(key);
    XFlush(dpy);
    return true;
  }

  void uninstall() override {
    if (!conn_.lost() && conn_.dpy())
      for (uint16_t key : spec_.swallow) ungrab(key);
    conn_.close();
  }

  // The same reading text delivery takes at paste time, so the two can be compared.
  std::optional<uint64_t> focused_window() override {
    if (conn_.lost() || !conn_.dpy()) return std::nullopt;
    Window w = None;
    int revert = 0;
    XGetInputFocus(conn_.dpy(), &w, &revert);
    if (conn_.lost()) return std::nullopt;
    return static_cast<uint64_t>(w);
  }

 private:
  Status<std::string> connect() {
    // State from an earlier connection is dropped: releases may have been missed, the server may
    // have restarted its clock, and replays still awaited will not arrive.
    down_.reset();
    grabbed_.reset();
    clock_.reset();
    own_pending_.fill(0);
    if (auto opened = conn_.open(); !opened) return opened;
    Display* dpy = conn_.dpy();
    auto opcode = check_extensions(dpy);
    if (!opcode) {
      conn_.close();
      return Err(opcode.error());
    }
    opcode_ = *opcode;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    // A held swallowed key must repeat as presses only, never as release-press pairs.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(dpy, True, &detectable);
    for (uint16_t key : spec_.swallow)
      for (unsigned kc : keycodes_of(key)) grabbed_.set(kc);
    // Selection and grabs are sent under one trap and checked with one round trip. A refusal
    // closes the connection, which also frees the grabs that were granted.
    x11::ErrorTrap trap(dpy);
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    for (uint16_t key : spec_.swallow) grab(key);
    if (int code = trap.sync(dpy); code != 0) {
      conn_.close();
      return Err(std::string(code == BadAccess ? "another application holds a grab of a key the tap must hold back"
                                               : "the X display refused the key tap"));
    }
    return {};
  }

  void deliver(unsigned keycode, bool press, bool own, Time server_time) {
    if (keycode >= down_.size()) return;
    TapEvent event{press ? TapEvent::Kind::Down : TapEvent::Kind::Up, conn_.key_of(keycode), false, own,
                   clock_.local(server_time)};
    // The key is not marked as down or up, so a replay cannot make the user's next real press look
    // like a repeat.
    if (own) {
      // A replay says nothing about the user's keys.
    } else if (press) {
      // The bit still holds the state before this event, so a press of a key already down is a
      // repeat. It must be read before it is set.
      event.autorepeat = down_.test(keycode);
      down_.set(keycode);
    } else {
      down_.reset(keycode);
    }
    sink_->on_key(event, *this);
  }

  void report_lost() {
    if (reported_lost_) return;
    reported_lost_ = true;
    sink_->on_disabled();
  }

  bool swallowed(uint16_t key) const {
    for (uint16_t k : spec_.swallow)
      if (k == key) return true;
    return false;
  }

  // Several key codes can carry the same key. Grabs cover all of them, while a replay posts only
  // the first.
  std::vector<unsigned> keycodes_of(uint16_t key) const {
    std::vector<unsigned> out;
    for (unsigned kc = 0; kc < 256; ++kc)
      if (conn_.key_of(kc) == key) out.push_back(kc);
    return out;
  }

  // Any modifier state: a swallowed key is held back whatever else is down.
  void grab(uint16_t key) {
    Display* dpy = conn_.dpy();
    for (unsigned kc : keycodes_of(key))
      XGrabKey(dpy, static_cast<int>(kc), AnyModifier, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  }
  void ungrab(uint16_t key) {
    Display* dpy = conn_.dpy();
    for (unsigned kc : keycodes_of(key)) XUngrabKey(dpy, static_cast<int>(kc), AnyModifier, DefaultRootWindow(dpy));
  }

  x11::Connection conn_;
  TapSpec spec_;
  TapSink* sink_ = nullptr;
  int opcode_ = 0;
  bool reported_lost_ = false;
  std::bitset<256> down_;
  std::bitset<256> grabbed_;
  ServerClock clock_;
  std::array<uint8_t, 256> own_pending_{};
};

}  // namespace

KeyTapFactory x11_key_tap_factory() {
  // Each call gives a fresh tap that opens no connection until `install`.
  return [] { return std::make_unique<X11KeyTap>(); };
}

bool x11_input_trusted() {
  x11::Connection conn;
  if (!conn.open()) return false;
  return static_cast<bool>(check_extensions(conn.dpy()));
}

}  // namespace dravo::hotkey
