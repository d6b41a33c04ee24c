// The piper voices of the test-model step read a sentence as speech: a plausible length
// for its words, speech level over most of it, no clipping, and the same samples when
// the voice is loaded again.
#include <cmath>

#include <gtest/gtest.h>

#include "core/base/test_models.h"
#include "tools/piper_speech/piper_voice.h"
#include "tools/piper_speech/sentences.h"

namespace dravo::piper {
namespace {

constexpr const char* kVoices[] = {"en_US-ljspeech-medium", "en_US-john-medium", "en_GB-cori-high"};

TEST(PiperVoices, EachVoiceReadsASentenceAsSpeech) {
  auto table = read_sentences(sentence_table());
  ASSERT_TRUE(table) << table.error();
  const Sentence& sentence = table->front();
  const double words = static_cast<double>(score_words(sentence.spoken).size());
  for (const char* name : kVoices) {
    SCOPED_TRACE(name);
    auto path = testing::test_model(std::string("piper/") + name + ".onnx");
    ASSERT_TRUE(path) << path.error();
    auto voice = PiperVoice::load(*path);
    ASSERT_TRUE(voice) << voice.error();
    auto samples = voice->speak(sentence.spoken);
    ASSERT_TRUE(samples) << samples.error();
    const double seconds = static_cast<double>(samples->size()) / kOutputRate;
    // Read speech runs at two to five words a second.
    EXPECT_GT(seconds, words / 5.0);
    EXPECT_LT(seconds, words / 2.0 + 1.0);
    size_t loud = 0, frames = 0, clipped = 0;
    for (size_t at = 0; at + 320 <= samples->size(); at += 320, ++frames) {
      double energy = 0;
      for (size_t i = at; i < at + 320; ++i) {
        energy += (*samples)[i] * (*samples)[i];
        clipped += std::fabs((*samples)[i]) >= 0.999f;
      }
      loud += std::sqrt(energy / 320) > 0.02;
    }
    EXPECT_EQ(clipped, 0u);
    // Speech with the short pauses between words and clauses.
    EXPECT_GT(static_cast<double>(loud) / static_cast<double>(frames), 0.5);
    EXPECT_LT(static_cast<double>(loud) / static_cast<double>(frames), 0.99);
    // The voice loaded again reads it with the same noise.
    auto reloaded = PiperVoice::load(*path);
    ASSERT_TRUE(reloaded) << reloaded.error();
    auto again = reloaded->speak(sentence.spoken);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *samples) << "a second reading differs: the voice's noise is not seeded";
  }
}

}  // namespace
}  // namespace dravo::piper
