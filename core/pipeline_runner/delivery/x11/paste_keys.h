// PasteKeyboard: sends the synthetic paste keystroke into the focused window.
// `open` makes a key session (the keyboard-input simulator) for one keystroke; key
// codes come from the current keyboard layout. `focus` names the window that has the
// keyboard focus and its WM_CLASS, so the keystroke can suit the window (terminals
// paste with other keys) and go only to the window the user dictated into.
//
// A PasteKeyboard is safe for concurrent use; a KeySession belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace dravo::pipeline_runner {

enum class PasteKey : uint8_t { Control, Shift, V, Insert };

// The focused window; the class names are those of the nearest window up the tree
// that carries a WM_CLASS (empty when none does).
struct FocusedWindow {
  uint64_t window = 0;
  std::string instance;  // WM_CLASS res_name
  std::string klass;     // WM_CLASS res_class
  bool operator==(const FocusedWindow&) const = default;
};

class KeySession {
 public:
  virtual ~KeySession() = default;
  // The key code that types `key` in the current layout; none when no key does.
  virtual std::optional<uint32_t> keycode_for(PasteKey key) = 0;
  // One key edge; the error text follows "synthetic paste failed: ".
  virtual Status<std::string> key(uint32_t keycode, bool down) = 0;
};

class PasteKeyboard {
 public:
  virtual ~PasteKeyboard() = default;
  // Whether synthetic input may be sent at all (the "Accessibility" trust).
  virtual bool accessibility_trusted() = 0;
  virtual Result<std::unique_ptr<KeySession>, std::string> open() = 0;
  // None when the display cannot be asked.
  virtual std::optional<FocusedWindow> focus() = 0;
  // At exit: takes back what the focus watch left in the desktop (a script in KWin).
  virtual void stop_watching() {}
};

// Window numbers from here on name no window: the focus is on a window the desktop does
// not name, and the number changes each time the focus is seen to move. Such a focus is
// compared like any other, but it cannot tell that the keystroke lands where the user
// dictated.
inline constexpr uint64_t kUntoldWindowBase = uint64_t{1} << 41;
inline constexpr bool untold_window(uint64_t window) { return window >= kUntoldWindowBase; }

// Used when no key of the layout types "v": the V key of the standard layout.
inline constexpr uint32_t kFallbackVKeycode = 55;

}  // namespace dravo::pipeline_runner
