/*
 * Checks two things against scripted fakes: where the live segmenter cuts a growing audio buffer,
 * and what decoding one finished segment yields. The segmenter tests feed audio with known marker,
 * tone and silence lengths, so each expected cut can be worked out in milliseconds and compared
 * with what stays buffered. The counter in the fake VAD shows on which pushes an analysis ran. The
 * decode tests read back the samples the fake recogniser received, which tells edge trimming apart
 * from its fallbacks. At 16 kHz one millisecond is 16 samples, the factor behind the sample counts
 * below.
 */
#include "core/pipeline_runner/segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/log_capture.h"
#include "core/pipeline_runner/segmentation_fakes.h"

namespace dravo::pipeline_runner {
namespace {

using testing::append;
using testing::marker;
using testing::MarkerVad;
using testing::ScriptedLifecycle;
using testing::silence;
using testing::tone;

// The VAD counts are taken right before and right after the push that cut, so equal values mean
// that push cut without running an analysis.
struct Cut {
  size_t at_push;  // index of the 100 ms block that produced the cut
  Segment segment;
  int vad_calls_before;
  int vad_calls_after;
};

// Pushes `audio` in 100 ms blocks and returns the first cut.
std::optional<Cut> first_cut(const std::vector<float>& audio, MarkerVad& vad, LiveSegmenter& seg) {
  // 1600 samples are 100 ms at 16 kHz. The last block may be shorter: 3016 ms of audio ends with a
  // block of 16 ms.
  const size_t block = 1600;
  for (size_t i = 0, at = 0; at < audio.size(); ++i, at += block) {
    const int before = vad.calls;
    auto r = seg.push(vad, std::span<const float>(audio).subspan(at, std::min(block, audio.size() - at)));
    EXPECT_TRUE(r.has_value());
    // Stops at the first cut, so `seg` and `vad` stay as that push left them. Callers rely on this
    // when they read the buffered samples and the emitted time afterwards.
    if (r && *r) return Cut{i, std::move(**r), before, vad.calls};
  }
  // Reached when the audio runs out without a cut; callers assert on the empty result.
  return std::nullopt;
}

// An unbroken tone offers no silence to cut at, so only the length limit can end this segment.
// 30000 ms is also a multiple of the 300 ms analysis interval, so the equal VAD counts show that
// the limit is applied before an analysis that would be due on the same push.
TEST(LiveSegmenter, HardLimitCutsThirtySecondsWithoutAnalysisThenAnalysesAfter300ms) {
  MarkerVad vad;
  LiveSegmenter seg(SegmenterConfig{}, 16000);
  auto cut = first_cut(tone(31000, marker(1)), vad, seg);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->segment.start_ms, 0u);
  EXPECT_EQ(cut->segment.end_ms, 30000u);
  EXPECT_EQ(cut->segment.samples.size(), 480000u);
  EXPECT_TRUE(cut->segment.inside_speech);
  EXPECT_EQ(cut->vad_calls_before, cut->vad_calls_after);
  EXPECT_EQ(seg.buffered_samples(), 0u);

