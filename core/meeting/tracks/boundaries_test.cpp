/*
 * Checks the watch at two levels. The first tests call push directly with a scripted detector and
 * a sink that answers offers from a list, so sample positions, host times and counters can be
 * compared exactly. The last test runs the real thread over channels and covers three ways it
 * ends: input closed, marks reader gone, and no detector.
 */
#include "core/meeting/tracks/boundaries.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/asr/vad.h"
#include "core/base/log_capture.h"

namespace dravo::meeting {
namespace {

// Speech in [0, speech_ms) of whatever is analysed, silence after; or a failure.
class ScriptedVad : public asr::VadEngine {
 public:
  explicit ScriptedVad(uint32_t speech_ms, bool fail = false) : speech_ms_(speech_ms), fail_(fail) {}
  std::string_view name() const override { return "scripted"; }
  // Reports whole 32 ms frames only, at 16 samples per millisecond: 8,000 samples are 500 ms and
  // give 15 frames, the last ending at 480 ms. The sample values are never read, so the span's
  // length alone decides the result.
  Result<asr::VadAnalysis, asr::AsrError> analyze(std::span<const float> samples, uint32_t) override {
    if (fail_) return Err(asr::AsrError::inference_failed("broken"));
    asr::VadAnalysis a;
    for (uint32_t at = 0; at + 32 <= samples.size() / 16; at += 32)
      a.frames.push_back({at, at + 32, std::nullopt, at + 32 <= speech_ms_});
    return a;
  }

