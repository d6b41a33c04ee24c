/*
 * Runs the finish stage end to end with scripted neighbours and checks the delivered texts, the
 * trace and the log lines. The fixture's `finish` builds the inputs around a real normaliser, a
 * clean-up that returns a prepared outcome and a clock that steps 5 ms per reading, then blocks
 * until the task is done. Expected durations are therefore exact sums of clock steps and scripted
 * times. Tests that call `finish` more than once share the clock and the captured log, but get a
 * new clean-up stage per call. The time-out, unavailable, counting and identity functions are
 * called directly, without the runtime.
 */
#include "core/pipeline_runner/finish_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/base/log_capture.h"

namespace dravo::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using AttemptStatus = CleanupAttempt::Status;

// Returns a scripted outcome and records the text it was asked to clean.
class ScriptedCleanup : public CleanupStage {
 public:
  // An outcome with empty text stands for "unchanged", so a default-constructed one makes `run`
  // hand back what it was given.
  explicit ScriptedCleanup(CleanupOutcome outcome) : outcome_(std::move(outcome)) {}
  rt::Task<CleanupOutcome> run(CleanupInput input) const override {
    {
      // `run` is const and may execute on another thread than the test that later calls `inputs`,
      // hence the mutable record behind a mutex.
      std::lock_guard lock(mu_);
      inputs_.push_back(input.text);
    }
    // Works on a copy because the scripted outcome is shared by every run of this const stage.
    CleanupOutcome out = outcome_;
    if (out.text.empty()) out.text = input.text;  // the stage's pass-through
    co_return out;
  }
  std::vector<std::string> inputs() const {
    std::lock_guard lock(mu_);
    return inputs_;
  }

 private:
  CleanupOutcome outcome_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> inputs_;
};

// The engine is called "parakeet" here but "parakeet-live" in the identity that `completed` sets,
// so `engine.asr` in a trace shows which of the two filled it.
asr::EngineDescriptor descriptor() {
  return {"parakeet-tdt-0.6b", asr::BackendReport::cpu(), 600, "parakeet", 1200, 0};
}

DictationContext context() {
  DictationContext c;
  c.trace_id = "01HFINISH";
  c.build = "1.2.3";
  c.os_name = "linux";
  c.input_device = "USB Mic";
  return c;
}

// A successful recognition with both identity and descriptor. Its `audio_ms` of 4000 differs from
// the 4100 that `finish` passes as the join's value, which keeps the two durations
// distinguishable.
AsrStageResult completed(std::string text) {
  AsrStageResult r;
  r.kind = AsrStageKind::Completed;
  r.text = std::move(text);
  r.identity = EngineIdentity{"parakeet-tdt-0.6b", "parakeet-live", asr::AsrBackend()};
  r.descriptor = descriptor();
  r.recognition_ms = 850;
  r.audio_ms = 4000;
  return r;
}

CleanupAttempt attempt(std::string provider, AttemptStatus status, std::string error = {}) {
  CleanupAttempt a;
  a.provider = std::move(provider);
  // Reads the member, not the parameter, which has just been moved from.
  a.model = a.provider == "local" ? "qwen-cleanup-q4" : "gpt-4o-mini";
  a.status = status;
  // Token counts, cost, latency and prompt version are set for a succeeded attempt only; other
  // statuses keep the defaults, and the cost and identity checks rely on that.
  if (status == AttemptStatus::Succeeded) {
    a.tokens_in = 120, a.tokens_out = 40, a.cost_usd = 0.0021, a.latency_ms = 830, a.prompt_version = "cleanup/v4";
  }
  a.error = std::move(error);
  return a;
}

