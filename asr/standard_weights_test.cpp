// The Standard recogniser on its real weights (the test-model step's folder), reading
// the sentence table in the three piper voices: every sentence gives words, and the
// normalised text stays within the word error rate measured when this test was written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "asr/nemotron_features.h"
#include "asr/parakeet_tdt.h"
#include "core/asr/runtime/ort.h"
#include "core/base/test_models.h"
#include "core/capture/test_wav.h"
#include "core/normalize/stage.h"
#include "tools/piper_speech/piper_voice.h"
#include "tools/piper_speech/sentences.h"

namespace dravo::asr {
namespace {

// Measured when this test was written on the test-model step's int8 export of the
// publisher's weights: 21 errors in 219 words (9.6%) with the three voices reading the
// table; the bound is that rate plus one point.
constexpr double kMaxWordErrorRate = 0.106;

constexpr const char* kVoices[] = {"en_US-ljspeech-medium", "en_US-john-medium", "en_GB-cori-high"};

TEST(StandardOnRealWeights, PiperSentencesComeOutWrittenWithinTheMeasuredWordErrorRate) {
  auto folder = testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(folder) << folder.error();
  auto model = tdt::TdtModel::load(folder->parent_path());
  ASSERT_TRUE(model) << model.error();
  auto table = piper::read_sentences(piper::sentence_table());
  ASSERT_TRUE(table) << table.error();
  const auto stage = normalize::NormalizeStage::from_settings({}, {});
  piper::WordErrors total;
  for (const char* name : kVoices) {
    auto path = testing::test_model(std::string("piper/") + name + ".onnx");
    ASSERT_TRUE(path) << path.error();
    auto voice = piper::PiperVoice::load(*path);
    ASSERT_TRUE(voice) << voice.error();
    for (const piper::Sentence& s : *table) {
      auto samples = voice->speak(s.spoken);
      ASSERT_TRUE(samples) << samples.error();
      auto heard = model->transcribe(*samples);
      ASSERT_TRUE(heard) << name << " " << s.id << ": " << heard.error();
      EXPECT_FALSE(piper::score_words(heard->text).empty()) << name << " " << s.id << " gave no words";
      const std::string written = stage.run(heard->text).text;
      const piper::WordErrors e = piper::word_errors(s.written, written);
      total.errors += e.errors;
      total.reference += e.reference;
      std::printf("%-22s %-10s %zu/%zu  heard \"%s\" -> \"%s\"\n", name, s.id.c_str(), e.errors, e.reference,
                  heard->text.c_str(), written.c_str());
    }
  }
  std::printf("word error rate after normalisation: %.2f%% (%zu of %zu words)\n", 100 * total.rate(), total.errors,
              total.reference);
  EXPECT_LE(total.rate(), kMaxWordErrorRate);
}

// Our features for the encoder are the ones the export's own preprocessor graph
// (nemo128.onnx, the front end the model was trained with) computes from the same
// samples: the same frames counted, the same values within float rounding.
TEST(StandardOnRealWeights, FeaturesAreThoseOfTheExportsPreprocessor) {
  auto graph = testing::test_model("standard/nemo128.onnx");
  ASSERT_TRUE(graph) << graph.error();
  auto options = ort::SessionOptions::create();
  ASSERT_TRUE(options) << options.error().message;
  auto preprocessor = ort::Session::from_file(*graph, *options);
  ASSERT_TRUE(preprocessor) << preprocessor.error().message;
  auto voice_file = testing::test_model("piper/en_US-john-medium.onnx");
  ASSERT_TRUE(voice_file) << voice_file.error();
  auto voice = piper::PiperVoice::load(*voice_file);
  ASSERT_TRUE(voice) << voice.error();
  auto spoken = voice->speak("The ticket cost forty two dollars and fifty cents.");
  ASSERT_TRUE(spoken) << spoken.error();
  const auto filterbank = build_mel_filterbank();
  // Lengths of every remainder modulo the hop.
  for (size_t trim : {0u, 1u, 80u, 159u}) {
    SCOPED_TRACE("samples: " + std::to_string(spoken->size() - trim));
    std::vector<float> samples(spoken->begin(), spoken->end() - static_cast<std::ptrdiff_t>(trim));
    const int64_t wave_shape[] = {1, static_cast<int64_t>(samples.size())};
    const int64_t lengths[] = {static_cast<int64_t>(samples.size())};
    const int64_t one[] = {1};
    auto wave = ort::Value::view(std::span<float>(samples), wave_shape);
    auto wave_lengths = ort::Value::copy_of(std::span<const int64_t>(lengths), one);
    ASSERT_TRUE(wave && wave_lengths);
    auto out =
        preprocessor->run({{"waveforms", &*wave}, {"waveforms_lens", &*wave_lengths}}, {"features", "features_lens"});
    ASSERT_TRUE(out) << out.error().message;
    const auto shape = (*out)[0].shape();
    ASSERT_EQ(shape.size(), 3u);
    const auto reference = (*out)[0].floats();
    const size_t frames = static_cast<size_t>(shape[2]);
    const size_t valid = static_cast<size_t>((*out)[1].int64s()[0]);

    const LogMel ours = tdt::standard_features(*filterbank, samples);
    ASSERT_EQ(ours.frames, frames);
    ASSERT_EQ(samples.size() / 160, valid);
    double worst = 0;
    for (size_t b = 0; b < kMelBands; ++b) {
      for (size_t t = 0; t < frames; ++t) {
        worst = std::max(worst, std::fabs(double{ours.at(b, t)} - reference[b * frames + t]));
      }
    }
    EXPECT_LT(worst, 2e-3) << "largest difference from the preprocessor's features";
  }
}

// Real recordings (noisy speech, a near-end talker) give words too.
TEST(StandardOnRealWeights, RealRecordingsGiveWords) {
  auto folder = testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(folder) << folder.error();
  auto model = tdt::TdtModel::load(folder->parent_path());
  ASSERT_TRUE(model) << model.error();
  for (const char* file : {"gtcrn/enh_stream.wav", "gtcrn/mix.wav"}) {
    const std::string path = std::string(DRAVO_SHARED_DIR) + "/testdata/" + file;
    ASSERT_TRUE(std::filesystem::exists(path))
        << path << " is missing: the build's DRAVO_SHARED_DIR names no recordings";
    uint32_t rate = 0;
    const auto samples = capture::testing::read_wav_i16(path, &rate);
    ASSERT_EQ(rate, 16000u) << path;
    ASSERT_FALSE(samples.empty()) << path;
    auto heard = model->transcribe(samples);
    ASSERT_TRUE(heard) << path << ": " << heard.error();
    std::printf("%s: \"%s\"\n", file, heard->text.c_str());
    EXPECT_GE(piper::score_words(heard->text).size(), 5u) << path;
  }
}

}  // namespace
}  // namespace dravo::asr
