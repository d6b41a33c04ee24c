// The recognition join after the key release: waits for the live segmentation or
// streaming consumer (and finalizes the stream) under the stage watchdog within the release-time budget, checks the tap
// and the engine's identity, and turns every way of failing into one outcome with its
// message. Runs as part of the pipeline's task; blocking joins go to the blocking pool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/base/join_handle.h"
#include "core/base/orphan_gauge.h"
#include "core/base/runtime.h"
#include "core/pipeline_runner/records/trace.h"
#include "core/pipeline_runner/segmentation_consumer.h"

namespace dravo::pipeline_runner {

inline constexpr std::string_view kPipelineTarget = "dravo_core::pipeline_runner";

struct FastPathSegmentation {
  rt::JoinHandle<SegmentationResult> thread;
  std::shared_ptr<std::atomic<uint64_t>> dropped;
};
struct FastPathStreaming {
  rt::JoinHandle<StreamingConsumerResult> thread;
  std::shared_ptr<std::atomic<uint64_t>> dropped;
};
struct FastPathUnavailable {
  asr::AsrFallbackReason reason;
};
using FastPath = std::variant<FastPathSegmentation, FastPathStreaming, FastPathUnavailable>;

struct AsrFailureWithEngine {
  asr::EngineDescriptor descriptor;
  std::string error;
  uint64_t audio_ms = 0;
};
struct AsrFailureModelOnly {
  std::string error;
  std::string model_id;
  uint64_t audio_ms = 0;
};
using AsrFailureOutcome = std::variant<AsrFailureWithEngine, AsrFailureModelOnly>;

struct FastPathCompleted {
  std::string text;
  EngineIdentity identity;
  asr::EngineDescriptor descriptor;
  uint64_t recognition_ms = 0;
  uint64_t audio_ms = 0;
  MergeDecisionCounts merge_decisions;
  uint32_t segment_count = 0;
  AsrStrategy strategy = AsrStrategy::Segmented;
  std::optional<asr::AsrFallbackReason> fallback_reason;
  bool delivered_runaway = false;
};
struct FastPathEmpty {
  std::string model_id;
  std::optional<asr::EngineDescriptor> descriptor;
  uint64_t audio_ms = 0;
  uint64_t recognition_ms = 0;
};
struct FastPathFailed {
  AsrFailureOutcome failure;
  bool timed_out = false;
};
using FastPathOutcome = std::variant<FastPathCompleted, FastPathEmpty, FastPathFailed>;

struct JoinInputs {
  rt::Clock::time_point release;
  std::chrono::milliseconds release_budget;
  std::chrono::milliseconds finalize_cap{5000};
  std::string trace_id;
  std::shared_ptr<AsrLifecycle> lifecycle;
  std::string model_id;
  std::shared_ptr<OrphanGauge> orphans;
  uint64_t audio_ms = 0;
  std::function<rt::Clock::time_point()> now = rt::Clock::now;  // the stage's clock (tests inject one)
};

rt::Task<FastPathOutcome> resolve_fast_path_watched_from_release_with_budgets(FastPath fast_path, JoinInputs in);

// The budget left since `release`, never below zero (a clock before `release` counts as no time).
std::chrono::milliseconds remaining_release_asr_budget(rt::Clock::time_point release, std::chrono::milliseconds budget,
                                                       rt::Clock::time_point now = rt::Clock::now());
// WithEngine when the resident engine (asked without waiting) is the requested model.
AsrFailureOutcome asr_failure_outcome(AsrLifecycle& lifecycle, const std::string& model_id, std::string error,
                                      uint64_t audio_ms);
// Counts merge decisions by kind; kinds past the last count as empty decodes.
MergeDecisionCounts merge_decision_counts(std::span<const MergeDecision> decisions);

}  // namespace dravo::pipeline_runner