 private:
  uint32_t speech_ms_;
  bool fail_;
};

// Zeros are enough here because ScriptedVad looks only at how many samples it gets.
StampedChunk block(uint64_t start, size_t n, uint64_t host) {
  return {std::vector<float>(n, 0.0f), start, host, false};
}

struct Sink {
  std::deque<Offer> script;  // answers in order, then Taken
  std::vector<PauseMark> offered;
  // The returned function keeps a pointer to this Sink, so the Sink must stay in place and outlive
  // the watch. Refused offers are recorded as well, which lets a test see a mark and its fallback
  // side by side.
  BoundaryWatch::MarkSink fn() {
    return [this](const PauseMark& m) {
      offered.push_back(m);
      if (script.empty()) return Offer::Taken;
      Offer o = script.front();
      script.pop_front();
      return o;
    };
  }
};

pipeline_runner::SegmenterConfig hard_limit(uint32_t ms) {
  auto s = meeting_boundary_settings();
  s.max_segment_ms = ms;
  return s;
}

TEST(BoundaryWatch, MarksAreAbsoluteSamplesFromTheTracksOrigin) {
  struct Case {
    const char* name;
    std::deque<Offer> answers;
    std::vector<PauseMark> offered;
    // A refused cut is not counted as forced but its fallback is, so forced stays 1 in all three
    // cases, while dropped counts the refused offers.
    uint64_t sent, forced, dropped;
  };
  // Ten 100 ms blocks from sample 32,000; the hard limit cuts at 1,000 ms.
  const Case cases[] = {
      {"taken", {}, {{48000, 5100, 0, true}}, 1, 1, 0},
      {"refused, fallback taken", {Offer::Full}, {{48000, 5100, 0, true}, {48000, 5000, 0, true}}, 1, 1, 1},
      {"both refused", {Offer::Full, Offer::Full}, {{48000, 5100, 0, true}, {48000, 5000, 0, true}}, 0, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink{c.answers, {}};
    BoundaryWatch watch(SpoolTrack::Microphone, hard_limit(1000), std::make_unique<ScriptedVad>(0), sink.fn());
    // The last block starts at sample 46,400 with host time 5,000, after 14,400 pushed samples.
    // The cut at 1,000 ms is sample 16,000 from the origin, giving 48,000 absolute and 5,000 +
    // 1,600 / 16 = 5,100 ms. The fallback falls on the same sample because the block ends there.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(watch.push(block(32000 + 1600 * i, 1600, 4100 + 100 * i)));
    EXPECT_EQ(sink.offered, c.offered);
    auto r = watch.report();
    EXPECT_EQ(r.marks_sent, c.sent);
    EXPECT_EQ(r.forced_marks, c.forced);
    EXPECT_EQ(r.marks_dropped, c.dropped);
    EXPECT_FALSE(r.failure);
  }
}

TEST(BoundaryWatch, ACutInAnEarlierBlockTakesTheCurrentBlocksTime) {
  Sink sink;
  BoundaryWatch watch(SpoolTrack::System, meeting_boundary_settings(), std::make_unique<ScriptedVad>(96), sink.fn());
  ASSERT_TRUE(watch.push(block(0, 8000, 1000)));     // 500 ms: too little silence yet
  ASSERT_TRUE(watch.push(block(8000, 8000, 1500)));  // 1,000 ms: a cut at 296 ms, inside the first block
  ASSERT_EQ(sink.offered.size(), 1u);
  EXPECT_EQ(sink.offered[0].sample, 296u * 16);
  // Sample 4,736 lies before this block's first sample, 8,000, so no offset is added to the
  // block's host time.
  EXPECT_EQ(sink.offered[0].at_ms, 1500u);
  EXPECT_EQ(sink.offered[0].track, 1);
  EXPECT_FALSE(sink.offered[0].forced);
  EXPECT_EQ(watch.report().forced_marks, 0u);
}

TEST(BoundaryWatch, ADetectorFailureEndsTheWatch) {
  log::ScopedCapture logs;
  Sink sink;
  BoundaryWatch watch(SpoolTrack::System, meeting_boundary_settings(), std::make_unique<ScriptedVad>(0, true),
                      sink.fn());
  EXPECT_FALSE(watch.push(block(0, 8000, 0)));
  // The first prefix is added by push, the rest is the detector error's own text.
  EXPECT_EQ(watch.report().failure, "vad inference failed: asr inference failed: broken");
  auto e = logs->events_with("the boundary watch's detector failed; this track has no pause marks");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("track"), "\"system\"");
}

TEST(BoundaryWatch, ThreadEndsWithItsInputWithoutItsMarksReaderAndWithoutADetector) {
  {
    auto [btx, brx] = rt::channel<StampedChunk>(kBoundaryQueue);
    auto [mtx, mrx] = rt::channel<PauseMark>(kMarkQueue);
    auto h = spawn_boundary_watch(SpoolTrack::Microphone, std::move(brx), std::move(mtx), hard_limit(1000), [] {
      return Result<std::unique_ptr<asr::VadEngine>, std::string>(std::make_unique<ScriptedVad>(0));
    });
    ASSERT_TRUE(h);
    // Twenty blocks make 32,000 samples, or 2,000 ms, so the 1,000 ms limit cuts twice. They fit
    // the queue, so no send is refused even if the thread has not started reading.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(btx.try_send(block(1600 * i, 1600, 0)));
    { auto gone = std::move(btx); }
    // The join can return because the only block sender was destroyed above; the thread still
    // works through the queued blocks first, which is why both marks are expected.
    auto r = h->join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->marks_sent, 2u);
    EXPECT_FALSE(r->failure);
    EXPECT_EQ(mrx.try_recv().value().sample, 16000u);
    EXPECT_EQ(mrx.try_recv().value().sample, 32000u);
  }
  {
    // With the marks' reader gone, the queued blocks are left: the detector (one that
    // fails at its first call) never runs.
    auto [btx, brx] = rt::channel<StampedChunk>(kBoundaryQueue);
    auto [mtx, mrx] = rt::channel<PauseMark>(kMarkQueue);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(btx.try_send(block(1600 * i, 1600, 0)));
    { auto gone = std::move(mrx); }
    // Started only after the reader is gone, so the closed check already holds at the first block.
    // Had that block reached the detector, the report would carry a failure.
    auto h = spawn_boundary_watch(SpoolTrack::Microphone, std::move(brx), std::move(mtx), hard_limit(1000), [] {
      return Result<std::unique_ptr<asr::VadEngine>, std::string>(std::make_unique<ScriptedVad>(0, true));
    });
    ASSERT_TRUE(h);
    { auto gone = std::move(btx); }
    auto r = h->join();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->failure);
    EXPECT_EQ(r->marks_sent + r->forced_marks, 0u);
  }
  // Set up before the thread starts so that its error line is captured.
  log::ScopedCapture logs;
  auto [btx, brx] = rt::channel<StampedChunk>(kBoundaryQueue);
  auto [mtx, mrx] = rt::channel<PauseMark>(kMarkQueue);
  auto h = spawn_boundary_watch(SpoolTrack::System, std::move(brx), std::move(mtx), meeting_boundary_settings(), [] {
    return Result<std::unique_ptr<asr::VadEngine>, std::string>(Err(std::string("no model")));
  });
  ASSERT_TRUE(h);
  // The block sender is still open here, so this join also shows that the thread returns without
  // waiting for input when it has no detector.
  auto r = h->join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->failure, "no model");
  EXPECT_EQ(r->marks_sent + r->forced_marks + r->marks_dropped, 0u);
  EXPECT_EQ(r->track, 1);
  EXPECT_TRUE(logs->contains_message("the boundary watch has no detector; a substitute is never created"));
}

}  // namespace
}  // namespace dravo::meeting
