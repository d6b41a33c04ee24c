// The export of a finished meeting and of a notes pass: which instruments move under
// which attributes, and the span keys in their order.
#include <gtest/gtest.h>

#include "core/telemetry/otlp/meeting_export.h"

namespace dravo::telemetry::otlp {
namespace {

namespace m = dravo::meeting;
using O = m::MeetingOutcome;

// Holds what one export wrote, with small readers for the assertions. The notes tests use it as
// well, so their span also bears the name meeting_complete, which no test reads.
struct Exported {
  MetricStore metrics;
  Span span = start_span("meeting_complete");

  // The series of `name` whose attributes hold every pair of `want`.
  std::vector<const Series*> where(std::string_view name, const Labels& want = {}) const {
    std::vector<const Series*> out;
    for (const auto& s : metrics.series(name)) {
      bool all = true;
      // Looks for each wanted pair anywhere in the labels, so neither order nor extra labels
      // matter. An empty `want` leaves `all` true and selects every series of the name. Tests that
      // care about order compare `labels` directly.
      for (const auto& w : want) all = all && std::find(s.labels.begin(), s.labels.end(), w) != s.labels.end();
      if (all) out.push_back(&s);
    }
    return out;
  }
  // Keeps the order of the attributes, which the key-list assertions depend on.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& a : span.attributes) out.push_back(a.key);
    return out;
  }
  // Returns nullopt for a missing key, so a test can tell an absent attribute from one with an
  // empty or false value.
  std::optional<AttrValue> attr(const std::string& key) const {
    for (const auto& a : span.attributes)
      if (a.key == key) return a.value;
    return std::nullopt;
  }
};

// Each run starts with a new store and span, so counters begin at 0 and no case sees the figures
// of another.
Exported run(const m::MeetingTrace& t) {
  Exported e;
  export_meeting(t, "2.4.0", e.metrics, e.span);
  return e;
}

// A missing label gives a marker text instead of an empty string, so one EXPECT_EQ can check
// either a value or its absence.
std::string label(const Series& s, const std::string& key) {
  for (const auto& [k, v] : s.labels)
    if (k == key) return v;
  return "<absent>";
}

// Runs lists of outcomes through the export and checks the three places they surface: the total's
// labels, the boundary counter and the span's count keys.
TEST(MeetingExport, OutcomesGiveTheTerminalOutcomeBoundariesAndCountKeys) {
  const O lost{O::TrackLost{m::SpoolTrack::System, 5}};
  const O completed{O::Completed{}};
  const O behind{O::AsrBehind{}};
  const O stalled{O::Interrupted{m::InterruptReason::asr_stalled(m::SpoolTrack::System)}};
  // The metric and span outcomes have separate fields because they differ when the last outcome is
  // not terminal, as in the second row. An empty `reason` means that neither the label nor the
  // span key may exist.
  struct Case {
    std::vector<O> outcomes;
    std::string metric_outcome, span_outcome, reason;
    std::vector<std::string> boundaries;
    std::vector<std::pair<std::string, int64_t>> counts;
  } cases[] = {
      {{lost, completed}, "completed", "completed", "", {"track_lost"}, {{"track_lost", 1}, {"completed", 1}}},
      {{completed, behind}, "unknown", "asr_behind", "", {"asr_behind"}, {{"completed", 1}, {"asr_behind", 1}}},
      {{behind, behind, stalled},
       "interrupted",
       "interrupted",
       "asr_stalled_system",
       {"asr_behind", "asr_behind"},
       {{"asr_behind", 2}, {"interrupted", 1}}},
      {{}, "unknown", "unknown", "", {}, {}},
  };
  for (const auto& c : cases) {
    m::MeetingTrace t;
    t.outcomes = c.outcomes;
    Exported e = run(t);
    auto total = e.where("dravo.meetings.total");
    ASSERT_EQ(total.size(), 1u);
    EXPECT_EQ(label(*total[0], "outcome"), c.metric_outcome);
    EXPECT_EQ(label(*total[0], "engine"), "unknown");
    EXPECT_EQ(label(*total[0], "reason"), c.reason.empty() ? "<absent>" : c.reason);
    // Sums values and not series, because equal names share a series: two asr_behind outcomes are
    // one series with the value 2.
    uint64_t boundary_adds = 0;
    for (const auto* s : e.where("dravo.meeting.boundaries")) boundary_adds += s->int_value;
    EXPECT_EQ(boundary_adds, c.boundaries.size());
    // A name listed twice in `boundaries` is looked up twice, and each time must match exactly one
    // series.
    for (const auto& b : c.boundaries) EXPECT_EQ(e.where("dravo.meeting.boundaries", {{"name", b}}).size(), 1u) << b;

    EXPECT_EQ(e.attr("dravo.meeting.outcome"), AttrValue(c.span_outcome));
    EXPECT_EQ(e.attr("dravo.meeting.interrupt_reason"),
              c.reason.empty() ? std::nullopt : std::optional<AttrValue>(c.reason));
    std::vector<std::pair<std::string, int64_t>> counts;
    // The prefix ends in a dot, which keeps the plain outcome key out. It is 22 characters long,
    // so substr(22) leaves only the outcome name.
    for (const auto& a : e.span.attributes)
      if (a.key.starts_with("dravo.meeting.outcome."))
        counts.emplace_back(a.key.substr(22), std::get<int64_t>(a.value));
    // Comparing vectors also checks the order, which must be that of first appearance.
    EXPECT_EQ(counts, c.counts);
  }
}

TEST(MeetingExport, MinutesAreWholeAndRatiosSkipZeroDivisors) {
  for (auto [ms, minutes] : {std::pair<uint64_t, uint64_t>{119'999, 1}, {120'000, 2}, {59'999, 0}}) {
    m::MeetingTrace t;
    t.duration_bucket_ms = ms;
    auto s = run(t).where("dravo.meeting.recorded_minutes");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]->int_value, minutes) << ms;
  }

  m::MeetingTrace t;
  m::TrackAsrStats silent;  // no audio, but a latency figure
  silent.track = m::SpoolTrack::System;
  silent.latency_count = 2;
  silent.latency_ms_p90 = 640;
  m::TrackAsrStats mic;
  // The figures give easy results: 2500 / 10000 is a factor of 0.25, 30 * 1000 / 10000 is a wait
  // of 3.0, and 1000 / 3 rounds down to 333.
  mic.audio_ms = 10'000;
  mic.decode_wall_ms = 2'500;
  mic.lock_wait_ms = 30;
  mic.first_partial_ms_sum = 1'000;
  mic.first_partial_count = 3;
  t.tracks = {silent, mic};
  // The four numbers after the fallback are the b1 calls, the b2 calls, the b1 encode time and the
  // b2 encode time. Five b2 calls in 400 ms must give 10 paired grains and 80 ms a call.
  t.asr_engine = asr::AsrEngineReport{"batch2", std::nullopt, 0, 5, 0, 400, 0, 0, 0};
  Exported e = run(t);
  EXPECT_TRUE(e.where("dravo.meeting.asr.rtf", {{"track", "system"}}).empty());
  EXPECT_TRUE(e.where("dravo.meeting.asr.backlog_peak", {{"track", "system"}}).empty());
  EXPECT_TRUE(e.where("dravo.meeting.asr.wait_ms_per_audio_s", {{"track", "system"}}).empty());
  // Latency hangs on its own count and not on audio, so the silent track still has this one
  // figure.
  ASSERT_EQ(e.where("dravo.meeting.asr.latency_ms", {{"track", "system"}}).size(), 1u);
  EXPECT_DOUBLE_EQ(e.where("dravo.meeting.asr.rtf", {{"track", "mic"}})[0]->float_value, 0.25);
  EXPECT_DOUBLE_EQ(e.where("dravo.meeting.asr.wait_ms_per_audio_s", {{"track", "mic"}})[0]->float_value, 3.0);
  EXPECT_EQ(e.where("dravo.meeting.first_partial_ms", {{"track", "mic"}})[0]->int_value, 333u);

  EXPECT_EQ(e.where("dravo.meeting.asr.grains", {{"decode", "pair"}})[0]->int_value, 10u);
  // The grain series exists with value 0, while the call time below has no b1 calls to divide by
  // and must be absent.
  ASSERT_EQ(e.where("dravo.meeting.asr.grains", {{"decode", "single"}}).size(), 1u);
  EXPECT_EQ(e.where("dravo.meeting.asr.grains", {{"decode", "single"}})[0]->int_value, 0u);
  EXPECT_TRUE(e.where("dravo.meeting.asr.call_ms", {{"batch", "b1"}}).empty());
  EXPECT_DOUBLE_EQ(e.where("dravo.meeting.asr.call_ms", {{"batch", "b2"}})[0]->float_value, 80.0);
  EXPECT_EQ(e.where("dravo.meeting.asr.engine", {{"mode", "batch2"}, {"reason", "none"}}).size(), 1u);
}

// Covers a trace without machine facts, the choice of recording phase for retained memory, and
// per-track figures that appear even when nothing went wrong.
TEST(MeetingExport, MachineRetainedMemoryAndHealthyTaps) {
  m::MeetingTrace t;
  // The phase field keeps its default, and the retained-memory checks need that default to be
  // Recording.
  m::PhaseResources recording;  // the first recording phase has no start reading
  recording.wall_ms = 60'000;
  m::PhaseResources later = recording;
  later.rss_start_mb = 300;
  // The second phase has a start reading and would give 420 - 300 = 120. Nothing may be recorded,
  // because the search ends at the first recording phase.
  t.resources = {recording, later};
  t.rss_settled_mb = 420;
  Exported e = run(t);
  EXPECT_TRUE(e.where("dravo.meeting.rss_retained_mb").empty());
  // With no machine facts, the label and the span key both fall back to the same constant, and the
  // version key is left out.
  EXPECT_EQ(label(*e.where("dravo.meetings.total")[0], "os"), "linux");
  EXPECT_EQ(e.attr("dravo.machine.os"), AttrValue(std::string("linux")));
  EXPECT_FALSE(e.attr("dravo.machine.os_version"));

  for (const char* track : {"mic", "system"}) {
    auto drops = e.where("dravo.meeting.tap_drops", {{"track", track}});
    ASSERT_EQ(drops.size(), 1u) << track;
    // tap_drops is a histogram, so a healthy track is one observation with the sum 0.
    EXPECT_EQ(drops[0]->count, 1u);
    EXPECT_EQ(drops[0]->int_value, 0u);
    // These two are counters, for which the store leaves `count` alone, so the checks look at the
    // existence of the series and its value.
    for (const char* counter : {"dravo.meeting.asr.tap_drops", "dravo.meeting.asr.feed_cut_off"}) {
      auto adds = e.where(counter, {{"track", track}});
      ASSERT_EQ(adds.size(), 1u) << counter << track;
      EXPECT_EQ(adds[0]->int_value, 0u);
    }
  }
  EXPECT_TRUE(e.where("dravo.meeting.echo.meetings").empty());  // no echo record, no echo figure

  // Settled below the recording start counts 0, never a negative.
  t.resources = {later};
  t.rss_settled_mb = 250;
  auto retained = run(t).where("dravo.meeting.rss_retained_mb");
  ASSERT_EQ(retained.size(), 1u);
  EXPECT_EQ(retained[0]->int_value, 0u);
}

// Checks the conversions to cost per second of audio, which differ by source: echo compute and
// thread time are in milliseconds, capture stages in microseconds.
TEST(MeetingExport, EchoAndCaptureStageFigures) {
  m::MeetingTrace t;
  m::EchoStageTrace echo;
  echo.processed_ms = 2'000;
  echo.compute_ms = 100;
  echo.thread_cpu_ms = 300;
  // The first value is the median. It is negative, and the sign must survive into the lag figure.
  echo.lag = m::EchoLag{-200, -210, -190, 4};
  echo.bypass = m::EchoBypass::ReferenceLost;
  t.echo = echo;
  // After the track come the audio length, the high_pass, resample and gtcrn times, and the thread
  // time. The second entry has costs but no audio, so only the zero length can be what leaves it
  // out.
  t.capture_stages = {{m::SpoolTrack::Microphone, 1'000, 50, 20, 400, 200}, {m::SpoolTrack::System, 0, 9, 9, 9, 9}};
  Exported e = run(t);
  // 100 ms of compute over 2000 ms processed is 50 per second of audio; the thread time below, 300
  // ms over the same audio, is 150.
  EXPECT_DOUBLE_EQ(e.where("dravo.meeting.stage.ms_per_audio_s", {{"stage", "echo_cancel"}})[0]->float_value, 50.0);
  EXPECT_DOUBLE_EQ(e.where("dravo.meeting.thread.cpu_ms_per_audio_s", {{"thread", "mic_fan"}})[0]->float_value, 150.0);
  EXPECT_DOUBLE_EQ(e.where("dravo.meeting.echo.lag_ms")[0]->float_value, -200.0);
  EXPECT_EQ(e.where("dravo.meeting.echo.meetings", {{"settled", "true"}}).size(), 1u);
  EXPECT_EQ(e.where("dravo.meeting.echo.bypass", {{"reason", "reference_lost"}}).size(), 1u);
  EXPECT_EQ(e.where("dravo.meeting.stage.ms_per_audio_s", {{"track", "system"}}).size(), 0u);  // no audio
  // 400 us over 1000 ms of audio is 0.4 ms per second.
  EXPECT_DOUBLE_EQ(
      e.where("dravo.meeting.stage.ms_per_audio_s", {{"stage", "gtcrn"}, {"track", "mic"}})[0]->float_value, 0.4);
  // Thread time is in milliseconds, so 200 over 1000 ms of audio stays 200.
  EXPECT_DOUBLE_EQ(e.where("dravo.meeting.thread.cpu_ms_per_audio_s", {{"thread", "capture"}})[0]->float_value, 200.0);
}

// Sets each optional fact that adds a span key except an interrupt reason, which a completed
// meeting cannot have. The list is compared whole, so adding, dropping or moving a put call in
// export_meeting must be matched here.
TEST(MeetingExport, SpanKeysOfAFullTraceInOrder) {
  m::MeetingTrace t;
  t.duration_bucket_ms = 1'800'000;
  t.started_from = m::StartedFrom::Tray;
  t.outcomes = {O{O::Completed{}}};
  t.engine_id = "nemotron";
  // The last field is the OS version; without it the os_version key would be missing from the
  // list.
  t.machine = pipeline_runner::MachineInfo{"linux", "x86", 16, "gpu", "12"};
  t.input_rank = 1;
  t.input_transport = pipeline_runner::InputTransport::Usb;
  t.asr_engine = asr::AsrEngineReport{"batch1", std::nullopt, 3, 0, 30, 0, 0, 0, 0};
  asr::ModelPlacement placement;
  placement.model_id = "nemotron";
  placement.backend = "cpu";
  placement.device = "CPU";
  placement.load_ms = 900;
  t.asr = placement;
  Exported e = run(t);
  EXPECT_EQ(e.keys(),
            (std::vector<std::string>{
                "dravo.build", "dravo.meeting.duration_bucket_ms", "dravo.meeting.paused_bucket_ms",
                "dravo.meeting.track_count", "dravo.meeting.speaker_count", "dravo.meeting.speaker_count_settled",
                "dravo.meeting.gaps", "dravo.meeting.stream_rebuilds", "dravo.meeting.outcome", "dravo.machine.os",
                "dravo.machine.os_version", "dravo.meeting.outcome.completed", "dravo.meeting.started_from",
                "dravo.meeting.engine_id", "dravo.meeting.input_rank", "dravo.meeting.input_transport",
                "dravo.meeting.asr.mode", "dravo.model.device"}));
  // The trace leaves this field at its default, and it must arrive as a bool, not as 0.
  EXPECT_EQ(e.attr("dravo.meeting.speaker_count_settled"), AttrValue(false));
  EXPECT_EQ(e.attr("dravo.meeting.input_transport"), AttrValue(std::string("usb")));
  EXPECT_EQ(e.where("dravo.meeting.starts", {{"started_from", "tray"}}).size(), 1u);
  EXPECT_EQ(e.where("dravo.model.load_seconds", {{"model", "nemotron"}, {"backend", "cpu"}}).size(), 1u);
}

// The notes counterpart of run, with machine facts that hold only an os and a version.
Exported run_notes(const m::MeetingNotesReport& r) {
  Exported e;
  export_meeting_notes(r, "2.4.0",
                       pipeline_runner::MachineInfo{"linux", std::nullopt, std::nullopt, std::nullopt, "12"}, e.metrics,
                       e.span);
  return e;
}

// Covers all eight pairs of the two summary kinds and four action kinds listed here, then the case
// of no route.
TEST(NotesExport, RouteTextsAsATable) {
  using S = m::SummaryRoute::Kind;
  using A = m::ActionsRoute::Kind;
  const std::tuple<S, A, const char*> cases[] = {
      {S::Whole, A::Whole, "single_pass"},
      {S::Whole, A::Filtered, "actions_filtered"},
      {S::Whole, A::FilteredParts, "actions_filtered_parts"},
      {S::Whole, A::Kept, "single_pass"},
      {S::Parts, A::Whole, "summary_parts"},
      {S::Parts, A::Filtered, "summary_parts_actions_filtered"},
      {S::Parts, A::FilteredParts, "summary_parts_actions_filtered_parts"},
      {S::Parts, A::Kept, "summary_parts"},
  };
  // The numbers beside the kinds differ from 0 and 1 on purpose of the table: the text must follow
  // from the kinds alone.
  for (const auto& [summary, actions, text] : cases)
    EXPECT_EQ(notes_route_text(m::NotesRoute{{summary, 3}, {actions, 2}}), text);
  EXPECT_EQ(notes_route_text(std::nullopt), "none");
}

// A default report stands for a pass that did not run. It must still count in the total and record
// its wall time.
TEST(NotesExport, ASkippedPassCountsUnderNoRoute) {
  m::MeetingNotesReport r;  // not run: no route, no backend
  r.wall_ms = 1'500;
  Exported e = run_notes(r);
  auto total = e.where("dravo.notes.total");
  ASSERT_EQ(total.size(), 1u);
  // Compares the full list, which fixes the label order and shows that no backend or local_profile
  // label was added.
  EXPECT_EQ(total[0]->labels,
            (Labels{{"os", "linux"}, {"build", "2.4.0"}, {"source", "live"}, {"state", "not_run"}, {"route", "none"}}));
  EXPECT_DOUBLE_EQ(e.where("dravo.notes.wall_seconds", {{"route", "none"}})[0]->float_value, 1.5);
  // Zero action items and zero tokens still make a series, unlike repairs and failures further
  // down, which appear only when there is something to count.
  EXPECT_EQ(e.where("dravo.notes.action_items").size(), 1u);
  EXPECT_EQ(e.where("dravo.notes.tokens_in", {{"route", "none"}}).size(), 1u);
  EXPECT_EQ(e.where("dravo.notes.tokens_out", {{"route", "none"}}).size(), 1u);
  EXPECT_TRUE(e.where("dravo.notes.repairs").empty());
  EXPECT_TRUE(e.where("dravo.notes.failures_total").empty());
  // The metric label says "none", but the span has no route key at all.
  EXPECT_EQ(e.keys(),
            (std::vector<std::string>{"dravo.build", "dravo.notes.state", "dravo.notes.summary_written",
                                      "dravo.notes.action_items", "dravo.notes.wall_ms", "dravo.notes.context_present",
                                      "dravo.notes.items_kept", "dravo.machine.os", "dravo.machine.os_version"}));
  // The flag is written as an integer, so comparing it with a bool would fail.
  EXPECT_EQ(e.attr("dravo.notes.summary_written"), AttrValue(int64_t{0}));
}

// Gives a cloud report and a local one the same resource figures, so the backend is what decides
// whether the sidecar readings are exported.
TEST(NotesExport, CloudPassesExportNoSidecarOrPlacementAndFailuresNameTheirReason) {
  m::MeetingNotesReport r;
  r.state = m::NotesState::Written;
  r.backend = m::NotesBackend::Cloud;
  r.route = m::NotesRoute{{m::SummaryRoute::Kind::Whole, 0}, {m::ActionsRoute::Kind::Whole, 0}};
  r.repairs = 3;
  // Has readings for both the app and the sidecar; the cloud pass must drop the second kind and
  // keep the first.
  m::PhaseResources notes;
  notes.phase = m::ResourcePhase::Notes;
  notes.cpu_ms = 2'000;
  notes.sidecar_cpu_ms = 9'000;
  notes.sidecar_rss_peak_mb = 800;
  notes.rss_peak_mb = 300;
  r.resources = notes;
  asr::ModelPlacement placement;
  placement.model_id = "qwen";
  placement.backend = "cpu";
  // The placement is present, so the empty model series below come from the remote backend and not
  // from missing data.
  r.model = placement;
  Exported e = run_notes(r);
  EXPECT_EQ(e.where("dravo.meeting.phase.cpu_seconds", {{"phase", "notes"}, {"process", "app"}}).size(), 1u);
  EXPECT_TRUE(e.where("dravo.meeting.phase.cpu_seconds", {{"process", "sidecar"}}).empty());
  EXPECT_TRUE(e.where("dravo.meeting.phase.rss_peak_mb", {{"process", "sidecar"}}).empty());
  EXPECT_TRUE(e.where("dravo.model.load_seconds").empty());
  EXPECT_TRUE(e.where("dravo.model.ram_mib").empty());
  // Three repairs in one pass count as one repaired pass.
  EXPECT_EQ(e.where("dravo.notes.repairs")[0]->int_value, 1u);
  EXPECT_EQ(e.attr("dravo.notes.route"), AttrValue(std::string("single_pass")));
  EXPECT_EQ(e.attr("dravo.notes.backend"), AttrValue(std::string("cloud")));

  m::MeetingNotesReport failed;
  failed.state = m::NotesState::Failed;
  failed.backend = m::NotesBackend::Local;
  failed.local_profile = pipeline_runner::LocalProfile::Low;
  failed.reason = "runtime_missing";
  failed.resources = notes;
  Exported f = run_notes(failed);
  auto failures = f.where("dravo.notes.failures_total");
  ASSERT_EQ(failures.size(), 1u);
  // The failure counter carries neither state nor route, and the local profile comes after the
  // reason.
  EXPECT_EQ(failures[0]->labels, (Labels{{"os", "linux"},
                                         {"build", "2.4.0"},
                                         {"source", "live"},
                                         {"reason", "runtime_missing"},
                                         {"local_profile", "low"}}));
  EXPECT_EQ(f.where("dravo.meeting.phase.cpu_seconds", {{"process", "sidecar"}}).size(), 1u);  // local: kept
  EXPECT_EQ(f.attr("dravo.notes.reason"), AttrValue(std::string("runtime_missing")));
}

}  // namespace
}  // namespace dravo::telemetry::otlp
