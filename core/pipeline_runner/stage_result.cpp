/*
 * Flattens the outcome of the recognition join, one of three alternatives, into a single record.
 * Strings and descriptors are moved out of the outcome, and fields that an alternative does not
 * supply keep their defaults.
 */
#include "core/pipeline_runner/stage_result.h"

#include <algorithm>

namespace dravo::pipeline_runner {

namespace {

// Returns the larger of the engine's own time and the time since release: 800 with 1500 ms elapsed
// gives 1500, with 500 ms elapsed it stays 800. The early return matters because a negative count
// cast to unsigned would become a huge value and win the max.
uint64_t raised(uint64_t own, rt::Clock::time_point release, rt::Clock::time_point now) {
  if (now < release) return own;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - release).count();
  return std::max(own, static_cast<uint64_t>(elapsed));
}

}  // namespace

AsrStageResult into_completed(FastPathOutcome outcome, rt::Clock::time_point release, rt::Clock::time_point now) {
  AsrStageResult r;
  if (auto* c = std::get_if<FastPathCompleted>(&outcome)) {
    r.kind = AsrStageKind::Completed;
    r.text = std::move(c->text);
    r.identity = std::move(c->identity);
    r.descriptor = std::move(c->descriptor);
    r.recognition_ms = raised(c->recognition_ms, release, now);
    r.audio_ms = c->audio_ms;
    r.merge_decisions = c->merge_decisions;
    r.segment_count = c->segment_count;
    r.strategy = c->strategy;
    r.fallback_reason = c->fallback_reason;
    r.delivered_runaway = c->delivered_runaway;
  } else if (auto* e = std::get_if<FastPathEmpty>(&outcome)) {
    r.kind = AsrStageKind::Empty;
    r.model_id = std::move(e->model_id);
    r.descriptor = std::move(e->descriptor);
    r.audio_ms = e->audio_ms;
    r.recognition_ms = raised(e->recognition_ms, release, now);
  } else {
    // Only the failed alternative is left here, so this get cannot throw. The recognition time is
    // not set and stays 0.
    auto& f = std::get<FastPathFailed>(outcome);
    r.timed_out = f.timed_out;
    if (auto* w = std::get_if<AsrFailureWithEngine>(&f.failure)) {
      r.kind = AsrStageKind::FailedWithEngine;
      r.descriptor = std::move(w->descriptor);
      r.error = std::move(w->error);
      r.audio_ms = w->audio_ms;
    } else {
      auto& m = std::get<AsrFailureModelOnly>(f.failure);
      r.kind = AsrStageKind::FailedModelOnly;
      r.error = std::move(m.error);
      r.model_id = std::move(m.model_id);
      r.audio_ms = m.audio_ms;
    }
  }
  return r;
}

}  // namespace dravo::pipeline_runner
