/*
 * Turns a dictation trace into JSON text and back, with nested records handled by their own
 * encoders and decoders. A decoder hands each key to an ObjectReader and takes the outcome from
 * finish, so the calls between return nothing to check. The key strings stand separately in
 * encoder and decoder with nothing tying them together: a rename on one side still compiles but
 * breaks the round trip. Writing starts in trace_to_json, which refuses non-finite measurements
 * before any encoding; reading starts in trace_from_json and passes a stored failure report
 * through from_wire.
 */
#include "core/pipeline_runner/trace_json.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/pipeline_runner/enum_spellings.h"

namespace dravo::pipeline_runner {

using json::ObjectReader;
using json::Tag;
using json::Value;
using json::Writer;
using Presence = ObjectReader::Presence;

// The source is stored as a plain string, not an object, so whatever to_text produces must be
// accepted by from_text for a trace to be read back.
void encode_json(Writer& w, const AudioSource& v) { w.value(v.to_text()); }
json::Result<AudioSource> decode_json(const Value& v, Tag<AudioSource>) {
  auto text = json::decode<std::string>(v);
  if (!text) return Err(std::move(text.error()));
  auto source = AudioSource::from_text(*text);
  // from_text sees only the string and cannot say where it stood, so the position of the value is
  // added to its message here.
  if (!source) return Err(json::custom(std::move(source.error()), json::error_position(v)));
  return std::move(*source);
}

// ---------------------------------------------------------------------------------
// Sub-records

void encode_json(Writer& w, const MachineInfo& v) {
  w.begin_object();
  w.field("os", v.os).field("chip", v.chip).field("ram_gb", v.ram_gb).field("gpu", v.gpu);
  // os_version goes through the conditional field_if, while chip, ram_gb and gpu use field. The
  // decoder reads all four with optional, so it does not depend on which form the writer used.
  w.field_if("os_version", v.os_version);
  w.end_object();
}
json::Result<MachineInfo> decode_json(const Value& v, Tag<MachineInfo>) {
  ObjectReader r(v, "MachineInfo");
  MachineInfo m;
  r.required("os", m.os);
  r.optional("chip", m.chip);
  r.optional("ram_gb", m.ram_gb);
  r.optional("gpu", m.gpu);
  r.optional("os_version", m.os_version);
  return r.finish(std::move(m));
}

void encode_json(Writer& w, const EngineInfo& v) {
  w.begin_object();
  w.field("asr", v.asr).field("asr_model", v.asr_model).field("asr_backend", v.asr_backend);
  w.field("vad", v.vad).field("llm_provider", v.llm_provider).field("llm_model", v.llm_model);
  w.field("prompt_version", v.prompt_version);
  w.field_if("local_profile", v.local_profile);
  w.end_object();
}
json::Result<EngineInfo> decode_json(const Value& v, Tag<EngineInfo>) {
  ObjectReader r(v, "EngineInfo");
  EngineInfo e;
  // The three asr keys must be present; a record without the vad, llm, prompt or profile keys
  // still decodes.
  r.required("asr", e.asr);
  r.required("asr_model", e.asr_model);
  r.required("asr_backend", e.asr_backend);
  r.optional("vad", e.vad);
  r.optional("llm_provider", e.llm_provider);
  r.optional("llm_model", e.llm_model);
  r.optional("prompt_version", e.prompt_version);
  r.optional("local_profile", e.local_profile);
  return r.finish(std::move(e));
}

void encode_json(Writer& w, const AudioInfo& v) {
  w.begin_object();
  w.field("duration_ms", v.duration_ms).field("source", v.source);
  w.field("rms_dbfs", v.rms_dbfs).field("peak_dbfs", v.peak_dbfs);
  w.field("noise_floor_dbfs", v.noise_floor_dbfs).field("noise_floor_drop_db", v.noise_floor_drop_db);
  w.field("input_device", v.input_device).field("ring_overruns", v.ring_overruns);
  w.field("device_lost", v.device_lost).field("denoise_flush_lost", v.denoise_flush_lost);
  w.field("device_pinned", v.device_pinned).field("device_rebound_by_name", v.device_rebound_by_name);
  w.field("device_fell_back", v.device_fell_back);
  w.field("input_rank", v.input_rank).field("input_transport", v.input_transport);
  w.end_object();
}
json::Result<AudioInfo> decode_json(const Value& v, Tag<AudioInfo>) {
  ObjectReader r(v, "AudioInfo");
  AudioInfo a;
  r.required("duration_ms", a.duration_ms);
  r.required("source", a.source);
  r.optional("rms_dbfs", a.rms_dbfs);
  r.optional("peak_dbfs", a.peak_dbfs);
  r.optional("noise_floor_dbfs", a.noise_floor_dbfs);
  r.optional("noise_floor_drop_db", a.noise_floor_drop_db);
  r.optional("input_device", a.input_device);
  r.optional("ring_overruns", a.ring_overruns);
  // The flags fall back to a default when their key is missing, whereas the levels above stay
  // empty, so a measurement that was not taken is not mistaken for a number.
  r.defaulted("device_lost", a.device_lost);
  r.defaulted("denoise_flush_lost", a.denoise_flush_lost);
  r.defaulted("device_pinned", a.device_pinned);
  r.defaulted("device_rebound_by_name", a.device_rebound_by_name);
  r.defaulted("device_fell_back", a.device_fell_back);
  r.optional("input_rank", a.input_rank);
  r.optional("input_transport", a.input_transport);
  return r.finish(std::move(a));
}

void encode_json(Writer& w, const CaptureBreakdownMs& v) {
  w.begin_object();
  w.field("ring_wait", v.ring_wait).field("downmix", v.downmix).field("high_pass", v.high_pass);
  w.field("resample", v.resample).field("denoise", v.denoise).field("fan_out", v.fan_out);
  w.end_object();
}
json::Result<CaptureBreakdownMs> decode_json(const Value& v, Tag<CaptureBreakdownMs>) {
  ObjectReader r(v, "CaptureBreakdownMs");
  CaptureBreakdownMs b;
  // A missing part falls back to its default, so a breakdown holding only resample decodes.
  // Afterwards an absent part looks the same as one stored with the default value; only the
  // breakdown as a whole can be absent, through the optional in TimingsMs.
  r.defaulted("ring_wait", b.ring_wait);
  r.defaulted("downmix", b.downmix);
  r.defaulted("high_pass", b.high_pass);
  r.defaulted("resample", b.resample);
  r.defaulted("denoise", b.denoise);
  r.defaulted("fan_out", b.fan_out);
  return r.finish(std::move(b));
}

void encode_json(Writer& w, const TimingsMs& v) {
  w.begin_object();
  w.field("hotkey", v.hotkey).field("capture", v.capture).field("vad_trim", v.vad_trim);
  w.field("asr", v.asr).field("normalize", v.normalize).field("cleanup", v.cleanup);
  w.field("inject", v.inject).field("e2e", v.e2e).field("denoise_compute", v.denoise_compute);
  w.field("denoise", v.denoise).field("capture_breakdown", v.capture_breakdown);
  w.field("capture_open", v.capture_open);
  w.end_object();
}
json::Result<TimingsMs> decode_json(const Value& v, Tag<TimingsMs>) {
  ObjectReader r(v, "TimingsMs");
  TimingsMs t;
  // Every timing is optional, so an empty object is a valid record even though DictationTrace
  // requires the timings_ms key itself. A stage without a time stays distinct from one that took 0
  // ms.
  r.optional("hotkey", t.hotkey);
  r.optional("capture", t.capture);
  r.optional("vad_trim", t.vad_trim);
  r.optional("asr", t.asr);
  r.optional("normalize", t.normalize);
  r.optional("cleanup", t.cleanup);
  r.optional("inject", t.inject);
  r.optional("e2e", t.e2e);
  r.optional("denoise_compute", t.denoise_compute);
  r.optional("denoise", t.denoise);
  r.optional("capture_breakdown", t.capture_breakdown);
  r.optional("capture_open", t.capture_open);
  return r.finish(std::move(t));
}

void encode_json(Writer& w, const QualityInfo& v) {
  w.begin_object();
  w.field("wer", v.wer).field("edit_ratio", v.edit_ratio).field("judge_score", v.judge_score);
  w.end_object();
}
json::Result<QualityInfo> decode_json(const Value& v, Tag<QualityInfo>) {
  ObjectReader r(v, "QualityInfo");
  QualityInfo q;
  r.optional("wer", q.wer);
  r.optional("edit_ratio", q.edit_ratio);
  r.optional("judge_score", q.judge_score);
  return r.finish(std::move(q));
}

void encode_json(Writer& w, const NormalizeInfo& v) {
  w.begin_object();
  w.field("edits", v.edits).field("reasserted", v.reasserted).field("unrestorable", v.unrestorable);
  w.field("degraded", v.degraded).field("silent_skips", v.silent_skips);
  w.end_object();
}
json::Result<NormalizeInfo> decode_json(const Value& v, Tag<NormalizeInfo>) {
  ObjectReader r(v, "NormalizeInfo");
  NormalizeInfo n;
  r.defaulted("edits", n.edits);
  r.defaulted("reasserted", n.reasserted);
  r.defaulted("unrestorable", n.unrestorable);
  r.defaulted("degraded", n.degraded);
  r.defaulted("silent_skips", n.silent_skips);
  return r.finish(std::move(n));
}

void encode_json(Writer& w, const MergeDecisionCounts& v) {
  w.begin_object();
  w.field("accepted", v.accepted).field("accepted_on_retry", v.accepted_on_retry);
  w.field("rejected_value_dropped", v.rejected_value_dropped);
  w.field("rejected_no_improvement", v.rejected_no_improvement);
  w.field("rejected_runaway", v.rejected_runaway);
  w.field("rejected_empty_decode", v.rejected_empty_decode);
  w.end_object();
}
json::Result<MergeDecisionCounts> decode_json(const Value& v, Tag<MergeDecisionCounts>) {
  ObjectReader r(v, "MergeDecisionCounts");
  MergeDecisionCounts m;
  // A count missing from the text falls back to its default instead of failing the record. A new
  // kind of decision has to be added to the struct, to the encoder and to this list.
  r.defaulted("accepted", m.accepted);
  r.defaulted("accepted_on_retry", m.accepted_on_retry);
  r.defaulted("rejected_value_dropped", m.rejected_value_dropped);
  r.defaulted("rejected_no_improvement", m.rejected_no_improvement);
  r.defaulted("rejected_runaway", m.rejected_runaway);
  r.defaulted("rejected_empty_decode", m.rejected_empty_decode);
  return r.finish(std::move(m));
}

// Money is written finite: a non-finite cost has no readable form, so it counts as 0.
void encode_json(Writer& w, const CleanupAttemptCost& v) {
  w.begin_object();
  w.field("provider", v.provider).field("model", v.model).field("success", v.success);
  w.field("tokens_in", v.tokens_in).field("tokens_out", v.tokens_out);
  // finite_cost has to be applied before the value reaches the writer, because trace_to_json
  // writes with NonFinite::Refuse: a NaN passed straight through would make the whole trace fail
  // to serialize over one price.
  w.field("cost_usd", finite_cost(v.cost_usd)).field("latency_ms", v.latency_ms);
  w.end_object();
}
json::Result<CleanupAttemptCost> decode_json(const Value& v, Tag<CleanupAttemptCost>) {
  ObjectReader r(v, "CleanupAttemptCost");
  CleanupAttemptCost c;
  // All seven keys are required, unlike the totals in CostInfo. One attempt without, say,
  // latency_ms fails the attempts list and therefore the trace that holds it.
  r.required("provider", c.provider);
  r.required("model", c.model);
  r.required("success", c.success);
  r.required("tokens_in", c.tokens_in);
  r.required("tokens_out", c.tokens_out);
  r.required("cost_usd", c.cost_usd);
  r.required("latency_ms", c.latency_ms);
  return r.finish(std::move(c));
}

void encode_json(Writer& w, const CostInfo& v) {
  w.begin_object();
  w.field("attempts", v.attempts).field("total_cost_usd", finite_cost(v.total_cost_usd));
  w.field("total_tokens_in", v.total_tokens_in).field("total_tokens_out", v.total_tokens_out);
  w.end_object();
}
json::Result<CostInfo> decode_json(const Value& v, Tag<CostInfo>) {
  ObjectReader r(v, "CostInfo");
  CostInfo c;
  // The totals are read as stored and not recomputed from attempts, so a reader gets whatever sums
  // the writer held.
  r.defaulted("attempts", c.attempts);
  r.defaulted("total_cost_usd", c.total_cost_usd);
  r.defaulted("total_tokens_in", c.total_tokens_in);
  r.defaulted("total_tokens_out", c.total_tokens_out);
  return r.finish(std::move(c));
}

void encode_json(Writer& w, const StageFailureReport& v) {
  w.begin_object();
  w.field("stage", v.stage).field("error", v.error).field("engine", v.engine);
  w.field("audio_duration_ms", v.audio_duration_ms).field("sample_rate_hz", v.sample_rate_hz);
  w.field("chunk_count", v.chunk_count).field("device", v.device).field("os", v.os);
  w.end_object();
}
// Decodes into the wire type instead of StageFailureReport, which keeps a freshly parsed report
// apart from one that may be used: the trace decoder has to send it through from_wire to get a
// StageFailureReport.
json::Result<StageFailureReportWire> decode_json(const Value& v, Tag<StageFailureReportWire>) {
  ObjectReader r(v, "StageFailureReportWire");
  StageFailureReport f;
  r.required("stage", f.stage);
  r.required("error", f.error);
  r.required("engine", f.engine);
  r.optional("audio_duration_ms", f.audio_duration_ms);
  r.optional("sample_rate_hz", f.sample_rate_hz);
  r.optional("chunk_count", f.chunk_count);
  r.optional("device", f.device);
  r.required("os", f.os);
  return r.finish(StageFailureReportWire{std::move(f)});
}

}  // namespace dravo::pipeline_runner

