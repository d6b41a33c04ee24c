/*
 * Turns the outcome of speech recognition into a finished dictation: its texts plus a trace of
 * timings, engine, cost and failures. `finish_dictation_inner` takes a completed recognition
 * through normalisation, then the awaited cleanup, then the re-assertion of normalised spans,
 * since each step works on the text of the one before. Failed or empty recognition, degraded
 * normalisation and a local model that is not ready in time leave that path early. The other
 * dictation builders make the same type for attempts stopped by a timeout or an unavailable stage,
 * and both timeouts share `time_out_trace`.
 */
#include "core/pipeline_runner/finish_stage.h"

#include <chrono>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/normalize/editlog.h"
#include "core/pipeline_runner/blocking_tasks.h"
#include "core/pipeline_runner/reports/machine_facts.h"
#include "core/pipeline_runner/reports/redact.h"

namespace dravo::pipeline_runner {
namespace {

// Rounds down, so 1.9 ms gives 1. Negative durations become 0, because the cast to an unsigned
// type would otherwise turn them into a huge number.
uint64_t whole_ms(std::chrono::nanoseconds d) {
  return d.count() > 0 ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) : 0;
}

uint64_t ms_between(rt::Clock::time_point start, rt::Clock::time_point end) {
  return end > start ? whole_ms(end - start) : 0;
}

// The error text passes through `redact_path_segments` before it enters the report. The sample
// rate stays empty unless the caller knows it; here only `stage_unavailable_dictation` passes one.
StageFailureReport failure_report(const DictationContext& context, std::string_view stage, std::string_view error,
                                  const EngineInfo& engine, uint64_t audio_ms,
                                  std::optional<uint32_t> sample_rate_hz = std::nullopt) {
  StageFailureReport r;
  r.stage = std::string(stage);
  r.error = redact_path_segments(error);
  r.engine = engine;
  r.audio_duration_ms = audio_ms;
  r.sample_rate_hz = sample_rate_hz;
  r.device = context.input_device;
  r.os = context.os_name;
  return r;
}

// The skeleton of a dictation that failed at `stage`.
FinishedDictation failed(const DictationContext& context, MachineInfo machine, uint64_t captured_ms,
                         std::optional<uint32_t> rss, EngineInfo engine, std::string_view stage, std::string_view error,
                         uint64_t audio_ms, std::string raw_text = {}) {
  FinishedDictation out;
  out.trace = DictationTrace::skeleton(context, std::move(machine), captured_ms, rss);
  // The report copies `engine`, so it has to be built before the next line moves that value into
  // the trace.
  out.trace.failure = failure_report(context, stage, error, engine, audio_ms);
  out.trace.engine = std::move(engine);
  out.trace.failed_stage = std::string(stage);
  out.raw_text = std::move(raw_text);
  return out;
}

// Gives a reason only when the whole cleanup failed and the local provider was the last to try.
// One success anywhere in the list, or a last attempt that was skipped or used another provider,
// gives nullopt.
std::optional<LocalRuntimeFailure> local_failure_of(const std::vector<CleanupAttempt>& attempts) {
  if (attempts.empty()) return std::nullopt;
  for (const auto& a : attempts)
    if (a.status == CleanupAttempt::Status::Succeeded) return std::nullopt;
  const auto& last = attempts.back();
  if (last.status != CleanupAttempt::Status::Failed || last.provider != "local") return std::nullopt;
  return local_failure_from_reason_code(last.error);
}

// The debug form of a list of texts: ["a", "b"].
std::string quoted_list(const std::vector<std::string_view>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += log::quote_debug(items[i]);
  }
  return out + "]";
}

// Builds the result for a cleanup that ran out of time. With a normalised transcript, that text
// stands in as `cleaned_text` and the counts come from it; without one both texts stay empty. An
// absent descriptor leaves the engine unknown.
FinishedDictation time_out_trace(const DictationContext& context, uint64_t audio_ms,
                                 std::optional<NormalizedText> normalized,
                                 std::optional<asr::EngineDescriptor> descriptor) {
  const auto rss = process_rss_peak_mb();
  auto trace = DictationTrace::skeleton(context, detect_machine_info(context.os_name), audio_ms, rss);
  trace.engine = descriptor ? engine_info_of(*descriptor) : EngineInfo::unknown();
  trace.failed_stage = "cleanup";
  FinishedDictation out;
  if (normalized) {
    // `n` refers into `normalized`, so the counts, timings and edits are read before its text is
    // moved out below.
    const auto& n = normalized->second;
    trace.words_dictated = word_count(n.text);
    trace.chars_dictated = char_count_u32(n.text);
    trace.timings_ms.normalize = whole_ms(n.elapsed);
    trace.normalize = NormalizeInfo{n.edits, 0, 0, n.degraded, n.silent_skips};
    out.raw_text = std::move(normalized->first);
    out.cleaned_text = std::move(normalized->second.text);
  }
  out.trace = std::move(trace);
  return out;
}

}  // namespace

