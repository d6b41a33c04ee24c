/*
 * Writes a dictation trace as compact JSON and reads it back. One table per record lists its keys
 * in written order; the table is a generic lambda, so the writer, the tree reader, the cursor
 * reader and the compact reader share it and a new key reaches them together. Nested records go
 * through the hooks that the macros define for their types. A write first looks for NaN or
 * infinite measurements and stops with a sentence naming the field. The failure report is the
 * exception among the records: it is written as it stands and redacted on the way in.
 */
#include "core/pipeline_runner/reports/trace_json.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/base/json_record.h"
#include "core/pipeline_runner/reports/compact_json.h"
#include "core/pipeline_runner/reports/enum_spellings.h"
#include "core/pipeline_runner/reports/redact.h"

namespace dravo::pipeline_runner {

using json::Tag;
using json::Value;
using json::Writer;

// A source is a plain JSON string, such as "mic" or "replay:c1", not an object.
void encode_json(Writer& w, const AudioSource& v) { w.value(v.to_text()); }
namespace {
// The source a read text names; false (and `out` untouched) for any other text.
bool source_from(std::string_view text, AudioSource& out) {
  // The error text of from_text() is dropped here. A false result makes the direct reader give up,
  // and decode_json() below then meets the same text and reports it.
  auto source = AudioSource::from_text(text);
  if (!source) return false;
  out = std::move(*source);
  return true;
}
}  // namespace
bool read_json(json::Cursor& c, AudioSource& out) {
  std::string_view text;
  return c.text(text) && source_from(text, out);
}
bool read_compact(compact::Reader& r, AudioSource& out) {
  std::string_view text;
  return r.text(text) && source_from(text, out);
}
// The slow path, and the one that explains a refusal: it keeps the sentence from from_text() and
// adds the position of the value, so that the final error ends with a line and a column.
json::Result<AudioSource> decode_json(const Value& v, Tag<AudioSource>) {
  auto text = json::decode<std::string>(v);
  if (!text) return Err(std::move(text.error()));
  auto source = AudioSource::from_text(*text);
  if (!source) return Err(json::custom(std::move(source.error()), json::error_position(v)));
  return std::move(*source);
}

// ---------------------------------------------------------------------------------
// Sub-records

namespace {

// Money is written finite: a non-finite cost has no readable form, so it counts as 0.
struct FiniteCost {
  // The cost is made finite before the writer sees it, so the NonFinite::Refuse option in
  // trace_to_json() does not fail the trace over it. A NaN total comes out as 0.0.
  static void encode(Writer& w, double v) { w.value(finite_cost(v)); }
  static json::Result<double> decode(const Value& v) { return json::decode<double>(v); }
  static bool read(json::Cursor& c, double& out) { return json::read_from(c, out); }
  static bool read_compact(compact::Reader& r, double& out) { return r.value(out); }
};
constexpr FiniteCost kFiniteCost{};

// The record is taken as auto&, since the table serves the const report when writing and the
// report or the inner fields of the stored form when reading.
constexpr auto kFailureFields = [](auto& r, auto& f) {
  f.required("stage", r.stage);
  f.required("error", r.error);
  f.required("engine", r.engine);
  f.optional("audio_duration_ms", r.audio_duration_ms);
  f.optional("sample_rate_hz", r.sample_rate_hz);
  f.optional("chunk_count", r.chunk_count);
  f.optional("device", r.device);
  f.required("os", r.os);
};

// The stored failure report is redacted on every read, whatever was stored.
struct RedactedFailure {
  static void encode(Writer& w, const StageFailureReport& v) { json::encode(w, v); }
  // Decodes to the stored form first, so the only way to a StageFailureReport here leads through
  // from_wire() and its redaction.
  static json::Result<StageFailureReport> decode(const Value& v) {
    auto wire = json::decode<StageFailureReportWire>(v);
    if (!wire) return Err(std::move(wire.error()));
    return from_wire(std::move(*wire));
  }
  static bool read(json::Cursor& c, StageFailureReport& out) {
    // Read into a local, so `out` is untouched when the text is declined.
    StageFailureReportWire wire;
    if (!json::read_fields(c, wire.fields, kFailureFields)) return false;
    out = from_wire(std::move(wire));
    return true;
  }
  // Defined below the compact hooks, because the report holds an EngineInfo that is read through
  // one of them.
  static bool read_compact(compact::Reader& r, StageFailureReport& out);
};
constexpr RedactedFailure kRedactedFailure{};

// The call chooses how a missing value is treated. A required key must be present. An optional one
// is written as null when unset and may be absent on read. A left_out one loses its key when
// unset, though a null is still read as unset. A defaulted one keeps the member's initial value
// when the key is absent. Changing the kind of a key changes the written text or what can be read.
constexpr auto kMachineFields = [](auto& m, auto& f) {
  f.required("os", m.os);
  f.optional("chip", m.chip);
  f.optional("ram_gb", m.ram_gb);
  f.optional("gpu", m.gpu);
  f.left_out("os_version", m.os_version);
};

constexpr auto kEngineFields = [](auto& e, auto& f) {
  f.required("asr", e.asr);
  f.required("asr_model", e.asr_model);
  f.required("asr_backend", e.asr_backend);
  f.optional("vad", e.vad);
  f.optional("llm_provider", e.llm_provider);
  f.optional("llm_model", e.llm_model);
  f.optional("prompt_version", e.prompt_version);
  f.left_out("local_profile", e.local_profile);
};

// The four levels are also listed in non_finite_measurement(). A new float level needs an entry
// there too, or a NaN in it would be refused by the writer and not by the sentence that names the
// field.
constexpr auto kAudioFields = [](auto& a, auto& f) {
  f.required("duration_ms", a.duration_ms);
  f.required("source", a.source);
  f.optional("rms_dbfs", a.rms_dbfs);
  f.optional("peak_dbfs", a.peak_dbfs);
  f.optional("noise_floor_dbfs", a.noise_floor_dbfs);
  f.optional("noise_floor_drop_db", a.noise_floor_drop_db);
  f.optional("input_device", a.input_device);
  f.optional("ring_overruns", a.ring_overruns);
  f.defaulted("device_lost", a.device_lost);
  f.defaulted("denoise_flush_lost", a.denoise_flush_lost);
  f.defaulted("device_pinned", a.device_pinned);
  f.defaulted("device_rebound_by_name", a.device_rebound_by_name);
  f.defaulted("device_fell_back", a.device_fell_back);
  f.optional("input_rank", a.input_rank);
  f.optional("input_transport", a.input_transport);
};

// A partial breakdown is valid: {"ring_wait":9} reads as 9 followed by five zeros.
constexpr auto kCaptureBreakdownFields = [](auto& b, auto& f) {
  f.defaulted("ring_wait", b.ring_wait);
  f.defaulted("downmix", b.downmix);
  f.defaulted("high_pass", b.high_pass);
  f.defaulted("resample", b.resample);
  f.defaulted("denoise", b.denoise);
  f.defaulted("fan_out", b.fan_out);
};

// Nothing is required, so "timings_ms":{} reads as a record with no stage measured. An unset stage
// stays distinct from one that took 0 ms.
constexpr auto kTimingsFields = [](auto& t, auto& f) {
  f.optional("hotkey", t.hotkey);
  f.optional("capture", t.capture);
  f.optional("vad_trim", t.vad_trim);
  f.optional("asr", t.asr);
  f.optional("normalize", t.normalize);
  f.optional("cleanup", t.cleanup);
  f.optional("inject", t.inject);
  f.optional("e2e", t.e2e);
  f.optional("denoise_compute", t.denoise_compute);
  f.optional("denoise", t.denoise);
  f.optional("capture_breakdown", t.capture_breakdown);
  f.optional("capture_open", t.capture_open);
};

constexpr auto kQualityFields = [](auto& q, auto& f) {
  f.optional("wer", q.wer);
  f.optional("edit_ratio", q.edit_ratio);
  f.optional("judge_score", q.judge_score);
};

constexpr auto kNormalizeFields = [](auto& n, auto& f) {
  f.defaulted("edits", n.edits);
  f.defaulted("reasserted", n.reasserted);
  f.defaulted("unrestorable", n.unrestorable);
  f.defaulted("degraded", n.degraded);
  f.defaulted("silent_skips", n.silent_skips);
};

constexpr auto kMergeFields = [](auto& m, auto& f) {
  f.defaulted("accepted", m.accepted);
  f.defaulted("accepted_on_retry", m.accepted_on_retry);
  f.defaulted("rejected_value_dropped", m.rejected_value_dropped);
  f.defaulted("rejected_no_improvement", m.rejected_no_improvement);
  f.defaulted("rejected_runaway", m.rejected_runaway);
  f.defaulted("rejected_empty_decode", m.rejected_empty_decode);
};

// Attempts are strict: one without latency_ms makes the whole trace unreadable, not just that
// attempt.
constexpr auto kAttemptFields = [](auto& c, auto& f) {
  f.required("provider", c.provider);
  f.required("model", c.model);
  f.required("success", c.success);
  f.required("tokens_in", c.tokens_in);
  f.required("tokens_out", c.tokens_out);
  f.required("cost_usd", c.cost_usd, kFiniteCost);
  f.required("latency_ms", c.latency_ms);
};

// Totals are taken as stored and not added up from the attempts, so a record with attempts alone
// reads with totals at their defaults.
constexpr auto kCostFields = [](auto& c, auto& f) {
  f.defaulted("attempts", c.attempts);
  f.defaulted("total_cost_usd", c.total_cost_usd, kFiniteCost);
  f.defaulted("total_tokens_in", c.total_tokens_in);
  f.defaulted("total_tokens_out", c.total_tokens_out);
};

}  // namespace

// The quoted name is what type errors show, as in "invalid type: null, expected struct
// QualityInfo".
DRAVO_RECORD_CODEC(MachineInfo, "MachineInfo", kMachineFields)
DRAVO_RECORD_CODEC(EngineInfo, "EngineInfo", kEngineFields)
DRAVO_RECORD_CODEC(AudioInfo, "AudioInfo", kAudioFields)
DRAVO_RECORD_CODEC(CaptureBreakdownMs, "CaptureBreakdownMs", kCaptureBreakdownFields)
DRAVO_RECORD_CODEC(TimingsMs, "TimingsMs", kTimingsFields)
DRAVO_RECORD_CODEC(QualityInfo, "QualityInfo", kQualityFields)
DRAVO_RECORD_CODEC(NormalizeInfo, "NormalizeInfo", kNormalizeFields)
DRAVO_RECORD_CODEC(MergeDecisionCounts, "MergeDecisionCounts", kMergeFields)
DRAVO_RECORD_CODEC(CleanupAttemptCost, "CleanupAttemptCost", kAttemptFields)
DRAVO_RECORD_CODEC(CostInfo, "CostInfo", kCostFields)

// The compact reader's hooks, from the same tables.
#define DRAVO_COMPACT_HOOK(T, FIELDS)                                       \
  bool read_compact(::dravo::pipeline_runner::compact::Reader& r, T& out) { \
    return ::dravo::pipeline_runner::compact::read_fields(r, out, FIELDS);  \
  }
DRAVO_COMPACT_HOOK(MachineInfo, kMachineFields)
DRAVO_COMPACT_HOOK(EngineInfo, kEngineFields)
DRAVO_COMPACT_HOOK(AudioInfo, kAudioFields)
DRAVO_COMPACT_HOOK(CaptureBreakdownMs, kCaptureBreakdownFields)
DRAVO_COMPACT_HOOK(TimingsMs, kTimingsFields)
DRAVO_COMPACT_HOOK(QualityInfo, kQualityFields)
DRAVO_COMPACT_HOOK(NormalizeInfo, kNormalizeFields)
DRAVO_COMPACT_HOOK(MergeDecisionCounts, kMergeFields)
DRAVO_COMPACT_HOOK(CleanupAttemptCost, kAttemptFields)
DRAVO_COMPACT_HOOK(CostInfo, kCostFields)

bool RedactedFailure::read_compact(compact::Reader& r, StageFailureReport& out) {
  // Read in place, then redacted as from_wire() redacts the stored form (a text without a
  // path has nothing to redact).
  if (!compact::read_fields(r, out, kFailureFields)) return false;
  // The general reader reaches redaction without this test, so the two agree as long as
  // redact_path_segments() leaves a text without a slash unchanged. "paste failed" skips the call;
  // a text holding a file path takes it.
  if (out.error.find('/') != std::string::npos) out.error = redact_path_segments(out.error);
  return true;
}

// The report is written as it is and read as its stored form, redacted by the caller.
void encode_json(Writer& w, const StageFailureReport& v) { json::write_record(w, v, kFailureFields); }
// Reads the fields as a plain report and wraps them unredacted. Whoever decodes this type must
// pass the result through from_wire(), as RedactedFailure::decode() does.
json::Result<StageFailureReportWire> decode_json(const Value& v, Tag<StageFailureReportWire>) {
  auto r = json::read_record<StageFailureReport>(v, "StageFailureReportWire", kFailureFields);
  if (!r) return Err(std::move(r.error()));
  return StageFailureReportWire{std::move(*r)};
}

}  // namespace dravo::pipeline_runner

