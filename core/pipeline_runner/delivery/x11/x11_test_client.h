// A test-only X client with a window of its own, for tests against a real X server:
// it can own the clipboard with given content and, when focused, pastes on Ctrl+V the
// way an application does (reading the text and the concealed marker), at once or
// after a set delay the way a slow application does, or not at all. Its events are
// handled on a thread of its own; the accessors may be called from any thread.
// Include it after every other header: the X11 headers define macros such as None and
// Bool that clash with names elsewhere.
#pragma once

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dravo::pipeline_runner::testing {

class X11Client {
 public:
  explicit X11Client(bool focus) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    if (focus) {
      XMapWindow(dpy_, win_);
      for (XEvent ev; XWindowEvent(dpy_, win_, StructureNotifyMask, &ev), ev.type != MapNotify;) {
      }
      XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    }
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~X11Client() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Takes the keyboard focus back after another window took it.
  void focus() {
    std::lock_guard lock(mu_);
    XRaiseWindow(dpy_, win_);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

  void own(std::map<std::string, std::string> content) {
    std::lock_guard lock(mu_);
    content_ = std::move(content);
    XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
    XSync(dpy_, False);
  }
  // After reading a paste, take the clipboard with this content (a newer write).
  void own_after_paste(std::map<std::string, std::string> content) {
    std::lock_guard lock(mu_);
    after_paste_ = std::move(content);
  }
  std::map<std::string, std::string> pasted() {
    std::lock_guard lock(mu_);
    return pasted_;
  }
  // Forgets what was pasted, so the next paste is seen on its own.
  void clear_pasted() {
    std::lock_guard lock(mu_);
    pasted_.clear();
  }
  std::vector<std::pair<unsigned, bool>> keys() {
    std::lock_guard lock(mu_);
    return keys_;
  }
  // Its connection belongs to the event thread: other threads use one of their own.
  Display* display() const { return dpy_; }
  Window window() const { return win_; }
  // How long after Ctrl+V the window asks for the text; none: it never asks.
  void set_read_delay(std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard lock(mu_);
    read_delay_ = delay;
  }
  // On Ctrl+V, ask for the list of types at once and for the text after the read delay,
  // the way toolkits that check what the clipboard offers do (with no read delay: the
  // types only, never the text).
  void set_asks_targets_first(bool first) {
    std::lock_guard lock(mu_);
    targets_first_ = first;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  // Xlib calls on the connection all happen under `mu_`: `own` comes from other threads.
  void loop() {
    while (!stop_) {
      {
        std::lock_guard lock(mu_);
        while (XPending(dpy_) > 0) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
          handle(ev);
        }
        if (read_at_ && std::chrono::steady_clock::now() >= *read_at_) {
          read_at_.reset();
          request("UTF8_STRING");
        }
      }
      pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&fd, 1, 10);
    }
  }

  void request(const char* target) {
    XConvertSelection(dpy_, clipboard_, atom(target), atom("PASTED"), win_, CurrentTime);
    XFlush(dpy_);
  }

  void handle(XEvent& ev) {
    if (ev.type == KeyPress || ev.type == KeyRelease) {
      keys_.emplace_back(ev.xkey.keycode, ev.type == KeyPress);
      if (ev.type == KeyPress && (ev.xkey.state & ControlMask) && XLookupKeysym(&ev.xkey, 0) == XK_v &&
          (read_delay_ || targets_first_)) {
        if (targets_first_) request("TARGETS");
        if (!read_delay_) {
        } else if (read_delay_->count() == 0) request("UTF8_STRING");
        else read_at_ = std::chrono::steady_clock::now() + *read_delay_;
      }
    } else if (ev.type == SelectionNotify && ev.xselection.property != None) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(dpy_, win_, ev.xselection.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                         &after, &data);
      char* name = XGetAtomName(dpy_, ev.xselection.target);
      pasted_[name] = data ? std::string(reinterpret_cast<char*>(data), n) : "";
      const bool first = std::string(name) == "UTF8_STRING";
      XFree(name);
      if (data) XFree(data);
      if (first) {
        request("x-kde-passwordManagerHint");
      } else if (!after_paste_.empty()) {
        content_ = std::exchange(after_paste_, {});
        XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
        XFlush(dpy_);
      }
    } else if (ev.type == SelectionRequest) {
      auto& req = ev.xselectionrequest;
      XSelectionEvent reply{SelectionNotify, 0,          True, req.display, req.requestor,
                            req.selection,   req.target, None, req.time};
      if (req.target == atom("TARGETS")) {
        std::vector<Atom> atoms{atom("TARGETS")};
        for (auto& [t, _] : content_) atoms.push_back(atom(t.c_str()));
        XChangeProperty(dpy_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        reply.property = req.property;
      } else {
        char* name = XGetAtomName(dpy_, req.target);
        auto it = content_.find(name);
        XFree(name);
        if (it != content_.end()) {
          XChangeProperty(dpy_, req.requestor, req.property, req.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(it->second.data()),
                          static_cast<int>(it->second.size()));
          reply.property = req.property;
        }
      }
      XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(dpy_);
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = None;
  Atom clipboard_ = None;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> content_, after_paste_, pasted_;
  std::vector<std::pair<unsigned, bool>> keys_;
  std::optional<std::chrono::milliseconds> read_delay_{std::chrono::milliseconds(0)};
  bool targets_first_ = false;
  std::optional<std::chrono::steady_clock::time_point> read_at_;
};

}  // namespace dravo::pipeline_runner::testing
