// Live segmentation of a long dictation on the real engines: the twenty sentences of
// `piper::long_dictation` (77 s of continuous speech) go through the
// segmentation consumer with the real Silero detector and the Standard model's real
// weights, so segments are cut inside speech, long ones are split and held, and numbers
// across a cut are decoded again together. The normalised text stays within the
// measured word error rate, no word is doubled or dropped where texts join, and the
// text is the same however the capture delivered the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/engines/real_asr.h"
#include "asr/silero_vad.h"
#include "asr/tdt_fixture_loader.h"
#include "core/base/test_models.h"
#include "core/normalize/stage.h"
#include "core/pipeline_runner/segmentation_consumer.h"
#include "tools/piper_speech/sentences.h"
#include "tools/piper_speech/test_dictation.h"

namespace dravo::app::engines {
namespace {

using namespace dravo::pipeline_runner;

constexpr const char* kModelId = "parakeet-tdt-0.6b-v3-int8-prs";

// Measured when this test was written, after normalisation: 4 errors in 168 words (2.4%,
// the same in each run); the bound is that rate plus one point.
constexpr double kMaxWordErrorRate = 0.034;

TEST(SegmentedDictationOnRealWeights, LongDictationJoinsWithoutDoubledOrDroppedWordsAndTheSameTextEachRun) {
  auto encoder = dravo::testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(encoder) << encoder.error();
  auto dictation = piper::speak_with_test_voice(piper::long_dictation());
  ASSERT_TRUE(dictation) << dictation.error();
  const std::vector<float>& audio = dictation->samples;
  const std::string& written = dictation->written;
  const double seconds = static_cast<double>(audio.size()) / 16000.0;
  EXPECT_GT(seconds, 70.0);

  auto engine = std::make_shared<asr::AsrLifecycle>(asr::testing::tdt_folder_loader(encoder->parent_path()),
                                                    std::nullopt);
  RealAsrLifecycle lifecycle(engine);
  const VadFactory vad = []() -> Result<std::unique_ptr<asr::VadEngine>, std::string> {
    auto loaded = asr::SileroVad::load_with_threshold(0.5f);
    if (!loaded) return Err(loaded.error());
    return std::unique_ptr<asr::VadEngine>(std::make_unique<asr::SileroVad>(std::move(*loaded)));
  };
  const auto stage = normalize::NormalizeStage::from_settings({}, {});

  // Three runs, each with the audio in blocks of another size, as a capture delivers it.
  std::vector<std::string> texts;
  for (size_t block : {1600u, 441u, 4096u}) {
    SCOPED_TRACE("blocks of " + std::to_string(block) + " samples");
    auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
    auto [tx, rx] = rt::channel<std::vector<float>>(audio.size() / block + 1);
    for (size_t at = 0; at < audio.size(); at += block) {
      const auto end = audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + block));
      ASSERT_TRUE(tx.try_send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at), end)));
    }
    tx = rt::Sender<std::vector<float>>();
    asr::FailureNotifier observer;
    auto outcome = run_segmentation_consumer(std::move(rx), dropped, lifecycle, kModelId, vad, SegmenterConfig{},
                                             observer);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_GE(outcome->segment_count, 3u) << "the dictation was not cut inside speech";
    const std::string text = stage.run(outcome->text).text;
    const piper::WordErrors errors = piper::word_errors(written, text);
    std::printf("%zu-sample blocks: %llu texts joined, %zu merges, %zu/%zu word errors (%.1f%%)\n  \"%s\"\n", block,
                static_cast<unsigned long long>(outcome->segment_count), outcome->merge_decisions.size(),
                errors.errors, errors.reference, 100 * errors.rate(), text.c_str());
    EXPECT_LE(errors.rate(), kMaxWordErrorRate);
    EXPECT_EQ(piper::join_faults(written, text), std::vector<std::string>{});
    texts.push_back(text);
  }
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(texts[2], texts[0]);
}

}  // namespace
}  // namespace dravo::app::engines