namespace dravo::asr {

using json::ObjectReader;
using json::Tag;
using json::Value;
using json::Writer;

// This pair stands in its own namespace block because argument-dependent lookup searches the
// namespace of a type and of its template arguments. That is how an overload for a type of
// dravo::asr can be found from the value and from its Tag.
void encode_json(Writer& w, const ModelPlacement& v) {
  w.begin_object();
  w.field("model_id", v.model_id).field("backend", v.backend).field("device", v.device);
  w.field("load_ms", v.load_ms).field("device_bytes_mib", v.device_bytes_mib);
  w.field("ram_bytes_mib", v.ram_bytes_mib).field("layers_offloaded", v.layers_offloaded);
  w.field("device_free_before_mib", v.device_free_before_mib);
  w.end_object();
}
json::Result<ModelPlacement> decode_json(const Value& v, Tag<ModelPlacement>) {
  ObjectReader r(v, "ModelPlacement");
  ModelPlacement p;
  // model_id, backend and load_ms are required; the device and the memory figures are optional, so
  // a placement with unknown memory use can still be read.
  r.required("model_id", p.model_id);
  r.required("backend", p.backend);
  r.optional("device", p.device);
  r.required("load_ms", p.load_ms);
  r.optional("device_bytes_mib", p.device_bytes_mib);
  r.optional("ram_bytes_mib", p.ram_bytes_mib);
  r.optional("layers_offloaded", p.layers_offloaded);
  r.optional("device_free_before_mib", p.device_free_before_mib);
  return r.finish(std::move(p));
}

}  // namespace dravo::asr