  // The interval starts again at the cut: 100 and 200 ms of new audio trigger nothing, and the
  // third block reaches 300 ms and adds one call.
  const auto block = tone(100, marker(1));
  const int calls = vad.calls;
  ASSERT_TRUE(seg.push(vad, block));
  ASSERT_TRUE(seg.push(vad, block));
  EXPECT_EQ(vad.calls, calls);
  ASSERT_TRUE(seg.push(vad, block));
  EXPECT_EQ(vad.calls, calls + 1);
}

// Each case gives the cut position and the audio still buffered, and together these fix the push
// at which the cut came. Analyses fall on multiples of 300 ms, so cuts appear at 3000 ms or 20100
// ms of pushed audio even though the segment ends earlier.
TEST(LiveSegmenter, CutRules) {
  struct Case {
    const char* name;
    std::function<std::vector<float>()> audio;
    std::function<float(uint32_t)> quiet_probability;
    uint32_t end_ms;
    bool inside_speech;
    size_t left_buffered;  // samples still buffered after the cut
  };
  // Builds 20480 ms with two quiet runs of 480 ms, at 13024 to 13504 and at 16000 to 16480. Their
  // midpoints are 13264 and 16240, the two cut positions expected below.
  const auto speech_with_quiet_runs = [] {
    std::vector<float> a = tone(13024, marker(1));
    append(a, silence(480));
    append(a, tone(16000 - 13504, marker(1)));
    append(a, silence(480));
    append(a, tone(4000, marker(1)));
    return a;
  };
  const Case cases[] = {
      {"trailing silence cuts 200 ms after the last speech frame",
       [] {
         // At the 2700 ms analysis there are 684 ms of silence after the speech and nothing is
         // cut. At 3000 ms there are 984 ms, and the cut lands at 2016 + 200 = 2216, leaving 784
         // ms buffered.
         auto a = tone(2016, marker(1));
         append(a, silence(1000));
         return a;
       },
       nullptr, 2216, false, (3000 - 2216) * 16},
      {"a late start closes off the leading silence",
       [] {
         // Speech begins at 12000 ms, and the cut keeps 200 ms of padding in front of it: 12000 -
         // 200 = 11800. It comes at 20100 ms, the first analysis past 20 s, and is not inside
         // speech because everything before it is silence.
         auto a = silence(12000);
         append(a, tone(9000, marker(1)));
         return a;
       },
       nullptr, 11800, false, (20100 - 11800) * 16},
      {"equal quiet runs: the later midpoint", speech_with_quiet_runs, nullptr, 16240, true, (20100 - 16240) * 16},
      {"the quieter run wins", speech_with_quiet_runs, [](uint32_t ms) { return ms < 14000 ? 0.05f : 0.2f; }, 13264,
       true, (20100 - 13264) * 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarkerVad vad;
    // A null function leaves the fake's quiet probability unscripted. The last case scripts 0.05
    // before 14000 ms and 0.2 after, so the earlier run wins, although with equal runs the later
    // one does.
    vad.quiet_probability = c.quiet_probability;
    LiveSegmenter seg(SegmenterConfig{}, 16000);
    auto cut = first_cut(c.audio(), vad, seg);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->segment.start_ms, 0u);
    EXPECT_EQ(cut->segment.end_ms, c.end_ms);
    EXPECT_EQ(cut->segment.inside_speech, c.inside_speech);
    EXPECT_EQ(seg.buffered_samples(), c.left_buffered);
    // The emitted time must match the segment's end, since the next segment starts from there.
    EXPECT_EQ(seg.emitted_ms(), c.end_ms);
  }
}

// The first analysis comes at 4000 ms, when the second region has ended at 3648 ms and only 352 ms
// of silence follow it. With the default interval, the analysis at 2100 ms would already see 1076
// ms of trailing silence, more than the 984 ms that cuts in CutRules, and the pause between
// regions would go untested.
TEST(LiveSegmenter, PauseBetweenRegionsCutsAtTheFirstRegionsEnd) {
  MarkerVad vad;
  // One analysis only after both regions are there.
  LiveSegmenter seg(SegmenterConfig{.analysis_interval_ms = 4000}, 16000);
  auto a = tone(1024, marker(1));
  append(a, silence(1600));
  append(a, tone(1024, marker(2)));
  append(a, silence(400));
  auto cut = first_cut(a, vad, seg);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->segment.end_ms, 1024u + 200u);  // the kept region ends with its padding
  EXPECT_FALSE(cut->segment.inside_speech);
}

