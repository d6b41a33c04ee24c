/*
 * Turns the meeting trace, the notes report and the stored trace row into compact JSON and back.
 * Each record has one field list, a generic lambda that the reader and the writer both run with
 * their own `f`, so key names, key order and the treatment of absent values are stated once.
 * Nested records are reached through their own `decode_json` and `encode_json`, while outcomes go
 * through a table indexed by variant position. The engine report in `dravo::asr` follows the same
 * pattern and adds a second pass that checks its words against fixed lists. Nothing here holds
 * mutable state.
 */
#include "core/meeting/store/trace_codec.h"

#include "core/meeting/store/codec_support.h"
#include "core/meeting/store/row_codec.h"
#include "core/meeting/store/transcript_codec.h"
#include "core/pipeline_runner/reports/enum_spellings.h"
#include "core/pipeline_runner/reports/trace_json.h"

namespace dravo::meeting {
namespace {

using codec::read_record;
using codec::write_record;

// These words are the stored form: respelling one makes text already written with the old word
// fail to read as an unknown variant. The reader's message lists them in the order given here, and
// `spelling` takes its answers from the same tables.
DRAVO_UNIT_ENUM(StartedFrom, {"window", StartedFrom::Window}, {"tray", StartedFrom::Tray},
                {"chord", StartedFrom::Chord}, {"calendar", StartedFrom::Calendar},
                {"scheduled", StartedFrom::Scheduled})
DRAVO_UNIT_ENUM(ResourcePhase, {"recording", ResourcePhase::Recording}, {"post_stop", ResourcePhase::PostStop},
                {"notes", ResourcePhase::Notes})
DRAVO_UNIT_ENUM(EchoBypass, {"no_reference", EchoBypass::NoReference}, {"reference_lost", EchoBypass::ReferenceLost},
                {"model_unavailable", EchoBypass::ModelUnavailable}, {"disabled", EchoBypass::Disabled})
DRAVO_UNIT_ENUM(NotesBackend, {"local", NotesBackend::Local}, {"cloud", NotesBackend::Cloud},
                {"own_server", NotesBackend::OwnServer})

constexpr auto kCompletedFields = [](auto& r, auto& f) { f.required("reason", r.reason); };
// Because `r` is a deduced reference, one list binds to a const record when writing and to a
// mutable one when reading.
constexpr auto kInterruptedFields = [](auto& r, auto& f) { f.required("reason", r.reason); };
// The order of the calls is the order of the keys in the written text; reading does not depend on
// it.
constexpr auto kTrackLostFields = [](auto& r, auto& f) {
  f.required("track", r.track);
  f.required("at_ms", r.at_ms);
};
constexpr auto kSilentFields = [](auto& r, auto& f) { f.required("since_ms", r.since_ms); };
constexpr auto kAsrBehindFields = [](auto& r, auto& f) {
  f.required("track", r.track);
  f.required("reset_count", r.reset_count);
  f.required("lost_samples", r.lost_samples);
};
constexpr auto kSpoolFailedFields = [](auto& r, auto& f) { f.required("at_ms", r.at_ms); };
constexpr auto kSpeakerUnavailableFields = [](auto& r, auto& f) { f.required("reason", r.reason); };

// The outcome variants, in the order of MeetingOutcome's alternatives.
struct OutcomeForm {
  // The single key an outcome is written under, and also what `outcome_name` answers.
  std::string_view word;
  std::string_view name;  // the payload's name in reader messages
  // How many keys the payload's field list names, for instance 2 for `track_lost` (`track` and
  // `at_ms`). It is passed to the reader apart from the list, so the two have to be changed
  // together.
  size_t fields;
};
// Writing picks a row by `value.index()` and reading turns a row's position back into an
// alternative. A row out of step with the variant would put one outcome's payload under another
// outcome's word.
constexpr OutcomeForm kOutcomeForms[] = {
    {"completed", "struct variant MeetingOutcome::Completed", 1},
    {"interrupted", "struct variant MeetingOutcome::Interrupted", 1},
    {"track_lost", "struct variant MeetingOutcome::TrackLost", 2},
    {"system_audio_silent", "struct variant MeetingOutcome::SystemAudioSilent", 1},
    {"asr_behind", "struct variant MeetingOutcome::AsrBehind", 3},
    {"spool_failed", "struct variant MeetingOutcome::SpoolFailed", 1},
    {"speaker_unavailable", "struct variant MeetingOutcome::SpeakerUnavailable", 1},
};

// Maps a payload type to its field list at compile time. The last branch takes whatever type is
// left, so a new alternative needs a branch of its own before it; otherwise it would be handed the
// `speaker_unavailable` list.
template <typename T>
constexpr auto outcome_fields() {
  using O = MeetingOutcome;
  if constexpr (std::is_same_v<T, O::Completed>) return kCompletedFields;
  else if constexpr (std::is_same_v<T, O::Interrupted>) return kInterruptedFields;
  else if constexpr (std::is_same_v<T, O::TrackLost>) return kTrackLostFields;
  else if constexpr (std::is_same_v<T, O::SystemAudioSilent>) return kSilentFields;
  else if constexpr (std::is_same_v<T, O::AsrBehind>) return kAsrBehindFields;
  else if constexpr (std::is_same_v<T, O::SpoolFailed>) return kSpoolFailedFields;
  else return kSpeakerUnavailableFields;
}

// Turns a run-time index into a compile-time type by counting `I` up from 0. For `asr_behind`,
// index 4, the calls go from `read_outcome<0>` to `read_outcome<4>`, where `T` becomes `AsrBehind`
// and its payload is read.
template <size_t I>
json::Result<MeetingOutcome> read_outcome(size_t index, const json::VariantRef& ref) {
  // Ends the recursion at compile time: without this branch the template would ask for an
  // alternative past the last one and would not compile. An index taken from `kOutcomeForms` stops
  // before it.
  if constexpr (I == std::variant_size_v<decltype(MeetingOutcome::value)>) {
    return Err(json::custom("unreachable outcome variant"));
  } else {
    // Returning here keeps the payload from being read as the wrong alternative.
    if (index != I) return read_outcome<I + 1>(index, ref);
    using T = std::variant_alternative_t<I, decltype(MeetingOutcome::value)>;
    // Each outcome carries data, so a bare `"completed"` in place of `{"completed":{...}}` is
    // refused before the payload is dereferenced.
    if (!ref.payload) return Err(codec::data_variant_as_word(ref));
    constexpr auto fields = outcome_fields<T>();
    auto payload = read_record<T>(*ref.payload, kOutcomeForms[I].name, kOutcomeForms[I].fields, fields);
    if (!payload) return Err(std::move(payload.error()));
    return MeetingOutcome{std::move(*payload)};
  }
}

// The four kinds of field differ in how they treat absence. `required` refuses a record without
// the key; `optional` writes an empty value as null and reads a null or missing key as empty;
// `defaulted` is written even at its default and keeps that default when the key is missing;
// `left_out` writes no key at all for an empty value.
constexpr auto kPhaseResourcesFields = [](auto& r, auto& f) {
  f.required("phase", r.phase);
  f.required("wall_ms", r.wall_ms);
  f.optional("cpu_ms", r.cpu_ms);
  f.optional("rss_peak_mb", r.rss_peak_mb);
  f.optional("rss_start_mb", r.rss_start_mb);
  f.optional("rss_startup_peak_mb", r.rss_startup_peak_mb);
  f.optional("sidecar_cpu_ms", r.sidecar_cpu_ms);
  f.optional("sidecar_rss_peak_mb", r.sidecar_rss_peak_mb);
  f.optional("webview_cpu_ms", r.webview_cpu_ms);
};

// Text holding just the five required keys still reads, and the other twelve values keep the
// defaults of `TrackAsrStats`. Making one of those twelve `required` would refuse stored text that
// lacks it.
constexpr auto kTrackAsrStatsFields = [](auto& r, auto& f) {
  f.required("track", r.track);
  f.required("audio_ms", r.audio_ms);
  f.required("decode_wall_ms", r.decode_wall_ms);
  f.required("backlog_peak_samples", r.backlog_peak_samples);
  f.required("resets", r.resets);
  f.defaulted("partials", r.partials);
  f.defaulted("gated_ms", r.gated_ms);
  f.defaulted("gated_stretches", r.gated_stretches);
  f.defaulted("gate_resets", r.gate_resets);
  f.defaulted("first_partial_ms_sum", r.first_partial_ms_sum);
  f.defaulted("first_partial_count", r.first_partial_count);
  f.defaulted("first_partial_ms_max", r.first_partial_ms_max);
  f.defaulted("lock_wait_ms", r.lock_wait_ms);
  f.defaulted("latency_ms_sum", r.latency_ms_sum);
  f.defaulted("latency_count", r.latency_count);
  f.defaulted("latency_ms_p90", r.latency_ms_p90);
  f.defaulted("latency_ms_max", r.latency_ms_max);
};

constexpr auto kSpeakerLaneFields = [](auto& r, auto& f) {
  f.required("spans", r.spans);
  f.required("dropped", r.dropped);
};
constexpr auto kPassTimingFields = [](auto& r, auto& f) {
  f.required("pass", r.pass);
  f.required("wall_ms", r.wall_ms);
};
constexpr auto kResourceMarkFields = [](auto& r, auto& f) {
  f.required("mark", r.mark);
  f.required("at_ms", r.at_ms);
  f.required("rss_mb", r.rss_mb);
};
constexpr auto kCaptureStageFields = [](auto& r, auto& f) {
  f.required("track", r.track);
  f.required("audio_ms", r.audio_ms);
  f.required("high_pass_us", r.high_pass_us);
  f.required("resample_us", r.resample_us);
  f.required("gtcrn_us", r.gtcrn_us);
  f.optional("thread_cpu_ms", r.thread_cpu_ms);
};
// An echo stage has either the whole lag or none: `lag` itself is optional, but once present it
// needs all four keys.
constexpr auto kEchoLagFields = [](auto& r, auto& f) {
  f.required("p50_ms", r.p50_ms);
  f.required("min_ms", r.min_ms);
  f.required("max_ms", r.max_ms);
  f.required("estimates", r.estimates);
};
constexpr auto kEchoStageFields = [](auto& r, auto& f) {
  f.optional("bypass", r.bypass);
  f.required("processed_ms", r.processed_ms);
  f.required("compute_ms", r.compute_ms);
  f.optional("thread_cpu_ms", r.thread_cpu_ms);
  f.required("blocks", r.blocks);
  f.optional("block_p95_us", r.block_p95_us);
  f.optional("lag", r.lag);
  f.required("index_jumps", r.index_jumps);
  f.required("resets", r.resets);
  f.required("reference_underruns", r.reference_underruns);
  f.required("reference_drops", r.reference_drops);
  f.required("unpaired_blocks", r.unpaired_blocks);
  f.required("model_failed_blocks", r.model_failed_blocks);
  // A float that can be NaN or infinite. Such a value is written as null and so comes back as
  // absent, which means a record holding one does not survive a round trip unchanged.
  f.optional("echo_removed_db", r.echo_removed_db);
  f.defaulted("dry_ms", r.dry_ms);
  f.defaulted("reference_stale_ms", r.reference_stale_ms);
  f.defaulted("max_skew_ms", r.max_skew_ms);
};

// Eight keys are required and the other nineteen may be missing. A key added later has to be
// `optional`, `defaulted` or `left_out` if traces stored without it are still to be read.
constexpr auto kMeetingTraceFields = [](auto& r, auto& f) {
  f.required("event", r.event);
  f.required("duration_bucket_ms", r.duration_bucket_ms);
  f.required("paused_bucket_ms", r.paused_bucket_ms);
  f.required("track_count", r.track_count);
  f.required("speaker_count", r.speaker_count);
  f.defaulted("speaker_count_settled", r.speaker_count_settled);
  f.optional("started_from", r.started_from);
  f.required("outcomes", r.outcomes);
  f.optional("engine_id", r.engine_id);
  f.required("gaps", r.gaps);
  f.required("stream_rebuilds", r.stream_rebuilds);
  f.optional("machine", r.machine);
  f.defaulted("resources", r.resources);
  f.optional("asr", r.asr);
  f.defaulted("tracks", r.tracks);
  f.optional("speaker_lane", r.speaker_lane);
  // The default covers a missing key, not a wrong length: the value is a fixed pair, so `[1]` and
  // `[1,2,3]` are both refused.
  f.defaulted("tap_drops", r.tap_drops);
  f.defaulted("asr_tap_drops", r.asr_tap_drops);
  f.defaulted("feed_cut_off", r.feed_cut_off);
  f.defaulted("post_stop_passes", r.post_stop_passes);
  f.optional("rss_settled_mb", r.rss_settled_mb);
  f.defaulted("resource_marks", r.resource_marks);
  f.defaulted("capture_stages", r.capture_stages);
  f.optional("echo", r.echo);
  f.optional("asr_engine", r.asr_engine);
  f.optional("input_rank", r.input_rank);
  f.optional("input_transport", r.input_transport);
};

// A report may have no route, but a route that is present must name both halves.
constexpr auto kNotesRouteFields = [](auto& r, auto& f) {
  f.required("summary", r.summary);
  f.required("actions", r.actions);
};

constexpr auto kNotesReportFields = [](auto& r, auto& f) {
  f.required("state", r.state);
  f.required("summary_written", r.summary_written);
  f.required("action_items", r.action_items);
  f.required("wall_ms", r.wall_ms);
  f.optional("route", r.route);
  f.optional("resources", r.resources);
  f.optional("model", r.model);
  f.defaulted("tokens_in", r.tokens_in);
  f.defaulted("tokens_out", r.tokens_out);
  f.defaulted("repairs", r.repairs);
  // When set, this key lands here, between `repairs` and `context_present`; when empty, the text
  // goes straight from one to the other.
  f.left_out("reason", r.reason);
  f.defaulted("context_present", r.context_present);
  f.defaulted("items_kept", r.items_kept);
  f.left_out("backend", r.backend);
  f.left_out("local_profile", r.local_profile);
  // An unset value is distinct from false, and leaving the key out keeps that distinction in the
  // text.
  f.left_out("items_failed", r.items_failed);
};

constexpr auto kTracesFields = [](auto& r, auto& f) {
  f.optional("meeting", r.meeting);
  f.optional("notes", r.notes);
};

// Records are written with non-finite floats as null; the trace carries no other floats.
template <typename T>
Result<std::string, std::string> to_text(const T& value) {
  // `NonFinite::Null` keeps the output valid JSON, which has no spelling for NaN or infinity.
  auto text = json::write(value, json::WriteOptions{json::Style::Compact, json::NonFinite::Null});
  if (!text) return Err(text.error().to_string());
  return std::move(*text);
}

// The reader's error is flattened to its text here, so callers see a message such as "missing
// field `gaps`" and no error type.
template <typename T>
Result<T, std::string> from_text(std::string_view text) {
  auto r = json::from_str<T>(text);
  if (!r) return Err(r.error().to_string());
  return std::move(*r);
}

}  // namespace

std::string_view spelling(StartedFrom value) { return codec::word_of(kStartedFromWords, value); }
std::string_view spelling(ResourcePhase value) { return codec::word_of(kResourcePhaseWords, value); }
std::string_view spelling(EchoBypass value) { return codec::word_of(kEchoBypassWords, value); }
std::string_view spelling(NotesBackend value) { return codec::word_of(kNotesBackendWords, value); }
// The view points into the constant table, so it stays valid after `outcome` is gone.
std::string_view outcome_name(const MeetingOutcome& outcome) { return kOutcomeForms[outcome.value.index()].word; }

// Each line supplies the two functions that the header declares for its type, and they are what
// `json::write` and `json::from_str` end up calling. The quoted name is passed along for the
// reader's messages and is not part of the written text.
DRAVO_RECORD_CODEC(PhaseResources, "PhaseResources", 9, kPhaseResourcesFields)
DRAVO_RECORD_CODEC(TrackAsrStats, "TrackAsrStats", 17, kTrackAsrStatsFields)
DRAVO_RECORD_CODEC(SpeakerLaneCounts, "SpeakerLaneCounts", 2, kSpeakerLaneFields)
DRAVO_RECORD_CODEC(PostStopPassTiming, "PostStopPassTiming", 2, kPassTimingFields)
DRAVO_RECORD_CODEC(ResourceMark, "ResourceMark", 3, kResourceMarkFields)
DRAVO_RECORD_CODEC(CaptureStageCost, "CaptureStageCost", 6, kCaptureStageFields)
DRAVO_RECORD_CODEC(EchoLag, "EchoLag", 4, kEchoLagFields)
DRAVO_RECORD_CODEC(EchoStageTrace, "EchoStageTrace", 17, kEchoStageFields)
DRAVO_RECORD_CODEC(MeetingTrace, "MeetingTrace", 27, kMeetingTraceFields)
DRAVO_RECORD_CODEC(NotesRoute, "NotesRoute", 2, kNotesRouteFields)
DRAVO_RECORD_CODEC(MeetingNotesReport, "MeetingNotesReport", 15, kNotesReportFields)
DRAVO_RECORD_CODEC(MeetingTraces, "MeetingTraces", 2, kTracesFields)

json::Result<MeetingOutcome> decode_json(const json::Value& v, json::Tag<MeetingOutcome>) {
  // Splits the value into a word and an optional payload. An object with two keys, such as
  // `completed` beside `spool_failed`, is refused at this point, before any word is looked up.
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  constexpr size_t n = std::size(kOutcomeForms);
  // Filled while searching. The error below uses the array only after the loop has run to its end,
  // so each entry is set by then.
  std::string_view words[n];
  for (size_t i = 0; i < n; ++i) {
    words[i] = kOutcomeForms[i].word;
    // The matching row's position doubles as the variant index, which relies on the table's order.
    if (kOutcomeForms[i].word == ref->word) return read_outcome<0>(i, *ref);
  }
  return Err(json::unknown_variant(ref->word, words, ref->word_end));
}

// Writes an object with one key, so `TrackLost{System, 4000}` becomes
// `{"track_lost":{"track":"system","at_ms":4000}}`.
void encode_json(json::Writer& w, const MeetingOutcome& o) {
  w.begin_object().key(kOutcomeForms[o.value.index()].word);
  // The decay is needed because `payload` is a const reference: undecayed, its type would match
  // none of the named branches in `outcome_fields` and would fall through to the last list.
  std::visit([&](const auto& payload) { write_record(w, payload, outcome_fields<std::decay_t<decltype(payload)>>()); },
             o.value);
  w.end_object();
}

// The member and the free function `meeting_trace_to_json` share `to_text`, so both give identical
// bytes for the same trace.
Result<std::string, std::string> MeetingTrace::compact_json() const { return to_text(*this); }
Result<std::string, std::string> MeetingNotesReport::compact_json() const { return to_text(*this); }

Result<std::string, std::string> meeting_trace_to_json(const MeetingTrace& trace) { return to_text(trace); }
Result<MeetingTrace, std::string> meeting_trace_from_json(std::string_view text) {
  return from_text<MeetingTrace>(text);
}
Result<std::string, std::string> notes_report_to_json(const MeetingNotesReport& report) { return to_text(report); }
Result<MeetingNotesReport, std::string> notes_report_from_json(std::string_view text) {
  return from_text<MeetingNotesReport>(text);
}

// Unlike the two report writers above, which answer a plain message, this wraps the message as a
// `Row` error, so a store operation can pass it on unchanged.
MeetingResult<std::string> encode_row(const MeetingTraces& row) {
  auto text = to_text(row);
  if (!text) return Err(MeetingStoreError::row(std::move(text.error())));
  return std::move(*text);
}
MeetingResult<MeetingTraces> decode_traces_row(std::string_view bytes) {
  return codec::decode_row_of<MeetingTraces>(bytes);
}

}  // namespace dravo::meeting

