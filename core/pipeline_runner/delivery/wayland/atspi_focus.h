// Which window has the focus on a desktop whose compositor does not say (KDE Plasma and
// GNOME under Wayland), followed through the accessibility bus: the window activation
// events of the desktop's applications (AT-SPI `window:activate`, `window:deactivate`,
// `window:destroy`), and at start the windows that already say they are active. Only
// applications on the accessibility bus are seen (GTK's, and Qt's when the desktop's
// accessibility is on); a window of another kind that takes the focus shows as the last
// seen window's deactivation: the focus is then "somewhere not told".
//
// The watcher runs its own thread with its own main context; reads are safe from any
// thread, and one made while no window is known to be active waits at most 150 ms for
// the windows' own answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/pipeline_runner/delivery/wayland/kwin_focus.h"
#include "core/pipeline_runner/delivery/x11/paste_keys.h"

typedef struct _GDBusConnection GDBusConnection;

namespace dravo::pipeline_runner::wayland {

// A connection of its own to the desktop's accessibility bus, whose address the session
// bus gives; null when there is none. The caller releases it (g_object_unref).
GDBusConnection* open_accessibility_bus();

// The active window as the events tell it. Windows are numbered as they are first seen,
// never reused; every change of the active window counts one generation, so a focus
// that left for a window nobody tells is still known to have moved.
//
// Not safe for concurrent use: the owner serialises the calls.
class ActiveWindows {
 public:
  void activated(const std::string& app, const std::string& path);
  void deactivated(const std::string& app, const std::string& path);
  // The application left the bus: its windows are gone.
  void app_gone(const std::string& app);

  // The active window's number; none when no window on the bus is active.
  std::optional<uint64_t> active() const { return active_; }
  // The bus name of the application the active window belongs to; empty for none.
  std::string active_app() const;
  uint64_t generation() const { return generation_; }

 private:
  uint64_t number(const std::string& app, const std::string& path);
  void set(std::optional<uint64_t> active);

  std::map<std::pair<std::string, std::string>, uint64_t> numbers_;
  std::map<uint64_t, std::string> apps_;  // number -> application
  std::optional<uint64_t> active_;
  uint64_t generation_ = 0;
  uint64_t next_ = 1;
};

class AtspiFocusWatcher {
 public:
  struct Reading {
    std::optional<uint64_t> window;  // the active window on the bus, if one is
    std::string app_name;            // its application's name ("gnome-terminal-server")
    uint64_t generation = 0;
    bool watching = false;  // the bus answered and the events are asked for
  };

  // Returns at once; the bus is reached on the watcher's thread.
  static std::shared_ptr<AtspiFocusWatcher> start();
  ~AtspiFocusWatcher();
  AtspiFocusWatcher(const AtspiFocusWatcher&) = delete;
  AtspiFocusWatcher& operator=(const AtspiFocusWatcher&) = delete;

  // With no window known to be active, the windows are asked whether one is.
  Reading read();

  struct Loop;

 private:
  AtspiFocusWatcher();

  mutable std::mutex mu_;
  ActiveWindows windows_;
  // Application bus name -> its name, asked once per application; absent while asked.
  std::map<std::string, std::string> app_names_;
  bool watching_ = false;
  std::unique_ptr<Loop> loop_;
  friend struct Loop;
};

// Window numbers of the focused window read this way, apart from X window ids (which
// stay below 2^32): an accessible window's number plus kAccessibleWindowBase, its class
// and instance its application's name (a terminal is told by it); a focus nobody tells,
// kUntoldWindowBase plus the generation.
inline constexpr uint64_t kAccessibleWindowBase = uint64_t{1} << 40;

// The paste keyboard `keys` (the remote-control portal's, which knows no windows) with
// the focus KWin reports through `kwin` once it does (every window), else read from
// `x_client` (the X display's focused client window, as the X key tap reads it: the
// XWayland windows) when it names one, else from `watcher`.
using XClientFocus = std::function<std::optional<FocusedWindow>()>;
std::shared_ptr<PasteKeyboard> with_watched_focus(std::shared_ptr<PasteKeyboard> keys, XClientFocus x_client,
                                                  std::shared_ptr<AtspiFocusWatcher> watcher,
                                                  std::shared_ptr<KWinFocusWatcher> kwin = nullptr);

// The focus from those two readings.
FocusedWindow watched_focus(const std::optional<FocusedWindow>& x_client, const AtspiFocusWatcher::Reading& bus);

}  // namespace dravo::pipeline_runner::wayland
