// Voice-activity decisions: the detector's per-window frames (`VadAnalysis`), and
// the pure functions that turn them into kept time ranges (`vad::decide`), cut
// the samples (`vad::apply`) or pass a clip through whole (`VadResult::degraded`).
// All functions here are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/asr/asr.h"

namespace dravo::asr {

struct SpeechFrame {
  uint32_t start_ms = 0;
  uint32_t end_ms = 0;
  std::optional<float> probability;
  bool is_speech = false;
  bool operator==(const SpeechFrame&) const = default;
};

// What `VadEngine::analyze` returns: the clip's frames in time order.
struct VadAnalysis {
  std::vector<SpeechFrame> frames;
};

struct VadPolicy {
  uint32_t pad_before_ms = 0;
  uint32_t pad_after_ms = 0;
  uint32_t min_speech_ms = 0;
  uint32_t merge_gap_ms = 0;
  bool single_span = false;
};

enum class VadDecision : uint8_t { Trimmed, Silence, Dropped, Degraded };
std::string_view to_string(VadDecision decision);

using TimeRange = std::pair<uint32_t, uint32_t>;

struct VadResult {
  VadDecision decision = VadDecision::Silence;
  std::vector<TimeRange> kept;
  uint64_t input_ms = 0;
  uint64_t kept_ms = 0;
  uint64_t trimmed_ms = 0;
  uint64_t dropped_regions = 0;
  std::string engine;
  std::optional<std::string> degraded_reason;
  bool operator==(const VadResult&) const = default;

  // The whole clip kept, with the reason it was not trimmed.
  static VadResult degraded(std::string_view engine, uint64_t duration_ms, std::string reason);
};

namespace vad {
VadResult decide(std::span<const SpeechFrame> frames, uint64_t duration_ms, const VadPolicy& policy,
                 std::string_view engine);
std::vector<float> apply(std::span<const float> samples, uint32_t sample_rate, const VadResult& result);
}  // namespace vad

}  // namespace dravo::asr