struct Finish : ::testing::Test {
  // Omitting `normalized` makes the finish stage run the normaliser itself; passing one lets a
  // test fix the spans, the elapsed time or the degraded flag.
  FinishedDictation finish(AsrStageResult result, CleanupOutcome cleanup = {},
                           std::optional<normalize::NormalizeOutcome> normalized = std::nullopt) {
    // Replaced on each call, so `stage->inputs()` tells only what the latest `finish` sent to
    // clean-up.
    stage = std::make_shared<ScriptedCleanup>(std::move(cleanup));
    FinishInputs in{context(), std::move(result), 4100, std::move(normalized), normalizer, stage, [this] {
                      // `fetch_add` returns the old count, so the first reading is 0 ms, the next
                      // 5 ms, and two neighbouring readings are always 5 ms apart. Capturing
                      // `this` is fine because `block_on` returns before the fixture goes away.
                      return rt::Clock::time_point{} + 5ms * ticks.fetch_add(1);
                    }};
    auto task = finish_dictation_inner(std::move(in));
    auto out = rt.block_on(std::move(task));
    // A fatal assertion needs a function returning void, so a missing result is recorded here and
    // an empty dictation is returned for the caller's checks to run on.
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : FinishedDictation{};
  }
  rt::Runtime rt{rt::RuntimeOptions{.name = "finish-rt", .worker_threads = 1}};
  std::shared_ptr<const normalize::NormalizeStage> normalizer =
      std::make_shared<normalize::NormalizeStage>(normalize::NormalizeStage::from_settings({}, {}));
  std::shared_ptr<ScriptedCleanup> stage;
  // Not reset between calls to `finish`, so tests may compare differences between readings but not
  // absolute times.
  std::atomic<int> ticks{0};  // the clock advances 5 ms per reading
  log::ScopedCapture logs;
};

// Walks the three recognition results that carry no text: failed with only a model id, failed with
// a known engine, and finished but empty. None of them may deliver text, and only the first two
// are failures.
TEST_F(Finish, RecognitionFailuresGiveAsrTracesAndEmptyGivesNoSpeech) {
  AsrStageResult model_only;
  model_only.kind = AsrStageKind::FailedModelOnly;
  model_only.error = "model file missing at /home/alice/models/x.onnx";
  model_only.model_id = "parakeet-tdt-0.6b";
  model_only.audio_ms = 3000;
  auto out = finish(model_only);
  EXPECT_EQ(out.trace.engine.asr, "unknown");
  EXPECT_EQ(out.trace.engine.asr_model, "parakeet-tdt-0.6b");
  EXPECT_EQ(out.trace.failed_stage, "asr");
  EXPECT_EQ(out.trace.outcome, DictationOutcome::Failed);
  // The trace's duration comes from the recognition result (3000), while the failure record below
  // carries the value given in the inputs (4100).
  EXPECT_EQ(out.trace.audio.duration_ms, 3000u);
  ASSERT_TRUE(out.trace.failure);
  EXPECT_EQ(out.trace.failure->stage, "asr");
  EXPECT_EQ(out.trace.failure->os, "linux");
  EXPECT_EQ(out.trace.failure->device, "USB Mic");
  EXPECT_EQ(out.trace.failure->audio_duration_ms, 4100u);
  EXPECT_EQ(out.trace.failure->engine, out.trace.engine);
  // The error text holds a home directory path; the user name in it must not reach the trace.
  EXPECT_EQ(out.trace.failure->error.find("alice"), std::string::npos);
  EXPECT_TRUE(out.raw_text.empty() && out.cleaned_text.empty() && !out.degraded_reason);
  EXPECT_TRUE(logs->contains_message("asr failed before an engine identity was available"));
  // Clean-up must not be called when there is nothing recognised to clean.
  EXPECT_TRUE(stage->inputs().empty());

  AsrStageResult with_engine = model_only;
  with_engine.kind = AsrStageKind::FailedWithEngine;
  with_engine.descriptor = descriptor();
  out = finish(with_engine);
  EXPECT_EQ(out.trace.engine.asr, "parakeet");
  EXPECT_EQ(out.trace.engine.asr_backend, "cpu");
  EXPECT_EQ(out.trace.failed_stage, "asr");
  EXPECT_TRUE(logs->contains_message("asr transcription failed"));

  // The capture still holds the events of the two failures above; without clearing, the loop at
  // the end of this test would inspect those too.
  logs->clear();
  AsrStageResult empty;
  empty.kind = AsrStageKind::Empty;
  empty.model_id = "parakeet-tdt-0.6b";
  empty.recognition_ms = 420;
  out = finish(empty);
  EXPECT_EQ(out.trace.outcome, DictationOutcome::NoSpeech);
  EXPECT_EQ(out.trace.timings_ms.asr, 420u);
  EXPECT_FALSE(out.trace.failed_stage);
  EXPECT_EQ(out.trace.engine.asr_model, "parakeet-tdt-0.6b");
  EXPECT_TRUE(out.raw_text.empty() && out.cleaned_text.empty());
  // Silence is an ordinary outcome, so nothing may be logged at error level for it.
  for (const auto& e : logs->events()) EXPECT_NE(e.level, log::Level::Error) << e.line;
}

