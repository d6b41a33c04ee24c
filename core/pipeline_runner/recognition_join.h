// The recognition join after the key release: waits for the live segmentation or
// streaming consumer (and finalizes the stream) under the stage watchdog within the release-time budget, checks the tap
// and the engine's identity, and turns every way of failing into one outcome with its
// message. Runs as part of the pipeline's task; blocking joins go to the blocking pool.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "core/base/runtime.h"
#include "core/pipeline_runner/join_outcomes.h"

namespace dravo::pipeline_runner {

inline constexpr std::string_view kPipelineTarget = "dravo_core::pipeline_runner";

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
