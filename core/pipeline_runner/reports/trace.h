// DictationTrace: the content-free record of one dictation attempt (engines, audio
// facts, stage timings, clean-up cost, outcome and failure), with its sub-records.
//
// Plain values: built by the pipeline, moved between tasks, copied whole. The JSON
// form (trace_json.h) is the history record's "trace" and the log sink's payload.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/pipeline_runner/reports/neighbour_services.h"

namespace dravo::pipeline_runner {

// Enumerations; the numeric value is the one-byte code, the order of declaration.
enum class DictationOutcome : uint8_t { Pasted, ClipboardFallback, Failed, CleanupOnly, NoSpeech };
enum class AsrStrategy : uint8_t { Streaming, Segmented, WholeClip };
enum class AsrFallbackReason : uint8_t {
  ConsumerSpawnFailed,
  EngineUnavailable,
  VadFailed,
  AsrFailed,
  TapGap,
  FinalizeFailed,
  ConsumerPanicked,
  IdentityUnavailable,
  EmptyResult
};
enum class RecordingTrigger : uint8_t { Chord, Hold };
enum class AutoStopReason : uint8_t { Silence, NoSignal };
enum class ClipboardFallbackCause : uint8_t { AccessibilityOff, PasteKeystrokeFailed, TimedOut };
// After a paste keystroke: whether the target asked for the text before the restore.
enum class PasteCheck : uint8_t { TargetAsked, TargetNeverAsked };
enum class VadDecision : uint8_t { Trimmed, Silence, Dropped, Degraded };
enum class LocalProfile : uint8_t { Low, Base, Gpu };

// Where the audio came from: the live microphone or a replayed corpus.
struct AudioSource {
  struct Mic {
    bool operator==(const Mic&) const = default;
  };
  struct Replay {
    std::string corpus_id;  // never empty
    bool operator==(const Replay&) const = default;
  };
  std::variant<Mic, Replay> value = Mic{};

  static AudioSource mic() { return {}; }
  static AudioSource replay(std::string corpus_id) { return {Replay{std::move(corpus_id)}}; }
  std::string to_text() const;  // "mic" or "replay:<corpus-id>"
  // Fails with the must-be or empty-corpus-id sentence.
  static Result<AudioSource, std::string> from_text(std::string_view text);
  bool operator==(const AudioSource&) const = default;
};

struct MachineInfo {
  std::string os;
  std::optional<std::string> chip;
  std::optional<uint32_t> ram_gb;
  std::optional<std::string> gpu;
  std::optional<std::string> os_version;
  bool operator==(const MachineInfo&) const = default;
};

struct EngineInfo {
  std::string asr;
  std::string asr_model;
  std::string asr_backend;
  std::optional<std::string> vad;
  std::optional<std::string> llm_provider;
  std::optional<std::string> llm_model;
  std::optional<std::string> prompt_version;
  std::optional<LocalProfile> local_profile;

