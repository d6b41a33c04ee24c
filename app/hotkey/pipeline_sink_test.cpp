/*
 * Feeds capture records to PipelineSink, and prewarm requests to LifecyclePrewarmer, over a
 * PipelineRig of fakes, and checks what each leaves behind. A test builds a record, the harness
 * puts the coordinator into processing and calls accept, and the test then reads the coordinator,
 * overlay payloads, trace, history row and notices. Some of that work goes on after accept
 * returns, so tests wait on the rig's sinks or poll before they read. A consumer thread that
 * blocks is freed by dropping the sender kept in the harness.
 */
#include "app/hotkey/pipeline_sink.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/hotkey/pipeline_test_support.h"
#include "core/base/log_capture.h"
#include "core/base/process_test_support.h"
#include "core/capture/capture_types.h"
#include "core/hotkey/driver.h"

namespace dravo::app::hotkey {
namespace {

using namespace std::chrono_literals;
using testing::PipelineRig;
namespace hk = dravo::hotkey;
namespace pr = dravo::pipeline_runner;

// What the blocking pool does next is seen within 5 s.
template <typename F>
bool sink_eventually(F done) {
  return test_support::wait_until(5s, done, 1ms);
}

// One rig and the helpers of these tests; table cases make a fresh one per row.
struct SinkHarness {
  // Declared first and so destroyed last: the sleeper and the sender below are gone before the rig
  // is torn down.
  PipelineRig rig;
  hk::testing::GateSleeper sleeper;  // holds every hide watchdog before its own idle stage
  std::optional<rt::Sender<int>> hold;

  // Dropping the sender wakes the thread of waiting_consumer, so a test that stops at a failed
  // ASSERT does not leave that thread blocked while the rig goes away.
  ~SinkHarness() { hold.reset(); }

