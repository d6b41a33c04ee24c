/*
 * Pins the stored JSON of the trace, the notes report and the trace row by comparing real text,
 * not just by round trips. That matters because one field list drives both directions: a
 * misspelled key would still read back what it wrote. Small builders give a minimal and a full
 * value, and the tests cover written order, defaults, absent values and refusals. Refusals are
 * checked by the start of the error text, so the wording of the reader's messages is part of what
 * these tests hold fixed. The last test ties the codec to the record interfaces used by the trace
 * sink.
 */
#include "core/meeting/store/trace_codec.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::meeting {
namespace {

// The smallest trace a reader takes: the eight required keys.
constexpr const char* kRequiredOnly =
    R"({"event":"meeting_complete","duration_bucket_ms":120000,"paused_bucket_ms":0,"track_count":2,)"
    R"("speaker_count":3,"outcomes":[{"completed":{"reason":"stopped"}}],"gaps":1,"stream_rebuilds":0})";

// Has to stay equal to what `kRequiredOnly` reads as, since tests compare the two. Fields not set
// here, such as the event and the paused time, rely on the record's defaults matching that text.
MeetingTrace minimal_trace() {
  MeetingTrace t;
  t.duration_bucket_ms = 120000;
  t.track_count = 2;
  t.speaker_count = 3;
  t.outcomes = {MeetingOutcome{MeetingOutcome::Completed{CompletionReason::Stopped}}};
  t.gaps = 1;
  return t;
}

// A trace with every optional value present.
MeetingTrace full_trace() {
  MeetingTrace t = minimal_trace();
  t.speaker_count_settled = true;
  t.started_from = StartedFrom::Calendar;
  // With the `Completed` outcome from `minimal_trace`, these six pushes cover each of the seven
  // words in the outcome table.
  t.outcomes.push_back({MeetingOutcome::Interrupted{InterruptReason::asr_stalled(SpoolTrack::System)}});
  t.outcomes.push_back({MeetingOutcome::TrackLost{SpoolTrack::System, 4000}});
  t.outcomes.push_back({MeetingOutcome::SystemAudioSilent{9000}});
  t.outcomes.push_back({MeetingOutcome::AsrBehind{SpoolTrack::Microphone, 2, 16000}});
  t.outcomes.push_back({MeetingOutcome::SpoolFailed{0}});
  t.outcomes.push_back({MeetingOutcome::SpeakerUnavailable{"the speaker models are missing"}});
  t.engine_id = "nemotron";
  t.stream_rebuilds = 4;
  t.machine = MachineInfo{"linux", "Ryzen", 32, std::nullopt, "12"};
  // The empty values among the set ones make the round trip cover null inside a nested record too.
  t.resources = {
      PhaseResources{ResourcePhase::Recording, 120500, 900, 1200, 800, 1100, std::nullopt, std::nullopt, std::nullopt}};
  t.asr = ModelPlacement{"nemotron", "cpu", std::nullopt, 950, std::nullopt, 600, std::pair{3u, 24u}, std::nullopt};
  TrackAsrStats s;
  s.track = SpoolTrack::System;
  s.audio_ms = 120000;
  s.latency_ms_p90 = 40;
  t.tracks = {s};
  t.speaker_lane = SpeakerLaneCounts{12, 1};
  // The two entries differ, here and in `feed_cut_off`, so a swap of the pair would show in the
  // text.
  t.tap_drops = {3, 0};
  t.feed_cut_off = {false, true};
  t.post_stop_passes = {{"repairs", 80}, {"finalize", 12}};
  t.rss_settled_mb = 410;
  t.resource_marks = {{"engine_loaded", 1500, 700}};
  t.capture_stages = {{SpoolTrack::Microphone, 120000, 10, 20, 30, std::nullopt}};
  EchoStageTrace e;
  e.processed_ms = 120000;
  e.blocks = 15000;
  // Negative figures check that the lag fields keep their sign.
  e.lag = EchoLag{-12, -20, 5, 30};
  e.echo_removed_db = 18.5f;
  e.max_skew_ms = 7;
  t.echo = e;
  // Seven different numbers, so two counters exchanged in the record or in its field list would
  // show up where a test looks at the text.
  t.asr_engine =
      AsrEngineReport{"batch1_fallback", asr::AsrEngineFallback{"load", "no batch-2 graph"}, 1, 2, 3, 4, 5, 6, 7};
  t.input_rank = 1;
  t.input_transport = InputTransport::Usb;
  return t;
}

// On failure this records the error and gives an empty string, so the caller's own comparison
// fails as well.
std::string write(const MeetingTrace& t) {
  auto text = meeting_trace_to_json(t);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// The one comparison of the whole trace text: adding, renaming or moving a key in the field list
// has to be matched here. Empty lists appear as `[]` and pairs at their defaults, while absent
// optional values appear as null.
TEST(MeetingTraceForm, WritesTheTwentySevenKeysInOrderWithAbsentValuesAsNull) {
  EXPECT_EQ(write(minimal_trace()),
            R"({"event":"meeting_complete","duration_bucket_ms":120000,"paused_bucket_ms":0,"track_count":2,)"
            R"("speaker_count":3,"speaker_count_settled":false,"started_from":null,)"
            R"("outcomes":[{"completed":{"reason":"stopped"}}],"engine_id":null,"gaps":1,"stream_rebuilds":0,)"
            R"("machine":null,"resources":[],"asr":null,"tracks":[],"speaker_lane":null,"tap_drops":[0,0],)"
            R"("asr_tap_drops":[0,0],"feed_cut_off":[false,false],"post_stop_passes":[],"rss_settled_mb":null,)"
            R"("resource_marks":[],"capture_stages":[],"echo":null,"asr_engine":null,"input_rank":null,)"
            R"("input_transport":null})");
}

TEST(MeetingTraceForm, EveryRecordRoundTrips) {
  const MeetingTrace t = full_trace();
  const std::string text = write(t);
  // These fragments fix the spelling of nested forms, which the equality check below could not
  // catch on its own.
  EXPECT_NE(text.find(R"({"interrupted":{"reason":{"asr_stalled":{"track":"system"}}}})"), std::string::npos);
  EXPECT_NE(text.find(R"("lag":{"p50_ms":-12,"min_ms":-20,"max_ms":5,"estimates":30})"), std::string::npos);
  EXPECT_NE(
      text.find(
          R"("asr_engine":{"mode":"batch1_fallback","fallback":{"cause":"load","detail":"no batch-2 graph"},"calls_b1":1)"),
      std::string::npos);
  EXPECT_NE(text.find(R"("tap_drops":[3,0])"), std::string::npos);
  auto back = meeting_trace_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, t);
  // Writing the read value again must give the same bytes, so reading loses nothing that the text
  // carried.
  EXPECT_EQ(write(*back), text);
}

// Keys that are `optional`, `defaulted` or `left_out` may all be missing at once; a nineteenth-key
// default that drifted from the record's own would break the equality.
TEST(MeetingTraceForm, RequiredKeysAloneReadWithTheirDefaults) {
  auto t = meeting_trace_from_json(kRequiredOnly);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(*t, minimal_trace());
}

TEST(MeetingTraceForm, EngineReportWritesFallbackOnlyWhenThereIsOne) {
  MeetingTrace t = minimal_trace();
  t.asr_engine = AsrEngineReport{"batch2", std::nullopt, 1, 2, 3, 4, 5, 6, 7};
  const std::string text = write(t);
  // `calls_b1` directly after `mode` shows that no `fallback` key was written between them.
  EXPECT_NE(text.find(R"("asr_engine":{"mode":"batch2","calls_b1":1,)"), std::string::npos) << text;
  // The length is cut by one to drop the closing brace, so that the engine report can be appended
  // inside the same object.
  auto with_null = meeting_trace_from_json(
      std::string(kRequiredOnly, std::strlen(kRequiredOnly) - 1) +
      R"(,"asr_engine":{"mode":"batch2","fallback":null,"calls_b1":1,"calls_b2":2,"encode_ms_b1":3,)"
      R"("encode_ms_b2":4,"pair_waits":5,"pair_wait_hits":6,"pair_wait_ms":7}})");
  ASSERT_TRUE(with_null) << with_null.error();
  // An explicit null must read the same as a key that was left out.
  EXPECT_EQ(with_null->asr_engine, t.asr_engine);
}

// NaN compares unequal even to itself, so this test looks at the text and at the field being
// absent instead of comparing whole traces.
TEST(MeetingTraceForm, NonFiniteEchoFigureIsWrittenAsNullAndReadsAbsent) {
  for (float f : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
    MeetingTrace t = minimal_trace();
    EchoStageTrace e;
    e.echo_removed_db = f;
    t.echo = e;
    const std::string text = write(t);
    // The comma after null is part of the match, which shows that the object carries on with its
    // next key.
    EXPECT_NE(text.find(R"("echo_removed_db":null,)"), std::string::npos) << text;
    auto back = meeting_trace_from_json(text);
    ASSERT_TRUE(back) << back.error();
    // Needed before the next line reaches into `echo`; an absent stage would make that access
    // invalid.
    ASSERT_TRUE(back->echo);
    EXPECT_FALSE(back->echo->echo_removed_db);
  }
}

// `kRequiredOnly` with `extra` added before its closing brace.
std::string required_plus(std::string_view extra) {
  // `extra` has to start with a comma, because it follows the last value. Nothing stops it from
  // repeating a key, and the duplicate-key cases depend on that.
  std::string s(kRequiredOnly);
  s.insert(s.size() - 1, extra);
  return s;
}

TEST(MeetingTraceForm, ReadingRefusesWithTheReadersMessages) {
  // Each case breaks one rule in text that is otherwise acceptable. A track count of 300 exceeds
  // the 255 that a u8 can hold, a repeated `gaps` is refused even when the second value is null,
  // and the echo stage is refused for the missing `blocks` although its optional `bypass` and
  // `thread_cpu_ms` are missing too.
  const struct {
    std::string text;
    std::string message;  // the start of the error text
  } cases[] = {
      {R"({"event":"meeting_complete","duration_bucket_ms":0,"paused_bucket_ms":0,"track_count":1,)"
       R"("speaker_count":0,"outcomes":[],"gaps":0})",
       "missing field `stream_rebuilds`"},
      {required_plus(R"(,"gaps":2)"), "duplicate field `gaps`"},
      {R"({"event":"meeting_complete","duration_bucket_ms":0,"paused_bucket_ms":0,"track_count":1,)"
       R"("speaker_count":0,"outcomes":["completed"],"gaps":0,"stream_rebuilds":0})",
       "invalid type: unit variant, expected struct variant"},
      {R"({"event":"meeting_complete","duration_bucket_ms":0,"paused_bucket_ms":0,"track_count":1,)"
       R"("speaker_count":0,"outcomes":[{"completed":{"reason":"stopped"},"spool_failed":{"at_ms":0}}],)"
       R"("gaps":0,"stream_rebuilds":0})",
       "invalid value: map, expected map with a single key"},
      {R"({"event":"meeting_complete","duration_bucket_ms":0,"paused_bucket_ms":0,"track_count":1,)"
       R"("speaker_count":0,"outcomes":[{"track_lost":{"track":"system"}}],"gaps":0,"stream_rebuilds":0})",
       "missing field `at_ms`"},
      {R"({"event":"meeting_complete","duration_bucket_ms":0,"paused_bucket_ms":0,"track_count":300,)"
       R"("speaker_count":0,"outcomes":[],"gaps":0,"stream_rebuilds":0})",
       "invalid value: integer `300`, expected u8"},
      {required_plus(R"(,"tap_drops":[1])"), "invalid length 1"},
      {required_plus(R"(,"tap_drops":[1,2,3])"), "invalid length 3"},
      {required_plus(R"(,"started_from":"dock")"), "unknown variant `dock`, expected one of `window`, `tray`"},
      {required_plus(R"(,"echo":{"processed_ms":1,"compute_ms":1,"index_jumps":0,"resets":0,)"
                     R"("reference_underruns":0,"reference_drops":0,"unpaired_blocks":0,"model_failed_blocks":0})"),
       "missing field `blocks`"},
      {required_plus(R"(,"asr_engine":{"mode":"batch3","calls_b1":1,"calls_b2":2,"encode_ms_b1":3,)"
                     R"("encode_ms_b2":4,"pair_waits":5,"pair_wait_hits":6,"pair_wait_ms":7})"),
       "unknown variant `batch3`"},
      {required_plus(R"(,"asr_engine":{"mode":"batch2","calls_b1":1,"calls_b2":2,"encode_ms_b1":3,)"
                     R"("encode_ms_b2":4,"pair_waits":5,"pair_wait_hits":6})"),
       "missing field `pair_wait_ms`"},
      {required_plus(R"(,"gaps":null)"), "duplicate field `gaps`"},
      {R"({"event":"meeting_complete","duration_bucket_ms":null,"paused_bucket_ms":0,"track_count":1,)"
       R"("speaker_count":0,"outcomes":[],"gaps":0,"stream_rebuilds":0})",
       "invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = meeting_trace_from_json(c.text);
    // A case that unexpectedly reads ends the test here, before `r.error()` is used on a success;
    // later cases then do not run.
    ASSERT_FALSE(r) << c.text;
    // Only the beginning is compared, so anything the reader adds after the expected message does
    // not matter.
    EXPECT_EQ(r.error().substr(0, c.message.size()), c.message) << r.error();
  }
}

TEST(MeetingTraceForm, KeysInAnyOrderAndUnknownKeysReadAsTheWrittenForm) {
  // The keys come in reverse order, and the unknown `future` holds nested arrays and objects, so
  // skipping it means passing over a whole value and not just a single token.
  auto t = meeting_trace_from_json(
      R"({"stream_rebuilds":0,"future":{"deep":[1,{"x":null}]},"gaps":1,"outcomes":[{"completed":{"reason":"stopped"}}],)"
      R"("speaker_count":3,"track_count":2,"paused_bucket_ms":0,"duration_bucket_ms":120000,"event":"meeting_complete"})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(*t, minimal_trace());
}

// Sets the four required values and leaves the rest at their defaults, which the exact text in the
// next test spells out.
MeetingNotesReport minimal_report() {
  MeetingNotesReport r;
  r.state = NotesState::Written;
  r.summary_written = true;
  r.action_items = 2;
  r.wall_ms = 5000;
  return r;
}

std::string write(const MeetingNotesReport& r) {
  auto text = notes_report_to_json(r);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

TEST(NotesReportForm, AbsentReasonBackendAndProfileAreLeftOut) {
  // `repairs` is followed at once by `context_present`, and the text ends after `items_kept`,
  // which shows where the left-out keys would have stood.
  EXPECT_EQ(write(minimal_report()),
            R"({"state":"written","summary_written":true,"action_items":2,"wall_ms":5000,"route":null,)"
            R"("resources":null,"model":null,"tokens_in":0,"tokens_out":0,"repairs":0,"context_present":false,)"
            R"("items_kept":false})");
  // A written pass whose action-item call failed says so; others leave it out.
  MeetingNotesReport failed_items = minimal_report();
  failed_items.items_failed = true;
  // The flag comes straight after `items_kept` because the backend and the profile, which sit
  // between them in the field list, are absent.
  EXPECT_TRUE(write(failed_items).ends_with(R"("items_kept":false,"items_failed":true})")) << write(failed_items);
  EXPECT_EQ(notes_report_from_json(write(failed_items))->items_failed, std::optional<bool>(true));
}

TEST(NotesReportForm, EveryValueRoundTrips) {
  MeetingNotesReport r = minimal_report();
  // `Parts` and `FilteredParts` carry a number, so each is written as an object with one key; the
  // different counts, 3 and 2, would reveal the two halves being swapped.
  r.route = NotesRoute{{SummaryRoute::Kind::Parts, 3}, {ActionsRoute::Kind::FilteredParts, 2}};
  r.resources =
      PhaseResources{ResourcePhase::Notes, 5000, 100, std::nullopt, std::nullopt, std::nullopt, 40, 900, std::nullopt};
  r.model = ModelPlacement{"qwen3-1.7b", "vulkan", "Radeon", 2100, 1400, 300, std::pair{28u, 28u}, 8000};
  r.tokens_in = 4000;
  r.tokens_out = 300;
  r.repairs = 1;
  r.reason = "schema_invalid";
  r.context_present = true;
  r.items_kept = true;
  r.backend = NotesBackend::OwnServer;
  r.local_profile = LocalProfile::Gpu;
  const std::string text = write(r);
  EXPECT_NE(text.find(R"("route":{"summary":{"parts":{"parts":3}},"actions":{"filtered_parts":{"parts":2}}})"),
            std::string::npos)
      << text;
  // Checks that the left-out keys, once set, take their places in the declared order and do not
  // collect at the end.
  EXPECT_NE(text.find(R"("repairs":1,"reason":"schema_invalid","context_present":true,"items_kept":true,)"
                      R"("backend":"own_server","local_profile":"gpu"})"),
            std::string::npos)
      << text;
  auto back = notes_report_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);

  // The kinds without data take the other form, a bare word. Their count of 0 does not appear in
  // the text, and must read back as 0 for the equality below to hold.
  r.route = NotesRoute{{SummaryRoute::Kind::Whole, 0}, {ActionsRoute::Kind::Kept, 0}};
  const std::string plain = write(r);
  EXPECT_NE(plain.find(R"("route":{"summary":"whole","actions":"kept"})"), std::string::npos) << plain;
  back = notes_report_from_json(plain);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
}

TEST(NotesReportForm, ReadingTakesDefaultsAndNullsAndRefusesWithTheReadersMessages) {
  // The three keys that writing leaves out are given as null here and must read as absent, giving
  // the same report as text without them.
  auto r = notes_report_from_json(
      R"({"state":"written","summary_written":true,"action_items":2,"wall_ms":5000,"reason":null,"backend":null,)"
      R"("local_profile":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, minimal_report());

  // A kind that carries data is refused as a bare word, so `"actions":"filtered_parts"` fails
  // while `"actions":"whole"` would read. A part count of -1 is refused as a value, not as a type.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"state":"written","summary_written":true,"action_items":2})", "missing field `wall_ms`"},
      {R"({"state":"written","summary_written":true,"action_items":2,"wall_ms":1,"backend":"remote"})",
       "unknown variant `remote`, expected one of `local`, `cloud`, `own_server`"},
      {R"({"state":"written","summary_written":true,"action_items":2,"wall_ms":1,)"
       R"("route":{"summary":"whole","actions":"filtered_parts"}})",
       "invalid type: unit variant"},
      {R"({"state":"written","summary_written":true,"action_items":2,"wall_ms":1,"route":{"summary":"whole"}})",
       "missing field `actions`"},
      {R"({"state":"written","summary_written":true,"action_items":2,"wall_ms":1,)"
       R"("route":{"summary":{"parts":{"parts":-1}},"actions":"whole"}})",
       "invalid value: integer `-1`"},
      {R"({"state":"written","summary_written":true,"action_items":2,"wall_ms":1,"local_profile":"high"})",
       "unknown variant `high`"},
      {R"({"state":"done","summary_written":true,"action_items":2,"wall_ms":1})", "unknown variant `done`"},
  };
  for (const auto& c : cases) {
    auto bad = notes_report_from_json(c.text);
    // As in the trace cases, the error may be read only once the result is known to be a failure.
    ASSERT_FALSE(bad) << c.text;
    EXPECT_EQ(bad.error().substr(0, std::strlen(c.message)), c.message) << bad.error();
  }
}

TEST(TraceRowForm, HalvesAreNullWhenAbsentAndAnEmptyObjectReadsAsNeither) {
  MeetingTraces row;
  row.notes = minimal_report();
  auto bytes = encode_row(row);
  ASSERT_TRUE(bytes);
  // The first 25 characters run exactly to the brace that opens the notes, so this checks the null
  // half without repeating the report's text.
  EXPECT_EQ(bytes->substr(0, 25), R"({"meeting":null,"notes":{)");
  auto back = decode_traces_row(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, row);
  // Both halves are optional, so a row with no keys is valid and differs from a row that fails to
  // decode.
  auto empty = decode_traces_row("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, MeetingTraces{});
  // A half that is present must be complete: `meeting` with only its event lacks required keys,
  // and that failure refuses the whole row with the `Row` kind.
  auto bad = decode_traces_row(R"({"meeting":{"event":"meeting_complete"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), MeetingStoreError::Kind::Row);
}

// The trace sink writes the record's own text.
TEST(MeetingTraceForm, IsTheSinksRecordText) {
  const MeetingTrace t = full_trace();
  // Called through the base reference, so this checks the override that a holder of the interface
  // reaches, not just the free function.
  const pipeline_runner::MeetingTraceRecord& record = t;
  auto text = record.compact_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, write(t));
  const MeetingNotesReport r = minimal_report();
  const pipeline_runner::MeetingNotesRecord& notes = r;
  // The same check for the notes report, whose text must also match the codec's exactly.
  EXPECT_EQ(*notes.compact_json(), write(r));
}

}  // namespace
}  // namespace dravo::meeting
