// The message every key source, the cancel shortcut and the session failure reporter
// put on the hotkey event channel, and the coordinator's answers to it. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/channel.h"

namespace dravo::hotkey {

using Clock = std::chrono::steady_clock;

enum class HotkeyRole : uint8_t { Dictate = 0, Markdown = 1, Cancel = 2 };
// `Declined`: a hold press refused because a dictation was already in flight; it starts
// and stops nothing, it only lets the driver tell the user that this hold is not recording.
// `DeclinedReleased`: the release of such a press; it too starts and stops nothing, it
// ends what the driver told.
enum class HotkeyEdge : uint8_t {
  Pressed = 0,
  Released = 1,
  Cancelled = 2,
  Ended = 3,
  Declined = 4,
  DeclinedReleased = 5
};
enum class CoordinatorAction : uint8_t { None = 0, StartCapture = 1, StopCapture = 2, CancelCapture = 3 };
enum class CoordinatorState : uint8_t { Idle = 0, Recording = 1, Processing = 2 };

// Names as log fields print them.
std::string_view to_string(HotkeyRole role);
std::string_view to_string(HotkeyEdge edge);
std::string_view to_string(CoordinatorAction action);
std::string_view to_string(CoordinatorState state);

struct HotkeyEvent {
  std::optional<uint64_t> epoch;  // only on synthetic events made for one capture session
  Clock::time_point at;
  HotkeyRole role = HotkeyRole::Dictate;
  HotkeyEdge edge = HotkeyEdge::Pressed;
  // The window that had the keyboard focus at this key edge, when the key layer can
  // tell: the edge that stops a dictation names where its text may go.
  std::optional<uint64_t> focus{};
  bool operator==(const HotkeyEvent&) const = default;
};

using EventSender = rt::Sender<HotkeyEvent>;
using EventReceiver = rt::Receiver<HotkeyEvent>;

}  // namespace dravo::hotkey
