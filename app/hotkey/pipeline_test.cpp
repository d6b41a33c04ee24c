/*
 * Runs whole dictations through the pipeline on a PipelineRig of fakes, and checks its time
 * budgets, clean-up routing, delivery, notices, traces and history. Most tests set up the rig's
 * configuration and fakes, build a CaptureRecord and pass it to rig.run, then read what the
 * injector, gateway, local model, trace sink and store were given. Others call make_pipeline_run,
 * run_dictation or FinishGuard directly, where the moment at which the coordinator becomes idle
 * matters. Table tests take a new Harness for each row, as the fakes collect calls over the life
 * of a rig.
 */
#include "app/hotkey/pipeline.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/hotkey/pipeline_test_support.h"
#include "core/base/log_capture.h"

namespace dravo::app::hotkey {
namespace {

using namespace std::chrono_literals;
using testing::PipelineRig;
namespace hk = dravo::hotkey;
namespace pr = dravo::pipeline_runner;

// These bodies are spelled out instead of borrowed from the code under test, so a change of
// wording shows up as a failure here.
constexpr std::string_view kFailedBody =
    "Your dictation couldn't be completed and was not delivered. Try again, or report a bug in Settings \u203a About "
    "if this keeps happening.";
constexpr std::string_view kLostPasted =
    "Part of this recording was lost. Your text still pasted, but it may be missing words. Report a bug in Settings "
    "\u203a About if this keeps happening.";
constexpr std::string_view kLostClipboard =
    "Part of this recording was lost. The copy on your clipboard may be missing words. Report a bug in Settings "
    "\u203a About if this keeps happening.";
constexpr std::string_view kNotSavedBody =
    "This dictation couldn't be delivered or saved to history, so the text may be lost. Report a bug in Settings "
    "\u203a About if this keeps happening.";

hk::Notice notice(std::string_view title, std::string_view body, uint8_t click, std::string_view kind) {
  return {"trace-1", std::string(title), std::string(body), click, std::string(kind)};
}
// The two differ in the click value alone: a failed capture carries 9, a failed recognition
// carries 1.
const hk::Notice kDictationFailed9 = notice("Dravo: dictation failed", kFailedBody, 9, "dictation-failure");
const hk::Notice kDictationFailed1 = notice("Dravo: dictation failed", kFailedBody, 1, "dictation-failure");

// "cleaning", "delivered", "failed:raw", "failed:noraw", ...
std::string short_stage(const std::string& payload) {
  // The searched text is 9 characters long, so the sum lands on the first letter of the stage. In
  // {"stage":"failed","rawKept":false} the match is at 1 and the value starts at 10. The payload
  // must have a stage field; there is no branch for a missing one.
  const size_t start = payload.find("\"stage\":\"") + 9;
  std::string stage = payload.substr(start, payload.find('"', start) - start);
  // A failed stage without any rawKept field also reads as noraw.
  if (stage == "failed") stage += payload.find("\"rawKept\":true") != std::string::npos ? ":raw" : ":noraw";
  return stage;
}

// A gateway whose answer never comes: only a dropped call ends it.
class SilentGateway final : public llm::LlmGateway {
 public:
  // An hour is far beyond the budgets used here, so the wait is cut off by the caller and the
  // error after it is there to complete the coroutine.
  rt::Task<llm::Completion> cleanup(std::string, llm::CleanupRequest) const override {
    co_await rt::sleep_for(1h);
    co_return Err(llm::GatewayError::timeout(0));
  }
  rt::Task<llm::Completion> complete(llm::RenderedPrompt, llm::ProviderConfig, llm::Prices) const override {
    co_return Err(llm::GatewayError::not_implemented("only clean-up"));
  }
};

// One rig and the helpers of these tests; table cases make a fresh one per row.
struct Harness {
  PipelineRig rig;
  // Keeps a blocked consumer thread waiting until the harness goes.
  std::optional<rt::Sender<int>> hold;

  // Runs before the members are destroyed, so a recogniser that is still blocked gets its end of
  // channel while the rig still exists.
  ~Harness() { hold.reset(); }

  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& p : rig.stages()) out.push_back(short_stage(p));
    return out;
  }
  // Reads the first trace of the rig, so it suits tests with one dictation. With none recorded,
  // at(0) throws and ends the test.
  pr::DictationTrace trace() {
    EXPECT_TRUE(rig.sink->traces.wait_for(1));
    return rig.sink->traces.items().at(0);
  }
  std::vector<hk::Notice> notices() { return rig.notices->notices.items(); }
  // The expected text comes from the app's own normalise stage, so these tests do not depend on
  // how it rewrites numbers or punctuation.
  std::string normalized(const std::string& text) { return rig.app->normalize_stage().run(text).text; }
  hk::CaptureRecord hello() { return rig.record(rig.segmented(PipelineRig::recognised("hello there"))); }

  // Gives a record whose recogniser cannot answer before the harness goes or hold is reset. Its
  // result therefore comes after the release budget has run out and must not be delivered.
  hk::CaptureRecord blocked_recogniser() {
    auto [tx, rx] = rt::channel<int>(1);
    hold.emplace(std::move(tx));
    auto thread = spawn_thread("dravo-segmentation", [rx = std::move(rx)]() mutable -> pr::SegmentationResult {
      (void)rx.recv_blocking();
      return PipelineRig::recognised("late");
    });
    return rig.record(pr::FastPathSegmentation{std::move(*thread), rig.dropped});
  }
};

struct Pipeline : ::testing::Test, Harness {};

