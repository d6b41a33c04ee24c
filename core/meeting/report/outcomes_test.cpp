#include "core/meeting/report/outcomes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravo::meeting {
namespace {

using O = MeetingOutcome;

O completed(CompletionReason r) { return {O::Completed{r}}; }
O interrupted(InterruptReason::Kind k) { return {O::Interrupted{{k}}}; }

TEST(OutcomeCopy, EveryOutcomeHasItsSentence) {
  struct Case {
    O outcome;
    std::string sentence;
  };
  const std::string interrupted_text = "This meeting was interrupted. What was captured is saved.";
  const std::vector<Case> cases = {
      {completed(CompletionReason::Stopped), "Meeting saved."},
      {completed(CompletionReason::DurationCap), "The four-hour limit ended this meeting. It was saved."},
      {completed(CompletionReason::SystemSleep),
       "Your meeting stopped and was saved when your computer went to sleep."},
      {interrupted(InterruptReason::Kind::PermissionRevoked),
       "Screen recording permission was turned off, so the other side of the meeting stopped. The transcript so "
       "far was saved."},
      {{O::Interrupted{InterruptReason::asr_stalled(SpoolTrack::Microphone)}},
       "Transcription stopped responding. Recording continues; the audio is safe."},
      {{O::Interrupted{InterruptReason::asr_stalled(SpoolTrack::System)}},
       "Transcription stopped responding. Recording continues; the audio is safe."},
      {interrupted(InterruptReason::Kind::StorageFailed),
       "This meeting could not be saved. Copy the transcript before closing."},
      {interrupted(InterruptReason::Kind::AppCrash), interrupted_text},
      {interrupted(InterruptReason::Kind::AsrUnavailable), interrupted_text},
      {interrupted(InterruptReason::Kind::SystemSleep), interrupted_text},
      {{O::TrackLost{SpoolTrack::System, 5}}, "One side of the meeting could not be recorded. The rest is saved."},
      {{O::SystemAudioSilent{0}}, "No sound is coming from this computer's output. Check the output device."},
      {{O::AsrBehind{SpoolTrack::Microphone, 1, 10}}, "Transcription is behind. It will catch up."},
      {{O::SpoolFailed{3}}, "This meeting's audio could not be recorded, but the transcript is."},
      {{O::SpeakerUnavailable{"no model"}}, "Voices could not be told apart in this meeting. The transcript is saved."},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_copy(c.outcome), c.sentence) << c.sentence;
}

TEST(OutcomeCopy, TheMeetingSpeaksThroughItsLastOutcome) {
  EXPECT_EQ(meeting_copy({}), "The meeting ended.");
  EXPECT_EQ(meeting_copy({{O::SystemAudioSilent{0}}, completed(CompletionReason::Stopped)}), "Meeting saved.");
  EXPECT_EQ(meeting_copy({{O::AsrBehind{SpoolTrack::System, 1, 1}}, completed(CompletionReason::DurationCap)}),
            "The four-hour limit ended this meeting. It was saved.");
  EXPECT_EQ(meeting_copy({interrupted(InterruptReason::Kind::StorageFailed)}),
            "This meeting could not be saved. Copy the transcript before closing.");
}

// A report with a recorder that keeps what it published.
struct Recording {
  MeetingReport report;
  std::vector<O> published;
  OutcomeRecorder recorder{report, [this](const O& o) { published.push_back(o); }};
};

TEST(OutcomeRecorder, ClosingWithTheStopCause) {
  struct Case {
    const char* name;
    std::vector<O> before;
    std::optional<O> cause;
    std::vector<O> after;
  };
  const O stopped = completed(CompletionReason::Stopped);
  const O cap = completed(CompletionReason::DurationCap);
  const O silent{O::SystemAudioSilent{0}};
  const std::vector<Case> cases = {
      {"nothing at all", {}, std::nullopt, {stopped}},
      {"outcomes but no cause", {silent}, std::nullopt, {silent}},
      {"a cause after other outcomes", {silent}, stopped, {silent, stopped}},
      {"a cause equal to the last entry", {cap}, cap, {cap}},
      {"a cause equal to an earlier entry", {cap, silent}, cap, {cap, silent, cap}},
  };
  for (const Case& c : cases) {
    Recording r;
    r.report.outcomes = c.before;
    r.recorder.close(c.cause);
    EXPECT_EQ(r.report.outcomes, c.after) << c.name;
    EXPECT_EQ(r.published.size(), c.after.size() - c.before.size()) << c.name;
  }
}

TEST(OutcomeRecorder, RepeatedNotesKeepOneEntry) {
  Recording r;
  ConsumerLossCounts losses;
  r.recorder.asr_behind(losses.add(SpoolTrack::Microphone, 100));
  r.recorder.spool_lost(40);
  for (int i = 0; i < 3; ++i) r.recorder.asr_behind(losses.add(SpoolTrack::System, 1000));
  r.recorder.spool_lost(90);
  r.recorder.asr_behind(losses.add(SpoolTrack::System, 5));

  std::vector<O> want = {{O::AsrBehind{SpoolTrack::Microphone, 1, 100}},
                         {O::SpoolFailed{40}},
                         {O::AsrBehind{SpoolTrack::System, 4, 3005}}};
  EXPECT_EQ(r.report.outcomes, want);
  // Every append was published, the replaced ones included; the second spool loss was not.
  EXPECT_EQ(r.published.size(), 6u);
}

TEST(OutcomeRecorder, ConsumerLossCountsSaturate) {
  ConsumerLossCounts losses;
  losses.add(SpoolTrack::System, std::numeric_limits<uint64_t>::max() - 1);
  auto behind = losses.add(SpoolTrack::System, 10);
  EXPECT_EQ(behind.lost_samples, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(behind.reset_count, 2u);
  EXPECT_EQ(losses.resets[0], 0u);
}

TEST(StopCause, AnUnopenedStreamInterruptsUnlessAlreadyInterrupted) {
  struct Case {
    std::optional<O> cause;
    O expected;
  };
  const O unavailable = interrupted(InterruptReason::Kind::AsrUnavailable);
  const O storage = interrupted(InterruptReason::Kind::StorageFailed);
  const std::vector<Case> cases = {
      {std::nullopt, unavailable},
      {completed(CompletionReason::Stopped), unavailable},
      {completed(CompletionReason::DurationCap), unavailable},
      {storage, storage},
      {unavailable, unavailable},
  };
  for (const Case& c : cases) {
    auto cause = c.cause;
    interrupt_for_unavailable_asr(cause);
    EXPECT_EQ(cause, c.expected);
  }
}

FanReport lost_report() {
  FanReport fan;
  fan.lost = true;
  fan.tap_drops = {{"spool", 2}, {"speaker", 3}};
  fan.asr_dropped = 4;
  return fan;
}

TEST(TrackEnd, CountsDropsAndRecordsALostTrackOncePerMoment) {
  Recording r;
  TrackEnds ends;
  FanReport fan = lost_report();
  record_track_end(r.report, r.recorder, ends, 1, fan, 7000);
  record_track_end(r.report, r.recorder, ends, 1, fan, 7000);
  record_track_end(r.report, r.recorder, ends, 1, fan, 9000);
  EXPECT_EQ(r.report.tap_drops, (TrackPair<uint64_t>{0, 9}));
  EXPECT_EQ(r.report.asr_tap_drops, (TrackPair<uint64_t>{0, 4}));
  EXPECT_EQ(ends.recorded, (TrackPair<bool>{false, true}));
  EXPECT_EQ(ends.lost, (TrackPair<bool>{false, true}));
  std::vector<O> want = {{O::TrackLost{SpoolTrack::System, 7000}}, {O::TrackLost{SpoolTrack::System, 9000}}};
  EXPECT_EQ(r.report.outcomes, want);
  EXPECT_EQ(r.published, want);
}

TEST(TrackEnd, KeepsOneCaptureCostPerTrackInTrackOrderAndTheLaterEcho) {
  Recording r;
  TrackEnds ends;
  FanReport system;
  system.capture_cost = CaptureStageCost{SpoolTrack::System, 100, 1, 2, 3, std::nullopt};
  FanReport mic;
  mic.capture_cost = CaptureStageCost{SpoolTrack::Microphone, 200, 4, 5, 6, 7};
  mic.echo = EchoStageTrace{};
  mic.echo->processed_ms = 10;
  record_track_end(r.report, r.recorder, ends, 1, system, 0);
  record_track_end(r.report, r.recorder, ends, 0, mic, 0);
  FanReport later = mic;
  later.capture_cost->audio_ms = 300;
  later.echo->processed_ms = 20;
  record_track_end(r.report, r.recorder, ends, 0, later, 0);
  FanReport bare;
  record_track_end(r.report, r.recorder, ends, 1, bare, 0);

  ASSERT_EQ(r.report.capture_stages.size(), 2u);
  EXPECT_EQ(r.report.capture_stages[0], *later.capture_cost);
  EXPECT_EQ(r.report.capture_stages[1], *system.capture_cost);
  ASSERT_TRUE(r.report.echo);
  EXPECT_EQ(r.report.echo->processed_ms, 20u);
  EXPECT_TRUE(r.report.outcomes.empty());
}

TEST(TrackEndDeathTest, ATrackBeyondTheMeetingsAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Recording r;
  TrackEnds ends;
  EXPECT_DEATH(record_track_end(r.report, r.recorder, ends, 2, FanReport{}, 0), "");
  r.report.track_count = 1;
  EXPECT_DEATH(record_track_end(r.report, r.recorder, ends, 1, FanReport{}, 0), "");
}

}  // namespace
}  // namespace dravo::meeting
