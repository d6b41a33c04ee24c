// The no-sound safety net's decision: given the time and the capture's input signal,
// whether a countdown starts, changes its reason, is cleared or has run out. Lives on
// the driver thread only.
#pragma once

#include <chrono>
#include <optional>
#include <variant>

#include "core/hotkey/dictation_state.h"
#include "core/hotkey/hotkey_event.h"

namespace dravo::hotkey {

inline constexpr std::chrono::seconds kNoSignalAfter{8};
inline constexpr std::chrono::seconds kSilenceAfter{30};
inline constexpr std::chrono::seconds kCountdown{30};
inline constexpr std::chrono::milliseconds kCountdownTick{250};

struct NoSoundNothing {
  bool operator==(const NoSoundNothing&) const = default;
};
struct NoSoundRunning {
  Clock::duration remaining;
  NoSoundReason reason;
  bool operator==(const NoSoundRunning&) const = default;
};
struct NoSoundCleared {
  bool operator==(const NoSoundCleared&) const = default;
};
struct NoSoundExpired {
  NoSoundReason reason;
  bool operator==(const NoSoundExpired&) const = default;
};
using NoSoundTick = std::variant<NoSoundNothing, NoSoundRunning, NoSoundCleared, NoSoundExpired>;

class NoSoundMonitor {
 public:
  explicit NoSoundMonitor(Clock::time_point reset_at) : reset_at_(reset_at) {}
  NoSoundTick tick(Clock::time_point now, const InputSignal& signal);
  // The user kept recording: the countdown starts afresh.
  void keep(Clock::time_point now) {
    reset_at_ = now;
    deadline_.reset();
  }
  bool running() const { return deadline_.has_value(); }
  bool done() const { return done_; }

 private:
  Clock::time_point reset_at_;
  std::optional<Clock::time_point> deadline_;
  NoSoundReason reason_ = NoSoundReason::Silence;
  bool done_ = false;
};

}  // namespace dravo::hotkey