// The text is the same as the recognised one, so the `degraded` flag alone must fail the
// dictation. The raw text is kept for the record, but nothing is delivered and clean-up is not
// run.
TEST_F(Finish, DegradedNormalisationFailsTheDictation) {
  normalize::NormalizeOutcome degraded;
  degraded.text = "looks fine";
  degraded.degraded = true;
  auto out = finish(completed("looks fine"), {}, degraded);
  EXPECT_EQ(out.trace.failed_stage, "normalize");
  ASSERT_TRUE(out.trace.failure);
  EXPECT_EQ(out.trace.failure->error, "normalize stage panicked");
  EXPECT_EQ(out.trace.engine.asr, "parakeet");
  EXPECT_EQ(out.raw_text, "looks fine");
  EXPECT_EQ(out.cleaned_text, "");
  EXPECT_TRUE(stage->inputs().empty());
  EXPECT_TRUE(logs->contains_message(
      "normalize stage panicked; failing the dictation (docs/rules/architecture.md A-Failure -- no silent "
      "un-normalized substitution)"));
}

// The ordinary path, with a failed attempt followed by a successful one. It checks that each trace
// field is taken from the right source.
TEST_F(Finish, CompletedDictationFillsTheTrace) {
  CleanupOutcome cleaned;
  cleaned.text = "We ship 25 crates, done.";
  cleaned.attempts = {attempt("openai", AttemptStatus::Failed, "timeout"), attempt("openai", AttemptStatus::Succeeded)};
  cleaned.placement = ModelPlacement{"gpt-4o-mini", "remote", std::nullopt, 0, {}, {}, {}, {}};
  const std::string spoken = "we ship twenty five crates done";
  auto out = finish(completed(spoken), cleaned);
  // Clean-up receives the normalised text, not the spoken one.
  EXPECT_EQ(stage->inputs(), std::vector<std::string>{normalizer->run(spoken).text});
  const auto& t = out.trace;
  EXPECT_EQ(out.raw_text, spoken);
  EXPECT_EQ(out.cleaned_text, "We ship 25 crates, done.");
  EXPECT_EQ(t.outcome, DictationOutcome::CleanupOnly);
  EXPECT_FALSE(t.failed_stage);
  EXPECT_EQ(t.engine.asr, "parakeet-live");
  EXPECT_EQ(t.engine.asr_model, "parakeet-tdt-0.6b");
  EXPECT_EQ(t.engine.llm_provider, "openai");
  EXPECT_EQ(t.engine.prompt_version, "cleanup/v4");
  EXPECT_EQ(t.timings_ms.asr, 850u);
  // One clock step: the stage reads the clock just before and just after clean-up.
  EXPECT_EQ(t.timings_ms.cleanup, 5u);
  // Counted on the delivered text: "We", "ship", "25", "crates," and "done." are 5 words, and with
  // 4 spaces 24 characters. The spoken text would give 6 words.
  EXPECT_EQ(t.words_dictated, 5u);
  EXPECT_EQ(t.chars_dictated, 24u);
  ASSERT_EQ(t.cost.attempts.size(), 2u);
  EXPECT_FALSE(t.cost.attempts[0].success);
  EXPECT_EQ(t.cost.attempts[0].tokens_in, 0u);
  // The failed attempt is listed but adds nothing, so the totals equal those of the succeeded one:
  // 0 + 120 tokens.
  EXPECT_EQ(t.cost.total_tokens_in, 120u);
  EXPECT_DOUBLE_EQ(t.cost.total_cost_usd, 0.0021);
  // The earlier "timeout" is not reported as a clean-up failure, since a later attempt succeeded.
  EXPECT_FALSE(t.cleanup_failure);
  EXPECT_FALSE(t.cleanup_skipped);
  ASSERT_TRUE(t.asr_placement);
  EXPECT_EQ(t.asr_placement->model_id, "parakeet-tdt-0.6b");
  EXPECT_EQ(t.cleanup_placement, cleaned.placement);
  EXPECT_FALSE(out.degraded_reason);
}