TEST(LiveSegmenter, AnalysisErrorIsReturnedAndTheBlockStaysBuffered) {
  MarkerVad vad;
  vad.fail = "no session";
  LiveSegmenter seg(SegmenterConfig{}, 16000);
  // One push of 300 ms is enough to make the first analysis due, so the scripted failure is hit at
  // once. All 300 * 16 = 4800 samples must survive it, or speech would be lost to a passing VAD
  // error.
  auto r = seg.push(vad, tone(300, marker(1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "asr inference failed: no session");
  EXPECT_EQ(seg.buffered_samples(), 4800u);
  vad.fail.reset();
  ASSERT_TRUE(seg.push(vad, tone(100, marker(1))));
  EXPECT_EQ(vad.calls, 1);  // the interval counts from the failed analysis
}

// The timeline advances by the requested length, not by the samples at hand. Only 100 ms are
// buffered, so a 500 ms cut holds 1600 samples yet ends at 500, and the final segment starts and
// ends at 500 with no samples.
TEST(LiveSegmenter, CutSpansTheRequestedLengthEvenWhenShort) {
  LiveSegmenter seg(SegmenterConfig{}, 16000);
  MarkerVad vad;
  ASSERT_TRUE(seg.push(vad, tone(100, marker(1))));
  Segment s = seg.cut(500, false);
  EXPECT_EQ(s.samples.size(), 1600u);
  EXPECT_EQ(s.end_ms, 500u);
  Segment rest = seg.take_final();
  EXPECT_EQ(rest.start_ms, 500u);
  EXPECT_EQ(rest.end_ms, 500u);
  EXPECT_TRUE(rest.samples.empty());
}

TEST(DecodeSegment, EdgeTrimAndItsFallbacks) {
  ScriptedLifecycle asr;
  MarkerVad vad;
  Segment seg;
  // 992 ms of silence, 1024 ms of speech and 1000 ms of silence. Trimming with 200 ms of padding
  // keeps 200 + 1024 + 200 = 1424 ms.
  seg.samples = silence(992);
  append(seg.samples, tone(1024, marker(7)));
  append(seg.samples, silence(1000));

  auto trimmed = decode_segment_with_failure(asr, "model-a", vad, 16000, seg, 200);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->text, "7");
  EXPECT_EQ(trimmed->kept_samples.size(), (1024u + 400u) * 16);
  // The recogniser hears the kept samples and then digital silence; the kept ones stay.
  const std::vector<float>& heard = asr.inputs.back();
  ASSERT_EQ(heard.size(), trimmed->kept_samples.size() + kDecodeTailSilenceSamples);
  EXPECT_TRUE(std::equal(trimmed->kept_samples.begin(), trimmed->kept_samples.end(), heard.begin()));
  EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(trimmed->kept_samples.size()), heard.end(),
                          [](float v) { return v == 0.0f; }));
  ASSERT_TRUE(trimmed->identity);
  EXPECT_EQ(trimmed->identity->model_id, "model-a");

  // Opened only now, so the event count below covers the failing trim and not the successful
  // decode above.
  log::ScopedCapture logs;
  // A VAD failure must not cost the user the segment: the decode still succeeds, on every original
  // sample, and the failure shows only as one log event.
  vad.fail = "broken";
  auto untrimmed = decode_segment_with_failure(asr, "model-a", vad, 16000, seg, 200);
  ASSERT_TRUE(untrimmed);
  EXPECT_EQ(untrimmed->kept_samples.size(), seg.samples.size());
  auto events = logs->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "per-segment edge trim failed; preserving the complete untrimmed segment");
  EXPECT_EQ(events[0].field("vad_engine"), "\"marker\"");
  EXPECT_EQ(events[0].field("error"), "\"asr inference failed: broken\"");
  // Cleared so that the next decode takes the path for audio without speech and not the one for a
  // failed VAD.
  vad.fail.reset();

  Segment quiet;
  quiet.samples = silence(800);
  // When the VAD finds no speech there is nothing to trim to, so the recogniser still gets the
  // whole 800 ms plus the silent tail.
  auto whole = decode_segment_with_failure(asr, "model-a", vad, 16000, quiet, 200);
  ASSERT_TRUE(whole);
  EXPECT_EQ(asr.inputs.back().size(), quiet.samples.size() + kDecodeTailSilenceSamples);

  const int calls = asr.transcribe_calls;
  // An empty segment succeeds without calling the recogniser, and the missing identity shows that
  // no engine produced the empty text.
  auto empty = decode_segment_with_failure(asr, "model-a", vad, 16000, Segment{}, 200);
  ASSERT_TRUE(empty);
  EXPECT_EQ(asr.transcribe_calls, calls);
  EXPECT_TRUE(empty->text.empty());
  EXPECT_FALSE(empty->identity);

  // Calls are counted from the start of the test, so the next one is the current count plus one.
  // Unlike a VAD failure, a recogniser failure ends the decode with an error.
  asr.fail_on_call = asr.transcribe_calls + 1;
  auto failed = decode_segment_with_failure(asr, "model-a", vad, 16000, seg, 200);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "segmentation asr failure: asr inference failed: boom");
}

// The display text carries the failing stage and its detail, while the label is the short kind on
// its own.
TEST(SegmentationAbort, DisplayTextsAndKinds) {
  EXPECT_EQ(SegmentationAbort::vad("x").to_string(), "segmentation vad failure: x");
  EXPECT_EQ(SegmentationAbort::dropped().to_string(),
            "segmentation abandoned: the capture tap reported a dropped chunk (exact gap detection, not a "
            "tolerance heuristic)");
  EXPECT_EQ(SegmentationAbort::dropped().kind_label(), "dropped");
  EXPECT_EQ(SegmentationAbort::asr("y").kind_label(), "asr");
}

}  // namespace
}  // namespace dravo::pipeline_runner
