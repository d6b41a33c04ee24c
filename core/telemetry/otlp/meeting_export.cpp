/*
 * Turns a finished meeting trace and a notes report into metric updates and span attributes. Both
 * exporters start from a label set of os, build and source, and the put helpers extend copies of
 * it for their own figures. The caller owns the store and the span; the code here adds to both and
 * neither starts nor ends the span. Ratios with a zero divisor and optional readings that are
 * absent are left out, so a missing series means something other than a recorded 0. Metrics come
 * first, then the span, whose keys follow the order of the put calls.
 */
#include "core/telemetry/otlp/meeting_export.h"

#include <limits>
#include <utility>
#include <vector>

#include "core/meeting/store/row_codec.h"
#include "core/meeting/store/trace_codec.h"
#include "core/telemetry/otlp/dictation_export.h"

namespace dravo::telemetry::otlp {

namespace m = dravo::meeting;
namespace pr = dravo::pipeline_runner;

namespace {

// Where the trace has no machine facts, the os of the computer that builds the export.
constexpr const char* kOs = "linux";

// Takes `base` by value, so the caller's set stays as it was. New pairs go at the end, and that
// order matters: the store finds a series by comparing whole label lists, so the same pairs in
// another order would open a second series.
Labels with(Labels base, std::initializer_list<std::pair<std::string, std::string>> more) {
  for (const auto& kv : more) base.push_back(kv);
  return base;
}

// Any track other than Microphone reads as "system", so a new enumerator would need its own
// branch.
std::string track_text(m::SpoolTrack t) { return t == m::SpoolTrack::Microphone ? "mic" : "system"; }

// Both sides become double before the division, so the fraction survives: per(2500, 10000) is
// 0.25. A variable divisor must be tested for 0 by the caller, or the result is infinite or NaN.
double per(uint64_t num, uint64_t den) { return static_cast<double>(num) / static_cast<double>(den); }

std::string interrupt_text(const m::InterruptReason& r) {
  using K = m::InterruptReason::Kind;
  switch (r.kind) {
    case K::AppCrash: return "app_crash";
    case K::PermissionRevoked: return "permission_revoked";
    // This is the one kind whose text depends on the track; for the others `r.track` is not read.
    case K::AsrStalled: return r.track == m::SpoolTrack::Microphone ? "asr_stalled_mic" : "asr_stalled_system";
    case K::StorageFailed: return "storage_failed";
    case K::AsrUnavailable: return "asr_unavailable";
    case K::SystemSleep: return "system_sleep";
  }
  // Reached only for a value outside the enumerators above. With no default label, a compiler can
  // still warn when a new kind has no case.
  return "app_crash";
}

// The interrupt reason of the last outcome, when that outcome is an interruption.
std::optional<std::string> last_interrupt(const std::vector<m::MeetingOutcome>& outcomes) {
  // back() on an empty vector is undefined, so this test has to come first.
  if (outcomes.empty()) return std::nullopt;
  // Only the last outcome counts: an interruption followed by another outcome gives no reason.
  if (const auto* i = std::get_if<m::MeetingOutcome::Interrupted>(&outcomes.back().value))
    return interrupt_text(i->reason);
  return std::nullopt;
}

// Splits outcomes in two for export_meeting: these two kinds can become the outcome label, and the
// rest are counted as boundaries.
bool terminal(const m::MeetingOutcome& o) {
  return std::holds_alternative<m::MeetingOutcome::Completed>(o.value) ||
         std::holds_alternative<m::MeetingOutcome::Interrupted>(o.value);
}

// The cost figures of one measured phase, with `set` and "phase" (and "process" where
// a figure belongs to one process).
void put_phase(MetricStore& metrics, const m::PhaseResources& r, const Labels& set) {
  const Labels phase = with(set, {{"phase", std::string(m::spelling(r.phase))}});
  // Holds pointers to the optionals in `r`, so below `*ms` is the optional and `**ms` its value.
  const std::pair<const char*, const std::optional<uint64_t>*> cpu[] = {
      {"app", &r.cpu_ms}, {"sidecar", &r.sidecar_cpu_ms}, {"webview", &r.webview_cpu_ms}};
  // An absent reading and a measured 0 are both skipped. A reading of 2000 ms adds 2.0 seconds.
  for (const auto& [process, ms] : cpu)
    if (*ms && **ms != 0)
      metrics.add("dravo.meeting.phase.cpu_seconds", per(**ms, 1000), with(phase, {{"process", process}}));
  // Wall time belongs to the phase as a whole and so carries no process label.
  if (r.wall_ms != 0) metrics.add("dravo.meeting.phase.wall_seconds", per(r.wall_ms, 1000), phase);
  if (r.rss_peak_mb)
    metrics.record("dravo.meeting.phase.rss_peak_mb", *r.rss_peak_mb, with(phase, {{"process", "app"}}));
  if (r.sidecar_rss_peak_mb)
    metrics.record("dravo.meeting.phase.rss_peak_mb", *r.sidecar_rss_peak_mb, with(phase, {{"process", "sidecar"}}));
  if (r.rss_start_mb)
    metrics.record("dravo.meeting.phase.rss_start_mb", *r.rss_start_mb, with(phase, {{"process", "app"}}));
  if (r.rss_startup_peak_mb) metrics.record("dravo.meeting.phase.rss_startup_peak_mb", *r.rss_startup_peak_mb, phase);
}

void put_track(MetricStore& metrics, const m::TrackAsrStats& t, const Labels& set) {
  const Labels l = with(set, {{"track", track_text(t.track)}});
  // Audio length is the divisor of the real-time factor, and the backlog peak is held back with
  // it, so a silent track gives neither.
  if (t.audio_ms != 0) {
    metrics.record("dravo.meeting.asr.rtf", per(t.decode_wall_ms, t.audio_ms), l);
    metrics.record("dravo.meeting.asr.backlog_peak", t.backlog_peak_samples, l);
  }
  // An integer mean that rounds down: a sum of 1000 ms over 3 partials records 333.
  if (t.first_partial_count != 0)
    metrics.record("dravo.meeting.first_partial_ms", t.first_partial_ms_sum / t.first_partial_count, l);
  // Depends on its own sample count and not on audio, so a track without audio can still report a
  // latency.
  if (t.latency_count != 0) metrics.record("dravo.meeting.asr.latency_ms", t.latency_ms_p90, l);
  // The factor 1000 turns the divisor from milliseconds to seconds of audio: 30 ms of waiting over
  // 10000 ms of audio is 3.0 ms per second.
  if (t.audio_ms != 0)
    metrics.record("dravo.meeting.asr.wait_ms_per_audio_s", per(t.lock_wait_ms * 1000, t.audio_ms), l);
}

void put_engine(MetricStore& metrics, const asr::AsrEngineReport& e, const Labels& set) {
  // A b2 call counts as two grains, so 5 calls give 10. Above half the range the doubling would
  // wrap, so it stops at the maximum instead.
  const uint64_t pairs =
      e.calls_b2 > std::numeric_limits<uint64_t>::max() / 2 ? std::numeric_limits<uint64_t>::max() : 2 * e.calls_b2;
  // Both grain counters are touched even with 0, so their series exist for each meeting that has
  // an engine report.
  metrics.add("dravo.meeting.asr.grains", pairs, with(set, {{"decode", "pair"}}));
  metrics.add("dravo.meeting.asr.grains", e.calls_b1, with(set, {{"decode", "single"}}));
  if (e.calls_b1 != 0)
    metrics.record("dravo.meeting.asr.call_ms", per(e.encode_ms_b1, e.calls_b1), with(set, {{"batch", "b1"}}));
  if (e.calls_b2 != 0)
    metrics.record("dravo.meeting.asr.call_ms", per(e.encode_ms_b2, e.calls_b2), with(set, {{"batch", "b2"}}));
  // Adds one per report, which makes the counter a tally of meetings by mode and fallback cause.
  metrics.add("dravo.meeting.asr.engine", uint64_t{1},
              with(set, {{"mode", e.mode}, {"reason", e.fallback ? e.fallback->cause : std::string("none")}}));
}

// Divides by c.audio_ms without a test of its own; export_meeting calls it only when that is not
// 0.
void put_capture_stage(MetricStore& metrics, const m::CaptureStageCost& c, const Labels& set) {
  const std::string track = track_text(c.track);
  const std::pair<const char*, uint64_t> stages[] = {
      {"high_pass", c.high_pass_us}, {"resample", c.resample_us}, {"gtcrn", c.gtcrn_us}};
  // Microseconds per millisecond of audio equal milliseconds per second of audio, so no factor is
  // needed: 400 us over 1000 ms is 0.4.
  for (const auto& [stage, us] : stages)
    metrics.record("dravo.meeting.stage.ms_per_audio_s", per(us, c.audio_ms),
                   with(set, {{"stage", stage}, {"track", track}}));
  // This cost is in milliseconds, unlike the stages above, hence the factor 1000: 200 ms over 1000
  // ms of audio is 200.
  if (c.thread_cpu_ms)
    metrics.record("dravo.meeting.thread.cpu_ms_per_audio_s", per(*c.thread_cpu_ms * 1000, c.audio_ms),
                   with(set, {{"thread", "capture"}, {"track", track}}));
}

void put_echo(MetricStore& metrics, const m::EchoStageTrace& e, const Labels& set) {
  if (e.processed_ms != 0) {
    // Shares the instrument of the capture stages and is told apart by its stage label. With 100
    // ms of compute over 2000 ms processed it records 50.
    metrics.record("dravo.meeting.stage.ms_per_audio_s", per(e.compute_ms * 1000, e.processed_ms),
                   with(set, {{"stage", "echo_cancel"}, {"track", "mic"}}));
    if (e.thread_cpu_ms)
      metrics.record("dravo.meeting.thread.cpu_ms_per_audio_s", per(*e.thread_cpu_ms * 1000, e.processed_ms),
                     with(set, {{"thread", "mic_fan"}, {"track", "mic"}}));
  }
  if (e.echo_removed_db) metrics.record("dravo.meeting.echo.removed_db", static_cast<double>(*e.echo_removed_db), set);
  if (e.lag) metrics.record("dravo.meeting.echo.lag_ms", static_cast<double>(e.lag->p50_ms), set);
  // Counts each meeting that has an echo trace; "settled" tells whether a lag was found.
  metrics.add("dravo.meeting.echo.meetings", uint64_t{1}, with(set, {{"settled", e.lag ? "true" : "false"}}));
  metrics.add("dravo.meeting.echo.resets", e.resets, set);
  metrics.add("dravo.meeting.echo.reference_underruns", e.reference_underruns, set);
  metrics.add("dravo.meeting.echo.reference_stale_ms", e.reference_stale_ms, set);
  // The counters above can take a 0 without harm, but a histogram would count it as an
  // observation, so skew and jumps wait until audio was processed.
  if (e.processed_ms != 0) {
    metrics.record("dravo.meeting.echo.skew_ms", static_cast<double>(e.max_skew_ms), set);
    metrics.record("dravo.meeting.echo.index_jumps", e.index_jumps, set);
  }
  if (e.bypass)
    metrics.add("dravo.meeting.echo.bypass", uint64_t{1}, with(set, {{"reason", std::string(m::spelling(*e.bypass))}}));
}

}  // namespace

// Counters add up in the store, so exporting the same trace twice counts the meeting twice.
void export_meeting(const m::MeetingTrace& t, const std::string& build, MetricStore& metrics, Span& span) {
  const std::string os = t.machine ? t.machine->os : kOs;
  const Labels set = {{"os", os}, {"build", build}, {"source", "live"}};
  const std::string engine = t.engine_id.value_or("unknown");
  const std::optional<std::string> reason = last_interrupt(t.outcomes);
  // The label needs a terminal outcome in last place. For completed followed by asr_behind it is
  // "unknown", while the span's outcome further down says "asr_behind".
  const std::string terminal_outcome =
      !t.outcomes.empty() && terminal(t.outcomes.back()) ? std::string(m::outcome_name(t.outcomes.back())) : "unknown";

  Labels total = with(set, {{"outcome", terminal_outcome}, {"engine", engine}});
  if (terminal_outcome == "interrupted" && reason) total.emplace_back("reason", *reason);
  metrics.add("dravo.meetings.total", uint64_t{1}, total);
  if (t.started_from)
    metrics.add("dravo.meeting.starts", uint64_t{1},
                with(set, {{"started_from", std::string(m::spelling(*t.started_from))}}));
  // Repeated boundaries share one series: two asr_behind outcomes bring it to 2.
  for (const auto& o : t.outcomes)
    if (!terminal(o))
      metrics.add("dravo.meeting.boundaries", uint64_t{1}, with(set, {{"name", std::string(m::outcome_name(o))}}));
  // Integer division keeps whole minutes only: 119999 ms records 1 and 59999 ms records 0.
  metrics.record("dravo.meeting.recorded_minutes", t.duration_bucket_ms / 60000, set);
  metrics.record("dravo.meeting.paused_minutes", t.paused_bucket_ms / 60000, set);
  metrics.record("dravo.meeting.gaps", uint64_t{t.gaps}, set);
  metrics.record("dravo.meeting.stream_rebuilds", uint64_t{t.stream_rebuilds}, set);
  for (const auto& r : t.resources) put_phase(metrics, r, set);
  if (t.rss_settled_mb) {
    for (const auto& r : t.resources) {
      if (r.phase != m::ResourcePhase::Recording) continue;
      // Settling below the start records 0 and not a difference under zero: 250 against 300 gives
      // 0.
      if (r.rss_start_mb)
        metrics.record("dravo.meeting.rss_retained_mb",
                       *t.rss_settled_mb > *r.rss_start_mb ? *t.rss_settled_mb - *r.rss_start_mb : 0, set);
      // The search ends at the first Recording phase even when that one has no start reading; a
      // later phase never takes its place.
      break;
    }
  }
  for (const auto& p : t.post_stop_passes)
    metrics.add("dravo.meeting.pass.wall_seconds", per(p.wall_ms, 1000), with(set, {{"pass", p.pass}}));
  for (const auto& mark : t.resource_marks)
    metrics.record("dravo.meeting.mark_rss_mb", mark.rss_mb, with(set, {{"mark", mark.mark}}));
  for (const auto& track : t.tracks) put_track(metrics, track, set);
  if (t.asr) put_placement(metrics, *t.asr, set);
  if (t.asr_engine) put_engine(metrics, *t.asr_engine, set);
  if (t.speaker_lane) {
    metrics.record("dravo.meeting.speaker.spans", t.speaker_lane->spans, set);
    metrics.record("dravo.meeting.speaker.dropped", t.speaker_lane->dropped, set);
  }
  // These texts label the per-track arrays by index, 0 as mic and 1 as system, so their order must
  // match the arrays.
  const char* tracks[] = {"mic", "system"};
  for (size_t i = 0; i < 2; ++i)
    metrics.record("dravo.meeting.tap_drops", t.tap_drops[i], with(set, {{"track", tracks[i]}}));
  // A track that was not cut off adds 0, so its series is present and reads as healthy.
  for (size_t i = 0; i < 2; ++i)
    metrics.add("dravo.meeting.asr.feed_cut_off", uint64_t{t.feed_cut_off[i] ? 1u : 0u},
                with(set, {{"track", tracks[i]}}));
  for (size_t i = 0; i < 2; ++i)
    metrics.add("dravo.meeting.asr.tap_drops", t.asr_tap_drops[i], with(set, {{"track", tracks[i]}}));
  for (const auto& c : t.capture_stages)
    if (c.audio_ms != 0) put_capture_stage(metrics, c, set);
  if (t.echo) put_echo(metrics, *t.echo, set);

  // The span.
  Attributes& a = span.attributes;
  put(a, "dravo.build", build);
  put_int(a, "dravo.meeting.duration_bucket_ms", t.duration_bucket_ms);
  put_int(a, "dravo.meeting.paused_bucket_ms", t.paused_bucket_ms);
  put_int(a, "dravo.meeting.track_count", t.track_count);
  put_int(a, "dravo.meeting.speaker_count", t.speaker_count);
  put(a, "dravo.meeting.speaker_count_settled", t.speaker_count_settled);
  put_int(a, "dravo.meeting.gaps", t.gaps);
  put_int(a, "dravo.meeting.stream_rebuilds", t.stream_rebuilds);
  put(a, "dravo.meeting.outcome",
      t.outcomes.empty() ? std::string("unknown") : std::string(m::outcome_name(t.outcomes.back())));
  put(a, "dravo.machine.os", os);
  if (t.machine && t.machine->os_version) put(a, "dravo.machine.os_version", *t.machine->os_version);
  if (reason) put(a, "dravo.meeting.interrupt_reason", *reason);
  // A map would sort the names, so a vector with a linear search keeps the key order. Two
  // asr_behind and then interrupted give counts of 2 and 1, in that order.
  std::vector<std::pair<std::string_view, uint64_t>> tally;  // in the order of first appearance
  for (const auto& o : t.outcomes) {
    const std::string_view name = m::outcome_name(o);
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == name; });
    if (it == tally.end()) tally.emplace_back(name, 1);
    else ++it->second;
  }
  for (const auto& [name, count] : tally) put_int(a, "dravo.meeting.outcome." + std::string(name), count);
  if (t.started_from) put(a, "dravo.meeting.started_from", std::string(m::spelling(*t.started_from)));
  // Without an engine id the key is left out, whereas the metric label reads "unknown".
  if (t.engine_id) put(a, "dravo.meeting.engine_id", *t.engine_id);
  if (t.input_rank) put_int(a, "dravo.meeting.input_rank", *t.input_rank);
  if (t.input_transport) put(a, "dravo.meeting.input_transport", std::string(pr::spelling(*t.input_transport)));
  if (t.asr_engine) put(a, "dravo.meeting.asr.mode", t.asr_engine->mode);
  if (t.asr && t.asr->device) put(a, "dravo.model.device", *t.asr->device);
}