// Each case gives the attempts and what the trace must say about them. Whatever the attempts did,
// the dictation itself succeeds, and the text and skip reason returned by clean-up are passed on.
TEST_F(Finish, CleanupAttemptsDecideFailureSkipAndIdentity) {
  struct Case {
    std::vector<CleanupAttempt> attempts;
    std::optional<std::string> failure, skipped, provider;
    size_t cost_entries;
  };
  // In order: a skipped local attempt has no provider and no cost entry; a local "spawn_failed" is
  // reported as the failure; a local "exploded" is not; "model_missing" from a remote provider is
  // not; and a local failure is not when a remote attempt then succeeds.
  const Case cases[] = {
      {{attempt("local", AttemptStatus::Skipped)}, {}, "model_arriving", {}, 0},
      {{attempt("local", AttemptStatus::Failed, "spawn_failed")}, "spawn_failed", {}, "local", 1},
      {{attempt("local", AttemptStatus::Failed, "exploded")}, {}, {}, "local", 1},
      {{attempt("openai", AttemptStatus::Failed, "model_missing")}, {}, {}, "openai", 1},
      {{attempt("local", AttemptStatus::Failed, "model_missing"), attempt("openai", AttemptStatus::Succeeded)},
       {},
       {},
       "openai",
       2},
  };
  for (const auto& c : cases) {
    CleanupOutcome cleaned;
    cleaned.attempts = c.attempts;
    cleaned.skipped = "local clean-up unavailable";
    auto out = finish(completed("hello there"), cleaned);
    const auto& t = out.trace;
    // Names the case by its last attempt, for example "local/spawn_failed"; the error part is
    // empty for skipped and succeeded attempts.
    const std::string label = c.attempts.back().provider + "/" + c.attempts.back().error;
    EXPECT_EQ(t.cleanup_failure, c.failure) << label;
    EXPECT_EQ(t.cleanup_skipped, c.skipped) << label;
    EXPECT_EQ(t.engine.llm_provider, c.provider) << label;
    EXPECT_EQ(t.cost.attempts.size(), c.cost_entries) << label;
    EXPECT_FALSE(t.failed_stage) << label;
    EXPECT_EQ(out.cleaned_text, "hello there") << label;
    EXPECT_EQ(out.degraded_reason, "local clean-up unavailable") << label;
  }
  EXPECT_TRUE(logs->contains_message("cleanup degraded"));
}