namespace dravo::asr {
namespace {

using meeting::codec::read_record;
using meeting::codec::write_record;

// `mode` and `cause` are held as text, not as enumerations, so the type cannot rule out an unknown
// word. Reading checks them against these lists; writing puts out whatever text the record holds.
constexpr std::string_view kModeWords[] = {"batch2", "batch1", "batch1_fallback"};
constexpr std::string_view kCauseWords[] = {"load", "runtime"};

// A word kept as its text, read only from its list.
template <size_t N>
json::Result<std::string> read_word(const json::Value& v, const std::string_view (&words)[N]) {
  // Reading the word as a variant gives an unlisted one the same "unknown variant" message as a
  // real enumeration.
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  for (std::string_view w : words)
    if (w == ref->word) {
      // A listed word that carries data is still refused, because these words stand alone.
      if (auto p = json::expect_unit_payload(*ref); !p) return Err(std::move(p.error()));
      return std::string(w);
    }
  return Err(json::unknown_variant(ref->word, words, ref->word_end));
}

constexpr auto kFallbackFields = [](auto& r, auto& f) {
  f.required("cause", r.cause);
  f.required("detail", r.detail);
};

constexpr auto kEngineReportFields = [](auto& r, auto& f) {
  f.required("mode", r.mode);
  // Written only when there is a fallback, while the other eight keys are written each time.
  f.left_out("fallback", r.fallback);
  f.required("calls_b1", r.calls_b1);
  f.required("calls_b2", r.calls_b2);
  f.required("encode_ms_b1", r.encode_ms_b1);
  f.required("encode_ms_b2", r.encode_ms_b2);
  f.required("pair_waits", r.pair_waits);
  f.required("pair_wait_hits", r.pair_wait_hits);
  f.required("pair_wait_ms", r.pair_wait_ms);
};

// The words of a read report, checked against their lists after the record has read.
json::Status check_words(const json::Value& v, const AsrEngineReport& report) {
  // Works on the raw JSON beside the finished record, because the record's own reading accepts any
  // text for these two fields. Keys other than `mode` and `fallback` are passed over.
  const json::Object* object = v.as_object();
  if (object == nullptr) return {};
  for (const auto& member : *object) {
    if (member.key == "mode") {
      if (auto w = read_word(member.value, kModeWords); !w) return Err(std::move(w.error()));
    } else if (member.key == "fallback" && report.fallback) {
      if (const json::Object* f = member.value.as_object())
        for (const auto& inner : *f)
          if (inner.key == "cause")
            if (auto w = read_word(inner.value, kCauseWords); !w) return Err(std::move(w.error()));
    }
  }
  return {};
}

}  // namespace

json::Result<AsrEngineFallback> decode_json(const json::Value& v, json::Tag<AsrEngineFallback>) {
  return read_record<AsrEngineFallback>(v, "AsrEngineFallback", 2, kFallbackFields);
}
void encode_json(json::Writer& w, const AsrEngineFallback& value) { write_record(w, value, kFallbackFields); }

json::Result<AsrEngineReport> decode_json(const json::Value& v, json::Tag<AsrEngineReport>) {
  // The record is read first, so a missing or duplicated key is reported ahead of an unlisted
  // word: a report with mode `batch3` and no `pair_wait_ms` fails on the missing field.
  auto report = read_record<AsrEngineReport>(v, "AsrEngineReport", 9, kEngineReportFields);
  if (!report) return report;
  if (auto s = check_words(v, *report); !s) return Err(std::move(s.error()));
  return report;
}
void encode_json(json::Writer& w, const AsrEngineReport& value) { write_record(w, value, kEngineReportFields); }

}  // namespace dravo::asr
