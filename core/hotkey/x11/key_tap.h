// KeyTap: a listen-only view of every key press and release on the desktop, used by the
// hold-to-talk key and the tier-1 shortcut. Keys named in `TapSpec::swallow` never reach
// other applications (their presses are held back); `replay` posts a key down and up
// that other applications do receive and that the tap reports back marked `own`.
//
// A tap lives on one thread: `install`, `run_for`, `reenable`, `replay` and `uninstall`
// are called from that thread only; `wake` may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace dravo::hotkey {

struct TapEvent {
  enum class Kind : uint8_t { Down, Up };
  Kind kind = Kind::Down;
  uint16_t key = 0;         // decision-logic key code (core/hotkey/x11/keys.h)
  bool autorepeat = false;  // a down of a key already down
  bool own = false;         // posted by this tap's `replay`
  // When the key moved, if the platform says so: the tap thread may see it later.
  std::optional<std::chrono::steady_clock::time_point> at;
};

class KeyTap;

// Receives the tap's reports on the tap thread, from inside `run_for`.
class TapSink {
 public:
  virtual ~TapSink() = default;
  virtual void on_key(const TapEvent& event, KeyTap& tap) = 0;
  // The tap stopped seeing keys (display connection gone, grab taken away).
  virtual void on_disabled() = 0;
};

struct TapSpec {
  std::vector<uint16_t> swallow;
};

class KeyTap {
 public:
  virtual ~KeyTap() = default;
  // The error says why the desktop's keys cannot be watched.
  virtual Status<std::string> install(const TapSpec& spec, TapSink& sink) = 0;
  // Delivers what arrives within `max` (less when woken).
  virtual void run_for(std::chrono::milliseconds max) = 0;
  virtual void wake() = 0;
  // After `on_disabled`: watch again. False when the keys still cannot be watched.
  virtual bool reenable() = 0;
  // Returns false when the key could not be posted (logged by the caller).
  virtual bool replay(uint16_t key) = 0;
  virtual void uninstall() = 0;
  // The window that has the keyboard focus now, asked from inside `on_key` so that it
  // is the focus of the key event being handled; none when the desktop cannot tell.
  virtual std::optional<uint64_t> focused_window() { return std::nullopt; }
};

using KeyTapFactory = std::function<std::unique_ptr<KeyTap>()>;

}  // namespace dravo::hotkey