// A local "ready_timeout" is treated unlike the other attempt errors: the dictation counts as
// failed in clean-up, yet the normalised text is still delivered. Costs, provider, clean-up time
// and both placements stay unset, although the scripted outcome supplies an attempt and a
// placement.
TEST_F(Finish, LocalServerStillStartingGivesTheReadinessTrace) {
  CleanupOutcome cleaned;
  cleaned.attempts = {attempt("local", AttemptStatus::Failed, "ready_timeout")};
  cleaned.skipped = "local model server still starting";
  cleaned.placement = ModelPlacement{"qwen-cleanup-q4", "cpu", std::nullopt, 900, {}, {}, {}, {}};
  auto out = finish(completed("we ship twenty five crates"), cleaned);
  const auto& t = out.trace;
  EXPECT_EQ(t.failed_stage, "cleanup");
  EXPECT_EQ(t.cleanup_failure, "ready_timeout");
  EXPECT_EQ(t.outcome, DictationOutcome::Failed);
  EXPECT_EQ(out.cleaned_text, normalizer->run("we ship twenty five crates").text);
  EXPECT_EQ(out.raw_text, "we ship twenty five crates");
  EXPECT_FALSE(out.degraded_reason);
  EXPECT_TRUE(t.cost.attempts.empty());
  EXPECT_FALSE(t.engine.llm_provider);
  EXPECT_FALSE(t.timings_ms.cleanup);
  EXPECT_FALSE(t.cleanup_placement);
  EXPECT_FALSE(t.asr_placement);
  // The descriptor's name, where a completed trace would show "parakeet-live" from the identity.
  EXPECT_EQ(t.engine.asr, "parakeet");
  const auto events = logs->events();
  auto it = std::find_if(events.begin(), events.end(),
                         [](const auto& e) { return e.message.starts_with("local model server was still starting"); });
  ASSERT_NE(it, events.end());
  // The wait is measured with the injected clock: one step around the clean-up call.
  EXPECT_EQ(it->field("waited_ms"), "5");
}

TEST_F(Finish, ReassertionRestoresSpansTheCleanupUndid) {
  const std::string spoken = "it costs five dollars at three pm for twenty five users";
  const auto normalized = normalizer->run(spoken);
  // At least two spans are needed for the back-to-front replacement below to be put to the test.
  ASSERT_GE(normalized.spans.size(), 2u);
  auto with_elapsed = normalized;
  // Overwrites the measured time with a fixed one so that the sum checked below is exact.
  with_elapsed.elapsed = 3ms;

  // Every span survives: nothing restored, no warning, the time still counted.
  auto out = finish(completed(spoken), {}, with_elapsed);
  EXPECT_EQ(out.cleaned_text, normalized.text);
  EXPECT_EQ(out.trace.normalize.reasserted, 0u);
  EXPECT_EQ(out.trace.normalize.unrestorable, 0u);
  // 3 ms from the normaliser plus one 5 ms clock step for the re-assertion, which is timed even
  // when it restores nothing.
  EXPECT_EQ(out.trace.timings_ms.normalize, 8u);
  // Has to be checked before the second `finish`, which logs this very message into the same
  // capture.
  EXPECT_FALSE(logs->contains_message("cleanup altered normalized spans; re-assertion applied"));

  // The model spelled every span out again: each is put back.
  std::string undone = normalized.text;
  // The ranges refer to the normalised text, so the last span is replaced first. Going forwards,
  // swapping 2 characters for an 11-character "twenty five" would shift every later range by 9.
  for (auto it = normalized.spans.rbegin(); it != normalized.spans.rend(); ++it)
    undone.replace(it->output_range.start, it->output_range.length(), it->spoken);
  CleanupOutcome cleaned;
  cleaned.text = undone;
  out = finish(completed(spoken), cleaned, with_elapsed);
  EXPECT_EQ(out.cleaned_text, normalized.text);
  EXPECT_EQ(out.trace.normalize.reasserted, normalized.spans.size());
  EXPECT_EQ(out.trace.normalize.edits, normalized.edits);
  EXPECT_TRUE(logs->contains_message("cleanup altered normalized spans; re-assertion applied"));
  // The words are counted after the spans are put back, not on what clean-up returned.
  EXPECT_EQ(out.trace.words_dictated, word_count(normalized.text));
}

