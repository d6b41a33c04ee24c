// HoldToTalkSession turns the raw down and up events of the one hold-to-talk key into
// hotkey edges of role Dictate, with the arm window that discards a press that turns
// out to be a key combination or a tap, and the Numpad Enter tap-hold window that
// replays a short press as a normal Enter.
//
// The session is platform-neutral and is only entered with its owner's mutex held (the
// key source's thread). HoldUiProbe is shared with the driver, the capture code and
// the settings commands and is safe for concurrent use (one mutex, single updates).
// Lock order: session before probe, session before coordinator, never both of those.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/config/enums.h"
#include "core/hotkey/coordinator.h"
#include "core/hotkey/hotkey_event.h"

namespace dravo::hotkey {

using config::HoldToTalkKey;

inline constexpr std::chrono::milliseconds kTapThreshold{200};
inline constexpr std::chrono::seconds kArmWindow{1};

std::string_view log_name(HoldToTalkKey key);      // "fn", "right_ctrl", ...
std::string_view display_name(HoldToTalkKey key);  // "Fn", "Right Ctrl", ...

enum class HoldResolution : uint8_t {
  DeclinedInFlight = 0,
  Armed,
  Committed,
  Discarded,
  Tap,
  AutorepeatDown,
  UntrackedUp
};
std::string_view to_string(HoldResolution r);  // "declined-in-flight", ...

// How the overlay shows the way a recording was started.
enum class UiTrigger : uint8_t { Chord = 0, Hold = 1 };
std::string_view to_string(UiTrigger t);  // "chord", "hold"

class HoldUiProbe {
 public:
  void request_reset();
  void reset();
  bool press_in_flight() const;
  UiTrigger recording_trigger() const;
  std::optional<uint64_t> overlay_delay_epoch() const;
  bool press_resolved(uint64_t press_id) const;
  bool press_committed(uint64_t press_id) const;
  bool was_discarded(uint64_t press_id) const;
  void note_refused_press(uint64_t press_id);
  bool take_refused_press(uint64_t press_id);
  bool take_pending_discard();
  void mark_discarded(uint64_t press_id);
  void clear_in_flight();

  // Used by the session.
  bool take_reset_requested();
  void set_pending(uint64_t press_id);
  void commit(uint64_t press_id);

 private:
  enum class InFlight : uint8_t { None, Pending, Committed };
  enum class Resolution : uint8_t { None, Committed, Discarded };
  mutable std::mutex mu_;
  std::optional<uint64_t> refused_press_;
  InFlight in_flight_ = InFlight::None;
  uint64_t pending_press_ = 0;
  uint64_t resolved_press_ = 0;
  Resolution press_resolution_ = Resolution::None;
  bool pending_discard_ = false;
  bool reset_requested_ = false;
};

// A one-shot timer for the session's windows. The session never waits on it: windows
// are decided by `poll_window_elapsed_at`, which the platform layer calls when the
// timer fires or on every key event.
class HoldWindowTimer {
 public:
  virtual ~HoldWindowTimer() = default;
  virtual bool start(uint64_t press_id, std::chrono::nanoseconds duration) = 0;
  virtual void cancel() = 0;
};

// A timer that arms nothing: the key source polls often enough.
class PollingHoldWindowTimer : public HoldWindowTimer {
 public:
  bool start(uint64_t, std::chrono::nanoseconds) override { return true; }
  void cancel() override {}
};

class HoldToTalkSession {
 public:
  HoldToTalkSession(HoldToTalkKey key, EventSender edges, std::shared_ptr<SharedCoordinator> coordinator,
                    std::shared_ptr<HoldUiProbe> probe, std::unique_ptr<HoldWindowTimer> timer);

  // `focus`: the window focused at the key edge, when the key source can tell; it
  // travels with the edge the session sends.
  void on_trigger_down() { on_trigger_down_at(Clock::now()); }
  void on_trigger_down_at(Clock::time_point now, std::optional<uint64_t> focus = std::nullopt);
  bool on_trigger_up() { return on_trigger_up_at(Clock::now()); }
  bool on_trigger_up_at(Clock::time_point now, std::optional<uint64_t> focus = std::nullopt);
  void on_other_key_down() { on_other_key_down_at(Clock::now()); }
  void on_other_key_down_at(Clock::time_point now);
  void poll_window_elapsed_at(Clock::time_point now);

  HoldResolution resolution() const { return resolution_; }
  uint64_t press_id() const { return press_id_; }
  // Taken and cleared by the key source after each event.
  bool take_replay_enter() { return std::exchange(replay_enter_, false); }

 private:
  enum class Arm : uint8_t { None, Open, Committed, Interfered };
  enum class TapHold : uint8_t { None, Pending, Hold };

  void resync_if_reset_requested();
  void send(HotkeyEdge edge, Clock::time_point now, std::optional<uint64_t> focus = std::nullopt);
  void send_release_edge(Clock::time_point now, std::optional<uint64_t> focus);
  void finish_commit();
  void note(log::Level level, std::string_view message) const;

  EventSender edges_;
  std::optional<Clock::time_point> pressed_at_;
  std::shared_ptr<SharedCoordinator> coordinator_;
  std::unique_ptr<HoldWindowTimer> timer_;
  std::shared_ptr<HoldUiProbe> probe_;
  uint64_t press_id_ = 0;
  bool key_down_ = false;
  bool replay_enter_ = false;
  bool declined_ = false;
  HoldToTalkKey key_;
  Arm arm_ = Arm::None;
  TapHold tap_hold_ = TapHold::None;
  HoldResolution resolution_ = HoldResolution::AutorepeatDown;
};

// A hold key and a tier-1 dictate trigger that are the same physical key would both
// start a dictation from one key-down; the pair is refused as a collision. Answers the
// sentence naming the other binding, or nothing when they are distinct keys.
std::optional<std::string> hold_key_collides_with_dictate(HoldToTalkKey key, std::string_view dictate_shortcut);
std::optional<std::string> dictate_collides_with_hold_key(std::string_view dictate_shortcut,
                                                          std::optional<HoldToTalkKey> key);

}  // namespace dravo::hotkey
