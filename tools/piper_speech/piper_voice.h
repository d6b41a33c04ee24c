// Test speech with known text: a piper voice (a VITS graph and its JSON) read with
// ONNX Runtime. The text is turned into phonemes by espeak-ng with the voice the JSON
// names, the phonemes into ids through the JSON's map, and the voice's own sample rate
// and inference scales are used; the result is peak-normalised and resampled to 16 kHz
// mono, the rate every recogniser of ours takes.
//
// The graph draws noise (RandomNormalLike) with no seed, which would make every reading
// of every run different; the loaded graph is given a fixed seed, so a voice loaded
// afresh that reads the same texts in the same order gives the same samples (the noise
// goes on from one reading to the next within one loaded voice).
//
// A `PiperVoice` belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace dravo::ort {
class Session;
}

namespace dravo::piper {

inline constexpr uint32_t kOutputRate = 16000;

struct VoiceConfig {
  std::string espeak_voice;
  uint32_t sample_rate = 0;
  float noise_scale = 0;
  float length_scale = 0;
  float noise_w = 0;
  std::map<std::u32string, std::vector<int64_t>> phoneme_ids;
};

// The parts of a voice's .onnx.json that reading needs.
Result<VoiceConfig, std::string> parse_voice_config(std::string_view json_text);

// Ids for a phoneme string as piper feeds them: "^", pad, then each phoneme followed
// by pad, then "$". Phonemes the map does not hold are left out.
std::vector<int64_t> phoneme_ids(const VoiceConfig& config, std::u32string_view phonemes);

// The serialised model with a fixed `seed` on every random-number node that has none.
Result<std::string, std::string> seed_random_nodes(std::string_view model_bytes, float seed);

// IPA phonemes of `text` from espeak-ng, clause by clause, each clause followed by its
// punctuation (",", ".", "?", "!", ":", ";") as piper writes it.
Result<std::u32string, std::string> espeak_phonemes(std::string_view espeak_voice, std::string_view text);

class PiperVoice {
 public:
  // `model` is the voice's .onnx; its config is the .onnx.json beside it.
  static Result<PiperVoice, std::string> load(const std::filesystem::path& model);

  const VoiceConfig& config() const { return config_; }
  const std::string& name() const { return name_; }

  // 16 kHz mono samples of `text`, peak at 0.9.
  Result<std::vector<float>, std::string> speak(std::string_view text) const;

 private:
  std::string name_;
  VoiceConfig config_;
  std::shared_ptr<ort::Session> session_;
};

// Writes 16-bit PCM mono WAV.
Status<std::string> write_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                              uint32_t rate = kOutputRate);

}  // namespace dravo::piper
