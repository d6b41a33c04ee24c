// Live segmentation of a long dictation on the real engines: the twenty sentences of
// `piper::long_dictation` (77 s of continuous speech) go through the
// segmentation consumer with the real Silero detector and the Standard model's real
// weights, so segments are cut inside speech, long ones are split and held, and numbers
// across a cut are decoded again together. The normalised text stays within the
// measured word error rate, no word is doubled or dropped where texts join, and the
// recogniser is handed the same samples, so the text is the same, however the capture
// delivered the audio and however long it ran before the speech. A sentence followed by
// a pause before the release gives the sentence and nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/engines/real_asr.h"
#include "asr/silero_vad.h"
#include "asr/tdt_fixture_loader.h"
#include "core/base/test_models.h"
#include "core/normalize/stage.h"
#include "core/pipeline_runner/segmentation_consumer.h"
#include "tools/piper_speech/piper_voice.h"
#include "tools/piper_speech/sentences.h"
#include "tools/piper_speech/test_dictation.h"

namespace dravo::app::engines {
namespace {

using namespace dravo::pipeline_runner;

constexpr const char* kModelId = "parakeet-tdt-0.6b-v3-int8-prs";

// Measured after normalisation, the same in each run of one machine: 6 errors in 168 words
// (3.6%) where ONNX Runtime runs its AVX-512 kernels, 9 (5.4%) where it runs the AVX2 ones
// (an AVX2-only machine, and this binary under `qemu-x86_64 -cpu Haswell`): the kernels
// round otherwise, for the recogniser and for the voice's synthesis alike, and one slip
// inside a sentence ("Monday morning" as "Monday") or a number written otherwise ("3,400",
// "March 3") is a word each. The bound is 12 errors (7.1%), the larger figure and three
// words more; a word doubled or dropped where two texts join is the join check's.
constexpr double kMaxWordErrorRate = 12.0 / 168.0;

Result<std::unique_ptr<asr::VadEngine>, std::string> silero() {
  auto loaded = asr::SileroVad::load_with_threshold(0.5f);
  if (!loaded) return Err(loaded.error());
  return std::unique_ptr<asr::VadEngine>(std::make_unique<asr::SileroVad>(std::move(*loaded)));
}

// A microphone's floor, never exact zeros: a faint hiss added to `audio`, the same in
// every run.
void add_microphone_floor(std::vector<float>& audio) {
  uint32_t state = 12345;
  for (float& v : audio) {
    state = state * 1664525u + 1013904223u;
    v += 1e-5f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
}

// `audio` through the segmentation consumer with the real detector, in blocks of `block`
// samples as a capture delivers it.
SegmentationResult segment(AsrLifecycle& lifecycle, const std::vector<float>& audio, size_t block) {
  auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
  auto [tx, rx] = rt::channel<std::vector<float>>(audio.size() / block + 1);
  for (size_t at = 0; at < audio.size(); at += block) {
    const auto end = audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + block));
    if (!tx.try_send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at), end)))
      return Err(SegmentationAbort::asr("the test's channel is full"));
  }
  tx = rt::Sender<std::vector<float>>();
  asr::FailureNotifier observer;
  return run_segmentation_consumer(std::move(rx), dropped, lifecycle, kModelId, silero, SegmenterConfig{}, observer);
}

// The real engine, which decodes each distinct input once: the first run's decodes are
// kept, and a later run handed exactly the same samples gets the kept result (the engine
// is deterministic, so decoding them again would only give it again). An input no earlier
// run handed over is decoded and counted.
class DecodeOnce : public AsrLifecycle {
 public:
  explicit DecodeOnce(AsrLifecycle& engine) : engine_(engine) {}

  Result<Transcription, asr::AsrError> transcribe_samples(std::string_view model_id,
                                                          std::span<const float> samples) override {
    std::vector<float> key(samples.begin(), samples.end());
    if (auto it = decoded_.find(key); it != decoded_.end()) return it->second;
    ++fresh_;
    auto result = engine_.transcribe_samples(model_id, samples);
    if (result) decoded_.emplace(std::move(key), *result);
    return result;
  }
  std::optional<asr::EngineDescriptor> descriptor() override { return engine_.descriptor(); }
  std::optional<asr::EngineDescriptor> try_descriptor() override { return engine_.try_descriptor(); }
  void unload_after_consumer_panic() override { engine_.unload_after_consumer_panic(); }
  std::atomic<uint64_t>& in_use() override { return engine_.in_use(); }