namespace dravo::pipeline_runner {

// ---------------------------------------------------------------------------------
// The trace

void encode_json(Writer& w, const DictationTrace& v) {
  w.begin_object();
  w.field("event", v.event).field("trace_id", v.trace_id).field("build", v.build);
  w.field("machine", v.machine).field("engine", v.engine).field("audio", v.audio);
  w.field("timings_ms", v.timings_ms).field("quality", v.quality).field("outcome", v.outcome);
  w.field("failed_stage", v.failed_stage);
  w.field_if("asr_strategy", v.asr_strategy);
  w.field_if("asr_fallback_reason", v.asr_fallback_reason);
  w.field_if("trigger", v.trigger);
  w.field_if("auto_stop", v.auto_stop);
  w.field_if("clipboard_fallback_cause", v.clipboard_fallback_cause);
  w.field_if("paste_check", v.paste_check);
  w.field("vad_decision", v.vad_decision).field("cost", v.cost);
  w.field("words_dictated", v.words_dictated).field("chars_dictated", v.chars_dictated);
  w.field("process_rss_peak_mb", v.process_rss_peak_mb).field("segmented", v.segmented);
  w.field("segment_count", v.segment_count).field("merge_decisions", v.merge_decisions);
  w.field("delivered_runaway", v.delivered_runaway).field("normalize", v.normalize);
  w.field("failure", v.failure).field("asr_placement", v.asr_placement);
  w.field("cleanup_placement", v.cleanup_placement);
  w.field_if("cleanup_skipped", v.cleanup_skipped);
  w.field_if("cleanup_failure", v.cleanup_failure);
  w.end_object();
}

json::Result<DictationTrace> decode_json(const Value& v, Tag<DictationTrace>) {
  ObjectReader r(v, "DictationTrace");
  DictationTrace t;
  // If one of the required keys is missing, the read fails as a whole and no partial trace is
  // returned. Nested requirements count as well, so a machine object without os fails the trace
  // too.
  r.required("event", t.event);
  r.required("trace_id", t.trace_id);
  r.required("build", t.build);
  r.required("machine", t.machine);
  r.required("engine", t.engine);
  r.required("audio", t.audio);
  r.required("timings_ms", t.timings_ms);
  r.required("quality", t.quality);
  r.required("outcome", t.outcome);
  r.optional("failed_stage", t.failed_stage);
  r.optional("asr_strategy", t.asr_strategy);
  r.optional("asr_fallback_reason", t.asr_fallback_reason);
  r.optional("trigger", t.trigger);
  r.optional("auto_stop", t.auto_stop);
  r.optional("clipboard_fallback_cause", t.clipboard_fallback_cause);
  r.optional("paste_check", t.paste_check);
  r.optional("vad_decision", t.vad_decision);
  // The defaulted keys let a trace without cost, words_dictated or normalize load all the same.
  r.defaulted("cost", t.cost);
  r.defaulted("words_dictated", t.words_dictated);
  r.defaulted("chars_dictated", t.chars_dictated);
  r.optional("process_rss_peak_mb", t.process_rss_peak_mb);
  r.defaulted("segmented", t.segmented);
  r.defaulted("segment_count", t.segment_count);
  r.defaulted("merge_decisions", t.merge_decisions);
  r.defaulted("delivered_runaway", t.delivered_runaway);
  r.defaulted("normalize", t.normalize);
  // The stored failure report is redacted on every read, whatever was stored.
  r.field("failure", Presence::Optional, t.failure, [](const Value& f) -> json::Result<std::optional<StageFailureReport>> {
    // A null stands for no failure and has to be caught first: the wire decoder needs stage,
    // error, engine and os, and would turn the null into a failed read of the whole trace.
    if (f.is_null()) return std::optional<StageFailureReport>{};
    auto wire = json::decode<StageFailureReportWire>(f);
    if (!wire) return Err(std::move(wire.error()));
    return std::optional<StageFailureReport>(from_wire(std::move(*wire)));
  });
  r.optional("asr_placement", t.asr_placement);
  r.optional("cleanup_placement", t.cleanup_placement);
  r.optional("cleanup_skipped", t.cleanup_skipped);
  r.optional("cleanup_failure", t.cleanup_failure);
  return r.finish(std::move(t));
}

namespace {

// Names a value already known to be non-finite. The NaN test comes first because a comparison with
// NaN is false, which would otherwise give "-inf". A finite number must not be passed: 2.5 would
// come out as "inf".
std::string float_debug(float f) {
  if (std::isnan(f)) return "NaN";
  return f > 0 ? "inf" : "-inf";
}

// Returns a message for the first listed value that is present and not finite, or nullopt if there
// is none. The fields are pointers into the trace and must not be null; they need to stay valid
// only for the call.
template <size_t N>
std::optional<std::string> first_non_finite(
    std::string_view record, std::string_view kind,
    const std::array<std::pair<std::string_view, const std::optional<float>*>, N>& fields) {
  for (const auto& [key, value] : fields) {
    // The first dereference reaches the optional and tests for presence, the second reaches its
    // float. An absent value is skipped, since that is the accepted way to record a measurement
    // that was not taken.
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

// Audio levels are checked before quality scores, and only the first hit is reported. With
// rms_dbfs NaN and wer infinite, the message begins "AudioInfo.rms_dbfs is not finite (NaN)" and
// wer is not mentioned. Costs are not listed because their encoders replace non-finite values.
std::optional<std::string> non_finite_measurement(const DictationTrace& t) {
  const auto& a = t.audio;
  // N is spelled out because it cannot be deduced from a braced list, and it must equal the number
  // of pairs. A larger N would leave trailing pairs with a null pointer that the loop
  // dereferences; a smaller one does not compile.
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
  // This runs before the writer so that the caller gets a message naming the record and the field.
  // NonFinite::Refuse below still covers floats that are not in those lists.
  if (auto refused = non_finite_measurement(trace)) return Err(std::move(*refused));
  auto text = json::write(trace, json::WriteOptions{json::Style::Compact, json::NonFinite::Refuse});
  if (!text) return Err(text.error().to_string());
  return std::move(*text);
}

// Syntax errors and decoding errors both come back as plain text, so the caller gets either a
// complete trace or a message.
Result<DictationTrace, std::string> trace_from_json(std::string_view text) {
  auto trace = json::from_str<DictationTrace>(text);
  if (!trace) return Err(trace.error().to_string());
  return std::move(*trace);
}

}  // namespace dravo::pipeline_runner
