/*
 * Feeds small hand-made frame lists to the decision and a numbered ramp of samples to the cutter,
 * so that each expected range can be worked out by hand. Several tests run the same frames under
 * both policies to show where the single span and the separate regions part ways.
 */
#include "core/asr/vad.h"

#include <gtest/gtest.h>

namespace dravo::asr {
namespace {

SpeechFrame speech(uint32_t start, uint32_t end) { return {start, end, 0.9f, true}; }
SpeechFrame quiet(uint32_t start, uint32_t end) { return {start, end, 0.1f, false}; }

// The two policies differ only in single_span. Both pad by 100 ms on each side, need 300 ms of
// speech and merge across gaps of up to 200 ms.
const VadPolicy kSingle{100, 100, 300, 200, true};
const VadPolicy kPerRegion{100, 100, 300, 200, false};

TEST(VadDecide, FramesOutOfOrderDegradeToTheWholeClip) {
  std::vector<SpeechFrame> ordered = {speech(0, 32), quiet(32, 64), speech(32, 64), speech(64, 96)};
  // The frames join into 0-96, which is under 300 ms, so a valid order shows as Dropped and not
  // Degraded.
  EXPECT_EQ(vad::decide(ordered, 1000, kPerRegion, "d").decision, VadDecision::Dropped);
  std::vector<SpeechFrame> shuffled = {speech(0, 32), speech(64, 96), speech(32, 64)};
  auto r = vad::decide(shuffled, 1000, kPerRegion, "d");
  EXPECT_EQ(r.decision, VadDecision::Degraded);
  EXPECT_EQ(r.kept, (std::vector<TimeRange>{{0, 1000}}));
  EXPECT_EQ(r.kept_ms, 1000u);
  EXPECT_TRUE(r.degraded_reason.has_value());
}

TEST(VadDecide, SingleSpanKeepsFirstToLastRegion) {
  std::vector<SpeechFrame> f = {speech(1000, 1200), quiet(1200, 5000), speech(5000, 5200)};
  auto r = vad::decide(f, 8000, kSingle, "d");
  EXPECT_EQ(r.decision, VadDecision::Trimmed);
  EXPECT_EQ(r.kept, (std::vector<TimeRange>{{900, 5300}}));
  EXPECT_EQ(r.kept_ms, 4400u);
  EXPECT_EQ(r.trimmed_ms, 3600u);
  EXPECT_EQ(r.engine, "d");

  auto per_region = vad::decide(f, 8000, kPerRegion, "d");
  EXPECT_EQ(per_region.decision, VadDecision::Dropped);
  // The gap of 3800 ms is too wide to merge, and each region's 200 ms falls short of 300.
  EXPECT_EQ(per_region.dropped_regions, 2u);
  EXPECT_TRUE(per_region.kept.empty());
}

TEST(VadDecide, SilenceAndShortSpans) {
  std::vector<SpeechFrame> none = {quiet(0, 32)};
  EXPECT_EQ(vad::decide(none, 32, kSingle, "d").decision, VadDecision::Silence);
  EXPECT_EQ(vad::decide(none, 32, kPerRegion, "d").decision, VadDecision::Silence);
  std::vector<SpeechFrame> short_one = {speech(100, 200)};
  auto r = vad::decide(short_one, 1000, kSingle, "d");
  EXPECT_EQ(r.decision, VadDecision::Dropped);
  EXPECT_EQ(r.dropped_regions, 1u);
  EXPECT_EQ(r.trimmed_ms, 1000u);
}

TEST(VadDecide, PaddingStaysInsideTheClipAndMergesTouchingRanges) {
  std::vector<SpeechFrame> f = {speech(50, 500), speech(1000, 1400), speech(1550, 1990)};
  // A merge gap of 0 keeps the 150 ms gap between the last two regions open, so their joining must
  // come from the padding.
  VadPolicy p{100, 100, 300, 0, false};
  auto r = vad::decide(f, 2000, p, "d");
  EXPECT_EQ(r.decision, VadDecision::Trimmed);
  // 0-600 and 900-1500 stay apart; 1450-2000 touches 900-1500 and joins it.
  EXPECT_EQ(r.kept, (std::vector<TimeRange>{{0, 600}, {900, 2000}}));
  EXPECT_EQ(r.dropped_regions, 0u);
}

TEST(VadApply, CopiesKeptRangesWithinTheSamples) {
  std::vector<float> samples(1600);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  VadResult r;
  r.kept = {{10, 20}, {90, 200}, {300, 400}};
  // The sum of the ranges as listed, 10 + 110 + 100. The 1600 samples last only 100 ms, so the
  // second range yields 160 samples and the third none.
  r.kept_ms = 220;
  auto out = vad::apply(samples, 16000, r);
  ASSERT_EQ(out.size(), 160u + 160u);
  EXPECT_EQ(out[0], 160.0f);
  EXPECT_EQ(out[160], 1440.0f);
  EXPECT_EQ(out.back(), 1599.0f);
}

TEST(VadResultDegraded, KeepsEverything) {
  auto r = VadResult::degraded("d", 1234, "why");
  EXPECT_EQ(to_string(r.decision), "degraded");
  EXPECT_EQ(r.kept, (std::vector<TimeRange>{{0, 1234}}));
  EXPECT_EQ(r.input_ms, 1234u);
  EXPECT_EQ(r.trimmed_ms, 0u);
  EXPECT_EQ(r.degraded_reason, "why");
}

}  // namespace
}  // namespace dravo::asr