  static EngineInfo unknown();  // "unknown" engine, model and backend
  bool operator==(const EngineInfo&) const = default;
};

struct AudioInfo {
  uint64_t duration_ms = 0;
  AudioSource source;
  std::optional<float> rms_dbfs;
  std::optional<float> peak_dbfs;
  std::optional<float> noise_floor_dbfs;
  std::optional<float> noise_floor_drop_db;
  std::optional<std::string> input_device;
  std::optional<uint32_t> ring_overruns;
  bool device_lost = false;
  bool denoise_flush_lost = false;
  bool device_pinned = false;
  bool device_rebound_by_name = false;
  bool device_fell_back = false;
  std::optional<uint8_t> input_rank;
  std::optional<InputTransport> input_transport;
  bool operator==(const AudioInfo&) const = default;
};

struct CaptureBreakdownMs {
  uint64_t ring_wait = 0, downmix = 0, high_pass = 0, resample = 0, denoise = 0, fan_out = 0;
  bool operator==(const CaptureBreakdownMs&) const = default;
};

struct TimingsMs {
  std::optional<uint64_t> hotkey, capture, vad_trim, asr, normalize, cleanup, inject, e2e, denoise_compute, denoise;
  std::optional<CaptureBreakdownMs> capture_breakdown;
  std::optional<uint64_t> capture_open;
  bool operator==(const TimingsMs&) const = default;
};

struct QualityInfo {
  std::optional<float> wer, edit_ratio, judge_score;
  bool operator==(const QualityInfo&) const = default;
};

struct NormalizeInfo {
  uint32_t edits = 0, reasserted = 0, unrestorable = 0;
  bool degraded = false;
  uint32_t silent_skips = 0;
  bool operator==(const NormalizeInfo&) const = default;
};

struct MergeDecisionCounts {
  uint32_t accepted = 0, accepted_on_retry = 0, rejected_value_dropped = 0, rejected_no_improvement = 0,
           rejected_runaway = 0, rejected_empty_decode = 0;
  bool operator==(const MergeDecisionCounts&) const = default;
};

struct CleanupAttemptCost {
  std::string provider;
  std::string model;
  bool success = false;
  uint32_t tokens_in = 0, tokens_out = 0;
  double cost_usd = 0.0;
  uint64_t latency_ms = 0;
  bool operator==(const CleanupAttemptCost&) const = default;
};

struct CostInfo {
  std::vector<CleanupAttemptCost> attempts;
  double total_cost_usd = 0.0;
  uint32_t total_tokens_in = 0, total_tokens_out = 0;
  bool operator==(const CostInfo&) const = default;
};

struct StageFailureReport {
  std::string stage;
  std::string error;  // path segments redacted
  EngineInfo engine;
  std::optional<uint64_t> audio_duration_ms;
  std::optional<uint32_t> sample_rate_hz;
  std::optional<uint32_t> chunk_count;
  std::optional<std::string> device;
  std::string os;
  bool operator==(const StageFailureReport&) const = default;
};

// The failure report exactly as stored, before its error text is redacted.
struct StageFailureReportWire {
  StageFailureReport fields;
};
StageFailureReport from_wire(StageFailureReportWire wire);

// The per-dictation facts the trace builders take.
struct DictationContext {
  std::optional<uint64_t> hotkey_ms;
  std::string trace_id;
  std::string build;
  std::string os_name;
  std::optional<std::string> input_device;
  AudioSource source;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::optional<uint8_t> asr_strategy;  // AsrStrategy code
  std::optional<uint8_t> trigger;       // RecordingTrigger code
};

struct DictationTrace {
  std::string event = "dictation_complete";
  std::string trace_id;
  std::string build;
  MachineInfo machine;
  EngineInfo engine;
  AudioInfo audio;
  TimingsMs timings_ms;
  QualityInfo quality;
  DictationOutcome outcome = DictationOutcome::Failed;
  std::optional<std::string> failed_stage;
  std::optional<AsrStrategy> asr_strategy;
  std::optional<AsrFallbackReason> asr_fallback_reason;
  std::optional<RecordingTrigger> trigger;
  std::optional<AutoStopReason> auto_stop;
  std::optional<ClipboardFallbackCause> clipboard_fallback_cause;
  std::optional<PasteCheck> paste_check;  // set when the paste keystroke was sent
  std::optional<VadDecision> vad_decision;
  CostInfo cost;
  uint32_t words_dictated = 0;
  uint32_t chars_dictated = 0;
  std::optional<uint32_t> process_rss_peak_mb;
  bool segmented = false;
  uint32_t segment_count = 0;
  MergeDecisionCounts merge_decisions;
  bool delivered_runaway = false;
  NormalizeInfo normalize;
  std::optional<StageFailureReport> failure;
  std::optional<ModelPlacement> asr_placement;
  std::optional<ModelPlacement> cleanup_placement;
  std::optional<std::string> cleanup_skipped;
  std::optional<std::string> cleanup_failure;

  // A new record: outcome "failed", engine unknown, facts from the context.
  static DictationTrace skeleton(const DictationContext& context, MachineInfo machine, uint64_t captured_ms,
                                 std::optional<uint32_t> process_rss_peak_mb);
  bool operator==(const DictationTrace&) const = default;
};

// Measurements enter a trace through these: a NaN or infinite reading is "not
// measured", so a silent capture (-inf dBFS) never makes the trace unwritable.
std::optional<float> finite_level(std::optional<float> value);
// Money values are finite; a non-finite cost counts as 0.
double finite_cost(double value);

// Every spelling of enumeration E, indexed by its one-byte code (trace.cpp holds the
// tables; the JSON codecs of enum_spellings.h read them).
template <typename E>
std::span<const std::string_view> spellings_of();

// Spellings of the enumerations, exactly as written in JSON.
std::string_view spelling(DictationOutcome v);
std::string_view spelling(AsrStrategy v);
std::string_view spelling(AsrFallbackReason v);
std::string_view spelling(RecordingTrigger v);
std::string_view spelling(AutoStopReason v);
std::string_view spelling(ClipboardFallbackCause v);
std::string_view spelling(PasteCheck v);
std::string_view spelling(VadDecision v);
std::string_view spelling(LocalProfile v);
std::string_view spelling(InputTransport v);

}  // namespace dravo::pipeline_runner