EngineInfo engine_info_of(const asr::EngineDescriptor& d) {
  EngineInfo e;
  e.asr = d.engine;
  e.asr_model = d.model_id;
  e.asr_backend = d.backend.in_force.to_string();
  return e;
}

// Counts the places where a run of non-space characters begins, so repeated spaces add nothing and
// a lone "..." counts as one word.
uint32_t word_count(std::string_view text) {
  uint32_t words = 0;
  bool in_word = false;
  for (auto c : unicode::scalars(text)) {
    const bool space = unicode::is_white_space(c.value);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

uint32_t char_count_u32(std::string_view text) { return static_cast<uint32_t>(unicode::char_count(text)); }

// Skipped attempts leave no entry. Failed ones are listed with zero tokens, cost and latency, so
// the totals are the sums over the successful attempts alone.
CostInfo cost_info_from_attempts(const std::vector<CleanupAttempt>& attempts) {
  CostInfo cost;
  for (const auto& a : attempts) {
    if (a.status == CleanupAttempt::Status::Skipped) continue;
    if (a.status == CleanupAttempt::Status::Failed) {
      cost.attempts.push_back({a.provider, a.model, false, 0, 0, 0.0, 0});
      continue;
    }
    // The same filtered cost goes into the entry and the total, which keeps the two in agreement.
    const double usd = finite_cost(a.cost_usd);
    cost.attempts.push_back({a.provider, a.model, true, a.tokens_in, a.tokens_out, usd, a.latency_ms});
    cost.total_cost_usd += usd;
    cost.total_tokens_in += a.tokens_in;
    cost.total_tokens_out += a.tokens_out;
  }
  return cost;
}

// Takes the latest attempt that really ran: after a failure, a success and a skip, it names the
// success. The prompt version is filled only for a success; with no attempt, or only skipped ones,
// the identity stays at its defaults.
LlmIdentity llm_identity_from_attempts(const std::vector<CleanupAttempt>& attempts) {
  for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
    if (it->status == CleanupAttempt::Status::Skipped) continue;
    LlmIdentity id{it->provider, it->model, std::nullopt};
    if (it->status == CleanupAttempt::Status::Succeeded) id.prompt_version = it->prompt_version;
    return id;
  }
  return {};
}

void log_store_insert_swallowed(std::string_view trace_id, std::string_view reason) {
  log::warn(kPipelineTarget,
            "trace store insert failed; dictation text not persisted to history (fail-open, "
            "docs/rules/architecture.md A-Failure -- the trace and resolved injection outcome are unaffected)",
            {{"trace_id", trace_id}, {"reason", reason}});
}

FinishedDictation timed_out_dictation(const DictationContext& context, uint64_t audio_ms, uint64_t timeout_secs,
                                      std::optional<NormalizedText> normalized,
                                      std::optional<asr::EngineDescriptor> descriptor) {
  log::error(kPipelineTarget,
             "cleanup watchdog fired: dictation exceeded the cleanup-stage budget (F-18 watch_async); preserving "
             "the normalized transcript, if one exists",
             {{"trace_id", context.trace_id}, {"timeout_secs", timeout_secs}});
  return time_out_trace(context, audio_ms, std::move(normalized), std::move(descriptor));
}

// Differs from the watchdog timeout only in what it logs. The trace says "cleanup" as the failed
// stage in both cases, and the caller adds the more exact `cleanup_failure` reason.
FinishedDictation readiness_timed_out_dictation(const DictationContext& context, uint64_t audio_ms, uint64_t waited_ms,
                                                std::optional<NormalizedText> normalized,
                                                std::optional<asr::EngineDescriptor> descriptor) {
  log::error(kPipelineTarget,
             "local model server was still starting when this dictation's readiness budget, or the start's own "
             "cap, ran out; preserving the normalized transcript",
             {{"trace_id", context.trace_id}, {"waited_ms", waited_ms}});
  return time_out_trace(context, audio_ms, std::move(normalized), std::move(descriptor));
}

// Both texts stay empty and the engine is unknown, since the attempt ended before there was
// anything to keep. No peak memory figure is recorded either.
FinishedDictation stage_unavailable_dictation(const DictationContext& context, std::string_view stage,
                                              std::string_view error, uint64_t audio_ms,
                                              std::optional<uint32_t> sample_rate_hz) {
  log::error(kPipelineTarget, "dictation failed before it could be finished; no text was produced for this attempt",
             {{"trace_id", context.trace_id}, {"stage", stage}, {"message", error}});
  FinishedDictation out;
  out.trace = DictationTrace::skeleton(context, detect_machine_info(context.os_name), audio_ms, std::nullopt);
  out.trace.failed_stage = std::string(stage);
  out.trace.failure = failure_report(context, stage, error, EngineInfo::unknown(), audio_ms, sample_rate_hz);
  return out;
}

// `in` is taken by value so that it lives in the coroutine's frame; `ctx` and `result` refer into
// it and are still used after the wait for cleanup.
rt::Task<FinishedDictation> finish_dictation_inner(FinishInputs in) {
  const auto& ctx = in.context;
  auto& result = in.recognition;
  MachineInfo machine = detect_machine_info(ctx.os_name);
  const auto rss = process_rss_peak_mb();

  switch (result.kind) {
    case AsrStageKind::FailedModelOnly:
    case AsrStageKind::FailedWithEngine: {
      EngineInfo engine;
      // A failure said to have an engine but carrying no descriptor is handled like a failed load,
      // so the descriptor is not read when empty.
      if (result.kind == AsrStageKind::FailedModelOnly || !result.descriptor) {
        log::error(kPipelineTarget, "asr failed before an engine identity was available",
                   {{"trace_id", ctx.trace_id}, {"message", result.error}, {"requested_model_id", result.model_id}});
        engine = engine_info_for_load_failed(result.model_id);
      } else {
        log::error(kPipelineTarget, "asr transcription failed",
                   {{"trace_id", ctx.trace_id}, {"message", result.error}});
        engine = engine_info_of(*result.descriptor);
      }
      // Two lengths go in: the one from recognition becomes the trace's captured time, the one
      // from the inputs goes into the failure report.
      co_return failed(ctx, std::move(machine), result.audio_ms, rss, std::move(engine), "asr", result.error,
                       in.audio_ms);
    }
    // Silence is an outcome, not a failure: no failed stage or report is set, and neither the
    // normaliser nor cleanup runs.
    case AsrStageKind::Empty: {
      FinishedDictation out;
      out.trace = DictationTrace::skeleton(ctx, std::move(machine), result.audio_ms, rss);
      out.trace.engine =
          result.descriptor ? engine_info_of(*result.descriptor) : engine_info_for_load_failed(result.model_id);
      out.trace.timings_ms.asr = result.recognition_ms;
      out.trace.outcome = DictationOutcome::NoSpeech;
      co_return out;
    }
    case AsrStageKind::Completed: break;
  }

  const EngineInfo asr_engine =
      result.descriptor ? engine_info_of(*result.descriptor) : engine_info_for_load_failed(result.model_id);
  // Copied, not moved, because the normaliser may still read `result.text` on the next line.
  std::string raw_text = result.text;
  // A result prepared earlier is used as it is. `in.normalizer` is touched only without one, so
  // the caller has to supply one of the two.
  normalize::NormalizeOutcome normalized = in.normalized ? std::move(*in.normalized) : in.normalizer->run(result.text);

  if (normalized.degraded) {
    log::error(kPipelineTarget,
               "normalize stage panicked; failing the dictation (docs/rules/architecture.md A-Failure -- no silent "
               "un-normalized substitution)",
               {{"trace_id", ctx.trace_id}});
    // The raw text goes along with the failure, while `cleaned_text` stays empty so that no
    // unnormalised text passes for a finished one.
    co_return failed(ctx, std::move(machine), result.audio_ms, rss, asr_engine, "normalize", "normalize stage panicked",
                     in.audio_ms, std::move(raw_text));
  }

  uint64_t normalize_ms = whole_ms(normalized.elapsed);
  NormalizeInfo norm{normalized.edits, 0, 0, false, normalized.silent_skips};

  const auto cleanup_start = in.now();
  auto cleanup_task = in.cleanup->run(CleanupInput{normalized.text, ctx.trace_id});
  CleanupOutcome cleaned = co_await std::move(cleanup_task);
  // Covers the whole wait, including any time the local model needed to start, and so also serves
  // as `waited_ms` below.
  const uint64_t cleanup_ms = ms_between(cleanup_start, in.now());

  std::optional<std::string> cleanup_failure;
  // Only a ready timeout ends the dictation here, with the normalised text as its result. Other
  // local failures are noted in the trace, and the text that cleanup returned is still used.
  if (auto failure = local_failure_of(cleaned.attempts)) {
    if (*failure == LocalRuntimeFailure::ReadyTimeout) {
      // `raw_text` and `normalized` are moved away here, which is fine only because this branch
      // returns at once.
      auto out = readiness_timed_out_dictation(
          ctx, in.audio_ms, cleanup_ms, NormalizedText{std::move(raw_text), std::move(normalized)}, result.descriptor);
      out.trace.cleanup_failure = std::string(reason_code(*failure));
      co_return out;
    }
    cleanup_failure = std::string(reason_code(*failure));
  }

  const LlmIdentity identity = llm_identity_from_attempts(cleaned.attempts);
  CostInfo cost = cost_info_from_attempts(cleaned.attempts);
  FinishedDictation out;
  if (cleaned.skipped) {
    out.degraded_reason = cleaned.skipped;
    log::warn(kPipelineTarget, "cleanup degraded", {{"trace_id", ctx.trace_id}, {"note", *cleaned.skipped}});
  }
  // Set if any attempt was skipped, even when a later one succeeded. It is separate from
  // `cleaned.skipped`, which fills the degraded reason.
  std::optional<std::string> cleanup_skipped;
  for (const auto& a : cleaned.attempts)
    if (a.status == CleanupAttempt::Status::Skipped) cleanup_skipped = "model_arriving";

  std::string cleaned_text = std::move(cleaned.text);
  if (!normalized.spans.empty()) {
    const auto reassert_start = in.now();
    auto reasserted = normalize::reassert(cleaned_text, normalized.spans);
    // Re-assertion is charged to normalisation, not cleanup. Each part is rounded down by itself,
    // so 1.6 ms plus 1.6 ms is reported as 2.
    normalize_ms += ms_between(reassert_start, in.now());
    norm.reasserted = static_cast<uint32_t>(reasserted.restored.size());
    norm.unrestorable = static_cast<uint32_t>(reasserted.unrestorable.size());
    if (norm.reasserted != 0 || norm.unrestorable != 0) {
      // Holds views of the kinds inside `reasserted`, which outlives the log call that uses them.
      std::vector<std::string_view> rules;
      for (const auto& r : reasserted.restored) rules.push_back(r.kind);
      for (const auto& s : reasserted.unrestorable) rules.push_back(s.kind);
      log::warn(kPipelineTarget, "cleanup altered normalized spans; re-assertion applied",
                {{"trace_id", ctx.trace_id},
                 {"restored", norm.reasserted},
                 {"unrestorable", norm.unrestorable},
                 {"rules", log::FieldValue::raw(quoted_list(rules))}});
    }
    // The text is taken over even when both counts are zero; the condition above decides only
    // whether to log.
    cleaned_text = std::move(reasserted.text);
  }

  auto& trace = out.trace;
  // Replaces the whole trace, so it has to come before the fields filled in below.
  trace = DictationTrace::skeleton(ctx, std::move(machine), result.audio_ms, rss);
  trace.engine = asr_engine;
  // Overrides only the engine name; model and backend still come from the descriptor or the
  // requested model.
  if (result.identity) trace.engine.asr = result.identity->engine;
  trace.engine.llm_provider = identity.provider;
  trace.engine.llm_model = identity.model;
  trace.engine.prompt_version = identity.prompt_version;
  trace.outcome = DictationOutcome::CleanupOnly;
  trace.timings_ms.asr = result.recognition_ms;
  trace.timings_ms.normalize = normalize_ms;
  trace.timings_ms.cleanup = cleanup_ms;
  // Counted after re-assertion, so the figures describe the text that is handed on, not the raw
  // transcript.
  trace.words_dictated = word_count(cleaned_text);
  trace.chars_dictated = char_count_u32(cleaned_text);
  trace.normalize = norm;
  trace.cost = std::move(cost);
  trace.cleanup_skipped = std::move(cleanup_skipped);
  trace.cleanup_failure = std::move(cleanup_failure);
  if (result.descriptor) {
    const auto& d = *result.descriptor;
    trace.asr_placement =
        copy_placement(asr::ModelPlacement::for_streaming_model(d.model_id, d.backend, d.model_size_mib, d.load_ms));
  }
  trace.cleanup_placement = cleaned.placement;
  out.raw_text = std::move(raw_text);
  out.cleaned_text = std::move(cleaned_text);
  co_return out;
}

}  // namespace dravo::pipeline_runner