std::string notes_route_text(const std::optional<m::NotesRoute>& route) {
  if (!route) return "none";
  using A = m::ActionsRoute::Kind;
  const bool parts = route->summary.kind == m::SummaryRoute::Kind::Parts;
  switch (route->actions.kind) {
    // Kept shares the texts of Whole, so the route alone does not tell the two apart.
    case A::Whole:
    case A::Kept: return parts ? "summary_parts" : "single_pass";
    case A::Filtered: return parts ? "summary_parts_actions_filtered" : "actions_filtered";
    case A::FilteredParts: return parts ? "summary_parts_actions_filtered_parts" : "actions_filtered_parts";
  }
  return "none";
}

// A pass that never ran is exported too: it counts in the total with route "none", and its wall
// time and tokens are still written.
void export_meeting_notes(const m::MeetingNotesReport& r, const std::string& build, const pr::MachineInfo& machine,
                          MetricStore& metrics, Span& span) {
  const Labels set = {{"os", machine.os}, {"build", build}, {"source", "live"}};
  const std::string route = notes_route_text(r.route);
  // Only wall time and tokens are split by route; the other figures use the plain set.
  const Labels route_set = with(set, {{"route", route}});
  const std::string state(m::spelling(r.state));
  const std::optional<std::string> backend =
      r.backend ? std::optional<std::string>(std::string(m::spelling(*r.backend))) : std::nullopt;
  const std::optional<std::string> profile =
      r.local_profile ? std::optional<std::string>(std::string(pr::spelling(*r.local_profile))) : std::nullopt;

  Labels total = with(set, {{"state", state}, {"route", route}});
  if (backend) total.emplace_back("backend", *backend);
  if (profile) total.emplace_back("local_profile", *profile);
  metrics.add("dravo.notes.total", uint64_t{1}, total);
  metrics.record("dravo.notes.wall_seconds", per(r.wall_ms, 1000), route_set);
  metrics.record("dravo.notes.action_items", uint64_t{r.action_items}, set);
  metrics.add("dravo.notes.tokens_in", r.tokens_in, route_set);
  metrics.add("dravo.notes.tokens_out", r.tokens_out, route_set);
  // Counts passes that needed repair, not the repairs: r.repairs of 3 adds 1.
  if (r.repairs > 0) metrics.add("dravo.notes.repairs", uint64_t{1}, set);
  // Driven by the presence of a reason, not by the state of the pass.
  if (r.reason) {
    Labels l = with(set, {{"reason", *r.reason}});
    if (profile) l.emplace_back("local_profile", *profile);
    metrics.add("dravo.notes.failures_total", uint64_t{1}, l);
  }
  // A report without a backend is not remote, so its sidecar figures and model placement are kept.
  const bool remote = r.backend && *r.backend != m::NotesBackend::Local;
  if (r.resources) {
    // Works on a copy, because the report is const and the sidecar readings may have to be
    // cleared.
    m::PhaseResources phase = *r.resources;
    if (remote) {  // its calls did not run in the local model's process
      phase.sidecar_cpu_ms.reset();
      phase.sidecar_rss_peak_mb.reset();
    }
    put_phase(metrics, phase, set);
  }
  if (r.model && !remote) put_placement(metrics, *r.model, set);

  Attributes& a = span.attributes;
  put(a, "dravo.build", build);
  put(a, "dravo.notes.state", state);
  // The flags of this span go out as the integers 0 and 1, unlike the meeting span's
  // speaker_count_settled, which is passed as it is.
  put_int(a, "dravo.notes.summary_written", r.summary_written ? 1 : 0);
  put_int(a, "dravo.notes.action_items", r.action_items);
  put_int(a, "dravo.notes.wall_ms", r.wall_ms);
  put_int(a, "dravo.notes.context_present", r.context_present ? 1 : 0);
  put_int(a, "dravo.notes.items_kept", r.items_kept ? 1 : 0);
  put(a, "dravo.machine.os", machine.os);
  if (machine.os_version) put(a, "dravo.machine.os_version", *machine.os_version);
  // Tests the optional and not the text, so "none" appears in metric labels but never as a span
  // key.
  if (r.route) put(a, "dravo.notes.route", route);
  if (backend) put(a, "dravo.notes.backend", *backend);
  if (r.reason) put(a, "dravo.notes.reason", *r.reason);
}

}  // namespace dravo::telemetry::otlp
