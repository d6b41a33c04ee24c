/*
 * Drives the timekeeping and watchdog functions with made-up clock readings, so hours of recording
 * are checked without waiting. Readings start from a non-zero time because 0 stands for "never" in
 * the activity times. Some tests run a table of boundary cases on fresh values; others step the
 * same objects through a sequence, where later checks depend on earlier calls.
 */
#include "core/meeting/session/session_time.h"

#include <vector>

#include <gtest/gtest.h>

namespace dravo::meeting {
namespace {

constexpr uint64_t kStart = 1'000;
constexpr uint64_t kCap = 4 * 3'600'000;
constexpr uint64_t kLead = 5 * 60'000;

TEST(SessionTime, AGapBetweenTurnsCountsAsPausedFromThirtySeconds) {
  struct Case {
    uint64_t gap;
    uint64_t active_after;
  };
  // At 29,999 the gap stays active: 1,000 + 29,999 = 30,999. From 30,000 the whole gap is taken
  // out, not just the part over the limit, which leaves the first 1,000.
  const std::vector<Case> cases = {{29'999, 30'999}, {30'000, 1'000}, {2 * 3'600'000, 1'000}};
  for (const Case& c : cases) {
    SessionTime t(kStart);
    // The first tick only sets the reference time; without it the gap below would not be measured.
    EXPECT_EQ(t.tick(kStart + 1'000), 0u);
    uint64_t now = kStart + 1'000 + c.gap;
    t.tick(now);
    EXPECT_EQ(t.active_ms(now), c.active_after) << c.gap;
  }
}

TEST(SessionTime, APauseMovesNeitherActiveTimeNorTheWatchdog) {
  SessionTime t(kStart);
  TrackActivity mic;
  mic.last_asr_delivery_ms = kStart + 60'000;
  uint64_t paused_at = kStart + 60'000;
  ASSERT_TRUE(t.pause(paused_at));
  EXPECT_FALSE(t.pause(paused_at + 5));  // a second pause changes nothing
  uint64_t resumed_at = paused_at + 10 * 60'000;
  t.tick(paused_at + 5 * 60'000);  // a long turn while paused is not a sleep
  // Read while the pause is still open: 660,000 elapsed less 600,000 paused. The same reading
  // after the resume must agree.
  EXPECT_EQ(t.active_ms(resumed_at), 60'000u);
  auto d = t.resume(resumed_at);
  ASSERT_TRUE(d);
  // resume shifts only SessionTime's own state, so the test moves the track's times as a caller
  // must. The delivery lands exactly on resumed_at and is 1,000 ms old at the feed check.
  shift_activity(mic, *d);
  EXPECT_FALSE(t.resume(resumed_at + 1));
  EXPECT_EQ(t.active_ms(resumed_at), 60'000u);
  EXPECT_EQ(t.paused_ms(resumed_at), 600'000u);
  // The feed's last delivery moved with the pause: no stall right after the resume.
  FeedSlot slot{false, false, false, true, mic.last_asr_delivery_ms.load()};
  EXPECT_FALSE(check_feeds({slot, FeedSlot{}}, resumed_at + 1'000, t.active_ms(resumed_at + 1'000), 120'000));
  // The cap counts active time only.
  uint64_t cap_at = resumed_at + kCap - 60'000;
  // 60,000 active before the pause plus kCap - 60,000 after it.
  EXPECT_EQ(t.active_ms(cap_at), kCap);
}

TEST(SessionTime, EndingSoonOnceASecondInTheLastMinutesAndNotWhilePaused) {
  SessionTime t(kStart);
  std::vector<uint64_t> remaining;
  // Starts 2,000 ms before the lead begins. Of the 20 turns, 250 ms apart, the first 8 come too
  // early and the rest are held to one warning a second.
  uint64_t from = kStart + kCap - kLead - 2'000;
  for (uint64_t now = from; now < from + 5'000; now += 250) {
    if (auto r = t.ending_soon(now, kCap, kLead)) remaining.push_back(*r);
  }
  EXPECT_EQ(remaining, (std::vector<uint64_t>{kLead, kLead - 1'000, kLead - 2'000}));
  uint64_t now = from + 5'000;
  ASSERT_TRUE(t.pause(now));
  EXPECT_FALSE(t.ending_soon(now + 2'000, kCap, kLead));
  // A cap shorter than the lead warns from the start.
  SessionTime short_cap(kStart);
  // The smaller of cap and lead is 60,000, so the limit is already met with 10 ms active.
  EXPECT_EQ(short_cap.ending_soon(kStart + 10, 60'000, kLead), 59'990u);
}

TEST(FeedWatchdog, OnlyALiveFeedLeftWithAudioStalls) {
  struct Case {
    const char* name;
    std::array<FeedSlot, 2> slots;
    uint64_t now;
    std::optional<SpoolTrack> stalled;
    bool end_all;
  };
  const uint64_t active = 180'000;
  const uint64_t now = kStart + active;
  // Its delivery is 500 ms old, far inside the 120,000 budget, so the other slot decides the
  // verdict.
  const FeedSlot live_mic{false, false, false, true, now - 500};
  const std::vector<Case> cases = {
      {"a system feed that never started takes nothing and is not waited on",
       {live_mic, FeedSlot{}},
       now,
       std::nullopt,
       false},
      {"a system feed that could not open: only its own track",
       {live_mic, FeedSlot{false, false, true, true, 0}},
       now,
       SpoolTrack::System,
       false},
      {"a live feed waiting since its last delivery",
       {FeedSlot{false, false, false, true, now - 120'000}, {}},
       now,
       SpoolTrack::Microphone,
       true},
      {"just under the budget", {FeedSlot{false, false, false, true, now - 119'999}, {}}, now, std::nullopt, false},
      {"waiting with nothing delivered ages from active time",
       {live_mic, FeedSlot{false, false, false, true, 0}},
       now,
       SpoolTrack::System,
       true},
      {"an ended track or a feed told to end is not watched",
       {FeedSlot{true, false, false, true, 1}, FeedSlot{false, true, false, true, 1}},
       now,
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    auto v = check_feeds(c.slots, c.now, active, 120'000);
    ASSERT_EQ(v.has_value(), c.stalled.has_value()) << c.name;
    if (!v) continue;
    EXPECT_EQ(v->track, *c.stalled) << c.name;
    EXPECT_EQ(v->end_all, c.end_all) << c.name;
  }
}

TEST(FeedWatchdog, WaitingMeansAudioNotTakenSinceTheLastDelivery) {
  TrackActivity a;
  FeedWaitTracker w;
  EXPECT_FALSE(w.waiting(a));
  a.last_asr_delivery_ms = 10;
  EXPECT_FALSE(w.waiting(a));
  a.asr_audio_dropped = 1;
  EXPECT_TRUE(w.waiting(a));
  // This delivery takes the current drop count, 1, as its baseline, so the old drop no longer
  // counts.
  a.last_asr_delivery_ms = 20;  // taken again
  EXPECT_FALSE(w.waiting(a));
}

TEST(SystemSilence, NeverHeardAfterTheGraceAndQuietWhileTheMicrophoneSpoke) {
  const uint64_t window = 30'000, grace = 60'000;
  TrackActivity system, mic;
  EXPECT_FALSE(system_silence(system, mic, kStart + 59'999, 59'999, window, grace));
  EXPECT_EQ(system_silence(system, mic, kStart + 60'000, 60'000, window, grace), 0u);

  system.first_system_audio_ms = kStart + 1'000;
  system.last_system_sound_ms = kStart + 2'000;
  EXPECT_FALSE(system_silence(system, mic, kStart + 90'000, 90'000, window, grace));  // nobody spoke
  mic.last_microphone_speech_ms = kStart + 50'000;
  EXPECT_EQ(system_silence(system, mic, kStart + 90'000, 90'000, window, grace), 60'000u);
  // The last sound is now 20,000 ms old, inside the 30,000 window.
  system.last_system_sound_ms = kStart + 70'000;
  EXPECT_FALSE(system_silence(system, mic, kStart + 90'000, 90'000, window, grace));
}

}  // namespace
}  // namespace dravo::meeting
