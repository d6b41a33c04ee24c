/*
 * Checks the filterbank on frame counts, silence, a single frame, both window shapes and a stored
 * reference. The speech clip and the reference values come from the shared test support.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/speaker/fbank.h"
#include "core/speaker/speaker_test_support.h"

namespace dravo::speaker {
namespace {

TEST(Fbank, FrameCountFollowsTheShift) {
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {160000, 998}};
  Fbank fb(FbankConfig{});
  for (auto [samples, frames] : cases) {
    std::vector<float> clip(samples, 0.25f);
    EXPECT_EQ(fb.compute(clip).size(), frames) << samples;
  }
}

TEST(Fbank, SilenceSitsAtTheLogFloor) {
  std::vector<float> zeros(4000, 0.0f);
  FbankConfig raw{80, 32768.0f, true, false};
  // Zero samples give zero energy in each bin, so the value is the log of the floor, ln(2^-23) ≈
  // −15.942.
  for (const auto& frame : Fbank(raw).compute(zeros))
    for (float v : frame) EXPECT_FLOAT_EQ(v, -15.942385f);
  for (const auto& frame : Fbank(FbankConfig{}).compute(zeros))
    for (float v : frame) EXPECT_EQ(v, 0.0f);
}

TEST(Fbank, OneFrameMinusItsMeanIsZero) {
  auto speech = testing::speech(false);
  // 450 samples hold one frame, as (450 − 400) / 160 rounds down to 0; its bin means are then the
  // frame itself.
  auto frames = Fbank(FbankConfig{}).compute(std::span<const float>(speech).subspan(8000, 450));
  ASSERT_EQ(frames.size(), 1u);
  for (float v : frames[0]) EXPECT_NEAR(v, 0.0f, 1e-6f);
}

TEST(Fbank, Windows) {
  Fbank hamming(FbankConfig{});
  // At both ends the cosine is 1, giving 0.54 − 0.46 = 0.08.
  EXPECT_FLOAT_EQ(hamming.window()[0], 0.08f);
  EXPECT_FLOAT_EQ(hamming.window()[399], 0.08f);
  Fbank povey(FbankConfig{80, 32768.0f, false, true});
  EXPECT_EQ(povey.window()[0], 0.0f);
  // The peak lies at 199.5, between two samples, so neither reaches exactly 1.
  EXPECT_NEAR(povey.window()[199], 1.0f, 1e-4f);
  EXPECT_NEAR(povey.window()[200], 1.0f, 1e-4f);
}

TEST(Fbank, MatchesTheFloat64ReferenceOnSpeech) {
  auto speech = testing::speech(false);
  auto reference = testing::read_f32("fbank_reference.f32");
  auto frames = Fbank(FbankConfig{}).compute(speech);
  // Must hold before the loop below, which indexes the reference by frame and bin.
  ASSERT_EQ(frames.size() * 80, reference.size());
  ASSERT_GT(frames.size(), 500u);
  double worst = 0.0;
  for (size_t f = 0; f < frames.size(); ++f)
    for (size_t i = 0; i < 80; ++i) worst = std::max(worst, std::abs(double(frames[f][i]) - reference[f * 80 + i]));
  EXPECT_LT(worst, 1e-3);
}

}  // namespace
}  // namespace dravo::speaker
