// The text just before the cursor of the focused text field, as the accessibility bus
// tells it (GTK's fields, Qt's where the desktop's accessibility is on): in the active
// window of another program, the field whose state is focused, its caret offset and the
// characters before it. What a dictation goes after, where the desktop tells it.
//
// Blocking: a handful of short calls on the bus, each given at most 200 ms and all of
// them 400 ms; run it on a blocking thread. Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;

namespace dravo::app::hotkey {

class AccessibleCaret {
 public:
  // Reaches the bus on a thread of its own (its launcher may take seconds to answer);
  // until it is reached, and without a bus, nothing is told.
  static std::shared_ptr<AccessibleCaret> start();
  ~AccessibleCaret();
  AccessibleCaret(const AccessibleCaret&) = delete;
  AccessibleCaret& operator=(const AccessibleCaret&) = delete;

  // The last two characters before the caret ("" at the start of the field), in the
  // active window of process `pid` (any process but this one when none); none when no
  // such window is active on the bus or its focus is not a text that tells its caret.
  std::optional<std::string> before_caret(std::optional<uint32_t> pid);

 private:
  AccessibleCaret() = default;

  std::mutex mu_;  // one reading at a time
  std::atomic<GDBusConnection*> bus_{nullptr};
  std::thread opener_;
};

// Which reading tells what is before the cursor of window `target` (a number as the
// focus sources give it): none for a window nobody names; the bus's active window where
// the desktop itself numbered it (KWin, a wlroots compositor's toplevels: `toplevels`,
// the accessibility bus's own); otherwise an X window's, by the process that owns it.
enum class CaretSource : uint8_t { None, ActiveWindow, X11Owner };
CaretSource caret_source(uint64_t target, bool toplevels);

// The process that owns X window `window` (its _NET_WM_PID, or its top-level window's),
// on the display named by DISPLAY; none when it does not say.
std::optional<uint32_t> x11_window_pid(uint64_t window);

}  // namespace dravo::app::hotkey
