// What the recognition join starts from (the fast path and its inputs) and what it ends
// in (one outcome); below both the join (recognition_join.h) and its watchdog.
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
#include "core/pipeline_runner/reports/trace.h"
#include "core/pipeline_runner/segmentation_consumer.h"

namespace dravo::pipeline_runner {

// The counter is held through a shared pointer so that the thread and whoever reads the count can
// each keep it alive; joining the thread does not end its life.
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

// Used when the engine's own descriptor is at hand; otherwise the failure can only name the
// requested model, as AsrFailureModelOnly does.
struct AsrFailureWithEngine {
  asr::EngineDescriptor descriptor;
  std::string error;
  uint64_t audio_ms = 0;
};
// Built positionally by model_only() in join_watchdog.h. The first two fields are both strings, so
// swapping them would still compile and would report the model id as the error.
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

// The watchdog coroutines take this by reference and read it after they resume, so it must outlive
// every join awaited with it.
struct JoinInputs {
  rt::Clock::time_point release;
  std::chrono::milliseconds release_budget;
  std::chrono::milliseconds finalize_cap{5000};
  std::string trace_id;
  std::shared_ptr<AsrLifecycle> lifecycle;
  std::string model_id;
  // Must not be null: a fired watchdog raises it unchecked. The background task copies the
  // pointer, so the gauge can still be lowered after these inputs are gone.
  std::shared_ptr<OrphanGauge> orphans;
  uint64_t audio_ms = 0;
  std::function<rt::Clock::time_point()> now = rt::Clock::now;  // the stage's clock (tests inject one)
};

}  // namespace dravo::pipeline_runner