namespace dravo::asr {

using json::Tag;
using json::Value;
using json::Writer;

namespace {
// A model on the CPU has no device figures, so those keys are optional and come out as null, while
// load_ms must be there.
constexpr auto kPlacementFields = [](auto& p, auto& f) {
  f.required("model_id", p.model_id);
  f.required("backend", p.backend);
  f.optional("device", p.device);
  f.required("load_ms", p.load_ms);
  f.optional("device_bytes_mib", p.device_bytes_mib);
  f.optional("ram_bytes_mib", p.ram_bytes_mib);
  f.optional("layers_offloaded", p.layers_offloaded);
  f.optional("device_free_before_mib", p.device_free_before_mib);
};
}  // namespace

// Both macros define their functions in the namespace where they are expanded, so the placement's
// hooks land in dravo::asr. The compact one spells its names from ::dravo, which lets it work
// outside pipeline_runner.
DRAVO_RECORD_CODEC(ModelPlacement, "ModelPlacement", kPlacementFields)
DRAVO_COMPACT_HOOK(ModelPlacement, kPlacementFields)

}  // namespace dravo::asr

namespace dravo::pipeline_runner {

// ---------------------------------------------------------------------------------
// The trace

namespace {
// The order of these calls is the order of the written keys. The compact reader declines a text
// whose members come in another order, so moving a line sends records written before the move to
// the general reader, and it breaks the golden files.
constexpr auto kTraceFields = [](auto& t, auto& f) {
  f.required("event", t.event);
  f.required("trace_id", t.trace_id);
  f.required("build", t.build);
  f.required("machine", t.machine);
  f.required("engine", t.engine);
  f.required("audio", t.audio);
  f.required("timings_ms", t.timings_ms);
  f.required("quality", t.quality);
  f.required("outcome", t.outcome);
  f.optional("failed_stage", t.failed_stage);
  // These keys vanish when unset, unlike vad_decision or failed_stage, which are written as null.
  f.left_out("asr_strategy", t.asr_strategy);
  f.left_out("asr_fallback_reason", t.asr_fallback_reason);
  f.left_out("trigger", t.trigger);
  f.left_out("auto_stop", t.auto_stop);
  f.left_out("clipboard_fallback_cause", t.clipboard_fallback_cause);
  f.left_out("paste_check", t.paste_check);
  f.optional("vad_decision", t.vad_decision);
  // A record without the cost, the counts or the merge decisions still reads, with those members
  // at their defaults.
  f.defaulted("cost", t.cost);
  f.defaulted("words_dictated", t.words_dictated);
  f.defaulted("chars_dictated", t.chars_dictated);
  f.optional("process_rss_peak_mb", t.process_rss_peak_mb);
  f.defaulted("segmented", t.segmented);
  f.defaulted("segment_count", t.segment_count);
  f.defaulted("merge_decisions", t.merge_decisions);
  f.defaulted("delivered_runaway", t.delivered_runaway);
  f.defaulted("normalize", t.normalize);
  // The codec named here is what puts redaction on the three read paths; without it the report
  // would have to be read through its own type.
  f.optional("failure", t.failure, kRedactedFailure);
  f.optional("asr_placement", t.asr_placement);
  f.optional("cleanup_placement", t.cleanup_placement);
  f.left_out("cleanup_skipped", t.cleanup_skipped);
  f.left_out("cleanup_failure", t.cleanup_failure);
};
}  // namespace

DRAVO_RECORD_CODEC(DictationTrace, "DictationTrace", kTraceFields)
DRAVO_COMPACT_HOOK(DictationTrace, kTraceFields)
#undef DRAVO_COMPACT_HOOK

namespace {

// Expects a NaN or an infinity; a finite 1.5 would come out as "inf". NaN is tested first because
// it compares false with 0 and would otherwise be called "-inf".
std::string float_debug(float f) {
  if (std::isnan(f)) return "NaN";
  return f > 0 ? "inf" : "-inf";
}

// Returns the sentence for the first bad field in array order. The pointers reach into the
// caller's trace, so nothing is copied. An unset measurement passes, since unset is the proper way
// to say that it was not taken.
template <size_t N>
std::optional<std::string> first_non_finite(
    std::string_view record, std::string_view kind,
    const std::array<std::pair<std::string_view, const std::optional<float>*>, N>& fields) {
  for (const auto& [key, value] : fields) {
    if (*value && !std::isfinite(**value)) {
      return fmt::format(
          "{}.{} is not finite ({}) -- refusing to serialize; a non-finite {} measurement "
          "indicates a broken measurement upstream: a measurement that was not taken is "
          "written as none, never as NaN or infinity",
          record, key, float_debug(**value), kind);
    }
  }
  return std::nullopt;
}

}  // namespace

// Audio levels come before quality, so a trace with faults in both names the audio one. Costs are
// not looked at, as FiniteCost settles them during the write.
std::optional<std::string> non_finite_measurement(const DictationTrace& t) {
  const auto& a = t.audio;
  // The count has to match the entries. A larger one would leave null pointers at the end of the
  // array for the loop to dereference; a smaller one does not compile.
  if (auto e = first_non_finite<4>("AudioInfo", "noise-level",
                                   {{{"rms_dbfs", &a.rms_dbfs},
                                     {"peak_dbfs", &a.peak_dbfs},
                                     {"noise_floor_dbfs", &a.noise_floor_dbfs},
                                     {"noise_floor_drop_db", &a.noise_floor_drop_db}}}))
    return e;
  const auto& q = t.quality;
  return first_non_finite<3>("QualityInfo", "quality",
                             {{{"wer", &q.wer}, {"edit_ratio", &q.edit_ratio}, {"judge_score", &q.judge_score}}});
}

Result<std::string, std::string> trace_to_json(const DictationTrace& trace) {
  // Has to come before the write, so that the caller gets the sentence with the field's name.
  // Refuse below stays as a second barrier for numbers that this check does not cover.
  if (auto refused = non_finite_measurement(trace)) return Err(std::move(*refused));
  auto text = json::write(trace, json::WriteOptions{json::Style::Compact, json::NonFinite::Refuse});
  if (!text) return Err(text.error().to_string());
  return std::move(*text);
}

// Reader errors are flattened to text here, position included, so callers cannot branch on an
// error kind.
Result<DictationTrace, std::string> trace_from_json(std::string_view text) {
  auto trace = json::from_text<DictationTrace>(text);
  if (!trace) return Err(trace.error().to_string());
  return std::move(*trace);
}

}  // namespace dravo::pipeline_runner