TEST(PipelineBudgets, SaturatingRules) {
  struct Case {
    // The rows fit 5,000 ms plus four times the captured length, up to 120,000. For example
    // 160,000 samples at 16000 Hz are 10,000 ms and give 45,000, while 480,000 samples are 30,000
    // ms and would give 125,000, so the cap applies. A rate of 0 counts as no audio and leaves the
    // base of 5,000.
    uint64_t samples;
    uint32_t rate;
    uint64_t release_ms;
  } audio[] = {
      {0, 16000, 5'000},
      {32000, 0, 5'000},
      {160'000, 16000, 45'000},
      {480'000, 16000, 120'000},
      {UINT64_MAX, 16000, 120'000},
      {UINT64_MAX, 1, 120'000},
  };
  for (const auto& c : audio)
    EXPECT_EQ(release_budget_ms(captured_ms(c.samples, c.rate)), c.release_ms) << c.samples << " @ " << c.rate;
  // At a rate of 1 the length in milliseconds does not fit 64 bits, so it must stay at the maximum
  // and not wrap to a short one, which would give a long recording a tiny budget.
  EXPECT_EQ(captured_ms(UINT64_MAX, 1), UINT64_MAX / 1);

  struct Words {
    // Up to 150 words keep the base of 4,000 ms, and an unknown count is treated like 0. Each
    // further word adds 10 ms, so 151 gives 4,010 and 550 gives 8,000, which is also the cap.
    std::optional<uint64_t> words;
    uint64_t cleanup_ms, finish_ms;
  } words[] = {
      {std::nullopt, 4'000, 10'000}, {0, 4'000, 10'000},   {150, 4'000, 10'000},
      {151, 4'010, 10'020},          {550, 8'000, 18'000}, {UINT64_MAX, 8'000, 18'000},
  };
  for (const auto& c : words) {
    EXPECT_EQ(cleanup_budget_ms(c.words), c.cleanup_ms) << c.words.value_or(0);
    // The finish budget leaves room for two clean-up attempts and 2,000 ms more: 4,010 becomes
    // 10,020.
    EXPECT_EQ(finish_budget_ms(cleanup_budget_ms(c.words)), c.finish_ms);
  }
  // Doubling the largest value must saturate as well; a wrapped sum would cut the finish stage
  // short.
  EXPECT_EQ(finish_budget_ms(UINT64_MAX), UINT64_MAX);
}

TEST(PipelineBudgets, EffectiveModeAndLocalSettingByte) {
  const config::LocalModelChoice option{
      {"local-small", "Small"}, config::PromptVersion::CleanupV4, config::PromptVersion::MarkdownV1};
  using M = config::CleanupMode;
  struct Case {
    M configured;
    // Both have to be true to move a dictation to the local model, and then they override even
    // Off. With either one false the configured mode stands.
    bool mark, setting;
    M effective;
    // The byte tells the two local uses apart: 4 for a marked dictation with the setting on, 3 for
    // plain local clean-up, including a marked one with the setting off. The cloud and own-server
    // rows give 2.
    uint8_t byte;
  } cases[] = {
      {M::Cloud, true, true, M::Local, 4},          {M::Off, true, true, M::Local, 4},
      {M::Cloud, true, false, M::Cloud, 2},         {M::Cloud, false, true, M::Cloud, 2},
      {M::Local, false, false, M::Local, 3},        {M::Local, true, false, M::Local, 3},
      {M::OwnServer, false, true, M::OwnServer, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_cleanup_mode(c.configured, c.mark, c.setting), c.effective);
    EXPECT_EQ(local_setting_byte(option, c.configured, c.mark, c.setting), c.byte);
  }
}

TEST_F(Pipeline, ACompletedDictationPastesAndIsKept) {
  rig.configure([](config::AppConfig& c) { c.paste_combo = config::PasteCombo::TerminalCtrlShiftV; });
  pr::SegmentationOutcome out = PipelineRig::recognised("twenty three apples", 3);
  // Two default-made decisions count as accepted merges in the trace below.
  out.merge_decisions.resize(2);
  rig.run(rig.record(rig.segmented(std::move(out))));

  const std::string text = normalized("twenty three apples");
  auto calls = rig.injector->calls_made();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, text);
  EXPECT_EQ(calls[0].combo, pr::PasteCombo::Terminal);
  // No clean-up runs in this test, so there is no cleaning stage before the final one.
  EXPECT_EQ(stages(), (std::vector<std::string>{"delivered"}));
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(rig.coordinator->state(), hk::CoordinatorState::Idle);
  EXPECT_EQ(rig.paste_checks.size(), 1u);

  pr::DictationTrace t = trace();
  EXPECT_EQ(t.outcome, pr::DictationOutcome::Pasted);
  EXPECT_FALSE(t.failed_stage);
  EXPECT_EQ(t.build, "test-build");
  EXPECT_EQ(t.machine.os, "linux");
  EXPECT_EQ(t.audio.duration_ms, 2000u);
  // The audio values are those of the rig's capture report, passed through unrounded; both levels
  // are exact in binary, so plain equality is fine.
  EXPECT_EQ(t.audio.rms_dbfs, -20.25f);
  EXPECT_EQ(t.audio.peak_dbfs, -3.5f);
  EXPECT_EQ(t.audio.input_device, "USB Mic");
  EXPECT_EQ(t.audio.input_rank, 2);
  EXPECT_TRUE(t.audio.device_pinned);
  EXPECT_TRUE(t.audio.device_fell_back);
  EXPECT_EQ(t.audio.input_transport, pr::InputTransport::Usb);
  EXPECT_FALSE(t.audio.device_lost);
  EXPECT_TRUE(t.segmented);
  EXPECT_EQ(t.segment_count, 3u);
  EXPECT_EQ(t.merge_decisions.accepted, 2u);
  EXPECT_EQ(t.asr_strategy, pr::AsrStrategy::Segmented);
  EXPECT_EQ(t.trigger, pr::RecordingTrigger::Hold);
  EXPECT_EQ(t.timings_ms.hotkey, 12u);
  EXPECT_TRUE(t.timings_ms.inject);
  // Stays unset because no local clean-up was planned for this run.
  EXPECT_FALSE(t.engine.local_profile);

  ASSERT_TRUE(rig.store->inserted.wait_for(1));
  auto kept = rig.store->only("trace-1");
  ASSERT_TRUE(kept);
  // History keeps both forms: the text as recognised and the text that was delivered.
  EXPECT_EQ(kept->raw_text, "twenty three apples");
  EXPECT_EQ(kept->cleaned_text, text);
  EXPECT_EQ(kept->trace.outcome, pr::DictationOutcome::Pasted);
}

struct FailureCase {
  std::string name;
  // Gets the harness so that it can change settings, budgets and fakes before the record is built,
  // as both must belong to the same rig.
  std::function<hk::CaptureRecord(Harness&)> setup;
  std::vector<hk::Notice> notices;
  std::vector<std::string> stages;
  pr::DictationOutcome outcome;
  std::optional<std::string> failed_stage;
  // The rows are positional and mostly leave out these last two, so a new field belongs after them
  // and needs a default.
  bool stored = true;
  // Used twice: passed to rig.run as the caller's flag, and expected back in the trace.
  bool device_lost = false;
};

TEST_F(Pipeline, EveryFailureEndsInItsNoticeStageTraceAndHistory) {
  using O = pr::DictationOutcome;
  const std::vector<FailureCase> cases{
      {"capture failure recorded",
       [](Harness& f) {
         auto r = f.rig.record(f.rig.segmented(PipelineRig::recognised("hello")));
         // Recognition succeeded here, yet the reported capture failure wins and nothing is
         // delivered. Rows whose failure was reported on the record expect the failed stage twice,
         // the others once.
         r.failure.report(hk::SessionFailureCause::Capture, "microphone unplugged");
         return r;
       },
       {kDictationFailed9},
       {"failed:noraw", "failed:noraw"},
       O::Failed,
       "capture"},
      {"recognition failure recorded",
       [](Harness& f) {
         auto r = f.rig.record(std::nullopt);
         r.failure.report(hk::SessionFailureCause::Asr, "engine crashed");
         return r;
       },
       {kDictationFailed1},
       {"failed:noraw", "failed:noraw"},
       O::Failed,
       "asr"},
      {"no live session",
       [](Harness& f) { return f.rig.record(std::nullopt); },
       {kDictationFailed1},
       {"failed:noraw"},
       O::Failed,
       "asr"},
      {"recognition timed out",
       [](Harness& f) {
         // Short enough to run out while the recogniser is still blocked, which has a notice of
         // its own, unlike a recogniser that answers with an error.
         f.rig.budgets.release = 20ms;
         return f.blocked_recogniser();
       },
       {notice("Dravo: transcription took too long",
               "Your dictation couldn't be transcribed in time and was not delivered. Try again with a shorter "
               "recording.",
               1, "fast-path-timeout")},
       {"failed:noraw"},
       O::Failed,
       "asr"},
      {"recognition failed",
       [](Harness& f) { return f.rig.record(f.rig.segmented(Err(pr::SegmentationAbort::vad("no model")))); },
       {kDictationFailed1},
       {"failed:noraw"},
       O::Failed,
       "asr"},
      {"nothing recognised",
       [](Harness& f) { return f.rig.record(f.rig.segmented(PipelineRig::recognised(" \t "))); },
       {},
       {"no_speech"},
       O::NoSpeech,
       std::nullopt},
      {"local runtime unavailable",
       [](Harness& f) {
         f.rig.configure([](config::AppConfig& c) { c.cleanup_mode = config::CleanupMode::Local; });
         // A local model that cannot be started costs the clean-up, not the dictation: no cleaning
         // stage is shown and the normalised text is pasted.
         f.rig.plan_error = "runtime_missing";
         return f.hello();
       },
       {},
       {"delivered"},
       O::Pasted,
       std::nullopt},
      {"finish stage overran",
       [](Harness& f) {
         f.rig.configure([](config::AppConfig& c) { c.cleanup_mode = config::CleanupMode::Cloud; });
         // The gateway sleeps far longer than this, so the finish stage is given up. The outcome
         // is still Pasted, and the failed stage in the trace is what tells that clean-up was
         // lost.
         f.rig.budgets.finish = 20ms;
         f.rig.gateway_override = std::make_shared<SilentGateway>();
         return f.hello();
       },
       {},
       {"cleaning", "delivered"},
       O::Pasted,
       "cleanup"},
      {"delivery fell back to the clipboard",
       [](Harness& f) {
         // The reason given by the injector appears word for word in the notice, in brackets.
         f.rig.injector->outcome = {pr::InjectionOutcome::ClipboardFallback{
             pr::ClipboardFallbackCause::PasteKeystrokeFailed, "synthetic paste failed: no XTest"}};
         return f.hello();
       },
       {notice("Dravo: copied to clipboard",
               "Couldn't paste automatically (synthetic paste failed: no XTest). Your dictation is on the "
               "clipboard, so paste it yourself.",
               9, "injection-outcome")},
       {"on_clipboard"},
       O::ClipboardFallback,
       std::nullopt},
      {"delivery failed",
       [](Harness& f) {
         f.rig.injector->outcome = {pr::InjectionOutcome::Failed{"failed to write to the X11 clipboard"}};
         return f.hello();
       },
       {notice("Dravo: delivery failed",
               "Couldn't deliver your dictation (failed to write to the X11 clipboard). Dravo will try to save it "
               "to your history.",
               1, "injection-outcome")},
       {"failed:raw"},
       O::Failed,
       "inject"},
      {"delivery panicked",
       [](Harness& f) {
         // An exception from the injector must end as a failed delivery with its text in the
         // notice, not escape from the run.
         f.rig.injector->throws = true;
         return f.hello();
       },
       {notice("Dravo: delivery failed",
               "Couldn't deliver your dictation (inject task panicked: injector exploded). Dravo will try to save it "
               "to your history.",
               1, "injection-outcome")},
       {"failed:raw"},
       O::Failed,
       "inject"},
      {"no injector this session",
       [](Harness& f) {
         // Both are cleared, so the run has no injector at all. The checks after the table must
         // not touch rig.injector for this row; the calls are read for two other rows only.
         f.rig.injector_override = nullptr;
         f.rig.injector = nullptr;
         return f.hello();
       },
       {notice("Dravo: delivery failed",
               "Couldn't deliver your dictation (text delivery is not available this session). Dravo will try to "
               "save it to your history.",
               1, "injection-outcome")},
       {"failed:raw"},
       O::Failed,
       "inject"},
      {"device lost",
       [](Harness& f) {
         // The salvaged audio is recognised and pasted as usual, and the loss is told in a
         // separate notice.
         return f.rig.record(f.rig.segmented(PipelineRig::recognised("hello there")),
                             {hk::CaptureDeviceLost{"device went away", PipelineRig::recording()}});
       },
       {notice("Dravo: partial recording", kLostPasted, 1, "partial-capture-loss")},
       {"delivered"},
       O::Pasted,
       std::nullopt,
       true,
       true},
      {"denoiser tail lost, text on the clipboard",
       [](Harness& f) {
         f.rig.injector->outcome = {
             pr::InjectionOutcome::ClipboardFallback{pr::ClipboardFallbackCause::AccessibilityOff, "no access"}};
         hk::Recording rec = PipelineRig::recording();
         // The loss notice follows the delivery notice, and its wording depends on where the text
         // went: clipboard here, pasted in the row above.
         rec.report->flush_lost = true;
         return f.rig.record(f.rig.segmented(PipelineRig::recognised("hello there")), {hk::CaptureRecorded{rec}});
       },
       {notice("Dravo: copied to clipboard",
               "Couldn't paste automatically (no access). Your dictation is on the clipboard, so paste it yourself.", 9,
               "injection-outcome"),
        notice("Dravo: partial recording", kLostClipboard, 1, "partial-capture-loss")},
       {"on_clipboard"},
       O::ClipboardFallback,
       std::nullopt},
      {"no signal and no audio",
       [](Harness& f) {
         // No samples at all means there was nothing to lose, hence the "no audio" notice. The
         // next row stops for the same reason but has the rig's usual two seconds of audio, so it
         // is told as a partial recording.
         auto r = f.rig.record(f.rig.segmented(pr::SegmentationOutcome{}), PipelineRig::completed(0));
         r.auto_stop = pr::AutoStopReason::NoSignal;
         return r;
       },
       {notice("Dravo: no audio", "No audio reached Dravo, so there was nothing to deliver.", 9,
               "partial-capture-loss")},
       {"no_speech"},
       O::NoSpeech,
       std::nullopt},
      {"no signal after some audio, nothing recognised",
       [](Harness& f) {
         auto r = f.rig.record(f.rig.segmented(PipelineRig::recognised("")));
         r.auto_stop = pr::AutoStopReason::NoSignal;
         return r;
       },
       {notice("Dravo: partial recording",
               "Part of this recording was lost and no text was delivered. Report a bug in Settings \u203a About if "
               "this keeps happening.",
               1, "partial-capture-loss")},
       {"no_speech"},
       O::NoSpeech,
       std::nullopt},
      {"trace sink panicked",
       [](Harness& f) {
         f.rig.sink->throws = true;
         return f.hello();
       },
       {},
       {"delivered"},
       O::Pasted,
       std::nullopt},
      {"history insert failed after a paste",
       [](Harness& f) {
         // The text already reached its window, so a missing history row raises no notice.
         f.rig.store->fails = true;
         return f.hello();
       },
       {},
       {"delivered"},
       O::Pasted,
       std::nullopt,
       false},
      {"history insert failed after a failed delivery",
       [](Harness& f) {
         // Neither the window nor history has the text now. This is the case that adds the second
         // notice, after the one about delivery.
         f.rig.store->fails = true;
         f.rig.injector->outcome = {pr::InjectionOutcome::Failed{"no display"}};
         return f.hello();
       },
       {notice("Dravo: delivery failed",
               "Couldn't deliver your dictation (no display). Dravo will try to save it to your history.", 1,
               "injection-outcome"),
        notice("Dravo: dictation not saved", kNotSavedBody, 1, "dictation-not-saved")},
       {"failed:raw"},
       O::Failed,
       "inject",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness f;  // a fresh rig per case
    auto record = c.setup(f);
    PipelineRig& rig = f.rig;
    rig.run(std::move(record), c.device_lost);

    // Compared before the trace is waited for: notices and stages are complete when rig.run
    // returns.
    EXPECT_EQ(f.notices(), c.notices);
    EXPECT_EQ(f.stages(), c.stages);
    // A sink that throws records nothing: the trace is read back from history.
    pr::DictationTrace t = rig.sink->throws ? rig.store->only("trace-1").value().trace : f.trace();
    EXPECT_EQ(t.outcome, c.outcome);
    EXPECT_EQ(t.failed_stage, c.failed_stage);
    EXPECT_EQ(t.audio.device_lost, c.device_lost);
    // Holds for every row, since a coordinator left in processing would keep the next press from
    // starting a dictation.
    EXPECT_EQ(rig.coordinator->state(), hk::CoordinatorState::Idle);
    EXPECT_EQ(rig.store->only("trace-1").has_value(), c.stored);
    if (c.name == "no live session") {
      ASSERT_TRUE(t.failure);
      EXPECT_EQ(t.failure->error, "live ASR consumer unavailable");
    }
    if (c.name == "finish stage overran" || c.name == "local runtime unavailable") {
      auto calls = rig.injector->calls_made();
      ASSERT_EQ(calls.size(), 1u);
      // Losing the clean-up must leave the normalised text, neither the raw recognition nor an
      // empty string.
      EXPECT_EQ(calls[0].text, f.normalized("hello there"));
    }
  }
}

TEST_F(Pipeline, SinkAndStoreFailuresAreLoggedNotPassedOn) {
  log::ScopedCapture logs;
  rig.sink->throws = true;
  rig.store->fails = true;
  rig.run(rig.record(rig.segmented(PipelineRig::recognised("hello there"))));
  EXPECT_TRUE(logs->contains_message(
      "trace sink panicked while recording a dictation trace; recovered, continuing -- telemetry infrastructure "
      "carve-out, not a pipeline stage (F-86 fix batch A, ARCH-6)"));
  EXPECT_TRUE(logs->any_line_contains("panic=\"sink exploded\""));
  EXPECT_TRUE(logs->contains_message(
      "dictation delivered, but its local-history record could not be persisted (docs/rules/architecture.md \u00a72 "
      "-- delivery unaffected, this is a report-bug-worthy gap, not a failed dictation)"));
  // A failed insert is not tried again.
  EXPECT_EQ(rig.store->insert_calls.load(), 1);
}

// Where the text may go: the window focused at the stopping edge; for a stop without
// one, the window focused at the starting edge (moved away from it, the text stays on
// the clipboard); with neither and a desktop that cannot tell, left on the clipboard, and
// said so.
TEST_F(Pipeline, TheTargetWindowIsTheStoppingEdgesElseTheStartingEdgesFocus) {
  const struct {
    const char* name;
    // The release wins when both are known, so 3 and 5 give 3. The start's window is a fallback,
    // and from_start records that it was used, since the text may then be pasted only if the focus
    // is still there.
    std::optional<uint64_t> at_release, at_start, target;
    bool from_start, unchecked;
  } cases[] = {
      {"the release's focus", 3, 5, 3, false, false},
      {"a hold whose release never came", std::nullopt, 5, 5, true, false},
      {"no edge could tell", std::nullopt, std::nullopt, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture logs;
    hk::CaptureRecord r = rig.record(rig.segmented(PipelineRig::recognised("hello", 1)));
    r.focus_at_release = c.at_release;
    r.focus_at_start = c.at_start;
    // Choosing the window is part of building the run, so nothing needs to be run here.
    const PipelineRun run = make_pipeline_run(rig.shared(), *rig.app, std::move(r), {}, false, rt::Clock::now());
    // After building, this field holds the chosen target, which for a missing release is the
    // window of the start.
    EXPECT_EQ(run.focus_at_release, c.target);
    EXPECT_EQ(run.focus_from_start, c.from_start);
    EXPECT_EQ(logs->contains_message("the focused window cannot be told on this desktop; the text is left on the "
                                     "clipboard"),
              c.unchecked);
    // The flag and the log line go together: they are set when neither edge knew its window, and
    // not when one of them did.
    EXPECT_EQ(run.keep_untold_on_clipboard, c.unchecked);
  }
}

// Two dictations in a row into one window do not run together: the second is typed
// after one space, while its history keeps the text as dictated. A first text that did
// not land as a paste the window read, or another window, tells nothing.
TEST(PipelineSeam, ASecondDictationIntoTheSameWindowFollowsTheFirstAfterOneSpace) {
  using Pasted = pr::InjectionOutcome::Pasted;
  const struct {
    const char* name;
    // The separator needs proof that the first text landed: a paste that the window asked for.
    // Without that proof a space could be put in front of the first text the window gets.
    pr::InjectionOutcome first;
    uint64_t second_window;
    const char* separator;
  } cases[] = {
      {"the same window", {Pasted{pr::PasteCheck::TargetAsked}}, 7, " "},
      {"another window", {Pasted{pr::PasteCheck::TargetAsked}}, 8, ""},
      {"the first never read", {Pasted{pr::PasteCheck::TargetNeverAsked}}, 7, ""},
      {"the first left on the clipboard",
       {pr::InjectionOutcome::ClipboardFallback{pr::ClipboardFallbackCause::PasteKeystrokeFailed, "no XTest"}},
       7,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness f;
    // Both dictations go through one rig because what is known of the last paste must carry over
    // from run to run. Start and release name the same window, so the target is not in doubt.
    auto dictate = [&](uint64_t window) {
      hk::CaptureRecord r = f.hello();
      r.focus_at_release = window;
      r.focus_at_start = window;
      f.rig.run(std::move(r));
    };
    f.rig.injector->outcome = c.first;
    dictate(7);
    // The second delivery succeeds in every row, so the difference in its text can come from the
    // first alone.
    f.rig.injector->outcome = {Pasted{pr::PasteCheck::TargetAsked}};
    dictate(c.second_window);

    const std::string text = f.normalized("hello there");
    auto calls = f.rig.injector->calls_made();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, text);
    EXPECT_EQ(calls[1].text, c.separator + text);
    ASSERT_TRUE(f.rig.store->inserted.wait_for(2));
    auto kept = f.rig.store->memory.recent(10);
    ASSERT_TRUE(kept && !kept->empty());
    // The space belongs to the delivery and not to the dictation, so neither row may contain it.
    for (const auto& entry : *kept) EXPECT_EQ(entry.cleaned_text, text);
  }
}

TEST_F(Pipeline, ADeliveryThatOverrunsIsAbandoned) {
  // The clipboard case needs the delivery to have started (and written) before the
  // budget runs out; the blocking pool can take a while to start it on a loaded
  // machine, so that case gets a budget no start-up delay reaches.
  struct Case {
    // Decides how an overrun is told. Once the clipboard was written the text can still be pasted
    // by hand, so the run ends as a clipboard fallback; before that nothing is certain and it ends
    // as failed.
    bool clipboard_written;
    std::chrono::milliseconds budget;
    pr::DictationOutcome outcome;
    std::string notice_body;
    std::string stage;
  } cases[] = {
      {true, 500ms, pr::DictationOutcome::ClipboardFallback,
       "Couldn't paste automatically (inject exceeded its 500ms watchdog budget after the clipboard write completed; "
       "the dictated text remains on the clipboard (docs/rules/architecture.md \u00a72)). Your dictation is on the "
       "clipboard, so paste it yourself.",
       "on_clipboard"},
      {false, 20ms, pr::DictationOutcome::Failed,
       "Couldn't deliver your dictation (inject exceeded its 20ms watchdog budget before confirming the clipboard "
       "write completed; delivery could not be verified, but the text is safely preserved in local dictation history "
       "(docs/rules/architecture.md \u00a72)). Dravo will try to save it to your history.",
       "failed:raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    Harness f;
    f.rig.budgets.inject = c.budget;
    f.rig.injector->writes_clipboard = c.clipboard_written;
    // Keeps the delivery from finishing until the test opens the gate, so the budget is sure to
    // run out first.
    f.rig.injector->gate = std::make_shared<testing::Gate>();
    f.rig.run(f.rig.record(f.rig.segmented(PipelineRig::recognised("hello there"))));

    // A sink that throws records nothing: the trace is read back from history.
    pr::DictationTrace t = rig.sink->throws ? rig.store->only("trace-1").value().trace : f.trace();
    EXPECT_EQ(t.outcome, c.outcome);
    if (c.clipboard_written) {
      EXPECT_EQ(t.clipboard_fallback_cause, pr::ClipboardFallbackCause::TimedOut);
      // The paste check keeps the cause too.
      ASSERT_EQ(f.rig.paste_checks.size(), 1u);
      EXPECT_EQ(std::get<DeliveryOnClipboard>(f.rig.paste_checks[0]).cause, pr::ClipboardFallbackCause::TimedOut);
    }
    ASSERT_EQ(f.notices().size(), 1u);
    EXPECT_EQ(f.notices()[0].body, c.notice_body);
    EXPECT_EQ(f.stages(), (std::vector<std::string>{c.stage}));
    // The abandoned delivery is still running and is counted until it ends.
    EXPECT_EQ(f.rig.orphans->value(), 1u);
    // The delivery ends after the run gave up on it: it sees that it was abandoned.
    f.rig.injector->gate->open();
    ASSERT_TRUE(f.rig.injector->done.wait_for(1));
    EXPECT_TRUE(f.rig.injector->saw_abandoned.load());
    // Waits for about a second at least, because the gauge may drop a little after the injector
    // reports that it is done.
    for (int i = 0; i < 1000 && f.rig.orphans->value() != 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(f.rig.orphans->value(), 0u);
  }
}

TEST_F(Pipeline, CleanToMarkdownRunsLocallyOnlyWithTheSettingOn) {
  using M = config::CleanupMode;
  struct Case {
    bool mark, setting;
    M configured;
    // Usage follows the mark and not the route: a marked dictation counts even with the setting
    // off and cloud clean-up used, and an unmarked one does not.
    bool local_used, gateway_used, usage;
  } cases[] = {
      {true, true, M::Cloud, true, false, true},   {true, true, M::Off, true, false, true},
      {true, false, M::Cloud, false, true, true},  {false, true, M::Cloud, false, true, false},
      {false, false, M::Off, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mark) + std::to_string(c.setting) + std::to_string(static_cast<int>(c.configured)));
    Harness f;
    f.rig.configure([&](config::AppConfig& cfg) {
      cfg.cleanup_mode = c.configured;
      cfg.markdown_enabled = c.setting;
      cfg.cleanup_primary_model = "gpt-x";
    });
    // Both the local model and the gateway get a reply with its own text, so a dictation sent the
    // wrong way would show in what was pasted.
    f.rig.local->inner.push(pr::CleanupReply{"# Hello there", "local-model", 1, 2, 0.0, 5, "markdown/v1"});
    f.rig.gateway->push(llm::LlmCompletion{"Hello there.", "openai", "gpt-x", "cleanup/v3", 0.25, 9, 3, 4});
    auto record = f.rig.record(f.rig.segmented(PipelineRig::recognised("hello there")));
    record.markdown = c.mark;
    f.rig.run(std::move(record));

    auto local_calls = f.rig.local->inner.calls();
    EXPECT_EQ(!local_calls.empty(), c.local_used);
    EXPECT_EQ(!f.rig.gateway->calls().empty(), c.gateway_used);
    EXPECT_EQ(f.rig.sink->usages.size(), c.usage ? 1u : 0u);
    if (c.usage) {
      EXPECT_EQ(f.rig.sink->usages.items().at(0), R"(Feature("markdown_clean"))");
    }
    pr::DictationTrace t = f.trace();
    if (c.local_used) {
      // The local call must carry the Markdown prompt of the chosen model, not its plain clean-up
      // prompt.
      EXPECT_EQ(local_calls.at(0).second.setting,
                static_cast<uint8_t>(f.rig.app->cleanup_settings().local_model.markdown_prompt));
      EXPECT_EQ(f.rig.injector->calls_made().at(0).text, "# Hello there");
      EXPECT_TRUE(t.engine.local_profile);
    } else {
      EXPECT_FALSE(t.engine.local_profile);
    }
    if (c.gateway_used) {
      // Two words are below the 150 that the base covers, so the call gets the smallest clean-up
      // budget, 4,000 ms.
      EXPECT_EQ(f.rig.gateway->calls().at(0).second.provider.timeout_ms, 4000u);
      EXPECT_EQ(f.rig.gateway->calls().at(0).second.prompt_version, llm::PromptVersion::CleanupV3);
      // The cost of the gateway's reply is added to the spend counter, which starts at 0 in a new
      // rig.
      EXPECT_EQ(f.rig.spend->get(), 0.25);
    }
  }
}

TEST_F(Pipeline, OwnServerCleanUpUsesTheSavedServerAndItsKey) {
  const llm::KeySource unreadable = llm::KeyUnreadable{config::KeyProvider::OwnServer};
  struct Case {
    std::string name;
    bool saved;
    std::optional<std::string> key;
    bool keychain_down;
    std::optional<llm::KeySource> source;  // none: no call
  } cases[] = {
      {"saved with a key", true, "sk-own", false, llm::KeyEphemeral{llm::EphemeralSecret("sk-own")}},
      {"saved without a key", true, std::nullopt, false, llm::NoKey{}},
      {"nothing saved", false, std::nullopt, false, std::nullopt},
      // An unreadable key keeps the server: the call fails without a request and says why.
      {"keychain unreachable", true, "sk-own", true, unreadable},
      {"blank stored key", true, "   ", false, unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness f;
    f.rig.configure([&](config::AppConfig& cfg) {
      cfg.cleanup_mode = config::CleanupMode::OwnServer;
      if (c.saved) cfg.own_server = *config::OwnServerConfig::create("http://127.0.0.1:8080", "my-model", 4096);
    });
    // Stored as given, so that the row of blanks gets past any check made when a key is saved.
    if (c.key) f.rig.keys->put_raw(config::KeyProvider::OwnServer, *c.key);
    if (c.keychain_down) f.rig.keys->fail_with("locked");
    // True for the unreachable keychain and for the blank key: both must look like a key that
    // could not be read, and not like a server that needs none.
    const bool lost = c.source == unreadable;
    if (lost)
      f.rig.gateway->push(
          Err(llm::GatewayError::missing_api_key("the own_server key could not be read, so nothing was sent")));
    else f.rig.gateway->push(llm::LlmCompletion{"Hello there.", "own_server", "my-model", "cleanup/v3", 0.0, 9, 3, 4});
    f.rig.run(f.rig.record(f.rig.segmented(PipelineRig::recognised("hello there"))));

    auto calls = f.rig.gateway->calls();
    // With no saved server there is no one to ask, so the gateway is not called. With an
    // unreadable key it is still called once, and the failure comes from there.
    ASSERT_EQ(calls.size(), c.source ? 1u : 0u);
    if (c.source) {
      const llm::ProviderConfig& p = calls[0].second.provider;
      EXPECT_EQ(p.id, "own_server");
      EXPECT_EQ(p.model, "my-model");
      EXPECT_EQ(p.base_url, "http://127.0.0.1:8080");
      EXPECT_EQ(p.key_source, *c.source);
      EXPECT_TRUE(p.openai_compatible && p.provider_reasoning);
      EXPECT_EQ(p.timeout_ms, 4000u);
    }
    if (c.source && !lost) {
      EXPECT_EQ(f.rig.injector->calls_made().at(0).text, "Hello there.");
    } else {
      // Without a usable reply the normalised text is delivered, so a clean-up problem does not
      // cost the user the dictation.
      EXPECT_EQ(f.rig.injector->calls_made().at(0).text, f.normalized("hello there"));
    }
    if (lost) {
      // The refused call still counts as an attempt, which keeps the reason for the missing
      // clean-up in the trace.
      EXPECT_FALSE(f.trace().cost.attempts.at(0).success);
    }
  }
}

TEST_F(Pipeline, ABlankCloudReplyFallsBackOrDeliversTheNormalisedText) {
  struct Case {
    std::string name;
    // A model name of blanks is the same as no fallback, even though a fallback provider is set.
    std::optional<std::string> fallback_model;
    std::vector<std::string> providers;
    std::string delivered;  // empty: the normalised text
  } cases[] = {
      {"no fallback", std::nullopt, {"openai"}, ""},
      {"blank fallback model", "  ", {"openai"}, ""},
      {"fallback", "claude-x", {"openai", "anthropic"}, "Hello there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness f;
    f.rig.configure([&](config::AppConfig& cfg) {
      cfg.cleanup_mode = config::CleanupMode::Cloud;
      cfg.cleanup_primary_provider = config::CleanupProvider::OpenAi;
      cfg.cleanup_primary_model = "gpt-x";
      cfg.cleanup_fallback_provider = config::CleanupProvider::Anthropic;
      cfg.cleanup_fallback_model = c.fallback_model;
    });
    // A reply of white space is a failed attempt, not an empty text to paste.
    f.rig.gateway->push(llm::LlmCompletion{" \n\t", "openai", "gpt-x", "cleanup/v3", 0.5, 9, 3, 4});
    // Taken up just in the row with a usable fallback; in the others it stays unused, as their
    // provider lists show.
    f.rig.gateway->push(llm::LlmCompletion{"Hello there.", "anthropic", "claude-x", "cleanup/v3", 0.125, 9, 3, 4});
    f.rig.run(f.hello());
    EXPECT_EQ(f.rig.injector->calls_made().at(0).text, c.delivered.empty() ? f.normalized("hello there") : c.delivered);
    pr::DictationTrace t = f.trace();
    std::vector<std::string> providers;
    for (const auto& a : t.cost.attempts) providers.push_back(a.provider);
    EXPECT_EQ(providers, c.providers);
    EXPECT_FALSE(t.cost.attempts.at(0).success);
    // The total has the cost of the accepted reply alone: 0.125 after the fallback and 0 without
    // one, although the blank reply named 0.5.
    EXPECT_EQ(t.cost.total_cost_usd, c.delivered.empty() ? 0.0 : 0.125);
  }
}

TEST_F(Pipeline, LocalCleanUpStagesByBuildResult) {
  struct Case {
    std::optional<std::string> plan_error;
    // A missing model is a skip, since it may still arrive, while a runtime that does not start is
    // a failure. An unknown code is taken as spawn_failed, so the trace holds no word outside the
    // known ones.
    std::optional<std::string> cleanup_skipped, cleanup_failure;
    std::string delivered;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "Hello there!"},
      {"model_missing", "model_arriving", std::nullopt, ""},
      {"spawn_failed", std::nullopt, "spawn_failed", ""},
      {"no such code", std::nullopt, "spawn_failed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan_error.value_or("built"));
    Harness f;
    f.rig.configure([](config::AppConfig& cfg) { cfg.cleanup_mode = config::CleanupMode::Local; });
    f.rig.plan_error = c.plan_error;
    // Ready in every row but reached only when the plan succeeds, so its text shows whether the
    // local model was used.
    f.rig.local->inner.push(pr::CleanupReply{"Hello there!", "local-model", 1, 2, 0.0, 5, "cleanup/v4"});
    f.rig.run(f.rig.record(f.rig.segmented(PipelineRig::recognised("hello there"))));
    pr::DictationTrace t = f.trace();
    EXPECT_EQ(t.cleanup_skipped, c.cleanup_skipped);
    EXPECT_EQ(t.cleanup_failure, c.cleanup_failure);
    EXPECT_EQ(f.rig.injector->calls_made().at(0).text, c.delivered.empty() ? f.normalized("hello there") : c.delivered);
    // The plan is asked for once with the model in force, also when it then fails.
    EXPECT_EQ(f.rig.planned, std::vector<std::string>{std::string(f.rig.app->cleanup_settings().local_model.model.id)});
    EXPECT_EQ(t.engine.local_profile, static_cast<pr::LocalProfile>(f.rig.app->cleanup_settings().profile_tier));
  }
}

// Idle for the next press, yet still in flight for the exit, which waits for the record.
TEST_F(Pipeline, TheCoordinatorIsIdleWhileTheHistoryInsertRuns) {
  // Stops the run inside the insert, so the state in between can be looked at.
  rig.store->gate = std::make_shared<testing::Gate>();
  rig.to_processing();
  PipelineShared shared = rig.shared();
  shared.runs_in_flight = dravo::OrphanGauge::create();
  auto run = make_pipeline_run(shared, *rig.app, rig.record(rig.segmented(PipelineRig::recognised("hi there"))),
                               PipelineRig::recording(), false, rt::Clock::now());
  // The run is in flight from the moment it is built, before its coroutine has started, which
  // leaves no gap in which an exit could miss it.
  EXPECT_EQ(shared.runs_in_flight->value(), 1u);
  auto task = run_dictation(std::move(run));
  auto running = rig.runtime.spawn(std::move(task));
  ASSERT_TRUE(rig.store->gate->wait_arrived());
  EXPECT_EQ(rig.coordinator->state(), hk::CoordinatorState::Idle);
  EXPECT_EQ(shared.runs_in_flight->value(), 1u);
  // A press now starts the next dictation, and the end of the previous run leaves it be.
  EXPECT_EQ(
      rig.coordinator->handle_event({std::nullopt, hk::Clock::now(), hk::HotkeyRole::Dictate, hk::HotkeyEdge::Pressed}),
      hk::CoordinatorAction::StartCapture);
  // Ends the new press, which takes the coordinator on to processing for the second dictation
  // while the first run is still in its insert.
  rig.coordinator->handle_event({std::nullopt, hk::Clock::now(), hk::HotkeyRole::Dictate, hk::HotkeyEdge::Ended});
  rig.store->gate->open();
  ASSERT_TRUE(running.join());
  // If the first run released the coordinator again at its end, this would read Idle and the
  // second dictation would be cut off.
  EXPECT_EQ(rig.coordinator->state(), hk::CoordinatorState::Processing);
  EXPECT_TRUE(rig.store->only("trace-1"));
  // The run's frame goes just after it reports its end.
  while (shared.runs_in_flight->value() != 0) std::this_thread::yield();
}

TEST_F(Pipeline, TheFinishGuardActsOnce) {
  struct Case {
    std::string name;
    bool final_shown, finish_early;
    // An idle stage is owed only when no final stage was shown. After a final one it would wipe
    // that stage off the overlay, and a guard that was finished early must not send a second.
    size_t idle_stages;
  } cases[] = {
      {"dropped mid-run", false, false, 1},
      {"dropped after the final stage", true, false, 0},
      {"finished early, then dropped", true, true, 0},
      {"finished early without a final stage", false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness f;
    f.rig.to_processing();
    PipelineShared s = f.rig.shared();
    hk::testing::GateSleeper sleeper;  // holds the hide watchdog before its own idle stage
    s.overlay.sleep = sleeper.sleeper();
    {
      // The inner block makes the guard's destructor run before the checks below.
      FinishGuard guard(s.overlay, s.coordinator);
      if (c.final_shown) guard.final_stage_shown();
      if (c.finish_early) {
        guard.finish();
        EXPECT_EQ(f.rig.coordinator->state(), hk::CoordinatorState::Idle);
        // Stands for a press that came after finish. When the guard is then dropped it must leave
        // this state alone, which is why Processing is expected for the early rows.
        f.rig.to_processing();  // the next dictation
      }
    }
    EXPECT_EQ(f.rig.coordinator->state(),
              c.finish_early ? hk::CoordinatorState::Processing : hk::CoordinatorState::Idle);
    EXPECT_EQ(f.rig.ui->payloads("dictation-state").size(), c.idle_stages);
  }
}

TEST_F(Pipeline, ARunDroppedBeforeItStartedStillEndsTheDictation) {
  rig.to_processing();
  {
    // Dropped at the end of the block without ever being started. Building the run already hands
    // it the duty to end the dictation, so its destruction has to bring the coordinator back to
    // idle and clear the overlay.
    auto run = make_pipeline_run(rig.shared(), *rig.app, rig.record(std::nullopt), PipelineRig::recording(), false,
                                 rt::Clock::now());
  }
  EXPECT_EQ(rig.coordinator->state(), hk::CoordinatorState::Idle);
  EXPECT_EQ(rig.ui->payloads("dictation-state").at(0), R"({"stage":"idle"})");
}

}  // namespace
}  // namespace dravo::app::hotkey
