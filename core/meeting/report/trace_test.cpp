/*
 * Checks the reduction of a report to a trace and the sentence built from it. The first group
 * fills single report fields and looks at the values that come out, in one case through the JSON
 * encoding. The second group builds traces directly, so that a sentence can be tested without a
 * report behind it. Many inputs sit right at a limit, such as 59,999 ms, a ratio of exactly 0.8 or
 * the first transport number out of range.
 */
#include "core/meeting/report/trace.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/meeting/store/trace_codec.h"

namespace dravo::meeting {
namespace {

using O = MeetingOutcome;

// Each length is followed through to the sentence, so the rounding and its wording are tested
// together: 59,999 ms falls into bucket 0 and reads "under a minute".
TEST(MeetingTraceFrom, RoundsCapsAndSaturates) {
  struct Case {
    uint64_t duration_ms;
    uint64_t bucket;
    std::string length;
  };
  const std::vector<Case> cases = {
      {59'999, 0, "under a minute"}, {60'000, 60'000, "1 min"}, {3'599'999, 3'540'000, "59 min"}};
  for (const Case& c : cases) {
    MeetingReport r;
    r.duration_ms = c.duration_ms;
    // The same length goes into both durations because they share one rounding rule.
    r.paused_ms = c.duration_ms;
    MeetingTraces row{meeting_trace_from(r), std::nullopt};
    EXPECT_EQ(row.meeting->duration_bucket_ms, c.bucket);
    EXPECT_EQ(row.meeting->paused_bucket_ms, c.bucket);
    // The report's track count is left at its default, which the expected "both sides" relies on.
    EXPECT_EQ(*summary_line(row), c.length + ", both sides.");
  }

  MeetingReport r;
  r.speaker_count = 12;
  // Above 4,294,967,295, the largest 32-bit value; a plain cast would wrap to 705,032,704.
  r.gap_count = 5'000'000'000;
  r.stream_rebuilds = 7;
  EXPECT_EQ(meeting_trace_from(r).speaker_count, 8);
  EXPECT_EQ(meeting_trace_from(r).gaps, 4'294'967'295u);
  EXPECT_EQ(meeting_trace_from(r).stream_rebuilds, 7u);
  // Below the cap of 8 the count must pass through unchanged.
  r.speaker_count = 3;
  EXPECT_EQ(meeting_trace_from(r).speaker_count, 3);
}

// Starts with an untouched report, where the lane, the settled flag and the transport must all
// come out empty or false.
TEST(MeetingTraceFrom, SpeakerLaneAndTransport) {
  MeetingReport r;
  MeetingTrace t = meeting_trace_from(r);
  EXPECT_FALSE(t.speaker_lane);
  EXPECT_FALSE(t.speaker_count_settled);
  EXPECT_FALSE(t.input_transport);

  // Only the two counts and the settled flag have a place in the trace; the reason text does not.
  r.speaker_lane = SpeakerLaneRecord{"no model", 40, 2, true};
  r.input_transport = 0;
  t = meeting_trace_from(r);
  EXPECT_EQ(t.speaker_lane, (SpeakerLaneCounts{40, 2}));
  EXPECT_TRUE(t.speaker_count_settled);
  EXPECT_EQ(t.input_transport, InputTransport::BuiltIn);
  // One past the last transport, so the number must be dropped and not cast to an enumerator that
  // does not exist.
  r.input_transport = 6;
  EXPECT_FALSE(meeting_trace_from(r).input_transport);
}

// NaN and infinity must clear the removal figure alone. The processed time is checked in each
// round to show that the echo record itself survives.
TEST(MeetingTraceFrom, KeepsOnlyAFiniteEchoRemoval) {
  for (float db : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 6.5f}) {
    MeetingReport r;
    r.echo = EchoStageTrace{};
    r.echo->echo_removed_db = db;
    r.echo->processed_ms = 1200;
    MeetingTrace t = meeting_trace_from(r);
    ASSERT_TRUE(t.echo);
    EXPECT_EQ(t.echo->processed_ms, 1200u);
    EXPECT_EQ(t.echo->echo_removed_db.has_value(), std::isfinite(db)) << db;
  }
}

// Searches the encoded text rather than the struct, so a value that leaked through any field would
// be found.
TEST(MeetingTraceFrom, LeavesOutWhatIdentifiesTheMeeting) {
  MeetingReport r;
  r.meeting_id = "01HZZZZZZZZZZZZZZZZZZZZZZZ";
  // Both times begin with 1700000, so the one search string below covers start and end.
  r.started_at_unix_ms = 1'700'000'000'000;
  r.ended_at_unix_ms = 1'700'000'600'000;
  r.salvage_transcript = "the secret plan";
  r.tracks = {AudioTrackRef{SpoolTrack::Microphone, AudioFileFormat::Flac, "mic.flac", 1, 1, "ab"}};
  // The outcomes, drop counts and cut-off flags are meant to stay; the last three checks look for
  // their exact encoding.
  r.outcomes = {{O::Completed{CompletionReason::Stopped}}};
  r.tap_drops = {0, 3};
  r.feed_cut_off = {false, true};
  auto json = meeting_trace_to_json(meeting_trace_from(r));
  // Stops the test here if encoding failed, before the value is used.
  ASSERT_TRUE(json.has_value());
  const std::string& text = json.value();
  for (const char* hidden : {"01HZZ", "1700000", "secret", "mic.flac"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_NE(text.find(R"("outcomes":[{"completed":{"reason":"stopped"}}])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tap_drops":[0,3])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("feed_cut_off":[false,true])"), std::string::npos) << text;
}

TrackAsrStats stats(uint64_t audio_ms, uint64_t decode_wall_ms) {
  TrackAsrStats s;
  s.audio_ms = audio_ms;
  s.decode_wall_ms = decode_wall_ms;
  return s;
}

// Without a backend the model stays empty, which leads to the wording that names no hardware.
MeetingNotesReport notes(NotesState state, uint64_t wall_ms, std::optional<std::string> backend) {
  MeetingNotesReport n;
  n.state = state;
  n.wall_ms = wall_ms;
  if (backend) {
    n.model = ModelPlacement{};
    n.model->backend = *backend;
  }
  return n;
}

// Compares whole sentences, so a missing, extra or misplaced phrase fails the case.
TEST(SummaryLine, PhrasesInTheirOrder) {
  struct Case {
    const char* name;
    uint64_t duration_bucket_ms;
    uint8_t track_count;
    std::vector<TrackAsrStats> tracks;
    std::vector<O> outcomes;
    std::optional<MeetingNotesReport> notes;
    std::string line;
  };
  // In the first case the ratios are 0.5 and 0.79, both below 0.8, so transcription kept up, and
  // 8,400 ms is cut to 8 s. In the second, 0.9 lies between the two limits and gives no phrase.
  // Three tracks give no "side" phrase, and the silent one among them prevents "kept up". The
  // troubles are listed out of order and with `TrackLost` twice, yet the sentence has them in its
  // own order and once each.
  const std::vector<Case> cases = {
      {"kept up with notes on a graphics card",
       720'000,
       2,
       {stats(1000, 500), stats(1000, 790)},
       {},
       notes(NotesState::Written, 8'400, "metal"),
       "12 min, both sides, transcription kept up, notes in 8 s on the graphics card."},
      {"a lost side",
       0,
       2,
       {stats(1000, 900)},
       {{O::TrackLost{SpoolTrack::System, 1}}},
       std::nullopt,
       "under a minute, both sides, one side dropped out."},
      {"no tracks", 60'000, 1, {}, {}, std::nullopt, "1 min, one side."},
      {"a silent track beside a quick one", 60'000, 3, {stats(0, 0), stats(1000, 500)}, {}, std::nullopt, "1 min."},
      {"exactly real time",
       60'000,
       2,
       {stats(1000, 1000)},
       {},
       std::nullopt,
       "1 min, both sides, transcription fell behind."},
      {"exactly 0.8", 60'000, 2, {stats(1000, 800)}, {}, std::nullopt, "1 min, both sides."},
      {"behind by outcome",
       60'000,
       2,
       {stats(1000, 100)},
       {{O::AsrBehind{SpoolTrack::System, 1, 1}}},
       std::nullopt,
       "1 min, both sides, transcription fell behind."},
      {"troubles in fixed order, each once",
       60'000,
       2,
       {},
       {{O::SpoolFailed{1}},
        {O::TrackLost{SpoolTrack::System, 1}},
        {O::SpeakerUnavailable{"x"}},
        {O::TrackLost{SpoolTrack::Microphone, 2}}},
       std::nullopt,
       "1 min, both sides, voices could not be told apart, one side dropped out, audio recording is incomplete."},
      {"notes not written", 60'000, 2, {}, {}, notes(NotesState::Failed, 5'000, "cpu"), "1 min, both sides."},
      {"notes under a second without a model",
       60'000,
       2,
       {},
       {},
       notes(NotesState::Written, 999, std::nullopt),
       "1 min, both sides, notes in under a second."},
      {"notes on the processor",
       60'000,
       2,
       {},
       {},
       notes(NotesState::Written, 1'999, "cpu"),
       "1 min, both sides, notes in 1 s on the processor."},
      {"a capitalised CPU counts as graphics",
       60'000,
       2,
       {},
       {},
       notes(NotesState::Written, 1'000, "CPU"),
       "1 min, both sides, notes in 1 s on the graphics card."},
  };
  for (const Case& c : cases) {
    MeetingTrace t;
    t.duration_bucket_ms = c.duration_bucket_ms;
    t.track_count = c.track_count;
    t.tracks = c.tracks;
    t.outcomes = c.outcomes;
    // The case name is printed on failure, since the loop runs all cases from the same line.
    EXPECT_EQ(summary_line(MeetingTraces{t, c.notes}), c.line) << c.name;
  }
}

// The notes are written and would give a phrase of their own, but without a meeting they must not
// produce a sentence.
TEST(SummaryLine, NoneWithoutAMeetingTrace) {
  EXPECT_FALSE(summary_line(MeetingTraces{std::nullopt, notes(NotesState::Written, 10, "cpu")}));
}

}  // namespace
}  // namespace dravo::meeting
