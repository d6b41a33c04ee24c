// The finish stage: turns the recognition join's result into the text to deliver and
// the dictation's trace (normalise, clean up, put normalised spans back, fill the
// trace), and builds the traces of dictations that end early or run out of time.
//
// `finish_dictation_inner` runs as part of the pipeline's task and has no timer of its
// own; the pipeline bounds it and, when the bound fires, drops it (the clean-up call is
// abandoned with it) and builds `timed_out_dictation` instead. The only shared state
// touched is the process-wide last memory sample.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/runtime.h"
#include "core/normalize/stage.h"
#include "core/pipeline_runner/cleanup_stage.h"
#include "core/pipeline_runner/reports/trace.h"
#include "core/pipeline_runner/stage_result.h"

namespace dravo::pipeline_runner {

struct FinishedDictation {
  DictationTrace trace;
  std::string raw_text;                        // empty when recognition produced none
  std::string cleaned_text;                    // the text to deliver; empty for nothing
  std::optional<std::string> degraded_reason;  // the clean-up's skip reason
};

struct FinishInputs {
  DictationContext context;
  AsrStageResult recognition;
  uint64_t audio_ms = 0;                                  // the value the recognition join received
  std::optional<normalize::NormalizeOutcome> normalized;  // computed here when absent
  std::shared_ptr<const normalize::NormalizeStage> normalizer;
  std::shared_ptr<const CleanupStage> cleanup;
  std::function<rt::Clock::time_point()> now = rt::Clock::now;  // tests inject one
};

rt::Task<FinishedDictation> finish_dictation_inner(FinishInputs in);

// The recognised text with its normalisation, handed to the time-out traces.
using NormalizedText = std::pair<std::string, normalize::NormalizeOutcome>;

// Clean-up overran the pipeline's budget: the normalised text, if any, is delivered.
FinishedDictation timed_out_dictation(const DictationContext& context, uint64_t audio_ms, uint64_t timeout_secs,
                                      std::optional<NormalizedText> normalized,
                                      std::optional<asr::EngineDescriptor> descriptor);
// The local model server was still starting: the normalised text, if any, is delivered.
FinishedDictation readiness_timed_out_dictation(const DictationContext& context, uint64_t audio_ms, uint64_t waited_ms,
                                                std::optional<NormalizedText> normalized,
                                                std::optional<asr::EngineDescriptor> descriptor);
// A dictation that failed before any stage finished: empty texts, no memory sample.
FinishedDictation stage_unavailable_dictation(const DictationContext& context, std::string_view stage,
                                              std::string_view error, uint64_t audio_ms,
                                              std::optional<uint32_t> sample_rate_hz);

CostInfo cost_info_from_attempts(const std::vector<CleanupAttempt>& attempts);

struct LlmIdentity {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> prompt_version;  // only from a succeeded attempt
  bool operator==(const LlmIdentity&) const = default;
};
// The last attempt that was not skipped.
LlmIdentity llm_identity_from_attempts(const std::vector<CleanupAttempt>& attempts);

// Logs that a delivered dictation was not stored in the history; does nothing else.
void log_store_insert_swallowed(std::string_view trace_id, std::string_view reason);

// The trace's engine facts of a recognition engine.
EngineInfo engine_info_of(const asr::EngineDescriptor& descriptor);
// White-space-separated words and characters (Unicode scalar values) of a text.
uint32_t word_count(std::string_view text);
uint32_t char_count_u32(std::string_view text);

}  // namespace dravo::pipeline_runner
