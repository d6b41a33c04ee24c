// Whether the user pressed a key or clicked: the instant of the last press of a key that
// types or moves (modifiers alone do not) or of a pointer button that may move the
// cursor (the wheel does not), on a display where every client's input can be seen.
// A press there may have moved the cursor in the window Dravo last pasted into.
//
// Safe for concurrent use.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace dravo::app::hotkey {

class InputActivity {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~InputActivity() = default;
  // None while no such press has been seen since the watch began.
  virtual std::optional<Clock::time_point> last_press() const = 0;
};

// The presses of the X display named by DISPLAY, read as XInput 2.2 raw events; null
// when that display cannot be watched.
std::shared_ptr<InputActivity> watch_x11_input();

}  // namespace dravo::app::hotkey
