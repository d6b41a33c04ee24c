// Live segmentation on the real engines end to end: espeak-ng phrases separated by long
// pauses are cut by the real Silero detector and each segment is decoded by a real
// recogniser lifecycle holding the generated token-and-duration stand-in model, which
// turns any clip with a run of loud frames into "the quick brown foxes".
#if DRAVO_WITH_REAL_VAD

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "asr/parakeet.h"
#include "asr/tdt_fixture_loader.h"
#include "asr/silero_vad.h"
#include "app/engines/real_asr.h"
#include "core/pipeline_runner/segmentation_consumer.h"
#include "core/pipeline_runner/speech_test_util.h"

namespace dravo::app::engines {
namespace {

using namespace dravo::pipeline_runner;

namespace fs = std::filesystem;

constexpr const char* kModelId = "parakeet-tdt-0.6b-v3-int8-prs";
constexpr const char* kLabel = "tdt-fixture";

using test_speech::speak;

TEST(SegmentationFixture, EachSpokenPhraseIsDecodedByTheFixtureModelAndJoined) {
  if (asr::embedded_silero_model().empty()) GTEST_SKIP() << "built without the Silero model";
  const fs::path model_dir = fs::path(DRAVO_ASR_FIXTURES) / "parakeet" / "model";
  int loads = 0;
  auto real =
      std::make_shared<asr::AsrLifecycle>(asr::testing::tdt_folder_loader(model_dir, kLabel, &loads), std::nullopt);
  RealAsrLifecycle lifecycle(real);

  const fs::path dir = fs::temp_directory_path() / ("dravo-segfixture-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<float> audio(16000 * 3 / 10, 0.0f);
  for (int i = 0; i < 2; ++i) {
    const auto spoken = speak(i == 0 ? "Please send the report" : "before Friday evening", dir, i);
    if (spoken.empty()) fs::remove_all(dir);
    ASSERT_FALSE(spoken.empty()) << "espeak-ng or sox failed";
    audio.insert(audio.end(), spoken.begin(), spoken.end());
    audio.insert(audio.end(), 16000 * 14 / 10, 0.0f);  // a pause well past the 900 ms cut
  }
  fs::remove_all(dir);

  auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
  auto [tx, rx] = rt::channel<std::vector<float>>(4096);
  for (size_t at = 0; at < audio.size(); at += 1600)
    ASSERT_TRUE(
        tx.send_blocking(std::vector<float>(audio.begin() + at, audio.begin() + std::min(audio.size(), at + 1600))));
  tx = rt::Sender<std::vector<float>>();

  VadFactory vad = []() -> Result<std::unique_ptr<asr::VadEngine>, std::string> {
    auto loaded = asr::SileroVad::load_with_threshold(0.5f);
    if (!loaded) return Err(loaded.error());
    return std::unique_ptr<asr::VadEngine>(std::make_unique<asr::SileroVad>(std::move(*loaded)));
  };
  asr::FailureNotifier observer;
  auto result =
      run_segmentation_consumer(std::move(rx), dropped, lifecycle, kModelId, vad, SegmenterConfig{}, observer);
  ASSERT_TRUE(result.has_value());
  // Two cut segments, each decoded by the model to its fixed sentence, joined by one space.
  EXPECT_EQ(result->text, "the quick brown foxes the quick brown foxes");
  EXPECT_EQ(result->segment_count, 2u);
  ASSERT_TRUE(result->identity.has_value());
  EXPECT_EQ(result->identity->model_id, kModelId);
  EXPECT_EQ(result->identity->engine, kLabel);  // the transcript's engine label
  EXPECT_EQ(loads, 1);                          // the engine stays resident across segments
  EXPECT_EQ(dropped->load(), 0u);
}

}  // namespace
}  // namespace dravo::app::engines

#endif  // DRAVO_WITH_REAL_VAD
