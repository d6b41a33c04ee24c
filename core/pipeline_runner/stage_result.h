// The flat record the pipeline and the finish stage read after the recognition join,
// and the conversion from the join's outcome that raises the recognition time to the
// time since the release. Value types; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/pipeline_runner/recognition_join.h"

namespace dravo::pipeline_runner {

enum class AsrStageKind : uint8_t { FailedModelOnly, FailedWithEngine, Empty, Completed };

struct AsrStageResult {
  AsrStageKind kind = AsrStageKind::FailedModelOnly;
  std::string text;                                 // Completed
  std::string error;                                // failed kinds
  std::string model_id;                             // FailedModelOnly, Empty
  std::optional<EngineIdentity> identity;           // Completed
  std::optional<asr::EngineDescriptor> descriptor;  // FailedWithEngine, Completed, Empty when known
  uint64_t recognition_ms = 0;
  uint64_t audio_ms = 0;
  MergeDecisionCounts merge_decisions;
  uint32_t segment_count = 0;
  AsrStrategy strategy = AsrStrategy::Streaming;  // byte 0 for the failed kinds
  std::optional<asr::AsrFallbackReason> fallback_reason;
  bool delivered_runaway = false;
  bool timed_out = false;  // failed kinds only
};

// `Failed` keeps its own kind and time-out flag; `Completed` and `Empty` raise the
// recognition time to the whole ms since `release` when that is larger (a clock before
// `release` leaves it).
AsrStageResult into_completed(FastPathOutcome outcome, rt::Clock::time_point release,
                              rt::Clock::time_point now = rt::Clock::now());

}  // namespace dravo::pipeline_runner
