/*
 * Checks the JSON form of traces from both ends: the exact text written, against golden files, and
 * what the readers make of good, odd and broken text. Most broken inputs start from the fixture
 * traces and change one piece, so a failure points at that piece. The faster readers are compared
 * with json::from_str(), which serves as the reference. The expected error sentences are spelled
 * out, so rewording one in the code means changing it here too.
 */
#include "core/pipeline_runner/reports/trace_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/base/json_cursor.h"
#include "core/pipeline_runner/reports/compact_json.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"

namespace dravo::pipeline_runner {
namespace {

using testing::full_trace;
using testing::skeleton_trace;

// Trailing newlines are dropped because the writer ends at the closing brace. A file that cannot
// be opened gives an empty string, so the comparison fails instead of the helper.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(DRAVO_SOURCE_DIR) + "/core/pipeline_runner/reports/testdata/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The JSON of the skeleton with one member replaced by `json` (or removed when empty).
std::string skeleton_with(std::string_view key, std::string_view json) {
  // The replacement is parsed as well, so it must be valid JSON: a string value needs its own
  // quotes, as in R"("7")". A key that the skeleton lacks is added, which is how the unknown
  // member "extra" gets in.
  auto v = json::parse(*trace_to_json(skeleton_trace()));
  if (json.empty()) {
    v->erase(key);
  } else {
    v->set(std::string(key), *json::parse(json));
  }
  return json::to_string(*v);
}

// The golden text pins key order and number spelling; the read back pins that no field is lost. A
// table that dropped a key in both directions would still fail on the golden file.
TEST(TraceJson, FullTraceMatchesGoldenAndReadsBack) {
  auto text = trace_to_json(full_trace());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, golden("trace_full.json"));
  auto back = trace_from_json(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_trace());
}

// The writer's form is read straight from the bytes (no fallback to the tree), into what
// the tree reader gives, the failure report redacted alike.
TEST(TraceJson, WrittenFormReadsStraightFromTheBytes) {
  // A path in the error makes redaction show. The two other traces would pass even if the direct
  // reader skipped it.
  DictationTrace with_path = full_trace();
  with_path.failure->error = "could not open /home/alice/.local/share/dravo/history.redb";
  for (const DictationTrace& t : {full_trace(), skeleton_trace(), with_path}) {
    const std::string written = *trace_to_json(t);
    json::Cursor c(written);
    DictationTrace direct;
    // at_end() matters as much as the result: it shows that the reader used up the text and did
    // not stop after a part of it.
    ASSERT_TRUE(read_json(c, direct) && c.at_end()) << written;
    EXPECT_EQ(direct, *json::from_str<DictationTrace>(written));
  }
}

// The compact reader takes the writer's form and, value by value, what it leaves to the
// cursor; it declines every other form. Whatever it takes reads as the general reader
// reads it.
TEST(TraceJson, CompactReaderAgreesWithTheGeneralReader) {
  // Values that are legal in the writer's form but awkward to read fast. The layout stays the
  // normal one, so the compact reader is still expected to take the text.
  DictationTrace unusual = full_trace();
  unusual.machine.gpu = "Radeon \"780M\" \\ iGPU";    // escapes
  unusual.audio.input_device = "Micr\u00f3fono USB";  // bytes above 0x7f
  unusual.audio.rms_dbfs = 1e-7f;                     // an exponent form
  // Float comparison holds -0.0 and 0.0 equal, so this shows that the form is taken and reads as
  // zero, not that the sign is kept.
  unusual.audio.peak_dbfs = -0.0f;
  unusual.cost.total_cost_usd = 123456789.123456789;  // more digits than the plain form takes
  unusual.failure->error = "could not open /home/alice/.local/share/dravo/history.redb";
  // 18446744073709551615 has more digits than a double holds exactly, so a reader going through
  // double would change it.
  unusual.timings_ms.e2e = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  };
  const std::string full = *trace_to_json(full_trace());
  // The slicing below relies on this being the start of the text, hence the assertion before it.
  const std::string lead = "{\"event\":\"dictation_complete\",";
  ASSERT_EQ(full.substr(0, lead.size()), lead);
  // Moves the first member to the end. The first substr drops the final brace, the second the
  // opening brace and the comma: {"a":1,"b":2} with the lead {"a":1, becomes {"b":2,"a":1}.
  const std::string reordered =
      "{" + full.substr(lead.size(), full.size() - lead.size() - 1) + "," + lead.substr(1, lead.size() - 2) + "}";
  // The full trace with one piece of its text replaced.
  auto with = [&](std::string_view from, std::string_view to) {
    // Replaces the first occurrence. A pattern that is not found fails here by name; otherwise the
    // unchanged text would be taken and the case would fail with a puzzling message.
    std::string text = full;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // A declined text is not necessarily a bad one: white space, another order, an unknown member
  // and an escaped letter are fine for the general reader. Others are wrong for both, such as
  // 4294967296, which is one past the largest u32. The key cases change a single letter, so a
  // reader comparing only part of a key would be caught.
  const Case cases[] = {
      {"full", full, true},
      {"skeleton", *trace_to_json(skeleton_trace()), true},
      {"values left to the cursor", *trace_to_json(unusual), true},
      {"white space", " " + full, false},
      {"members reordered", reordered, false},
      {"an unknown member", skeleton_with("extra", "1"), false},
      {"a member missing", skeleton_with("quality", ""), false},
      {"a word escaped", with("\"outcome\":\"pasted\"", "\"outcome\":\"p\\u0061sted\""), false},
      {"a count out of range", with("\"words_dictated\":42", "\"words_dictated\":4294967296"), false},
      {"-0 as a count", with("\"words_dictated\":42", "\"words_dictated\":-0"), false},
      {"a leading zero", with("\"words_dictated\":42", "\"words_dictated\":042"), false},
      {"cut short", full.substr(0, full.size() - 1), false},
      // Keys that differ from the expected one at its start, in its middle or at its end.
      {"a key's first letter", with("\"device_pinned\"", "\"levice_pinned\""), false},
      {"a key's middle", with("\"rejected_value_dropped\"", "\"rejected_valve_dropped\""), false},
      {"a key's last letter", with("\"denoise_flush_lost\"", "\"denoise_flush_losk\""), false},
      {"a short key's last letter", with("\"wer\"", "\"wea\""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationTrace compact_out;
    // A fresh trace for each case, because a declined read may leave its target partly filled.
    const bool taken = compact::read_text(c.text, compact_out);
    EXPECT_EQ(taken, c.taken) << c.text;
    auto general = json::from_str<DictationTrace>(c.text);
    // The general reader is held to account only for texts that the compact one took. For the
    // declined ones this test says nothing about its answer.
    if (taken) {
      ASSERT_TRUE(general) << general.error().to_string();
      EXPECT_EQ(compact_out, *general);
    }
  }
}

TEST(TraceJson, SkeletonLeavesOutOptionalKeysAndWritesNulls) {
  auto text = trace_to_json(skeleton_trace());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, golden("trace_skeleton.json"));
  // The quotes around the name make this a search for the whole key, so a longer key containing
  // the word does not count.
  for (auto left_out : {"asr_strategy", "trigger", "auto_stop", "clipboard_fallback_cause", "paste_check",
                        "asr_fallback_reason", "cleanup_skipped", "cleanup_failure", "os_version", "local_profile"})
    EXPECT_EQ(text->find(std::string("\"") + left_out + "\""), std::string::npos) << left_out;
  for (auto nulled :
       {"vad_decision", "failed_stage", "failure", "process_rss_peak_mb", "asr_placement", "cleanup_placement"})
    EXPECT_NE(text->find(std::string("\"") + nulled + "\":null"), std::string::npos) << nulled;
  // The quality object itself is required, so it is written with null members instead of being
  // null.
  EXPECT_NE(text->find("\"quality\":{\"wer\":null,\"edit_ratio\":null,\"judge_score\":null}"), std::string::npos);
}

TEST(TraceJson, SkeletonFields) {
  DictationContext c = testing::sample_context();
  c.start = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // The 3200 must show up twice, as the capture time and as the audio duration, and 77 as the peak
  // memory. The hotkey time of 12 comes from the context.
  DictationTrace t = DictationTrace::skeleton(c, testing::sample_machine(), 3200, 77);
  EXPECT_EQ(t.timings_ms.e2e, 0u);  // a start in the future never wraps
  EXPECT_EQ(t.outcome, DictationOutcome::Failed);
  EXPECT_EQ(t.engine, EngineInfo::unknown());
  EXPECT_EQ(t.timings_ms.hotkey, 12u);
  EXPECT_EQ(t.timings_ms.capture, 3200u);
  EXPECT_EQ(t.audio.duration_ms, 3200u);
  EXPECT_EQ(t.audio.input_device, "USB Mic");
  // The context holds 0 and 1 here; this pins which enum values those numbers stand for.
  EXPECT_EQ(t.asr_strategy, AsrStrategy::Streaming);
  EXPECT_EQ(t.trigger, RecordingTrigger::Hold);
  EXPECT_EQ(t.process_rss_peak_mb, 77u);
  EXPECT_FALSE(t.timings_ms.capture_breakdown);
}

TEST(TraceJson, MinimalRecordReadsWithDefaults) {
  // Holds the required keys and two extras. The unknown "extra" nests arrays and objects, so
  // skipping it means stepping over a whole value, and the null strategy must read as unset though
  // the writer would leave that key out.
  const std::string minimal =
      R"({"event":"dictation_complete","trace_id":"t","build":"b","machine":{"os":"linux"},)"
      R"("engine":{"asr":"a","asr_model":"m","asr_backend":"cpu"},"audio":{"duration_ms":5,"source":"mic"},)"
      R"("timings_ms":{},"quality":{},"outcome":"pasted",)"
      R"("extra":{"nested":[1,[2,{"x":null}]],"s":"y"},"asr_strategy":null})";
  auto t = trace_from_json(minimal);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->outcome, DictationOutcome::Pasted);
  EXPECT_FALSE(t->machine.chip);
  EXPECT_FALSE(t->asr_strategy);
  EXPECT_EQ(t->cost, CostInfo{});
  EXPECT_EQ(t->normalize, NormalizeInfo{});
  EXPECT_EQ(t->merge_decisions, MergeDecisionCounts{});
  EXPECT_FALSE(t->audio.device_lost);
  EXPECT_EQ(t->words_dictated, 0u);
}

TEST(TraceJson, ReadErrorsName) {
  struct Case {
    std::string key;
    std::string json;  // empty: the key is removed
    std::string error_prefix;
  };
  // Removing a key, a misspelled variant, a wrong type and a bad nested record take different
  // routes to an error. The prefixes stop before the position, which is checked separately because
  // its column depends on the rest of the text.
  const std::vector<Case> cases = {
      {"outcome", "", "missing field `outcome`"},
      {"trace_id", "", "missing field `trace_id`"},
      {"outcome", R"("Pasted")",
       "unknown variant `Pasted`, expected one of `pasted`, `clipboard_fallback`, `failed`, "
       "`cleanup_only`, `no_speech`"},
      {"machine", "{}", "missing field `os`"},
      {"engine", R"({"asr":"a","asr_model":"m","asr_backend":"cpu","local_profile":"Base"})", "unknown variant `Base`"},
      {"audio", R"({"duration_ms":1,"source":"replay:"})",
       R"(audio source "replay:" prefix must be followed by a non-empty corpus id: "replay:")"},
      {"audio", R"({"duration_ms":1,"source":"Mic"})",
       R"(audio source must be "mic" or "replay:<corpus-id>", got "Mic")"},
      {"audio", R"({"duration_ms":1,"source":"mic","input_transport":"USB"})", "unknown variant `USB`"},
      {"cost",
       R"({"attempts":[{"provider":"p","model":"m","success":true,"tokens_in":1,"tokens_out":1,"cost_usd":0}]})",
       "missing field `latency_ms`"},
      {"quality", "null", "invalid type: null, expected struct QualityInfo"},
      {"words_dictated", R"("7")", "invalid type: string \"7\", expected u32"},
  };
  for (const auto& c : cases) {
    auto t = trace_from_json(skeleton_with(c.key, c.json));
    ASSERT_FALSE(t) << c.key << " " << c.json;
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(t.error().rfind(c.error_prefix, 0), 0u) << t.error();
    // The writer puts the whole trace on one line, so the line is 1 in these cases.
    EXPECT_NE(t.error().find(" at line 1 column "), std::string::npos) << t.error();
  }
  // The text also lacks most required keys, yet the duplicate is what gets reported: it is noticed
  // while reading, before missing keys are counted.
  auto dup = trace_from_json(R"({"outcome":"pasted","outcome":"failed"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().rfind("duplicate field `outcome`", 0), 0u) << dup.error();
}

TEST(TraceJson, AudioSourceText) {
  struct Case {
    std::string text;
    std::optional<AudioSource> source;
  };
  // The id after "replay:" is kept as it is, so " x" retains its space, but it may not be empty.
  // "Mic" shows that case matters.
  const std::vector<Case> cases = {
      {"mic", AudioSource::mic()},
      {"replay:c1", AudioSource::replay("c1")},
      {"replay: x", AudioSource::replay(" x")},
      {"replay:", std::nullopt},
      {"Mic", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = AudioSource::from_text(c.text);
    EXPECT_EQ(s.has_value(), c.source.has_value()) << c.text;
    if (s && c.source) {
      EXPECT_EQ(*s, *c.source);
      // An accepted text must come back letter for letter, since to_text() is what gets written.
      EXPECT_EQ(s->to_text(), c.text);
    }
  }
  // The refused text is quoted with escapes, so a quote inside it cannot be taken for the end.
  EXPECT_EQ(AudioSource::from_text("a\"b").error(),
            R"(audio source must be "mic" or "replay:<corpus-id>", got "a\"b")");
}

TEST(TraceJson, FailureErrorIsRedactedOnRead) {
  DictationTrace t = full_trace();
  t.failure->error = "could not open /home/alice/.local/share/dravo/history.redb";
  // The write keeps the path; the redaction seen below happens in the read.
  auto back = trace_from_json(*trace_to_json(t));
  ASSERT_TRUE(back);
  // The segment after /home/ is replaced, and the rest of the path stays readable for diagnosis.
  EXPECT_EQ(back->failure->error, "could not open /home/<path redacted>/.local/share/dravo/history.redb");
}

TEST(TraceJson, NonFiniteMeasurementsRefuseTheWrite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  DictationTrace t = skeleton_trace();
  // Two bad levels at once: the error must name rms_dbfs, which is checked before peak_dbfs.
  t.audio.rms_dbfs = nan;
  t.audio.peak_dbfs = inf;
  auto e = trace_to_json(t);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().rfind("AudioInfo.rms_dbfs is not finite (NaN) -- refusing to serialize; a "
                            "non-finite noise-level measurement indicates",
                            0),
            0u)
      << e.error();

  t = skeleton_trace();
  // The last audio entry, with the other infinity, shows that the search runs to the end of the
  // list and that the sign is reported.
  t.audio.noise_floor_drop_db = -inf;
  EXPECT_EQ(trace_to_json(t).error().rfind("AudioInfo.noise_floor_drop_db is not finite (-inf)", 0), 0u);

  t = skeleton_trace();
  // With the audio levels in order, the check goes on to quality, and the sentence says "quality"
  // in place of "noise-level".
  t.quality.judge_score = inf;
  EXPECT_EQ(trace_to_json(t).error().rfind("QualityInfo.judge_score is not finite (inf) -- refusing to "
                                           "serialize; a non-finite quality measurement indicates",
                                           0),
            0u);

  // Levels that enter through finite_level never refuse; costs are written finite.
  t = skeleton_trace();
  t.audio.rms_dbfs = finite_level(-inf);
  t.cost.total_cost_usd = std::numeric_limits<double>::quiet_NaN();
  auto ok = trace_to_json(t);
  ASSERT_TRUE(ok) << ok.error();
  // The NaN total is written as 0.0, so one bad cost does not lose the trace.
  EXPECT_NE(ok->find("\"total_cost_usd\":0.0"), std::string::npos);
}

TEST(TraceJson, SubRecordEdges) {
  auto t = trace_from_json(skeleton_with("timings_ms", R"({"capture_breakdown":{"ring_wait":9}})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->timings_ms.capture_breakdown, (CaptureBreakdownMs{9, 0, 0, 0, 0, 0}));

  // The cost is the integer 0 in the text and must still read as a double. The totals are absent,
  // which is allowed.
  t = trace_from_json(skeleton_with("cost", R"({"attempts":[{"provider":"p","model":"m","success":true,)"
                                            R"("tokens_in":1,"tokens_out":2,"cost_usd":0,"latency_ms":3}]})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->cost.attempts.at(0).cost_usd, 0.0);

  t = trace_from_json(
      skeleton_with("audio", R"({"duration_ms":1,"source":"mic","input_transport":null,"rms_dbfs":-120.5})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE(t->audio.input_transport);
  EXPECT_EQ(t->audio.rms_dbfs, -120.5f);
  // -120.5 is exact in a float, so it is written back without extra digits. The comma in the
  // pattern proves that the number ends there.
  EXPECT_NE(trace_to_json(*t)->find("\"rms_dbfs\":-120.5,"), std::string::npos);
}

}  // namespace
}  // namespace dravo::pipeline_runner