  // Swaps the overlay's sleep for the gated one, so that the stage lists compared below hold just
  // what the code under test showed and no late idle from the watchdog.
  PipelineShared shared() {
    PipelineShared s = rig.shared();
    s.overlay.sleep = sleeper.sleeper();
    return s;
  }
  void accept(hk::CaptureRecord record, PipelineShared s) {
    // The sink takes over from a finished capture, so the coordinator has to be in processing
    // first; otherwise a later check for Idle would prove nothing. The PipelineSink is a
    // temporary, and work that outlives accept cannot lean on it.
    rig.to_processing();
    PipelineSink(std::move(s)).accept(std::move(record));
  }
  void accept(hk::CaptureRecord record) { accept(std::move(record), shared()); }
  std::vector<std::string> stages() { return rig.ui->payloads("dictation-state"); }
  // If no trace arrives, the failed expectation is followed by at(0) throwing, so the test ends
  // there instead of going on with an empty trace.
  pr::DictationTrace trace() {
    EXPECT_TRUE(rig.sink->traces.wait_for(1));
    return rig.sink->traces.items().at(0);
  }
  std::optional<pr::HistoryEntry> stored() {
    EXPECT_TRUE(rig.store->inserted.wait_for(1));
    return rig.store->only("trace-1");
  }
  // A live consumer that ends only when the test lets it.
  pr::FastPath waiting_consumer() {
    // Nothing is ever sent on this channel. The receive ends when hold drops the sender, and the
    // recognised text is then just a value to return.
    auto [tx, rx] = rt::channel<int>(1);
    hold.emplace(std::move(tx));
    auto thread = spawn_thread("dravo-segmentation", [rx = std::move(rx)]() mutable -> pr::SegmentationResult {
      (void)rx.recv_blocking();
      return PipelineRig::recognised("unused");
    });
    return pr::FastPathSegmentation{std::move(*thread), rig.dropped};
  }
};

// Single-case tests use the inherited harness directly. Table tests build their own for each row,
// because trace() reads the first item and stored() looks up one fixed id, so rows sharing a rig
// would see each other's results.
struct Sink : ::testing::Test, SinkHarness {};

constexpr std::string_view kFailedNoRaw = R"({"stage":"failed","rawKept":false})";
constexpr std::string_view kIdle = R"({"stage":"idle"})";

TEST_F(Sink, ACompletedCaptureRunsThePipeline) {
  accept(rig.record(rig.segmented(PipelineRig::recognised("hello there"))));
  EXPECT_EQ(trace().outcome, pr::DictationOutcome::Pasted);
  ASSERT_TRUE(stored());
  // Needs no wait of its own: the coordinator is released before the history insert, which
  // stored() has already waited for.
  EXPECT_EQ(rig.coordinator->state(), hk::CoordinatorState::Idle);
  EXPECT_FALSE(trace().audio.device_lost);
}

TEST_F(Sink, ALostDeviceIsSalvagedAndMarked) {
  log::ScopedCapture logs;
  accept(rig.record(rig.segmented(PipelineRig::recognised("hello there")),
                    {hk::CaptureDeviceLost{"the microphone went away", PipelineRig::recording(48000)}}));
  pr::DictationTrace t = trace();
  EXPECT_TRUE(t.audio.device_lost);
  EXPECT_EQ(t.outcome, pr::DictationOutcome::Pasted);
  ASSERT_TRUE(stored());
  bool warned = false;
  for (const auto& e : logs->events())
    if (e.message.starts_with("capture ended early (device lost); salvaging partial audio through the pipeline")) {
      warned = true;
      // The partial recording has 48000 samples, which at 16000 Hz is 3000 ms. Text fields are
      // logged in quotes and numbers are not.
      EXPECT_EQ(e.field("salvaged_ms"), "3000");
      EXPECT_EQ(e.field("message"), "\"the microphone went away\"");
      EXPECT_EQ(e.field("trace_id"), "\"trace-1\"");
    }
  // Without this flag the test would pass when no event matched, since the checks sit inside the
  // loop.
  EXPECT_TRUE(warned);
}

TEST_F(Sink, AFailedCaptureIsRecordedWithoutAPipeline) {
  struct Case {
    std::string name;
    hk::CaptureOutcome outcome;
    // Samples over rate: 32000 at 16000 Hz is 2000 ms. A rate of 0 must give 0 and not a division
    // by zero.
    uint64_t duration_ms;
    std::optional<uint32_t> sample_rate;
    // Unset when the failure came before any audio. The capture counts in 64 bits and the trace in
    // 32, so a count of 2^40 is expected to stop at the largest 32-bit value instead of wrapping
    // to 0.
    std::optional<uint32_t> ring_overruns;
  } cases[] = {
      {"no audio", {hk::CaptureFailed{"audio device error: no input"}}, 0, std::nullopt, std::nullopt},
      {"partial audio", {hk::CaptureFailedAfterAudio{"audio device error: no input", 32000, 7, 16000}}, 2000, 16000, 7},
      {"rate 0", {hk::CaptureFailedAfterAudio{"audio device error: no input", 32000, 0, 0}}, 0, 0, 0},
      {"overruns past 32 bits",
       {hk::CaptureFailedAfterAudio{"audio device error: no input", 16000, uint64_t{1} << 40, 16000}},
       1000,
       16000,
       std::numeric_limits<uint32_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SinkHarness f;
    auto record = f.rig.record(std::nullopt, c.outcome);
    // Set to show that the reason for the stop reaches the trace even though no pipeline runs.
    record.auto_stop = pr::AutoStopReason::Silence;
    f.accept(std::move(record));
    // Back to idle before accept returned.
    EXPECT_EQ(f.rig.coordinator->state(), hk::CoordinatorState::Idle);

    pr::DictationTrace t = f.trace();
    EXPECT_EQ(t.outcome, pr::DictationOutcome::Failed);
    EXPECT_EQ(t.failed_stage, "capture");
    EXPECT_EQ(t.audio.duration_ms, c.duration_ms);
    EXPECT_EQ(t.audio.ring_overruns, c.ring_overruns);
    EXPECT_EQ(t.auto_stop, pr::AutoStopReason::Silence);
    EXPECT_EQ(t.machine.os, "linux");
    ASSERT_TRUE(t.failure);
    EXPECT_EQ(t.failure->error, "audio device error: no input");
    EXPECT_EQ(t.failure->sample_rate_hz, c.sample_rate);
    EXPECT_EQ(t.failure->os, "linux");

    ASSERT_TRUE(f.rig.notices->notices.wait_for(1));
    // The whole list is compared, so a second notice for the same failure would fail here.
    EXPECT_EQ(f.rig.notices->notices.items(),
              (std::vector<hk::Notice>{{"trace-1", "Dravo: dictation failed", std::string(pr::kDictationFailedBody), 9,
                                        "dictation-failure"}}));
    EXPECT_EQ(f.stages(), std::vector<std::string>{std::string(kFailedNoRaw)});
    auto entry = f.stored();
    ASSERT_TRUE(entry);
    // A failed capture still gets its history row, with both texts empty.
    EXPECT_EQ(entry->raw_text, "");
    EXPECT_EQ(entry->cleaned_text, "");
    EXPECT_TRUE(f.rig.injector->calls_made().empty());
  }
}

// The capture's own "no input device" failure: the notice says the microphone is missing
// and the history row keeps the failure's text, from which History says the same.
TEST_F(Sink, AMissingMicrophoneIsNamedAsSuch) {
  SinkHarness f;
  // Built from the capture error itself because the text selects the notice: this one gives the
  // missing microphone body, while "audio device error: no input" in the table above gives the
  // general one.
  const std::string missing = capture::CaptureError::no_input_device().to_string();
  f.accept(f.rig.record(std::nullopt, {hk::CaptureFailed{missing}}));
  pr::DictationTrace t = f.trace();
  EXPECT_EQ(t.failed_stage, "capture");
  ASSERT_TRUE(t.failure);
  EXPECT_EQ(t.failure->error, missing);
  ASSERT_TRUE(f.rig.notices->notices.wait_for(1));
  EXPECT_EQ(f.rig.notices->notices.items(),
            (std::vector<hk::Notice>{
                {"trace-1", "Dravo: dictation failed", std::string(hk::kNoMicrophoneBody), 9, "dictation-failure"}}));
}

TEST_F(Sink, ACancelledCaptureIsDroppedAndItsSessionReaped) {
  accept(rig.record(waiting_consumer(), {hk::CaptureDiscarded{PipelineRig::recording()}}));
  EXPECT_EQ(rig.coordinator->state(), hk::CoordinatorState::Idle);
  EXPECT_EQ(stages(), std::vector<std::string>{std::string(kIdle)});
  // The reap waits for the consumer on the blocking pool, not in accept.
  EXPECT_EQ(rig.orphans->value(), 1u);
  // Released only after the gauge read 1, which shows that accept had returned while the consumer
  // was still blocked.
  hold.reset();
  EXPECT_TRUE(sink_eventually([&] { return rig.orphans->value() == 0; }));
  EXPECT_EQ(rig.sink->traces.size(), 0u);
  EXPECT_EQ(rig.store->insert_calls.load(), 0);
  EXPECT_TRUE(rig.notices->notices.items().empty());
}

TEST_F(Sink, MissingSettingsRecordANormalizeFailure) {
  PipelineShared s = shared();
  // Without settings no run can be built, yet the record still carries a live consumer that has to
  // be reaped.
  s.app = nullptr;
  accept(rig.record(waiting_consumer()), std::move(s));
  EXPECT_EQ(rig.coordinator->state(), hk::CoordinatorState::Idle);
  EXPECT_EQ(stages(), std::vector<std::string>{std::string(kIdle)});

  pr::DictationTrace t = trace();
  EXPECT_EQ(t.failed_stage, "normalize");
  ASSERT_TRUE(t.failure);
  EXPECT_EQ(t.failure->error, "app settings unavailable");
  EXPECT_EQ(t.failure->sample_rate_hz, 16000u);
  EXPECT_EQ(t.audio.duration_ms, 2000u);
  ASSERT_TRUE(stored());
  // The notice follows the insert.
  ASSERT_TRUE(rig.notices->notices.wait_for(1));
  EXPECT_EQ(rig.notices->notices.items().at(0),
            (hk::Notice{"trace-1", "Dravo: dictation failed", std::string(pr::kDictationFailedBody), 1,
                        "dictation-failure"}));
  hold.reset();
  EXPECT_TRUE(sink_eventually([&] { return rig.orphans->value() == 0; }));
}

TEST_F(Sink, AThrowingTraceSinkStillLetsTheFailureReachHistory) {
  log::ScopedCapture logs;
  rig.sink->throws = true;
  // trace() would time out here, as the throwing sink keeps nothing; the history row and the log
  // stand in for it.
  accept(rig.record(std::nullopt, {hk::CaptureFailed{"audio device error: no input"}}));
  EXPECT_EQ(rig.coordinator->state(), hk::CoordinatorState::Idle);
  ASSERT_TRUE(stored());
  EXPECT_TRUE(logs->contains_message(
      "trace sink panicked while recording a capture-failure trace; recovered, continuing -- telemetry "
      "infrastructure carve-out, not a pipeline stage (F-86 fix batch A, ARCH-6)"));
  EXPECT_TRUE(logs->any_line_contains("panic=\"sink exploded\""));
}

TEST_F(Sink, PrewarmLoadsOnlyForSegmentedModelsAndWarmsLocalCleanUp) {
  struct Case {
    std::string name;
    config::CleanupMode mode;
    // Turning clean-to-Markdown on warms the local model even with cloud clean-up configured,
    // because marked dictations run locally.
    bool markdown;
    uint8_t engine_choice;
    bool loads, local;
  } cases[] = {
      {"streaming, clean-up off", config::CleanupMode::Off, false, 0, false, false},
      {"segmented, clean-up off", config::CleanupMode::Off, false, 1, true, false},
      {"streaming, local clean-up", config::CleanupMode::Local, false, 0, false, true},
      {"streaming, clean-to-Markdown on", config::CleanupMode::Cloud, true, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture logs;
    SinkHarness f;
    f.rig.configure([&](config::AppConfig& cfg) {
      cfg.cleanup_mode = c.mode;
      cfg.markdown_enabled = c.markdown;
    });
    const uint64_t before = f.rig.engine->generation().load();
    LifecyclePrewarmer(f.shared()).prewarm("model-a", c.engine_choice);
    // The generation moves on by one in every row, including those that load no engine.
    EXPECT_EQ(f.rig.engine->generation().load(), before + 1);
    if (c.loads) {
      EXPECT_TRUE(sink_eventually([&] { return logs->contains_message("asr engine prewarm failed"); }));
      EXPECT_TRUE(sink_eventually([&] { return f.rig.engine->prewarms_in_flight()->load() == 0; }));
      // The lists are shared with pool threads. This lock ends with its block, which lets the
      // function take the same mutex again further down.
      std::lock_guard lock(f.rig.mu);
      EXPECT_EQ(f.rig.engine_loads, std::vector<std::string>{"model-a"});
    }
    if (c.local) {
      EXPECT_TRUE(sink_eventually([&] { return f.rig.local->ready_calls.load() == 1; }));
      std::lock_guard lock(f.rig.mu);
      EXPECT_EQ(f.rig.planned,
                std::vector<std::string>{std::string(config::cleanup_model_in_force(std::nullopt).model.id)});
    }
    std::lock_guard lock(f.rig.mu);
    if (!c.loads) {
      EXPECT_TRUE(f.rig.engine_loads.empty());
    }
    if (!c.local) {
      EXPECT_TRUE(f.rig.planned.empty());
    }
  }
}

TEST_F(Sink, AnUnresolvableLocalRuntimeIsOnlyAWarning) {
  log::ScopedCapture logs;
  rig.configure([](config::AppConfig& cfg) { cfg.cleanup_mode = config::CleanupMode::Local; });
  rig.plan_error = "model_missing";
  LifecyclePrewarmer(shared()).prewarm("model-a", 0);
  EXPECT_TRUE(sink_eventually([&] {
    return logs->contains_message(
        "local cleanup is selected but its runtime could not be resolved; nothing to prewarm");
  }));
  EXPECT_TRUE(logs->any_line_contains("reason=\"model_missing\""));
  // With no runtime resolved, nothing may be asked to get ready.
  EXPECT_EQ(rig.local->ready_calls.load(), 0);
}

}  // namespace
}  // namespace dravo::app::hotkey
