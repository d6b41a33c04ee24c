// Test doubles for live segmentation: a voice-activity engine scripted by time ranges
// of speech in the analysed samples, and an ASR lifecycle whose transcription is
// looked up by the length and first nonzero marker of the samples it is given.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/asr/vad.h"
#include "core/pipeline_runner/live_asr.h"

namespace dravo::pipeline_runner::testing {

// Speech wherever the sample value is nonzero; 32 ms frames with probability 0.9 or
// a scripted value. Counts its calls.
class MarkerVad : public asr::VadEngine {
 public:
  std::string_view name() const override { return "marker"; }
  Result<asr::VadAnalysis, asr::AsrError> analyze(std::span<const float> samples, uint32_t rate) override {
    ++calls;
    if (fail) return Err(asr::AsrError::inference_failed(*fail));
    asr::VadAnalysis out;
    const size_t frame = rate * 32 / 1000;
    for (size_t at = 0; frame != 0 && at < samples.size(); at += frame) {
      const size_t end = std::min(samples.size(), at + frame);
      bool speech = false;
      for (size_t i = at; i < end; ++i) speech = speech || samples[i] != 0.0f;
      const auto ms = [&](size_t s) { return static_cast<uint32_t>(s * 1000 / rate); };
      std::optional<float> p = speech ? 0.9f : (quiet_probability ? quiet_probability(ms(at)) : 0.1f);
      out.frames.push_back({ms(at), ms(end), p, speech});
    }
    return out;
  }
  int calls = 0;
  std::optional<std::string> fail;
  std::function<float(uint32_t)> quiet_probability;  // of a non-speech frame by its start
};

// Speech samples carry a marker value: sample value k/1000 stands for word k.
inline std::vector<float> tone(uint32_t ms, float marker, uint32_t rate = 16000) {
  return std::vector<float>(static_cast<size_t>(ms) * rate / 1000, marker);
}
inline std::vector<float> silence(uint32_t ms, uint32_t rate = 16000) { return tone(ms, 0.0f, rate); }
inline void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Transcribes by the sequence of distinct nonzero markers in the samples; the text of
// each sequence is scripted (`texts`), else the words of the markers are joined.
class ScriptedLifecycle : public AsrLifecycle {
 public:
  Result<Transcription, asr::AsrError> transcribe_samples(std::string_view /*model_id*/,
                                                          std::span<const float> samples) override {
    std::lock_guard lock(mu);
    ++transcribe_calls;
    inputs.emplace_back(samples.begin(), samples.end());
    if (fail_on_call && transcribe_calls == *fail_on_call) return Err(asr::AsrError::inference_failed("boom"));
    if (throw_on_call && transcribe_calls == *throw_on_call) throw std::runtime_error("engine exploded");
    std::vector<int> markers;
    std::vector<asr::TranscriptWord> tokens;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i] == 0.0f) continue;
      const int k = static_cast<int>(samples[i] * 1000.0f + 0.5f);
      if (markers.empty() || markers.back() != k || samples[i - 1] == 0.0f) {
        markers.push_back(k);
        const auto w = words.count(k) ? words.at(k) : std::to_string(k);
        tokens.push_back({(tokens.empty() ? "" : " ") + w, static_cast<uint32_t>(i / 16), 0});
      }
      tokens.back().end_ms = static_cast<uint32_t>((i + 1) / 16);
    }
    Transcription t;
    if (auto it = texts.find(markers); it != texts.end()) {
      t.text = it->second;
    } else {
      for (const auto& tok : tokens) t.text += tok.text;
    }
    if (!scripted_only_tokens) t.tokens = tokens;
    t.identity = identity;
    return t;
  }
  std::optional<asr::EngineDescriptor> descriptor() override { return resident; }
  std::optional<asr::EngineDescriptor> try_descriptor() override { return busy ? std::nullopt : resident; }
  void unload_after_consumer_panic() override {
    ++unloads;
    resident.reset();
  }
  std::atomic<uint64_t>& in_use() override { return in_use_count; }

  std::mutex mu;
  std::map<int, std::string> words;               // marker → word
  std::map<std::vector<int>, std::string> texts;  // marker sequence → text
  bool scripted_only_tokens = false;
  std::optional<EngineIdentity> identity = EngineIdentity{"model-a", "fake", asr::AsrBackend()};
  std::optional<asr::EngineDescriptor> resident =
      asr::EngineDescriptor{"model-a", asr::BackendReport::cpu(), {}, "fake", 0, 0};
  bool busy = false;
  std::optional<int> fail_on_call;
  std::optional<int> throw_on_call;
  int transcribe_calls = 0;
  int unloads = 0;
  std::vector<std::vector<float>> inputs;
  std::atomic<uint64_t> in_use_count{0};
};

inline float marker(int k) { return static_cast<float>(k) / 1000.0f; }

}  // namespace dravo::pipeline_runner::testing
