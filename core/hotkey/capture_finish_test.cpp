/*
 * Tests the capture helpers against scripted fakes for the capture, recogniser, sink, notifier and
 * UI. The start and stop tests call their function directly and compare table rows with the result
 * and with what the fakes recorded. The collection, notice and overlay tests start real background
 * work, so they wait on a fake for something that must happen and sleep a few milliseconds before
 * checking that something did not. Injected sleepers replace the real delays, which lets the
 * polling count and the overlay delay be checked exactly.
 */
#include "core/hotkey/capture_finish.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/hotkey/driver_fakes.h"
#include "core/hotkey/test_fakes.h"

namespace dravo::hotkey {
namespace {

using namespace std::chrono_literals;
using testing::CaptureScript;
using testing::FakeLiveCapture;

// Collects each reported cause and message. The function from fn() captures `this`, so the Reports
// object must outlive every call made through it.
struct Reports {
  std::vector<std::pair<uint8_t, std::string>> got;
  FailureReporter fn() {
    return [this](uint8_t c, std::string m) { got.emplace_back(c, std::move(m)); };
  }
};

// Each row is one way to be refused: residency already taken, streaming spawn failure,
// segmentation spawn failure. Every one must give exactly one report, one log line and the
// matching reason.
TEST(StartFastPath, RefusalsReportAndYieldUnavailable) {
  struct Row {
    bool segmentation;
    // The flag's value before the call and also the value expected after it: a busy start must
    // leave another holder's residency alone, and a failed spawn must give back its own.
    bool residency_taken;
    std::optional<std::string> spawn_error;
    asr::AsrFallbackReason reason;
    std::string line;
    std::string report;
  } rows[] = {
      {false, true, std::nullopt, asr::AsrFallbackReason::EngineUnavailable, "standalone ASR residency is occupied",
       "standalone ASR residency is occupied: asr engine busy: another standalone streaming engine is still active"},
      {false, false, "no threads", asr::AsrFallbackReason::ConsumerSpawnFailed, "streaming consumer failed to spawn",
       "streaming consumer failed to spawn: no threads"},
      {true, false, "no threads", asr::AsrFallbackReason::ConsumerSpawnFailed, "segmentation consumer failed to spawn",
       "segmentation consumer failed to spawn: no threads"},
  };
  for (const auto& row : rows) {
    log::ScopedCapture logs;
    testing::FakeRecognizer rec;
    rec.residency = row.residency_taken;
    rec.spawn_error = row.spawn_error;
    Reports reports;
    // Only the receiver is kept; the sender dies with the temporary feed, which is fine because no
    // row gets as far as a running consumer.
    FastPath fp = start_fast_path(row.segmentation, rec, make_live_audio_feed().receiver,
                                  std::make_shared<std::atomic<uint64_t>>(0), "m", "T1", reports.fn());
    ASSERT_TRUE(std::holds_alternative<FastPathUnavailable>(fp)) << row.line;
    EXPECT_EQ(std::get<FastPathUnavailable>(fp).reason, row.reason);
    ASSERT_EQ(reports.got.size(), 1u);
    EXPECT_EQ(reports.got[0].first, static_cast<uint8_t>(SessionFailureCause::Asr));
    EXPECT_EQ(reports.got[0].second, row.report);
    EXPECT_TRUE(logs->contains_message(row.line));
    // A residency this call took is never left taken by a consumer that did not start.
    EXPECT_EQ(rec.residency.load(), row.residency_taken);
  }
}

// Runs both engine choices in turn on one recogniser and expects no report from either.
TEST(StartFastPath, StartsTheConsumerOfTheEngineChoice) {
  testing::FakeRecognizer rec;
  Reports reports;
  auto progress = std::make_shared<std::atomic<uint64_t>>(0);
  LiveAudioFeed feed = make_live_audio_feed();
  FastPath seg = start_fast_path(true, rec, feed.receiver, progress, "m", "T", reports.fn());
  // Compares pointers: the consumer must get the very receiver that was passed in, not a new one.
  EXPECT_EQ(rec.requests.at(0).audio, feed.receiver);
  EXPECT_TRUE(std::holds_alternative<FastPathSegmentation>(seg));
  EXPECT_EQ(rec.requests.at(0).segmentation, kSegmentationSettings);
  // Segmentation leaves the residency free, which is also what lets the streaming start below
  // succeed.
  EXPECT_FALSE(rec.residency.load());
  FastPath stream = start_fast_path(false, rec, feed.receiver, progress, "m", "T", reports.fn());
  EXPECT_TRUE(std::holds_alternative<FastPathStreaming>(stream));
  EXPECT_TRUE(reports.got.empty());
  reap_fast_path(std::move(seg));
  reap_fast_path(std::move(stream));
}

// Rows pair a scripted stop result and flags with the expected stop arguments and outcome. The
// kinds are 0 recorded, 1 device lost, 2 failed, 3 failed after audio and 4 discarded. The last
// two rows each set just one count, progress 7 or 3 open samples, to show that either is enough
// for kind 3.
TEST(FinishCapture, StopParametersAndOutcomes) {
  Recording rec{"Desk Mic", 8000, 16000, -120, -120, std::nullopt, std::nullopt};
  struct Row {
    StopResult result;
    bool discard, failed;
    uint64_t open, progress;
    std::chrono::nanoseconds tail, after_audio;
    size_t kind;  // index in CaptureOutcome::v
  } rows[] = {
      {rec, false, false, 0, 0, 250ms, 10s, 0},
      {rec, false, true, 0, 0, 0ms, 5s, 0},
      {rec, true, true, 0, 0, 0ms, 5s, 4},
      {StopDeviceLost{"gone", rec}, false, false, 0, 0, 250ms, 10s, 1},
      {StopDeviceLost{"gone", rec}, true, true, 0, 0, 0ms, 5s, 4},
      {StopError{"broken"}, false, false, 0, 0, 250ms, 10s, 2},
      {StopError{"broken"}, true, true, 0, 7, 0ms, 5s, 3},
      {StopError{"broken"}, false, false, 3, 0, 250ms, 10s, 3},
  };
  for (const auto& row : rows) {
    // A new script for each row, so that `stops` holds this row's call alone.
    auto script = std::make_shared<CaptureScript>();
    script->result = row.result;
    script->open_samples = row.open;
    FakeLiveCapture capture(script);
    std::atomic<uint64_t> progress{row.progress};
    CaptureOutcome out = finish_capture(capture, progress, row.discard, row.failed);
    EXPECT_EQ(out.v.index(), row.kind);
    ASSERT_EQ(script->stops.size(), 1u);
    EXPECT_EQ(script->stops[0].tail, row.tail);
    // The limit before audio stays at 5 s in every row; discard and failure change only the tail
    // and the limit after audio.
    EXPECT_EQ(script->stops[0].before_audio, 5s);
    EXPECT_EQ(script->stops[0].after_audio, row.after_audio);
    if (auto* f = std::get_if<CaptureFailedAfterAudio>(&out.v)) {
      EXPECT_EQ(f->message, "broken");
      EXPECT_EQ(f->open_samples, row.open);
      EXPECT_EQ(f->progress, row.progress);
      EXPECT_EQ(f->sample_rate, 16000u);
    }
    // Reached by a plain recording and by a device loss, so it also shows that the partial
    // recording survives a discard.
    if (auto* d = std::get_if<CaptureDiscarded>(&out.v)) {
      EXPECT_EQ(d->recording.device_name, "Desk Mic");
    }
  }
}

// Builds a job whose values can be recognised later in the record, such as 42 ms and progress 5.
// The script and sink stay shared with the test, which inspects them after the job has been moved
// away.
CollectionJob job_with(std::shared_ptr<CaptureScript> script, std::shared_ptr<testing::FakeSink> sink,
                       SessionFailure failure, std::shared_ptr<OrphanGauge> gauge) {
  // Filled by position, so the order must follow RecordingFacts; the two focus fields are left out
  // and stay empty.
  RecordingFacts facts{"T9",
                       "parakeet-tdt-0.6b-v3-int8-prs",
                       failure,
                       std::make_shared<FastPathSlot>(),
                       42,
                       true,
                       UiTrigger::Hold,
                       1,
                       std::nullopt};
  // The slot starts filled, so an empty fast path in the record means it was reaped, not that it
  // was never there.
  facts.fast_path->put(FastPathUnavailable{asr::AsrFallbackReason::EngineUnavailable});
  return {std::make_unique<FakeLiveCapture>(script), std::make_shared<std::atomic<uint64_t>>(5), facts, sink, gauge};
}

// The plain path: no failure, so the stop keeps its 250 ms tail and the fast path reaches the
// record.
TEST(CaptureCollection, HandsTheRecordWithTheFastPath) {
  auto script = std::make_shared<CaptureScript>();
  auto sink = std::make_shared<testing::FakeSink>();
  spawn_capture_collection(job_with(script, sink, SessionFailure(), OrphanGauge::create()),
                           rt::Runtime::shared().handle());
  // The spawn returns at once, so the record must be awaited before it is read.
  ASSERT_TRUE(sink->records.wait_for(1));
  const CaptureRecord& r = sink->records.items()[0];
  EXPECT_EQ(r.trace_id, "T9");
  EXPECT_TRUE(std::holds_alternative<CaptureRecorded>(r.outcome.v));
  EXPECT_EQ(r.input_device_name, "Desk Mic");
  EXPECT_TRUE(r.fast_path.has_value());
  EXPECT_EQ(r.hotkey_to_start_ms, 42u);
  EXPECT_TRUE(r.markdown);
  EXPECT_EQ(r.trigger, UiTrigger::Hold);
  EXPECT_EQ(r.engine_choice, 1);
  EXPECT_EQ(script->stops.at(0).tail, 250ms);
}

TEST(CaptureCollection, FailedSessionReapsAndStopsWithoutTail) {
  auto script = std::make_shared<CaptureScript>();
  auto sink = std::make_shared<testing::FakeSink>();
  SessionFailure failure;
  // Reported before the spawn, so the task sees the failure on its first check and picks the quick
  // stop.
  failure.report(SessionFailureCause::Capture, "mic gone");
  spawn_capture_collection(job_with(script, sink, failure, OrphanGauge::create()), rt::Runtime::shared().handle());
  ASSERT_TRUE(sink->records.wait_for(1));
  EXPECT_FALSE(sink->records.items()[0].fast_path.has_value());
  EXPECT_EQ(script->stops.at(0).tail, 0ms);
  EXPECT_EQ(script->stops.at(0).after_audio, 5s);
}

// A stop that throws must still produce a record, or the pipeline would never hear of this
// capture.
TEST(CaptureCollection, FaultingStopStillReachesTheSink) {
  auto script = std::make_shared<CaptureScript>();
  script->throw_on_stop = true;
  script->open_samples = 0;
  auto sink = std::make_shared<testing::FakeSink>();
  spawn_capture_collection(job_with(script, sink, SessionFailure(), OrphanGauge::create()),
                           rt::Runtime::shared().handle());
  ASSERT_TRUE(sink->records.wait_for(1));
  auto* f = std::get_if<CaptureFailedAfterAudio>(&sink->records.items()[0].outcome.v);
  ASSERT_NE(f, nullptr);
  // rfind with position 0 is a prefix test; the rest of the message comes from the runtime's join
  // error and is left open.
  EXPECT_EQ(f->message.rfind("capture collection task failed: ", 0), 0u) << f->message;
  // The 5 set in job_with, read from the job after the stop had thrown.
  EXPECT_EQ(f->progress, 5u);
}

TEST(RefusalNotices, PreviousCaptureTexts) {
  // The click value is written out as 255 instead of click::kNone, so a change to that constant
  // shows up here.
  EXPECT_EQ(previous_capture_notice(true, "T"),
            (Notice{"T", "Dravo: restart needed", "The microphone didn't stop, so restart Dravo to dictate again.", 255,
                    "capture-stalled"}));
  EXPECT_EQ(previous_capture_notice(false, "T"),
            (Notice{"T", "Dravo: couldn't start yet", "Dravo was still finishing the last dictation, so try again.",
                    255, "previous-dictation-finishing"}));
}

// The press is resolved before the thread starts, so both cases skip polling and differ only in
// whether the notice appears.
TEST(RefusalNotices, DeferredNoticeOnlyForACommittedPress) {
  for (bool committed : {true, false}) {
    auto probe = std::make_shared<HoldUiProbe>();
    probe->set_pending(7);
    probe->note_refused_press(7);
    if (committed) probe->commit(7);
    else probe->mark_discarded(7);
    auto notifier = std::make_shared<testing::FakeNotifier>();
    auto sleeps = std::make_shared<std::atomic<int>>(0);
    spawn_deferred_refusal_notice(probe, 7, previous_capture_notice(false, "T"), notifier,
                                  [sleeps](std::chrono::nanoseconds) { ++*sleeps; });
    if (committed) {
      ASSERT_TRUE(notifier->notices.wait_for(1));
      EXPECT_EQ(notifier->notices.items()[0].code, "previous-dictation-finishing");
    } else {
      // A missing notice cannot be waited for, so the thread gets a moment in which it could
      // wrongly send one.
      std::this_thread::sleep_for(5ms);
      EXPECT_EQ(notifier->notices.size(), 0u);
    }
    EXPECT_EQ(sleeps->load(), 0);  // already resolved: no polling
  }
}

// The press is never committed or discarded, so the loop uses all its polls: 1350 / 25 + 2 = 56
// sleeps of 25 ms each, counted without really sleeping.
TEST(RefusalNotices, UnresolvedPressPollsTheWholeWindow) {
  auto probe = std::make_shared<HoldUiProbe>();
  probe->set_pending(3);
  probe->note_refused_press(3);
  auto notifier = std::make_shared<testing::FakeNotifier>();
  auto sleeps = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> done{false};
  spawn_deferred_refusal_notice(probe, 3, previous_capture_notice(false, "T"), notifier,
                                [sleeps, &done](std::chrono::nanoseconds d) {
                                  EXPECT_EQ(d, 25ms);
                                  if (++*sleeps == 56) done = true;
                                });
  // Waits for the 56th sleep, giving up after about two seconds so that a short count fails the
  // next check instead of hanging.
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(sleeps->load(), 56);
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(notifier->notices.size(), 0u);
}

// In both cases the coordinator is recording, so the discard mark alone decides whether the
// overlay shows.
TEST(DelayedOverlay, ShowsOnlyWhileStillRecordingAndNotDiscarded) {
  for (bool discarded : {false, true}) {
    auto ui = std::make_shared<testing::FakeUi>();
    testing::GateSleeper gate;
    OverlayContext ctx{ui, std::make_shared<std::atomic<uint64_t>>(0), gate.sleeper()};
    auto coordinator = std::make_shared<SharedCoordinator>(false);
    // Pressing the dictate key puts the coordinator in the Recording state that the overlay thread
    // checks after its delay.
    coordinator->handle_event({std::nullopt, Clock::now(), HotkeyRole::Dictate, HotkeyEdge::Pressed});
    auto probe = std::make_shared<HoldUiProbe>();
    probe->set_pending(4);
    if (discarded) probe->mark_discarded(4);
    spawn_delayed_overlay(ctx, coordinator, probe, 4, DictationStatePayload::recording(1000, UiTrigger::Hold));
    // The gate holds the thread inside its delay, so the requested 250 ms can be read before the
    // thread goes on to its checks.
    ASSERT_TRUE(gate.wait_started(1));
    EXPECT_EQ(gate.durations()[0], 250ms);
    gate.release_one();
    if (!discarded) {
      ASSERT_TRUE(ui->wait_for("dictation-state", 1));
      EXPECT_EQ(ui->count("show"), 1u);
      EXPECT_EQ(ui->payloads("dictation-state").at(0),
                DictationStatePayload::recording(1000, UiTrigger::Hold).to_json());
    } else {
      std::this_thread::sleep_for(5ms);
      EXPECT_EQ(ui->count("show"), 0u);
    }
  }
}

}  // namespace
}  // namespace dravo::hotkey