  // Inputs decoded since the last call.
  size_t take_fresh() { return std::exchange(fresh_, 0); }

 private:
  AsrLifecycle& engine_;
  std::map<std::vector<float>, Transcription> decoded_;
  size_t fresh_ = 0;
};

// A pause before the release is not heard as words: a sentence followed by 1 to 2 s of
// silence gives the sentence's text and nothing after it.
TEST(SegmentedDictationOnRealWeights, APauseBeforeTheReleaseAddsNoWords) {
  auto encoder = dravo::testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(encoder) << encoder.error();
  auto engine =
      std::make_shared<asr::AsrLifecycle>(asr::testing::tdt_folder_loader(encoder->parent_path()), std::nullopt);
  RealAsrLifecycle lifecycle(engine);
  const auto stage = normalize::NormalizeStage::from_settings({}, {});
  const piper::DictationLine lines[] = {
      {"The contract was signed by both parties.", "The contract was signed by both parties.", 1000},
      {"Can you call me back before lunch?", "Can you call me back before lunch?", 1500},
      {"The ticket cost forty two dollars and fifty cents.", "The ticket cost $42.50.", 2000},
  };
  for (const piper::DictationLine& line : lines) {
    SCOPED_TRACE(std::string(line.spoken) + " and " + std::to_string(line.pause_ms) + " ms of silence");
    auto dictation = piper::speak_with_test_voice(std::span(&line, 1));
    ASSERT_TRUE(dictation) << dictation.error();
    // A microphone's floor, never exact zeros: in a faint hiss the recogniser hears words
    // ("Yeah.") that the detector rightly does not take for speech.
    std::vector<float> audio = dictation->samples;
    add_microphone_floor(audio);
    auto outcome = segment(lifecycle, audio, 1600);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    const std::string text = stage.run(outcome->text).text;
    std::printf("%u ms of silence: %llu texts, \"%s\"\n", line.pause_ms,
                static_cast<unsigned long long>(outcome->segment_count), text.c_str());
    EXPECT_EQ(text, line.written);
  }
}

// A sentence's end is not followed by a word nobody said. Read by the en_GB-cori-high
// voice, these sentences decoded with a few hundred ms of silence after the last word
// (as the edge trim leaves a segment) came out with ", and", ", but" or ", said" after
// it, whatever the pause before the release (the third in the application only, where
// it came out so on 4 of 6 holds even with 800 ms); the voice's seed is fixed, so the
// clips are the same in every run. The table of pauses goes from none to one that is nearly the
// segmenter's cut, at full level and 20 dB lower.
TEST(SegmentedDictationOnRealWeights, ASentenceEndsWithItsLastWordWhateverThePauseAfterIt) {
  auto encoder = dravo::testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(encoder) << encoder.error();
  auto voice_file = dravo::testing::test_model("piper/en_GB-cori-high.onnx");
  ASSERT_TRUE(voice_file) << voice_file.error();
  auto voice = piper::PiperVoice::load(*voice_file);
  ASSERT_TRUE(voice) << voice.error();
  auto engine =
      std::make_shared<asr::AsrLifecycle>(asr::testing::tdt_folder_loader(encoder->parent_path()), std::nullopt);
  RealAsrLifecycle lifecycle(engine);
  const auto stage = normalize::NormalizeStage::from_settings({}, {});
  const std::pair<const char*, const char*> sentences[] = {
      {"We need eighteen volunteers for the charity run on Saturday.", "Saturday"},
      {"Please forward the signed lease to the property manager.", "manager"},
      {"The repair bill came to three hundred and seventy five dollars.", "$375."},
  };
  struct Tail {
    uint32_t pause_ms;
    float gain;
  };
  const Tail tails[] = {{0, 1.0f}, {150, 1.0f}, {400, 1.0f}, {800, 1.0f}, {400, 0.1f}};
  for (const auto& [spoken, last] : sentences) {
    auto clip = voice->speak(spoken);
    ASSERT_TRUE(clip) << clip.error();
    for (const Tail& tail : tails) {
      SCOPED_TRACE(std::string(spoken) + " then " + std::to_string(tail.pause_ms) + " ms at gain " +
                   std::to_string(tail.gain));
      // 400 ms before the speech, as a hold starts before it, and a microphone's floor.
      std::vector<float> audio(piper::kOutputRate * 4 / 10, 0.0f);
      for (float v : *clip) audio.push_back(v * tail.gain);
      audio.insert(audio.end(), size_t{tail.pause_ms} * piper::kOutputRate / 1000, 0.0f);
      add_microphone_floor(audio);
      auto outcome = segment(lifecycle, audio, 1600);
      ASSERT_TRUE(outcome) << outcome.error().to_string();
      const std::string text = stage.run(outcome->text).text;
      std::printf("%u ms after, gain %.1f: \"%s\"\n", tail.pause_ms, tail.gain, text.c_str());
      const auto words = piper::score_words(text);
      ASSERT_FALSE(words.empty());
      EXPECT_EQ(words.back(), piper::score_words(last).back()) << text;
    }
  }
}

