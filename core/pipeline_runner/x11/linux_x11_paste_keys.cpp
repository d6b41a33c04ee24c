// Paste keystrokes through XTest, on a connection opened for each keystroke.
#include "core/pipeline_runner/x11/linux_x11.h"
#include "core/pipeline_runner/x11/text_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; ours is a template

namespace dravo::pipeline_runner {
namespace {

// Ties the connection to its DisplayPtr, so the early error returns below close it too.
struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

class X11KeySession : public KeySession {
 public:
  explicit X11KeySession(DisplayPtr dpy) : dpy_(std::move(dpy)) {}

  std::optional<uint32_t> keycode_for(PasteKey key) override {
    // The lowercase v keysym is looked up; Shift for the terminal combination is sent as a key of
    // its own.
    const KeySym sym = key == PasteKey::V ? XK_v : key == PasteKey::Shift ? XK_Shift_L : XK_Control_L;
    const KeyCode code = XKeysymToKeycode(dpy_.get(), sym);
    // XKeysymToKeycode gives 0 for a keysym that no key produces. Turning it into nullopt lets
    // send_keystroke pick a fallback or report the missing modifier.
    if (code == 0) return std::nullopt;
    return code;
  }

  Status<std::string> key(uint32_t keycode, bool down) override {
    if (!XTestFakeKeyEvent(dpy_.get(), keycode, down ? True : False, CurrentTime))
      return Err(std::string("the X server refused the XTest key event"));
    // Xlib buffers requests, so without this the event could stay unsent. XSync flushes it and
    // waits until the server has processed it, which keeps the steps in order; False leaves queued
    // events in place.
    XSync(dpy_.get(), False);
    return {};
  }

 private:
  DisplayPtr dpy_;
};

class X11PasteKeyboard : public PasteKeyboard {
 public:
  // The name is copied, so the caller's pointer need not outlive the call. A null pointer is kept
  // as nullopt, because std::string cannot be built from null.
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
    // XTest is queried again because this is a new connection, independent of the one
    // accessibility_trusted used.
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(dpy.get(), &event_base, &error_base, &major, &minor))
      return Err(std::string("the X server has no XTest extension"));
    return std::unique_ptr<KeySession>(std::make_unique<X11KeySession>(std::move(dpy)));
  }

 private:
  // A null name makes XOpenDisplay use the DISPLAY environment variable.
  Display* connect() const { return XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr); }
  std::optional<std::string> display_name_;
};

}  // namespace

std::shared_ptr<PasteKeyboard> x11_paste_keyboard(const char* display_name) {
  return std::make_shared<X11PasteKeyboard>(display_name);
}

// Only a clipboard failure is reported here. The keyboard opens its display at delivery time, so a
// missing XTest shows up then.
Result<std::shared_ptr<TextInjector>, std::string> make_x11_text_injector() {
  auto clipboard = open_x11_clipboard();
  if (!clipboard) return Err(clipboard.error());
  return std::shared_ptr<TextInjector>(
      std::make_shared<SystemTextInjector>(std::move(*clipboard), x11_paste_keyboard()));
}

}  // namespace dravo::pipeline_runner
