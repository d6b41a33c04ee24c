// A long dictation with known text for the segmentation tests and benchmarks: twenty
// sentences (numbers, money, times) with the short pauses of continuous speech, read by
// one piper voice into one clip (about 77 s with en_US-ljspeech-medium).
//
// Pure data and a function of a voice; a `PiperVoice` belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "tools/piper_speech/piper_voice.h"

namespace dravo::piper {

struct DictationLine {
  const char* spoken;
  const char* written;  // what recognition and normalisation should give
  uint32_t pause_ms;    // silence after the sentence; under 900 ms it does not end a segment
};

// The twenty sentences, in the order spoken.
std::span<const DictationLine> long_dictation();

struct SpokenDictation {
  std::vector<float> samples;  // 16 kHz mono: 500 ms of silence, then each line and its pause
  std::string written;         // the lines' written forms joined with one space
};

Result<SpokenDictation, std::string> speak_dictation(const PiperVoice& voice, std::span<const DictationLine> lines);

}  // namespace dravo::piper
