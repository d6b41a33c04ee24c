/*
 * Sends the fast path to the join for its kind and passes a segmentation result through a fixed
 * row of checks, where the first that applies settles the outcome. The order is watchdog, crashed
 * thread, abort, lost samples, nothing decoded, engine identity, blank text. Moving a check
 * changes what is reported: lost samples, for one, must be seen before an empty result can pass as
 * silence. Failures found after the wait take the resident engine's descriptor along when it can
 * be had at once.
 */
#include "core/pipeline_runner/recognition_join.h"

#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/pipeline_runner/join_watchdog.h"

namespace dravo::pipeline_runner {

namespace detail {

// Writes the warning and nothing else; it neither ends the task nor counts the orphan.
void log_watchdog_fired(const JoinInputs& in, std::string_view stage, std::chrono::milliseconds budget) {
  log::warn("dravo_core::watchdog",
            "stage watchdog fired; the underlying spawn_blocking task cannot be cancelled and is now tracked as an "
            "orphan (docs/rules/architecture.md A-Threads)",
            {{"trace_id", in.trace_id},
             {"stage", stage},
             {"budget_ms", static_cast<uint64_t>(budget.count())},
             {"watchdog_fired", true}});
}

// White space alone does not count as text.
bool has_visible_char(std::string_view text) { return !trim_white_space(text).empty(); }

}  // namespace detail

namespace {

using detail::has_visible_char;

using detail::failed;
using detail::model_only;

// `in` is a reference held across suspensions, so the caller must keep the inputs alive until this
// task ends. The resolver below does so with its own by-value parameter.
rt::Task<FastPathOutcome> join_segmentation(FastPathSegmentation fp, const JoinInputs& in) {
  const auto budget = remaining_release_asr_budget(in.release, in.release_budget, in.now());
  auto join = detail::watch_join(std::move(fp.thread), budget, "fast_path_join", in);
  auto joined = co_await std::move(join);
  // The result has three layers: an empty `joined` means the watchdog fired, an empty `*joined`
  // that the thread panicked, and `**joined` is the consumer's own result or abort. The `true`
  // marks the failure as timed out.
  if (!joined) co_return model_only(in, "segmentation join watchdog timed out", true);
  if (!*joined)
    co_return failed(asr_failure_outcome(*in.lifecycle, in.model_id, "segmentation consumer panicked", in.audio_ms));
  SegmentationResult result = std::move(**joined);
  if (!result) {
    const SegmentationAbort& abort = result.error();
    log::warn(kPipelineTarget, "segmentation failed; discarding partial output",
              {{"trace_id", in.trace_id},
               {"segmentation_abandoned_reason", abort.kind_label()},
               {"reason", abort.to_string()}});
    co_return failed(asr_failure_outcome(*in.lifecycle, in.model_id, abort.to_string(), in.audio_ms));
  }
  // Read once the consumer has ended. A single lost sample is enough to fail, since words may be
  // missing from the text. Without a counter the check is skipped.
  if (fp.dropped && fp.dropped->load(std::memory_order_acquire) != 0)
    co_return failed(
        asr_failure_outcome(*in.lifecycle, in.model_id, "segmentation audio tap lost samples", in.audio_ms));

  SegmentationOutcome& out = *result;
  const MergeDecisionCounts counts = merge_decision_counts(out.merge_decisions);
  const bool runaway = out.delivered_runaway();
  // Clamped, because a plain cast would turn a count of 2^32 into 0.
  const auto segments =
      static_cast<uint32_t>(std::min<uint64_t>(out.segment_count, std::numeric_limits<uint32_t>::max()));
  // Nothing decoded: no segment held speech, so the recogniser was never asked and gave
  // no identity. That is a dictation without speech, however long the hold, not a
  // failure. The resident engine, when it is the one asked for, names the engine
  // without waiting for a load in progress.
  if (out.segment_count == 0 && !out.identity && !has_visible_char(out.text)) {
    // Stays empty for a hold without audio, and when another model is resident.
    std::optional<asr::EngineDescriptor> resident;
    if (in.audio_ms != 0) {
      if (auto d = in.lifecycle->try_descriptor(); d && d->model_id == in.model_id) resident = std::move(d);
    }
    co_return FastPathEmpty{in.model_id, std::move(resident), in.audio_ms, out.tail_decode_ms};
  }

  // Text needs both the engine's descriptor and the identity given with the segments. With either
  // one absent it cannot be tied to an engine and is not delivered.
  const std::optional<asr::EngineDescriptor> descriptor = in.lifecycle->descriptor();
  if (!descriptor || !out.identity)
    co_return failed(
        asr_failure_outcome(*in.lifecycle, in.model_id, "segmentation result identity unavailable", in.audio_ms));
  // The requested model, the engine now resident and the engine that decoded must agree. The
  // resident one can have changed since the decoding.
  if (!engine_identity_matches(in.model_id, *descriptor, *out.identity))
    co_return failed(
        asr_failure_outcome(*in.lifecycle, in.model_id, "segmentation result identity mismatched", in.audio_ms));
  // Segments were decoded here but gave only white space. As this follows the identity checks, a
  // blank result from the wrong engine is still a failure.
  if (!has_visible_char(out.text)) co_return FastPathEmpty{in.model_id, descriptor, in.audio_ms, out.tail_decode_ms};
  co_return FastPathCompleted{std::move(out.text), *out.identity, *descriptor, out.tail_decode_ms,
                              in.audio_ms,         counts,        segments,    AsrStrategy::Segmented,
                              std::nullopt,        runaway};
}

}  // namespace

std::chrono::milliseconds remaining_release_asr_budget(rt::Clock::time_point release, std::chrono::milliseconds budget,
                                                       rt::Clock::time_point now) {
  // The cast drops part milliseconds, so 1999.9 ms elapsed count as 1999 and 5000 leave 3001.
  const auto elapsed = now > release ? std::chrono::duration_cast<std::chrono::milliseconds>(now - release)
                                     : std::chrono::milliseconds(0);
  return elapsed >= budget ? std::chrono::milliseconds(0) : budget - elapsed;
}

AsrFailureOutcome asr_failure_outcome(AsrLifecycle& lifecycle, const std::string& model_id, std::string error,
                                      uint64_t audio_ms) {
  // With model-b resident and model-a requested, the failure names model-a and carries no engine.
  if (auto d = lifecycle.try_descriptor(); d && d->model_id == model_id)
    return AsrFailureWithEngine{std::move(*d), std::move(error), audio_ms};
  return AsrFailureModelOnly{std::move(error), model_id, audio_ms};
}

MergeDecisionCounts merge_decision_counts(std::span<const MergeDecision> decisions) {
  MergeDecisionCounts c;
  // The slots follow the numeric values of MergeDecisionKind. A new kind needs its own slot and a
  // higher bound below; until then a value of 7, say, becomes index 5, the empty decodes.
  uint32_t* slots[] = {
      &c.accepted,         &c.accepted_on_retry,    &c.rejected_value_dropped, &c.rejected_no_improvement,
      &c.rejected_runaway, &c.rejected_empty_decode};
  for (const auto& d : decisions) ++*slots[std::min<size_t>(static_cast<uint8_t>(d.kind), 5)];
  return c;
}

// Both parameters are taken by value, so they live in this coroutine's frame while the inner task
// refers to `in`.
rt::Task<FastPathOutcome> resolve_fast_path_watched_from_release_with_budgets(FastPath fast_path, JoinInputs in) {
  // There is no consumer to wait for, so this ends at once and is not marked as timed out.
  if (auto* unavailable = std::get_if<FastPathUnavailable>(&fast_path))
    co_return model_only(in, "live ASR consumer unavailable: " + std::string(asr::to_string(unavailable->reason)),
                         false);
  if (auto* streaming = std::get_if<FastPathStreaming>(&fast_path)) {
    auto task = detail::join_streaming(std::move(*streaming), in);
    co_return co_await std::move(task);
  }
  // The one alternative left. Should FastPath gain another, std::get would throw here, so it needs
  // a branch above.
  auto task = join_segmentation(std::move(std::get<FastPathSegmentation>(fast_path)), in);
  co_return co_await std::move(task);
}

}  // namespace dravo::pipeline_runner
