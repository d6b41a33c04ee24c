/*
 * Checks the feature code against stored reference arrays, then the cutting of windows against
 * features computed over a whole clip. The stream tests feed audio in chosen block sizes and
 * follow the push and accept sequence, including a window that is offered twice. Expected columns
 * are found by mapping a window column back to its frame in the clip.
 */
#include "asr/nemotron_features.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "asr/nemotron_test_util.h"

namespace dravo::asr {
namespace {

const std::string kFixtures = DRAVO_ASR_FIXTURES;

std::vector<float> read_f32(const std::string& name) {
  // Opened at the end so that tellg gives the file size, from which the number of floats follows.
  std::ifstream in(kFixtures + "/" + name, std::ios::binary | std::ios::ate);
  std::vector<float> v(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
  return v;
}

using testing::noise;

float column(const FeatureWindow& w, size_t band, size_t col) { return w.features[band * kWindowFrames + col]; }

TEST(MelFilterbank, SlaneyValuesAndNumpyReference) {
  EXPECT_DOUBLE_EQ(slaney_mel(8000.0), 45.245640471924965);
  EXPECT_DOUBLE_EQ(slaney_hz(slaney_mel(8000.0)), 7999.999999999998);
  // 1000 Hz takes the logarithmic branch, where log(1) is 0, leaving 1000 / (200 / 3), which
  // rounds to just below 15.
  EXPECT_DOUBLE_EQ(slaney_mel(1000.0), 14.999999999999998);
  EXPECT_DOUBLE_EQ(slaney_hz(0.0), 0.0);
  auto fb = build_mel_filterbank();
  auto ref = read_f32("frontend_filterbank.f32");
  ASSERT_EQ(ref.size(), kMelBands * kFftBins);
  for (size_t i = 0; i < ref.size(); ++i) {
    // The absolute part of the tolerance covers the many zero weights, where a relative one would
    // allow no difference.
    ASSERT_NEAR(fb->weights[i], ref[i], 1e-7f + 1e-6f * std::fabs(ref[i])) << i;
  }
}

TEST(FeatureFrontEnd, MatchesTheNumpyReference) {
  auto fb = build_mel_filterbank();
  auto audio = read_f32("frontend_audio.f32");
  auto ref = read_f32("frontend_logmel.f32");
  LogMel mel = FeatureFrontEnd::compute(*fb, audio);
  ASSERT_EQ(mel.frames, audio.size() / 160 + 1);
  ASSERT_EQ(mel.values.size(), ref.size());
  float worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(mel.values[i] - ref[i]));
  EXPECT_LT(worst, 2e-3f);
  EXPECT_EQ(FeatureFrontEnd::compute(*fb, {}).frames, 0u);
}

TEST(StreamFrontEnd, CutsGrainsAtTheRightMoments) {
  auto fb = build_mel_filterbank();
  auto audio = noise(40000);
  std::span<const float> all(audio);

  StreamFrontEnd s;
  EXPECT_FALSE(s.push(*fb, all.first(399)));
  // Brings the total to 8,943 samples, one short of the first window; the next push supplies the
  // missing one.
  EXPECT_FALSE(s.push(*fb, all.subspan(399, 8943 - 399)));
  auto first = s.push(*fb, all.subspan(8943, 1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->valid_frames, 65);
  for (size_t m = 0; m < kMelBands; ++m) {
    for (size_t c = 0; c < kContextFrames; ++c) ASSERT_EQ(column(*first, m, c), 0.0f);
  }
  // A refused grain is offered again with the next block.
  EXPECT_TRUE(s.push(*fb, {}));
  // Moves the position to 8,960, so the second window needs 8,960 + 8,944 = 17,904 samples in all.
  s.accept();
  // The next grain needs 8,960 more samples than the first.
  EXPECT_FALSE(s.push(*fb, all.subspan(8944, 8959)));
  auto second = s.push(*fb, all.subspan(8944 + 8959, 1));
  ASSERT_TRUE(second);
  for (size_t m = 0; m < kMelBands; m += 17) {
    for (size_t c = 0; c < kContextFrames; ++c) {
      // Frames 47 to 55 are the last nine of the first window and the context of the second.
      // Nothing has been trimmed, so they come from the same samples and match exactly.
      EXPECT_EQ(column(*second, m, c), column(*first, m, kContextFrames + 47 + c));
    }
  }

  StreamFrontEnd big;
  // 20,000 samples already hold two windows, but a push returns at most one; the second comes with
  // the next push, however small.
  EXPECT_TRUE(big.push(*fb, all.first(20000)));
  big.accept();
  EXPECT_TRUE(big.push(*fb, all.subspan(20000, 1)));
}

TEST(StreamFrontEnd, TrimmingKeepsTheFeatures) {
  auto fb = build_mel_filterbank();
  auto audio = noise(16000 * 8, 3);
  LogMel full = FeatureFrontEnd::compute(*fb, audio);
  StreamFrontEnd s;
  size_t grains = 0;
  // Blocks of 4,000 do not line up with the 8,960 samples of a grain, so windows fall due at
  // varying points within a block.
  for (size_t at = 0; at < audio.size(); at += 4000) {
    auto block = std::span<const float>(audio).subspan(at, std::min<size_t>(4000, audio.size() - at));
    auto w = s.push(*fb, block);
    if (!w) continue;
    size_t b = grains * kChunkFrames;  // the frame where this grain starts in the whole clip
    for (size_t m = 0; m < kMelBands; m += 7) {
      // The first window's context is zeros with no counterpart in the clip, and b + c - 9 would
      // wrap below zero there.
      for (size_t c = grains ? 0 : kContextFrames; c < kWindowFrames; ++c) {
        ASSERT_NEAR(column(*w, m, c), full.at(m, b + c - kContextFrames), 1e-4f)
            << "grain " << grains << " band " << m << " column " << c;
      }
    }
    s.accept();
    ++grains;
    // A trim that was not a whole number of hops would shift every later frame against the full
    // clip.
    EXPECT_EQ(s.next_position() % 160, 0u);
    if (s.buffer().size() > 0 && grains > 3) {
      // After trimming, enough audio must remain before the position for the nine context frames.
      EXPECT_GE(s.next_position(), kTrimKeepBeforeChunk);
      EXPECT_LE(s.buffer().size(), 2 * 16000u);
    }
  }
  // The 128,000 samples have room for 14 full windows, the last needing 125,424.
  EXPECT_GE(grains, 12u);
}

TEST(ClipWindows, CutsTheWholeClip) {
  auto fb = build_mel_filterbank();
  EXPECT_TRUE(clip_windows(*fb, {}).empty());
  auto audio = noise(9000);
  LogMel mel = FeatureFrontEnd::compute(*fb, audio);
  ASSERT_EQ(mel.frames, 57u);
  auto windows = clip_windows(*fb, audio);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].valid_frames, 65);
  // Frame 56 is the one new frame left, plus nine of context. Column 0 then holds frame 47 and
  // column 9 holds frame 56, and the columns after it stay zero.
  EXPECT_EQ(windows[1].valid_frames, 10);
  EXPECT_EQ(column(windows[0], 3, 0), 0.0f);
  EXPECT_EQ(column(windows[1], 3, 0), mel.at(3, 47));
  EXPECT_EQ(column(windows[1], 3, 9), mel.at(3, 56));
  EXPECT_EQ(column(windows[1], 3, 10), 0.0f);
}

}  // namespace
}  // namespace dravo::asr
