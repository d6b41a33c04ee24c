// The session thread's timekeeping and watchdogs: active recording time with pauses
// and sleeps taken out, the ending-soon rhythm before the duration cap, the
// recognition watchdog and the system-audio silence check. Plain values driven by
// `SessionClock::mono_ms` readings, so a fake clock drives them in tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/meeting/base/meeting_trace.h"
#include "core/meeting/base/session_types.h"
#include "core/meeting/tracks/fan.h"

namespace dravo::meeting {

// Two turns further apart than this mean the computer slept.
inline constexpr uint64_t kSleepGapMs = 30'000;

class SessionTime {
 public:
  explicit SessionTime(uint64_t started) : started_(started) {}

  // Running time minus paused time, an open pause included; never below 0.
  uint64_t active_ms(uint64_t now) const;
  // Paused total, an open pause included.
  uint64_t paused_ms(uint64_t now) const;
  bool paused() const { return pause_start_.has_value(); }

  // One loop turn's sleep accounting: a gap of at least 30 s while not paused counts as
  // paused time; answers that gap (0 otherwise) so the caller shifts its times by it.
  uint64_t tick(uint64_t now);
  // False (nothing changes) when already paused.
  bool pause(uint64_t now);
  // The pause's length, none (nothing changes) when not paused.
  std::optional<uint64_t> resume(uint64_t now);

  // The `EndingSoon` remaining time to publish this turn, if any: not while paused, in
  // the last `lead` of the cap, at most once a second.
  std::optional<uint64_t> ending_soon(uint64_t now, uint64_t cap_ms, uint64_t lead_ms);
  // Moves the last ending-soon time on by a pause or sleep.
  void shift(uint64_t d);

 private:
  uint64_t started_;
  uint64_t last_tick_ = 0;
  uint64_t paused_total_ = 0;
  std::optional<uint64_t> pause_start_;
  uint64_t last_ending_soon_ = 0;
};

// Raises every non-zero activity time of a track by `d` (saturating).
void shift_activity(TrackActivity& activity, uint64_t d);

// One slot as the recognition watchdog sees it.
struct FeedSlot {
  bool ended = false;      // the track ended
  bool end_feed = false;   // its feed was told to finish
  bool feed_gone = false;  // its feed thread ended (never opened, or a failed stream)
  bool waiting = false;    // audio was offered and not taken since the last delivery
  uint64_t last_delivery_ms = 0;
};

struct FeedVerdict {
  SpoolTrack track = SpoolTrack::Microphone;
  bool end_all = false;  // a live feed stalled: every feed is ended
};

// The first slot that stalls this turn. Only a live feed that is waiting ages (from its
// last delivery, else from `active_ms`); a gone feed is reported for its own track and
// ends no other feed.
std::optional<FeedVerdict> check_feeds(const std::array<FeedSlot, 2>& slots, uint64_t now, uint64_t active_ms,
                                       uint64_t watchdog_ms);

// Whether system audio counts as silent now, and since when (0: never heard).
std::optional<uint64_t> system_silence(const TrackActivity& system, const TrackActivity& mic, uint64_t now,
                                       uint64_t active_ms, uint64_t window_ms, uint64_t grace_ms);

// Tells, from a track's figures, whether its feed left audio untaken since its last
// delivery (the fan counts each block it could not hand over).
class FeedWaitTracker {
 public:
  bool waiting(const TrackActivity& activity);

 private:
  uint64_t seen_delivery_ = 0;
  uint64_t dropped_at_delivery_ = 0;
};

}  // namespace dravo::meeting
