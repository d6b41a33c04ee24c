/*
 * Measures a session's active time by taking pauses and sleeps out of elapsed time, and judges
 * from the same clock readings whether a feed has stalled or system audio is silent. SessionTime
 * moves its own ending-soon time inside tick and resume, but both also return the gap, which the
 * caller must pass to shift_activity; without that, paused time would age the feeds. The
 * arithmetic saturates, so a reading earlier than a stored time gives 0 and does not wrap.
 */
#include "core/meeting/session/session_time.h"

#include <algorithm>
#include <limits>

#include "core/base/saturating.h"

namespace dravo::meeting {
namespace {

// Zero means "never" and must stay zero. A failed exchange reloads v, so a time stored by another
// thread meanwhile is shifted, not overwritten.
void shift_one(std::atomic<uint64_t>& t, uint64_t d) {
  uint64_t v = t.load();
  while (v != 0 && !t.compare_exchange_weak(v, saturating_add(v, d))) {
  }
}

}  // namespace

uint64_t SessionTime::paused_ms(uint64_t now) const {
  return saturating_add(paused_total_, pause_start_ ? saturating_sub(now, *pause_start_) : 0);
}

uint64_t SessionTime::active_ms(uint64_t now) const {
  return saturating_sub(saturating_sub(now, started_), paused_ms(now));
}

uint64_t SessionTime::tick(uint64_t now) {
  uint64_t gap = saturating_sub(now, last_tick_);
  // The first tick has no earlier turn to measure from, and an open pause already covers the gap,
  // so neither counts as sleep.
  bool slept = last_tick_ != 0 && gap >= kSleepGapMs && !paused();
  last_tick_ = now;
  if (!slept) return 0;
  paused_total_ = saturating_add(paused_total_, gap);
  shift(gap);
  return gap;
}

bool SessionTime::pause(uint64_t now) {
  if (paused()) return false;
  pause_start_ = now;
  return true;
}

std::optional<uint64_t> SessionTime::resume(uint64_t now) {
  if (!paused()) return std::nullopt;
  uint64_t d = saturating_sub(now, *pause_start_);
  pause_start_.reset();
  paused_total_ = saturating_add(paused_total_, d);
  shift(d);
  return d;
}

std::optional<uint64_t> SessionTime::ending_soon(uint64_t now, uint64_t cap_ms, uint64_t lead_ms) {
  if (paused()) return std::nullopt;
  uint64_t remaining = saturating_sub(cap_ms, active_ms(now));
  if (remaining > std::min(cap_ms, lead_ms)) return std::nullopt;
  if (last_ending_soon_ != 0 && saturating_sub(now, last_ending_soon_) < 1'000) return std::nullopt;
  // Zero is kept for "no warning yet", so a warning at time 0 is stored as 1.
  last_ending_soon_ = std::max<uint64_t>(now, 1);
  return remaining;
}

void SessionTime::shift(uint64_t d) {
  if (last_ending_soon_ != 0) last_ending_soon_ = saturating_add(last_ending_soon_, d);
}

void shift_activity(TrackActivity& a, uint64_t d) {
  shift_one(a.first_system_audio_ms, d);
  shift_one(a.last_system_sound_ms, d);
  shift_one(a.last_microphone_speech_ms, d);
  shift_one(a.last_asr_delivery_ms, d);
}

std::optional<FeedVerdict> check_feeds(const std::array<FeedSlot, 2>& slots, uint64_t now, uint64_t active_ms,
                                       uint64_t watchdog_ms) {
  for (size_t i = 0; i < slots.size(); ++i) {
    const FeedSlot& s = slots[i];
    if (s.ended || s.end_feed) continue;
    SpoolTrack track = i == 1 ? SpoolTrack::System : SpoolTrack::Microphone;
    // Tested before waiting, so a gone feed is reported even when no audio was left over.
    if (s.feed_gone) return FeedVerdict{track, false};
    if (!s.waiting) continue;
    uint64_t age = s.last_delivery_ms != 0 ? saturating_sub(now, s.last_delivery_ms) : active_ms;
    if (age >= watchdog_ms) return FeedVerdict{track, true};
  }
  return std::nullopt;
}

std::optional<uint64_t> system_silence(const TrackActivity& system, const TrackActivity& mic, uint64_t now,
                                       uint64_t active_ms, uint64_t window_ms, uint64_t grace_ms) {
  uint64_t first = system.first_system_audio_ms.load();
  if (first == 0) return active_ms >= grace_ms ? std::optional<uint64_t>(0) : std::nullopt;
  uint64_t last_sound = system.last_system_sound_ms.load();
  bool quiet = saturating_sub(now, first) >= window_ms &&
               (last_sound == 0 || saturating_sub(now, last_sound) >= window_ms) &&
               mic.last_microphone_speech_ms.load() != 0;
  if (!quiet) return std::nullopt;
  // Answers the point one window back in active time, not the moment of the last sound: 90,000
  // active with a 30,000 window gives 60,000.
  return saturating_sub(active_ms, window_ms);
}

bool FeedWaitTracker::waiting(const TrackActivity& a) {
  uint64_t delivery = a.last_asr_delivery_ms.load();
  uint64_t dropped = a.asr_audio_dropped.load();
  // A new delivery resets the baseline, so only drops counted after it mean waiting.
  if (delivery != seen_delivery_) {
    seen_delivery_ = delivery;
    dropped_at_delivery_ = dropped;
  }
  return dropped > dropped_at_delivery_;
}

}  // namespace dravo::meeting
