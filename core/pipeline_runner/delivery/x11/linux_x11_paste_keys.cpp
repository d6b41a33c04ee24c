// Paste keystrokes through XTest, on a connection opened for each keystroke.
#include "core/pipeline_runner/delivery/x11/linux_x11.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; ours is a template

namespace dravo::pipeline_runner {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The nearest window from `w` up to the root that carries a WM_CLASS.
void read_class(Display* d, Window w, FocusedWindow& out) {
  while (w != None) {
    // The focus is often on an inner window without a class, while the one above it has it, hence
    // the climb. It stops below the root, and starting at the root ends as well, since the root's
    // parent is None. If nothing is found, `out` keeps its values.
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
      if (hint.res_name) out.instance = hint.res_name;
      if (hint.res_class) out.klass = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return;
    }
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    if (children) XFree(children);
    if (parent == root) return;
    w = parent;
  }
}

// With the focus following the pointer, the window under it.
Window window_under_pointer(Display* d) {
  // Each query gives the child of `w` that holds the pointer, so the loop descends to the
  // innermost window. A pointer over the bare root gives None.
  Window w = DefaultRootWindow(d), root, child = None;
  int rx, ry, x, y;
  unsigned mask;
  while (XQueryPointer(d, w, &root, &child, &rx, &ry, &x, &y, &mask) && child != None) w = child;
  return w == DefaultRootWindow(d) ? None : w;
}

// Owns its connection and closes it when destroyed. It does not track which keys are down, so the
// caller must send the release for each press.
class X11KeySession : public KeySession {
 public:
  explicit X11KeySession(DisplayPtr dpy) : dpy_(std::move(dpy)) {}

  std::optional<uint32_t> keycode_for(PasteKey key) override {
    KeySym sym = XK_Control_L;
    switch (key) {
      case PasteKey::V: sym = XK_v; break;
      case PasteKey::Shift: sym = XK_Shift_L; break;
      case PasteKey::Insert: sym = XK_Insert; break;
      default: break;
    }
    const KeyCode code = XKeysymToKeycode(dpy_.get(), sym);
    // Keycode 0 means that no key of the current layout produces the symbol.
    if (code == 0) return std::nullopt;
    return code;
  }

  Status<std::string> key(uint32_t keycode, bool down) override {
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the event goes out at
    // once.
    if (!XTestFakeKeyEvent(dpy_.get(), keycode, down ? True : False, CurrentTime))
      return Err(std::string("the X server refused the XTest key event"));
    // Waits until the server has processed the event, so that presses and releases take effect in
    // the order of the calls.
    XSync(dpy_.get(), False);
    return {};
  }

 private:
  DisplayPtr dpy_;
};

class X11PasteKeyboard : public PasteKeyboard {
 public:
  explicit X11PasteKeyboard(const char* display_name)
      : display_name_(display_name ? std::optional<std::string>(display_name) : std::nullopt) {}

  // Trusted when the display offers both XTest and XInput2.
  bool accessibility_trusted() override {
    DisplayPtr dpy(connect());
    if (!dpy) return false;
    int event_base, error_base, major, minor, opcode;
    return XTestQueryExtension(dpy.get(), &event_base, &error_base, &major, &minor) &&
           XQueryExtension(dpy.get(), "XInputExtension", &opcode, &event_base, &error_base);
  }

  Result<std::unique_ptr<KeySession>, std::string> open() override {
    DisplayPtr dpy(connect());
    if (!dpy) return Err(std::string("cannot open the X display"));
    // Only XTest is required here, so a session can open even where accessibility_trusted gives
    // false.
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(dpy.get(), &event_base, &error_base, &major, &minor))
      return Err(std::string("the X server has no XTest extension"));
    return std::unique_ptr<KeySession>(std::make_unique<X11KeySession>(std::move(dpy)));
  }

  std::optional<FocusedWindow> focus() override {
    DisplayPtr dpy(connect());
    if (!dpy) return std::nullopt;
    Window w = None;
    int revert = 0;
    XGetInputFocus(dpy.get(), &w, &revert);
    FocusedWindow out;
    // The raw value is kept, even when it is None or PointerRoot, which are not real windows. The
    // class is looked up on the window under the pointer in the PointerRoot case.
    out.window = w;
    Window named = w == PointerRoot ? window_under_pointer(dpy.get()) : w;
    if (named != None && named != PointerRoot) read_class(dpy.get(), named, out);
    return out;
  }

 private:
  // A null name makes Xlib use the DISPLAY variable. The optional keeps that case apart from a
  // given name, since a std::string cannot be built from null.
  Display* connect() const { return XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr); }
  std::optional<std::string> display_name_;
};

}  // namespace

std::shared_ptr<PasteKeyboard> x11_paste_keyboard(const char* display_name) {
  return std::make_shared<X11PasteKeyboard>(display_name);
}

// Only a clipboard failure is reported here. The keyboard connects at each use, so a missing XTest
// shows up only when a key session is opened.
Result<std::shared_ptr<TextInjector>, std::string> make_x11_text_injector() {
  auto clipboard = open_x11_clipboard();
  if (!clipboard) return Err(clipboard.error());
  return std::shared_ptr<TextInjector>(
      std::make_shared<SystemTextInjector>(std::move(*clipboard), x11_paste_keyboard()));
}

}  // namespace dravo::pipeline_runner
