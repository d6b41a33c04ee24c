// Which window has the focus on KDE Plasma, from KWin itself: a script loaded into KWin
// through its scripting interface on the session bus reports every activation (Wayland
// and XWayland windows alike, on the accessibility bus or not, and "no window" between
// two) by calling back an object on a connection of this process's own. Each activation
// gets a number of its own, so a focus that left a window and came back is still seen
// to have moved. The script is unloaded when the watcher ends.
//
// The watcher runs its own thread with its own main context; reads are safe from any
// thread. Until KWin's script has reported once (or where there is no KWin) the reading
// says it is not watching, and the caller asks its other sources.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/pipeline_runner/delivery/x11/paste_keys.h"

namespace dravo::pipeline_runner::wayland {

// One activation as KWin's script reports it: empty fields for no window.
struct KWinActivation {
  std::string resource_class;
  std::string resource_name;
  std::string desktop_file;
  bool operator==(const KWinActivation&) const = default;
};

// The script KWin runs, calling `method` of `interface` at `path` on the bus name `service`.
std::string kwin_focus_script(std::string_view service, std::string_view path, std::string_view interface,
                              std::string_view method);

class KWinFocusWatcher {
 public:
  struct Reading {
    bool watching = false;    // KWin's script has reported
    uint64_t activation = 0;  // counts every activation reported
    KWinActivation window;
  };

  // Returns at once; KWin is reached on the watcher's thread.
  static std::shared_ptr<KWinFocusWatcher> start();
  ~KWinFocusWatcher();
  KWinFocusWatcher(const KWinFocusWatcher&) = delete;
  KWinFocusWatcher& operator=(const KWinFocusWatcher&) = delete;

  Reading read() const;
  // Unloads KWin's script; the last reading stays. The destructor does it too.
  void stop();

  struct Loop;

 private:
  KWinFocusWatcher();
  void activated(KWinActivation window);

  mutable std::mutex mu_;
  Reading reading_;
  std::unique_ptr<Loop> loop_;
  friend struct Loop;
};

// Window numbers of the focus KWin tells: the activation's number plus this base (apart
// from X window ids and the accessible windows' numbers).
inline constexpr uint64_t kKWinWindowBase = uint64_t{1} << 39;

// The focused window of a reading that is watching: its class (the application id where
// KWin gives no class) and instance, as the paste keystroke's choice reads them.
FocusedWindow kwin_focus(const KWinFocusWatcher::Reading& reading);

}  // namespace dravo::pipeline_runner::wayland
