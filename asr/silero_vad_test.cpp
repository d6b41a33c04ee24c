#include "asr/silero_vad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>

namespace dravo::asr {
namespace {

std::vector<float> speech_clip() {
  std::ifstream in(std::filesystem::path(DRAVO_ASR_FIXTURES) / "speech" / "speech.f32", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

TEST(SileroVad, EmbeddedModelLoads) {
  EXPECT_EQ(embedded_silero_model().size(),
            std::filesystem::file_size(std::filesystem::path(DRAVO_SOURCE_DIR) / ".deps/silero/silero_vad.onnx"));
  auto vad = SileroVad::load_with_threshold(0.5f);
  ASSERT_TRUE(vad) << vad.error();
  EXPECT_EQ(vad->name().substr(0, 11), "silero-vad ");
  EXPECT_FALSE(SileroVad::load_from_bytes({}, 0.5f));
}

TEST(SileroVad, WindowsAndRates) {
  auto vad = SileroVad::load_with_threshold(0.5f).value();
  auto wrong = vad.analyze(std::vector<float>(1000), 48000);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().detail(), "silero VAD only supports 16000 Hz input in this build, got 48000 Hz");
  auto frames = vad.analyze(std::vector<float>(1000), 16000).value().frames;
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].start_ms, 0u);
  EXPECT_EQ(frames[0].end_ms, 32u);
  EXPECT_EQ(frames[1].start_ms, 32u);
  EXPECT_EQ(frames[1].end_ms, 62u);
  EXPECT_FALSE(frames[0].is_speech);
  EXPECT_TRUE(vad.analyze({}, 16000).value().frames.empty());
}

TEST(SileroVad, ThresholdIsStrict) {
  auto vad = SileroVad::load_with_threshold(0.5f).value();
  auto frames = vad.analyze(speech_clip(), 16000).value().frames;
  ASSERT_FALSE(frames.empty());
  auto exact = SileroVad::load_with_threshold(*frames[0].probability).value();
  EXPECT_FALSE(exact.analyze(speech_clip(), 16000).value().frames[0].is_speech);
}

TEST(SileroVad, TrimsTheSilenceAroundRealSpeech) {
  auto vad = SileroVad::load_with_threshold(0.5f).value();
  auto clip = speech_clip();
  auto frames = vad.analyze(clip, 16000);
  ASSERT_TRUE(frames) << frames.error().to_string();
  uint64_t duration = clip.size() * 1000 / 16000;

  auto result = vad::decide(frames->frames, duration, {100, 100, 300, 200, true}, vad.name());
  ASSERT_EQ(result.decision, VadDecision::Trimmed);
  ASSERT_EQ(result.kept.size(), 1u);
  // 1.5 s of silence on each side: the kept span starts and ends near the speech.
  EXPECT_GT(result.kept[0].first, 1100u);
  EXPECT_LT(result.kept[0].first, 1700u);
  EXPECT_GT(result.kept[0].second, duration - 1700);
  EXPECT_LT(result.kept[0].second, duration - 1100);
  auto kept = vad::apply(clip, 16000, result);
  EXPECT_LT(kept.size(), clip.size() - 16000 * 2);
  // The same detector gives the same answer again: the state is reset per clip.
  EXPECT_EQ(vad.analyze(clip, 16000).value().frames, frames->frames);
}

// A live segmenter reads its growing buffer from the start again and again; what the
// detector keeps of the last clip must never show: each reading equals a fresh
// detector's, whether the clip grows, shrinks, is cut at its front or changes inside.
TEST(SileroVad, EachReadingEqualsAFreshDetectorsWhateverCameBefore) {
  auto vad = SileroVad::load_with_threshold(0.5f).value();
  const std::vector<float> clip = speech_clip();
  ASSERT_GT(clip.size(), 48000u);  // speech from 1.5 s on, after silence
  std::vector<float> changed = clip;
  changed[35000] += 0.25f;
  const std::span<const float> all(clip);
  const struct {
    const char* what;
    std::span<const float> samples;
  } readings[] = {
      {"the first 1.9 s", all.first(30400)},
      {"grown to 2.3 s", all.first(36800)},
      {"grown by part of a window", all.first(36900)},
      {"grown to whole windows", all.first(512 * 80)},
      {"grown to the whole clip", all},
      {"the same clip again", all},
      {"shorter", all.first(33000)},
      {"changed at 2.2 s", std::span<const float>(changed)},
      {"the clip before the change", all},
      {"cut at its front", all.subspan(5000)},
      {"nothing", all.first(0)},
      {"the whole clip after nothing", all},
  };
  for (const auto& r : readings) {
    SCOPED_TRACE(r.what);
    auto fresh = SileroVad::load_with_threshold(0.5f).value();
    auto expected = fresh.analyze(r.samples, 16000);
    ASSERT_TRUE(expected) << expected.error().to_string();
    auto got = vad.analyze(r.samples, 16000);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->frames, expected->frames);
  }
}

}  // namespace
}  // namespace dravo::asr
