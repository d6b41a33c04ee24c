// The Standard recogniser on its real weights (the test-model step's folder), reading
// the sentence table in the three piper voices: every sentence gives words, and the
// normalised text stays within the word error rate measured when this test was written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "asr/parakeet_tdt.h"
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

// Real recordings (noisy speech, a near-end talker) give words too.
TEST(StandardOnRealWeights, RealRecordingsGiveWords) {
  auto folder = testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(folder) << folder.error();
  auto model = tdt::TdtModel::load(folder->parent_path());
  ASSERT_TRUE(model) << model.error();
  for (const char* file : {"gtcrn/enh_stream.wav", "gtcrn/mix.wav"}) {
    const std::string path = std::string(DRAVO_SHARED_DIR) + "/testdata/" + file;
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: the build's DRAVO_SHARED_DIR names no recordings";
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