TEST(SegmentedDictationOnRealWeights, LongDictationJoinsWithoutDoubledOrDroppedWordsAndTheSameTextEachRun) {
  auto encoder = dravo::testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(encoder) << encoder.error();
  auto dictation = piper::speak_with_test_voice(piper::long_dictation());
  ASSERT_TRUE(dictation) << dictation.error();
  const std::vector<float>& audio = dictation->samples;
  const std::string& written = dictation->written;
  const double seconds = static_cast<double>(audio.size()) / 16000.0;
  EXPECT_GT(seconds, 70.0);

  auto engine =
      std::make_shared<asr::AsrLifecycle>(asr::testing::tdt_folder_loader(encoder->parent_path()), std::nullopt);
  RealAsrLifecycle real(engine);
  DecodeOnce lifecycle(real);
  const auto stage = normalize::NormalizeStage::from_settings({}, {});

  // Four runs, each with the audio in blocks of another size, as a capture delivers it,
  // and after another lead-in of silence, as the microphone opens at another moment of
  // each hold (none a whole number of the detector's 32 ms frames). After the first, the
  // recogniser must be handed only the samples it was handed in the first.
  std::vector<std::string> texts;
  for (auto [block, lead_ms] : {std::pair<size_t, uint32_t>{1600, 0}, {441, 357}, {4096, 1234}, {1600, 1897}}) {
    SCOPED_TRACE("blocks of " + std::to_string(block) + " samples after " + std::to_string(lead_ms) + " ms");
    std::vector<float> led(size_t{lead_ms} * 16, 0.0f);
    led.insert(led.end(), audio.begin(), audio.end());
    auto outcome = segment(lifecycle, led, block);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    const size_t fresh = lifecycle.take_fresh();
    if (!texts.empty()) {
      EXPECT_EQ(fresh, 0u) << "inputs the recogniser was not handed in the first run";
    }
    EXPECT_GE(outcome->segment_count, 3u) << "the dictation was not cut inside speech";
    const std::string text = stage.run(outcome->text).text;
    const piper::WordErrors errors = piper::word_errors(written, text);
    std::printf(
        "%zu-sample blocks after %u ms: %llu texts joined, %zu merges, %zu/%zu word errors (%.1f%%)\n"
        "  \"%s\"\n",
        block, lead_ms, static_cast<unsigned long long>(outcome->segment_count), outcome->merge_decisions.size(),
        errors.errors, errors.reference, 100 * errors.rate(), text.c_str());
    EXPECT_LE(errors.rate(), kMaxWordErrorRate);
    // The joins: each joined text normalised alone, and where each begins among the words.
    std::string joined;
    std::vector<size_t> joins;
    size_t words = 0;
    for (const std::string& part : outcome->texts) {
      const std::string normalised = stage.run(part).text;
      const size_t count = piper::score_words(normalised).size();
      if (count == 0) continue;
      if (words > 0) joins.push_back(words);
      words += count;
      joined += (joined.empty() ? "" : " ") + normalised;
    }
    EXPECT_EQ(piper::join_faults(written, joined, std::span<const size_t>(joins)), std::vector<std::string>{});
    texts.push_back(text);
  }
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(texts[i], texts[0]);
}

}  // namespace
}  // namespace dravo::app::engines