// Calls the builders directly, so no clock or clean-up is involved. Each check on
// `events().back()` must directly follow the call it concerns, because the next call logs its own
// event.
TEST_F(Finish, TimeOutAndUnavailableTraces) {
  auto none = timed_out_dictation(context(), 4100, 10, std::nullopt, std::nullopt);
  EXPECT_EQ(none.trace.failed_stage, "cleanup");
  EXPECT_EQ(none.trace.words_dictated, 0u);
  EXPECT_EQ(none.trace.engine, EngineInfo::unknown());
  EXPECT_TRUE(none.cleaned_text.empty() && none.raw_text.empty());
  EXPECT_FALSE(none.trace.timings_ms.normalize);
  EXPECT_EQ(logs->events().back().field("timeout_secs"), "10");

  normalize::NormalizeOutcome n;
  n.text = "I owe $5";
  n.edits = 1;
  n.elapsed = 2ms;
  auto with = timed_out_dictation(context(), 4100, 10, NormalizedText{"i owe five dollars", n}, descriptor());
  EXPECT_EQ(with.cleaned_text, "I owe $5");
  EXPECT_EQ(with.raw_text, "i owe five dollars");
  EXPECT_EQ(with.trace.words_dictated, 3u);
  EXPECT_EQ(with.trace.chars_dictated, 8u);
  EXPECT_EQ(with.trace.timings_ms.normalize, 2u);
  EXPECT_EQ(with.trace.normalize.edits, 1u);
  EXPECT_EQ(with.trace.engine.asr, "parakeet");
  EXPECT_EQ(with.trace.outcome, DictationOutcome::Failed);

  auto unavailable = stage_unavailable_dictation(context(), "capture", "device vanished", 1200, 48000);
  EXPECT_FALSE(unavailable.trace.process_rss_peak_mb);
  EXPECT_EQ(unavailable.trace.engine, EngineInfo::unknown());
  EXPECT_EQ(unavailable.trace.failed_stage, "capture");
  ASSERT_TRUE(unavailable.trace.failure);
  EXPECT_EQ(unavailable.trace.failure->sample_rate_hz, 48000u);
  EXPECT_EQ(unavailable.trace.failure->error, "device vanished");
  EXPECT_FALSE(unavailable.trace.failure->chunk_count);
  EXPECT_TRUE(unavailable.cleaned_text.empty());
  EXPECT_EQ(logs->events().back().message,
            "dictation failed before it could be finished; no text was produced for this attempt");

  log_store_insert_swallowed("01HFINISH", "disk full");
  EXPECT_EQ(logs->events().back().level, log::Level::Warn);
  // Text fields are captured with their quotes, unlike the numeric `timeout_secs` above.
  EXPECT_EQ(logs->events().back().field("reason"), "\"disk full\"");
}

// Characters are code points, not bytes: the last case is 14 bytes in UTF-8 but 4 + 1 + 5 = 10
// characters, and its em space separates words as a plain space does. Runs of white space add
// characters but no empty words.
TEST(FinishCounts, WordsAndCharactersFollowUnicode) {
  struct Case {
    std::string_view text;
    uint32_t words, chars;
  } const cases[] = {
      {"", 0, 0}, {"  \t\n", 0, 4}, {"one", 1, 3}, {" two  words ", 2, 12}, {"caf\u00e9\u2003na\u00efve", 2, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(word_count(c.text), c.words) << c.text;
    EXPECT_EQ(char_count_u32(c.text), c.chars) << c.text;
  }
}

// A trailing skipped attempt leaves the earlier identity in place, whereas a trailing failed one
// replaces it. The prompt version then becomes empty instead of being carried over from the
// earlier success.
TEST(FinishCounts, IdentityIsTheLastAttemptNotSkipped) {
  EXPECT_EQ(llm_identity_from_attempts({}), LlmIdentity{});
  EXPECT_EQ(llm_identity_from_attempts({attempt("local", AttemptStatus::Skipped)}), LlmIdentity{});
  EXPECT_EQ(llm_identity_from_attempts(
                {attempt("openai", AttemptStatus::Succeeded), attempt("local", AttemptStatus::Skipped)}),
            (LlmIdentity{"openai", "gpt-4o-mini", "cleanup/v4"}));
  EXPECT_EQ(llm_identity_from_attempts(
                {attempt("openai", AttemptStatus::Succeeded), attempt("local", AttemptStatus::Failed)}),
            (LlmIdentity{"local", "qwen-cleanup-q4", std::nullopt}));
}

}  // namespace
}  // namespace dravo::pipeline_runner
