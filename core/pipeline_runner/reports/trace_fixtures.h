// Traces for tests: a skeleton and a trace with every field set.
#pragma once

#include "core/pipeline_runner/reports/trace.h"

namespace dravo::pipeline_runner::testing {

// The context carries the strategy and the trigger as bare numbers. The skeleton turns 0 into
// AsrStrategy::Streaming and 1 into RecordingTrigger::Hold, which SkeletonFields checks. The start
// time is left at its default; a test that cares about e2e sets it.
inline DictationContext sample_context() {
  DictationContext c;
  c.hotkey_ms = 12;
  c.trace_id = "01J9ZQ4V6T8M2K7B3C5D1E0F9G";
  c.build = "2.10.4 (abc1234)";
  c.os_name = "linux";
  c.input_device = "USB Mic";
  c.source = AudioSource::mic();
  c.asr_strategy = 0;
  c.trigger = 1;
  return c;
}

inline MachineInfo sample_machine() {
  return MachineInfo{"linux", "AMD Ryzen 7 7840U", 32, "amdgpu (1002:15BF)", "12"};
}

// The skeleton with a fixed e2e, so that its JSON is stable.
inline DictationTrace skeleton_trace() {
  // The last argument is the peak memory; none here, so the key comes out as null in the golden
  // skeleton.
  DictationTrace t = DictationTrace::skeleton(sample_context(), sample_machine(), 3200, std::nullopt);
  t.timings_ms.e2e = 0;
  // sample_machine() sets a version, so it has to be cleared again for the JSON to lack the key.
  // The same goes for the strategy and the trigger, which the context filled in.
  t.machine.os_version.reset();
  t.asr_strategy.reset();
  t.trigger.reset();
  return t;
}

inline DictationTrace full_trace() {
  DictationTrace t = skeleton_trace();
  // Brings back the os_version that skeleton_trace() cleared.
  t.machine = sample_machine();
  t.engine = EngineInfo{"nemotron",   "nemotron-streaming-0.6b", "cpu", "silero-v5", "openai", "gpt-4.1-mini",
                        "cleanup/v4", LocalProfile::Base};
  auto& a = t.audio;
  a.source = AudioSource::replay("corpus-7");
  // The levels and quality values are exact in binary (23.5, 3.25, 0.125), so they survive the way
  // to text and back and can be compared with ==.
  a.rms_dbfs = -23.5f;
  a.peak_dbfs = -3.25f;
  a.noise_floor_dbfs = -61.0f;
  a.noise_floor_drop_db = 12.5f;
  a.ring_overruns = 2;
  a.device_lost = true;
  a.denoise_flush_lost = true;
  a.device_pinned = true;
  a.device_rebound_by_name = true;
  a.device_fell_back = true;
  a.input_rank = 1;
  a.input_transport = InputTransport::Usb;
  auto& tm = t.timings_ms;
  tm.vad_trim = 4;
  tm.asr = 180;
  tm.normalize = 2;
  tm.cleanup = 640;
  tm.inject = 35;
  tm.e2e = 910;
  tm.denoise_compute = 40;
  tm.denoise = 44;
  tm.capture_breakdown = CaptureBreakdownMs{7, 1, 2, 3, 40, 1};
  tm.capture_open = 85;
  t.quality = QualityInfo{0.125f, 0.5f, 0.875f};
  t.outcome = DictationOutcome::Pasted;
  t.failed_stage = "inject";
  t.asr_strategy = AsrStrategy::Segmented;
  t.asr_fallback_reason = AsrFallbackReason::TapGap;
  t.trigger = RecordingTrigger::Hold;
  t.auto_stop = AutoStopReason::NoSignal;
  t.clipboard_fallback_cause = ClipboardFallbackCause::TimedOut;
  t.paste_check = PasteCheck::TargetNeverAsked;
  t.vad_decision = VadDecision::Trimmed;
  // A failed attempt that cost nothing, then the one that worked. The totals below are set by hand
  // and equal the sums: 0 + 120 tokens in, 0 + 80 out, 0.0 + 0.00042 USD.
  t.cost.attempts = {CleanupAttemptCost{"openai", "gpt-4.1-mini", false, 0, 0, 0.0, 0},
                     CleanupAttemptCost{"openrouter", "gpt-4.1-mini", true, 120, 80, 0.00042, 610}};
  t.cost.total_cost_usd = 0.00042;
  t.cost.total_tokens_in = 120;
  t.cost.total_tokens_out = 80;
  t.words_dictated = 42;
  t.chars_dictated = 230;
  t.process_rss_peak_mb = 412;
  t.segmented = true;
  t.segment_count = 3;
  t.merge_decisions = MergeDecisionCounts{1, 2, 3, 4, 5, 6};
  t.delivered_runaway = true;
  t.normalize = NormalizeInfo{5, 1, 2, true, 3};
  // The error has no slash, so redaction on read leaves it alone and the trace equals itself after
  // a round trip.
  t.failure = StageFailureReport{"inject", "paste failed", EngineInfo::unknown(), 3200, 16000, 50, "USB Mic", "linux"};
  // Unset members here are written as null, while the cleanup placement below covers the same keys
  // with values.
  t.asr_placement = ModelPlacement{
      "nemotron-streaming-0.6b", "cpu", std::nullopt, 950, std::nullopt, 610, std::nullopt, std::nullopt};
  t.cleanup_placement =
      ModelPlacement{"qwen3-1.7b", "vulkan", "Radeon 780M", 2100, 1400, 300, std::make_pair(29u, 29u), 6000};
  t.cleanup_skipped = "model_arriving";
  t.cleanup_failure = "spawn_failed";
  return t;
}

}  // namespace dravo::pipeline_runner::testing
