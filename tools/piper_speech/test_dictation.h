// Test helper: the long dictation (or some of its lines) read by the test-model step's
// en_US-ljspeech-medium voice, for the tests of segmented dictation on the real models.
#pragma once

#include <span>
#include <string>

#include "core/base/result.h"
#include "core/base/test_models.h"
#include "tools/piper_speech/dictation.h"

namespace dravo::piper {

// The speech and its written text, or the sentence to fail with.
inline Result<SpokenDictation, std::string> speak_with_test_voice(std::span<const DictationLine> lines) {
  auto file = dravo::testing::test_model("piper/en_US-ljspeech-medium.onnx");
  if (!file) return Err(file.error());
  auto voice = PiperVoice::load(*file);
  if (!voice) return Err(voice.error());
  return speak_dictation(*voice, lines);
}

}  // namespace dravo::piper
