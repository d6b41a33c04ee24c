/*
 * Decides at each tick whether missing audio or lasting silence starts, continues, clears or runs
 * out a countdown. The deadline survives a change of reason; clearing it makes the waits begin
 * again.
 */
#include "core/hotkey/no_sound.h"

namespace dravo::hotkey {

namespace {
// Durations are compared in whole seconds.
bool at_least(Clock::duration d, std::chrono::seconds limit) {
  // The cast drops fractions, so 7750 ms counts as 7 s and does not reach a limit of 8.
  return std::chrono::duration_cast<std::chrono::seconds>(d) >= limit;
}
}  // namespace

NoSoundTick NoSoundMonitor::tick(Clock::time_point now, const InputSignal& signal) {
  if (done_) return NoSoundNothing{};
  const Clock::duration since_reset = now > reset_at_ ? now - reset_at_ : Clock::duration::zero();
  std::optional<NoSoundReason> reason;
  if (at_least(signal.since_audio, kNoSignalAfter) && at_least(since_reset, kNoSignalAfter))
    reason = NoSoundReason::NoSignal;
  else if (signal.silent && at_least(since_reset, kSilenceAfter)) reason = NoSoundReason::Silence;
  if (!reason) {
    if (!deadline_) return NoSoundNothing{};
    deadline_.reset();
    reset_at_ = now;
    return NoSoundCleared{};
  }
  const bool was_running = deadline_.has_value();
  // A running deadline is reused: a countdown begun at 8 s still ends at 38 s if the reason
  // changes at 31 s.
  const Clock::time_point deadline = deadline_.value_or(now + kCountdown);
  if (deadline > now) {
    const bool changed = !was_running || reason_ != *reason;
    deadline_ = deadline;
    reason_ = *reason;
    if (changed) return NoSoundRunning{deadline - now, *reason};
    return NoSoundNothing{};
  }
  deadline_.reset();
  // Later ticks return nothing, so expiry is reported once.
  done_ = true;
  return NoSoundExpired{*reason};
}

}  // namespace dravo::hotkey
